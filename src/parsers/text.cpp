/*
 * Scans text as raw bytes: it decodes and trims UTF-8, searches for byte strings and marker lines,
 * and validates input that may arrive in pieces. The decoder serves both trimming and validation,
 * and the byte search serves the marker search. The long scans run in stages from wide blocks down
 * to single bytes, each stage going on at the index where the one before stopped, so the result
 * does not depend on which stages are built in or supported by the processor.
 */
#include "parsers/text.hpp"

#include <cstdint>
#include <cstring>

#if KELVARO_SSE2
#include <emmintrin.h>
#endif
#if KELVARO_AVX2
#include <immintrin.h>
#endif

namespace kelvaro::text {

// Decodes the character at s[i]; i must be less than s.size(). Failure gives U+FFFD with len 1, so
// that a caller can step over one byte and go on. A real U+FFFD in the text has len 3, which is
// why callers that must detect failure test len and not the value.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) noexcept {
    constexpr char32_t kReplacement = 0xFFFD;
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    std::size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could only begin overlong forms, and bytes above F4
    // because they would pass U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1Fu;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0Fu;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07u;
        min = 0x10000;
    } else {
        return kReplacement;
    }
    // The difference counts the lead byte too, so being equal to need already means that one
    // continuation byte is missing.
    if (s.size() - i <= need) return kReplacement;
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0u) != 0x80u) return kReplacement;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (b & 0x3Fu);
    }
    // Rejects what the byte patterns alone let through: overlong forms such as E0 80 80, which
    // gives 0 and not at least 0x800, and surrogates such as ED A0 80, which gives 0xD800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    len = need + 1;
    return c;
}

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
        while (start > 0 && end - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0u) == 0x80u)
            --start;
        std::size_t len = 0;
        const char32_t c = decode_at(s, start, len);
        // The character must end exactly at end. In C2 A0 80 the step back reaches C2, which
        // decodes as a no-break space of two bytes, but the stray 80 after it stops the trimming.
        if (start + len != end || !is_whitespace(c)) break;
        end = start;
    }
    return s.substr(0, end);
}

// Makes a single pass, so an occurrence formed by joining the remaining parts stays: removing
// STATE from STSTATEATE leaves STATE. The literal must not be empty, since pos would then never
// advance.
std::string remove_every(std::string_view s, std::string_view literal) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = s.find(literal, pos);
        if (at == std::string_view::npos) break;
        out.append(s.substr(pos, at - pos));
        pos = at + literal.size();
    }
    out.append(s.substr(pos));
    return out;
}

namespace {

#if KELVARO_AVX2

// The scans over a whole file's bytes run twice as wide where the processor
// has AVX2; the module itself is built for any x86-64.
bool has_avx2() noexcept {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

// Skips ASCII from p[i] on, 128 bytes at a time; returns where it stopped
// (at most 127 bytes before n, or before the block that holds a byte of
// 0x80 and above).
__attribute__((target("avx2"))) std::size_t skip_ascii_avx2(const unsigned char* p, std::size_t i,
                                                            std::size_t n) noexcept {
    while (i + 128 <= n) {
        const auto* q = reinterpret_cast<const __m256i*>(p + i);
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(_mm256_loadu_si256(q), _mm256_loadu_si256(q + 1)),
                            _mm256_or_si256(_mm256_loadu_si256(q + 2), _mm256_loadu_si256(q + 3)));
        // The mask collects the top bit of each byte of the four combined vectors. It tells that
        // the block holds a non-ASCII byte but not where, so i stays at the block's start and the
        // caller narrows it down.
        if (_mm256_movemask_epi8(any) != 0) break;
        i += 128;
    }
    return i;
}

// The candidate test of find_bytes, 64 positions at a time. Returns the
// first match found, or npos with `i` moved to where the caller goes on.
__attribute__((target("avx2"))) std::size_t find_bytes_avx2(const char* base, std::size_t& i,
                                                            std::size_t last_start,
                                                            std::string_view needle) noexcept {
    // The needle must have at least two bytes, as n - 2 is used as a length below; find_bytes
    // checks this.
    const std::size_t n = needle.size();
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[n - 1]);
    // All 64 positions must be possible starts. The last byte loaded is then at i + 63 + n - 1,
    // which is at most last_start + n - 1, the final byte of the text.
    for (; i + 64 <= last_start + 1; i += 64) {
        const char* a = base + i;
        const auto* x = reinterpret_cast<const __m256i*>(a);
        const auto* y = reinterpret_cast<const __m256i*>(a + n - 1);
        const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(x), first),
                                            _mm256_cmpeq_epi8(_mm256_loadu_si256(y), last));
        const __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(x + 1), first),
                                            _mm256_cmpeq_epi8(_mm256_loadu_si256(y + 1), last));
        // The lower half is cast to 32 unsigned bits first; a negative int would otherwise be
        // sign-extended and set false candidates in the upper half.
        std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
            (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32);
        while (mask != 0) {
            const auto bit = static_cast<std::size_t>(__builtin_ctzll(mask));
            // The first and last bytes already match, so only the n - 2 between them are compared.
            // Bits are taken from the lowest up, which makes the first hit the leftmost match.
            if (std::memcmp(a + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
            mask &= mask - 1;
        }
    }
    return std::string_view::npos;
}
#endif

}  // namespace

