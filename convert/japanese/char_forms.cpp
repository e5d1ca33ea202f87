// Case, width, kana and box-drawing conversion.
//
// The lookups read direct-index tables built at compile time from the listed tables of the
// header, keeping the first match in list order, so the listed values stay the single source.
//
// Rules of the line routine: one line's output may fill the whole area. The first result that
// does not fit drops the rest of the line's output (FilterStatus -1); the rest of the line is
// still walked for lead bytes, so that the pending lead handed on follows the input.
#include "convert/japanese/char_forms.h"

#include <bit>
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/core/sjis.h"
#include "convert/japanese/kanji_code.h"

namespace {

// Double-byte codes with the lead bytes 0x81-0x83, where every width and kana table lives.
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kLeads = 3;
using CodeTable = std::array<std::uint16_t, kLeads * 256>;

constexpr bool InCodeTable(std::uint16_t code) {
  return code >= kFirstLead << 8 && code < (kFirstLead + kLeads) << 8;
}
constexpr std::size_t CodeIndex(std::uint16_t code) {
  return code - (kFirstLead << 8);
}

// Enters from[i] -> to[i] unless an earlier list already gave that code a result.
template <std::size_t N, typename To>
constexpr void AddFirstMatches(CodeTable& table, const std::array<std::uint16_t, N>& from,
                               const std::array<To, N>& to) {
  for (std::size_t i = 0; i < N; ++i) {
    std::size_t index = CodeIndex(from[i]);
    if (table[index] == 0) table[index] = to[i];
  }
}

// FullToHalfWidth: FullWidthChars (ASCII set), then VoicedKatakana, VoicedHiragana,
// FullKatakana, FullHiragana (kana set).
constexpr CodeTable MakeFullToHalf(bool ascii) {
  CodeTable table{};
  if (ascii) AddFirstMatches(table, FullWidthChars, AsciiChars);
  AddFirstMatches(table, VoicedKatakana, HalfVoicedPairs);
  AddFirstMatches(table, VoicedHiragana, HalfVoicedPairs);
  AddFirstMatches(table, FullKatakana, HalfKana);
  AddFirstMatches(table, FullHiragana, HalfKana);
  return table;
}
constexpr CodeTable kFullToHalfAll = MakeFullToHalf(true);
constexpr CodeTable kFullToHalfKana = MakeFullToHalf(false);

constexpr CodeTable MakeHiraganaToKatakana() {
  CodeTable table{};
  AddFirstMatches(table, FullHiragana, FullKatakana);
  AddFirstMatches(table, VoicedHiragana, VoicedKatakana);
  return table;
}
constexpr CodeTable MakeKatakanaToHiragana() {
  CodeTable table{};
  AddFirstMatches(table, FullKatakana, FullHiragana);
  AddFirstMatches(table, VoicedKatakana, VoicedHiragana);
  return table;
}
constexpr CodeTable kHiraganaToKatakana = MakeHiraganaToKatakana();
constexpr CodeTable kKatakanaToHiragana = MakeKatakanaToHiragana();

// HalfToFullWidth of one byte: AsciiChars then HalfKana (the two never share a byte).
constexpr std::array<std::uint16_t, 256> MakeHalfToFull() {
  std::array<std::uint16_t, 256> table{};
  for (std::size_t i = 0; i < AsciiChars.size(); ++i) table[AsciiChars[i]] = FullWidthChars[i];
  for (std::size_t i = 0; i < HalfKana.size(); ++i) {
    if (table[HalfKana[i]] == 0) table[HalfKana[i]] = FullKatakana[i];
  }
  return table;
}
constexpr std::array<std::uint16_t, 256> kHalfToFull = MakeHalfToFull();

// Voiced pairs by their first byte 0xA1-0xDF and their mark (0xDE: 0, 0xDF: 1).
constexpr std::array<std::array<std::uint16_t, 2>, 63> MakeVoiced() {
  std::array<std::array<std::uint16_t, 2>, 63> table{};
  for (std::size_t i = 0; i < HalfVoicedPairs.size(); ++i) {
    unsigned first = HalfVoicedPairs[i] >> 8;
    unsigned mark = (HalfVoicedPairs[i] & 0xFF) - 0xDE;
    std::uint16_t& slot = table[first - 0xA1][mark];
    if (slot == 0) slot = VoicedKatakana[i];
  }
  return table;
}
constexpr auto kVoiced = MakeVoiced();

constexpr std::uint16_t kFirstBoxCode = 0x86A2;
constexpr std::uint16_t kLastBoxCode = 0x86ED;
constexpr std::uint16_t kFirstStandard = 0x849F;
constexpr std::uint16_t kLastStandard = 0x84BE;

constexpr std::array<std::uint16_t, kLastBoxCode - kFirstBoxCode + 1> MakeBoxToStandard() {
  std::array<std::uint16_t, kLastBoxCode - kFirstBoxCode + 1> table{};
  for (const BoxDrawingPair& row : BoxDrawingPairs) {
    if (table[row.boxCode - kFirstBoxCode] == 0) table[row.boxCode - kFirstBoxCode] = row.standard;
  }
  return table;
}
constexpr std::array<std::uint16_t, kLastStandard - kFirstStandard + 1> MakeStandardToBox() {
  std::array<std::uint16_t, kLastStandard - kFirstStandard + 1> table{};
  for (const BoxDrawingPair& row : BoxDrawingPairs) {
    if (table[row.standard - kFirstStandard] == 0)
      table[row.standard - kFirstStandard] = row.boxCode;
  }
  return table;
}
constexpr auto kBoxToStandard = MakeBoxToStandard();
constexpr auto kStandardToBox = MakeStandardToBox();

// The double-byte lookups, 0 when the code is in no table.
constexpr std::uint16_t InTable(const CodeTable& table, std::uint16_t code) {
  return InCodeTable(code) ? table[CodeIndex(code)] : 0;
}
constexpr std::uint16_t BoxToStandard(std::uint16_t code) {
  return code >= kFirstBoxCode && code <= kLastBoxCode ? kBoxToStandard[code - kFirstBoxCode] : 0;
}
constexpr std::uint16_t StandardToBox(std::uint16_t code) {
  return code >= kFirstStandard && code <= kLastStandard ? kStandardToBox[code - kFirstStandard]
                                                         : 0;
}

// The JIS forms in the rows are those the arithmetic gives.
constexpr bool BoxJisFormsMatch() {
  for (const BoxDrawingPair& row : BoxDrawingPairs) {
    if (ShiftJisToJis(row.boxCode) != row.boxCodeJis) return false;
    if (ShiftJisToJis(row.standard) != row.standardJis) return false;
  }
  return true;
}
static_assert(BoxJisFormsMatch());

// The output of one line; once a result did not fit, nothing more fits.
struct LineOutput {
  unsigned char* pos;
  unsigned char* end;
  bool dropped = false;

