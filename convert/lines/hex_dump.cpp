// Rules of this file: a dump row is built in full by WriteDumpRow into an area of at least
// kDumpRowBytes; FormatDumpRow is the checked form that honours any capacity. The 16-byte steps
// (built where the compiler targets SSE2) load only 16 bytes that lie in the row, line or window
// at hand, and store only into room checked before the step; every other build, and the ends
// of lines and windows, take the byte-by-byte forms beside them.
#include "convert/lines/hex_dump.h"

#include <array>
#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/lines/line_output.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Sixteen bytes classified at once: bit i of `digits` is set when byte i is a hexadecimal digit,
// and lane i of `values` then holds its value (0 for any other byte); bit i of `lineEnds` is set
// when byte i is LF.
struct HexBlock {
  __m128i values;
  unsigned digits;
  unsigned lineEnds;
};

// "0"-"9" are b - '0' in 0-9; "A"-"F" and "a"-"f" are (b | 0x20) - 'a' in 0-5, since setting
// bit 5 maps exactly 0x41-0x46 and 0x61-0x66 to 0x61-0x66.
inline HexBlock ClassifyHexBlock(const unsigned char* p) {
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i decimal = _mm_sub_epi8(b, _mm_set1_epi8('0'));
  __m128i isDecimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  __m128i letter = _mm_sub_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  __m128i values = _mm_or_si128(_mm_and_si128(isDecimal, decimal),
                                _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  auto digits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(isDecimal, isLetter)));
  auto lineEnds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('\n'))));
  return {values, digits, lineEnds};
}

// Lane i: 16 * value i + value i + 1, the byte of a pair that starts at i (values are at most
// 15, so neither the shift nor the sum crosses a lane).
inline __m128i PairValues(__m128i values) {
  return _mm_add_epi8(_mm_slli_epi16(values, 4), _mm_srli_si128(values, 1));
}

// Stores bytes 0, 3, 6, 9 and 12 of `v` at out[0..5), taken from its 16-bit lanes 0, 1, 3, 4, 6.
inline void StoreEveryThirdByte(__m128i v, unsigned char* out) {
  out[0] = static_cast<unsigned char>(_mm_extract_epi16(v, 0));
  out[1] = static_cast<unsigned char>(_mm_extract_epi16(v, 1) >> 8);
  out[2] = static_cast<unsigned char>(_mm_extract_epi16(v, 3));
  out[3] = static_cast<unsigned char>(_mm_extract_epi16(v, 4) >> 8);
  out[4] = static_cast<unsigned char>(_mm_extract_epi16(v, 6));
}

// Digits shifted in so far (its low byte is the pair once two are in) and whether one digit of
// a pair is pending.
struct HexPending {
  unsigned value = 0;
  unsigned half = 0;
};

// Decodes from the start of a classified block into out + *produced, which has room for 9
// bytes (8 pairs and the store of a pending digit), and returns the bytes consumed, 1 to 16.
// An LF among `ends` drops a pending digit; pass 0 where LF is a byte like any other.
inline std::size_t DecodeHexBlock(const HexBlock& block, unsigned ends, HexPending& pending,
                                  unsigned char* out, std::size_t* produced) {
  const unsigned digits = block.digits;
  if (pending.half == 0) {
    if ((digits & 0x7FFF) == 0x36DB) {
      // Five pairs each followed by one other byte, the usual layout.
      StoreEveryThirdByte(PairValues(block.values), out + *produced);
      *produced += 5;
      return 15;
    }
    if (digits != 0xFFFF) {
      // Up to the last byte that is not a digit, when every run of digits there is a pair
      // (every digit starts a run or follows the start of one, and nothing follows that):
      // each pair is the byte of its first digit in PairValues, and the other bytes change
      // nothing while no digit is pending.
      auto last = static_cast<unsigned>(31 - __builtin_clz(~digits & 0xFFFF));
      unsigned span = digits & ((2u << last) - 1);
      unsigned starts = span & ~(span << 1);
      if ((starts | starts << 1) == span) {
        alignas(16) unsigned char pairs[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(pairs), PairValues(block.values));
        std::size_t at = *produced;
        for (; starts != 0; starts &= starts - 1) out[at++] = pairs[__builtin_ctz(starts)];
        *produced = at;
        return last + 1;
      }
    }
    if ((digits & 3) == 3) {
      // Pairs side by side: the value of each pair is the low byte of its 16-bit lane.
      auto run = static_cast<unsigned>(__builtin_ctz(~digits));  // leading digits, 2 to 16
      __m128i pairs = _mm_and_si128(PairValues(block.values), _mm_set1_epi16(0xFF));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + *produced), _mm_packus_epi16(pairs, pairs));
      *produced += run / 2;
      return run & ~1u;
    }
  }
  // Any other layout: the digits and line ends of the block in order, as in the byte step.
  alignas(16) unsigned char values[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(values), block.values);
  unsigned value = pending.value;
  unsigned half = pending.half;
  std::size_t at = *produced;
  for (unsigned rest = digits | ends; rest != 0; rest &= rest - 1) {
    auto k = static_cast<unsigned>(__builtin_ctz(rest));
    if ((ends >> k & 1) != 0) {
      half = 0;
      continue;
    }
    value = (value << 4) | values[k];
    out[at] = static_cast<unsigned char>(value);
    at += half;
    half ^= 1;
  }
  pending = {value, half};
  *produced = at;
  return 16;
}
#endif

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

