// EUC conversion with line-end change, through the code-point arithmetic of kanji_code.h.
//
// Rules of this file: one line's output may fill the whole area. The first unit that does not
// fit (a character, an 0x8E pair, a CR LF) drops the rest of the line's output (FilterStatus
// -1); the rest of the line is still walked for lead bytes, so that the pending lead handed on
// follows the input.
#include "convert/japanese/euc_line_ends.h"

#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/core/sjis.h"
#include "convert/japanese/kanji_code.h"

namespace {

constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

// The output of one line; once a unit did not fit, nothing more fits.
struct LineOutput {
  unsigned char* pos;
  unsigned char* end;
  bool dropped = false;

  void Put(unsigned char a) {
    if (pos == end) return Drop();
    *pos++ = a;
  }
  void Put(unsigned char a, unsigned char b) {
    if (end - pos < 2) return Drop();
    pos[0] = a;
    pos[1] = b;
    pos += 2;
  }
  void Put16(std::uint16_t v) {
    Put(static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v));
  }
  void Drop() {
    dropped = true;
    end = pos;
  }
  // Copies bytes while `pass` holds for them and they fit; returns the new input position.
  template <typename Pass>
  const unsigned char* Copy(const unsigned char* p, const unsigned char* last, Pass pass) {
    std::size_t room = static_cast<std::size_t>(end - pos);
    std::size_t n = static_cast<std::size_t>(last - p);
    const unsigned char* stop = p + (n < room ? n : room);
    unsigned char* o = pos;
    while (p < stop && pass(*p)) *o++ = *p++;
    pos = o;
    return p;
  }
};

// The fast runs of kanji_code.h (EucOfShiftJisRun, ShiftJisOfEucRun), entered with no pending
// lead and ending where the room left holds two output bytes per input byte (the most a unit
// writes), convert the common units as the line routines do and stop at the first other one,
// which the line routine then takes byte by byte. With kOverwrite they may write past their
// output within that room, which the following output covers (the file converters' reserved
// area); without it nothing past the output is written.

// Where a fast run from p ends: at the line's end, or sooner where the room left runs short.
const unsigned char* RunEnd(const LineOutput& out, const unsigned char* p,
                            const unsigned char* last) {
  std::size_t most = static_cast<std::size_t>(out.end - out.pos) / 2;
  return static_cast<std::size_t>(last - p) > most ? p + most : last;
}

template <bool kOverwrite = false>
void ToEuc(const unsigned char* p, const unsigned char* last, LineOutput& outState,
           std::uint8_t& leadState) {
  // Locals, so that the bytes written cannot alias the state.
  LineOutput out = outState;
  std::uint8_t lead = leadState;
  while (p < last) {
    if (lead == 0) {
      const unsigned char* runEnd = RunEnd(out, p, last);
      if (runEnd > p) {
        p = EucOfShiftJisRun(p, runEnd, out.pos, kOverwrite);
        if (p == last) break;
      }
    }
    if (lead == 0) {
      p = out.Copy(p, last, [](unsigned char b) { return b < 0x80 && b != kCr; });
      if (p == last) break;
    }
    unsigned char b = *p++;
    if (lead == 0 && IsShiftJisLead(b)) {
      lead = b;
    } else if (lead != 0 && IsShiftJisTrail(b)) {
      out.Put16(JisToEuc(ShiftJisToJis(static_cast<std::uint16_t>(lead << 8 | b))));
      lead = 0;
    } else if (lead == 0 && b >= 0xA1 && b <= 0xDF) {
      out.Put(0x8E, b);
    } else if (b != kCr) {
      // A pending lead keeps waiting for a byte of the trail range.
      out.Put(b);
    }
  }
  outState = out;
  leadState = lead;
}

template <bool kOverwrite = false>
void FromEuc(const unsigned char* p, const unsigned char* last, LineOutput& outState,
             std::uint8_t& leadState) {
  // Locals, so that the bytes written cannot alias the state.
  LineOutput out = outState;
  std::uint8_t lead = leadState;
  while (p < last) {
    if (lead == 0) {
      const unsigned char* runEnd = RunEnd(out, p, last);
      if (runEnd > p) {
        p = ShiftJisOfEucRun(p, runEnd, out.pos, kOverwrite);
        if (p == last) break;
      }
    }
    if (lead == 0) {
      p = out.Copy(p, last, [](unsigned char b) { return b <= 0x80 && b != kLf; });
      if (p == last) break;
    }
    unsigned char b = *p++;
    if (lead == 0) {
      if (b >= 0x81) {
        lead = b;
      } else if (b == kLf) {
        out.Put(kCr, kLf);
      } else {
        out.Put(b);
      }
      continue;
    }
    unsigned char first = lead;
    lead = 0;
    if (first == 0x8E) {
      out.Put(b);
    } else if (b >= 0x80) {
      out.Put16(JisToShiftJis(EucToJis(static_cast<std::uint16_t>(first << 8 | b))));
    } else {
      // A second byte below 0x80 cannot complete a character: the lead byte is lost.
      out.Put(static_cast<unsigned char>(b + 0x80));
    }
  }
  outState = out;
  leadState = lead;
}