  void Put(std::uint16_t result) {
    if (result > 0xFF) {
      if (end - pos < 2) {
        Drop();
        return;
      }
      pos[0] = static_cast<unsigned char>(result >> 8);
      pos[1] = static_cast<unsigned char>(result);
      pos += 2;
    } else {
      if (pos == end) {
        Drop();
        return;
      }
      *pos++ = static_cast<unsigned char>(result);
    }
  }
  void Drop() {
    dropped = true;
    end = pos;
  }
};

// The result for the single byte at p (advanced past what it used).
template <std::int32_t kCode>
std::uint16_t SingleResult(const unsigned char*& p, const unsigned char* last) {
  unsigned char b = *p;
  if (kCode == 141 && b >= 'A' && b <= 'Z') {
    ++p;
    return b + 0x20;
  }
  if (kCode == 142 && b >= 'a' && b <= 'z') {
    ++p;
    return b - 0x20;
  }
  if (kCode == 151 || kCode == 153) {
    std::size_t consumed = 1;
    std::uint16_t full = HalfToFullWidth(
        p, last, kCode == 151 ? WidthSets::AsciiAndKana : WidthSets::KanaOnly, &consumed);
    if (full != 0) {
      p += consumed;
      return full;
    }
  }
  ++p;
  return b;
}

// The result for the double-byte code L·t.
template <std::int32_t kCode>
constexpr std::uint16_t DoubleResult(std::uint16_t code) {
  std::uint16_t result = 0;
  if (kCode == 152) result = InTable(kFullToHalfAll, code);
  if (kCode == 154) result = InTable(kFullToHalfKana, code);
  if (kCode == 155) result = InTable(kHiraganaToKatakana, code);
  if (kCode == 156) result = InTable(kKatakanaToHiragana, code);
  if (kCode == 143) result = BoxToStandard(code);
  if (kCode == 144) result = StandardToBox(code);
  return result != 0 ? result : code;
}

constexpr auto kIsLead = [] {
  std::array<bool, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = IsShiftJisLead(static_cast<unsigned char>(b));
  return t;
}();

// Writes a result: one byte, or two with the first high.
inline unsigned char* PutResult(unsigned char* o, std::uint16_t result) {
  if (result > 0xFF) {
    o[0] = static_cast<unsigned char>(result >> 8);
    o[1] = static_cast<unsigned char>(result);
    return o + 2;
  }
  *o = static_cast<unsigned char>(result);
  return o + 1;
}

// The leads whose codes a code changes, one range per code: 0x81-0x83 for the width and kana
// codes, 0x86 and 0x84 for the box-drawing codes, none for the others.
template <std::int32_t kCode>
constexpr unsigned kFirstTableLead = kCode == 143   ? 0x86
                                     : kCode == 144 ? 0x84
                                                    : 0x81;
template <std::int32_t kCode>
constexpr unsigned kTableLeads = kCode == 143 || kCode == 144   ? 1
                                 : kCode == 152 || kCode >= 154 ? 3
                                                                : 0;

// The double-byte units of the fast run, one table per code: row 0 for the leads outside the
// range, which stay as they are, then one row of second bytes per lead of the range. Read the
// two bytes as v = first | second << 8; the result's bytes in output order are then the low 16
// bits of v + entry, and entry >> 16 is its length. A one-byte result leaves the second byte
// behind it, where the next result goes. The row follows from the lead by arithmetic, so that
// where a result goes waits for one table read only.
template <std::int32_t kCode>
struct UnitTable {
  std::array<std::uint32_t, (1 + kTableLeads<kCode>)*256> entry{};
  bool fits = true;  // no lead outside the range has a code that changes
};

template <std::int32_t kCode>
constexpr UnitTable<kCode> MakeUnitTable() {
  UnitTable<kCode> table{};
  for (unsigned first = 0; first < 256; ++first) {
    if (!IsShiftJisLead(static_cast<unsigned char>(first))) continue;
    unsigned k = first - kFirstTableLead<kCode>;
    std::size_t row = k < kTableLeads<kCode> ? (k + 1) * 256 : 0;
    for (unsigned second = 0; second < 256; ++second) {
      std::uint16_t result = DoubleResult<kCode>(static_cast<std::uint16_t>(first << 8 | second));
      unsigned in = first | second << 8;
      unsigned out = result > 0xFF ? (result >> 8) | (result & 0xFFu) << 8 : result | second << 8;
      unsigned length = result > 0xFF ? 2 : 1;
      std::uint32_t entry = ((out - in) & 0xFFFFu) | length << 16;
      if (row == 0 && entry != 2u << 16) table.fits = false;
      table.entry[row + second] = entry;
    }
  }
  return table;
}

template <std::int32_t kCode>
constexpr UnitTable<kCode> kUnits = MakeUnitTable<kCode>();

// The single bytes of 151 and 153 for the fast run: the result's bytes in output order in the
// low 16 bits, its length in bits 16-17, and bit 24 set when the byte begins a voiced pair with
// 0xDE or 0xDF.
template <std::int32_t kCode>
constexpr std::array<std::uint32_t, 256> MakeHalfUnits() {
  std::array<std::uint32_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint16_t full = kCode == 151 || b >= 0x80 ? kHalfToFull[b] : 0;
    std::uint32_t unit = full != 0 ? ((full >> 8) | (full & 0xFFu) << 8) | 2u << 16 : b | 1u << 16;
    if (b >= 0xA1 && b <= 0xDF && (kVoiced[b - 0xA1][0] != 0 || kVoiced[b - 0xA1][1] != 0)) {
      unit |= 1u << 24;
    }
    table[b] = unit;
  }
  return table;
}

