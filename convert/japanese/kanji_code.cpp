// Kanji code conversion between Shift-JIS, EUC, escape JIS and control-code JIS.
//
// Rules of this file:
// - One line's output holds at most capacity - 1 bytes. Every output step (a character, an
//   escape sequence, a control byte, the closing sequence of the line) is written whole or not
//   at all; the first step that does not fit drops the rest of the line's output (FilterStatus
//   -2).
// - After such a cut the rest of the line is still walked without output, so that the state
//   handed to the next line stays consistent with the bytes actually written: the shift mode of
//   the JIS writers is the one last written, while the pending lead (and the mode of the JIS
//   reader, which describes the input) follow the input to the end of the line.
#include "convert/japanese/kanji_code.h"

#include <array>
#include <bit>
#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/core/sjis.h"
#include "convert/japanese/japanese_blocks.h"

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kRunOpen = 0x07;   // control-code JIS: double-byte run starts
constexpr unsigned char kRunClose = 0x08;  // control-code JIS: back to single bytes

constexpr bool IsHalfKana(unsigned char b) {
  return b >= 0xA1 && b <= 0xDF;
}

// The arithmetic of kanji_code.h as direct-index tables built from it at compile time, free of
// data-dependent branches:
//   ShiftJisToJis(s1 s2) = kJisRow[s1] << 8 + kJisTrail[s2]   (row base, plus the row step and
//                                                               the cell from the trail byte)
//   JisToShiftJis(j1 j2) = kSjisLead[j1] << 8 | kSjisTrail[j1 & 1][j2]   for rows 0x21-0x98
constexpr auto kJisRow = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned s1 = 0; s1 < 256; ++s1)
    t[s1] = ShiftJisToJis(static_cast<std::uint16_t>(s1 << 8 | 0x40)) >> 8;
  return t;
}();
constexpr auto kJisTrail = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned s2 = 0; s2 < 256; ++s2) {
    t[s2] =
        static_cast<std::uint16_t>(ShiftJisToJis(static_cast<std::uint16_t>(0x8100 | s2)) - 0x2100);
  }
  return t;
}();
constexpr auto kSjisLead = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned j1 = 0x21; j1 <= 0x98; ++j1)
    t[j1] = JisToShiftJis(static_cast<std::uint16_t>(j1 << 8 | 0x21)) >> 8;
  return t;
}();
constexpr auto kSjisTrail = [] {
  std::array<std::array<std::uint8_t, 256>, 2> t{};
  for (unsigned j2 = 0; j2 < 256; ++j2) {
    t[0][j2] = JisToShiftJis(static_cast<std::uint16_t>(0x2200 | j2)) & 0xFF;
    t[1][j2] = JisToShiftJis(static_cast<std::uint16_t>(0x2100 | j2)) & 0xFF;
  }
  return t;
}();

constexpr std::uint16_t FastShiftJisToJis(unsigned s1, unsigned s2) {
  return static_cast<std::uint16_t>((kJisRow[s1] << 8) + kJisTrail[s2]);
}
constexpr std::uint16_t FastJisToShiftJis(std::uint16_t jis) {
  unsigned j1 = jis >> 8;
  if (j1 < 0x21 || j1 > 0x98) return jis;
  return static_cast<std::uint16_t>(kSjisLead[j1] << 8 | kSjisTrail[j1 & 1][jis & 0xFF]);
}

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

// The unit at p (two bytes readable) as a pair-table index.
inline unsigned PairAt(const unsigned char* p) {
  return p[0] | static_cast<unsigned>(p[1]) << 8;
}
// Writes a pair-table value: its low half first.
inline unsigned char* PutPair(unsigned char* o, unsigned v) {
  if constexpr (std::endian::native == std::endian::little) {
    auto unit = static_cast<std::uint16_t>(v);
    std::memcpy(o, &unit, 2);
  } else {
    o[0] = static_cast<unsigned char>(v);
    o[1] = static_cast<unsigned char>(v >> 8);
  }
  return o + 2;
}
inline unsigned char* PutEscape(unsigned char* o, unsigned char c1, unsigned char c2) {
  o[0] = 0x1B;
  o[1] = c1;
  o[2] = c2;
  return o + 3;
}

constexpr bool IsJisShift(unsigned char b) {
  return b == kEsc || b == kRunOpen || b == kRunClose;
}

#if defined(__GNUC__)
#define KANJI_INLINE [[gnu::always_inline]] inline
#else
#define KANJI_INLINE inline
#endif

// Copies the bytes below 0x80 from p on (with kStopAtShifts, not the JIS shift bytes either, and
// not kStop when that is a byte), with kBlocks sixteen at a time first. Returns the new input
// position. The caller guarantees room for every byte up to `last`.
template <bool kBlocks, bool kStopAtShifts, bool kSpill, int kStop = -1>
inline const unsigned char* CopyAsciiRun(const unsigned char* p, const unsigned char* last,
                                         unsigned char*& o) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (kBlocks) {
    p = japanese_blocks::CopyAsciiBlocks<kStopAtShifts, kSpill, kStop>(p, last, o);
    if (last - p >= 16) return p;  // at a stop byte
  }
#endif
  unsigned char* w = o;
  while (p < last && *p < 0x80 && !(kStopAtShifts && IsJisShift(*p)) && *p != kStop) *w++ = *p++;
  o = w;
  return p;
}

