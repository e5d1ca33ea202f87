// Rules of this file: the column counts input bytes from the start of the line (or of the
// piece of a long line that ReadFilterLine delivers), every byte but a tab advancing it by one.
// The output capacity is tested before every byte written, or once for a whole line when the
// area holds the line's largest output and kMaxBlock bytes more (the block paths, whose stores
// write up to a block, at most kMaxBlock bytes, at the output position). The runs over the input
// window reserve their room once: compression the window's size and two blocks more, expansion a
// stream buffer, tested before each span against the most a span can write.
#include "convert/lines/tabs.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/lines/line_output.h"

namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kSpace = 0x20;

// A width below 1 would divide by zero; such a width acts as 1.
std::size_t UsableWidth(std::int32_t width) {
  return width < 1 ? 1 : static_cast<std::size_t>(width);
}

// Next tab stop of column k for width w: k - (k mod w) + w, greater than k by 1 to w. For the
// widths in use, powers of two, k mod w is k & (w - 1).
std::size_t NextTabStop(std::size_t k, std::size_t w) {
  std::size_t rest = (w & (w - 1)) == 0 ? k & (w - 1) : k % w;
  return k - rest + w;
}

// Block scans, in two sets: 16-byte SSE2 vectors (VectorBlocks) where the processor has them, and
// 8-byte words (WordBlocks) on any processor. kBlock bytes at p are examined at once (kBlock + 1
// are readable there). Each First* gives the index of the first byte of the block that
// qualifies, kBlock when none does. The line and window routines below are templates over the
// set; the vector ones are called only through functions compiled for SSE2 that inline them
// whole, and only where UseBlocks() says so.
#if defined(ULVANE_SSE2_BLOCKS)
struct VectorBlocks {
  static constexpr std::size_t kBlock = 16;

  static __m128i LoadBlock(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }

  static __m128i Equal(__m128i block, unsigned char byte) {
    return _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(byte)));
  }

  // Bit k of `mask` stands for byte k of the block.
  static std::size_t FirstOf(unsigned mask) {
    return static_cast<std::size_t>(std::countr_zero(mask | (1u << kBlock)));
  }

  // The first tab among the first `limit` bytes of the block (limit <= kBlock); `limit` when none.
  static std::size_t FirstTab(const unsigned char* p, std::size_t limit) {
    unsigned tabs = static_cast<unsigned>(_mm_movemask_epi8(Equal(LoadBlock(p), kTab)));
    return static_cast<std::size_t>(std::countr_zero(tabs | (1u << limit)));
  }

  static std::size_t FirstNonSpace(const unsigned char* p) {
    return FirstOf(~static_cast<unsigned>(_mm_movemask_epi8(Equal(LoadBlock(p), kSpace))));
  }

  // The bytes of the block where compression has work: a tab, or a space followed by a space.
  using StopBits = unsigned;
  static StopBits CompressionStops(const unsigned char* p) {
    __m128i block = LoadBlock(p);
    __m128i pairs = _mm_and_si128(Equal(block, kSpace), Equal(LoadBlock(p + 1), kSpace));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(pairs, Equal(block, kTab))));
  }

  // The LFs of the block, and its tabs and LFs.
  static StopBits LineEnds(const unsigned char* p) {
    return static_cast<unsigned>(_mm_movemask_epi8(Equal(LoadBlock(p), kLf)));
  }

  static StopBits TabsAndLineEnds(const unsigned char* p) {
    const __m128i block = LoadBlock(p);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(Equal(block, kTab), Equal(block, kLf))));
  }

  // `stops` without its first byte.
  static StopBits WithoutFirst(StopBits stops) { return stops & (stops - 1); }

  static void CopyBlock(unsigned char* to, const unsigned char* from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), LoadBlock(from));
  }

  static void FillBlock(unsigned char* to, unsigned char byte) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_set1_epi8(static_cast<char>(byte)));
  }

  // Spans: two blocks taken at once by the window runs, bit k for byte k.
  static constexpr std::size_t kSpan = 2 * kBlock;
  using SpanBits = std::uint32_t;

  static SpanBits SpanTabsAndLineEnds(const unsigned char* p) {
    return TabsAndLineEnds(p) | TabsAndLineEnds(p + kBlock) << kBlock;
  }

  // The compression stops and LFs of the span; kSpan + 1 bytes are read.
  static SpanBits SpanCompressionStops(const unsigned char* p) {
    return (CompressionStops(p) | LineEnds(p)) |
           (CompressionStops(p + kBlock) | LineEnds(p + kBlock)) << kBlock;
  }

  // Index of the first byte with a bit in `bits`; kSpan when there is none.
  static std::size_t FirstInSpan(SpanBits bits) {
    return static_cast<std::size_t>(std::countr_zero(bits));
  }

  static SpanBits SpanWithoutFirst(SpanBits bits) { return bits & (bits - 1); }

  static void CopySpan(unsigned char* to, const unsigned char* from) {
    CopyBlock(to, from);
    CopyBlock(to + kBlock, from + kBlock);
  }
};
#endif

