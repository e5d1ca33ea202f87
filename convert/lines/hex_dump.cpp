// Rules of this file: a dump row is built in full by WriteDumpRow into an area of at least
// kDumpRowBytes; FormatDumpRow is the checked form that honours any capacity. The kernels of
// lines_blocks.h load only 16 bytes that lie in the row, line or window at hand, and store only
// into room checked before the step; the plain rules beside them take everything else.
#include "convert/lines/hex_dump.h"

#include <array>
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/core/hex_digit.h"
#include "convert/core/line_io.h"
#include "convert/core/sjis.h"
#include "convert/lines/lines_blocks.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Two upper-case hexadecimal digits for every byte value: kHexPairs[2 * b], kHexPairs[2 * b + 1].
constexpr std::array<char, 512> kHexPairs = [] {
  std::array<char, 512> t{};
  for (int b = 0; b < 256; ++b) {
    t[2 * b] = kDigits[b >> 4];
    t[2 * b + 1] = kDigits[b & 15];
  }
  return t;
}();

// How a byte shows in the character column.
enum class DumpChar : std::uint8_t { Dot, Self, Lead };

// 0x20-0x7E and the half-width katakana 0xA1-0xDF show as themselves; lead bytes show with their
// trail byte when it is in the same row; everything else is a dot.
constexpr std::array<DumpChar, 256> kDumpChars = [] {
  std::array<DumpChar, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) {
      t[b] = DumpChar::Self;
    } else if (IsShiftJisLead(static_cast<unsigned char>(b))) {
      t[b] = DumpChar::Lead;
    } else {
      t[b] = DumpChar::Dot;
    }
  }
  return t;
}();

// The character of a byte on its own in the low 8 bits (itself or a dot: a lead byte is a dot
// until its trail byte is known), and kLeadFlag for a lead byte.
constexpr std::uint16_t kLeadFlag = 0x100;
constexpr std::array<std::uint16_t, 256> kShownAlone = [] {
  std::array<std::uint16_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = kDumpChars[b] == DumpChar::Self ? static_cast<std::uint16_t>(b) : '.';
    if (kDumpChars[b] == DumpChar::Lead) t[b] |= kLeadFlag;
  }
  return t;
}();

// " XY?": a space and the two digits of every byte value, as the four bytes of one store whose
// last byte the next field overwrites.
constexpr std::array<std::array<char, 4>, 256> kHexFields = [] {
  std::array<std::array<char, 4>, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = {' ', kDigits[b >> 4], kDigits[b & 15], ' '};
  return t;
}();

constexpr std::array<bool, 256> kTrailBytes = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = IsShiftJisTrail(static_cast<unsigned char>(b));
  return t;
}();

// Row layout: offset 0-8, byte field p at 9 + 3p (+ 2 from p = 8 on, after " -" at 33),
// " *" at 59, characters at 61-76, "*\n" at 77.
constexpr std::size_t kFieldStart = 9;
constexpr std::size_t kMiddleMark = 33;
constexpr std::size_t kCharsStart = 61;
constexpr std::size_t kRowEnd = 77;
constexpr std::size_t kRowCount = 16;

// The character column: every byte as shown alone, then, only in a row that holds a lead byte,
// the double-byte characters put back in order from the left.
void WriteDumpChars(const unsigned char* bytes, std::size_t count, char* chars) {
  std::uint16_t flags = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t shown = kShownAlone[bytes[i]];
    chars[i] = static_cast<char>(shown);
    flags |= shown;
  }
  for (std::size_t i = count; i < kRowCount; ++i) chars[i] = ' ';
  if ((flags & kLeadFlag) == 0) return;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (kDumpChars[bytes[i]] == DumpChar::Lead && kTrailBytes[bytes[i + 1]]) {
      chars[i] = static_cast<char>(bytes[i]);
      chars[i + 1] = static_cast<char>(bytes[i + 1]);
      ++i;
    }
  }
}

// The character column of a full row by the plain rule or, with the kernel, 16 bytes at once.
struct PlainChars {
  static void Write(const unsigned char* bytes, char* chars);
};
#if defined(ULVANE_SSE2_BLOCKS)
struct Sse2Chars {
  static void Write(const unsigned char* bytes, char* chars) { WriteFullDumpChars(bytes, chars); }
};
#endif

void WriteHexPair(char* at, unsigned char b) {
  std::memcpy(at, &kHexPairs[2 * b], 2);
}

// The offset as eight digits and the star: the first kFieldStart bytes of a row.
void WriteOffset(char* row, std::uint32_t offset) {
  WriteHexPair(row, static_cast<unsigned char>(offset >> 24));
  WriteHexPair(row + 2, static_cast<unsigned char>(offset >> 16));
  WriteHexPair(row + 4, static_cast<unsigned char>(offset >> 8));
  WriteHexPair(row + 6, static_cast<unsigned char>(offset));
  row[8] = '*';
}

void WriteMarks(char* row) {
  row[kMiddleMark] = ' ';
  row[kMiddleMark + 1] = '-';
  row[kCharsStart - 2] = ' ';
  row[kCharsStart - 1] = '*';
}

