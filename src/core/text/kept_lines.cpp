/*
 * Packs copied lines one after another into the newest mapped chunk, and maps another when a line
 * and its slack no longer fit, so earlier copies stay where they are. Clearing restarts the
 * packing, in the one chunk it retains if that is small enough.
 */
#include "text/kept_lines.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace kelvaro::text {

std::string_view KeptLines::keep(std::string_view line) {
    if (chunks_.empty() || chunks_.back().size - used_ < line.size() + kSlack) {
        std::size_t size = next_size_;
        if (size < line.size() + kSlack) {
            const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            if (line.size() > ~std::size_t{0} - kSlack - page) throw std::bad_alloc();
            // Rounds up to whole pages: with 4096-byte pages, a line of 70000 bytes needs 70128
            // with slack and gets 18 pages, 73728 bytes.
            size = (line.size() + kSlack + page - 1) / page * page;
        }
        // Growing the vector may throw, so it comes before the mapping, which would otherwise have
        // no owner to unmap it.
        chunks_.reserve(chunks_.size() + 1);
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        chunks_.push_back({static_cast<char*>(p), size});
        used_ = 0;
        if (next_size_ < kLargestChunk) next_size_ *= 2;
    }
    char* at = chunks_.back().data + used_;
    if (!line.empty()) std::memcpy(at, line.data(), line.size());
    used_ += line.size();
    return {at, line.size()};
}

void KeptLines::clear() noexcept {
    if (chunks_.empty() || chunks_.back().size > kReusedChunk) {
        release();
        next_size_ = kFirstChunk;
        return;
    }
    // Taken out of the vector first, since release() unmaps whatever is still listed there.
    const Chunk kept = chunks_.back();
    chunks_.pop_back();
    release();
    chunks_.push_back(kept);  // fits: the vector's capacity only grows
    // Its first bytes are written again; the bytes past them are still
    // readable, as the slack asks (only their contents are stale).
    next_size_ = kept.size < kLargestChunk ? kept.size * 2 : kLargestChunk;
}

void KeptLines::release() noexcept {
    for (const Chunk& c : chunks_) ::munmap(c.data, c.size);
    chunks_.clear();
    used_ = 0;
}

}  // namespace kelvaro::text
