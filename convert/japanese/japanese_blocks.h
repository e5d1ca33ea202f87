// The SSE2 kernels of the Japanese converters, compiled where ULVANE_SSE2_BLOCKS is set. Each
// one does what the plain rule beside it in the converter's own file does, for as many bytes as
// it takes, and returns where the plain rule goes on; the tests run both forms and compare them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/japanese/kanji_code.h"

// How the Shift-JIS, EUC and JIS units of a kanji conversion are read or written.
enum class UnitForm : std::uint8_t { ShiftJis, Euc, Jis };

#if defined(ULVANE_SSE2_BLOCKS)

#if defined(__GNUC__)
#define JAPANESE_BLOCK [[gnu::always_inline]] inline
#else
#define JAPANESE_BLOCK inline
#endif

namespace japanese_blocks {

using jis::kEsc;
using jis::kRunClose;
using jis::kRunOpen;

// --- kanji codes ------------------------------------------------------------------------------

// Stores the first `bytes` (below 16) bytes of v at o, and nothing past them.
inline void StorePrefix(unsigned char* o, __m128i v, std::size_t bytes) {
  if ((bytes & 8) != 0) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
    v = _mm_srli_si128(v, 8);
    o += 8;
  }
  auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
  if ((bytes & 4) != 0) {
    std::memcpy(o, &low, 4);
    low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
    o += 4;
  }
  if ((bytes & 2) != 0) {
    auto half = static_cast<std::uint16_t>(low);
    std::memcpy(o, &half, 2);
    low >>= 16;
    o += 2;
  }
  if ((bytes & 1) != 0) *o = static_cast<unsigned char>(low);
}

// The first `bytes` bytes of v at o, as StorePrefix; with kSpill all sixteen are stored, the
// caller guaranteeing room for them.
template <bool kSpill>
JAPANESE_BLOCK void StoreFirst(unsigned char* o, __m128i v, std::size_t bytes) {
  if (kSpill) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
  } else {
    StorePrefix(o, v, bytes);
  }
}

// Copies the bytes below 0x80 from p on (with kStopAtShifts, not the JIS shift bytes either, and
// not kStop when that is a byte), sixteen at a time while that many are left; returns the new
// input position, where a stop byte or fewer than sixteen bytes are left. With kSpill the bytes
// after the last one copied may be written over too, within the room up to `last`.
template <bool kStopAtShifts, bool kSpill, int kStop>
JAPANESE_BLOCK const unsigned char* CopyAsciiBlocks(const unsigned char* p,
                                                    const unsigned char* last, unsigned char*& o) {
  unsigned char* w = o;
  while (last - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = x;
    if (kStopAtShifts) {
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(kEsc)));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(kRunOpen)));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(kRunClose)));
    }
    if (kStop >= 0) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(kStop)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      auto n = static_cast<std::size_t>(std::countr_zero(mask));
      StoreFirst<kSpill>(w, x, n);
      o = w + n;
      return p + n;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
    p += 16;
    w += 16;
  }
  o = w;
  return p;
}

// Unit runs: with kBlocks the kanji converters take eight units at a time, then four, computing
// the arithmetic of kanji_code.h in 16-bit lanes (a unit's first byte in the low half of its
// lane); the rest go through the pair tables.
// The bytes of x from low to low + span - 1 as 0xFF, the others as 0 (span 1-255): the
// distance from low, taken as a signed byte less 0x80, is below span - 0x80.
JAPANESE_BLOCK __m128i InRange(__m128i x, unsigned char low, int span) {
  __m128i shifted = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(low + 0x80)));
  return _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(span - 0x80)), shifted);
}

