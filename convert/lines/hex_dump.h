// Hexadecimal dump of any input (code 213) and decoding of hexadecimal digit pairs (code 212).
//
// Dump row for n bytes (1 to 16) at an offset, always 79 bytes before its terminating zero:
//   "%08X*"  then " %02X" per byte ("   " past n) with " -" after the eighth field,
//   then " *", 16 character positions, and "*\n".
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kDumpRowBytes = 79;
inline constexpr std::size_t kDumpRowBufferSize = 128;

// Fills `row` with the zero-terminated row of `bytes[0..count)` (count 1 to 16; bytes past 16
// are ignored, and a count of 0 gives an empty row) at `offset`, and returns its length. A row that
// does not fit `capacity` is cut short, still zero-terminated; nothing is written when `capacity`
// is 0.
std::size_t FormatDumpRow(const unsigned char* bytes, std::size_t count, char* row,
                          std::size_t capacity, std::uint32_t offset);

// Decodes the hexadecimal digits of one line in pairs, one byte per pair, skipping every other
// byte; a lone digit at the end is dropped. *size is the capacity on entry and the bytes produced
// on return.
void DecodeHexDigits(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size);

// Binary streams; false when a file cannot be opened.
bool DumpHex(const char* inputName, const char* outputName);
bool DecodeHexText(const char* inputName, const char* outputName);