// Shift-JIS units to EUC or JIS.
template <bool kBlocks, UnitForm kTo, bool kSpill = false>
KANJI_INLINE std::size_t FromShiftJisUnits(const unsigned char* p, std::size_t count,
                                           unsigned char* o) {
  std::size_t i = 0;
#if defined(ULVANE_SSE2_BLOCKS)
  // A short run, as before a line end, is left to the table: loading the vector constants
  // would cost more.
  if (kBlocks && count >= 16) {
    i = japanese_blocks::ShiftJisUnitBlocks<kTo, kSpill>(p, count, o);
    if (count - i >= 8) return i;  // stopped at a unit outside the domain
  }
#endif
  while (count - i >= 2) {
    unsigned v = kEucOfShiftJisPair[PairAt(p + i)];
    if (v == 0) break;
    PutPair(o + i, kTo == UnitForm::Euc ? v : v ^ 0x8080);
    i += 2;
  }
  return i;
}

// EUC units (with kFromJis, JIS units of rows and cells 0x21-0x7E) to Shift-JIS, EUC or JIS.
template <bool kBlocks, bool kFromJis, UnitForm kTo, bool kSpill = false>
KANJI_INLINE std::size_t FromEucUnits(const unsigned char* p, std::size_t count, unsigned char* o) {
  constexpr unsigned kInFlip = kFromJis ? 0x8080 : 0;               // to the EUC unit
  constexpr unsigned kOutFlip = kTo == UnitForm::Jis ? 0x8080 : 0;  // from the EUC unit
  std::size_t i = 0;
#if defined(ULVANE_SSE2_BLOCKS)
  // A short run, as before a line end, is left to the table: loading the vector constants
  // would cost more.
  if (kBlocks && count >= 16) {
    i = japanese_blocks::EucUnitBlocks<kFromJis, kTo, kSpill>(p, count, o);
    if (count - i >= 8) return i;  // stopped at a unit outside the domain
  }
#endif
  while (count - i >= 2) {
    unsigned euc = PairAt(p + i) ^ kInFlip;
    unsigned v = kShiftJisOfEucPair[euc];
    if (v == 0) break;
    PutPair(o + i, kTo == UnitForm::ShiftJis ? v : euc ^ kOutFlip);
    i += 2;
  }
  return i;
}

// The output of one line. Once a step did not fit, nothing more fits.
struct LineOutput {
  unsigned char* pos;
  unsigned char* end;
  bool dropped = false;

  bool Fail() {
    dropped = true;
    end = pos;
    return false;
  }
  bool Put(unsigned char a) {
    if (pos == end) return Fail();
    *pos++ = a;
    return true;
  }
  bool Put(unsigned char a, unsigned char b) {
    if (end - pos < 2) return Fail();
    pos[0] = a;
    pos[1] = b;
    pos += 2;
    return true;
  }
  bool Put16(std::uint16_t v) {
    return Put(static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v));
  }
  bool Put(unsigned char a, unsigned char b, unsigned char c) {
    if (end - pos < 3) return Fail();
    pos[0] = a;
    pos[1] = b;
    pos[2] = c;
    pos += 3;
    return true;
  }
  // Single bytes copied as they are while they are below 0x80 and fit; returns the new input
  // position.
  const unsigned char* CopyAscii(const unsigned char* p, const unsigned char* last) {
    std::size_t room = static_cast<std::size_t>(end - pos);
    std::size_t n = static_cast<std::size_t>(last - p);
    if (n > room) n = room;
    const unsigned char* stop = p + n;
    unsigned char* o = pos;
    while (p < stop && *p < 0x80) *o++ = *p++;
    pos = o;
    return p;
  }
};

// What a kanji conversion writes. The readers of Shift-JIS and EUC write three targets each,
// the JIS reader two.
enum class KanjiTarget : std::uint8_t { Euc, EscapeJis, ControlJis, ShiftJis };
enum class KanjiSource : std::uint8_t { ShiftJis, Euc, Jis };

// The bytes of one shift of kTarget, which marks its modes in the text.
template <KanjiTarget kTarget>
constexpr std::size_t kShiftBytes = kTarget == KanjiTarget::EscapeJis ? 3 : 1;

// The one writer of shift sequences: writes at o the shift of kTarget (escape or control-code
// JIS; the other targets never shift) into `mode` and returns
// the end of its bytes. Escape JIS has a sequence for each mode (ESC $ B, ESC ( B, ESC ( I);
// control-code JIS opens a double-byte run with 0x07 and closes it with 0x08 (its katakana are
// single bytes, with no shift of their own).
template <KanjiTarget kTarget>
inline unsigned char* WriteShift(unsigned char* o, KanjiMode mode) {
  if constexpr (kTarget == KanjiTarget::EscapeJis) {
    return PutEscape(o, mode == KanjiMode::DoubleByte ? '$' : '(',
                     mode == KanjiMode::Katakana ? 'I' : 'B');
  } else {
    *o = mode == KanjiMode::DoubleByte ? kRunOpen : kRunClose;
    return o + 1;
  }
}

// WriteShift into a line's output: the whole shift where it fits, else nothing.
template <KanjiTarget kTarget>
bool PutShift(LineOutput& out, KanjiMode mode) {
  if (static_cast<std::size_t>(out.end - out.pos) < kShiftBytes<kTarget>) return out.Fail();
  out.pos = WriteShift<kTarget>(out.pos, mode);
  return true;
}

