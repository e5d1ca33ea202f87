// The SSE2 kernels of the line and byte filters, one beside each plain rule of a hot loop in
// line_ends.cpp, line_filters.cpp, source_comments.cpp, tabs.cpp and hex_dump.cpp. They exist
// only where the build compiles kernels (ULVANE_SSE2_BLOCKS) and run only where UseBlocks()
// says so; each gives exactly the bytes of its plain rule. Every kernel reads and writes only
// within the bounds stated for it, and leaves the bytes it cannot take to the plain rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "convert/core/cpu_blocks.h"

// Digits shifted in so far by the hexadecimal decoder (its low byte is the pair once two are
// in) and whether one digit of a pair is pending.
struct HexPending {
  unsigned value = 0;
  unsigned half = 0;
};

// The whole lines a window run of the tab filters took: `consumed` input bytes, which made
// `produced` output bytes.
struct WindowRun {
  std::size_t consumed = 0;
  std::size_t produced = 0;
};

// Bytes a tab kernel may store past the output it makes: the area of a line needs this much
// room beyond the line's largest output.
inline constexpr std::size_t kTabBlockSlack = 16;

#if defined(ULVANE_SSE2_BLOCKS)

// --- line ends ---------------------------------------------------------------------------------

// 111 and 112: one byte of each CR LF pair goes, the CR (the pair becomes LF) or, with dropLf,
// the LF (the pair becomes CR). Returns the input bytes consumed and sets *written; stops well
// before the end of the input (`avail`) and of the output area (`room`), where the plain rule
// goes on.
std::size_t DropPairByteBlocks(bool dropLf, const unsigned char* p, std::size_t avail,
                               unsigned char* o, std::size_t room, std::size_t* written);

// 113 and 115: `extra` goes in before each `from` byte (after 0: LF becomes CR LF) or after it
// (after 1: CR becomes CR LF). As DropPairByteBlocks for the bounds.
std::size_t InsertByteBlocks(const unsigned char* p, std::size_t avail, unsigned char* o,
                             std::size_t room, std::size_t* written, unsigned char from,
                             unsigned char extra, unsigned after);

// --- blank lines and semicolon comments ---------------------------------------------------------

// The block scan of the line filters (blank lines; with `semicolons` the semicolon comments)
// from p[i], a line start, while i + 32 <= end: blocks are stored at o[i - dropped], and the
// lines the filter changes are taken on the spot, so that the stored bytes of every kept line
// end up in place and `dropped` grows by the bytes left out. False with *at where the blocks
// end; true with *at the start of a line cut at a semicolon whose LF is not in the window
// [0, n) or not within the line limit (the line reader takes it).
bool FilterLineBlocks(bool semicolons, const unsigned char* p, std::size_t i, std::size_t end,
                      std::size_t n, unsigned char* o, std::size_t& dropped, std::size_t* at);

// --- source comments ---------------------------------------------------------------------------

