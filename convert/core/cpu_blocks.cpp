#include "convert/core/cpu_blocks.h"

namespace {

bool gPlainRules = false;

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
