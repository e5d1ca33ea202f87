// Rules of this file: a dump row is built in full by WriteDumpRow into an area of at least
// kDumpRowBytes; FormatDumpRow is the checked form that honours any capacity. The 16-byte steps
// (SSE2 and SSSE3, each where the processor has it) load only 16 bytes that
// lie in the row, line or window at hand, and store only into room checked before the step;
// every other build, and the ends of lines and windows, take the byte-by-byte forms beside them.
#include "convert/lines/hex_dump.h"

#include <array>
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/lines/line_output.h"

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

// Digits shifted in so far (its low byte is the pair once two are in) and whether one digit of
// a pair is pending.
struct HexPending {
  unsigned value = 0;
  unsigned half = 0;
};

#if defined(ULVANE_SSE2_BLOCKS)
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

// DecodeHexDigits by blocks from line[i] while 16 bytes are in the line and the area has room
// for the eight bytes they can make at most, and for the store of a pending digit after them;
// returns where it stopped.
std::size_t DecodeHexDigitBlocks(const unsigned char* line, std::size_t length,
                                 std::size_t capacity, HexPending& pending, unsigned char* out,
                                 std::size_t* produced) {
  std::size_t i = 0;
  while (length - i >= 16 && capacity - *produced > 8) {
    i += DecodeHexBlock(ClassifyHexBlock(line + i), 0, pending, out, produced);
  }
  return i;
}

// DecodeHexText by blocks from p while 16 bytes are in the window and the line in progress has
// more than 16 bytes left before its cut, so only LFs end lines inside a block; returns the
// bytes used. Each block stores at most 9 bytes at out + *produced, which has that room.
std::size_t DecodeHexTextBlocks(const unsigned char* p, std::size_t n, HexPending& pending,
                                std::size_t& lineLeft, unsigned char* out, std::size_t* produced) {
  std::size_t i = 0;
  while (n - i >= 16 && lineLeft > 16) {
    HexBlock block = ClassifyHexBlock(p + i);
    std::size_t used = DecodeHexBlock(block, block.lineEnds, pending, out, produced);
    unsigned ends = block.lineEnds & ((1u << used) - 1);
    if (ends == 0) {
      lineLeft -= used;
    } else {
      auto last = static_cast<std::size_t>(31 - __builtin_clz(ends));
      lineLeft = kMaxLineBytes - (used - 1 - last);
    }
    i += used;
  }
  return i;
}
#endif

// Which block forms run.
struct HexForms {
  bool sse2 = false;
  bool ssse3 = false;
};
HexForms FormsFor(HexBlocks blocks) {
  HexForms forms;
#if defined(ULVANE_SSE2_BLOCKS)
  forms.sse2 = blocks != HexBlocks::Plain && UseBlocks();
#if defined(ULVANE_SSSE3_BLOCKS)
  forms.ssse3 = blocks == HexBlocks::Auto && UseBlocks();
#endif
#endif
  return forms;
}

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

#if defined(ULVANE_SSE2_BLOCKS)
// Pair starts of a full row from its candidate bits (bit i: a lead byte at i with a trail byte
// after it), chosen from the left as the character column takes them: a start consumes the
// next position, so each run of candidates pairs at every other position from its first.
// Adding the starts of the runs that begin at even positions carries through exactly those
// runs and clears them, which tells them apart from the runs that begin at odd ones.
inline unsigned PairStarts(unsigned candidates) {
  constexpr unsigned kEven = 0x5555;
  unsigned runStarts = candidates & ~(candidates << 1);
  unsigned evenRuns = candidates & ~(candidates + (runStarts & kEven));
  return (evenRuns & kEven) | (candidates & ~evenRuns & ~kEven & 0xFFFF);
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
inline __m128i FullDumpChars(__m128i b) {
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
  return _mm_or_si128(_mm_and_si128(shown, b), _mm_andnot_si128(shown, _mm_set1_epi8('.')));
}

inline void WriteFullDumpChars(const unsigned char* bytes, char* chars) {
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chars), FullDumpChars(b));
}
#endif