template <std::int32_t kCode>
constexpr std::array<std::uint32_t, 256> kHalfUnits = MakeHalfUnits<kCode>();

// The leads of a block that begins a unit, from the mask of its lead-range
// bytes. A byte outside the lead range always ends a unit (a single byte or a trail), so every
// run of lead-range bytes begins one and alternates lead, trail: its leads are the bits at even
// distance from the run's start. Adding a run's start bit clears the run, so the runs that start
// at an even bit are those that `range + evenStarts` clears.
template <typename Mask>
constexpr Mask LeadsOfRuns(Mask range) {
  constexpr Mask kEven = static_cast<Mask>(0x5555555555555555);
  Mask starts = range & ~(range << 1);
  Mask evenRuns = range & ~(range + (starts & kEven));
  return (evenRuns & kEven) | (range & ~evenRuns & ~kEven);
}

// The double-byte units a table code may change lie in one range of leads and one of trails,
// found from its unit table.
struct ChangeRange {
  unsigned leadLo = 0xFF;
  unsigned leadHi = 0;
  unsigned trailLo = 0xFF;
  unsigned trailHi = 0;
};

template <std::int32_t kCode>
constexpr ChangeRange MakeChangeRange() {
  ChangeRange range{};
  for (unsigned k = 0; k < kTableLeads<kCode>; ++k) {
    for (unsigned second = 0; second < 256; ++second) {
      if (kUnits<kCode>.entry[(k + 1) * 256 + second] == 2u << 16) continue;
      unsigned lead = kFirstTableLead<kCode> + k;
      range.leadLo = lead < range.leadLo ? lead : range.leadLo;
      range.leadHi = lead > range.leadHi ? lead : range.leadHi;
      range.trailLo = second < range.trailLo ? second : range.trailLo;
      range.trailHi = second > range.trailHi ? second : range.trailHi;
    }
  }
  return range;
}

