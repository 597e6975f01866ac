// The scalar text kernels: what each kernel answers, written in plain C++
// for any processor. Their SSE2 and AVX2 twins (sse2.hpp, avx2.hpp) give the
// same answers for every input; kernels.hpp chooses which ones a build uses.
//
// A kernel looks at raw bytes only (no UTF-8 decoding), never fails and
// never reads outside the range its caller names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelvaro::text::kernels {

// The classes of 64 bytes; bit i stands for byte i.
struct AsciiBits {
    // Tab, line feed, vertical tab, form feed, carriage return and space.
    std::uint64_t whitespace = 0;
    // Bytes of 0x80 and above.
    std::uint64_t high = 0;
};

namespace scalar {

// The offset of the first byte of p[i..n) that is not a blank (" "), or n.
inline std::size_t skip_blanks(const char* p, std::size_t i, std::size_t n) noexcept {
    while (i < n && p[i] == ' ') ++i;
    return i;
}

// The offset of the first byte of p[i..n) that lies outside 0x21 to 0x7F
// (the bytes that can only stand inside a field), or n.
inline std::size_t skip_field_bytes(const char* p, std::size_t i, std::size_t n) noexcept {
    while (i < n) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b <= 0x20 || b >= 0x80) break;
        ++i;
    }
    return i;
}

// The offset of the first byte of p[i..n) of 0x80 and above, or n. Eight
// bytes at a time, then one.
inline std::size_t skip_ascii(const char* p, std::size_t i, std::size_t n) noexcept {
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// The classes of the 64 bytes at p.
inline AsciiBits ascii_bits64(const char* p) noexcept {
    AsciiBits r;
    for (unsigned k = 0; k < 64; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        const bool whitespace = (b >= 0x09 && b <= 0x0D) || b == 0x20;
        r.whitespace |= std::uint64_t{whitespace} << k;
        r.high |= std::uint64_t{b >= 0x80} << k;
    }
    return r;
}

// Bit i is set when byte i of the 64 at p equals c.
inline std::uint64_t equal_bits64(const char* p, char c) noexcept {
    std::uint64_t r = 0;
    for (unsigned k = 0; k < 64; ++k) r |= std::uint64_t{p[k] == c} << k;
    return r;
}

// The first offset from i to `last` at which the non-empty `needle` stands
// in p, or npos; p[0 .. last + needle.size()) must be readable.
inline std::size_t find_bytes(const char* p, std::size_t i, std::size_t last,
                              std::string_view needle) noexcept {
    for (; i <= last; ++i)
        if (p[i] == needle[0] && std::memcmp(p + i, needle.data(), needle.size()) == 0) return i;
    return std::string_view::npos;
}

// The number of line feeds in p[i..n). Eight bytes at a time: each byte
// that is a line feed leaves a one in its lane of a word of counters, which
// are summed before any of them can overflow (255 words).
inline std::size_t count_line_feeds(const char* p, std::size_t i, std::size_t n) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::size_t kMaxWords = 255;
    std::size_t count = 0;
    while (i + 8 <= n) {
        std::uint64_t lanes = 0;
        for (std::size_t k = 0; k < kMaxWords && i + 8 <= n; ++k, i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            const std::uint64_t x = w ^ (kOnes * '\n');  // zero where a line feed stands
            // The top bit of a lane is set when the lane of x is not zero.
            const std::uint64_t nonzero = ((x & kLow7) + kLow7) | x;
            lanes += (~nonzero >> 7) & kOnes;
        }
        lanes = (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
        count += static_cast<std::size_t>((lanes * 0x0001000100010001ull) >> 48);
    }
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

}  // namespace scalar
}  // namespace kelvaro::text::kernels
