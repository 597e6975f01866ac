// The lines a parser keeps, copied out of the pieces in which the file
// arrives. A copy never moves until clear(), so that tokens may point into
// it.
//
// The storage is a few anonymous mappings of growing size: their pages are
// zero-filled by the system only when first written, and go back to it when
// the lines are cleared, except for one chunk of at most kReusedChunk bytes
// that the next lines fill again (a parser that keeps one block of lines at
// a time would otherwise pay a mapping, an unmapping and a page fault per
// page for every block). They do not ask for transparent huge pages:
// on the virtual machines this runs on, a huge page's first touch often
// lands on memory the host must supply afresh, which made large texts
// 1.5-2.5x slower to fill.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvaro::text {

class KeptLines {
public:
    // Readable bytes that follow every kept line in its storage (later
    // lines, zeros or stale bytes: what they hold is undefined), so that a
    // scan may load a fixed width past a line's end without a bounds test.
    static constexpr std::size_t kSlack = 128;

    KeptLines() = default;
    KeptLines(const KeptLines&) = delete;
    KeptLines& operator=(const KeptLines&) = delete;
    ~KeptLines() { release(); }

    // Copies `line` and returns the copy. Throws std::bad_alloc when no
    // memory can be had.
    std::string_view keep(std::string_view line);

    // Drops every kept line and hands the storage back, but for the last
    // chunk when it is no larger than kReusedChunk.
    void clear() noexcept;

private:
    struct Chunk {
        char* data;
        std::size_t size;
    };
    static constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
    static constexpr std::size_t kLargestChunk = std::size_t{8} << 20;
    static constexpr std::size_t kReusedChunk = std::size_t{1} << 20;

    void release() noexcept;

    std::vector<Chunk> chunks_;
    std::size_t used_ = 0;  // bytes used in the last chunk
    std::size_t next_size_ = kFirstChunk;
};

}  // namespace kelvaro::text
