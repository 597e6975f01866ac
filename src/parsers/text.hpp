// Text primitives shared by the ORCA section parsers.
//
// Every function here is a pure function of its input. Lines, fields, trimmed
// texts and pieces are views into the text they were cut from; only
// remove_every builds a new string. Nothing here throws or fails: every text,
// the empty one included, is valid input. Inputs are expected to be valid
// UTF-8 (the file reader guarantees it); on invalid bytes the functions stay
// memory-safe and treat each undecodable byte as a non-whitespace character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "parsers/simd.hpp"

#if KELVARO_SSE2
#include <emmintrin.h>
#endif

namespace kelvaro::text {

// Decodes the character that starts at s[i] (i < s.size()). Returns its code
// point and stores its length in bytes in `len`; an undecodable byte decodes
// as U+FFFD of length 1.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) noexcept;

// True for the 25 characters with the Unicode White_Space property.
constexpr bool is_whitespace(char32_t c) noexcept {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

constexpr bool is_ascii_whitespace(unsigned char b) noexcept {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

#if KELVARO_SSE2
// Bit i is set when byte i of the sixteen in `x` is ASCII whitespace.
inline unsigned ascii_whitespace_mask(__m128i x) noexcept {
    const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(9));  // tab .. carriage return -> 0 .. 4
    const __m128i ws = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                                    _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t));
    return static_cast<unsigned>(_mm_movemask_epi8(ws));
}
#endif

// Length in bytes of the whitespace character that starts at s[i]
// (i < s.size()), or 0 when that character is not whitespace.
inline std::size_t whitespace_len_at(std::string_view s, std::size_t i) noexcept {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_ascii_whitespace(b) ? 1 : 0;
    // Only the lead bytes C2, E1, E2 and E3 can start a non-ASCII whitespace.
    if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
    std::size_t len = 0;
    const char32_t c = decode_at(s, i, len);
    return is_whitespace(c) ? len : 0;
}

// Length in bytes of the character that starts at s[i] (i < s.size()).
inline std::size_t char_len_at(std::string_view s, std::size_t i) noexcept {
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
    std::size_t len = 0;
    decode_at(s, i, len);
    return len;
}

// Iterates over the lines of a text. A line ends at a line feed, which is
// removed together with one carriage return right before it; a last piece
// without a line feed is a line unchanged (a carriage return at its end
// stays); a line feed at the very end starts no further line.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) noexcept : text_(text) {}

    // Stores the next line in `line` and returns true, or returns false at
    // the end of the text.
    bool next(std::string_view& line) noexcept {
        const std::size_t size = text_.size();
        if (pos_ >= size) return false;
        const char* base = text_.data();
        const std::size_t start = pos_;
        const void* nl = std::memchr(base + start, '\n', size - start);
        if (nl == nullptr) {
            line = std::string_view(base + start, size - start);
            pos_ = size;
            return true;
        }
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
        pos_ = end + 1;
        if (end > start && base[end - 1] == '\r') --end;
        line = std::string_view(base + start, end - start);
        return true;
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
// size of `s` when there is none). Runs of blanks go sixteen at a time.
inline std::size_t skip_whitespace(std::string_view s, std::size_t i) noexcept {
    const char* p = s.data();
    const std::size_t size = s.size();
    for (;;) {
#if KELVARO_SSE2
        const __m128i blank = _mm_set1_epi8(' ');
        while (i + 16 <= size) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const unsigned other =
                ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, blank))) & 0xFFFFu;
            if (other != 0) {
                i += static_cast<unsigned>(__builtin_ctz(other));
                break;
            }
            i += 16;
        }
#endif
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
    explicit FieldCursor(std::string_view text) noexcept : text_(text) {
#if KELVARO_SSE2
        masked_ = build_masks();
#endif
    }

    bool next(std::string_view& field) noexcept {
#if KELVARO_SSE2
        if (masked_) return next_masked(field);
#endif
        return next_scanned(field);
    }

private:
    static constexpr std::size_t kMaskedMax = 256;