struct WordBlocks {
  static constexpr std::size_t kBlock = 8;
  static constexpr std::uint64_t kOnes = 0x0101010101010101u;
  static constexpr std::uint64_t kHighBits = 0x8080808080808080u;

  static std::uint64_t LoadBlock(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  }

  // The high bit of each byte of `word` that equals `byte`, and of no other: with
  // x = word xor (byte * 0x01..01), ((x & 0x7F..7F) + 0x7F..7F) | x has the high bit of a byte
  // clear exactly when that byte of x is zero, and no carry crosses a byte.
  static std::uint64_t ExactMatchBits(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    std::uint64_t x = word ^ (kOnes * byte);
    return ~(((x & kLow7) + kLow7) | x) & kHighBits;
  }

  // Index of the first byte in memory with a bit set in `bits`; 8 when there is none.
  static std::size_t FirstOf(std::uint64_t bits) {
    int zeros = std::endian::native == std::endian::little ? std::countr_zero(bits)
                                                           : std::countl_zero(bits);
    return static_cast<std::size_t>(zeros) / 8;
  }

  // The first tab among the first `limit` bytes of the block (limit <= kBlock); `limit` when none.
  static std::size_t FirstTab(const unsigned char* p, std::size_t limit) {
    return std::min(FirstOf(ExactMatchBits(LoadBlock(p), kTab)), limit);
  }

  static std::size_t FirstNonSpace(const unsigned char* p) {
    return FirstOf(LoadBlock(p) ^ (kOnes * kSpace));
  }

  // The bytes of the block where compression has work: a tab, or a space followed by a space.
  using StopBits = std::uint64_t;
  static StopBits CompressionStops(const unsigned char* p) {
    std::uint64_t word = LoadBlock(p);
    std::uint64_t pairs = ExactMatchBits(word, kSpace) & ExactMatchBits(LoadBlock(p + 1), kSpace);
    return pairs | ExactMatchBits(word, kTab);
  }

  // The LFs of the block, and its tabs and LFs.
  static StopBits LineEnds(const unsigned char* p) { return ExactMatchBits(LoadBlock(p), kLf); }

  static StopBits TabsAndLineEnds(const unsigned char* p) {
    const std::uint64_t word = LoadBlock(p);
    return ExactMatchBits(word, kTab) | ExactMatchBits(word, kLf);
  }

  // `stops` without its first byte.
  static StopBits WithoutFirst(StopBits stops) {
    if constexpr (std::endian::native == std::endian::little) return stops & (stops - 1);
    return stops & ~(std::uint64_t{1} << (63 - std::countl_zero(stops)));
  }

  static void CopyBlock(unsigned char* to, const unsigned char* from) { std::memcpy(to, from, 8); }

