// The one owned text of a parsing call: the file's bytes in a single
// allocation that is not zero-filled first, so reading a large file touches
// each page once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace kelvaro::text {

class OwnedText {
public:
    OwnedText() noexcept = default;
    // Copies `s`; meant for tests and tools.
    explicit OwnedText(std::string_view s) {
        reserve(s.size());
        if (!s.empty()) std::memcpy(data_, s.data(), s.size());
        size_ = s.size();
    }
    OwnedText(OwnedText&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          capacity_(std::exchange(o.capacity_, 0)) {}
    OwnedText& operator=(OwnedText&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            capacity_ = std::exchange(o.capacity_, 0);
        }
        return *this;
    }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText() { std::free(data_); }

    // Makes room for `capacity` bytes, keeping the content. Throws
    // std::bad_alloc when the memory cannot be had.
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        void* p = std::realloc(data_, capacity == 0 ? 1 : capacity);
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
    }

    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    // Sets the number of bytes in use (at most the capacity).
    void set_size(std::size_t n) noexcept { size_ = n; }
    std::string_view view() const noexcept { return {data_ ? data_ : "", size_}; }
    // Frees the bytes; the text is empty afterwards.
    void release() noexcept { *this = OwnedText(); }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace kelvaro::text
