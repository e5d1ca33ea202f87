// The switch from a ConversionCode to its converter.
#pragma once

#include <cstdint>

// Sets LineCount to 0 and runs the converter of `code` from `inputName` to `outputName`.
// Returns the converter's result; false with FilterStatus -11, touching no file, for a code
// that selects no converter.
bool DispatchConversion(const char* inputName, const char* outputName, std::int32_t code);
