// SSE2 kernels of the HTML converters, compiled where the build has them (ULVANE_SSE2_BLOCKS).
// Each kernel does the work of a plain rule that lives in the converter's own file on whole
// blocks of 16 bytes, and leaves the bytes it does not take to that rule: the plain rule is
// the reference it must match byte for byte. The searches are inlined into their callers, so
// no call passes a vector.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "convert/core/cpu_blocks.h"

#if defined(ULVANE_SSE2_BLOCKS)

// Bit k set for byte k of `b` that is one of `Bytes`.
template <unsigned char... Bytes>
[[gnu::always_inline]] inline std::uint32_t MarksAnyOfBlock(__m128i b) {
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8((_mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(Bytes))) | ...)));
}

// Moves `p` over the whole blocks of [p, end) that hold none of `Bytes`: true with `p` at the
// first such byte when a block holds one, else false with `p` where fewer than 16 bytes are left.
template <unsigned char... Bytes>
[[gnu::always_inline]] inline bool FindAnyOfBlocks(const unsigned char*& p,
                                                   const unsigned char* end) {
  for (; end - p >= 16; p += 16) {
    const std::uint32_t marks =
        MarksAnyOfBlock<Bytes...>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (marks != 0) {
      p += std::countr_zero(marks);
      return true;
    }
  }
  return false;
}

// FindAnyOfBlocks for one byte known only at run time.
[[gnu::always_inline]] inline bool FindByteBlocks(const unsigned char*& p, const unsigned char* end,
                                                  unsigned char c) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  for (; end - p >= 16; p += 16) {
    const auto marks = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted)));
    if (marks != 0) {
      p += std::countr_zero(marks);
      return true;
    }
  }
  return false;
}

// Copies the whole blocks of [p, end) to `out` up to the first byte that is one of `Bytes`,
// while a block fits in `room`, and counts them in `*k`: true when it stopped at such a byte,
// false where fewer than 16 bytes of the input or the room are left. `out` may receive bytes
// past the count, never past `room`.
template <unsigned char... Bytes>
[[gnu::always_inline]] inline bool CopyUpToAnyOfBlocks(const unsigned char* p,
                                                       const unsigned char* end, unsigned char* out,
                                                       std::size_t room, std::size_t& k) {
  const auto length = static_cast<std::size_t>(end - p);
  for (; length - k >= 16 && room - k >= 16; k += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), b);
    const std::uint32_t marks = MarksAnyOfBlock<Bytes...>(b);
    if (marks != 0) {
      k += std::countr_zero(marks);
      return true;
    }
  }
  return false;
}

// The last LF of the whole blocks taken from `end` back towards `begin`, or nullptr when
// none holds one; `*rest` is then where fewer than 16 bytes are left before it.
inline const unsigned char* FindLastLfBlocks(const unsigned char* begin, const unsigned char* end,
                                             const unsigned char** rest) {
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - begin >= 16; end -= 16) {
    const auto marks = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), lf)));
    if (marks != 0) return end - 16 + (31 - std::countl_zero(marks));
  }
  *rest = end;
  return nullptr;
}

// The tag case change from Text over the 64 bytes at `p`, all of the line, as far as they are
// text or tags that close within them and hold no byte 0x80 or above and no LF. The bytes it
// takes are stored at `o` (where the line's bytes go), the tag and attribute names
// case-changed for `code` (311 upper, 312 lower), and possibly all 64 bytes. Stops before a
// "<" that opens a comment or a tag it cannot take; returns how many bytes it took, in Text,
// and sets *closed when a tag closed.
std::size_t ChangeTagCaseWindow(const unsigned char* p, unsigned char* o, std::int32_t code,
                                bool* closed);
inline constexpr std::size_t kTagCaseWindowBytes = 64;

// The table reader's document copy (ReadDocument in html_tables.cpp) over the whole blocks of
// [p, stop): each block stored at `out` as it is, both moved past the bytes up to the first
// byte below 0x20, which is left to the plain rule. A byte is below 0x20 exactly where its
// unsigned minimum with 0x1F is itself. Stores whole blocks, so `out` must have room for the
// bytes up to `stop`.
[[gnu::always_inline]] inline void CopyUpToControlBlocks(const unsigned char*& p,
                                                         const unsigned char* stop,
                                                         unsigned char*& out) {
  for (; stop - p >= 16; p += 16, out += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
    const auto marks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(0x1F)), b)));
    if (marks != 0) {
      const auto plain = static_cast<std::size_t>(std::countr_zero(marks));
      p += plain;
      out += plain;
      return;
    }
  }
}

// EscapeEntities by blocks: each byte selected by `flags` (EscapeFlags) replaced by its entity,
// an entity written only whole; `*size` in-out as there.
void EscapeEntitiesBlocks(const unsigned char* line, std::size_t length, unsigned char* out,
                          std::size_t* size, std::uint32_t flags);

#endif
