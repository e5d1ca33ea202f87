// Rules of this file: a dump row is built in full by WriteDumpRow into an area of at least
// kDumpRowBytes; FormatDumpRow is the checked form that honours any capacity.
#include "convert/lines/hex_dump.h"

#include <array>
#include <cstring>

#include "convert/core/filter_stream.h"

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

// Shift-JIS byte classes: lead 0x81-0x9F, 0xE0-0xFC; trail 0x40-0x7E, 0x80-0xFC.
constexpr bool IsLeadByte(int b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
constexpr bool IsTrailByte(int b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// 0x20-0x7E and the half-width katakana 0xA1-0xDF show as themselves; lead bytes show with their
// trail byte when it is in the same row; everything else is a dot.
constexpr std::array<DumpChar, 256> kDumpChars = [] {
  std::array<DumpChar, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) {
      t[b] = DumpChar::Self;
    } else if (IsLeadByte(b)) {
      t[b] = DumpChar::Lead;
    } else {
      t[b] = DumpChar::Dot;
    }
  }
  return t;
}();

constexpr std::array<bool, 256> kTrailBytes = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = IsTrailByte(b);
  return t;
}();

// Value of a hexadecimal digit "0"-"9", "A"-"F", "a"-"f"; kNotDigit for every other byte.
constexpr unsigned char kNotDigit = 0xFF;
constexpr std::array<unsigned char, 256> kHexValues = [] {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = kNotDigit;
  for (int d = 0; d < 10; ++d) t['0' + d] = static_cast<unsigned char>(d);
  for (int d = 0; d < 6; ++d) {
    t['A' + d] = static_cast<unsigned char>(10 + d);
    t['a' + d] = static_cast<unsigned char>(10 + d);
  }
  return t;
}();

// Row layout: offset 0-8, byte field p at 9 + 3p (+ 2 from p = 8 on, after " -" at 33),
// " *" at 59, characters at 61-76, "*\n" at 77.
constexpr std::size_t kFieldStart = 9;
constexpr std::size_t kMiddleMark = 33;
constexpr std::size_t kCharsStart = 61;
constexpr std::size_t kRowEnd = 77;
constexpr std::size_t kRowCount = 16;

// Writes the kDumpRowBytes bytes of a row (no terminator); count is 1 to 16.
void WriteDumpRow(const unsigned char* bytes, std::size_t count, char* row, std::uint32_t offset) {
  for (int i = 0; i < 4; ++i) {
    unsigned b = (offset >> (24 - 8 * i)) & 0xFF;
    row[2 * i] = kHexPairs[2 * b];
    row[2 * i + 1] = kHexPairs[2 * b + 1];
  }
  row[8] = '*';
  for (std::size_t p = 0; p < kRowCount; ++p) {
    char* field = row + kFieldStart + 3 * p + (p >= 8 ? 2 : 0);
    field[0] = ' ';
    if (p < count) {
      field[1] = kHexPairs[2 * bytes[p]];
      field[2] = kHexPairs[2 * bytes[p] + 1];
    } else {
      field[1] = ' ';
      field[2] = ' ';
    }
  }
  row[kMiddleMark] = ' ';
  row[kMiddleMark + 1] = '-';
  row[kCharsStart - 2] = ' ';
  row[kCharsStart - 1] = '*';
  char* chars = row + kCharsStart;
  std::size_t i = 0;
  while (i < count) {
    unsigned char b = bytes[i];
    switch (kDumpChars[b]) {
      case DumpChar::Self:
        chars[i++] = static_cast<char>(b);
        break;
      case DumpChar::Lead:
        if (i + 1 < count && kTrailBytes[bytes[i + 1]]) {
          chars[i] = static_cast<char>(b);
          chars[i + 1] = static_cast<char>(bytes[i + 1]);
          i += 2;
        } else {
          chars[i++] = '.';
        }
        break;
      case DumpChar::Dot:
        chars[i++] = '.';
        break;
    }
  }
  for (; i < kRowCount; ++i) chars[i] = ' ';
  row[kRowEnd] = '*';
  row[kRowEnd + 1] = '\n';
}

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
  bool half = false;  // one digit of the pair is pending
  for (std::size_t i = 0; i < length && produced < capacity; ++i) {
    unsigned digit = kHexValues[line[i]];
    if (digit == kNotDigit) continue;
    // A pair of digits d1 d2 is the byte 16 * d1 + d2.
    value = value * 16 + digit;
    if (half) {
      out[produced++] = static_cast<unsigned char>(value);
      value = 0;
    }
    half = !half;
  }
  *size = produced;
}

bool DumpHex(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  // As many rows as OutputBuffer holds are read into LineBuffer and formatted at once; every
  // block but the last is whole rows, so the offsets and rows are those of 16 bytes at a time.
  constexpr std::size_t kRowsPerBlock = kFilterBufferSize / kDumpRowBytes;
  constexpr std::size_t kBlockBytes = kRowsPerBlock * kRowCount;
  static_assert(kBlockBytes <= kFilterBufferSize);
  std::uint32_t offset = 0;
  for (;;) {
    std::size_t got = platform::ReadBytes(*in, LineBuffer, kBlockBytes);
    if (got == 0) break;
    char* row = reinterpret_cast<char*>(OutputBuffer);
    for (std::size_t at = 0; at < got; at += kRowCount) {
      std::size_t n = got - at < kRowCount ? got - at : kRowCount;
      WriteDumpRow(LineBuffer + at, n, row, offset);
      row += kDumpRowBytes;
      offset += kRowCount;
    }
    platform::WriteBytes(*out, OutputBuffer,
                         static_cast<std::size_t>(row - reinterpret_cast<char*>(OutputBuffer)));
    if (got < kBlockBytes) break;
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool DecodeHexText(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  for (std::size_t length = ReadFilterLine(in); length > 0; length = ReadFilterLine(in)) {
    std::size_t size = kFilterBufferSize;
    DecodeHexDigits(LineBuffer, length, OutputBuffer, &size);
    platform::WriteBytes(*out, OutputBuffer, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