// Whether every result of a table code is two bytes, so that its output has the input's length.
template <std::int32_t kCode>
constexpr bool KeepsLength() {
  for (std::uint32_t entry : kUnits<kCode>.entry) {
    if (entry >> 16 != 2) return false;
  }
  return true;
}

#if defined(ULVANE_SSE2_BLOCKS)
// The block path runs on x86 only, so its two-byte loads and stores are little-endian.

// The single byte of 151 or 153 at p, a voiced pair taken whole, written at o. Stores two bytes
// whatever the result's length; returns the input bytes used and advances o by the result's.
template <std::int32_t kCode>
inline unsigned ConvertSingle(const unsigned char* p, unsigned char*& o) {
  std::uint32_t unit = kHalfUnits<kCode>[p[0]];
  if ((unit >> 24) != 0 && (p[1] == 0xDE || p[1] == 0xDF)) {
    std::uint16_t voiced = kVoiced[p[0] - 0xA1][p[1] - 0xDE];
    if (voiced != 0) {
      o[0] = static_cast<unsigned char>(voiced >> 8);
      o[1] = static_cast<unsigned char>(voiced);
      o += 2;
      return 2;
    }
  }
  auto bytes = static_cast<std::uint16_t>(unit);
  std::memcpy(o, &bytes, 2);
  o += (unit >> 16) & 3;
  return 1;
}

// The double-byte unit at p, its lead in the table's range, written at o as ConvertSingle
// does. The unit read as one little-endian word is first | second << 8; its row and second
// byte index the table as the unit's code less the rows before the first lead.
template <std::int32_t kCode>
inline void ConvertTableUnit(const unsigned char* p, unsigned char*& o) {
  std::uint16_t v = 0;
  std::memcpy(&v, p, 2);
  unsigned code = std::rotl(v, 8);
  std::uint32_t entry = kUnits<kCode>.entry[code - ((kFirstTableLead<kCode> - 1) << 8)];
  auto bytes = static_cast<std::uint16_t>(v + entry);
  std::memcpy(o, &bytes, 2);
  o += entry >> 16;
}

// The high bit of each byte of v from lo to hi, as a 16-bit mask.
// One value is tested for equality. Shifted by 0x80 - lo, a range begins at -128 as a signed
// byte, so that one signed compare tests it when it is shorter than 128; a longer one is tested
// unsigned.
inline unsigned BytesInRange(__m128i v, unsigned lo, unsigned hi) {
  if (lo == hi) {
    __m128i in = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
    return static_cast<unsigned>(_mm_movemask_epi8(in));
  }
  if (hi - lo < 127) {
    __m128i d = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    __m128i in = _mm_cmplt_epi8(d, _mm_set1_epi8(static_cast<char>(0x80 + hi - lo + 1)));
    return static_cast<unsigned>(_mm_movemask_epi8(in));
  }
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
  __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
  return static_cast<unsigned>(_mm_movemask_epi8(in));
}

// The bytes of a 16-bit mask as bytes 0xFF or 0x00.
inline __m128i ByteMask(unsigned bits) {
  __m128i x = _mm_cvtsi32_si128(static_cast<int>(bits));
  x = _mm_unpacklo_epi8(x, x);
  x = _mm_unpacklo_epi16(x, x);
  x = _mm_unpacklo_epi32(x, x);  // bytes 0-7 hold the low half, 8-15 the high half
  const __m128i select = _mm_set1_epi64x(0x8040201008040201);
  return _mm_cmpeq_epi8(_mm_and_si128(x, select), select);
}

