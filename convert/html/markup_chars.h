// ASCII-only character tests of the HTML converters, and the word-at-a-time byte search their
// scanners share. The tests do not use <cctype>, whose answers depend on the locale; bytes 0x80
// and above are never letters here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/core/cpu_blocks.h"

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

// Block-at-a-time search, in one of two kinds of block: a machine word of bytes, where a
// word's lowest byte comes first in memory (elsewhere the scanners go byte by byte), or 16
// bytes with SSE2. A block's marks flag exactly its bytes equal to given ones; First gives the
// first flagged byte, and clearing the lowest set bit of the marks leaves the flags of the
// bytes after it. Equal gives the flags as a block (the high bit of each flagged byte, and
// for SSE2 its other bits too), so that several tests are or-ed before the marks are taken.
struct WordBlocks {
  static constexpr bool kScan = std::endian::native == std::endian::little;
  static constexpr std::size_t kBytes = sizeof(std::size_t);
  using Block = std::size_t;
  using Marks = std::size_t;  // the high bit of byte k for byte k

  static Block Load(const unsigned char* p) {
    Block b;
    std::memcpy(&b, p, sizeof b);
    return b;
  }
  static void Store(unsigned char* p, Block b) { std::memcpy(p, &b, sizeof b); }
  static Block Splat(unsigned char byte) { return ~Block{0} / 0xFF * byte; }
  static Block Or(Block a, Block b) { return a | b; }
  static Block Equal(Block b, unsigned char byte) { return WordMarksEqual(b, byte); }
  static Marks MarksOf(Block flags) { return flags; }
  static Marks MarkEqual(Block b, unsigned char byte) { return WordMarksEqual(b, byte); }
  static std::size_t First(Marks marks) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  }
};

#if defined(ULVANE_SSE2_BLOCKS)
// The operations of SSE2 blocks, always inlined.
#define ULVANE_MARKUP_BLOCK_OP [[gnu::always_inline]] static
struct Sse2Blocks {
  static constexpr bool kScan = true;
  static constexpr std::size_t kBytes = 16;
  using Block = __m128i;
  using Marks = std::uint32_t;  // bit k for byte k

  ULVANE_MARKUP_BLOCK_OP Block Load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  ULVANE_MARKUP_BLOCK_OP void Store(unsigned char* p, Block b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), b);
  }
  ULVANE_MARKUP_BLOCK_OP Block Splat(unsigned char byte) {
    return _mm_set1_epi8(static_cast<char>(byte));
  }
  ULVANE_MARKUP_BLOCK_OP Block Or(Block a, Block b) { return _mm_or_si128(a, b); }
  ULVANE_MARKUP_BLOCK_OP Block Equal(Block b, unsigned char byte) {
    return _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(byte)));
  }
  ULVANE_MARKUP_BLOCK_OP Marks MarksOf(Block flags) {
    return static_cast<Marks>(_mm_movemask_epi8(flags));
  }
  ULVANE_MARKUP_BLOCK_OP Marks MarkEqual(Block b, unsigned char byte) {
    return MarksOf(Equal(b, byte));
  }
  static std::size_t First(Marks marks) {
    return static_cast<std::size_t>(std::countr_zero(marks));
  }
};
#undef ULVANE_MARKUP_BLOCK_OP
#endif

// The blocks of the scanners that have no plain form of their own: SSE2 where the build has
// the kernels, else words.
#if defined(ULVANE_SSE2_BLOCKS)
#define ULVANE_MARKUP_SSE2 1
using MarkupBlocks = Sse2Blocks;
#else
using MarkupBlocks = WordBlocks;
#endif

inline constexpr bool kBlockScan = MarkupBlocks::kScan;
inline constexpr std::size_t kBlockBytes = MarkupBlocks::kBytes;
using ByteBlock = MarkupBlocks::Block;
using BlockMarks = MarkupBlocks::Marks;

inline ByteBlock LoadBlock(const unsigned char* p) {
  return MarkupBlocks::Load(p);
}
inline void StoreBlock(unsigned char* p, ByteBlock b) {
  MarkupBlocks::Store(p, b);
}
inline BlockMarks MarkEqual(ByteBlock b, unsigned char byte) {
  return MarkupBlocks::MarkEqual(b, byte);
}
inline std::size_t FirstMark(BlockMarks marks) {
  return MarkupBlocks::First(marks);
}

// True when `c` is one of `Bytes`.
template <unsigned char... Bytes>
constexpr bool IsAnyOf(unsigned char c) {
  return ((c == Bytes) || ...);
}

// The block forms below are inlined into their callers, and those of SSE2 only into functions
// compiled for SSE2, so no call passes a vector: GCC's note on the vector calling convention
// of a 32-bit x86 build without SSE2 does not apply to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The marks of the bytes of `b` that are one of `Bytes`.
template <class Blocks, unsigned char... Bytes>
[[gnu::always_inline]] inline typename Blocks::Marks MarkAnyOfIn(typename Blocks::Block b) {
  return (Blocks::MarkEqual(b, Bytes) | ...);
}
template <unsigned char... Bytes>
BlockMarks MarkAnyOf(ByteBlock b) {
  return MarkAnyOfIn<MarkupBlocks, Bytes...>(b);
}

// Where the first byte of [p, end) that is one of `Bytes` lies, or `end`. The forms that name
// their blocks are inlined into their callers, so that a block function of SSE2 takes them.
template <class Blocks, unsigned char... Bytes>
[[gnu::always_inline]] inline const unsigned char* FindAnyOfIn(const unsigned char* p,
                                                               const unsigned char* end) {
  if constexpr (Blocks::kScan) {
    for (; end - p >= static_cast<std::ptrdiff_t>(Blocks::kBytes); p += Blocks::kBytes) {
      const auto marks = MarkAnyOfIn<Blocks, Bytes...>(Blocks::Load(p));
      if (marks != 0) return p + Blocks::First(marks);
    }
  }
  while (p < end && !IsAnyOf<Bytes...>(*p)) ++p;
  return p;
}
template <unsigned char... Bytes>
const unsigned char* FindAnyOf(const unsigned char* p, const unsigned char* end) {
  return FindAnyOfIn<MarkupBlocks, Bytes...>(p, end);
}

// Copies [p, end) to `out` up to the first byte that is one of `Bytes`, at most `room` bytes;
// returns how many were copied. Whole blocks are copied where both sides allow, so `out` may
// receive bytes past the count, never past `room`.
template <class Blocks, unsigned char... Bytes>
[[gnu::always_inline]] inline std::size_t CopyUpToAnyOfIn(const unsigned char* p,
                                                          const unsigned char* end,
                                                          unsigned char* out, std::size_t room) {
  std::size_t k = 0;
  const std::size_t length = static_cast<std::size_t>(end - p);
  if constexpr (Blocks::kScan) {
    while (length - k >= Blocks::kBytes && room - k >= Blocks::kBytes) {
      const auto b = Blocks::Load(p + k);
      Blocks::Store(out + k, b);
      const auto marks = MarkAnyOfIn<Blocks, Bytes...>(b);
      if (marks != 0) return k + Blocks::First(marks);
      k += Blocks::kBytes;
    }
  }
  while (k < length && k < room && !IsAnyOf<Bytes...>(p[k])) {
    out[k] = p[k];
    ++k;
  }
  return k;
}
template <unsigned char... Bytes>
std::size_t CopyUpToAnyOf(const unsigned char* p, const unsigned char* end, unsigned char* out,
                          std::size_t room) {
  return CopyUpToAnyOfIn<MarkupBlocks, Bytes...>(p, end, out, room);
}

#pragma GCC diagnostic pop