// The character column of a full row, byte by byte or, with SSE2, 16 bytes at once.
struct PlainChars {
  static void Write(const unsigned char* bytes, char* chars);
};
#if defined(ULVANE_SSE2_BLOCKS)
struct Sse2Chars {
  static void Write(const unsigned char* bytes, char* chars) { WriteFullDumpChars(bytes, chars); }
};
#endif
// The form every build can use without a run-time check.
#if defined(ULVANE_SSE2_BLOCKS)
using FullRowChars = Sse2Chars;
#else
using FullRowChars = PlainChars;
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
    WriteFullRowBody<FullRowChars>(bytes, row);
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

// Full rows from bytes[0..16 * rows) into out, one after another; the offset of the first is
// `offset`. The offset digits and star of a row: only the last pair changes from row to row,
// the others at every 256 bytes.
template <class Chars>
[[gnu::always_inline]] inline void WriteFullRowsWith(const unsigned char* bytes, std::size_t rows,
                                                     char* out, std::uint32_t offset) {
  char offsetText[kFieldStart];
  WriteOffset(offsetText, offset);
  for (std::size_t r = 0; r < rows; ++r, offset += kRowCount) {
    if ((offset & 0xFF) == 0) {
      WriteOffset(offsetText, offset);
    } else {
      WriteHexPair(offsetText + 6, static_cast<unsigned char>(offset));
    }
    char* row = out + r * kDumpRowBytes;
    std::memcpy(row, offsetText, kFieldStart);
    WriteFullRowBody<Chars>(bytes + r * kRowCount, row);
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

#if defined(ULVANE_SSSE3_BLOCKS)
// What each byte of a full row holds, position by position (kRowStoreBytes of them, the last
// one past the row, written and then overwritten by the next row or left uncommitted).
enum class RowPart : std::uint8_t { Fixed, Offset, HighDigit, LowDigit, Char };
struct RowSlot {
  RowPart part = RowPart::Fixed;
  char fixed = 0;  // the byte itself, for Fixed
  int index = 0;   // the byte of the row (digits) or the character position (Char)
};

constexpr std::size_t kRowStoreBytes = 80;

constexpr std::array<RowSlot, kRowStoreBytes> kRowSlots = [] {
  std::array<RowSlot, kRowStoreBytes> t{};
  for (int i = 0; i < 8; ++i) t[i] = {RowPart::Offset, 0, i};
  t[8].fixed = '*';
  for (int p = 0; p < 16; ++p) {
    std::size_t field = kFieldStart + 3 * p + (p >= 8 ? 2 : 0);
    t[field].fixed = ' ';
    t[field + 1] = {RowPart::HighDigit, 0, p};
    t[field + 2] = {RowPart::LowDigit, 0, p};
  }
  t[kMiddleMark].fixed = ' ';
  t[kMiddleMark + 1].fixed = '-';
  t[kCharsStart - 2].fixed = ' ';
  t[kCharsStart - 1].fixed = '*';
  for (int i = 0; i < 16; ++i) t[kCharsStart + i] = {RowPart::Char, 0, i};
  t[kRowEnd].fixed = '*';
  t[kRowEnd + 1].fixed = '\n';
  return t;
}();

// A row is stored as five 16-byte pieces. The digits of byte p are lanes 2p and 2p + 1 of
// the 32 digit bytes in order (two vectors); piece k takes its digits from the 16 of them that
// start at kPieceDigitsFrom[k], and its character lanes from the column shifted into place.
constexpr int kPieceDigitsFrom[5] = {0, 0, 15, 16, 16};
constexpr int kMiddleDigitsFrom = kPieceDigitsFrom[2];  // an immediate operand

// Shuffle of each piece's digit lanes (0x80: no digit there), and its fixed bytes.
constexpr std::array<std::array<unsigned char, 16>, 5> kPieceShuffles = [] {
  std::array<std::array<unsigned char, 16>, 5> t{};
  for (int k = 0; k < 5; ++k) {
    for (int lane = 0; lane < 16; ++lane) {
      const RowSlot& slot = kRowSlots[16 * k + lane];
      int digit = 2 * slot.index + (slot.part == RowPart::LowDigit ? 1 : 0);
      bool isDigit = slot.part == RowPart::HighDigit || slot.part == RowPart::LowDigit;
      int from = digit - kPieceDigitsFrom[k];
      if (isDigit && (from < 0 || from > 15)) throw "digit outside its piece's source";
      t[k][lane] = isDigit ? static_cast<unsigned char>(from) : 0x80;
    }
  }
  return t;
}();

constexpr std::array<std::array<unsigned char, 16>, 5> kPieceFixed = [] {
  std::array<std::array<unsigned char, 16>, 5> t{};
  for (int k = 0; k < 5; ++k) {
    for (int lane = 0; lane < 16; ++lane) {
      t[k][lane] = static_cast<unsigned char>(kRowSlots[16 * k + lane].fixed);
    }
  }
  return t;
}();

// The character column starts at lane 13 of piece 3 and fills piece 4 from lane 0.
constexpr int kCharsLane = static_cast<int>(kCharsStart) - 48;
static_assert(kCharsLane == 13 && kRowSlots[kCharsStart].part == RowPart::Char &&
              kRowSlots[kRowEnd - 1].part == RowPart::Char);

// The offset's seventh digit in lane 6 for each of the 16 rows of 256 bytes; its last digit is
// always 0.
constexpr std::array<std::array<unsigned char, 16>, 16> kOffsetSeventh = [] {
  std::array<std::array<unsigned char, 16>, 16> t{};
  for (int k = 0; k < 16; ++k) {
    t[k][6] = static_cast<unsigned char>(kDigits[k]);
    t[k][7] = '0';
  }
  return t;
}();

inline __m128i LoadLanes(const std::array<unsigned char, 16>& lanes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data()));
}

