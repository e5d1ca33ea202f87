// The parts of the kanji code conversion that its readers share: the arithmetic as tables, the
// line output and its one writer of shift sequences, the unit runs, and the line loop of the file
// converters. kanji_writers.cpp holds the readers of Shift-JIS and EUC, which write JIS,
// kanji_readers.cpp the reader of JIS, kanji_tables.cpp the pair tables.
//
// Rules of the line routines:
// - One line's output holds at most capacity - 1 bytes. Every output step (a character, an
//   escape sequence, a control byte, the closing sequence of the line) is written whole or not
//   at all; the first step that does not fit drops the rest of the line's output (FilterStatus
//   -2).
// - After such a cut the rest of the line is still walked without output, so that the state
//   handed to the next line stays consistent with the bytes actually written: the shift mode of
//   the JIS writers is the one last written, while the pending lead (and the mode of the JIS
//   reader, which describes the input) follow the input to the end of the line.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/core/sjis.h"
#include "convert/japanese/japanese_blocks.h"
#include "convert/japanese/kanji_code.h"

namespace kanji {

using jis::kEsc;
using jis::kRunClose;
using jis::kRunOpen;

constexpr bool IsHalfKana(unsigned char b) {
  return b >= 0xA1 && b <= 0xDF;
}

// The arithmetic of kanji_code.h as direct-index tables built from it at compile time, free of
// data-dependent branches:
//   ShiftJisToJis(s1 s2) = kJisRow[s1] << 8 + kJisTrail[s2]   (row base, plus the row step and
//                                                               the cell from the trail byte)
//   JisToShiftJis(j1 j2) = kSjisLead[j1] << 8 | kSjisTrail[j1 & 1][j2]   for rows 0x21-0x98
inline constexpr auto kJisRow = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned s1 = 0; s1 < 256; ++s1)
    t[s1] = ShiftJisToJis(static_cast<std::uint16_t>(s1 << 8 | 0x40)) >> 8;
  return t;
}();
inline constexpr auto kJisTrail = [] {
  std::array<std::uint16_t, 256> t{};
  for (unsigned s2 = 0; s2 < 256; ++s2) {
    t[s2] =
        static_cast<std::uint16_t>(ShiftJisToJis(static_cast<std::uint16_t>(0x8100 | s2)) - 0x2100);
  }
  return t;
}();
inline constexpr auto kSjisLead = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned j1 = 0x21; j1 <= 0x98; ++j1)
    t[j1] = JisToShiftJis(static_cast<std::uint16_t>(j1 << 8 | 0x21)) >> 8;
  return t;
}();
inline constexpr auto kSjisTrail = [] {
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

// The piece converter and the file converter from one reader to one target, in the form that
// runs.
struct KanjiRoutines {
  LineConverter piece = nullptr;
  FileConverter file = nullptr;
};

// The line routine of every reader, its frame written once: Reader gives its fast run (Run),
// what it copies in bulk after one (Copy, where kCopies), its rules for one unit (Step) and the
// close at the line's end (Close). The state is kept in locals, so that the bytes written cannot
// alias it; a fast run is entered wherever no lead is pending and the room holds one.
template <class Reader>
void ConvertLine(const unsigned char* p, const unsigned char* last, LineOutput& outState,
                 KanjiMode& modeState, std::uint8_t& leadState) {
  LineOutput out = outState;
  KanjiMode mode = modeState;
  std::uint8_t lead = leadState;
  while (p < last) {
    if (lead == 0) {
      const unsigned char* runEnd = RunEnd<Reader::kTarget>(out, p, last);
      if (runEnd > p) {
        p = Reader::Run(p, runEnd, out, mode);
        if (p == last) break;
      }
    }
    if constexpr (Reader::kCopies) {
      p = Reader::Copy(p, last, out, mode, lead);
      if (p == last) break;
    }
    p = Reader::Step(p, last, out, mode, lead);
  }
  Reader::Close(out, mode);
  outState = out;
  modeState = mode;
  leadState = lead;
}

// The routines of Reader<kTarget, kSpill, kBlocks> in the form that runs, with the form that may
// write past its output within the room reserved for the whole lines of a window.
template <template <KanjiTarget, bool, bool> class Reader, KanjiTarget kTarget>
KanjiRoutines MakeRoutines() {
  constexpr KanjiSource kFrom = Reader<kTarget, false, false>::kFrom;
#if defined(ULVANE_SSE2_BLOCKS)
  if (UseBlocks()) {
    return {ConvertLine<Reader<kTarget, false, true>>,
            ConvertLines<kFrom, kTarget, ConvertLine<Reader<kTarget, false, true>>,
                         ConvertLine<Reader<kTarget, true, true>>>};
  }
#endif
  return {ConvertLine<Reader<kTarget, false, false>>,
          ConvertLines<kFrom, kTarget, ConvertLine<Reader<kTarget, false, false>>,
                       ConvertLine<Reader<kTarget, true, false>>>};
}

// The routines of each reader for `target`; empty for a target it does not write.
KanjiRoutines ShiftJisRoutines(KanjiTarget target);
KanjiRoutines EucRoutines(KanjiTarget target);
KanjiRoutines JisRoutines(KanjiTarget target);

}  // namespace kanji