#if KELVARO_SSE2
    // Bit i of the result is set when byte i of p[0..64) is ASCII
    // whitespace; `high` collects the bytes of 0x80 and above.
    static std::uint64_t whitespace_bits(const char* p, unsigned& high) noexcept {
        std::uint64_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            high |= static_cast<unsigned>(_mm_movemask_epi8(x));
            bits |= std::uint64_t{ascii_whitespace_mask(x)} << (16 * k);
        }
        return bits;
    }

    // Fills ws_ for a short ASCII text; false when the text is not one.
    bool build_masks() noexcept {
        const std::size_t size = text_.size();
        if (size > kMaskedMax) return false;
        unsigned high = 0;
        std::size_t i = 0;
        std::size_t w = 0;
        for (; i + 64 <= size; i += 64) ws_[w++] = whitespace_bits(text_.data() + i, high);
        // The tail, padded with blanks so that the last field ends; a
        // further all-blank word stands after it.
        alignas(16) char tail[64];
        std::memset(tail, ' ', sizeof tail);
        if (i < size) std::memcpy(tail, text_.data() + i, size - i);
        ws_[w++] = whitespace_bits(tail, high);
        ws_[w] = ~std::uint64_t{0};
        return high == 0;
    }

    bool next_masked(std::string_view& field) noexcept {
        std::size_t w = pos_ >> 6;
        // The first byte at or after pos_ that is not whitespace.
        std::uint64_t bits = ~ws_[w] & (~std::uint64_t{0} << (pos_ & 63));
        while (bits == 0) {
            if ((++w << 6) >= text_.size()) {
                pos_ = text_.size();
                return false;
            }
            bits = ~ws_[w];
        }
        const std::size_t start = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
        if (start >= text_.size()) {
            pos_ = text_.size();
            return false;
        }
        // The first whitespace byte after it; the padding guarantees one.
        bits = ws_[w] & (~std::uint64_t{0} << (start & 63));
        while (bits == 0) bits = ws_[++w];
        const std::size_t end = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
        field = text_.substr(start, end - start);
        pos_ = end;
        return true;
    }
#endif

    bool next_scanned(std::string_view& field) noexcept {
        const char* p = text_.data();
        const std::size_t size = text_.size();
        std::size_t i = skip_whitespace(text_, pos_);
        if (i >= size) {
            pos_ = size;
            return false;
        }
        const std::size_t start = i;
        for (;;) {
#if KELVARO_SSE2
            // Bytes 0x21 to 0x7F are field bytes; a signed compare also
            // stops at every byte of 0x80 and above.
            const __m128i space = _mm_set1_epi8(0x20);
            while (i + 16 <= size) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                const unsigned stop =
                    ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(x, space))) & 0xFFFFu;
                if (stop != 0) {
                    i += static_cast<unsigned>(__builtin_ctz(stop));
                    break;
                }
                i += 16;
            }
#endif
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
        field = std::string_view(p + start, i - start);
        pos_ = i;
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
#if KELVARO_SSE2
    bool masked_ = false;
    std::uint64_t ws_[kMaskedMax / 64 + 2];
#endif
};

// Bit masks of one short ASCII line, made in a single pass so that a parser
// can find its pieces and fields with a few bit operations instead of
// scanning the line again for each of them. Bit i stands for byte i.
class ShortLine {
public:
    __extension__ typedef unsigned __int128 Bits;
    // Lines of this many bytes or more are not short.
    static constexpr std::size_t kMax = 127;

    // Classifies `line` (a view into a text that ends at `text_end`).
    // Returns false, leaving the masks unset, when the line is longer than
    // kMax or holds a byte of 0x80 and above: such lines need decoding.
    bool classify(std::string_view line, const char* text_end, char mark) noexcept {
        const std::size_t n = line.size();
        if (n > kMax) return false;
        const char* p = line.data();
        alignas(16) char copy[kMax + 1];
        // Bytes past the line's end are loaded too; near the end of the
        // text they come from a blank-padded copy instead.
        if (text_end - p < static_cast<std::ptrdiff_t>(kMax + 1)) {
            std::memset(copy, ' ', sizeof copy);
            std::memcpy(copy, p, n);
            p = copy;
        }
        Bits blank = 0;
        Bits marks = 0;
        Bits high = 0;
#if KELVARO_SSE2
        // The first 64 bytes always, the next 64 when the line reaches
        // them: fixed shifts and few branches cost less than stopping early.
        std::uint64_t b[2] = {0, 0};
        std::uint64_t c[2] = {0, 0};
        std::uint64_t h[2] = {0, 0};
        half(p, mark, b[0], c[0], h[0]);
        if (n > 64) half(p + 64, mark, b[1], c[1], h[1]);
        blank = (static_cast<Bits>(b[1]) << 64) | b[0];
        marks = (static_cast<Bits>(c[1]) << 64) | c[0];
        high = (static_cast<Bits>(h[1]) << 64) | h[0];
#else
        for (std::size_t i = 0; i < n; ++i) {
            const auto u = static_cast<unsigned char>(p[i]);
            blank |= static_cast<Bits>(is_ascii_whitespace(u)) << i;
            marks |= static_cast<Bits>(p[i] == mark) << i;
            high |= static_cast<Bits>(u >= 0x80) << i;
        }
#endif
        const Bits inside = below(n);
        if ((high & inside) != 0) return false;
        size_ = n;
        blank_ = blank | ~inside;  // the end of the line counts as blank
        marks_ = marks & inside;
        return true;
    }

