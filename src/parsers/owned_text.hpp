// The one owned text of a parsing call: the file's bytes in a single
// allocation that is not zero-filled by us first. Large texts live in an
// anonymous mapping of their own, which grows in place (mremap) and goes
// back to the system as soon as the text is released.
//
// The mapping does not ask for transparent huge pages. Measured on the
// virtual machines this runs on, which hand freed memory back to the host,
// a huge page's first touch often lands on memory the host must supply
// afresh and a 512 MB file took 1.5-2.5x as long to read, while 4 KiB pages
// came close to a plain read() every time.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace kelvaro::text {

class OwnedText {
public:
    OwnedText() noexcept = default;
    // Copies `s`; meant for tests and tools.
    explicit OwnedText(std::string_view s);
    OwnedText(OwnedText&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)),
          mapped_(std::exchange(o.mapped_, false)) {}
    OwnedText& operator=(OwnedText&& o) noexcept {
        if (this != &o) {
            free_storage();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            capacity_ = std::exchange(o.capacity_, 0);
            mapped_ = std::exchange(o.mapped_, false);
        }
        return *this;
    }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText() { free_storage(); }

    // Makes room for at least `capacity` bytes, keeping the content. Throws
    // std::bad_alloc when the memory cannot be had.
    void reserve(std::size_t capacity);

    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Sets the number of bytes in use (at most the capacity).
    void set_size(std::size_t n) noexcept { size_ = n; }
    std::string_view view() const noexcept { return {data_ ? data_ : "", size_}; }

private:
    void free_storage() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace kelvaro::text