// Fast runs. Each is entered with no pending lead and ends where the room left holds kGrowth
// output bytes per input byte, the most any unit writes (an escape sequence included), so it
// writes without checks. It converts the common units (bytes below 0x80, characters, half-width
// katakana) exactly as the line routine does and stops at the first other unit, which the line
// routine then takes byte by byte. With kSpill a run may write bytes past its output within that
// room, which the following output covers (the file converters' reserved area); without it,
// as the piece converters need, nothing past the output is written.
// Escape JIS writes up to 4 bytes for one (a shift and a katakana), Shift-JIS at most as many
// as it reads, the other targets 2.
template <KanjiTarget kTarget>
constexpr std::size_t kGrowth = kTarget == KanjiTarget::EscapeJis  ? 4
                                : kTarget == KanjiTarget::ShiftJis ? 1
                                                                   : 2;

// Where a fast run from p ends: at the line's end, or sooner where the room left runs short (p
// itself with no room for one byte), so that a long line fills the line area by fast runs too.
template <KanjiTarget kTarget>
const unsigned char* RunEnd(const LineOutput& out, const unsigned char* p,
                            const unsigned char* last) {
  std::size_t most = static_cast<std::size_t>(out.end - out.pos) / kGrowth<kTarget>;
  return static_cast<std::size_t>(last - p) > most ? p + most : last;
}

// Shift-JIS to kTarget (121 EUC, 122 escape JIS, 123 control-code JIS). Each step is told by its
// first byte: below 0x80 a run of single bytes, a half-width katakana a run of those, anything
// else a run of characters when the first unit is one (the shift before it is written once the
// run is known to be there, at the room left for it).
template <KanjiTarget kTarget, bool kSpill, bool kBlocks, bool kDropCr = false>
const unsigned char* ShiftJisRun(const unsigned char* p, const unsigned char* last, LineOutput& out,
                                 KanjiMode& modeState) {
  unsigned char* o = out.pos;
  KanjiMode mode = modeState;
  const unsigned char* lastPair = last - 1;  // a unit starting before it has two bytes
  while (p < last) {
    unsigned char b = *p;
    if (b < 0x80) {
      if ((kTarget == KanjiTarget::EscapeJis && mode != KanjiMode::SingleByte) ||
          (kTarget == KanjiTarget::ControlJis && mode == KanjiMode::DoubleByte)) {
        o = WriteShift<kTarget>(o, KanjiMode::SingleByte);
        mode = KanjiMode::SingleByte;
      }
      if (kDropCr && b == '\r') {
        // Most often a CR LF line end, the LF written on the spot.
        ++p;
        if (p < last && *p == '\n') *o++ = *p++;
        continue;
      }
      constexpr int kStop = kDropCr ? '\r' : -1;
      p = CopyAsciiRun<kBlocks, false, kSpill, kStop>(p, last, o);
      continue;
    }
    if (IsHalfKana(b)) {
      // Half-width katakana, up to the line's last byte.
      if (p == lastPair) break;
      if (kTarget == KanjiTarget::EscapeJis && mode != KanjiMode::Katakana) {
        o = WriteShift<kTarget>(o, KanjiMode::Katakana);
        mode = KanjiMode::Katakana;
      }
      if (kTarget == KanjiTarget::ControlJis && mode == KanjiMode::DoubleByte) {
        o = WriteShift<kTarget>(o, KanjiMode::SingleByte);
        mode = KanjiMode::SingleByte;
      }
      do {
        if (kTarget == KanjiTarget::Euc) {
          o[0] = 0x8E;
          o[1] = b;
          o += 2;
        } else {
          *o++ = static_cast<unsigned char>(b & 0x7F);
        }
        ++p;
      } while (p < lastPair && IsHalfKana(b = *p));
      continue;
    }
    // A run of characters: as many bytes out as in, after the shift that opens it.
    std::size_t shift =
        kTarget == KanjiTarget::Euc || mode == KanjiMode::DoubleByte ? 0 : kShiftBytes<kTarget>;
    constexpr UnitForm kTo = kTarget == KanjiTarget::Euc ? UnitForm::Euc : UnitForm::Jis;
    std::size_t i =
        FromShiftJisUnits<kBlocks, kTo, kSpill>(p, static_cast<std::size_t>(last - p), o + shift);
    if (i == 0) break;
    if constexpr (kTarget == KanjiTarget::EscapeJis || kTarget == KanjiTarget::ControlJis) {
      if (shift != 0) {
        WriteShift<kTarget>(o, KanjiMode::DoubleByte);
        mode = KanjiMode::DoubleByte;
      }
    }
    p += i;
    o += shift + i;
  }
  out.pos = o;
  modeState = mode;
  return p;
}

