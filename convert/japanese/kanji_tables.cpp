// The pair tables of kanji_code.h, built from its arithmetic at compile time.
#include "convert/japanese/kanji_lines.h"

namespace {

using kanji::FastJisToShiftJis;
using kanji::FastShiftJisToJis;

// The tables give what the formulas give, for every value.
constexpr bool TablesMatchFormulas() {
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    auto value = static_cast<std::uint16_t>(v);
    if (FastShiftJisToJis(v >> 8, v & 0xFF) != ShiftJisToJis(value)) return false;
    if (FastJisToShiftJis(value) != JisToShiftJis(value)) return false;
  }
  return true;
}
static_assert(TablesMatchFormulas());

constexpr std::uint16_t SwapBytes(std::uint16_t v) {
  return static_cast<std::uint16_t>(v >> 8 | (v & 0xFFu) << 8);
}

}  // namespace

constexpr PairTable kEucOfShiftJisPair = [] {
  PairTable t{};
  for (unsigned s1 = 0; s1 < 256; ++s1) {
    if (!IsShiftJisLead(static_cast<unsigned char>(s1))) continue;
    for (unsigned s2 = 0; s2 < 256; ++s2) {
      if (!IsShiftJisTrail(static_cast<unsigned char>(s2))) continue;
      t[s1 | s2 << 8] =
          SwapBytes(JisToEuc(ShiftJisToJis(static_cast<std::uint16_t>(s1 << 8 | s2))));
    }
  }
  return t;
}();

constexpr PairTable kShiftJisOfEucPair = [] {
  PairTable t{};
  for (unsigned e1 = 0xA1; e1 <= 0xFE; ++e1) {
    for (unsigned e2 = 0xA1; e2 <= 0xFE; ++e2) {
      t[e1 | e2 << 8] =
          SwapBytes(JisToShiftJis(EucToJis(static_cast<std::uint16_t>(e1 << 8 | e2))));
    }
  }
  return t;
}();

namespace {

// Every unit the tables cover has a non-zero entry, so that none of them is left out by mistake.
constexpr bool PairTablesCoverTheirUnits() {
  for (unsigned v = 0; v <= 0xFFFF; ++v) {
    unsigned a = v & 0xFF;
    unsigned b = v >> 8;
    bool sjis = IsShiftJisLead(static_cast<unsigned char>(a)) &&
                IsShiftJisTrail(static_cast<unsigned char>(b));
    bool euc = a >= 0xA1 && a <= 0xFE && b >= 0xA1 && b <= 0xFE;
    if (sjis != (kEucOfShiftJisPair[v] != 0)) return false;
    if (euc != (kShiftJisOfEucPair[v] != 0)) return false;
  }
  return true;
}
static_assert(PairTablesCoverTheirUnits());

}  // namespace
