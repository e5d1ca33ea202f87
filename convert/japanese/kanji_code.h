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

// Code-point arithmetic. A double-byte character is one 16-bit value, first byte in the high
// half. Applied to whatever bytes arrive; results are taken byte by byte modulo 256.

// Shift-JIS -> JIS, the mapping of JIS X 0208 Annex 1 run backwards:
//   j1 = 2 * (s1 - 0x71) + 1 for s1 <= 0x9F, else 2 * (s1 - 0xB1) + 1
//   s2 > 0x7F: s2 - 1 first; then s2 >= 0x9E: j2 = s2 - 0x7D and j1 + 1, else j2 = s2 - 0x1F
// The lead bytes 0xF0-0xFC give the rows 0x7F-0x98.
constexpr std::uint16_t ShiftJisToJis(std::uint16_t sjis) {
  unsigned s1 = sjis >> 8;
  unsigned s2 = sjis & 0xFFu;
  unsigned j1 = (s1 <= 0x9F ? 2 * (s1 - 0x71) : 2 * (s1 - 0xB1)) + 1;
  if (s2 > 0x7F) --s2;
  unsigned j2;
  if (s2 >= 0x9E) {
    j2 = s2 - 0x7D;
    ++j1;
  } else {
    j2 = s2 - 0x1F;
  }
  return static_cast<std::uint16_t>(((j1 & 0xFFu) << 8) | (j2 & 0xFFu));
}

// JIS -> Shift-JIS (JIS X 0208 Annex 1), for the rows 0x21-0x98 (0x7F-0x98 being the rows
// ShiftJisToJis gives for the lead bytes 0xF0-0xFC):
//   s1 = ((j1 - 0x21) >> 1) + 0x81, plus 0x40 when above 0x9F
//   s2 = j2 + 0x1F for odd j1, else j2 + 0x7D; plus 1 when then 0x7F or above
// A value of any other row holds no JIS X 0208 character (in practice two control bytes such
// as a CR LF read in double-byte mode) and is returned unchanged, so its bytes pass as they are.
constexpr std::uint16_t JisToShiftJis(std::uint16_t jis) {
  unsigned j1 = jis >> 8;
  unsigned j2 = jis & 0xFFu;
  if (j1 < 0x21 || j1 > 0x98) return jis;
  unsigned s2 = (j1 & 1u) != 0 ? j2 + 0x1F : j2 + 0x7D;
  if (s2 >= 0x7F) ++s2;
  unsigned s1 = ((j1 - 0x21) >> 1) + 0x81;
  if (s1 > 0x9F) s1 += 0x40;
  return static_cast<std::uint16_t>(((s1 & 0xFFu) << 8) | (s2 & 0xFFu));
}

// JIS -> EUC: both bytes + 0x80 modulo 256, which is flipping the high bit of each.
constexpr std::uint16_t JisToEuc(std::uint16_t jis) {
  return static_cast<std::uint16_t>(jis ^ 0x8080u);
}

// EUC -> JIS: a unit led by 0x8E is the half-width katakana e2 (one byte); otherwise both
// bytes - 0x80 modulo 256, again the high bit of each flipped.
constexpr std::uint16_t EucToJis(std::uint16_t euc) {
  if ((euc >> 8) == 0x8E) return euc & 0xFFu;
  return static_cast<std::uint16_t>(euc ^ 0x8080u);
}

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
