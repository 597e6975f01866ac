// Which instruction sets the text kernels may use, decided once for the
// build. Every SSE2 and AVX2 kernel has a scalar twin that gives the same
// answers; the CMake option KELVARO_SCALAR builds the twins alone, so that
// they are tested on x86-64 as well (64-bit ARM builds use them anyway).
// Only the kernels and their dispatch (kernels.hpp) look at these macros.
#pragma once

#if defined(__SSE2__) && !defined(KELVARO_SCALAR)
#define KELVARO_SSE2 1
#else
#define KELVARO_SSE2 0
#endif

// AVX2 kernels are compiled for any x86-64 and chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(KELVARO_SCALAR)
#define KELVARO_AVX2 1
#else
#define KELVARO_AVX2 0
#endif
