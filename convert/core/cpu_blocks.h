// Vector block paths on x86. SSE2 is part of every x86-64 processor; a 32-bit x86 build
// compiles a block function for the instruction set it names (ULVANE_SSE2, ULVANE_SSSE3) and
// calls it only where HaveSse2() or HaveSsse3() says the processor has that set. Elsewhere the
// converters keep their byte and word paths.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define ULVANE_X86_BLOCKS 1
#include <tmmintrin.h>  // SSSE3, and with it SSE2
#define ULVANE_SSE2 __attribute__((target("sse2")))
#define ULVANE_SSSE3 __attribute__((target("ssse3")))
#endif

inline bool HaveSse2() {
#if defined(__SSE2__)
  return true;
#elif defined(ULVANE_X86_BLOCKS)
  static const bool have = __builtin_cpu_supports("sse2");
  return have;
#else
  return false;
#endif
}

inline bool HaveSsse3() {
#if defined(__SSSE3__)
  return true;
#elif defined(ULVANE_X86_BLOCKS)
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
#else
  return false;
#endif
}