// The eight units of x: in `valid` bit 2k set when unit k is a Shift-JIS character; returns its
// JIS form (EUC with kTo Euc).
template <UnitForm kTo>
JAPANESE_BLOCK __m128i ShiftJisBlock(__m128i x, unsigned& valid) {
  __m128i upperLead = InRange(x, 0xE0, 0xFD - 0xE0);
  __m128i lead = _mm_or_si128(InRange(x, 0x81, 0xA0 - 0x81), upperLead);
  __m128i trail =
      _mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)), InRange(x, 0x40, 0xFD - 0x40));
  valid = static_cast<unsigned>(_mm_movemask_epi8(lead)) &
          (static_cast<unsigned>(_mm_movemask_epi8(trail)) >> 1) & 0x5555u;
  // j1 = 2 * s1 - 0xE1, less 0x80 for s1 from 0xE0 on; s2 less 1 above 0x7F; then from 0x9E on
  // j2 = s2 - 0x7D and j1 + 1, else j2 = s2 - 0x1F.
  __m128i s1 = _mm_and_si128(x, _mm_set1_epi16(0xFF));
  __m128i s2 = _mm_add_epi16(_mm_srli_epi16(x, 8), _mm_srai_epi16(x, 15));
  __m128i j1 = _mm_sub_epi16(
      _mm_add_epi16(s1, s1),
      _mm_add_epi16(_mm_set1_epi16(0xE1), _mm_and_si128(upperLead, _mm_set1_epi16(0x80))));
  __m128i upper = _mm_cmpgt_epi16(s2, _mm_set1_epi16(0x9D));
  __m128i j2 = _mm_sub_epi16(
      s2, _mm_add_epi16(_mm_set1_epi16(0x1F), _mm_and_si128(upper, _mm_set1_epi16(0x5E))));
  __m128i unit = _mm_or_si128(_mm_sub_epi16(j1, upper), _mm_slli_epi16(j2, 8));
  if (kTo == UnitForm::Euc) unit = _mm_xor_si128(unit, _mm_set1_epi8(static_cast<char>(0x80)));
  return unit;
}

// The eight units of x, EUC units (JIS ones with kFromJis): in `valid` bit 2k set when both
// bytes of unit k are 0xA1-0xFE (0x21-0x7E); returns the unit in form kTo.
template <bool kFromJis, UnitForm kTo>
JAPANESE_BLOCK __m128i EucBlock(__m128i x, unsigned& valid) {
  auto mask = static_cast<unsigned>(_mm_movemask_epi8(InRange(x, kFromJis ? 0x21 : 0xA1, 94)));
  valid = mask & (mask >> 1) & 0x5555u;
  if (kTo != UnitForm::ShiftJis) {
    // The other form differs in the high bit of each byte.
    return kFromJis == (kTo == UnitForm::Jis)
               ? x
               : _mm_xor_si128(x, _mm_set1_epi8(static_cast<char>(0x80)));
  }
  // With j1, j2 the JIS bytes: s1 = ((j1 - 0x21) >> 1) + 0x81 = (j1 + 0xE1) >> 1, plus 0x40
  // above 0x9F; s2 = j2 + 0x1F for odd j1, else j2 + 0x7D, plus 1 from 0x7F on. The EUC bytes
  // are j1 + 0x80 and j2 + 0x80; the high bit does not change the parity.
  constexpr short kHigh = kFromJis ? 0 : 0x80;
  __m128i e1 = _mm_and_si128(x, _mm_set1_epi16(0xFF));
  __m128i odd = _mm_slli_epi16(x, 15);  // 0x8000 where j1 is odd
  __m128i even = _mm_cmpeq_epi16(odd, _mm_setzero_si128());
  __m128i s2 = _mm_add_epi16(
      _mm_srli_epi16(x, 8),
      _mm_add_epi16(_mm_set1_epi16(0x1F - kHigh), _mm_and_si128(even, _mm_set1_epi16(0x5E))));
  s2 = _mm_sub_epi16(s2, _mm_cmpgt_epi16(s2, _mm_set1_epi16(0x7E)));
  __m128i s1 = _mm_srli_epi16(_mm_add_epi16(e1, _mm_set1_epi16(0xE1 - kHigh)), 1);
  s1 = _mm_add_epi16(
      s1, _mm_and_si128(_mm_cmpgt_epi16(s1, _mm_set1_epi16(0x9F)), _mm_set1_epi16(0x40)));
  return _mm_or_si128(s1, _mm_slli_epi16(s2, 8));
}

