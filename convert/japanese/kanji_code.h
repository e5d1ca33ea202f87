// Conversion between Shift-JIS, EUC, escape JIS and control-code JIS (codes 121 to 128, 415),
// with the code-point arithmetic the other Japanese converters share.
#pragma once

#include <cstddef>
#include <cstdint>

enum class KanjiMode : std::uint8_t {
  SingleByte = 0,
  DoubleByte,
  Katakana,
};

// Carried from line to line within one conversion; zero is the initial state.
struct KanjiState {
  KanjiMode mode = KanjiMode::SingleByte;
  std::uint8_t pendingLead = 0;  // first byte of a two-byte unit still waiting; 0: none
};

// Piece converters, one line each. `size` is in-out: the capacity on entry, the bytes produced
// on return. `mode` and `pendingLead` are the KanjiState fields, read and updated. True with
// FilterStatus 0 after converting the line; false with -3 for an empty line or a missing
// argument, -2 when the output did not fit (the rest of the line is dropped).
bool ConvertFromShiftJis(const unsigned char* line, std::size_t length, unsigned char* out,
                         std::size_t* size, std::int32_t code, KanjiMode* mode,
                         std::uint8_t* pendingLead);
bool ConvertFromEuc(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, std::int32_t code, KanjiMode* mode,
                    std::uint8_t* pendingLead);
bool ConvertFromJis(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, std::int32_t code, KanjiMode* mode,
                    std::uint8_t* pendingLead);

// Whole-file converters.
bool ConvertKanjiCode(const char* inputName, const char* outputName, std::int32_t code);
bool ConvertShiftJisToJis(const char* inputName, const char* outputName);