// A full row from its field area on: the 16 fields, the marks, the characters and the end.
template <class Chars>
[[gnu::always_inline]] inline void WriteFullRowBody(const unsigned char* bytes, char* row) {
  // Each store runs one byte into the next field, or into the " -" and " *" written after.
  for (std::size_t p = 0; p < kRowCount; ++p) {
    std::memcpy(row + kFieldStart + 3 * p + (p >= 8 ? 2 : 0), kHexFields[bytes[p]].data(), 4);
  }
  WriteMarks(row);
  Chars::Write(bytes, row + kCharsStart);
  row[kRowEnd] = '*';
  row[kRowEnd + 1] = '\n';
}

// Writes the kDumpRowBytes bytes of a row (no terminator); count is 1 to 16.
void WriteDumpRow(const unsigned char* bytes, std::size_t count, char* row, std::uint32_t offset) {
  WriteOffset(row, offset);
  if (count == kRowCount) {
    WriteFullRowBody<PlainChars>(bytes, row);
    return;
  }
  for (std::size_t p = 0; p < kRowCount; ++p) {
    char* field = row + kFieldStart + 3 * p + (p >= 8 ? 2 : 0);
    field[0] = ' ';
    if (p < count) {
      WriteHexPair(field + 1, bytes[p]);
    } else {
      field[1] = ' ';
      field[2] = ' ';
    }
  }
  WriteMarks(row);
  WriteDumpChars(bytes, count, row + kCharsStart);
  row[kRowEnd] = '*';
  row[kRowEnd + 1] = '\n';
}

// The last two offset digits and the star of the 16 rows of each 256 bytes: "X0*" with the
// row's digit X, and a fourth byte that the first byte field overwrites.
constexpr std::array<std::array<char, 4>, 16> kOffsetEnds = [] {
  std::array<std::array<char, 4>, 16> t{};
  for (int d = 0; d < 16; ++d) t[d] = {kDigits[d], '0', '*', ' '};
  return t;
}();

// Full rows from bytes[0..16 * rows) into out, one after another; the offset of the first is
// `offset`, a multiple of 16. Only the last two offset digits change within 256 bytes, and the
// very last is always 0: the first six are made once for each 256 bytes.
template <class Chars>
[[gnu::always_inline]] inline void WriteFullRowsWith(const unsigned char* bytes, std::size_t rows,
                                                     char* out, std::uint32_t offset) {
  char* row = out;
  const unsigned char* const end = bytes + rows * kRowCount;
  while (bytes != end) {
    char top[kFieldStart];
    WriteOffset(top, offset);
    // The rows of these 256 bytes that the block holds, by their next-to-last offset digit.
    const unsigned first = offset >> 4 & 15;
    const auto left = static_cast<std::size_t>(end - bytes) / kRowCount;
    const unsigned last = left < 16 - first ? first + static_cast<unsigned>(left) : 16;
    for (unsigned digit = first; digit < last; ++digit, bytes += kRowCount, row += kDumpRowBytes) {
      std::memcpy(row, top, 8);
      std::memcpy(row + 6, kOffsetEnds[digit].data(), 4);
      WriteFullRowBody<Chars>(bytes, row);
    }
    offset += (last - first) * kRowCount;
  }
}

void PlainChars::Write(const unsigned char* bytes, char* chars) {
  WriteDumpChars(bytes, kRowCount, chars);
}

void WriteFullRows(const unsigned char* bytes, std::size_t rows, char* out, std::uint32_t offset) {
  WriteFullRowsWith<PlainChars>(bytes, rows, out, offset);
}
#if defined(ULVANE_SSE2_BLOCKS)
void WriteFullRowsSse2(const unsigned char* bytes, std::size_t rows, char* out,
                       std::uint32_t offset) {
  WriteFullRowsWith<Sse2Chars>(bytes, rows, out, offset);
}
#endif

}  // namespace

std::size_t FormatDumpRow(const unsigned char* bytes, std::size_t count, char* row,
                          std::size_t capacity, std::uint32_t offset) {
  if (capacity == 0) return 0;
  if (count > kRowCount) count = kRowCount;
  if (count == 0) {
    row[0] = 0;
    return 0;
  }
  if (capacity > kDumpRowBytes) {
    WriteDumpRow(bytes, count, row, offset);
    row[kDumpRowBytes] = 0;
    return kDumpRowBytes;
  }
  char full[kDumpRowBytes];
  WriteDumpRow(bytes, count, full, offset);
  std::memcpy(row, full, capacity - 1);
  row[capacity - 1] = 0;
  return capacity - 1;
}

