#include "text/kernels/kernels.hpp"

#include "text/kernels/avx2.hpp"

namespace kelvaro::text::kernels {

bool has_avx2() noexcept {
#if KELVARO_AVX2
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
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

}  // namespace kelvaro::text::kernels