// The first piece's fixed bytes with the offset's first six digits.
inline __m128i OffsetBase(std::uint32_t offset) {
  alignas(16) std::array<unsigned char, 16> lanes = kPieceFixed[0];
  std::memcpy(&lanes[0], &kHexPairs[2 * (offset >> 24)], 2);
  std::memcpy(&lanes[2], &kHexPairs[2 * (offset >> 16 & 0xFF)], 2);
  std::memcpy(&lanes[4], &kHexPairs[2 * (offset >> 8 & 0xFF)], 2);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes.data()));
}

// The character column of a full row from the nibbles of its bytes. A byte's classes are those
// its two nibbles share, each class a range of high nibbles with a range of low ones:
//   bit 0 high 2-6, B-D (0x20-0x6F, 0xB0-0xDF)    bit 1 high 7, low 0-E (0x70-0x7E)
//   bit 2 high A, low 1-F (0xA1-0xAF)              bit 3 high 8, low 1-F (0x81-0x8F)
//   bit 4 high 9, E (0x90-0x9F, 0xE0-0xEF)         bit 5 high F, low 0-C (0xF0-0xFC)
//   bit 6 high 4-6, 8-E (0x40-0x6F, 0x80-0xEF)
// so that a byte shows alone with bits 0-2, is a lead byte with bits 3-5 and a trail byte with
// bits 1, 5 and 6.
constexpr unsigned char kShownAloneClasses = 0x07;
constexpr unsigned char kLeadClasses = 0x38;
constexpr unsigned char kTrailClasses = 0x62;

inline __m128i FullDumpCharsSsse3(__m128i b, __m128i high, __m128i low) {
  const __m128i highClasses = _mm_setr_epi8(0, 0, 0x01, 0x01, 0x41, 0x41, 0x41, 0x02, 0x48, 0x50,
                                            0x44, 0x41, 0x41, 0x41, 0x50, 0x20);
  const __m128i lowClasses = _mm_setr_epi8(0x73, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
                                           0x7F, 0x7F, 0x7F, 0x7F, 0x5F, 0x5F, 0x5D);
  const __m128i zero = _mm_setzero_si128();
  __m128i classes =
      _mm_and_si128(_mm_shuffle_epi8(highClasses, high), _mm_shuffle_epi8(lowClasses, low));
  __m128i dots = _mm_cmpeq_epi8(
      _mm_and_si128(classes, _mm_set1_epi8(static_cast<char>(kShownAloneClasses))), zero);
  auto lead = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                  _mm_and_si128(classes, _mm_set1_epi8(static_cast<char>(kLeadClasses))), zero))) ^
              0xFFFF;
  auto trail =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_and_si128(classes, _mm_set1_epi8(static_cast<char>(kTrailClasses))), zero))) ^
      0xFFFF;
  // A lead byte at i pairs when byte i + 1, in the same row, is a trail byte. Computed for
  // every row, without a branch: rows with and without double-byte characters alternate
  // unpredictably in text.
  unsigned starts = PairStarts(lead & (trail >> 1));
  dots = _mm_andnot_si128(LanesOf(starts | starts << 1), dots);
  return _mm_or_si128(_mm_andnot_si128(dots, b), _mm_and_si128(dots, _mm_set1_epi8('.')));
}

