// Conversion between Shift-JIS, EUC, escape JIS and control-code JIS (codes 121 to 128, 415),
// with the code-point arithmetic and the line loop the other Japanese converters share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/core/filter_stream.h"

// The shift bytes of JIS text: ESC, which opens an escape sequence, and the control-code JIS
// shifts 0x07 (a double-byte run starts) and 0x08 (back to single bytes).
namespace jis {
inline constexpr unsigned char kEsc = 0x1B;
inline constexpr unsigned char kRunOpen = 0x07;
inline constexpr unsigned char kRunClose = 0x08;
}  // namespace jis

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

// Pair tables: direct-index forms of the arithmetic for two-byte units, indexed by the unit as
// it lies in memory (first byte in the low half of the index) and giving the output unit the
// same way (first byte in the low half). 0 marks a unit outside the table's domain.
//   kEucOfShiftJisPair[s1 | s2 << 8]: JisToEuc(ShiftJisToJis(s1 s2)) for a lead s1 (0x81-0x9F,
//                                     0xE0-0xFC) and a trail s2 (0x40-0x7E, 0x80-0xFC); the
//                                     JIS form is that value ^ 0x8080
//   kShiftJisOfEucPair[e1 | e2 << 8]: JisToShiftJis(EucToJis(e1 e2)) for e1 and e2 in
//                                     0xA1-0xFE, that is for the JIS units of rows and cells
//                                     0x21-0x7E at index (j1 | j2 << 8) ^ 0x8080
using PairTable = std::array<std::uint16_t, 65536>;
extern const PairTable kEucOfShiftJisPair;
extern const PairTable kShiftJisOfEucPair;

// The fast runs of 121 and 124 for the conversions with line-end change: from p on, up to `last`,
// the bytes below 0x80 (every CR dropped; a CR written before every LF), characters and
// half-width katakana (not as the last byte) converted as 121 (124) converts them, written at o,
// which is moved past them; the first other unit ends the run, its position returned. Room for
// two bytes per input byte up to `last` is the caller's: the run writes without checks, and with
// `overwrite` may write past its output within that room, else nothing past it.
const unsigned char* EucOfShiftJisRun(const unsigned char* p, const unsigned char* last,
                                      unsigned char*& o, bool overwrite);
const unsigned char* ShiftJisOfEucRun(const unsigned char* p, const unsigned char* last,
                                      unsigned char*& o, bool overwrite);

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

// The line loop of the Japanese file converters, without copies: a line is read where it lies
// in the input stream's buffered window, and its output written straight into the output
// stream's buffer where the room there gives the same result as the full line area.
namespace japanese_lines {

// Reads the input lines as ReadFilterLine delivers them (the LF included, at most kMaxLineBytes
// bytes), each cut at its first zero byte. A line that lies whole in the stream's window is used
// there; the window is searched for zero bytes once, not line by line.
class LineReader {
 public:
  explicit LineReader(Stream& input) : input_(input) {}

  // The next line; false at the end of the input. `*line` points into the stream's window or to
  // LineBuffer.
  bool Next(const unsigned char** line, std::size_t* length) {
    const unsigned char* start = input_.pos;
    std::size_t available = static_cast<std::size_t>(input_.end - start);
    std::size_t limit = available < kMaxLineBytes ? available : kMaxLineBytes;
    std::size_t read = 0;
    if (limit > 0) {
      const void* lf = std::memchr(start, '\n', limit);
      if (lf != nullptr) {
        read = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - start) + 1;
      } else if (limit == kMaxLineBytes) {
        read = kMaxLineBytes;
      }
    }
    if (read == 0) {
      // The line goes on past the window: read it into LineBuffer, refilling the window.
      zero_ = nullptr;
      read = ReadFilterLine(&input_);
      if (read == 0) return false;
      *line = LineBuffer;
      const void* zero = std::memchr(LineBuffer, 0, read);
      *length = zero != nullptr
                    ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - LineBuffer)
                    : read;
      return true;
    }
    input_.pos += read;
    if (zero_ == nullptr || zero_ < start) {
      const void* zero = std::memchr(start, 0, available);
      zero_ = zero != nullptr ? static_cast<const unsigned char*>(zero) : input_.end;
    }
    *line = start;
    *length = zero_ < start + read ? static_cast<std::size_t>(zero_ - start) : read;
    return true;
  }

 private:
  Stream& input_;
  // The first zero byte of the window at or after the last line taken from it, or the window's
  // end; null when not yet searched since the window was last refilled.
  const unsigned char* zero_ = nullptr;
};

