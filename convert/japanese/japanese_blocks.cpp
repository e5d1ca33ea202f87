#include "convert/japanese/japanese_blocks.h"

#if defined(ULVANE_SSE2_BLOCKS)

namespace japanese_blocks {

// The classes by ranges, each character's value as the character plus the offset of its class, and
// the four 6-bit values of each 32-bit lane joined by shifts into three bytes, stored as two pieces
// of six (each store writes two bytes more, which the next overwrites or the room of 16 takes).
std::size_t DecodeBase64Blocks(const unsigned char* chars, std::size_t count, unsigned char* out,
                               std::size_t capacity) {
  std::size_t i = 0;
  std::size_t at = 0;
  while (count - i >= 16 && capacity - at >= 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    const __m128i upper = InRange(c, 'A', 26);
    const __m128i lower = InRange(c, 'a', 26);
    const __m128i digit = InRange(c, '0', 10);
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i valid =
        _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
    if (_mm_movemask_epi8(valid) != 0xFFFF) break;
    // "A" 65 -> 0, "a" 97 -> 26, "0" 48 -> 52, "+" 43 -> 62, "/" 47 -> 63.
    __m128i offset = _mm_and_si128(upper, _mm_set1_epi8(-65));
    offset = _mm_or_si128(offset, _mm_and_si128(lower, _mm_set1_epi8(-71)));
    offset = _mm_or_si128(offset, _mm_and_si128(digit, _mm_set1_epi8(4)));
    offset = _mm_or_si128(offset, _mm_and_si128(plus, _mm_set1_epi8(19)));
    offset = _mm_or_si128(offset, _mm_and_si128(slash, _mm_set1_epi8(16)));
    const __m128i values = _mm_add_epi8(c, offset);
    // 16-bit lanes v0 | v1 << 8 to v0 << 6 | v1, then 32-bit lanes t0 | t1 << 16 to
    // t0 << 12 | t1: the three bytes b0 << 16 | b1 << 8 | b2 of each group of four.
    const __m128i twelve = _mm_or_si128(
        _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x3F)), 6), _mm_srli_epi16(values, 8));
    const __m128i groups =
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(twelve, _mm_set1_epi32(0xFFF)), 12),
                     _mm_srli_epi32(twelve, 16));
    // b0 to the lane's first byte and b2 to its third, then the two lanes of each 64-bit half
    // joined into its six bytes, stored as eight.
    const __m128i ordered =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(groups, 16), _mm_set1_epi32(0xFF)),
                                  _mm_and_si128(groups, _mm_set1_epi32(0xFF00))),
                     _mm_slli_epi32(_mm_and_si128(groups, _mm_set1_epi32(0xFF)), 16));
    const __m128i low = _mm_set_epi32(0, -1, 0, -1);
    const __m128i joined = _mm_or_si128(_mm_and_si128(ordered, low),
                                        _mm_srli_epi64(_mm_andnot_si128(low, ordered), 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), joined);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at + 6), _mm_unpackhi_epi64(joined, joined));
    i += 16;
    at += 12;
  }
  return i;
}

}  // namespace japanese_blocks

#endif