  static void FillBlock(unsigned char* to, unsigned char byte) { std::memset(to, byte, 8); }

  // Spans, taken at once by the window runs: here a block.
  static constexpr std::size_t kSpan = kBlock;
  using SpanBits = StopBits;

  static SpanBits SpanTabsAndLineEnds(const unsigned char* p) { return TabsAndLineEnds(p); }

  static SpanBits SpanCompressionStops(const unsigned char* p) {
    return CompressionStops(p) | LineEnds(p);
  }

  static std::size_t FirstInSpan(SpanBits bits) { return FirstOf(bits); }

  static SpanBits SpanWithoutFirst(SpanBits bits) { return WithoutFirst(bits); }

  static void CopySpan(unsigned char* to, const unsigned char* from) { CopyBlock(to, from); }
};

// The largest block of either set: the line filters give each line this much room beyond its
// output, whichever set runs.
constexpr std::size_t kMaxBlock = 16;

// Where the block at input position i of a line is read. `readable` bytes from the line's start
// may be read (at least its length; a line in the input's window may be read on into the rest of
// the window). A block whose kBlock + 1 bytes lie within them is read in place; one nearer the
// end comes from a copy of the line's last bytes followed by zeros (neither a tab nor a space).
// Positions from 0 to length - 1 may be asked for. B is the set of block scans.
template <class B>
class BlockSource {
 public:
  BlockSource(const unsigned char* line, std::size_t length, std::size_t readable)
      : line_(line), inPlace_(readable > B::kBlock ? readable - B::kBlock : 0) {
    if (inPlace_ >= length) return;
    tailStart_ = length > 2 * B::kBlock ? length - 2 * B::kBlock : 0;
    std::memset(tail_, 0, sizeof tail_);
    const std::size_t n = length - tailStart_;
    if (n >= B::kBlock) {
      // Two blocks that overlap unless n is 2 * kBlock.
      std::memcpy(tail_, line + tailStart_, B::kBlock);
      std::memcpy(tail_ + n - B::kBlock, line + length - B::kBlock, B::kBlock);
    } else {
      std::memcpy(tail_, line, n);
    }
  }

  // Below this position every block is read in place.
  std::size_t InPlace() const { return inPlace_; }

  const unsigned char* At(std::size_t i) const {
    return i < inPlace_ ? line_ + i : tail_ + (i - tailStart_);
  }

 private:
  const unsigned char* line_;
  std::size_t inPlace_;
  std::size_t tailStart_ = 0;  // set, with tail_, only when some block is read from the copy
  unsigned char tail_[4 * B::kBlock];
};

// `count` copies of `byte`; with kBlock bytes of room at `to` whenever count <= kBlock.
template <class B>
[[gnu::always_inline]] inline void FillRun(unsigned char* to, unsigned char byte,
                                           std::size_t count) {
  if (count <= B::kBlock) {
    B::FillBlock(to, byte);
  } else {
    std::memset(to, byte, count);
  }
}

}  // namespace