// EUC to kTarget (124 Shift-JIS, 125 escape JIS, 126 control-code JIS), told by the first byte
// as ShiftJisRun does: up to 0x80 single bytes, 0x8E a half-width katakana unit, anything else a
// run of characters.
template <KanjiTarget kTarget, bool kSpill, bool kBlocks, bool kCrBeforeLf = false>
const unsigned char* EucRun(const unsigned char* p, const unsigned char* last, LineOutput& out,
                            KanjiMode& modeState) {
  unsigned char* o = out.pos;
  KanjiMode mode = modeState;
  const unsigned char* lastPair = last - 1;
  while (p < last) {
    unsigned char b = *p;
    if (b <= 0x80) {
      if (kTarget != KanjiTarget::ShiftJis && mode != KanjiMode::SingleByte) {
        o = WriteShift<kTarget>(o, KanjiMode::SingleByte);
        mode = KanjiMode::SingleByte;
      }
      if (kCrBeforeLf && b == '\n') {
        o[0] = '\r';
        o[1] = '\n';
        o += 2;
        ++p;
        continue;
      }
      constexpr int kStop = kCrBeforeLf ? '\n' : -1;
      p = CopyAsciiRun<kBlocks, false, kSpill, kStop>(p, last, o);
      if (p < last && *p == 0x80) *o++ = *p++;
      continue;
    }
    if (b == 0x8E) {
      // Half-width katakana units 0x8E k, unless the lead is the line's last byte.
      if (p == lastPair) break;
      if (kTarget == KanjiTarget::EscapeJis && mode != KanjiMode::Katakana) {
        o = WriteShift<kTarget>(o, KanjiMode::Katakana);
        mode = KanjiMode::Katakana;
      }
      if (kTarget == KanjiTarget::ControlJis) {
        if (mode == KanjiMode::DoubleByte) o = WriteShift<kTarget>(o, KanjiMode::SingleByte);
        mode = KanjiMode::Katakana;
      }
      do {
        *o++ = kTarget == KanjiTarget::EscapeJis ? static_cast<unsigned char>(p[1] & 0x7F) : p[1];
        p += 2;
      } while (p < lastPair && *p == 0x8E);
      continue;
    }
    // A run of characters, as many bytes out as in, after the shift that opens it.
    std::size_t shift = kTarget == KanjiTarget::ShiftJis || mode == KanjiMode::DoubleByte
                            ? 0
                            : kShiftBytes<kTarget>;
    constexpr UnitForm kTo = kTarget == KanjiTarget::ShiftJis ? UnitForm::ShiftJis : UnitForm::Jis;
    std::size_t i =
        FromEucUnits<kBlocks, false, kTo, kSpill>(p, static_cast<std::size_t>(last - p), o + shift);
    if (i == 0) break;
    if constexpr (kTarget == KanjiTarget::EscapeJis || kTarget == KanjiTarget::ControlJis) {
      if (shift != 0) {
        WriteShift<kTarget>(o, KanjiMode::DoubleByte);
        mode = KanjiMode::DoubleByte;
      }
    }
    p += i;
    o += shift + i;
  }
  out.pos = o;
  modeState = mode;
  return p;
}

// JIS to kTarget (127 Shift-JIS, 128 EUC): printable single bytes, double-byte units of rows and
// cells 0x21-0x7E, katakana bytes, and the known escape sequences and control shifts between them,
// which set the mode.
template <KanjiTarget kTarget, bool kSpill, bool kBlocks>
const unsigned char* JisRun(const unsigned char* p, const unsigned char* last, LineOutput& out,
                            KanjiMode& modeState) {
  unsigned char* o = out.pos;
  KanjiMode mode = modeState;
  for (;;) {
    if (mode == KanjiMode::SingleByte) {
      p = CopyAsciiRun<kBlocks, true, kSpill>(p, last, o);
    } else if (mode == KanjiMode::DoubleByte) {
      constexpr UnitForm kTo =
          kTarget == KanjiTarget::ShiftJis ? UnitForm::ShiftJis : UnitForm::Euc;
      std::size_t i =
          FromEucUnits<kBlocks, true, kTo, kSpill>(p, static_cast<std::size_t>(last - p), o);
      p += i;
      o += i;
    } else {
      // Every byte but a shift is a katakana, its high bit set.
      while (p < last && !IsJisShift(*p)) {
        if (kTarget == KanjiTarget::Euc) *o++ = 0x8E;
        *o++ = static_cast<unsigned char>(*p++ | 0x80);
      }
    }
    if (p == last) break;
    unsigned char b = *p;
    if (b == kRunOpen) {
      mode = KanjiMode::DoubleByte;
      ++p;
      continue;
    }
    if (b == kRunClose) {
      mode = KanjiMode::SingleByte;
      ++p;
      continue;
    }
    if (b != kEsc || last - p < 3) break;
    unsigned char c1 = p[1];
    unsigned char c2 = p[2];
    if (c1 == '$' && (c2 == 'B' || c2 == '@')) {
      mode = KanjiMode::DoubleByte;
    } else if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
      mode = KanjiMode::SingleByte;
    } else if (c1 == '(' && c2 == 'I') {
      mode = KanjiMode::Katakana;
    } else {
      break;
    }
    p += 3;
  }
  out.pos = o;
  modeState = mode;
  return p;
}