// WriteFullRows with shuffles: the digits of 16 bytes are two table lookups by nibble, spread
// into the row's pieces. Every row stores kRowStoreBytes bytes: out needs one byte of room past
// the rows. The offset is a multiple of 16.
void WriteFullRowsSsse3(const unsigned char* bytes, std::size_t rows, char* out,
                        std::uint32_t offset) {
  const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDigits));
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i shuffle0 = LoadLanes(kPieceShuffles[0]);
  const __m128i shuffle1 = LoadLanes(kPieceShuffles[1]);
  const __m128i shuffle2 = LoadLanes(kPieceShuffles[2]);
  const __m128i shuffle3 = LoadLanes(kPieceShuffles[3]);
  const __m128i fixed1 = LoadLanes(kPieceFixed[1]);
  const __m128i fixed2 = LoadLanes(kPieceFixed[2]);
  const __m128i fixed3 = LoadLanes(kPieceFixed[3]);
  const __m128i fixed4 = LoadLanes(kPieceFixed[4]);
  __m128i base = OffsetBase(offset);
  for (std::size_t r = 0; r < rows; ++r, offset += kRowCount) {
    if ((offset & 0xFF) == 0) base = OffsetBase(offset);
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + r * kRowCount));
    __m128i highNibbles = _mm_and_si128(_mm_srli_epi16(b, 4), nibble);
    __m128i lowNibbles = _mm_and_si128(b, nibble);
    __m128i high = _mm_shuffle_epi8(digits, highNibbles);
    __m128i low = _mm_shuffle_epi8(digits, lowNibbles);
    __m128i first = _mm_unpacklo_epi8(high, low);   // digits of bytes 0-7
    __m128i second = _mm_unpackhi_epi8(high, low);  // digits of bytes 8-15
    __m128i chars = FullDumpCharsSsse3(b, highNibbles, lowNibbles);
    auto* row = reinterpret_cast<__m128i*>(out + r * kDumpRowBytes);
    __m128i piece0 = _mm_or_si128(_mm_shuffle_epi8(first, shuffle0), base);
    piece0 = _mm_or_si128(piece0, LoadLanes(kOffsetSeventh[offset >> 4 & 15]));
    _mm_storeu_si128(row, piece0);
    _mm_storeu_si128(row + 1, _mm_or_si128(_mm_shuffle_epi8(first, shuffle1), fixed1));
    __m128i middle = _mm_alignr_epi8(second, first, kMiddleDigitsFrom);
    _mm_storeu_si128(row + 2, _mm_or_si128(_mm_shuffle_epi8(middle, shuffle2), fixed2));
    __m128i piece3 = _mm_or_si128(_mm_shuffle_epi8(second, shuffle3), fixed3);
    _mm_storeu_si128(row + 3, _mm_or_si128(piece3, _mm_slli_si128(chars, kCharsLane)));
    _mm_storeu_si128(row + 4, _mm_or_si128(_mm_srli_si128(chars, 16 - kCharsLane), fixed4));
  }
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
                     std::size_t* size, HexBlocks blocks) {
  const std::size_t capacity = *size;
  std::size_t produced = 0;
  unsigned value = 0;
  unsigned half = 0;  // 1 while one digit of the pair is pending
  std::size_t i = 0;
#if defined(ULVANE_SSE2_BLOCKS)
  if (FormsFor(blocks).sse2) {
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

#if defined(ULVANE_SSSE3_BLOCKS)
// Set bits of every byte value.
constexpr std::array<unsigned char, 256> kBitCounts = [] {
  std::array<unsigned char, 256> t{};
  for (int m = 0; m < 256; ++m) t[m] = static_cast<unsigned char>(__builtin_popcount(m));
  return t;
}();

inline unsigned BitCount16(unsigned mask) {
  return kBitCounts[mask & 0xFF] + kBitCounts[mask >> 8];
}

// Lane h + j of entry [h][m]: the position of the j-th set bit of m, in order; 0 past the last,
// and 0x80 (a cleared lane) in lane 0 when h is 1, the place of a pending digit.
constexpr std::array<std::array<std::array<unsigned char, 16>, 256>, 2> kSetBitLanes = [] {
  std::array<std::array<std::array<unsigned char, 16>, 256>, 2> t{};
  for (int h = 0; h < 2; ++h) {
    for (int m = 0; m < 256; ++m) {
      int j = h;
      if (h == 1) t[h][m][0] = 0x80;
      for (int i = 0; i < 8; ++i) {
        if ((m >> i & 1) != 0) t[h][m][j++] = static_cast<unsigned char>(i);
      }
    }
  }
  return t;
}();

// A shuffle that moves lanes up by c (0 to 9) and clears the c lanes below.
constexpr std::array<std::array<unsigned char, 16>, 10> kLanesUp = [] {
  std::array<std::array<unsigned char, 16>, 10> t{};
  for (int c = 0; c <= 9; ++c) {
    for (int j = 0; j < 16; ++j) t[c][j] = j >= c ? static_cast<unsigned char>(j - c) : 0x80;
  }
  return t;
}();

// Decodes whole 16-byte blocks from p while n holds one more and the line in progress has
// more than 16 bytes left before its cut (so only LFs end lines inside a block); returns the
// bytes used. Each block stores 8 bytes at out + *produced, of which the pairs it completes
// count; out needs that room.
//
// The digits a line end leaves alone are taken out first: the last digit of each line in the
// block whose count (with a digit pending from before, for the first) is odd, or the pending
// digit itself. Every line then holds whole pairs, so the digits that remain pair up in order
// across the block: they are packed to the front (by the set-bit positions of each half), put
// behind a pending digit, and combined two by two as 16 * first + second.
std::size_t DecodeHexBlocksSsse3(const unsigned char* p, std::size_t n, HexPending& pending,
                                 std::size_t& lineLeft, unsigned char* out, std::size_t* produced) {
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i lowerA = _mm_set1_epi8('a');
  const __m128i five = _mm_set1_epi8(5);
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i ten = _mm_set1_epi8(10);
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i eight = _mm_set1_epi8(8);
  const __m128i weights = _mm_set1_epi16(0x0110);  // 16 for the first digit, 1 for the second
  std::size_t at = *produced;
  unsigned half = pending.half;
  unsigned last = pending.value & 15;  // value of the pending digit
  std::size_t left = lineLeft;
  std::size_t i = 0;
  for (; n - i >= 16 && left > 16; i += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // "0"-"9" are b - '0' in 0-9; "A"-"F" and "a"-"f" are (b | 0x20) - 'a' in 0-5. A digit's
    // value is the smaller of the two forms (the other wraps above 15).
    __m128i decimal = _mm_sub_epi8(b, zero);
    __m128i letter = _mm_sub_epi8(_mm_or_si128(b, lower), lowerA);
    __m128i isDigit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(decimal, nine), decimal),
                                   _mm_cmpeq_epi8(_mm_min_epu8(letter, five), letter));
    __m128i values = _mm_min_epu8(decimal, _mm_add_epi8(letter, ten));
    auto keep = static_cast<unsigned>(_mm_movemask_epi8(isDigit));
    auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, lf)));
    if (ends == 0) {
      left -= 16;
    } else if ((ends & (ends - 1)) == 0) {
      // One line end, at k, without a branch on the digits: the line holds the digits below
      // k; when their count with the pending digit is odd, the last of them is dropped, or the
      // pending digit when there is none (bit 0 is then no digit, so clearing it is harmless).
      unsigned line = keep & (ends - 1);
      unsigned odd = (BitCount16(line) + half) & 1;
      unsigned top = 0x80000000u >> __builtin_clz(line | 1);
      keep &= ~(top & (0u - odd));
      half &= line != 0 ? 1u : 0u;
      left = kMaxLineBytes - (15 - static_cast<std::size_t>(__builtin_ctz(ends)));
    } else {
      unsigned from = 0;
      unsigned carried = half;
      for (unsigned rest = ends; rest != 0; rest &= rest - 1) {
        auto k = static_cast<unsigned>(__builtin_ctz(rest));
        unsigned line = keep & ((1u << k) - 1) & ~((1u << from) - 1);
        if (((BitCount16(line) + carried) & 1) != 0) {
          if (line != 0) {
            keep &= ~(1u << (31 - __builtin_clz(line)));
          } else {
            half = 0;
          }
        }
        carried = 0;
        from = k + 1;
      }
      left = kMaxLineBytes - (15 - static_cast<std::size_t>(31 - __builtin_clz(ends)));
    }
    // The digits in order behind the pending one: the low half's set-bit positions from lane
    // `half`, the high half's after them. With a pending digit and 16 more the last one falls
    // out of the vector; it pairs with nothing in this block and is read back from p below.
    unsigned lowCount = kBitCounts[keep & 0xFF];
    __m128i low =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSetBitLanes[half][keep & 0xFF].data()));
    __m128i high = _mm_add_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSetBitLanes[0][keep >> 8].data())),
        eight);
    __m128i order =
        _mm_or_si128(low, _mm_shuffle_epi8(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                     kLanesUp[lowCount + half].data()))));
    __m128i stream = _mm_or_si128(_mm_shuffle_epi8(values, order),
                                  _mm_cvtsi32_si128(static_cast<int>(last & (0u - half))));
    __m128i pairs = _mm_maddubs_epi16(stream, weights);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(pairs, pairs));
    unsigned count = half + lowCount + kBitCounts[keep >> 8];
    at += count >> 1;
    // The value of the last digit, pending when the count is odd (byte 0 stands in when there
    // is none, and is then not used).
    unsigned final = kHexValues[p[i + static_cast<std::size_t>(31 - __builtin_clz(keep | 1))]];
    last = keep != 0 ? final : last;
    half = count & 1;
  }
  *produced = at;
  pending = {last, half};
  lineLeft = left;
  return i;
}
#endif