namespace {

// The fast path when the area holds the whole line and kBlock bytes more (the output is never
// longer than the input); `readable` as for BlockSource; kPowerOfTwo when w is one. Between
// space runs the output is the input: each block is stored before it is examined, at an output
// position that never passes the input position. The column is the input position plus
// `ahead`, which only a tab changes.
template <class B, bool kPowerOfTwo>
[[gnu::always_inline]] inline std::size_t CompressWholeLine(const unsigned char* line,
                                                            std::size_t length,
                                                            std::size_t readable,
                                                            unsigned char* out, std::size_t w) {
  const BlockSource<B> source(line, length, readable);
  const std::size_t mask = w - 1;
  const int shift = std::countr_zero(w);
  const auto nextStop = [&](std::size_t k) {
    return kPowerOfTwo ? (k | mask) + 1 : NextTabStop(k, w);
  };
  const unsigned char fill = w >= 2 ? kTab : kSpace;
  std::size_t produced = 0;
  std::size_t ahead = 0;
  std::size_t i = 0;
  while (i < length) {
    const unsigned char* block = source.At(i);
    const std::size_t left = length - i;
    const std::size_t limit = left < B::kBlock ? left : B::kBlock;
    typename B::StopBits stops = B::CompressionStops(block);
    B::CopyBlock(out + produced, block);
    // A tab is written as it is, so the block stored stays right past it: only the column moves.
    std::size_t run = B::FirstOf(stops);
    while (run < limit && block[run] == kTab) {
      ahead = nextStop(i + run + ahead) - (i + run + 1);
      stops = B::WithoutFirst(stops);
      run = B::FirstOf(stops);
    }
    if (run >= limit) {
      i += limit;
      produced += limit;
      continue;
    }
    i += run;
    produced += run;
    const std::size_t column = i + ahead;
    // A run of r >= 2 spaces: while the next stop is two or more columns on and within the run,
    // the spaces up to it become a tab; a stop one column on takes a space. Once the next stop
    // lies beyond the run, no later space of the run reaches one either. After the first stop
    // the stops are w apart: (r - first) / w of them within the run, then the rest as spaces.
    // The column and the input position advance alike, so `ahead` stays.
    std::size_t r = 0;
    std::size_t k = 0;
    do {
      k = B::FirstNonSpace(source.At(i + r));
      r += k;
    } while (k == B::kBlock && r < length - i);
    // Spaces read on past the line's end are not part of it; a last space of the line whose
    // follower lies there is a single space.
    if (r > length - i) r = length - i;
    if (r < 2) {
      out[produced++] = kSpace;
      ++i;
      continue;
    }
    i += r;
    const std::size_t first = nextStop(column) - column;
    if (first > r) {
      FillRun<B>(out + produced, kSpace, r);
      produced += r;
      continue;
    }
    const std::size_t rest = r - first;
    const std::size_t tabs = kPowerOfTwo ? rest >> shift : rest / w;
    const std::size_t spaces = rest - tabs * w;
    FillRun<B>(out + produced, fill, tabs + 1);
    if (first < 2) out[produced] = kSpace;
    produced += tabs + 1;
    FillRun<B>(out + produced, kSpace, spaces);
    produced += spaces;
  }
  return produced;
}

// CompressWholeLine for any width.
template <class B>
[[gnu::always_inline]] inline std::size_t CompressWholeLine(const unsigned char* line,
                                                            std::size_t length,
                                                            std::size_t readable,
                                                            unsigned char* out, std::size_t w) {
  return (w & (w - 1)) == 0 ? CompressWholeLine<B, true>(line, length, readable, out, w)
                            : CompressWholeLine<B, false>(line, length, readable, out, w);
}

#if defined(ULVANE_SSE2_BLOCKS)
[[gnu::flatten]] std::size_t CompressWholeLineVectors(const unsigned char* line, std::size_t length,
                                                      std::size_t readable, unsigned char* out,
                                                      std::size_t w) {
  return CompressWholeLine<VectorBlocks>(line, length, readable, out, w);
}
#endif

// CompressWholeLine with vector blocks or words.
std::size_t CompressWholeLine(bool vectors, const unsigned char* line, std::size_t length,
                              std::size_t readable, unsigned char* out, std::size_t w) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (vectors) return CompressWholeLineVectors(line, length, readable, out, w);
#endif
  return CompressWholeLine<WordBlocks>(line, length, readable, out, w);
}

// Whether a call takes the vector blocks: where asked for and the processor has them.
bool UseVectors(TabBlocks blocks) {
#if defined(ULVANE_SSE2_BLOCKS)
  return blocks == TabBlocks::Auto && UseBlocks();
#else
  (void)blocks;
  return false;
#endif
}

}  // namespace

void CompressTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, std::int32_t width, TabBlocks blocks) {
  const std::size_t w = UsableWidth(width);
  const std::size_t capacity = *size;
  if (capacity >= kMaxBlock && length <= capacity - kMaxBlock) {
    *size = CompressWholeLine(UseVectors(blocks), line, length, length, out, w);
    return;
  }
  std::size_t produced = 0;
  std::size_t column = 0;
  std::size_t i = 0;
  while (i < length && produced < capacity) {
    unsigned char c = line[i];
    if (c == kSpace) {
      std::size_t stop = NextTabStop(column, w);
      std::size_t run = stop - column;
      // Only a run of two or more spaces that reaches the stop becomes a tab.
      bool reaches = run >= 2 && run <= length - i;
      for (std::size_t j = 1; reaches && j < run; ++j) reaches = line[i + j] == kSpace;
      if (reaches) {
        out[produced++] = kTab;
        i += run;
        column = stop;
        continue;
      }
      out[produced++] = kSpace;
      ++column;
    } else if (c == kTab) {
      out[produced++] = kTab;
      column = NextTabStop(column, w);
    } else {
      out[produced++] = c;
      ++column;
    }
    ++i;
  }
  *size = produced;
}

namespace {

// Room the whole-line expansion needs for a line of `length` bytes.
constexpr std::size_t ExpansionRoom(std::size_t length) {
  return 8 * length + kMaxBlock;
}

// The fast path for a line from its start when the area holds ExpansionRoom(length) bytes:
// each tab becomes at most 8 spaces, so the output position is at most 8 times the input
// position, and every store writes at most kBlock bytes there. Each step stores a block, keeps
// its bytes up to the first tab (or the line's end) and turns that tab into the spaces up to the
// next stop (the column is the output position). Widths are powers of two up to 8.
template <class B>
[[gnu::always_inline]] inline std::size_t ExpandWholeLine(const unsigned char* line,
                                                          std::size_t length, std::size_t readable,
                                                          unsigned char* out, std::size_t mask) {
  const BlockSource<B> source(line, length, readable);
  std::size_t next = 0;
  std::size_t produced = 0;
  // One step over the block at `next`, of which `limit` bytes belong to the line.
  const auto step = [&](const unsigned char* block, std::size_t limit) {
    const std::size_t first = B::FirstTab(block, limit);
    B::CopyBlock(out + produced, block);
    const std::size_t tab = first < limit ? 1 : 0;
    next += first + tab;
    produced += first;
    B::FillBlock(out + produced, kSpace);
    // A tab takes the output to the next multiple of w, (produced | mask) + 1; as arithmetic on
    // `tab`, the step has no branch whose outcome the text decides.
    produced = (produced | (mask & (0 - tab))) + tab;
  };
  // The blocks read in place, one loop for the whole line where it lies in the window, then the
  // last bytes from the copy.
  const std::size_t inPlace = std::min(source.InPlace(), length);
  while (next < inPlace) step(line + next, std::min(length - next, B::kBlock));
  while (next < length) step(source.At(next), length - next);
  return produced;
}

#if defined(ULVANE_SSE2_BLOCKS)
[[gnu::flatten]] std::size_t ExpandWholeLineVectors(const unsigned char* line, std::size_t length,
                                                    std::size_t readable, unsigned char* out,
                                                    std::size_t mask) {
  return ExpandWholeLine<VectorBlocks>(line, length, readable, out, mask);
}
#endif

// ExpandWholeLine with vector blocks or words.
std::size_t ExpandWholeLine(bool vectors, const unsigned char* line, std::size_t length,
                            std::size_t readable, unsigned char* out, std::size_t mask) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (vectors) return ExpandWholeLineVectors(line, length, readable, out, mask);
#endif
  return ExpandWholeLine<WordBlocks>(line, length, readable, out, mask);
}

}  // namespace

void ExpandTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, TabExpansion& state, std::int32_t width, TabBlocks blocks) {
  const std::size_t w = UsableWidth(width);
  const std::size_t capacity = *size;
  if (state.next == 0 && state.spacesLeft == 0 && w <= 8 && (w & (w - 1)) == 0 &&
      capacity >= kMaxBlock && length <= (capacity - kMaxBlock) / 8) {
    *size = ExpandWholeLine(UseVectors(blocks), line, length, length, out, w - 1);
    state.next = length;
    state.column = *size;
    return;
  }
  std::size_t produced = 0;
  for (;;) {
    // The spaces of a tab, possibly left over from a full area.
    std::size_t spaces = static_cast<std::size_t>(state.spacesLeft);
    if (spaces > capacity - produced) spaces = capacity - produced;
    std::memset(out + produced, kSpace, spaces);
    produced += spaces;
    state.spacesLeft -= static_cast<std::int32_t>(spaces);
    if (state.spacesLeft > 0 || state.next == length || produced == capacity) break;

    // Copy the run of bytes up to the next tab, as far as it fits.
    std::size_t window = length - state.next;
    if (window > capacity - produced) window = capacity - produced;
    const unsigned char* from = line + state.next;
    const void* tab = std::memchr(from, kTab, window);
    std::size_t run = tab != nullptr
                          ? static_cast<std::size_t>(static_cast<const unsigned char*>(tab) - from)
                          : window;
    std::memcpy(out + produced, from, run);
    produced += run;
    state.next += run;
    state.column += run;
    if (tab != nullptr) {
      std::size_t stop = NextTabStop(state.column, w);
      state.spacesLeft = static_cast<std::int32_t>(stop - state.column);
      state.column = stop;
      ++state.next;
    }
  }
  *size = produced;
}

