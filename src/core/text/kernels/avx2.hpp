// The AVX2 twins of the kernels that scan whole pieces of a file (32 bytes
// per instruction, then the SSE2 kernel for what remains). They are built
// for any x86-64 and may run only where the processor has AVX2: the
// dispatch in kernels.cpp asks has_avx2() first.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "text/kernels/instruction_sets.hpp"
#include "text/kernels/kernels.hpp"

#if KELVARO_AVX2
namespace kelvaro::text::kernels::avx2 {

std::size_t skip_ascii(const char* p, std::size_t i, std::size_t n) noexcept;
std::size_t find_bytes(const char* p, std::size_t i, std::size_t last,
                       std::string_view needle) noexcept;
std::size_t count_line_feeds(const char* p, std::size_t i, std::size_t n) noexcept;
void find_each(const char* p, std::size_t size, const std::string_view* needles, std::size_t count,
               std::vector<std::size_t>* found);
// find_each, count_line_feeds and skip_ascii of the whole text in one pass
// (see kernels.hpp).
PieceScan scan_piece(const char* p, std::size_t size, const std::string_view* needles,
                     std::size_t count, std::vector<std::size_t>* found);

}  // namespace kelvaro::text::kernels::avx2

// The AVX-512 twins (BW and VBMI: 64 bytes per instruction, byte lookups in
// tables of 128 entries), for the kernels that scan every byte of every
// piece of a file. They live beside the AVX2 twins and may run only where
// has_avx512() says so.
namespace kelvaro::text::kernels::avx512 {

void find_each(const char* p, std::size_t size, const std::string_view* needles, std::size_t count,
               std::vector<std::size_t>* found);
// find_each, count_line_feeds and skip_ascii of the whole text in one pass
// (see kernels.hpp).
PieceScan scan_piece(const char* p, std::size_t size, const std::string_view* needles,
                     std::size_t count, std::vector<std::size_t>* found);

}  // namespace kelvaro::text::kernels::avx512
#endif
