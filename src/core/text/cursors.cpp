/*
 * Trims by stepping back from the end one character at a time, and removes a literal by copying
 * the stretches between its occurrences.
 */
#include "text/cursors.hpp"

namespace kelvaro::text {

std::string_view trim_trailing(std::string_view s) noexcept {
    std::size_t end = s.size();
    while (end > 0) {
        const auto b = static_cast<unsigned char>(s[end - 1]);
        if (b < 0x80) {
            if (!is_ascii_whitespace(b)) break;
            --end;
            continue;
        }
        // Step back to the lead byte of the character that ends at `end`.
        std::size_t start = end - 1;
        // A UTF-8 character has at most four bytes, so a longer run of continuation bytes does not
        // lengthen the walk.
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0u) == 0x80u)
            --start;
        const Decoded d = decode_at(s, start);
        if (start + d.len != end || !is_whitespace(d.code)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string remove_every(std::string_view s, std::string_view literal) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        // An empty literal would match at `pos` without advancing it, and the loop would never
        // end.
        const std::size_t at = s.find(literal, pos);
        if (at == std::string_view::npos) break;
        out.append(s.substr(pos, at - pos));
        pos = at + literal.size();
    }
    out.append(s.substr(pos));
    return out;
}

}  // namespace kelvaro::text
