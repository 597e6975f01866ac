// Cursors over the lines, fields and pieces of a text, and the trimming
// and comparisons built on them.
//
// Every function here is a pure function of its input. Lines, fields, trimmed
// texts and pieces are views into the text they were cut from; only
// remove_every builds a new string. Nothing here throws or fails: every text,
// the empty one included, is valid input. Inputs are expected to be valid
// UTF-8 (see utf8.hpp for what invalid bytes do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "text/kernels/kernels.hpp"
#include "text/utf8.hpp"

namespace kelvaro::text {

// Iterates over the lines of a text. A line ends at a line feed, which is
// removed together with one carriage return right before it; a last piece
// without a line feed is a line unchanged (a carriage return at its end
// stays); a line feed at the very end starts no further line.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) noexcept : text_(text) {}

    // The next line, or nothing at the end of the text.
    std::optional<std::string_view> next() noexcept {
        const std::size_t size = text_.size();
        if (pos_ >= size) return std::nullopt;
        const char* base = text_.data();
        const std::size_t start = pos_;
        const void* nl = std::memchr(base + start, '\n', size - start);
        if (nl == nullptr) {
            pos_ = size;
            return std::string_view(base + start, size - start);
        }
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        pos_ = end + 1;
        if (end > start && base[end - 1] == '\r') --end;
        return std::string_view(base + start, end - start);
    }

    bool at_end() const noexcept { return pos_ >= text_.size(); }
    // Byte offset where the next line starts.
    std::size_t position() const noexcept { return pos_; }
    // Moves the cursor to `pos`, which must be the start of a line.
    void seek(std::size_t pos) noexcept { pos_ = pos < text_.size() ? pos : text_.size(); }
    std::string_view text() const noexcept { return text_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The offset of the first non-whitespace character at or after `i` (the
// size of `s` when there is none). Runs of blanks go many at a time.
inline std::size_t skip_whitespace(std::string_view s, std::size_t i) noexcept {
    const char* p = s.data();
    const std::size_t size = s.size();
    for (;;) {
        i = kernels::skip_blanks(p, i, size);
        if (i >= size) return size;
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
            if (!is_ascii_whitespace(b)) return i;
            ++i;
            continue;
        }
        const std::size_t w = whitespace_len_at(s, i);
        if (w == 0) return i;
        i += w;
    }
}

// Iterates over the fields of a text: the maximal runs of characters that
// are not whitespace.
//
// A short ASCII text (every line of an ORCA table) is classified once, 64
// bytes at a time, into a bit mask of its whitespace; fields are then found
// with a few bit operations each. Other texts are scanned character by
// character, decoding UTF-8 where a non-ASCII byte stands.
class FieldCursor {
public:
    explicit FieldCursor(std::string_view text) noexcept : text_(text) { masked_ = build_masks(); }

    // The next field, or nothing after the last one.
    std::optional<std::string_view> next() noexcept {
        return masked_ ? next_masked() : next_scanned();
    }

private:
    static constexpr std::size_t kMaskedMax = 256;

    // Fills ws_ for a short ASCII text; false when the text is not one.
    bool build_masks() noexcept {
        const std::size_t size = text_.size();
        if (size > kMaskedMax) return false;
        std::uint64_t high = 0;
        std::size_t i = 0;
        std::size_t w = 0;
        for (; i + 64 <= size; i += 64) {
            const kernels::AsciiBits bits = kernels::ascii_bits64(text_.data() + i);
            ws_[w++] = bits.whitespace;
            high |= bits.high;
        }
        // The tail, padded with blanks so that the last field ends; a
        // further all-blank word stands after it.
        kernels::AsciiBits bits;
        const std::size_t rest = size - i;
        if (rest != 0 && size >= 64) {
            // The last 64 bytes of the text, shifted down onto the tail: no
            // copy, and no byte read past the text.
            const kernels::AsciiBits last = kernels::ascii_bits64(text_.data() + size - 64);
            bits.whitespace = (last.whitespace >> (64 - rest)) | (~std::uint64_t{0} << rest);
            bits.high = last.high >> (64 - rest);
        } else {
            alignas(16) char tail[64];
            std::memset(tail, ' ', sizeof tail);
            if (rest != 0) std::memcpy(tail, text_.data() + i, rest);
            bits = kernels::ascii_bits64(tail);
        }
        ws_[w++] = bits.whitespace;
        words_ = w;
        ws_[w] = ~std::uint64_t{0};
        return (high | bits.high) == 0;
    }

    // Calls f(field) for each field of a masked text: the fields' starts
    // and ends are the edges of the whitespace mask, a word at a time. An
    // f that answers a bool stops the walk with false, and the walk then
    // answers false.
    template <class F>
    bool each_masked(F& f) {
        const char* p = text_.data();
        std::uint64_t carry = 1;  // before the text counts as whitespace
        bool open = false;
        std::size_t start = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            const std::uint64_t ws = ws_[w];
            const std::uint64_t before = (ws << 1) | carry;  // bit i: byte i - 1 is whitespace
            carry = ws >> 63;
            std::uint64_t starts = ~ws & before;
            std::uint64_t ends = ws & ~before;
            for (;;) {
                if (!open) {
                    if (starts == 0) break;
                    start = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(starts));
                    starts &= starts - 1;
                    open = true;
                } else {
                    if (ends == 0) break;
                    const std::size_t end =
                        (w << 6) + static_cast<std::size_t>(__builtin_ctzll(ends));
                    ends &= ends - 1;
                    open = false;
                    const std::string_view field(p + start, end - start);
                    if constexpr (std::is_same_v<decltype(f(field)), bool>) {
                        if (!f(field)) return false;
                    } else {
                        f(field);
                    }
                }
            }
        }
        return true;
    }