std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view needle) noexcept {
    const std::size_t n = needle.size();
    if (n == 0) return from <= text.size() ? from : std::string_view::npos;
    // The order matters: size minus from is computed only once from is known to be smaller, so it
    // cannot wrap.
    if (from >= text.size() || n > text.size() - from) return std::string_view::npos;
    const char* base = text.data();
    const std::size_t last_start = text.size() - n;  // the last position a match can start at
    std::size_t i = from;
#if KELVARO_AVX2
    if (n >= 2 && has_avx2()) {
        // i is passed by reference and comes back past the positions already ruled out, where the
        // narrower loop goes on.
        const std::size_t at = find_bytes_avx2(base, i, last_start, needle);
        if (at != std::string_view::npos) return at;
    }
#endif
#if KELVARO_SSE2
    if (n >= 2) {
        // Candidates are positions where both the first and the last byte of
        // the needle match; sixteen positions are tested at once.
        const __m128i first = _mm_set1_epi8(needle[0]);
        const __m128i last = _mm_set1_epi8(needle[n - 1]);
        for (; i + 16 <= last_start + 1; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + n - 1));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
            while (mask != 0) {
                const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
                if (std::memcmp(base + i + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
                mask &= mask - 1;
            }
        }
    }
#endif
    // Takes the last few start positions, too few for a full block, and the whole search for a
    // needle of one byte.
    for (; i <= last_start; ++i)
        if (base[i] == needle[0] && std::memcmp(base + i, needle.data(), n) == 0) return i;
    return std::string_view::npos;
}

// Returns the start of the first line that, without its leading whitespace and line ending, equals
// one of the markers. The position from must be the start of a line, and a marker is found only if
// it contains the needle. In "x\n  AB\r\n" with needle and marker AB, the needle is at 4, the
// content runs from 4 to 6, and the result is 2.
std::size_t find_marker_line(std::string_view text, std::size_t from, std::string_view needle,
                             std::span<const std::string_view> markers) noexcept {
    const char* base = text.data();
    const std::size_t size = text.size();
    std::size_t pos = from;
    while (pos < size) {
        const std::size_t at = find_bytes(text, pos, needle);
        if (at == std::string_view::npos) return std::string_view::npos;
        // Only bytes from pos on are searched, so no newline found means that the line begins at
        // pos itself.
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
        // The rest of a rejected line is skipped, even if the needle occurs in it again. Without a
        // final newline this gives size + 1, which ends the loop.
        pos = line_end + 1;
    }
    return std::string_view::npos;
}

}  // namespace kelvaro::text

namespace kelvaro::text {

// Returns the length of the valid prefix. When it is shorter than the input, error tells an
// invalid sequence (true) from a character the end cuts off (false).
std::size_t validate_utf8(std::string_view s, bool& error) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    error = false;
    while (i < n) {
        // ASCII fast path: 128 or 64 bytes at a time, then 8.
#if KELVARO_AVX2
        if (has_avx2()) i = skip_ascii_avx2(p, i, n);
#endif
#if KELVARO_SSE2
        while (i + 64 <= n) {
            const auto* q = reinterpret_cast<const __m128i*>(p + i);
            const __m128i any =
                _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                             _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
#endif
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        decode_at(s, i, len);
        if (len == 1) {  // p[i] >= 0x80: not a character
            // Either a sequence cut off by the end of the input (not an
            // error yet) or an invalid one.
            const unsigned char b = p[i];
            const std::size_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
            // An input ending in E2 82 is cut off, as two bytes are left and two must follow the
            // lead. One ending in E2 41 is an error, since 41 cannot continue a character. E0 80
            // also counts as cut off, though no third byte can complete it; feed rejects it once
            // it has all three.
            bool cut_off = b >= 0xC2 && b <= 0xF4 && n - i <= need;
            for (std::size_t k = i + 1; cut_off && k < n; ++k) cut_off = (p[k] & 0xC0u) == 0x80u;
            error = !cut_off;
            return i;
        }
        i += len;
    }
    return i;
}

// Returns false from the first invalid byte sequence on, whatever follows. True can still leave an
// incomplete character in pending_, to be completed by the next piece.
bool Utf8Validator::feed(std::string_view piece) noexcept {
    if (!valid_) return false;
    std::size_t i = 0;
    if (pending_size_ != 0) {
        const auto lead = static_cast<unsigned char>(pending_[0]);
        // Here need is the full length with the lead byte, unlike in validate_utf8, because it is
        // compared with the number of bytes held.
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        while (pending_size_ < need && i < piece.size()) {
            if ((static_cast<unsigned char>(piece[i]) & 0xC0u) != 0x80u) {
                valid_ = false;
                return false;
            }
            pending_[pending_size_++] = piece[i++];
        }
        if (pending_size_ < need) return true;  // still cut off
        std::size_t len = 0;
        decode_at(std::string_view(pending_, need), 0, len);
        if (len != need) {
            valid_ = false;
            return false;
        }
        pending_size_ = 0;
    }
    bool error = false;
    const std::string_view rest = piece.substr(i);
    const std::size_t n = validate_utf8(rest, error);
    if (error) {
        valid_ = false;
        return false;
    }
    // At most three bytes of a character the piece's end cuts off.
    pending_size_ = rest.size() - n;
    std::memcpy(pending_, rest.data() + n, pending_size_);
    return true;
}

bool is_valid_utf8(std::string_view s) noexcept {
    bool error = false;
    // A character cut off at the end also makes the prefix shorter than s, so error need not be
    // looked at.
    return validate_utf8(s, error) == s.size();
}

}  // namespace kelvaro::text