#if defined(__SSE2__)
// Pair starts among 8 candidate positions (bit i: a lead byte at i with a trail byte after it),
// chosen from the left as the character column takes them: a start consumes the next position,
// which then cannot start a pair of its own.
constexpr std::array<std::uint8_t, 256> kPairStarts = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int starts = 0;
    for (int i = 0; i < 8; ++i) {
      if ((c >> i & 1) != 0) {
        starts |= 1 << i;
        ++i;
      }
    }
    t[c] = static_cast<std::uint8_t>(starts);
  }
  return t;
}();

// Pair starts of a full row from its 16 candidate bits: the low half first, and a pair that
// starts at position 7 takes position 8 from the high half.
inline unsigned PairStarts(unsigned candidates) {
  unsigned low = kPairStarts[candidates & 0xFF];
  unsigned high = kPairStarts[(candidates >> 8) & ~(low >> 7) & 0xFF];
  return low | high << 8;
}

// 0xFF in each lane whose byte lies in [lo, hi]: as unsigned bytes, b - lo <= hi - lo.
inline __m128i InRange(__m128i b, unsigned char lo, unsigned char hi) {
  __m128i d = _mm_sub_epi8(b, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
}

// 0xFF in byte i of entry m exactly when bit i of m is set: the lanes of 8 mask bits.
constexpr std::array<std::array<unsigned char, 8>, 256> kMaskLanes = [] {
  std::array<std::array<unsigned char, 8>, 256> t{};
  for (int m = 0; m < 256; ++m) {
    for (int i = 0; i < 8; ++i) t[m][i] = (m >> i & 1) != 0 ? 0xFF : 0;
  }
  return t;
}();

// 0xFF in lane i exactly when bit i of the 16-bit mask is set.
inline __m128i LanesOf(unsigned mask) {
  __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kMaskLanes[mask & 0xFF].data()));
  __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kMaskLanes[mask >> 8].data()));
  return _mm_unpacklo_epi64(low, high);
}

// The character column of a full row, 16 bytes at once: a byte shows as itself when it is
// printable alone or is one half of a lead-trail pair, otherwise as a dot.
// Lead bytes 0x81-0x9F and 0xE0-0xFC are, with bit 5 flipped, exactly 0xA1-0xDC; trail bytes
// are 0x40-0xFC without 0x7F.
inline void WriteFullDumpChars(const unsigned char* bytes, char* chars) {
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  __m128i shown = _mm_or_si128(InRange(b, 0x20, 0x7E), InRange(b, 0xA1, 0xDF));
  auto lead = static_cast<unsigned>(
      _mm_movemask_epi8(InRange(_mm_xor_si128(b, _mm_set1_epi8(0x20)), 0xA1, 0xDC)));
  if (lead != 0) {
    auto trail = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_andnot_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(0x7F)), InRange(b, 0x40, 0xFC))));
    // A lead byte at i pairs when byte i + 1, in the same row, is a trail byte.
    unsigned candidates = lead & (trail >> 1);
    if (candidates != 0) {
      unsigned starts = PairStarts(candidates);
      shown = _mm_or_si128(shown, LanesOf(starts | starts << 1));
    }
  }
  __m128i column =
      _mm_or_si128(_mm_and_si128(shown, b), _mm_andnot_si128(shown, _mm_set1_epi8('.')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chars), column);
}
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
inline void WriteFullRowBody(const unsigned char* bytes, char* row) {
  // Each store runs one byte into the next field, or into the " -" and " *" written after.
  for (std::size_t p = 0; p < kRowCount; ++p) {
    std::memcpy(row + kFieldStart + 3 * p + (p >= 8 ? 2 : 0), kHexFields[bytes[p]].data(), 4);
  }
  WriteMarks(row);
#if defined(__SSE2__)
  WriteFullDumpChars(bytes, row + kCharsStart);
#else
  WriteDumpChars(bytes, kRowCount, row + kCharsStart);
#endif
  row[kRowEnd] = '*';
  row[kRowEnd + 1] = '\n';
}