// Shift-JIS to kTarget, a line.
template <KanjiTarget kTarget, bool kSpill, bool kBlocks>
void ShiftJisLine(const unsigned char* p, const unsigned char* last, LineOutput& outState,
                  KanjiMode& modeState, std::uint8_t& leadState) {
  // Locals, so that the bytes written cannot alias the state.
  LineOutput out = outState;
  KanjiMode mode = modeState;
  std::uint8_t lead = leadState;
  while (p < last) {
    if (lead == 0) {
      const unsigned char* runEnd = RunEnd<kTarget>(out, p, last);
      if (runEnd > p) {
        p = ShiftJisRun<kTarget, kSpill, kBlocks>(p, runEnd, out, mode);
        if (p == last) break;
      }
    }
    if (lead == 0 && (kTarget == KanjiTarget::Euc ||
                      (kTarget == KanjiTarget::EscapeJis && mode == KanjiMode::SingleByte) ||
                      (kTarget == KanjiTarget::ControlJis && mode != KanjiMode::DoubleByte))) {
      // Bytes below 0x80 are written unchanged here, with no shift before them.
      if (*p < 0x80) {
        p = out.CopyAscii(p, last);
        if (p == last) break;
      }
    }
    unsigned char b = *p++;
    unsigned char first = lead;
    if (lead == 0 && IsShiftJisLead(b)) {
      if (kTarget != KanjiTarget::Euc && mode != KanjiMode::DoubleByte) {
        if (PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
          mode = KanjiMode::DoubleByte;
        }
      }
      if (p == last || !IsShiftJisTrail(*p)) {
        lead = b;
        continue;
      }
      // The usual case: the trail byte follows at once.
      first = b;
      b = *p++;
    }
    if (first != 0 && IsShiftJisTrail(b)) {
      std::uint16_t jis = FastShiftJisToJis(first, b);
      lead = 0;
      if (kTarget == KanjiTarget::Euc) {
        out.Put16(JisToEuc(jis));
        continue;
      }
      // The shift may have been closed by a line end between lead and trail byte.
      if (mode != KanjiMode::DoubleByte) {
        if (PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
          mode = KanjiMode::DoubleByte;
        }
      }
      out.Put16(jis);
      continue;
    }
    // A single byte; a pending lead keeps waiting for a trail byte.
    if (kTarget == KanjiTarget::Euc) {
      if (IsHalfKana(b)) {
        out.Put(0x8E, b);
      } else {
        out.Put(b);
      }
    } else if (kTarget == KanjiTarget::EscapeJis) {
      if (IsHalfKana(b)) {
        if (mode != KanjiMode::Katakana && PutShift<kTarget>(out, KanjiMode::Katakana)) {
          mode = KanjiMode::Katakana;
        }
      } else {
        if (mode != KanjiMode::SingleByte && PutShift<kTarget>(out, KanjiMode::SingleByte)) {
          mode = KanjiMode::SingleByte;
        }
      }
      out.Put(b & 0x7F);
    } else {
      if (mode == KanjiMode::DoubleByte && PutShift<kTarget>(out, KanjiMode::SingleByte)) {
        mode = KanjiMode::SingleByte;
      }
      out.Put(b & 0x7F);
    }
  }
  // The line ends in the single-byte mode.
  if constexpr (kTarget != KanjiTarget::Euc) {
    if ((kTarget == KanjiTarget::EscapeJis ? mode != KanjiMode::SingleByte
                                           : mode == KanjiMode::DoubleByte) &&
        PutShift<kTarget>(out, KanjiMode::SingleByte)) {
      mode = KanjiMode::SingleByte;
    }
  }
  outState = out;
  modeState = mode;
  leadState = lead;
}

// EUC to kTarget, a line. For control-code JIS the mode tells what the written text is in:
// SingleByte (no run open), DoubleByte (0x07 written, the reader pairs bytes) or Katakana (a run
// marked open by a half-width katakana, written as a single byte, so that 0x08 follows it before
// the next single byte). Where a katakana unit directly follows a double-byte unit, 0x08 is written
// before it; where a double-byte unit follows a katakana unit, 0x07: the reader then sees each kind
// in the mode it needs.
template <KanjiTarget kTarget, bool kSpill, bool kBlocks>
void EucLine(const unsigned char* p, const unsigned char* last, LineOutput& outState,
             KanjiMode& modeState, std::uint8_t& leadState) {
  // Locals, so that the bytes written cannot alias the state.
  LineOutput out = outState;
  KanjiMode mode = modeState;
  std::uint8_t lead = leadState;
  while (p < last) {
    if (lead == 0) {
      const unsigned char* runEnd = RunEnd<kTarget>(out, p, last);
      if (runEnd > p) {
        p = EucRun<kTarget, kSpill, kBlocks>(p, runEnd, out, mode);
        if (p == last) break;
      }
    }
    if (kTarget == KanjiTarget::ShiftJis && lead == 0 && *p < 0x80) {
      p = out.CopyAscii(p, last);
      if (p == last) break;
    }
    unsigned char b = *p++;
    unsigned char first = lead;
    if (lead == 0) {
      if (b >= 0x81) {
        if (kTarget == KanjiTarget::EscapeJis) {
          if (b == 0x8E) {
            if (mode != KanjiMode::Katakana && PutShift<kTarget>(out, KanjiMode::Katakana)) {
              mode = KanjiMode::Katakana;
            }
          } else if (mode != KanjiMode::DoubleByte &&
                     PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
            mode = KanjiMode::DoubleByte;
          }
        } else if (kTarget == KanjiTarget::ControlJis) {
          if (b == 0x8E) {
            if (mode == KanjiMode::DoubleByte) {
              if (PutShift<kTarget>(out, KanjiMode::SingleByte)) mode = KanjiMode::Katakana;
            } else if (mode == KanjiMode::SingleByte && !out.dropped) {
              mode = KanjiMode::Katakana;
            }
          } else if (mode != KanjiMode::DoubleByte &&
                     PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
            mode = KanjiMode::DoubleByte;
          }
        }
        if (p == last) {
          lead = b;
          break;
        }
        // The usual case: the second byte follows at once.
        first = b;
        b = *p++;
      } else {
        if (kTarget != KanjiTarget::ShiftJis && mode != KanjiMode::SingleByte &&
            PutShift<kTarget>(out, KanjiMode::SingleByte)) {
          mode = KanjiMode::SingleByte;
        }
        out.Put(b);
        continue;
      }
    }
    lead = 0;
    if (first == 0x8E) {
      if (kTarget == KanjiTarget::EscapeJis) {
        if (mode != KanjiMode::Katakana && PutShift<kTarget>(out, KanjiMode::Katakana)) {
          mode = KanjiMode::Katakana;
        }
        out.Put(b & 0x7F);
      } else {
        out.Put(b);
      }
    } else if (b >= 0x80) {
      std::uint16_t jis = EucToJis(static_cast<std::uint16_t>(first << 8 | b));
      if (kTarget == KanjiTarget::ShiftJis) {
        out.Put16(FastJisToShiftJis(jis));
        continue;
      }
      if (mode != KanjiMode::DoubleByte) {
        if (PutShift<kTarget>(out, KanjiMode::DoubleByte)) {
          mode = KanjiMode::DoubleByte;
        }
      }
      out.Put16(jis);
    } else {
      // A second byte below 0x80 cannot complete a character: the lead byte is lost.
      out.Put(kTarget == KanjiTarget::EscapeJis ? b : static_cast<unsigned char>(b + 0x80));
    }
  }
  // The line ends in the single-byte mode.
  if (kTarget != KanjiTarget::ShiftJis && mode != KanjiMode::SingleByte &&
      PutShift<kTarget>(out, KanjiMode::SingleByte)) {
    mode = KanjiMode::SingleByte;
  }
  outState = out;
  modeState = mode;
  leadState = lead;
}