// Converts the units from p on with kBlock, sixteen bytes and then eight at a time; returns
// the bytes taken: up to a unit outside the domain, or to fewer than eight bytes left.
template <bool kSpill, __m128i (*kBlock)(__m128i, unsigned&)>
JAPANESE_BLOCK std::size_t BlockUnits(const unsigned char* p, std::size_t count, unsigned char* o) {
  std::size_t i = 0;
  unsigned valid = 0;
  while (count - i >= 16) {
    __m128i unit = kBlock(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), valid);
    if (valid != 0x5555u) {
      auto bytes = static_cast<std::size_t>(std::countr_zero(~valid & 0x5555u));
      StoreFirst<kSpill>(o + i, unit, bytes);
      return i + bytes;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), unit);
    i += 16;
  }
  if (count - i >= 8) {
    __m128i unit = kBlock(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), valid);
    auto bytes = static_cast<std::size_t>(std::countr_zero((~valid & 0x55u) | 0x100u));
    if (kSpill) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + i), unit);
    } else {
      StorePrefix(o + i, unit, bytes);
    }
    i += bytes;
  }
  return i;
}

// The block steps of FromShiftJisUnits and FromEucUnits.
template <UnitForm kTo, bool kSpill>
JAPANESE_BLOCK std::size_t ShiftJisUnitBlocks(const unsigned char* p, std::size_t count,
                                              unsigned char* o) {
  return BlockUnits<kSpill, ShiftJisBlock<kTo>>(p, count, o);
}
template <bool kFromJis, UnitForm kTo, bool kSpill>
JAPANESE_BLOCK std::size_t EucUnitBlocks(const unsigned char* p, std::size_t count,
                                         unsigned char* o) {
  return BlockUnits<kSpill, EucBlock<kFromJis, kTo>>(p, count, o);
}

// --- Base64 and MIME header words -------------------------------------------------------------

// The offset from each character of c to its 6-bit value: "A" 65 -> 0, "a" 97 -> 26, "0" 48
// -> 52, "+" 43 -> 62, "/" 47 -> 63, each class found by its range. No class has the offset 0,
// so a character outside the alphabet is one whose offset is 0.
JAPANESE_BLOCK __m128i Base64Offsets(__m128i c) {
  __m128i offset = _mm_and_si128(InRange(c, 'A', 26), _mm_set1_epi8(-65));
  offset = _mm_or_si128(offset, _mm_and_si128(InRange(c, 'a', 26), _mm_set1_epi8(-71)));
  offset = _mm_or_si128(offset, _mm_and_si128(InRange(c, '0', 10), _mm_set1_epi8(4)));
  offset =
      _mm_or_si128(offset, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')), _mm_set1_epi8(19)));
  return _mm_or_si128(offset,
                      _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), _mm_set1_epi8(16)));
}

// Stores the 12 bytes of the 16 values (0-63) of a block at o, and 4 more after them.
JAPANESE_BLOCK void StoreBase64Bytes(unsigned char* o, __m128i values) {
  // 16-bit lanes v0 | v1 << 8 to v0 << 6 | v1, then each 32-bit lane t0 | t1 << 16 to
  // t0 << 12 | t1 = b0 << 16 | b1 << 8 | b2 by one multiply-add.
  const __m128i twelve = _mm_or_si128(
      _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0xFF)), 6), _mm_srli_epi16(values, 8));
  const __m128i groups = _mm_madd_epi16(twelve, _mm_set1_epi32(0x00011000));
  // Each 64-bit half g0 | g1 << 32 to g0 << 40 | g1 << 16: its six bytes, last first, in its top
  // six; reversing the half's bytes puts them first, in order.
  const __m128i joined = _mm_or_si128(_mm_slli_epi64(groups, 40), _mm_srli_epi64(groups, 16));
  const __m128i words = _mm_shufflehi_epi16(_mm_shufflelo_epi16(joined, 0x1B), 0x1B);
  const __m128i bytes = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 6), _mm_unpackhi_epi64(bytes, bytes));
}