    template <class F>
    friend void for_each_field(std::string_view s, F&& f);
    friend inline bool fields_up_to(std::string_view s, std::size_t max,
                                    std::vector<std::string_view>& out);

    std::optional<std::string_view> next_masked() noexcept {
        std::size_t w = pos_ >> 6;
        // The first byte at or after pos_ that is not whitespace.
        std::uint64_t bits = ~ws_[w] & (~std::uint64_t{0} << (pos_ & 63));
        while (bits == 0) {
            if ((++w << 6) >= text_.size()) {
                pos_ = text_.size();
                return std::nullopt;
            }
            bits = ~ws_[w];
        }
        const std::size_t start = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (start >= text_.size()) {
            pos_ = text_.size();
            return std::nullopt;
        }
        // The first whitespace byte after it; the padding guarantees one.
        bits = ws_[w] & (~std::uint64_t{0} << (start & 63));
        while (bits == 0) bits = ws_[++w];
        const std::size_t end = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
        pos_ = end;
        return text_.substr(start, end - start);
    }

    std::optional<std::string_view> next_scanned() noexcept {
        const char* p = text_.data();
        const std::size_t size = text_.size();
        std::size_t i = skip_whitespace(text_, pos_);
        if (i >= size) {
            pos_ = size;
            return std::nullopt;
        }
        const std::size_t start = i;
        for (;;) {
            i = kernels::skip_field_bytes(p, i, size);
            if (i >= size) break;
            const auto b = static_cast<unsigned char>(p[i]);
            if (b < 0x80) {
                if (is_ascii_whitespace(b)) break;
                ++i;
                continue;
            }
            if (whitespace_len_at(text_, i) != 0) break;
            i += char_len_at(text_, i);
        }
        pos_ = i;
        return std::string_view(p + start, i - start);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    bool masked_ = false;
    std::size_t words_ = 0;  // of ws_ that cover the text and its padding
    std::uint64_t ws_[kMaskedMax / 64 + 2];
};

// Calls f(field) for each field of `s`, in order.
template <class F>
void for_each_field(std::string_view s, F&& f) {
    FieldCursor c(s);
    if (c.masked_) {
        c.each_masked(f);
        return;
    }
    while (const std::optional<std::string_view> field = c.next()) f(*field);
}

// Removes whitespace from the start of `s`.
inline std::string_view trim_leading(std::string_view s) noexcept {
    return s.substr(skip_whitespace(s, 0));
}

// Removes whitespace from the end of `s`.
std::string_view trim_trailing(std::string_view s) noexcept;

// Removes whitespace from both ends of `s`.
inline std::string_view trim(std::string_view s) noexcept {
    return trim_trailing(trim_leading(s));
}

// The first character of `s`, or nothing for an empty text.
inline std::optional<char32_t> first_char(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    return decode_at(s, 0).code;
}

// Byte-for-byte equality.
constexpr bool equals(std::string_view s, std::string_view literal) noexcept {
    return s == literal;
}

// True when the non-empty `literal` occurs in `s`.
inline bool contains(std::string_view s, std::string_view literal) noexcept {
    return s.find(literal) != std::string_view::npos;
}

// True when `s` is not empty and every byte of it is `c`: a rule of dashes
// or of stars, as ORCA draws them around its titles.
constexpr bool is_run_of(std::string_view s, char c) noexcept {
    return !s.empty() && s.find_first_not_of(c) == std::string_view::npos;
}

// Iterates over the pieces of `s` between non-overlapping occurrences of a
// non-empty literal, found from left to right; empty pieces included, and a
// text without an occurrence (the empty text too) is one piece.
class PieceCursor {
public:
    PieceCursor(std::string_view s, std::string_view literal) noexcept
        : text_(s), literal_(literal) {}

    // The next piece, or nothing after the last one.
    std::optional<std::string_view> next() noexcept {
        if (done_) return std::nullopt;
        const std::size_t at = text_.find(literal_, pos_);
        if (at == std::string_view::npos) {
            done_ = true;
            return text_.substr(pos_);
        }
        const std::string_view piece = text_.substr(pos_, at - pos_);
        pos_ = at + literal_.size();
        return piece;
    }

private:
    std::string_view text_;
    std::string_view literal_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

// The text with every occurrence of the non-empty `literal` left out.
// Occurrences are found in the input only, so text that comes together by a
// removal stays.
std::string remove_every(std::string_view s, std::string_view literal);

// The fields of `s` into `out` (cleared first), when it has at most `max`
// of them; false, with `out` unspecified, when it has more.
inline bool fields_up_to(std::string_view s, std::size_t max, std::vector<std::string_view>& out) {
    out.clear();
    FieldCursor c(s);
    if (c.masked_) {
        auto keep = [&](std::string_view f) {
            if (out.size() == max) return false;
            out.push_back(f);
            return true;
        };
        return c.each_masked(keep);
    }
    while (const std::optional<std::string_view> f = c.next()) {
        if (out.size() == max) return false;
        out.push_back(*f);
    }
    return true;
}

}  // namespace kelvaro::text