// A mask of the bytes of four vectors, byte k of vector j at bit 16 j + k.
inline std::uint64_t Join(unsigned m0, unsigned m1, unsigned m2, unsigned m3) {
  return m0 | static_cast<std::uint64_t>(m1) << 16 | static_cast<std::uint64_t>(m2) << 32 |
         static_cast<std::uint64_t>(m3) << 48;
}
inline std::uint64_t BytesInRange(const __m128i (&v)[4], unsigned lo, unsigned hi) {
  return Join(BytesInRange(v[0], lo, hi), BytesInRange(v[1], lo, hi), BytesInRange(v[2], lo, hi),
              BytesInRange(v[3], lo, hi));
}

// Copies [from, to), at most 64 bytes with 16 more readable after them, to o in 16-byte stores
// (the last one going past the end) and advances o.
inline void CopyPiece(const unsigned char* from, const unsigned char* to, unsigned char*& o) {
  auto n = static_cast<std::size_t>(to - from);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  for (std::size_t k = 16; k < n; k += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
  }
  o += n;
}

// Blocks of 64 bytes for the fast run, while 82 bytes or more are left (a block reads at most
// 81). The leads of a block follow from its lead-range bytes; a lead that ends the block is left
// to the next. The case codes flip the letters among the single bytes in the block; the others
// copy the block and convert only the units that may change (the single bytes of the width
// codes, the table's range of the others), copying the bytes between them.
template <std::int32_t kCode>
const unsigned char* FormsBlocks(const unsigned char* p, const unsigned char* last,
                                 unsigned char*& oState) {
  unsigned char* o = oState;
  constexpr bool kWidths = kCode == 151 || kCode == 153;
  constexpr ChangeRange kRange = MakeChangeRange<kCode>();
  while (last - p >= 82) {
    __m128i v[4];
    for (int j = 0; j < 4; ++j) v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + j);
    if (kCode == 151 && _mm_movemask_epi8(v[0]) == 0) {
      // Sixteen ASCII bytes, all single: printable ones each to its two-byte full-width form,
      // control bytes as they are.
      if (BytesInRange(v[0], 0x20, 0x7E) == 0xFFFF) {
        for (unsigned j = 0; j < 16; ++j) {
          auto bytes = static_cast<std::uint16_t>(kHalfUnits<kCode>[p[j]]);
          std::memcpy(o + 2 * j, &bytes, 2);
        }
        o += 32;
      } else {
        for (unsigned j = 0; j < 16; ++j) {
          std::uint32_t unit = kHalfUnits<kCode>[p[j]];
          auto bytes = static_cast<std::uint16_t>(unit);
          std::memcpy(o, &bytes, 2);
          o += (unit >> 16) & 3;
        }
      }
      p += 16;
      continue;
    }
    // b ^ 0x20 maps the lead range onto 0xA1-0xDC, as in IsShiftJisLead.
    const __m128i flipSix = _mm_set1_epi8(0x20);
    __m128i shifted[4] = {_mm_xor_si128(v[0], flipSix), _mm_xor_si128(v[1], flipSix),
                          _mm_xor_si128(v[2], flipSix), _mm_xor_si128(v[3], flipSix)};
    std::uint64_t leads = LeadsOfRuns(BytesInRange(shifted, 0xA1, 0xDC));
    unsigned n = 64 - static_cast<unsigned>(leads >> 63);
    std::uint64_t singles = ~(leads | leads << 1);
    if constexpr (kCode == 141 || kCode == 142) {
      std::uint64_t flip =
          singles & (kCode == 141 ? BytesInRange(v, 'A', 'Z') : BytesInRange(v, 'a', 'z'));
      auto* out = reinterpret_cast<__m128i*>(o);
      if (flip == 0) {
        for (int j = 0; j < 4; ++j) _mm_storeu_si128(out + j, v[j]);
      } else {
        for (int j = 0; j < 4; ++j) {
          __m128i bits = _mm_and_si128(ByteMask(static_cast<unsigned>(flip >> 16 * j)), flipSix);
          _mm_storeu_si128(out + j, _mm_xor_si128(v[j], bits));
        }
      }
      p += n;
      o += n;
      continue;
    }
    std::uint64_t work = 0;
    if constexpr (kWidths) {
      work = singles;
      if (kCode == 153) {  // ASCII stays
        work &= Join(static_cast<unsigned>(_mm_movemask_epi8(v[0])),
                     static_cast<unsigned>(_mm_movemask_epi8(v[1])),
                     static_cast<unsigned>(_mm_movemask_epi8(v[2])),
                     static_cast<unsigned>(_mm_movemask_epi8(v[3])));
      }
    } else {
      work = leads & BytesInRange(v, kRange.leadLo, kRange.leadHi) &
             BytesInRange(v, kRange.trailLo, kRange.trailHi) >> 1;
    }
    const unsigned char* end = p + n;
    if constexpr (!kWidths && KeepsLength<kCode>()) {
      // Results as long as their units: the block is stored once and the units overwritten.
      for (int j = 0; j < 4; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(o) + j, v[j]);
      for (; work != 0; work &= work - 1) {
        unsigned i = static_cast<unsigned>(std::countr_zero(work));
        unsigned char* at = o + i;
        ConvertTableUnit<kCode>(p + i, at);
      }
      p = end;
      o += n;
      continue;
    }
    const unsigned char* from = p;  // the next byte to copy
    while (work != 0) {
      unsigned i = static_cast<unsigned>(std::countr_zero(work));
      const unsigned char* q = p + i;
      CopyPiece(from, q, o);
      if constexpr (kWidths) {
        // A run of single bytes in one go. It ends at a lead or at the block's end, so the mark
        // of a voiced pair lies inside it or is the byte after the block.
        unsigned count = static_cast<unsigned>(std::countr_one(work >> i));
        const unsigned char* runEnd = q + count;
        while (q < runEnd) q += ConvertSingle<kCode>(q, o);
        work = i + count < 64 ? work & ~std::uint64_t{0} << (i + count) : 0;
      } else {
        ConvertTableUnit<kCode>(q, o);
        q += 2;
        work &= work - 1;
      }
      from = q;
    }
    if (from < end) {
      CopyPiece(from, end, o);
      from = end;
    }
    p = from;
  }
  oState = o;
  return p;
}
#endif

