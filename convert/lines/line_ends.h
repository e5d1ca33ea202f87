// Line-end conversion between CR LF, LF and CR (codes 111 to 116).
#pragma once

#include <cstdint>

// Rewrites the line ends named by `code` byte by byte; no line-length limit.
bool ConvertLineEnds(const char* inputName, const char* outputName, std::int32_t code);