namespace {

// Bytes that may be read from a line NextFilterLine delivered: a line in the input's window may
// be read on to the window's end, one in LineBuffer only up to its own end.
std::size_t Readable(const Stream& in, const unsigned char* line, std::size_t length) {
  return line == LineBuffer ? length : static_cast<std::size_t>(in.end - line);
}

// Both filters take the whole lines of the input stream's window [pos, end) in one run, in
// place, and leave pos at the first line that has no LF in the part of the window scanned, is
// longer than kMaxLineBytes or, for the expansion, may not fit the output room left: the line
// reader takes that one, so long lines, lines across a refill and lines that expand past the
// room arrive as they always do. Only widths that are powers of two (up to 8 for the expansion)
// take the run. The column of input position q is q + base, base changing at each LF and tab;
// the output of each line is kept until its LF is seen, so a line left to the line reader
// leaves no output behind.

// Compression of the window's lines, its output straight into the output buffer (never longer
// than the input). Each span is stored at its input position less the bytes dropped so far;
// tabs and LFs leave the stored bytes as they are, a space run ends the span's step.
template <class B>
[[gnu::always_inline]] inline void CompressWindowLines(Stream& in, Stream& out, std::size_t w) {
  const unsigned char* p = in.pos;
  std::size_t n = static_cast<std::size_t>(in.end - in.pos);
  if (n > platform::kStreamBufferSize - 2 * B::kBlock)
    n = platform::kStreamBufferSize - 2 * B::kBlock;
  if (n <= B::kSpan) return;
  // The stores of a run write up to kBlock bytes past the input's end.
  unsigned char* o = platform::ReserveBytes(out, n + 2 * B::kBlock);
  if (o == nullptr) return;
  const std::size_t mask = w - 1;
  const int shift = std::countr_zero(w);
  const unsigned char fill = w >= 2 ? kTab : kSpace;
  std::size_t i = 0;
  std::size_t dropped = 0;    // input bytes of the output so far minus its length
  std::size_t lineStart = 0;  // the first line not yet complete
  std::size_t lineOut = 0;    // its output position
  std::size_t base = 0;
  // SpanCompressionStops reads kSpan + 1 bytes.
  while (i + B::kSpan < n && i - lineStart < kMaxLineBytes) {
    const unsigned char* block = p + i;
    typename B::SpanBits stops = B::SpanCompressionStops(block);
    B::CopySpan(o + i - dropped, block);
    std::size_t j = B::FirstInSpan(stops);
    for (; j < B::kSpan; stops = B::SpanWithoutFirst(stops), j = B::FirstInSpan(stops)) {
      const std::size_t q = i + j;
      if (block[j] == kTab) {
        base = ((q + base) | mask) + 1 - (q + 1);
      } else if (block[j] == kLf) {
        if (q + 1 - lineStart > kMaxLineBytes) break;
        lineStart = q + 1;
        lineOut = lineStart - dropped;
        base = 0 - lineStart;
      } else {
        break;  // two spaces
      }
    }
    if (j >= B::kSpan) {
      i += B::kSpan;
      continue;
    }
    if (block[j] == kLf) break;  // a line past the limit
    // A run of r >= 2 spaces from q, compressed as CompressWholeLine does. The byte after it
    // lies in the window (at the latest the line's LF); a run whose end cannot be read in
    // blocks is left to the line reader.
    const std::size_t q = i + j;
    std::size_t r = 0;
    std::size_t k = B::kBlock;
    while (k == B::kBlock && q + r + B::kBlock <= n) {
      k = B::FirstNonSpace(p + q + r);
      r += k;
    }
    if (k == B::kBlock) break;
    unsigned char* to = o + q - dropped;
    i = q + r;
    const std::size_t column = q + base;
    const std::size_t first = (column | mask) + 1 - column;
    if (first > r) {
      FillRun<B>(to, kSpace, r);
      continue;
    }
    const std::size_t rest = r - first;
    const std::size_t tabs = rest >> shift;
    const std::size_t spaces = rest - (tabs << shift);
    FillRun<B>(to, fill, tabs + 1);
    if (first < 2) to[0] = kSpace;
    FillRun<B>(to + tabs + 1, kSpace, spaces);
    dropped += r - (tabs + 1 + spaces);
  }
  platform::CommitBytes(out, lineOut);
  in.pos += lineStart;
}

// Expansion of the window's lines into the room of a stream buffer; `mask` is w - 1 for a
// width of 1, 2, 4 or 8. Each span of kSpan bytes is stored at the output position; a tab
// becomes the spaces up to the next stop (a block of spaces stored at the tab) and the span's
// bytes after it are stored again after them, read on past the span, as in ExpandWholeLine. A
// span writes at most 8 bytes for each of its own and 2 * kSpan more from the output position.
template <class B>
[[gnu::always_inline]] inline void ExpandWindowLines(Stream& in, Stream& out, std::size_t mask) {
  const unsigned char* p = in.pos;
  const std::size_t n = static_cast<std::size_t>(in.end - in.pos);
  if (n < 2 * B::kSpan) return;
  unsigned char* o = platform::ReserveBytes(out, platform::kStreamBufferSize);
  if (o == nullptr) return;
  const std::size_t room = platform::kStreamBufferSize - 10 * B::kSpan;
  std::size_t i = 0;
  std::size_t produced = 0;  // output position of input position i
  std::size_t lineStart = 0;
  std::size_t lineOut = 0;
  bool whole = true;
  // The stores after a tab read up to 2 * kSpan bytes from the span's start.
  while (whole && i + 2 * B::kSpan <= n && produced <= room && i - lineStart < kMaxLineBytes) {
    const unsigned char* span = p + i;
    typename B::SpanBits stops = B::SpanTabsAndLineEnds(span);
    B::CopySpan(o + produced, span);
    for (std::size_t j = B::FirstInSpan(stops); j < B::kSpan;
         stops = B::SpanWithoutFirst(stops), j = B::FirstInSpan(stops)) {
      // Byte k of the span from j on goes to produced + k.
      if (span[j] == kLf) {
        whole = i + j + 1 - lineStart <= kMaxLineBytes;
        if (!whole) break;
        lineStart = i + j + 1;
        lineOut = produced + j + 1;
      } else {
        // A tab: the column is the output position less the line's.
        const std::size_t tab = produced + j;
        B::FillBlock(o + tab, kSpace);
        produced = lineOut + ((tab - lineOut) | mask) + 1 - (j + 1);
        B::CopySpan(o + produced + j + 1, span + j + 1);
      }
    }
    i += B::kSpan;
    produced += B::kSpan;
  }
  platform::CommitBytes(out, lineOut);
  in.pos += lineStart;
}

#if defined(ULVANE_SSE2_BLOCKS)
[[gnu::flatten]] void CompressWindowLinesVectors(Stream& in, Stream& out, std::size_t w) {
  CompressWindowLines<VectorBlocks>(in, out, w);
}

[[gnu::flatten]] void ExpandWindowLinesVectors(Stream& in, Stream& out, std::size_t mask) {
  ExpandWindowLines<VectorBlocks>(in, out, mask);
}
#endif

// The window runs with vector blocks or words.
void CompressWindowLines(bool vectors, Stream& in, Stream& out, std::size_t w) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (vectors) return CompressWindowLinesVectors(in, out, w);
#endif
  CompressWindowLines<WordBlocks>(in, out, w);
}