void DecodeHexDigits(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size) {
  const std::size_t capacity = *size;
  std::size_t produced = 0;
  unsigned value = 0;
  unsigned half = 0;  // 1 while one digit of the pair is pending
  std::size_t i = 0;
#if defined(ULVANE_SSE2_BLOCKS)
  if (UseBlocks()) {
    HexPending pending;
    i = DecodeHexDigitBlocks(line, length, capacity, pending, out, &produced);
    value = pending.value;
    half = pending.half;
  }
#endif
  // Two digits side by side with no digit pending make one byte; anything else takes the
  // general step below, which leaves `half` at 0 again after a completed pair.
  while (i < length && produced < capacity) {
    // The common layout, a pair and one separator: three bytes at a time.
    while (half == 0 && length - i >= 3 && produced < capacity) {
      unsigned a = kHexDigitValues[line[i]];
      unsigned b = kHexDigitValues[line[i + 1]];
      if ((a | b) > 15 || kHexDigitValues[line[i + 2]] != kNotHexDigit) break;
      out[produced++] = static_cast<unsigned char>(a << 4 | b);
      i += 3;
    }
    if (i == length || produced == capacity) break;
    unsigned high = kHexDigitValues[line[i]];
    if (half == 0 && high != kNotHexDigit && i + 1 < length) {
      unsigned low = kHexDigitValues[line[i + 1]];
      if (low != kNotHexDigit) {
        out[produced++] = static_cast<unsigned char>(high << 4 | low);
        i += 2;
        continue;
      }
    }
    // Without branches on the data: every digit is shifted into the value, whose low byte is
    // 16 * d1 + d2 once a pair d1 d2 is complete; it is stored at every byte and kept only then.
    unsigned digit = high;
    unsigned isDigit = digit != kNotHexDigit ? 1u : 0u;
    value = isDigit != 0 ? (value << 4) | digit : value;
    out[produced] = static_cast<unsigned char>(value);
    produced += isDigit & half;
    half ^= isDigit;
    ++i;
  }
  *size = produced;
}

bool DumpHex(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  // Whole rows are formatted straight from the input window, as many as an output area holds;
  // a row that the window cuts is read across the refill, and a short row can only be the last.
  constexpr std::size_t kRowsPerBlock = kFilterBufferSize / kDumpRowBytes;
#if defined(ULVANE_SSE2_BLOCKS)
  const bool blocks = UseBlocks();
#endif
  std::uint32_t offset = 0;
  while (platform::FillWindow(*in)) {
    auto rows = static_cast<std::size_t>(in->end - in->pos) / kRowCount;
    // Room is asked for the most a stream gives, though a block uses at most a quarter of it:
    // the buffer is then flushed soon after it passes a whole number of write units, and only
    // the few bytes past them move to its front.
    unsigned char* direct = platform::ReserveBytes(*out, platform::kStreamBufferSize);
    LineOutput area =
        direct != nullptr ? LineOutput{direct, true} : LineOutput{OutputBuffer, false};
    char* first = reinterpret_cast<char*>(area.area);
    if (rows == 0) {
      unsigned char bytes[kRowCount];
      std::size_t got = platform::ReadBytes(*in, bytes, kRowCount);
      WriteDumpRow(bytes, got, first, offset);
      EmitOutput(*out, area, kDumpRowBytes);
      offset += kRowCount;
      if (got < kRowCount) break;
      continue;
    }
    if (rows > kRowsPerBlock) rows = kRowsPerBlock;
#if defined(ULVANE_SSE2_BLOCKS)
    if (blocks) {
      WriteFullRowsSse2(in->pos, rows, first, offset);
    } else
#endif
    {
      WriteFullRows(in->pos, rows, first, offset);
    }
    in->pos += rows * kRowCount;
    offset += static_cast<std::uint32_t>(rows * kRowCount);
    EmitOutput(*out, area, rows * kDumpRowBytes);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

// The input window is decoded in place, in runs of at most kFilterBufferSize bytes, so that one
// output area holds what a run makes (at most half its size). The lines are those
// NextFilterLine delivers, ended by LF or cut at kMaxLineBytes; a digit still pending where one
// ends is dropped.
bool DecodeHexText(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  HexPending pending;
  std::size_t lineLeft = kMaxLineBytes;  // bytes the current line may still take
#if defined(ULVANE_SSE2_BLOCKS)
  const bool blocks = UseBlocks();
#endif
  while (platform::FillWindow(*in)) {
    const unsigned char* p = in->pos;
    std::size_t n = static_cast<std::size_t>(in->end - in->pos);
    if (n > kFilterBufferSize) n = kFilterBufferSize;
    LineOutput area = OutputArea(*out);
    unsigned char* o = area.area;
    std::size_t produced = 0;
    std::size_t i = 0;
    while (i < n) {
#if defined(ULVANE_SSE2_BLOCKS)
      // A block never reaches the end of a cut line, so only its LFs end lines.
      if (blocks && n - i >= 16 && lineLeft > 16) {
        i += DecodeHexTextBlocks(p + i, n - i, pending, lineLeft, o, &produced);
        continue;
      }
#endif
      unsigned char c = p[i++];
      unsigned digit = kHexDigitValues[c];
      if (digit != kNotHexDigit) {
        pending.value = (pending.value << 4) | digit;
        o[produced] = static_cast<unsigned char>(pending.value);
        produced += pending.half;
        pending.half ^= 1;
      }
      if (c == '\n' || --lineLeft == 0) {
        pending.half = 0;
        lineLeft = kMaxLineBytes;
      }
    }
    in->pos += n;
    EmitOutput(*out, area, produced);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