// Where a line of `length` input bytes is converted, and the capacity to pass: the output
// stream's buffer when it is binary and holds the full line area (kFilterBufferSize), or more
// than the most any Japanese line routine writes for the line (4 bytes per input byte and 8 for
// the shifts at its ends), so that no output is cut there that the full area would keep; else
// OutputBuffer.
inline unsigned char* Area(Stream& output, std::size_t length, std::size_t* capacity) {
  std::size_t room = static_cast<std::size_t>(output.end - output.pos);
  if (!output.text && (room >= kFilterBufferSize || room > 4 * length + 8)) {
    *capacity = room < kFilterBufferSize ? room : kFilterBufferSize;
    return output.pos;
  }
  *capacity = kFilterBufferSize;
  return OutputBuffer;
}

// The last LF in [from, to), or nullptr. Eight bytes a step back while no LF is among them: a
// word xor-ed with LFs has a zero byte exactly where it held one.
inline const unsigned char* LastLineEnd(const unsigned char* from, const unsigned char* to) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  while (to - from >= 8) {
    std::uint64_t word;
    std::memcpy(&word, to - 8, 8);
    word ^= kOnes * '\n';
    if (((word - kOnes) & ~word & (kOnes << 7)) != 0) break;
    to -= 8;
  }
  while (to > from) {
    if (*--to == '\n') return to;
  }
  return nullptr;
}

// The end of the whole lines [from, to) (`to` follows an LF) up to the first one longer than
// `limit` bytes: a line that starts at `from` is short when an LF lies in its first `limit`
// bytes, and so are all lines up to the last such LF.
inline const unsigned char* ShortLinesEnd(const unsigned char* from, const unsigned char* to,
                                          std::size_t limit) {
  while (static_cast<std::size_t>(to - from) > limit) {
    const unsigned char* lf = LastLineEnd(from, from + limit);
    if (lf == nullptr) return from;
    from = lf + 1;
  }
  return to;
}

// The lines of a file: the whole lines of the input window before its first zero byte, up to the
// first one longer than `safeLine` bytes, go to wholeLines(from, to) in one call each time the
// window is entered; the line that holds the zero, runs past the window or is too long comes
// from a LineReader and goes to oneLine(line, length), so that the limits of a line apply to it
// as they do line by line.
template <typename WholeLines, typename OneLine>
void ConvertByWindows(Stream& input, std::size_t safeLine, WholeLines wholeLines, OneLine oneLine) {
  LineReader reader(input);
  const unsigned char* line = nullptr;
  std::size_t length = 0;
  // The first zero byte of the window at or after its position, or the window's end; null when
  // not searched since the window was last refilled.
  const unsigned char* zero = nullptr;
  // `zero` when the window before it was searched for an LF and held none after the position
  // then: a line longer than the line limit is not searched again for each of its pieces.
  const unsigned char* noLineEnd = nullptr;
  for (;;) {
    if (input.pos < input.end) {
      if (zero == nullptr || zero < input.pos) {
        const void* found =
            std::memchr(input.pos, 0, static_cast<std::size_t>(input.end - input.pos));
        zero = found != nullptr ? static_cast<const unsigned char*>(found) : input.end;
      }
      const unsigned char* lf = zero == noLineEnd ? nullptr : LastLineEnd(input.pos, zero);
      if (lf == nullptr) noLineEnd = zero;
      if (lf != nullptr) {
        const unsigned char* end = ShortLinesEnd(input.pos, lf + 1, safeLine);
        wholeLines(static_cast<const unsigned char*>(input.pos), end);
        input.pos += end - input.pos;
      }
    }
    if (!reader.Next(&line, &length)) break;
    if (line == LineBuffer) zero = noLineEnd = nullptr;  // read across a refill of the window
    oneLine(line, length);
  }
}

// Emits the `size` bytes converted into the area Area gave.
inline void Emit(Stream& output, const unsigned char* area, std::size_t size) {
  if (area == output.pos) {
    output.pos += size;
  } else {
    platform::WriteBytes(output, area, size);
  }
}

}  // namespace japanese_lines
