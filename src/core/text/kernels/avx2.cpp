#include "text/kernels/avx2.hpp"

#if KELVARO_AVX2
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "text/kernels/sse2.hpp"

// The target is set function by function, not for the whole file with
// -mavx2: the inline functions of the headers it includes would be compiled
// for AVX2 here too, and the linker may keep that copy for every caller.
#define KELVARO_TARGET_AVX2 __attribute__((target("avx2")))

namespace kelvaro::text::kernels::avx2 {

namespace {

KELVARO_TARGET_AVX2 inline __m256i load32(const char* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

// 128 bytes at a time while they are all ASCII.
KELVARO_TARGET_AVX2 std::size_t skip_ascii(const char* p, std::size_t i, std::size_t n) noexcept {
    for (; i + 128 <= n; i += 128) {
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(load32(p + i), load32(p + i + 32)),
                            _mm256_or_si256(load32(p + i + 64), load32(p + i + 96)));
        if (_mm256_movemask_epi8(any) != 0) break;
    }
    return sse2::skip_ascii(p, i, n);
}

// The candidate test of the SSE2 kernel, 64 offsets at a time.
KELVARO_TARGET_AVX2 std::size_t find_bytes(const char* p, std::size_t i, std::size_t last,
                                           std::string_view needle) noexcept {
    const std::size_t n = needle.size();
    if (n < 2) return scalar::find_bytes(p, i, last, needle);
    const __m256i lead = _mm256_set1_epi8(needle[0]);
    const __m256i trail = _mm256_set1_epi8(needle[n - 1]);
    for (; i + 64 <= last + 1; i += 64) {
        const char* a = p + i;
        const char* b = a + n - 1;
        const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(load32(a), lead),
                                            _mm256_cmpeq_epi8(load32(b), trail));
        const __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(load32(a + 32), lead),
                                            _mm256_cmpeq_epi8(load32(b + 32), trail));
        std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
            (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))} << 32);
        while (mask != 0) {
            const auto bit = static_cast<std::size_t>(__builtin_ctzll(mask));
            if (std::memcmp(a + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
            mask &= mask - 1;
        }
    }
    return sse2::find_bytes(p, i, last, needle);
}

// The counters of the SSE2 kernel, 32 lanes wide.
KELVARO_TARGET_AVX2 std::size_t count_line_feeds(const char* p, std::size_t i,
                                                 std::size_t n) noexcept {
    const __m256i nl = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    std::size_t count = 0;
    while (i + 32 <= n) {
        __m256i lanes = zero;
        for (unsigned k = 0; k < 255 && i + 32 <= n; ++k, i += 32)
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(load32(p + i), nl));
        const __m256i sums = _mm256_sad_epu8(lanes, zero);  // four sums of eight lanes
        const __m128i pair =
            _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        count += static_cast<std::size_t>(_mm_cvtsi128_si64(pair)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pair, pair)));
    }
    return count + sse2::count_line_feeds(p, i, n);
}

}  // namespace kelvaro::text::kernels::avx2
#endif
