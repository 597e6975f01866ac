// The SSE2 twins of the scalar text kernels (scalar.hpp): sixteen bytes at
// a time, the scalar kernel for what remains.
#pragma once

#include "text/kernels/instruction_sets.hpp"
#include "text/kernels/scalar.hpp"

#if KELVARO_SSE2
#include <emmintrin.h>

namespace kelvaro::text::kernels::sse2 {

inline __m128i load16(const char* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bit k is set when the top bit of byte k of `x` is.
inline unsigned top_bits(__m128i x) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(x));
}

// Bit k is set when byte k of `x` is ASCII whitespace.
inline unsigned whitespace16(__m128i x) noexcept {
    const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(9));  // tab .. carriage return -> 0 .. 4
    return top_bits(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                                 _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t)));
}

inline std::size_t skip_blanks(const char* p, std::size_t i, std::size_t n) noexcept {
    const __m128i blank = _mm_set1_epi8(' ');
    for (; i + 16 <= n; i += 16) {
        const unsigned other = ~top_bits(_mm_cmpeq_epi8(load16(p + i), blank)) & 0xFFFFu;
        if (other != 0) return i + static_cast<unsigned>(__builtin_ctz(other));
    }
    return scalar::skip_blanks(p, i, n);
}

inline std::size_t skip_field_bytes(const char* p, std::size_t i, std::size_t n) noexcept {
    // A signed compare with 0x20 also stops at every byte of 0x80 and above.
    const __m128i space = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        const unsigned stop = ~top_bits(_mm_cmpgt_epi8(load16(p + i), space)) & 0xFFFFu;
        if (stop != 0) return i + static_cast<unsigned>(__builtin_ctz(stop));
    }
    return scalar::skip_field_bytes(p, i, n);
}

// 64 bytes at a time while they are all ASCII.
inline std::size_t skip_ascii(const char* p, std::size_t i, std::size_t n) noexcept {
    for (; i + 64 <= n; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(load16(p + i), load16(p + i + 16)),
                                         _mm_or_si128(load16(p + i + 32), load16(p + i + 48)));
        if (top_bits(any) != 0) break;
    }
    return scalar::skip_ascii(p, i, n);
}

inline AsciiBits ascii_bits64(const char* p) noexcept {
    AsciiBits r;
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i x = load16(p + 16 * k);
        r.whitespace |= std::uint64_t{whitespace16(x)} << (16 * k);
        r.high |= std::uint64_t{top_bits(x)} << (16 * k);
    }
    return r;
}

inline std::uint64_t equal_bits64(const char* p, char c) noexcept {
    const __m128i m = _mm_set1_epi8(c);
    std::uint64_t r = 0;
    for (unsigned k = 0; k < 4; ++k)
        r |= std::uint64_t{top_bits(_mm_cmpeq_epi8(load16(p + 16 * k), m))} << (16 * k);
    return r;
}

// Candidates are the offsets where both the first and the last byte of the
// needle stand; sixteen offsets are tested at once.
inline std::size_t find_bytes(const char* p, std::size_t i, std::size_t last,
                              std::string_view needle) noexcept {
    const std::size_t n = needle.size();
    if (n < 2) return scalar::find_bytes(p, i, last, needle);
    const __m128i lead = _mm_set1_epi8(needle[0]);
    const __m128i trail = _mm_set1_epi8(needle[n - 1]);
    for (; i + 16 <= last + 1; i += 16) {
        unsigned mask = top_bits(_mm_and_si128(_mm_cmpeq_epi8(load16(p + i), lead),
                                               _mm_cmpeq_epi8(load16(p + i + n - 1), trail)));
        while (mask != 0) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (std::memcmp(p + i + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
            mask &= mask - 1;
        }
    }
    return scalar::find_bytes(p, i, last, needle);
}

// Each line feed subtracts one (a compare gives all ones) from its lane of
// sixteen byte counters, which are summed every 255 loads.
inline std::size_t count_line_feeds(const char* p, std::size_t i, std::size_t n) noexcept {
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    std::size_t count = 0;
    while (i + 16 <= n) {
        __m128i lanes = zero;
        for (unsigned k = 0; k < 255 && i + 16 <= n; ++k, i += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(load16(p + i), nl));
        const __m128i sums = _mm_sad_epu8(lanes, zero);  // two sums of eight lanes
        count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    return count + scalar::count_line_feeds(p, i, n);
}

}  // namespace kelvaro::text::kernels::sse2
#endif
