// The text kernels a build uses: the one place that chooses among the
// scalar, SSE2 and AVX2 twins (scalar.hpp, sse2.hpp, avx2.hpp), so that the
// code that calls a kernel never asks which instruction set it runs on.
//
// Kernels over a line or a field are short and called for every one: the
// build's set (SSE2 on x86-64, scalar elsewhere or with KELVARO_SCALAR)
// is chosen here at compile time and inlined. Kernels over a whole piece
// of a file go where AVX2 pays: kernels.cpp chooses at run time, once.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "text/kernels/instruction_sets.hpp"
#include "text/kernels/scalar.hpp"
#include "text/kernels/sse2.hpp"

namespace kelvaro::text::kernels {

// The set chosen at compile time.
#if KELVARO_SSE2
namespace fixed = sse2;
#else
namespace fixed = scalar;
#endif

using fixed::ascii_bits64;
using fixed::equal_bits64;
using fixed::skip_blanks;
using fixed::skip_field_bytes;

// The widest twins the processor runs (see scalar.hpp for what they answer).
std::size_t skip_ascii(const char* p, std::size_t i, std::size_t n) noexcept;
std::size_t find_bytes(const char* p, std::size_t i, std::size_t last,
                       std::string_view needle) noexcept;
std::size_t count_line_feeds(const char* p, std::size_t i, std::size_t n) noexcept;

// Every occurrence in p[0..size) of each of `count` needles (at most
// kMaxNeedles, each at least kMinNeedle bytes), in one pass over the bytes:
// found[k] gets the offsets of needles[k], in increasing order, appended.
inline constexpr std::size_t kMaxNeedles = 8;
inline constexpr std::size_t kMinNeedle = 3;
void find_each(const char* p, std::size_t size, const std::string_view* needles, std::size_t count,
               std::vector<std::size_t>* found);
// The same, one needle after the other (the twin the others answer like).
void find_each_in_turn(const char* p, std::size_t size, const std::string_view* needles,
                       std::size_t count, std::vector<std::size_t>* found);

// What one pass over a piece of a file tells: its line feeds, and whether
// every byte is ASCII (below 0x80).
struct PieceScan {
    std::size_t line_feeds = 0;
    bool ascii = true;
};
// find_each over p[0..size), with count_line_feeds and skip_ascii of the
// same bytes, in one pass: the reader asks all three of every piece.
PieceScan scan_piece(const char* p, std::size_t size, const std::string_view* needles,
                     std::size_t count, std::vector<std::size_t>* found);

// True when the processor runs the AVX2 kernels; asked of it once.
bool has_avx2() noexcept;
// True when it runs the AVX-512 ones (BW and VBMI); asked of it once.
bool has_avx512() noexcept;

}  // namespace kelvaro::text::kernels
