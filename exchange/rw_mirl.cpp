// RW_MIRL's format: the MIRL reader; nothing is written.
#include "exchange/common/exchange_core.h"
#include "exchange/mirl/mirl_reader.h"

const ExchangeFormat& ModuleFormat() {
  return kMirlFormat;
}