// JIS to kTarget, a line. The mode here is that of the input.
template <KanjiTarget kTarget, bool kSpill, bool kBlocks>
void JisLine(const unsigned char* p, const unsigned char* last, LineOutput& outState,
             KanjiMode& modeState, std::uint8_t& leadState) {
  // Locals, so that the bytes written cannot alias the state.
  LineOutput out = outState;
  KanjiMode mode = modeState;
  std::uint8_t lead = leadState;
  while (p < last) {
    if (lead == 0) {
      const unsigned char* runEnd = RunEnd<kTarget>(out, p, last);
      if (runEnd > p) {
        p = JisRun<kTarget, kSpill, kBlocks>(p, runEnd, out, mode);
        if (p == last) break;
      }
    }
    if (kTarget == KanjiTarget::ShiftJis && mode == KanjiMode::SingleByte) {
      // Fast path: printable single bytes pass unchanged.
      std::size_t room = static_cast<std::size_t>(out.end - out.pos);
      std::size_t n = static_cast<std::size_t>(last - p);
      if (n > room) n = room;
      const unsigned char* stop = p + n;
      unsigned char* o = out.pos;
      while (p < stop && *p != kEsc && *p != kRunOpen && *p != kRunClose) *o++ = *p++;
      out.pos = o;
      if (p == last) break;
    }
    if (mode == KanjiMode::DoubleByte && lead == 0) {
      // The usual case: pairs with no shift byte among them.
      while (last - p >= 2 && !IsJisShift(p[0]) && !IsJisShift(p[1])) {
        std::uint16_t jis = static_cast<std::uint16_t>(p[0] << 8 | p[1]);
        if (!out.Put16(kTarget == KanjiTarget::ShiftJis ? FastJisToShiftJis(jis) : JisToEuc(jis)))
          break;
        p += 2;
      }
      if (p == last) break;
    }
    unsigned char b = *p;
    if (b == kEsc && last - p >= 3) {
      unsigned char c1 = p[1];
      unsigned char c2 = p[2];
      if (c1 == '$' && (c2 == 'B' || c2 == '@')) {
        mode = KanjiMode::DoubleByte;
        p += 3;
        continue;
      }
      if (c1 == '(' && (c2 == 'B' || c2 == 'J')) {
        mode = KanjiMode::SingleByte;
        p += 3;
        continue;
      }
      if (c1 == '(' && c2 == 'I') {
        mode = KanjiMode::Katakana;
        p += 3;
        continue;
      }
    }
    ++p;
    if (b == kRunOpen) {
      mode = KanjiMode::DoubleByte;
      continue;
    }
    if (b == kRunClose) {
      mode = KanjiMode::SingleByte;
      continue;
    }
    switch (mode) {
      case KanjiMode::DoubleByte:
        if (lead == 0) {
          lead = b;
        } else {
          std::uint16_t jis = static_cast<std::uint16_t>(lead << 8 | b);
          lead = 0;
          out.Put16(kTarget == KanjiTarget::ShiftJis ? FastJisToShiftJis(jis) : JisToEuc(jis));
        }
        break;
      case KanjiMode::Katakana:
        if (kTarget == KanjiTarget::ShiftJis) {
          out.Put(b | 0x80);
        } else {
          out.Put(0x8E, b | 0x80);
        }
        break;
      case KanjiMode::SingleByte:
        if (kTarget == KanjiTarget::Euc && IsHalfKana(b)) {
          out.Put(0x8E, b);
        } else {
          out.Put(b);
        }
        break;
    }
  }
  outState = out;
  modeState = mode;
  leadState = lead;
}

using LineConverter = void (*)(const unsigned char*, const unsigned char*, LineOutput&, KanjiMode&,
                               std::uint8_t&);
using RunConverter = const unsigned char* (*)(const unsigned char*, const unsigned char*,
                                              LineOutput&, KanjiMode&);

// kBlocks where the block forms run, else kPlain; only kPlain where no kernels are compiled.
template <auto kBlocks, auto kPlain>
auto Choose() {
#if defined(ULVANE_SSE2_BLOCKS)
  return UseBlocks() ? kBlocks : kPlain;
#else
  return kPlain;
#endif
}

template <KanjiSource kFrom, KanjiTarget kTarget, bool kSpill, bool kBlocks>
constexpr LineConverter LineRoutine() {
  if constexpr (kFrom == KanjiSource::ShiftJis) {
    return ShiftJisLine<kTarget, kSpill, kBlocks>;
  } else if constexpr (kFrom == KanjiSource::Euc) {
    return EucLine<kTarget, kSpill, kBlocks>;
  } else {
    return JisLine<kTarget, kSpill, kBlocks>;
  }
}

