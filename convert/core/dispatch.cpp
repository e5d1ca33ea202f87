#include "convert/core/dispatch.h"

#include "convert/core/filter_stream.h"
#include "convert/lines/line_ends.h"

namespace {

// The HTML converters answer -1 when a stream cannot be opened and 1 after a conversion.
[[maybe_unused]] bool Succeeded(std::int32_t result) {
  return result == 1;
}

}  // namespace

bool DispatchConversion(const char* inputName, const char* outputName, std::int32_t code) {
  LineCount = 0;
  switch (code) {
    case 111:
    case 112:
    case 113:
    case 114:
    case 115:
    case 116:
      return ConvertLineEnds(inputName, outputName, code);
    default:
      return SetFilterStatus(kStatusNoConverter);
  }
}
