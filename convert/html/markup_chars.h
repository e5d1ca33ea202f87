// ASCII-only character tests of the HTML converters, and the byte searches their scanners
// share. The tests do not use <cctype>, whose answers depend on the locale; bytes 0x80 and above
// are never letters here.
#pragma once

#include <cstddef>

#include "convert/html/html_blocks.h"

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

// True when `c` is one of `Bytes`.
template <unsigned char... Bytes>
constexpr bool IsAnyOf(unsigned char c) {
  return ((c == Bytes) || ...);
}

// The searches the scanners share. Each is its plain rule, a byte at a time, after the SSE2
// kernel of html_blocks.h has passed the whole blocks where `blocks` says so (a line routine
// asks UseBlocks() once and hands the answer down).

// Where the first byte of [p, end) that is one of `Bytes` lies, or `end`.
template <unsigned char... Bytes>
[[gnu::always_inline]] inline const unsigned char* FindAnyOf(const unsigned char* p,
                                                             const unsigned char* end,
                                                             bool blocks) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (blocks && FindAnyOfBlocks<Bytes...>(p, end)) return p;
#endif
  while (p < end && !IsAnyOf<Bytes...>(*p)) ++p;
  return p;
}

// Where the first `c` of [p, end) lies, or `end`.
[[gnu::always_inline]] inline const unsigned char* FindByte(const unsigned char* p,
                                                            const unsigned char* end,
                                                            unsigned char c, bool blocks) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (blocks && FindByteBlocks(p, end, c)) return p;
#endif
  while (p < end && *p != c) ++p;
  return p;
}

// Copies [p, end) to `out` up to the first byte that is one of `Bytes`, at most `room` bytes;
// returns how many were copied. The kernel copies whole blocks, so `out` may receive bytes
// past the count, never past `room`.
template <unsigned char... Bytes>
[[gnu::always_inline]] inline std::size_t CopyUpToAnyOf(const unsigned char* p,
                                                        const unsigned char* end,
                                                        unsigned char* out, std::size_t room,
                                                        bool blocks) {
  std::size_t k = 0;
#if defined(ULVANE_SSE2_BLOCKS)
  if (blocks && CopyUpToAnyOfBlocks<Bytes...>(p, end, out, room, k)) return k;
#endif
  const auto length = static_cast<std::size_t>(end - p);
  while (k < length && k < room && !IsAnyOf<Bytes...>(p[k])) {
    out[k] = p[k];
    ++k;
  }
  return k;
}
