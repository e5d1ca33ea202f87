// ASCII-only character tests of the HTML converters, and the word-at-a-time byte search their
// scanners share. The tests do not use <cctype>, whose answers depend on the locale; bytes 0x80
// and above are never letters here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr bool IsAsciiUpper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool IsAsciiLower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool IsAsciiLetter(unsigned char c) {
  return IsAsciiUpper(c) || IsAsciiLower(c);
}
constexpr unsigned char AsciiToLower(unsigned char c) {
  return IsAsciiUpper(c) ? static_cast<unsigned char>(c + 32) : c;
}
constexpr unsigned char AsciiToUpper(unsigned char c) {
  return IsAsciiLower(c) ? static_cast<unsigned char>(c - 32) : c;
}

// A name-start character: an ASCII letter or underscore.
constexpr bool IsNameStart(unsigned char c) {
  return IsAsciiLetter(c) || c == '_';
}

// Block-at-a-time search: 16 bytes per step with SSE2, else a machine word of bytes per step
// where a word's lowest byte comes first in memory; elsewhere the scanners go byte by byte.
// A block's marks flag exactly its bytes equal to given ones; FirstMark gives the first flagged
// byte, and clearing the lowest set bit of the marks leaves the flags of the bytes after it.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ULVANE_MARKUP_SSE2 1
#include <emmintrin.h>
#endif

// The word form of the marks: the high bit of each byte of `word` equal to `byte`, exactly.
// With x = word xor (byte * 0x01..01), (x & 0x7F..7F) + 0x7F..7F sets the high bit of every
// byte whose low seven bits are not all zero, without carries between bytes; or-ing x adds the
// bytes whose own high bit is set, so the bytes left without it are the zero bytes of x.
constexpr std::size_t WordMarksEqual(std::size_t word, unsigned char byte) {
  constexpr std::size_t kOnes = ~std::size_t{0} / 0xFF;  // 0x01 in every byte
  constexpr std::size_t kLow7 = kOnes * 0x7F;
  const std::size_t x = word ^ (kOnes * byte);
  return ~(((x & kLow7) + kLow7) | x) & (kOnes * 0x80);
}

#if defined(ULVANE_MARKUP_SSE2)
inline constexpr bool kBlockScan = true;
inline constexpr std::size_t kBlockBytes = 16;
using ByteBlock = __m128i;
using BlockMarks = std::uint32_t;  // bit k for byte k

inline ByteBlock LoadBlock(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreBlock(unsigned char* p, ByteBlock b) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b);
}
inline BlockMarks MarkEqual(ByteBlock b, unsigned char byte) {
  return static_cast<BlockMarks>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(byte)))));
}
inline std::size_t FirstMark(BlockMarks marks) {
  return static_cast<std::size_t>(std::countr_zero(marks));
}
#else
inline constexpr bool kBlockScan = std::endian::native == std::endian::little;
inline constexpr std::size_t kBlockBytes = sizeof(std::size_t);
using ByteBlock = std::size_t;
using BlockMarks = std::size_t;  // the high bit of byte k for byte k

inline ByteBlock LoadBlock(const unsigned char* p) {
  ByteBlock b;
  std::memcpy(&b, p, sizeof b);
  return b;
}
inline void StoreBlock(unsigned char* p, ByteBlock b) {
  std::memcpy(p, &b, sizeof b);
}
inline BlockMarks MarkEqual(ByteBlock b, unsigned char byte) {
  return WordMarksEqual(b, byte);
}
inline std::size_t FirstMark(BlockMarks marks) {
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}
#endif

// True when `c` is one of `Bytes`.
template <unsigned char... Bytes>
constexpr bool IsAnyOf(unsigned char c) {
  return ((c == Bytes) || ...);
}

// The marks of the bytes of `b` that are one of `Bytes`.
template <unsigned char... Bytes>
BlockMarks MarkAnyOf(ByteBlock b) {
  return (MarkEqual(b, Bytes) | ...);
}

// Where the first byte of [p, end) that is one of `Bytes` lies, or `end`.
template <unsigned char... Bytes>
const unsigned char* FindAnyOf(const unsigned char* p, const unsigned char* end) {
  if constexpr (kBlockScan) {
    for (; end - p >= static_cast<std::ptrdiff_t>(kBlockBytes); p += kBlockBytes) {
      const BlockMarks marks = MarkAnyOf<Bytes...>(LoadBlock(p));
      if (marks != 0) return p + FirstMark(marks);
    }
  }
  while (p < end && !IsAnyOf<Bytes...>(*p)) ++p;
  return p;
}

// Copies [p, end) to `out` up to the first byte that is one of `Bytes`, at most `room` bytes;
// returns how many were copied. Whole blocks are copied where both sides allow, so `out` may
// receive bytes past the count, never past `room`.
template <unsigned char... Bytes>
std::size_t CopyUpToAnyOf(const unsigned char* p, const unsigned char* end, unsigned char* out,
                          std::size_t room) {
  std::size_t k = 0;
  const std::size_t length = static_cast<std::size_t>(end - p);
  if constexpr (kBlockScan) {
    while (length - k >= kBlockBytes && room - k >= kBlockBytes) {
      const ByteBlock b = LoadBlock(p + k);
      StoreBlock(out + k, b);
      const BlockMarks marks = MarkAnyOf<Bytes...>(b);
      if (marks != 0) return k + FirstMark(marks);
      k += kBlockBytes;
    }
  }
  while (k < length && k < room && !IsAnyOf<Bytes...>(p[k])) {
    out[k] = p[k];
    ++k;
  }
  return k;
}
