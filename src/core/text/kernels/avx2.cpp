#include "text/kernels/avx2.hpp"

#if KELVARO_AVX2
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "text/kernels/kernels.hpp"

#include "text/kernels/sse2.hpp"

// The target is set function by function, not for the whole file with
// -mavx2: the inline functions of the headers it includes would be compiled
// for AVX2 here too, and the linker may keep that copy for every caller.
#define KELVARO_TARGET_AVX2 __attribute__((target("avx2")))

namespace kelvaro::text::kernels {

namespace {

// What both widths do with the offsets their lookups give: compare in full
// the needles whose first three bytes stand there, and take the last
// offsets, which no full load reaches, one by one. A needle that repeats
// itself every few bytes (a rule of dashes: every byte) matches again that
// many bytes after a match when the bytes it then reaches past that match
// are its last ones: a run of dashes, met at each of its offsets, is
// compared in full once.
class Matches {
public:
    Matches(const char* p, std::size_t size, const std::string_view* needles, std::size_t count,
            std::vector<std::size_t>* found) noexcept
        : p_(p), size_(size), needles_(needles), count_(count), found_(found) {
        for (std::size_t k = 0; k < count && k < kMaxNeedles; ++k) period_[k] = period(needles[k]);
    }

    // The needles of `bits` (bit k: needle k) that stand at `at`; offsets
    // come in increasing order.
    // Inlined into the kernels: a call in their loop, however seldom made,
    // would have them keep their vector registers in memory around it (none
    // is saved across a call), which made the pass over a piece nearly
    // twice as slow.
    [[gnu::always_inline]] inline void at(std::size_t at, unsigned bits) {
        for (; bits != 0; bits &= bits - 1) {
            const auto k = static_cast<std::size_t>(__builtin_ctz(bits));
            const std::string_view needle = needles_[k];
            if (at + needle.size() > size_) continue;
            const std::size_t step = period_[k];
            bool hit;
            if (step != 0 && last_[k] != kNone && at == last_[k] + step) {
                // The bytes before the last `step` are those of the match at
                // last_[k], shifted by the needle's period.
                hit = true;
                for (std::size_t j = needle.size() - step; j < needle.size() && hit; ++j)
                    hit = p_[at + j] == needle[j];
            } else {
                // The last byte first: it tells apart, without a call, the
                // offsets near the end of a run of dashes that the needle
                // no longer fits in.
                hit = p_[at + needle.size() - 1] == needle.back() &&
                      std::memcmp(p_ + at, needle.data(), needle.size()) == 0;
            }
            if (hit) {
                found_[k].push_back(at);
                last_[k] = at;
            }
        }
    }

    // Every offset from `i` to the end, with every needle's first three
    // bytes in turn.
    void tail(std::size_t i) {
        for (; i < size_; ++i) {
            unsigned bits = 0;
            for (std::size_t k = 0; k < count_; ++k)
                if (i + 3 <= size_ && std::memcmp(p_ + i, needles_[k].data(), 3) == 0)
                    bits |= 1u << k;
            at(i, bits);
        }
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Periods longer than this are not worth the shortcut.
    static constexpr std::size_t kLongestPeriod = 8;

    // The smallest p with needle[i] == needle[i + p] for every i, when it is
    // shorter than the needle and at most kLongestPeriod; else 0.
    static std::size_t period(std::string_view needle) noexcept {
        for (std::size_t p = 1; p <= kLongestPeriod && p < needle.size(); ++p)
            if (needle.substr(p) == needle.substr(0, needle.size() - p)) return p;
        return 0;
    }

    const char* p_;
    std::size_t size_;
    const std::string_view* needles_;
    std::size_t count_;
    std::vector<std::size_t>* found_;
    std::array<std::size_t, kMaxNeedles> period_{};
    std::array<std::size_t, kMaxNeedles> last_ = [] {
        std::array<std::size_t, kMaxNeedles> a{};
        a.fill(kNone);
        return a;
    }();
};

}  // namespace

}  // namespace kelvaro::text::kernels

namespace kelvaro::text::kernels::avx2 {

namespace {

KELVARO_TARGET_AVX2 inline __m256i load32(const char* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KELVARO_TARGET_AVX2 inline __m256i table32(const unsigned char* t) noexcept {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
}

// The bits that the nibble tables `low` and `high` give the bytes of `b`.
KELVARO_TARGET_AVX2 inline __m256i owners32(__m256i b, __m256i low, __m256i high) noexcept {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    return _mm256_and_si256(
        _mm256_shuffle_epi8(low, _mm256_and_si256(b, nibble)),
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble)));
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

namespace {

// The sum of the 32 byte lanes of `lanes`.
KELVARO_TARGET_AVX2 inline std::size_t lane_sum(__m256i lanes) noexcept {
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());  // four sums of eight
    const __m128i pair =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::size_t>(_mm_cvtsi128_si64(pair)) +
           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pair, pair)));
}