// Writes the kDumpRowBytes bytes of a row (no terminator); count is 1 to 16.
void WriteDumpRow(const unsigned char* bytes, std::size_t count, char* row, std::uint32_t offset) {
  WriteOffset(row, offset);
  if (count == kRowCount) {
    WriteFullRowBody(bytes, row);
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
#if defined(__SSE2__)
  // Sixteen bytes at a time while they are in the line and the area has room for the eight
  // bytes they can make at most, and for the store of a pending digit after them.
  HexPending pending;
  while (length - i >= 16 && capacity - produced > 8) {
    i += DecodeHexBlock(ClassifyHexBlock(line + i), 0, pending, out, &produced);
  }
  value = pending.value;
  half = pending.half;
#endif
  // Two digits side by side with no digit pending make one byte; anything else takes the
  // general step below, which leaves `half` at 0 again after a completed pair.
  while (i < length && produced < capacity) {
    // The common layout, a pair and one separator: three bytes at a time.
    while (half == 0 && length - i >= 3 && produced < capacity) {
      unsigned a = kHexValues[line[i]];
      unsigned b = kHexValues[line[i + 1]];
      if ((a | b) > 15 || kHexValues[line[i + 2]] != kNotDigit) break;
      out[produced++] = static_cast<unsigned char>(a << 4 | b);
      i += 3;
    }
    if (i == length || produced == capacity) break;
    unsigned high = kHexValues[line[i]];
    if (half == 0 && high != kNotDigit && i + 1 < length) {
      unsigned low = kHexValues[line[i + 1]];
      if (low != kNotDigit) {
        out[produced++] = static_cast<unsigned char>(high << 4 | low);
        i += 2;
        continue;
      }
    }
    // Without branches on the data: every digit is shifted into the value, whose low byte is
    // 16 * d1 + d2 once a pair d1 d2 is complete; it is stored at every byte and kept only then.
    unsigned digit = high;
    unsigned isDigit = digit != kNotDigit ? 1u : 0u;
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
  // As many rows as an output area holds are read into LineBuffer and formatted at once; every
  // block but the last is whole rows, so the offsets and rows are those of 16 bytes at a time.
  constexpr std::size_t kRowsPerBlock = kFilterBufferSize / kDumpRowBytes;
  constexpr std::size_t kBlockBytes = kRowsPerBlock * kRowCount;
  static_assert(kBlockBytes <= kFilterBufferSize);
  std::uint32_t offset = 0;
  // The offset digits and star of the current row: only the last pair changes from row to row,
  // the others at every 256 bytes.
  char offsetText[kFieldStart];
  for (;;) {
    std::size_t got = platform::ReadBytes(*in, LineBuffer, kBlockBytes);
    if (got == 0) break;
    LineOutput area = OutputArea(*out);
    char* first = reinterpret_cast<char*>(area.area);
    char* row = first;
    std::size_t at = 0;
    for (; got - at >= kRowCount; at += kRowCount) {
      if ((offset & 0xFF) == 0) {
        WriteOffset(offsetText, offset);
      } else {
        WriteHexPair(offsetText + 6, static_cast<unsigned char>(offset));
      }
      std::memcpy(row, offsetText, kFieldStart);
      WriteFullRowBody(LineBuffer + at, row);
      row += kDumpRowBytes;
      offset += kRowCount;
    }
    if (at < got) {
      WriteDumpRow(LineBuffer + at, got - at, row, offset);
      row += kDumpRowBytes;
    }
    EmitOutput(*out, area, static_cast<std::size_t>(row - first));
    if (got < kBlockBytes) break;
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

#if defined(__SSE2__)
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
  while (platform::FillWindow(*in)) {
    const unsigned char* p = in->pos;
    std::size_t n = static_cast<std::size_t>(in->end - in->pos);
    if (n > kFilterBufferSize) n = kFilterBufferSize;
    LineOutput area = OutputArea(*out);
    unsigned char* o = area.area;
    std::size_t produced = 0;
    std::size_t i = 0;
    while (i < n) {
      // A block never reaches the end of a cut line, so only its LFs end lines.
      if (n - i >= 16 && lineLeft > 16) {
        HexBlock block = ClassifyHexBlock(p + i);
        std::size_t used = DecodeHexBlock(block, block.lineEnds, pending, o, &produced);
        unsigned ends = block.lineEnds & ((1u << used) - 1);
        if (ends == 0) {
          lineLeft -= used;
        } else {
          auto last = static_cast<std::size_t>(31 - __builtin_clz(ends));
          lineLeft = kMaxLineBytes - (used - 1 - last);
        }
        i += used;
        continue;
      }
      unsigned char c = p[i++];
      unsigned digit = kHexValues[c];
      if (digit != kNotDigit) {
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
#else
bool DecodeHexText(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  const unsigned char* line = nullptr;
  for (std::size_t length = NextFilterLine(*in, &line); length > 0;
       length = NextFilterLine(*in, &line)) {
    std::size_t size = kFilterBufferSize;
    LineOutput area = OutputArea(*out);
    DecodeHexDigits(line, length, area.area, &size);
    EmitOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
#endif