// The fast run, entered with no pending lead and room for two output bytes per input byte left
// in the line (the most any result takes), so that it writes without checks. It converts as the
// line routine does and stops only at a lead byte that ends the line.
//
// While four bytes or more are left, a unit is converted from its table and always stores two
// bytes; the byte a one-byte result leaves behind is overwritten by the next result, and the
// last two or three bytes, which always give one, go through the exact loop.
template <std::int32_t kCode>
const unsigned char* FormsRun(const unsigned char* p, const unsigned char* last,
                              unsigned char*& oState) {
  constexpr bool kSinglesPass = kCode != 141 && kCode != 142 && kCode != 151 && kCode != 153;
  static_assert(kUnits<kCode>.fits);
  const auto& units = kUnits<kCode>;
  unsigned char* o = oState;
#if defined(ULVANE_SSE2_BLOCKS)
  if (UseBlocks()) p = FormsBlocks<kCode>(p, last, o);
#endif
  const unsigned char* stop = last - p >= 4 ? last - 3 : p;  // four bytes or more left before it
  while (p < stop) {
    unsigned b = *p;
    if (IsShiftJisLead(static_cast<unsigned char>(b))) {
      unsigned t = p[1];
      unsigned k = b - kFirstTableLead<kCode>;
      // Row k + 1 inside the range, row 0 outside it, without a branch.
      unsigned row = ((k + 1) << 8) & (0u - static_cast<unsigned>(k < kTableLeads<kCode>));
      std::uint32_t entry = units.entry[row + t];
      unsigned v = (b | t << 8) + entry;
      o[0] = static_cast<unsigned char>(v);
      o[1] = static_cast<unsigned char>(v >> 8);
      o += entry >> 16;
      p += 2;
      continue;
    }
    if (kCode == 141 || kCode == 142) {
      constexpr unsigned char kFirstLetter = kCode == 141 ? 'A' : 'a';
      bool letter = static_cast<unsigned char>(b - kFirstLetter) < 26;
      *o++ = static_cast<unsigned char>(letter ? b ^ 0x20 : b);
      ++p;
      continue;
    }
    if (kCode == 151 || (kCode == 153 && b >= 0x80)) {
      std::uint32_t unit = kHalfUnits<kCode>[b];
      if ((unit >> 24) != 0 && (p[1] == 0xDE || p[1] == 0xDF)) {
        std::uint16_t voiced = kVoiced[b - 0xA1][p[1] - 0xDE];
        if (voiced != 0) {
          o[0] = static_cast<unsigned char>(voiced >> 8);
          o[1] = static_cast<unsigned char>(voiced);
          o += 2;
          p += 2;
          continue;
        }
      }
      o[0] = static_cast<unsigned char>(unit);
      o[1] = static_cast<unsigned char>(unit >> 8);
      o += (unit >> 16) & 3;
      ++p;
      continue;
    }
    *o++ = static_cast<unsigned char>(b);
    ++p;
  }
  const unsigned char* lastPair = last - 1;
  while (p < last) {
    unsigned char b = *p;
    if (kIsLead[b]) {
      if (p == lastPair) break;
      o = PutResult(o, DoubleResult<kCode>(static_cast<std::uint16_t>(b << 8 | p[1])));
      p += 2;
    } else if (kSinglesPass) {
      *o++ = b;
      ++p;
    } else {
      o = PutResult(o, SingleResult<kCode>(p, last));
    }
  }
  oState = o;
  return p;
}