void ExpandWindowLines(bool vectors, Stream& in, Stream& out, std::size_t mask) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (vectors) return ExpandWindowLinesVectors(in, out, mask);
#endif
  ExpandWindowLines<WordBlocks>(in, out, mask);
}

}  // namespace

bool CompressSpacesToTabs(const char* inputName, const char* outputName, std::int32_t width,
                          TabBlocks blocks) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  const std::size_t w = UsableWidth(width);
  const bool window = (w & (w - 1)) == 0;
  const bool vectors = UseVectors(blocks);
  const unsigned char* line = nullptr;
  for (;;) {
    if (window && platform::FillWindow(*in)) CompressWindowLines(vectors, *in, *out, w);
    const std::size_t length = NextFilterLine(*in, &line);
    if (length == 0) break;
    std::size_t size = kFilterBufferSize;
    LineOutput area = OutputArea(*out);
    // The usual line, compressed as CompressTabLine does with this area, reading on into the
    // window where the line lies in it.
    if (length <= kFilterBufferSize - kMaxBlock) {
      size = CompressWholeLine(vectors, line, length, Readable(*in, line, length), area.area, w);
    } else {
      CompressTabLine(line, length, area.area, &size, width, blocks);
    }
    EmitOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool ExpandTabsToSpaces(const char* inputName, const char* outputName, std::int32_t width,
                        TabBlocks blocks) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  const std::size_t w = UsableWidth(width);
  const bool maskWidth = w <= 8 && (w & (w - 1)) == 0;
  const bool vectors = UseVectors(blocks);
  const unsigned char* line = nullptr;
  for (;;) {
    if (maskWidth && platform::FillWindow(*in)) ExpandWindowLines(vectors, *in, *out, w - 1);
    const std::size_t length = NextFilterLine(*in, &line);
    if (length == 0) break;
    // The usual line, expanded at once into room for its largest expansion, as ExpandTabLine
    // does with such an area.
    unsigned char* room = maskWidth && ExpansionRoom(length) <= kFilterBufferSize
                              ? platform::ReserveBytes(*out, ExpansionRoom(length))
                              : nullptr;
    if (room != nullptr) {
      platform::CommitBytes(
          *out, ExpandWholeLine(vectors, line, length, Readable(*in, line, length), room, w - 1));
      continue;
    }
    // A line of many tabs can expand past the area: it is written in as many parts as needed.
    TabExpansion state{};
    do {
      std::size_t size = kFilterBufferSize;
      LineOutput area = OutputArea(*out);
      ExpandTabLine(line, length, area.area, &size, state, width, blocks);
      EmitOutput(*out, area, size);
    } while (state.next < length || state.spacesLeft > 0);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