using LineConverter = void (*)(const unsigned char*, const unsigned char*, LineOutput&,
                               std::uint8_t&);

bool ConvertLine(LineConverter convert, const unsigned char* line, std::size_t length,
                 unsigned char* out, std::size_t* size, std::uint8_t* pendingLead) {
  if (line == nullptr || out == nullptr || size == nullptr || pendingLead == nullptr) {
    if (size != nullptr) *size = 0;
    return SetFilterStatus(kStatusNoInput);
  }
  LineOutput output{out, out + *size};
  convert(line, line + length, output, *pendingLead);
  *size = static_cast<std::size_t>(output.pos - out);
  return SetFilterStatus(output.dropped ? kStatusLineFull : kStatusOk);
}

// A line's output is at most two bytes per input byte, and one more for a lead handed on from
// the line before; the longest line whose output always fits the line area.
constexpr std::size_t MostOutput(std::size_t length) {
  return 2 * length + 1;
}
constexpr std::size_t kSafeLineBytes = (kFilterBufferSize - 1) / 2;

// Converts the short whole lines [p, end) in one run straight into the output stream's buffer,
// in pieces that end at an LF, with room for the most they can write: neither routine treats a line
// end apart from other bytes, so the output is that of the lines one by one.
template <LineConverter kConvert>
void ConvertWindowLines(const unsigned char* p, const unsigned char* end, Stream& out,
                        std::uint8_t& pendingLead) {
  constexpr std::size_t kPiece = (platform::kStreamBufferSize - 1) / 2;
  static_assert(kSafeLineBytes <= kPiece);
  while (p < end) {
    const unsigned char* pieceEnd = end;
    if (static_cast<std::size_t>(end - p) > kPiece) {
      pieceEnd = japanese_lines::LastLineEnd(p, p + kPiece) + 1;
    }
    std::size_t room = MostOutput(static_cast<std::size_t>(pieceEnd - p));
    unsigned char* area = platform::ReserveBytes(out, room);
    LineOutput output{area, area + room};
    kConvert(p, pieceEnd, output, pendingLead);
    platform::CommitBytes(out, static_cast<std::size_t>(output.pos - area));
    p = pieceEnd;
  }
}

// The whole lines of the window through the line routine that may write past its output within
// the room reserved (kWholeLines), the others through its exact form.
template <LineConverter kConvert, LineConverter kWholeLines>
bool ConvertFile(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  std::uint8_t pendingLead = 0;
  japanese_lines::ConvertByWindows(
      *in, kSafeLineBytes,
      [&](const unsigned char* from, const unsigned char* to) {
        ConvertWindowLines<kWholeLines>(from, to, *out, pendingLead);
      },
      [&](const unsigned char* line, std::size_t length) {
        std::size_t capacity = 0;
        unsigned char* area = japanese_lines::Area(*out, length, &capacity);
        LineOutput output{area, area + capacity};
        kConvert(line, line + length, output, pendingLead);
        japanese_lines::Emit(*out, area, static_cast<std::size_t>(output.pos - area));
      });
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

}  // namespace

bool ShiftJisLineToEuc(const unsigned char* line, std::size_t length, unsigned char* out,
                       std::size_t* size, std::uint8_t* pendingLead) {
  return ConvertLine(ToEuc<>, line, length, out, size, pendingLead);
}

bool EucLineToShiftJis(const unsigned char* line, std::size_t length, unsigned char* out,
                       std::size_t* size, std::uint8_t* pendingLead) {
  return ConvertLine(FromEuc<>, line, length, out, size, pendingLead);
}

bool ConvertToEucLf(const char* inputName, const char* outputName) {
  return ConvertFile<ToEuc<>, ToEuc<true>>(inputName, outputName);
}

bool ConvertFromEucLf(const char* inputName, const char* outputName) {
  return ConvertFile<FromEuc<>, FromEuc<true>>(inputName, outputName);
}