template <std::int32_t kCode>
void FormsLine(const unsigned char* p, const unsigned char* last, LineOutput& outState,
               std::uint8_t& leadState) {
  // Locals, so that the bytes written cannot alias the state.
  LineOutput out = outState;
  std::uint8_t lead = leadState;
  // Single bytes these codes never change.
  constexpr bool kSinglesPass = kCode != 141 && kCode != 142 && kCode != 151 && kCode != 153;
  while (p < last) {
    if (lead == 0 &&
        static_cast<std::size_t>(out.end - out.pos) / 2 >= static_cast<std::size_t>(last - p)) {
      p = FormsRun<kCode>(p, last, out.pos);
      if (p == last) break;
    }
    if (lead == 0) {
      if (kSinglesPass) {
        std::size_t room = static_cast<std::size_t>(out.end - out.pos);
        std::size_t n = static_cast<std::size_t>(last - p);
        const unsigned char* stop = p + (n < room ? n : room);
        unsigned char* o = out.pos;
        while (p < stop && !IsShiftJisLead(*p)) *o++ = *p++;
        out.pos = o;
        if (p == last) break;
      }
      if (IsShiftJisLead(*p)) {
        lead = *p++;
        continue;
      }
      out.Put(SingleResult<kCode>(p, last));
      continue;
    }
    // Any byte completes the pair, CR and LF included.
    std::uint16_t code = static_cast<std::uint16_t>(lead << 8 | *p++);
    lead = 0;
    out.Put(DoubleResult<kCode>(code));
  }
  outState = out;
  leadState = lead;
}

using LineConverter = void (*)(const unsigned char*, const unsigned char*, LineOutput&,
                               std::uint8_t&);

LineConverter SelectLineConverter(std::int32_t code) {
  switch (code) {
    case 141:
      return FormsLine<141>;
    case 142:
      return FormsLine<142>;
    case 143:
      return FormsLine<143>;
    case 144:
      return FormsLine<144>;
    case 151:
      return FormsLine<151>;
    case 152:
      return FormsLine<152>;
    case 153:
      return FormsLine<153>;
    case 154:
      return FormsLine<154>;
    case 155:
      return FormsLine<155>;
    case 156:
      return FormsLine<156>;
    default:
      return nullptr;
  }
}

}  // namespace

std::uint16_t HalfToFullWidth(const unsigned char* at, const unsigned char* end, WidthSets sets,
                              std::size_t* consumed) {
  unsigned char b = *at;
  *consumed = 1;
  if (b < 0x80) return sets == WidthSets::AsciiAndKana ? kHalfToFull[b] : 0;
  if (b >= 0xA1 && b <= 0xDF && end - at >= 2 && (at[1] == 0xDE || at[1] == 0xDF)) {
    std::uint16_t voiced = kVoiced[b - 0xA1][at[1] - 0xDE];
    if (voiced != 0) {
      *consumed = 2;
      return voiced;
    }
  }
  return kHalfToFull[b];
}

std::uint16_t FullToHalfWidth(std::uint16_t code, WidthSets sets) {
  return InTable(sets == WidthSets::AsciiAndKana ? kFullToHalfAll : kFullToHalfKana, code);
}

std::uint16_t HiraganaToKatakana(std::uint16_t code) {
  return InTable(kHiraganaToKatakana, code);
}

std::uint16_t KatakanaToHiragana(std::uint16_t code) {
  return InTable(kKatakanaToHiragana, code);
}

std::uint16_t BoxCodeToStandard(std::uint16_t code) {
  std::uint16_t standard = BoxToStandard(code);
  return standard != 0 ? standard : code;
}

std::uint16_t StandardToBoxCode(std::uint16_t code) {
  std::uint16_t box = StandardToBox(code);
  return box != 0 ? box : code;
}

