/*
 * Grows and frees the buffer of a text, which comes from malloc below 8 MiB and from a mapping at
 * or above that. Growing can turn the first kind into the second but not back, and mapped_ tells
 * which call must free it.
 */
#include "parsers/owned_text.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace kelvaro::text {

namespace {

// Mappings are made in whole multiples of this size.
constexpr std::size_t kGranule = std::size_t{2} << 20;
// From this size on, a mapping of its own beats malloc.
constexpr std::size_t kMapThreshold = std::size_t{8} << 20;

}  // namespace

OwnedText::OwnedText(std::string_view s) {
    reserve(s.size());
    if (!s.empty()) std::memcpy(data_, s.data(), s.size());
    size_ = s.size();
}

void OwnedText::reserve(std::size_t capacity) {
    if (capacity <= capacity_ && data_ != nullptr) return;
    if (capacity < kMapThreshold) {
        // A mapping holds at least 8 MiB, so the early return keeps it away from realloc. Zero
        // asks for one byte, which leaves data_ non-null.
        void* p = std::realloc(data_, capacity == 0 ? 1 : capacity);
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
        return;
    }
    if (capacity > ~std::size_t{0} - kGranule) throw std::bad_alloc();
    // Rounds up to a whole granule, 9 MiB to 10 MiB for example; the check above keeps the sum
    // from wrapping.
    const std::size_t bytes = (capacity + kGranule - 1) & ~(kGranule - 1);
    void* p = nullptr;
    if (mapped_) {
        p = ::mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
        p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (size_ != 0) std::memcpy(p, data_, size_);
        std::free(data_);
    }
    data_ = static_cast<char*>(p);
    capacity_ = bytes;
    mapped_ = true;
}

void OwnedText::free_storage() noexcept {
    if (mapped_) ::munmap(data_, capacity_);
    else std::free(data_);
    data_ = nullptr;
}

}  // namespace kelvaro::text