// The line routine from kFrom to kTarget, with kBlocks its block form.
template <KanjiSource kFrom, KanjiTarget kTarget, bool kSpill, bool kBlocks>
constexpr LineConverter kLineForm = LineRoutine<kFrom, kTarget, kSpill, kBlocks>();

// The run routine kBlocks, or kPlain where the block forms do not run.
template <RunConverter kBlocks, RunConverter kPlain>
const unsigned char* Run(const unsigned char* p, const unsigned char* last, LineOutput& out,
                         KanjiMode& mode) {
  return Choose<kBlocks, kPlain>()(p, last, out, mode);
}

template <KanjiSource kFrom, KanjiTarget kTarget>
LineConverter PieceLine() {
  return Choose<kLineForm<kFrom, kTarget, false, true>, kLineForm<kFrom, kTarget, false, false>>();
}

// What each code reads and writes, as the arguments of `Make`.
template <typename Make>
auto ForCode(std::int32_t code, Make make) {
  using S = KanjiSource;
  using T = KanjiTarget;
  switch (code) {
    case 121:
      return make.template operator()<S::ShiftJis, T::Euc>();
    case 122:
      return make.template operator()<S::ShiftJis, T::EscapeJis>();
    case 123:
      return make.template operator()<S::ShiftJis, T::ControlJis>();
    case 124:
      return make.template operator()<S::Euc, T::ShiftJis>();
    case 125:
      return make.template operator()<S::Euc, T::EscapeJis>();
    case 126:
      return make.template operator()<S::Euc, T::ControlJis>();
    case 127:
      return make.template operator()<S::Jis, T::ShiftJis>();
    case 128:
      return make.template operator()<S::Jis, T::Euc>();
    default:
      return decltype(make.template operator()<S::ShiftJis, T::Euc>()){};
  }
}

LineConverter SelectLineConverter(std::int32_t code) {
  return ForCode(
      code, []<KanjiSource kFrom, KanjiTarget kTarget>() { return PieceLine<kFrom, kTarget>(); });
}

// The shared body of the three piece converters; `first` and `lastCode` bound the codes the
// piece serves.
bool ConvertPiece(const unsigned char* line, std::size_t length, unsigned char* out,
                  std::size_t* size, std::int32_t code, KanjiMode* mode, std::uint8_t* pendingLead,
                  std::int32_t first, std::int32_t lastCode) {
  LineConverter convert = code >= first && code <= lastCode ? SelectLineConverter(code) : nullptr;
  if (line == nullptr || length == 0 || out == nullptr || size == nullptr || mode == nullptr ||
      pendingLead == nullptr || convert == nullptr) {
    if (size != nullptr) *size = 0;
    return SetFilterStatus(kStatusNoInput);
  }
  // The output always keeps one byte of the area free.
  LineOutput output{out, out + (*size > 0 ? *size - 1 : 0)};
  convert(line, line + length, output, *mode, *pendingLead);
  *size = static_cast<std::size_t>(output.pos - out);
  return SetFilterStatus(output.dropped ? kStatusCodeStopped : kStatusOk);
}

// The most a line of `length` bytes writes: kGrowth bytes per input byte, and 8 for the shifts
// at its ends (a lead handed on from the line before, the closing shift).
template <KanjiTarget kTarget>
constexpr std::size_t MostOutput(std::size_t length) {
  return kGrowth<kTarget> * length + 8;
}

// The longest line whose output always fits the line area with its free byte.
template <KanjiTarget kTarget>
constexpr std::size_t kSafeLineBytes = (kFilterBufferSize - 1 - 8) / kGrowth<kTarget>;

// Codes for which whole lines that end in LF convert in one call as they do one by one. An LF
// is never the trail of a Shift-JIS unit, so 122 and 123 are in the single-byte mode after it
// and their line-end close writes nothing; 124 closes nothing and the JIS readers follow only
// the input. 125 and 126 may take an LF as the second byte of a unit after a lead and then
// close the shift at the line's end, so their lines are converted one by one.
template <KanjiSource kFrom, KanjiTarget kTarget>
constexpr bool kLinesInOneRun =
    !(kFrom == KanjiSource::Euc &&
      (kTarget == KanjiTarget::EscapeJis || kTarget == KanjiTarget::ControlJis));

// Converts the short whole lines [p, end) straight into the output stream's buffer, in pieces
// that end at an LF, with room for the most they can write, so that no output step is cut and
// the fast runs take every unit they can.
template <KanjiSource kFrom, KanjiTarget kTarget, LineConverter kConvert>
void ConvertWindowLines(const unsigned char* p, const unsigned char* end, Stream& out,
                        KanjiState& state) {
  constexpr std::size_t kPiece = (platform::kStreamBufferSize - 8) / kGrowth<kTarget>;
  static_assert(kSafeLineBytes<kTarget> <= kPiece);
  while (p < end) {
    const unsigned char* pieceEnd = end;
    if (static_cast<std::size_t>(end - p) > kPiece)
      pieceEnd = japanese_lines::LastLineEnd(p, p + kPiece) + 1;
    std::size_t room = MostOutput<kTarget>(static_cast<std::size_t>(pieceEnd - p));
    unsigned char* area = platform::ReserveBytes(out, room);
    LineOutput output{area, area + room};
    if constexpr (kLinesInOneRun<kFrom, kTarget>) {
      kConvert(p, pieceEnd, output, state.mode, state.pendingLead);
    } else {
      for (const unsigned char* line = p; line < pieceEnd;) {
        const unsigned char* next = static_cast<const unsigned char*>(std::memchr(
                                        line, '\n', static_cast<std::size_t>(pieceEnd - line))) +
                                    1;
        std::size_t most = MostOutput<kTarget>(static_cast<std::size_t>(next - line));
        if (static_cast<std::size_t>(output.end - output.pos) < most) {
          // Room for the rest of the piece anew.
          platform::CommitBytes(out, static_cast<std::size_t>(output.pos - area));
          room = MostOutput<kTarget>(static_cast<std::size_t>(pieceEnd - line));
          area = platform::ReserveBytes(out, room);
          output = LineOutput{area, area + room};
        }
        kConvert(line, next, output, state.mode, state.pendingLead);
        line = next;
      }
    }
    platform::CommitBytes(out, static_cast<std::size_t>(output.pos - area));
    p = pieceEnd;
  }
}

