#include "text/search.hpp"

#include <cstring>

#include "text/cursors.hpp"
#include "text/kernels/kernels.hpp"

namespace kelvaro::text {

std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view needle) noexcept {
    const std::size_t n = needle.size();
    if (n == 0) return from <= text.size() ? from : std::string_view::npos;
    if (from >= text.size() || n > text.size() - from) return std::string_view::npos;
    const std::size_t last = text.size() - n;  // the last offset a match can start at
    return kernels::find_bytes(text.data(), from, last, needle);
}

std::size_t find_marker_line(std::string_view text, std::size_t from, std::string_view needle,
                             std::span<const std::string_view> markers) noexcept {
    const char* base = text.data();
    const std::size_t size = text.size();
    std::size_t pos = from;
    while (pos < size) {
        const std::size_t at = find_bytes(text, pos, needle);
        if (at == std::string_view::npos) return std::string_view::npos;
        const void* prev_nl = ::memrchr(base + pos, '\n', at - pos);
        const std::size_t line_start =
            prev_nl ? static_cast<std::size_t>(static_cast<const char*>(prev_nl) - base) + 1 : pos;
        const void* next_nl = std::memchr(base + at, '\n', size - at);
        std::size_t line_end = size;
        std::size_t content_end = size;
        if (next_nl != nullptr) {
            line_end = static_cast<std::size_t>(static_cast<const char*>(next_nl) - base);
            content_end = line_end;
            if (content_end > line_start && base[content_end - 1] == '\r') --content_end;
        }
        const std::string_view content =
            trim_leading(text.substr(line_start, content_end - line_start));
        for (const std::string_view marker : markers)
            if (content == marker) return line_start;
        pos = line_end + 1;
    }
    return std::string_view::npos;
}

std::size_t count_line_feeds(std::string_view text) noexcept {
    return kernels::count_line_feeds(text.data(), 0, text.size());
}

}  // namespace kelvaro::text