bool DumpHexWith(const char* inputName, const char* outputName, HexBlocks blocks) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  // Whole rows are formatted straight from the input window, as many as an output area holds
  // (with the byte a shuffled row stores past its end); a row that the window cuts is read
  // across the refill, and a short row can only be the last.
  constexpr std::size_t kRowsPerBlock = (kFilterBufferSize - 1) / kDumpRowBytes;
#if defined(ULVANE_SSSE3_BLOCKS)
  static_assert(kRowsPerBlock * kDumpRowBytes + (kRowStoreBytes - kDumpRowBytes) <=
                kFilterBufferSize);
#endif
  [[maybe_unused]] const HexForms forms = FormsFor(blocks);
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
#if defined(ULVANE_SSSE3_BLOCKS)
    if (forms.ssse3) {
      WriteFullRowsSsse3(in->pos, rows, first, offset);
    } else
#endif
#if defined(ULVANE_SSE2_BLOCKS)
        if (forms.sse2) {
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

#if defined(ULVANE_SSE2_BLOCKS)
// The input window is decoded in place, in runs of at most kFilterBufferSize bytes, so that one
// output area holds what a run makes (at most half its size). The lines are those
// NextFilterLine delivers, ended by LF or cut at kMaxLineBytes; a digit still pending where one
// ends is dropped.
bool DecodeHexTextWith(const char* inputName, const char* outputName, HexBlocks blocks) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  HexPending pending;
  std::size_t lineLeft = kMaxLineBytes;  // bytes the current line may still take
  const HexForms forms = FormsFor(blocks);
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
      if (n - i >= 16 && lineLeft > 16 && forms.sse2) {
#if defined(ULVANE_SSSE3_BLOCKS)
        if (forms.ssse3) {
          i += DecodeHexBlocksSsse3(p + i, n - i, pending, lineLeft, o, &produced);
          continue;
        }
#endif
        i += DecodeHexTextBlocks(p + i, n - i, pending, lineLeft, o, &produced);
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
bool DecodeHexTextWith(const char* inputName, const char* outputName, HexBlocks blocks) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  const unsigned char* line = nullptr;
  for (std::size_t length = NextFilterLine(*in, &line); length > 0;
       length = NextFilterLine(*in, &line)) {
    std::size_t size = kFilterBufferSize;
    LineOutput area = OutputArea(*out);
    DecodeHexDigits(line, length, area.area, &size, blocks);
    EmitOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
#endif

bool DumpHex(const char* inputName, const char* outputName) {
  return DumpHexWith(inputName, outputName, HexBlocks::Auto);
}

bool DecodeHexText(const char* inputName, const char* outputName) {
  return DecodeHexTextWith(inputName, outputName, HexBlocks::Auto);
}
