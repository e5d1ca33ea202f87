// The one export of the conversion plug-in.
#pragma once

#include <cstdint>

#include "platform/export.h"

// Converts the text of `request` ("<code>,<text>") and returns the result in `out`, a buffer of
// `size` bytes that must hold the result and its terminator and also the request and its
// terminator. False when the request is rejected or a file step fails; `out` then holds "".
ULVANE_EXPORT bool ULVANE_CDECL UlvanePlugIn(const char* request, char* out, std::int32_t size);

inline constexpr const char kInputTempName[] = "convTempIn.$$$";
inline constexpr const char kOutputTempName[] = "convTempOut.$$$";
