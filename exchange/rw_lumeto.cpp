// RW_Lumeto's format: the Lumeto reader and writer.
#include "exchange/common/exchange_core.h"
#include "exchange/lumeto/lumeto_format.h"

const ExchangeFormat& ModuleFormat() {
  return kLumetoFormat;
}