// Several needles at once, by the nibble tables of their first three
// bytes (as Hyperscan's "Teddy" matcher does): needle k owns bit k of a
// table byte, and for each of the three leading bytes one table says which
// needles have its low nibble there and one which have its high nibble. A
// byte's two lookups together give the needles that have that very byte
// there, so the three lookups at an offset give the needles whose first
// three bytes stand at it; only these are compared in full.
// With `kCount`, the line feeds and the bytes' high bits are taken from the
// same loads.
template <bool kCount>
KELVARO_TARGET_AVX2 PieceScan scan(const char* p, std::size_t size, const std::string_view* needles,
                                   std::size_t count, std::vector<std::size_t>* found) {
    alignas(32) unsigned char low[3][32] = {};
    alignas(32) unsigned char high[3][32] = {};
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t j = 0; j < 3; ++j) {
            const auto b = static_cast<unsigned char>(needles[k][j]);
            const auto bit = static_cast<unsigned char>(1u << k);
            // The shuffle looks up within each 16-byte half: both hold the table.
            low[j][b & 15u] |= bit;
            low[j][16 + (b & 15u)] |= bit;
            high[j][b >> 4] |= bit;
            high[j][16 + (b >> 4)] |= bit;
        }
    const __m256i low0 = table32(low[0]), low1 = table32(low[1]), low2 = table32(low[2]);
    const __m256i high0 = table32(high[0]), high1 = table32(high[1]), high2 = table32(high[2]);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i nl = _mm256_set1_epi8('\n');
    __m256i bits_seen = zero;
    // Line feeds per lane, summed into line_feeds before a lane can wrap.
    __m256i lanes = zero;
    unsigned rounds = 0;
    std::size_t line_feeds = 0;
    Matches match(p, size, needles, count, found);
    std::size_t i = 0;
    alignas(32) unsigned char owners[32];
    for (; i + 34 <= size; i += 32) {  // the last load ends at i + 34
        const __m256i b0 = load32(p + i);
        const __m256i b1 = load32(p + i + 1);
        const __m256i b2 = load32(p + i + 2);
        if constexpr (kCount) {
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(b0, nl));
            bits_seen = _mm256_or_si256(bits_seen, b0);
            if (++rounds == 255) {
                line_feeds += lane_sum(lanes);
                lanes = zero;
                rounds = 0;
            }
        }
        const __m256i m =
            _mm256_and_si256(_mm256_and_si256(owners32(b0, low0, high0), owners32(b1, low1, high1)),
                             owners32(b2, low2, high2));
        auto any = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m, zero)));
        if (any == 0) continue;
        _mm256_store_si256(reinterpret_cast<__m256i*>(owners), m);
        for (; any != 0; any &= any - 1) {
            const auto b = static_cast<std::size_t>(__builtin_ctz(any));
            match.at(i + b, owners[b]);
        }
    }
    PieceScan out;
    if constexpr (kCount) {
        out.line_feeds = line_feeds + lane_sum(lanes) + sse2::count_line_feeds(p, i, size);
        out.ascii = _mm256_movemask_epi8(bits_seen) == 0 && sse2::skip_ascii(p, i, size) == size;
    }
    match.tail(i);
    return out;
}

}  // namespace

void find_each(const char* p, std::size_t size, const std::string_view* needles, std::size_t count,
               std::vector<std::size_t>* found) {
    scan<false>(p, size, needles, count, found);
}

PieceScan scan_piece(const char* p, std::size_t size, const std::string_view* needles,
                     std::size_t count, std::vector<std::size_t>* found) {
    return scan<true>(p, size, needles, count, found);
}

}  // namespace kelvaro::text::kernels::avx2

#define KELVARO_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))

