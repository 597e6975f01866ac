/*
 * Routes the whole-piece text scans to the widest twin the processor can run. Each entry point
 * asks the cached processor tests first and otherwise falls back to the set fixed at compile time.
 * Only the multi-needle scans have an AVX-512 branch; the single-purpose ones stop at AVX2.
 */
#include "text/kernels/kernels.hpp"

#include "text/kernels/avx2.hpp"

namespace kelvaro::text::kernels {

bool has_avx2() noexcept {
#if KELVARO_AVX2
    // The lambda runs on the first call only, under the language's thread-safe static
    // initialization; later calls read the stored answer.
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
#else
    return false;
#endif
}

bool has_avx512() noexcept {
#if KELVARO_AVX2
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
    }();
    return yes;
#else
    return false;
#endif
}

std::size_t skip_ascii(const char* p, std::size_t i, std::size_t n) noexcept {
#if KELVARO_AVX2
    if (has_avx2()) return avx2::skip_ascii(p, i, n);
#endif
    return fixed::skip_ascii(p, i, n);
}

std::size_t find_bytes(const char* p, std::size_t i, std::size_t last,
                       std::string_view needle) noexcept {
#if KELVARO_AVX2
    if (has_avx2()) return avx2::find_bytes(p, i, last, needle);
#endif
    return fixed::find_bytes(p, i, last, needle);
}

std::size_t count_line_feeds(const char* p, std::size_t i, std::size_t n) noexcept {
#if KELVARO_AVX2
    if (has_avx2()) return avx2::count_line_feeds(p, i, n);
#endif
    return fixed::count_line_feeds(p, i, n);
}

void find_each_in_turn(const char* p, std::size_t size, const std::string_view* needles,
                       std::size_t count, std::vector<std::size_t>* found) {
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t n = needles[k].size();
        // Without this test, size - n below would wrap around to a huge last offset.
        if (n > size) continue;
        for (std::size_t i = 0; i + n <= size; ++i) {
            // Jumps to the next match; the loop's ++i then moves on a single byte, so overlapping
            // matches count: "---" in "-----" gives 0, 1 and 2.
            i = find_bytes(p, i, size - n, needles[k]);
            if (i == std::string_view::npos) break;
            found[k].push_back(i);
        }
    }
}

void find_each(const char* p, std::size_t size, const std::string_view* needles, std::size_t count,
               std::vector<std::size_t>* found) {
#if KELVARO_AVX2
    // One needle is found faster by its first and last bytes.
    if (count > 1 && has_avx512()) return avx512::find_each(p, size, needles, count, found);
    if (count > 1 && has_avx2()) return avx2::find_each(p, size, needles, count, found);
#endif
    // A lone needle comes here even with AVX2, which find_bytes then picks itself.
    find_each_in_turn(p, size, needles, count, found);
}

PieceScan scan_piece(const char* p, std::size_t size, const std::string_view* needles,
                     std::size_t count, std::vector<std::size_t>* found) {
#if KELVARO_AVX2
    if (has_avx512()) return avx512::scan_piece(p, size, needles, count, found);
    if (has_avx2()) return avx2::scan_piece(p, size, needles, count, found);
#endif
    // Elsewhere three passes.
    find_each(p, size, needles, count, found);
    // skip_ascii reaches size only when no byte stopped it, so equality means all ASCII.
    return {count_line_feeds(p, 0, size), skip_ascii(p, 0, size) == size};
}

}  // namespace kelvaro::text::kernels
