// Vector kernels, chosen when the program is compiled (one SSSE3 form excepted, below). Where
// the compiler targets SSE2 (every x86-64 build, and the 32-bit Windows build, which is
// compiled for it) ULVANE_SSE2_BLOCKS is set and a converter compiles its SSE2 kernel beside
// its plain rule; any other build, or one configured with ULVANE_NO_BLOCKS, compiles the plain
// rules alone. The plain rule of a hot loop is portable code and the reference its kernel must
// match byte for byte.
#pragma once

#if defined(__SSE2__) && !defined(ULVANE_NO_BLOCKS)
#define ULVANE_SSE2_BLOCKS 1
#include <emmintrin.h>
#endif
// One kernel, the Base64 decoder's, also has an SSSE3 form, whose byte shuffles take it about
// half the instructions of its SSE2 form. SSSE3 is no part of the baseline, so that form is
// compiled for it by a function attribute and runs only where UseSsse3Blocks() says the
// processor has it.
#if defined(ULVANE_SSE2_BLOCKS) && defined(__GNUC__)
#define ULVANE_SSSE3_BLOCKS 1
#define ULVANE_SSSE3 [[gnu::target("ssse3")]]
#include <tmmintrin.h>
#endif

// Whether the converters run their kernels: true where kernels are compiled, unless the plain
// rules are forced. A converter asks once per conversion or per window, never per byte.
bool UseBlocks();

// Forces the plain rules (true) or gives the kernels back (false), for every conversion begun
// afterwards; the tests run each converter both ways in one program.
void ForcePlainRules(bool plain);

// Whether the kernels with an SSSE3 form run it: where it is compiled, the kernels run and the
// processor has SSSE3, unless the SSE2 forms are forced. Asked once per conversion.
bool UseSsse3Blocks();

// Forces the SSE2 form of the kernels that have an SSSE3 one (true) or gives it back (false),
// for the tests and benchmarks of both forms.
void ForceSse2Blocks(bool sse2);