// The whole blocks of [from, end) up to the first that holds one of the three `stops`: where
// that byte is, or the start of the bytes after the last whole block. Inline: the runs between
// the markers of source text are short.
inline const unsigned char* SkipRunBlocks(const unsigned char* from, const unsigned char* end,
                                          const unsigned char (&stops)[3]) {
  const __m128i a = _mm_set1_epi8(static_cast<char>(stops[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(stops[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(stops[2]));
  for (; end - from >= 16; from += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                                      _mm_cmpeq_epi8(x, c));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return from + __builtin_ctz(mask);
  }
  return from;
}

// Where the code scan of the comment filters stands: in code, after a backslash in code, or in
// a string.
enum class CodeScanMode : std::uint8_t { Code, Escape, String };

// The Code and String states, and the line comments opened in Code, sixteen bytes a step
// straight into the output at o: a line comment is dropped up to its LF or, with `convert`,
// written as a block comment closed before its CR or LF. Enters in Code or String. Stops with
// true at a byte left to the byte rule: a slash that opens a block comment (without
// `convert`), a comment whose end is not in [at, end), a backslash or slash at the last byte;
// false when fewer than 16 bytes are left. The output has room for end - at bytes at o on
// entry (oEnd), and keeps it.
bool ScanCodeBlocks(bool convert, const unsigned char*& at, const unsigned char* end,
                    unsigned char*& o, const unsigned char* oEnd, CodeScanMode& mode);

// --- tabs --------------------------------------------------------------------------------------

// Compression of one whole line (tab width w) into an area that holds the line and
// kTabBlockSlack bytes more; `readable` bytes from the line's start may be read (at least its
// length). Returns the bytes produced.
std::size_t CompressTabLineBlocks(const unsigned char* line, std::size_t length,
                                  std::size_t readable, unsigned char* out, std::size_t w);

// Expansion of one whole line from its start (mask: w - 1 for a width of 1, 2, 4 or 8) into an
// area of 8 * length + kTabBlockSlack bytes; `readable` as above. Returns the bytes produced.
std::size_t ExpandTabLineBlocks(const unsigned char* line, std::size_t length, std::size_t readable,
                                unsigned char* out, std::size_t mask);

// The whole lines at the start of the window p[0..n) compressed (w a power of two) into o,
// which has room for n + 2 * kTabBlockSlack bytes. Lines longer than kMaxLineBytes, and the
// line the window cuts, are left.
WindowRun CompressTabWindowBlocks(const unsigned char* p, std::size_t n, unsigned char* o,
                                  std::size_t w);

// The whole lines at the start of the window p[0..n) expanded (mask as above) into o, which
// has room for `area` bytes; lines that may not fit are left too.
WindowRun ExpandTabWindowBlocks(const unsigned char* p, std::size_t n, unsigned char* o,
                                std::size_t area, std::size_t mask);

// --- hexadecimal dump and decoding --------------------------------------------------------------

// Decodes the digits of a line from its start by blocks while 16 bytes are in the line and
// the area has room for the eight bytes they can make and the store of a pending digit;
// returns where it stopped (the plain rule goes on from there).
std::size_t DecodeHexDigitBlocks(const unsigned char* line, std::size_t length,
                                 std::size_t capacity, HexPending& pending, unsigned char* out,
                                 std::size_t* produced);

// Decodes a window by blocks from p while 16 bytes are in it and the line in progress has more
// than 16 bytes left before its cut at kMaxLineBytes (`lineLeft`), so that only LFs end lines
// inside a block; returns the bytes used. Each block stores at most 9 bytes at
// out + *produced, which needs that room.
std::size_t DecodeHexTextBlocks(const unsigned char* p, std::size_t n, HexPending& pending,
                                std::size_t& lineLeft, unsigned char* out, std::size_t* produced);

namespace dump_blocks {

// The lanes of the character column that double-byte characters cover, from the candidate bits
// of eight positions (bit i: a lead byte at i with a trail byte after it) and whether the
// position before them starts a pair. The column takes pairs from the left: a candidate starts
// a pair unless the position before it starts one (and so consumes it), and a pair covers its
// start and the position after. Entry 256 * before + bits: 0xFF in lane i when position i is
// covered.
struct PairLanes {
  std::array<std::array<unsigned char, 8>, 512> lanes;
  // For the first eight positions (none before them): 256 when the last starts a pair, else 0,
  // the part of the entry of the next eight that it decides.
  std::array<std::uint16_t, 256> nextEntries;
};

inline constexpr PairLanes kPairLanes = [] {
  PairLanes t{};
  for (int before = 0; before < 2; ++before) {
    for (int bits = 0; bits < 256; ++bits) {
      bool previous = before != 0;
      for (int i = 0; i < 8; ++i) {
        bool start = (bits >> i & 1) != 0 && !previous;
        t.lanes[256 * before + bits][i] = start || previous ? 0xFF : 0;
        previous = start;
      }
      if (before == 0) t.nextEntries[bits] = previous ? 256 : 0;
    }
  }
  return t;
}();

// 0xFF in lane i when position i of a row with these candidate bits (none at the last
// position) is covered by a double-byte character.
inline __m128i CoveredLanes(unsigned candidates) {
  const unsigned low = candidates & 0xFF;
  const unsigned high = kPairLanes.nextEntries[low] + (candidates >> 8);
  return _mm_unpacklo_epi64(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPairLanes.lanes[low].data())),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPairLanes.lanes[high].data())));
}

// 0xFF in each lane whose byte lies in [lo, hi] (hi - lo below 255): a wrapping add moves the
// range to [-128, -128 + hi - lo], where one signed comparison tells it.
inline __m128i InRange(__m128i b, int lo, int hi) {
  const __m128i moved = _mm_add_epi8(b, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo) + 1)));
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
    if (candidates != 0) shown = _mm_or_si128(shown, CoveredLanes(candidates));
  }
  // b where shown, else '.': (b ^ '.') & shown ^ '.'.
  const __m128i dot = _mm_set1_epi8('.');
  return _mm_xor_si128(_mm_and_si128(_mm_xor_si128(b, dot), shown), dot);
}

}  // namespace dump_blocks

// The character column of a full dump row of 16 bytes, 16 bytes at once: a byte shows as
// itself when it is printable alone or one half of a lead-trail pair in the row, else as a dot.
// Inline: it runs once a row.
inline void WriteFullDumpChars(const unsigned char* bytes, char* chars) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chars), dump_blocks::FullDumpChars(b));
}

#endif
