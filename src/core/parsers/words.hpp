// The words of a line as the reader's parsers of ORCA's states read them:
// runs of characters between whitespace, with the punctuation ORCA glues to
// them ("STATE  1:", "E=", "(c=") told apart by the caller; and letters
// compared in either case, for titles that a damaged file prints in another.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::parsers {

// Walks over one line: words separated by whitespace, and the punctuation
// ORCA glues to them.
class WordCursor {
public:
    explicit WordCursor(std::string_view s) noexcept : s_(s) {}

    // The next run of characters that are neither whitespace nor in `stops`
    // (empty at the end of the line or at a stop).
    std::string_view word(std::string_view stops = {}) noexcept {
        i_ = text::skip_whitespace(s_, i_);
        const std::size_t start = i_;
        while (i_ < s_.size() && text::whitespace_len_at(s_, i_) == 0 &&
               stops.find(s_[i_]) == std::string_view::npos)
            ++i_;
        return s_.substr(start, i_ - start);
    }
    // Takes `t` when the line goes on with it (after whitespace).
    bool take(std::string_view t) noexcept {
        const std::size_t at = text::skip_whitespace(s_, i_);
        if (s_.substr(at).starts_with(t)) {
            i_ = at + t.size();
            return true;
        }
        return false;
    }
    bool at_end() noexcept {
        i_ = text::skip_whitespace(s_, i_);
        return i_ == s_.size();
    }
    // What is left of the line, for a reason.
    std::string_view rest() noexcept {
        i_ = text::skip_whitespace(s_, i_);
        return s_.substr(i_);
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// `c` in capitals, if it is an ASCII letter; any other byte as it is.
constexpr char ascii_upper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace kelvaro::parsers