// The lines of a file through one line routine, called directly so that it is inlined: its form
// that may write past its output within the room reserved (kWholeLines) for the whole lines of
// the window, its exact form for the lines that go through the line area.
template <KanjiSource kFrom, KanjiTarget kTarget, LineConverter kConvert, LineConverter kWholeLines>
void ConvertLines(Stream& in, Stream& out) {
  KanjiState state;
  japanese_lines::ConvertByWindows(
      in, kSafeLineBytes<kTarget>,
      [&](const unsigned char* from, const unsigned char* to) {
        ConvertWindowLines<kFrom, kTarget, kWholeLines>(from, to, out, state);
      },
      [&](const unsigned char* line, std::size_t length) {
        // A line cut to nothing by a zero byte is left out, as the piece converters do.
        if (length == 0) return;
        std::size_t capacity = 0;
        unsigned char* area = japanese_lines::Area(out, length, &capacity);
        // As the piece converters do: one byte of the area kept free.
        LineOutput output{area, area + capacity - 1};
        kConvert(line, line + length, output, state.mode, state.pendingLead);
        japanese_lines::Emit(out, area, static_cast<std::size_t>(output.pos - area));
      });
}

using FileConverter = void (*)(Stream&, Stream&);

template <KanjiSource kFrom, KanjiTarget kTarget>
FileConverter FileLines() {
  return Choose<ConvertLines<kFrom, kTarget, kLineForm<kFrom, kTarget, false, true>,
                             kLineForm<kFrom, kTarget, true, true>>,
                ConvertLines<kFrom, kTarget, kLineForm<kFrom, kTarget, false, false>,
                             kLineForm<kFrom, kTarget, true, false>>>();
}

FileConverter SelectFileConverter(std::int32_t code) {
  return ForCode(
      code, []<KanjiSource kFrom, KanjiTarget kTarget>() { return FileLines<kFrom, kTarget>(); });
}

bool ConvertFile(const char* inputName, const char* outputName, std::int32_t code) {
  FileConverter convert = SelectFileConverter(code);
  if (convert == nullptr) return SetFilterStatus(kStatusNoConverter);
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  convert(*in, *out);
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

}  // namespace

const unsigned char* EucOfShiftJisRun(const unsigned char* p, const unsigned char* last,
                                      unsigned char*& o, bool overwrite) {
  LineOutput out{o, o + 2 * static_cast<std::size_t>(last - p)};
  KanjiMode mode = KanjiMode::SingleByte;
  p = overwrite ? Run<ShiftJisRun<KanjiTarget::Euc, true, true, true>,
                      ShiftJisRun<KanjiTarget::Euc, true, false, true>>(p, last, out, mode)
                : Run<ShiftJisRun<KanjiTarget::Euc, false, true, true>,
                      ShiftJisRun<KanjiTarget::Euc, false, false, true>>(p, last, out, mode);
  o = out.pos;
  return p;
}

const unsigned char* ShiftJisOfEucRun(const unsigned char* p, const unsigned char* last,
                                      unsigned char*& o, bool overwrite) {
  LineOutput out{o, o + 2 * static_cast<std::size_t>(last - p)};
  KanjiMode mode = KanjiMode::SingleByte;
  p = overwrite ? Run<EucRun<KanjiTarget::ShiftJis, true, true, true>,
                      EucRun<KanjiTarget::ShiftJis, true, false, true>>(p, last, out, mode)
                : Run<EucRun<KanjiTarget::ShiftJis, false, true, true>,
                      EucRun<KanjiTarget::ShiftJis, false, false, true>>(p, last, out, mode);
  o = out.pos;
  return p;
}

bool ConvertFromShiftJis(const unsigned char* line, std::size_t length, unsigned char* out,
                         std::size_t* size, std::int32_t code, KanjiMode* mode,
                         std::uint8_t* pendingLead) {
  return ConvertPiece(line, length, out, size, code, mode, pendingLead, 121, 123);
}

bool ConvertFromEuc(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, std::int32_t code, KanjiMode* mode,
                    std::uint8_t* pendingLead) {
  return ConvertPiece(line, length, out, size, code, mode, pendingLead, 124, 126);
}

bool ConvertFromJis(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, std::int32_t code, KanjiMode* mode,
                    std::uint8_t* pendingLead) {
  return ConvertPiece(line, length, out, size, code, mode, pendingLead, 127, 128);
}

bool ConvertKanjiCode(const char* inputName, const char* outputName, std::int32_t code) {
  return ConvertFile(inputName, outputName, code);
}

bool ConvertShiftJisToJis(const char* inputName, const char* outputName) {
  return ConvertFile(inputName, outputName, 122);
}