bool ConvertFormsInLine(const unsigned char* line, std::size_t length, unsigned char* out,
                        std::size_t* size, std::uint8_t* pendingLead, std::int32_t code) {
  LineConverter convert = SelectLineConverter(code);
  if (line == nullptr || out == nullptr || size == nullptr || pendingLead == nullptr ||
      convert == nullptr) {
    if (size != nullptr) *size = 0;
    return SetFilterStatus(kStatusNoInput);
  }
  LineOutput output{out, out + *size};
  convert(line, line + length, output, *pendingLead);
  *size = static_cast<std::size_t>(output.pos - out);
  return SetFilterStatus(output.dropped ? kStatusLineFull : kStatusOk);
}

namespace {

// The longest line whose output, at most two bytes per input byte, always fits a line area.
constexpr std::size_t kSafeLineBytes = kFilterBufferSize / 2;

// Codes whose results are never longer than what they convert: every line's output fits its
// area, so the output does not depend on where one line ends and the next begins, except that
// a zero byte cuts the rest of its line. For the others the same holds of lines of at most
// kSafeLineBytes bytes, as no voiced pair spans a line end.
constexpr bool NeverLonger(std::int32_t code) {
  return code != 151 && code != 153;
}

// The last LF in [from, to), or nullptr.
const unsigned char* LastLineEnd(const unsigned char* from, const unsigned char* to) {
  while (to > from) {
    if (*--to == '\n') return to;
  }
  return nullptr;
}

// The end of the whole lines [from, to) (`to` follows an LF) up to the first one longer than
// kSafeLineBytes: a line that starts at `from` is short when an LF lies in its first
// kSafeLineBytes bytes, and so are all lines up to the last such LF.
const unsigned char* ShortLinesEnd(const unsigned char* from, const unsigned char* to) {
  while (static_cast<std::size_t>(to - from) > kSafeLineBytes) {
    const unsigned char* lf = LastLineEnd(from, from + kSafeLineBytes);
    if (lf == nullptr) return from;
    from = lf + 1;
  }
  return to;
}

// Converts the whole lines [p, end) straight into the output stream's buffer, in pieces with
// room for two output bytes per input byte, so that the fast run takes all of them.
void ConvertLines(LineConverter convert, const unsigned char* p, const unsigned char* end,
                  Stream& out, std::uint8_t& pendingLead) {
  while (p < end) {
    std::size_t n = static_cast<std::size_t>(end - p);
    if (n > kFilterBufferSize) n = kFilterBufferSize;
    unsigned char* area = platform::ReserveBytes(out, 2 * n);
    LineOutput output{area, area + 2 * n};
    convert(p, p + n, output, pendingLead);
    platform::CommitBytes(out, static_cast<std::size_t>(output.pos - area));
    p += n;
  }
}

}  // namespace

bool ConvertCharacterForms(const char* inputName, const char* outputName, std::int32_t code) {
  LineConverter convert = SelectLineConverter(code);
  if (convert == nullptr) return SetFilterStatus(kStatusNoConverter);
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  std::uint8_t pendingLead = 0;
  japanese_lines::LineReader reader(*in);
  const unsigned char* line = nullptr;
  std::size_t length = 0;
  // The first zero byte of the input window at or after its position, or the window's end;
  // null when not searched since the window was last refilled.
  const unsigned char* zero = nullptr;
  for (;;) {
    // The window's whole lines before its first zero byte in one go, where lines do not matter;
    // the line that holds the zero, runs past the window or is too long for that comes from the
    // reader.
    if (in->pos < in->end) {
      if (zero == nullptr || zero < in->pos) {
        const void* found = std::memchr(in->pos, 0, static_cast<std::size_t>(in->end - in->pos));
        zero = found != nullptr ? static_cast<const unsigned char*>(found) : in->end;
      }
      const unsigned char* lf = LastLineEnd(in->pos, zero);
      if (lf != nullptr) {
        const unsigned char* end = NeverLonger(code) ? lf + 1 : ShortLinesEnd(in->pos, lf + 1);
        ConvertLines(convert, in->pos, end, *out, pendingLead);
        in->pos += end - in->pos;
      }
    }
    if (!reader.Next(&line, &length)) break;
    if (line == LineBuffer) zero = nullptr;  // read across a refill of the window
    std::size_t capacity = 0;
    unsigned char* area = japanese_lines::Area(*out, length, &capacity);
    LineOutput output{area, area + capacity};
    convert(line, line + length, output, pendingLead);
    japanese_lines::Emit(*out, area, static_cast<std::size_t>(output.pos - area));
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