    std::size_t size() const noexcept {
        return size_;
    }
    // Whitespace bytes, and every bit at or past the end of the line.
    Bits blank() const noexcept {
        return blank_;
    }
    // Bytes equal to the mark.
    Bits marks() const noexcept {
        return marks_;
    }

    // Bits 0 .. k-1 (k < 128).
    static constexpr Bits below(std::size_t k) noexcept {
        return (Bits{1} << k) - 1;
    }
    // Index of the lowest set bit of a non-zero mask.
    static unsigned lowest(Bits b) noexcept {
        const auto lo = static_cast<std::uint64_t>(b);
        return lo != 0 ? static_cast<unsigned>(__builtin_ctzll(lo))
                       : 64u + static_cast<unsigned>(
                                   __builtin_ctzll(static_cast<std::uint64_t>(b >> 64)));
    }
    // Index of the highest set bit of a non-zero mask.
    static unsigned highest(Bits b) noexcept {
        const auto hi = static_cast<std::uint64_t>(b >> 64);
        return hi != 0
                   ? 127u - static_cast<unsigned>(__builtin_clzll(hi))
                   : 63u - static_cast<unsigned>(__builtin_clzll(static_cast<std::uint64_t>(b)));
    }

private:
#if KELVARO_SSE2
    // The masks of the 64 bytes at p.
    static void half(const char* p, char mark, std::uint64_t& blank, std::uint64_t& marks,
                     std::uint64_t& high) noexcept {
        const __m128i m = _mm_set1_epi8(mark);
        auto chunk = [&](int k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const int shift = 16 * k;
            blank |= std::uint64_t{ascii_whitespace_mask(x)} << shift;
            marks |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, m)))}
                     << shift;
            high |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(x))} << shift;
        };
        chunk(0);
        chunk(1);
        chunk(2);
        chunk(3);
    }
#endif

    std::size_t size_ = 0;
    Bits blank_ = 0;
    Bits marks_ = 0;
};

// Calls f(field) for each field of `s`, in order.
template <class F>
void for_each_field(std::string_view s, F&& f) {
    FieldCursor c(s);
    std::string_view field;
    while (c.next(field)) f(field);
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
    std::size_t len = 0;
    return decode_at(s, 0, len);
}

// Byte-for-byte equality.
constexpr bool equals(std::string_view s, std::string_view literal) noexcept {
    return s == literal;
}

// True when the non-empty `literal` occurs in `s`.
inline bool contains(std::string_view s, std::string_view literal) noexcept {
    return s.find(literal) != std::string_view::npos;
}

// Iterates over the pieces of `s` between non-overlapping occurrences of a
// non-empty literal, found from left to right; empty pieces included, and a
// text without an occurrence (the empty text too) is one piece.
class PieceCursor {
public:
    PieceCursor(std::string_view s, std::string_view literal) noexcept
        : text_(s), literal_(literal) {}

    bool next(std::string_view& piece) noexcept {
        if (done_) return false;
        const std::size_t at = text_.find(literal_, pos_);
        if (at == std::string_view::npos) {
            piece = text_.substr(pos_);
            done_ = true;
            return true;
        }
        piece = text_.substr(pos_, at - pos_);
        pos_ = at + literal_.size();
        return true;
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

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// Validates `s` as UTF-8 from its start, for input that arrives in pieces.
// Returns how many bytes form complete, valid characters; when that is less
// than s.size(), `error` tells an invalid sequence from one that the end of
// `s` cuts off (and that more input may complete).
std::size_t validate_utf8(std::string_view s, bool& error) noexcept;

// Validates, as UTF-8, a text that arrives in pieces cut anywhere (inside a
// character too).
class Utf8Validator {
public:
    // Takes the next piece; false once the text so far cannot be the start
    // of valid UTF-8 (and from then on).
    bool feed(std::string_view piece) noexcept;
    // True when the whole text fed is valid: no error, and no character cut
    // off by its end.
    bool valid_to_end() const noexcept { return valid_ && pending_size_ == 0; }

private:
    char pending_[4] = {};  // a character the end of the last piece cut off
    std::size_t pending_size_ = 0;
    bool valid_ = true;
};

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

}  // namespace kelvaro::text
