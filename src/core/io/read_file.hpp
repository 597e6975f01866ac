// Reading a file once, front to back, through one bounded buffer, into a
// parser. Nothing here needs Python.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/line_stream.hpp"

namespace kelvaro::io {

// The name of the error kind for an error number ("NotFound", ...).
std::string_view io_error_kind(int error_number) noexcept;

// Large enough that a read costs little per byte, small enough that a piece
// is still in the cache when it is validated and scanned after its read.
inline constexpr std::size_t kPieceSize = std::size_t{256} << 10;

// Where the bytes of a text come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads at most `size` (> 0) bytes into `buffer`. Returns how many were
    // read, 0 at the end, or -1 with errno set.
    virtual long read(char* buffer, std::size_t size) = 0;
};

// Reads an open file descriptor from its position; it is not closed.
class DescriptorSource final : public ByteSource {
public:
    explicit DescriptorSource(int fd) noexcept : fd_(fd) {}
    long read(char* buffer, std::size_t size) override;

private:
    int fd_;
};

// Reads a text in memory.
class TextSource final : public ByteSource {
public:
    explicit TextSource(std::string_view text) noexcept : rest_(text) {}
    long read(char* buffer, std::size_t size) override;

private:
    std::string_view rest_;
};

// Reads `source` once, to its end, in pieces of at most `piece_size` (> 0)
// bytes through one reused buffer, and feeds the lines of the text to
// `consumer` as it asks for them (text::LineStream): a call holds what the
// consumer keeps, never the whole text. Every byte is validated as UTF-8,
// also after the consumer is done or has aborted.
//
// Aborts with a failed result carrying the I/O error when a read fails, or
// else when the text is not valid UTF-8: as if the whole text had been read
// and validated before any of it was parsed, an abort of the consumer is
// raised only once the text has been read to its end and found valid.
void read_stream(ByteSource& source, text::LineConsumer& consumer,
                 std::size_t piece_size = kPieceSize);

// read_stream over the file named by the bytes of `path`. Aborts as it
// does, and before that when the path holds a NUL byte or the file cannot
// be opened. The file is always closed.
void read_file(std::string_view path, text::LineConsumer& consumer,
               std::size_t piece_size = kPieceSize);

// read_stream over a text in memory, read in pieces of `piece_size` bytes
// (for tests, fuzzing and benchmarks).
void read_text(std::string_view text, text::LineConsumer& consumer,
               std::size_t piece_size = kPieceSize);

}  // namespace kelvaro::io
