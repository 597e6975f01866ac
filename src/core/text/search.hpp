// Searches of whole texts (the pieces of a file) for bytes and for marker
// lines, and counts of their line feeds, many bytes at a time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kelvaro::text {

// Finds the first occurrence of the non-empty `needle` in `text` at or after
// `from`; npos when there is none. Tuned for long texts and rare needles.
std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view needle) noexcept;

// Finds a marker line in a large text without testing every line: returns
// the byte offset of the first line at or after `from` (a line start) whose
// content, after trim leading, equals one of `markers` exactly, or npos.
// Every marker must contain `needle`. The result is the same as testing
// each line in turn with trim_leading and equals.
std::size_t find_marker_line(std::string_view text, std::size_t from, std::string_view needle,
                             std::span<const std::string_view> markers) noexcept;

// The number of line feeds in `text`, many bytes at a time (the line
// numbers of a text read in pieces are counted with it, one piece at a time).
std::size_t count_line_feeds(std::string_view text) noexcept;

}  // namespace kelvaro::text
