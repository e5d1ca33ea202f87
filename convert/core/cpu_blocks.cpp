/*
 * Combines compile-time support, two process-wide switches and a processor check into the choice
 * of kernel form.
 */
#include "convert/core/cpu_blocks.h"

namespace {

bool gPlainRules = false;
bool gSse2Blocks = false;

}  // namespace

bool UseBlocks() {
#if defined(ULVANE_SSE2_BLOCKS)
  return !gPlainRules;
#else
  return false;
#endif
}

void ForcePlainRules(bool plain) {
  gPlainRules = plain;
}

bool UseSsse3Blocks() {
#if defined(ULVANE_SSSE3_BLOCKS)
  // The processor is asked once; the switches are read on every call, so forcing works later too.
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have && !gPlainRules && !gSse2Blocks;
#else
  return false;
#endif
}

void ForceSse2Blocks(bool sse2) {
  gSse2Blocks = sse2;
}