// Decodes blocks of 16 alphabet characters into 12 bytes each, from a byte boundary, for as
// long as a block holds only alphabet characters, the input 16 more characters and the output
// room for 16 bytes (a block stores 16, of which 12 count). Returns the characters used, a
// multiple of 16, of which the bytes written at `out` are three quarters.
inline std::size_t DecodeBase64Blocks(const unsigned char* chars, std::size_t count,
                                      unsigned char* out, std::size_t capacity) {
  std::size_t i = 0;
  std::size_t at = 0;
  while (count - i >= 16 && capacity - at >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    const __m128i offset = Base64Offsets(c);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(offset, _mm_setzero_si128())) != 0) break;
    StoreBase64Bytes(out + at, _mm_add_epi8(c, offset));
    i += 16;
    at += 12;
  }
  return i;
}

#if defined(ULVANE_SSSE3_BLOCKS)
// The SSSE3 form of DecodeBase64Blocks, with the same contract; each block checked at once.
//
// A character's class comes from its two nibbles: one table of bits by the low nibble, one by
// the high nibble, and the character is in the alphabet exactly when the two share no bit. Its
// value is the character plus an offset chosen by its high nibble ("/" has its own). Two
// multiply-adds join the four values of each 32-bit lane into three bytes, and one shuffle puts
// the twelve bytes of the block in order.
ULVANE_SSSE3 inline std::size_t DecodeBase64BlocksSsse3(const unsigned char* chars,
                                                        std::size_t count, unsigned char* out,
                                                        std::size_t capacity) {
  const __m128i lowBits = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                        0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i highBits = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // By high nibble ("/" at 1): "+" 43 -> 62, "/" 47 -> 63, digits 48 -> 52, A 65 -> 0, a 97 -> 26.
  const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i pairs = _mm_set1_epi32(0x01400140);
  const __m128i quads = _mm_set1_epi32(0x00011000);
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0;
  std::size_t at = 0;
  while (count - i >= 16 && capacity - at >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    const __m128i low = _mm_and_si128(c, nibble);
    const __m128i clash =
        _mm_and_si128(_mm_shuffle_epi8(lowBits, low), _mm_shuffle_epi8(highBits, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i values = _mm_add_epi8(c, _mm_shuffle_epi8(offsets, _mm_add_epi8(slash, high)));
    const __m128i merged = _mm_madd_epi16(_mm_maddubs_epi16(values, pairs), quads);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_shuffle_epi8(merged, order));
    i += 16;
    at += 12;
  }
  return i;
}
#endif

// DecodeBase64Blocks in its SSSE3 form where `ssse3` (UseSsse3Blocks) says so.
inline std::size_t DecodeBase64BlocksOfForm(const unsigned char* chars, std::size_t count,
                                            unsigned char* out, std::size_t capacity,
                                            [[maybe_unused]] bool ssse3) {
#if defined(ULVANE_SSSE3_BLOCKS)
  if (ssse3) return DecodeBase64BlocksSsse3(chars, count, out, capacity);
#endif
  return DecodeBase64Blocks(chars, count, out, capacity);
}

// The shift bytes of a block, by one compare each.
inline __m128i JisShiftsIn(__m128i c) {
  return _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(kEsc)),
                      _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(kRunOpen)),
                                   _mm_cmpeq_epi8(c, _mm_set1_epi8(kRunClose))));
}

// Offset of the first "?" among the `count` bytes (at least 16) of `p`, `count` when there is
// none; searched 16 bytes a step, the last step the last 16 bytes, its bytes already searched
// left out.
inline std::size_t QuestionMarkBlocks(const unsigned char* p, std::size_t count) {
  std::size_t i = 0;
  for (;; i += 16) {
    std::size_t at = count - i >= 16 ? i : count - 16;
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_set1_epi8('?'))));
    bits &= ~0u << (i - at);
    if (bits != 0) return at + static_cast<std::size_t>(__builtin_ctz(bits));
    if (count - i <= 16) return count;
  }
}

// As HasJisShiftPlain, sixteen bytes a step, for at least 16 bytes: the last step is the last
// 16 bytes, overlapping the one before.
inline bool HasJisShiftBlocks(const unsigned char* p, std::size_t count) {
  __m128i found = _mm_setzero_si128();
  for (std::size_t i = 0; count - i > 16; i += 16) {
    found =
        _mm_or_si128(found, JisShiftsIn(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
  }
  found = _mm_or_si128(
      found, JisShiftsIn(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + count - 16))));
  return _mm_movemask_epi8(found) != 0;
}

}  // namespace japanese_blocks

#endif