namespace kelvaro::text::kernels::avx512 {

namespace {

// The sum of the 64 byte lanes of `lanes` (through memory: the reductions
// of the intrinsics' header start from undefined vectors, which GCC warns of).
KELVARO_TARGET_AVX512 inline std::size_t lane_sum(__m512i lanes) noexcept {
    alignas(64) std::uint64_t sums[8];
    _mm512_store_si512(sums, _mm512_sad_epu8(lanes, _mm512_setzero_si512()));
    std::size_t total = 0;
    for (const std::uint64_t s : sums) total += static_cast<std::size_t>(s);
    return total;
}

// The needles' first three bytes as three tables of 128 bits-of-needles, one
// lookup per byte (vpermi2b takes a byte's low seven bits as the index): a
// byte at or above 0x80 looks up the entry of its ASCII twin, and the full
// comparison tells the two apart. With `kCount`, the line feeds and the
// bytes' high bits are taken from the same loads.
template <bool kCount>
KELVARO_TARGET_AVX512 PieceScan scan(const char* p, std::size_t size,
                                     const std::string_view* needles, std::size_t count,
                                     std::vector<std::size_t>* found) {
    alignas(64) unsigned char table[3][128] = {};
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t j = 0; j < 3; ++j)
            table[j][static_cast<unsigned char>(needles[k][j]) & 0x7Fu] |=
                static_cast<unsigned char>(1u << k);
    // (A lambda would not take the function's target.)
    const __m512i t0a = _mm512_load_si512(table[0]), t0b = _mm512_load_si512(table[0] + 64);
    const __m512i t1a = _mm512_load_si512(table[1]), t1b = _mm512_load_si512(table[1] + 64);
    const __m512i t2a = _mm512_load_si512(table[2]), t2b = _mm512_load_si512(table[2] + 64);
    const __m512i nl = _mm512_set1_epi8('\n');
    const __m512i one = _mm512_set1_epi8(1);
    __m512i high = _mm512_setzero_si512();
    // Line feeds per lane, summed into line_feeds before a lane can wrap.
    __m512i lanes = _mm512_setzero_si512();
    unsigned rounds = 0;
    std::size_t line_feeds = 0;
    Matches match(p, size, needles, count, found);
    std::size_t i = 0;
    alignas(64) unsigned char owners[64];
    for (; i + 66 <= size; i += 64) {  // the last load ends at i + 66
        const __m512i b0 = _mm512_loadu_si512(reinterpret_cast<const void*>(p + i));
        const __m512i b1 = _mm512_loadu_si512(reinterpret_cast<const void*>(p + i + 1));
        const __m512i b2 = _mm512_loadu_si512(reinterpret_cast<const void*>(p + i + 2));
        if constexpr (kCount) {
            lanes = _mm512_mask_add_epi8(lanes, _mm512_cmpeq_epi8_mask(b0, nl), lanes, one);
            high = _mm512_or_si512(high, b0);
            if (++rounds == 255) {
                line_feeds += lane_sum(lanes);
                lanes = _mm512_setzero_si512();
                rounds = 0;
            }
        }
        const __m512i m = _mm512_ternarylogic_epi32(_mm512_permutex2var_epi8(t0a, b0, t0b),
                                                    _mm512_permutex2var_epi8(t1a, b1, t1b),
                                                    _mm512_permutex2var_epi8(t2a, b2, t2b),
                                                    0x80);  // a & b & c
        auto any = static_cast<std::uint64_t>(_mm512_test_epi8_mask(m, m));
        if (any == 0) continue;
        _mm512_store_si512(reinterpret_cast<void*>(owners), m);
        for (; any != 0; any &= any - 1) {
            const auto b = static_cast<std::size_t>(__builtin_ctzll(any));
            match.at(i + b, owners[b]);
        }
    }
    PieceScan out;
    if constexpr (kCount) {
        line_feeds += lane_sum(lanes);
        out.line_feeds = line_feeds + sse2::count_line_feeds(p, i, size);
        out.ascii = _mm512_movepi8_mask(high) == 0 && sse2::skip_ascii(p, i, size) == size;
    }
    match.tail(i);
    return out;
}

}  // namespace

void find_each(const char* p, std::size_t size, const std::string_view* needles, std::size_t count,
               std::vector<std::size_t>* found) {
    scan<false>(p, size, needles, count, found);
}

PieceScan scan_piece(const char* p, std::size_t size, const std::string_view* needles,
                     std::size_t count, std::vector<std::size_t>* found) {
    return scan<true>(p, size, needles, count, found);
}

}  // namespace kelvaro::text::kernels::avx512
#endif
