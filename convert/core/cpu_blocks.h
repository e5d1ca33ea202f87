// Vector kernels, chosen when the program is compiled. Where the compiler targets SSE2 (every
// x86-64 build, and the 32-bit Windows build, which is compiled for it) ULVANE_SSE2_BLOCKS is
// set and a converter compiles its SSE2 kernel beside its plain rule; any other build, or one
// configured with ULVANE_NO_BLOCKS, compiles the plain rules alone. The plain rule of a hot loop
// is portable code and the reference its kernel must match byte for byte.
#pragma once

#if defined(__SSE2__) && !defined(ULVANE_NO_BLOCKS)
#define ULVANE_SSE2_BLOCKS 1
#include <emmintrin.h>
#endif
// A few kernels have an SSSE3 form, compiled only where the compiler targets SSSE3 as well.
#if defined(ULVANE_SSE2_BLOCKS) && defined(__SSSE3__)
#define ULVANE_SSSE3_BLOCKS 1
#include <tmmintrin.h>
#endif

// Whether the converters run their kernels: true where kernels are compiled, unless the plain
// rules are forced. A converter asks once per conversion or per window, never per byte.
bool UseBlocks();

// Forces the plain rules (true) or gives the kernels back (false), for every conversion begun
// afterwards; the tests run each converter both ways in one program.
void ForcePlainRules(bool plain);
