#include "convert/lines/lines_blocks.h"

#if defined(ULVANE_SSE2_BLOCKS)

#include <array>
#include <bit>
#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/lines/tabs.h"

namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kQuote = 0x22;
constexpr unsigned char kStar = 0x2A;
constexpr unsigned char kSlash = 0x2F;
constexpr unsigned char kSemicolon = 0x3B;
constexpr unsigned char kBackslash = 0x5C;

// ---- line ends

inline unsigned FirstBit(unsigned mask) {
  return static_cast<unsigned>(__builtin_ctz(mask));
}

inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(unsigned char* o, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
}

// The block paths take sixteen input bytes a step and store them whole; a line end in the block
// is mended by a second store of the bytes after it, one place down or up, at its position.
// Stores past the block's own output land inside `room` and are overwritten by the next step.
// The first line end of a block costs no branch, so the step does not wait for its search.
// Each returns the input bytes consumed and sets *written; they stop well before the end of
// the input (`avail`) and of the output area (`room`), and the byte path does the rest.

// 111 and 112: one byte of each CR LF pair goes, the CR (the pair becomes LF) or, with
// kDropLf, the LF (the pair becomes CR). The input advances sixteen bytes a step whatever the
// block holds, so the loads of the next steps never wait for this one's search.
template <bool kDropLf>
std::size_t DropPairBytes(const unsigned char* p, std::size_t avail, unsigned char* o,
                          std::size_t room, std::size_t* written) {
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  std::size_t i = 0;
  std::size_t w = 0;
  unsigned crBefore = 0;  // kDropLf: the previous block ended with a CR
  while (i + 34 <= avail && w + 34 <= room) {
    __m128i a = Load(p + i);
    unsigned gone = 0;  // block positions of the bytes that go
    if (kDropLf) {
      auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, cr)));
      auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, lf)));
      gone = lfs & ((crs << 1) | crBefore);
      crBefore = crs >> 15;
    } else {
      gone = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(Load(p + i + 1), lf))));
    }
    Store(o + w, a);
    unsigned q = FirstBit(gone | 0x10000u);  // 16 when nothing goes
    Store(o + w + q, Load(p + i + q + 1));
    unsigned dropped = (0u - gone) >> 31;  // 1 when a byte goes; no branch to mispredict
    if (__builtin_expect((gone & (gone - 1)) != 0, 0)) {  // lines shorter than the block
      for (unsigned rest = gone & (gone - 1); rest != 0; rest &= rest - 1) {
        unsigned at = FirstBit(rest);
        Store(o + w + at - dropped, Load(p + i + at + 1));
        ++dropped;
      }
    }
    i += 16;
    w += 16 - dropped;
  }
  // The LF of a pair whose CR ended the last block goes too.
  if (kDropLf && crBefore != 0 && p[i] == kLf) ++i;
  *written = w;
  return i;
}

}  // namespace

std::size_t DropPairByteBlocks(bool dropLf, const unsigned char* p, std::size_t avail,
                               unsigned char* o, std::size_t room, std::size_t* written) {
  return dropLf ? DropPairBytes<true>(p, avail, o, room, written)
                : DropPairBytes<false>(p, avail, o, room, written);
}

std::size_t InsertByteBlocks(const unsigned char* p, std::size_t avail, unsigned char* o,
                             std::size_t room, std::size_t* written, unsigned char from,
                             unsigned char extra, unsigned after) {
  const __m128i match = _mm_set1_epi8(static_cast<char>(from));
  std::size_t i = 0;
  std::size_t w = 0;
  while (i + 33 <= avail && w + 64 <= room) {
    __m128i a = Load(p + i);
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, match)));
    Store(o + w, a);
    // q: the block position before which `extra` goes (16 + after when the block has none).
    unsigned q = FirstBit(hits | 0x10000u) + after;
    Store(o + w + q + 1, Load(p + i + q));
    o[w + q] = extra;
    unsigned added = (0u - hits) >> 31;
    if (__builtin_expect((hits & (hits - 1)) != 0, 0)) {
      for (unsigned rest = hits & (hits - 1); rest != 0; rest &= rest - 1) {
        unsigned at = FirstBit(rest) + after;
        Store(o + w + at + added + 1, Load(p + i + at));
        o[w + at + added] = extra;
        ++added;
      }
    }
    i += 16;
    w += 16 + added;
  }
  *written = w;
  return i;
}

// ---- line filters

namespace {

// The bits of one block: its LFs, its filler and its semicolons.
struct BlockBits {
  unsigned lfs;
  unsigned filler;
  unsigned semicolons;
};

template <bool kSemicolons>
inline BlockBits Bits(__m128i x) {
  const __m128i space = _mm_set1_epi8(static_cast<char>(kSpace));
  const __m128i tab = _mm_set1_epi8(static_cast<char>(kTab));
  BlockBits b{};
  b.lfs = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kLf)))));
  if (kSemicolons) {
    b.filler = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab))));
    b.semicolons = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(kSemicolon)))));
  } else {
    // Tab 0x09 and CR 0x0D are the two bytes with x | 4 == 0x0D.
    b.filler = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x04)),
                                                 _mm_set1_epi8(static_cast<char>(kCr))))));
  }
  return b;
}

// The block scan from p[i], a line start, while i + 32 <= end: each pair of blocks is stored at
// o[i - dropped], and the lines the filter changes are taken on the spot, so that the stored
// bytes of every kept line end up in place and `dropped` grows by the bytes left out. False
// with *at where the blocks end; true with *at the start of a line cut at a semicolon whose
// LF is not in the window [0, n) or not within the line limit (the line reader takes it).
//
// Filler bytes: those that cannot make a line visible (blank: space, tab, CR; semicolon: space
// and tab). A line changes when the first byte after its start that is not filler is its LF
// (the line is dropped) or a semicolon. With F the filler bits and S the line-start bits of 32
// bytes, F + S carries each start bit through the filler after it, so (F + S) & ~F holds, per
// line start, the first byte that is not filler; its bit 32 carries a start into the next 32.
// No branch depends on where the LFs fall.
template <bool kSemicolons>
bool ScanBlocks(const unsigned char* p, std::size_t i, std::size_t end, std::size_t n,
                unsigned char* o, std::size_t& dropped, std::size_t* at) {
  const std::size_t from = i;
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  for (;;) {
    // Pairs of blocks up to the first that holds a stop, their bits joined into 32.
    std::uint64_t carry = 1;  // a line starts at p[i]
    unsigned lfs = 0;
    unsigned first = 0;
    unsigned stops = 0;
    for (;; i += 32) {
      if (i + 32 > end) {
        *at = i;
        return false;
      }
      const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (i - dropped)), x0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + (i - dropped) + 16), x1);
      const BlockBits b0 = Bits<kSemicolons>(x0);
      const BlockBits b1 = Bits<kSemicolons>(x1);
      lfs = b0.lfs | b1.lfs << 16;
      const unsigned filler = b0.filler | b1.filler << 16;
      const std::uint64_t reached = filler + ((std::uint64_t{lfs} << 1) | carry);
      first = static_cast<unsigned>(reached) & ~filler;  // per line start, the first non-filler
      stops = (first & lfs) | b0.semicolons | b1.semicolons << 16;
      if (__builtin_expect(stops != 0, 0)) break;
      carry = reached >> 32;
    }
    // The line of the first stop: it starts after the last LF before the stop, which lies in
    // these 32 bytes or, for a line that began before them, is found going back.
    const auto bit = static_cast<unsigned>(__builtin_ctz(stops));
    const std::size_t stop = i + bit;
    const unsigned before = lfs & ((1u << bit) - 1);
    std::size_t start = i + (before != 0 ? 32 - static_cast<unsigned>(__builtin_clz(before)) : 0);
    while (before == 0 && start > from) {
      // Sixteen bytes a step back while there are that many after `from`.
      if (start - from < 16) {
        while (start > from && p[start - 1] != kLf) --start;
        break;
      }
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + start - 16));
      const auto back = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(y, lf)));
      start -= 16;
      if (back != 0) {
        start += 32 - static_cast<unsigned>(__builtin_clz(back));
        break;
      }
    }
    std::size_t next = stop + 1;  // the next line
    if (!kSemicolons || p[stop] == kLf) {
      dropped += next - start;  // a line of filler alone
    } else {
      // The line's first semicolon: the bytes before it are in place already; the rest of the
      // line goes up to its LF, which must lie within the line limit.
      const std::size_t limit = n - start > kMaxLineBytes ? start + kMaxLineBytes : n;
      const void* found = std::memchr(p + stop, kLf, limit - stop);
      if (found == nullptr) {
        *at = start;
        return true;
      }
      next = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - p) + 1;
      if ((first >> bit & 1) != 0) {
        dropped += next - start;  // nothing but filler before the semicolon
      } else {
        o[stop - dropped] = kLf;
        dropped += next - stop - 1;
      }
    }
    i = next;
  }
}

}  // namespace

bool FilterLineBlocks(bool semicolons, const unsigned char* p, std::size_t i, std::size_t end,
                      std::size_t n, unsigned char* o, std::size_t& dropped, std::size_t* at) {
  // The count in a local, which the stores through o cannot alias.
  std::size_t gone = dropped;
  const bool stuck = semicolons ? ScanBlocks<true>(p, i, end, n, o, gone, at)
                                : ScanBlocks<false>(p, i, end, n, o, gone, at);
  dropped = gone;
  return stuck;
}

// ---- source comments

namespace {

// The Code and String states, and the line comments opened in Code, sixteen bytes a step
// straight into the output buffer at o (ScanCodeBlocks): each block is stored as it is ahead of the
// scan, and only the bytes that change the state or the output are looked at. A backslash and the
// byte it escapes, a quote, and a slash that opens nothing are written as they are; a line comment
// is dropped up to its LF (strip) or written as a block comment closed before its CR or LF
// (convert). Stops with true at a byte left to ScanByte: a slash that opens a block comment
// (strip), a comment whose end is not in the window, a backslash or slash at the window's last
// byte; false when fewer than 16 bytes are left. The buffer has room for end - at bytes at o on
// entry, and keeps it: a closing star and slash are added only where there is room for them
// besides.
template <bool kConvert>
bool ScanCode(const unsigned char*& atRef, const unsigned char* end, unsigned char*& oRef,
              const unsigned char* oEnd, CodeScanMode& mode) {
  const __m128i quote = _mm_set1_epi8(static_cast<char>(kQuote));
  const __m128i backslash = _mm_set1_epi8(static_cast<char>(kBackslash));
  const __m128i slash = _mm_set1_epi8(static_cast<char>(kSlash));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  const unsigned char* at = atRef;
  unsigned char* o = oRef;
  bool string = mode == CodeScanMode::String;
  mode = CodeScanMode::Code;
  bool stopped = false;
  // Outside a string a backslash escapes only a quote, and any other byte after it is examined
  // in its own right: so there it is written like any byte, and a quote is looked at for the
  // byte before it.
  while (end - at >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
    const __m128i quotes = _mm_cmpeq_epi8(x, quote);
    const auto marks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(quotes, _mm_cmpeq_epi8(x, string ? backslash : slash))));
    if (marks == 0) {
      at += 16;
      o += 16;
      continue;
    }
    const auto bit = static_cast<unsigned>(__builtin_ctz(marks));
    at += bit;
    o += bit;
    if (end - at < 2) {
      stopped = true;  // what the byte does depends on the next window
      break;
    }
    const unsigned char c = at[0];
    const unsigned char next = at[1];
    if (c == kQuote) {
      // Outside a string, a quote after a backslash of this run is escaped. On entry the
      // scanner is not in Escape, and the byte before may lie outside the window.
      if (string || at == atRef || at[-1] != kBackslash) string = !string;
      *o++ = c;
      ++at;
      continue;
    }
    if (c == kBackslash) {
      *o++ = c;  // in a string: it and the byte it escapes
      *o++ = next;
      at += 2;
      continue;
    }
    // A slash in code.
    const bool line = next == kSlash;
    if (!line && (kConvert || next != kStar)) {
      *o++ = c;  // it opens nothing
      ++at;
      continue;
    }
    if (!line) {
      stopped = true;  // a block comment
      break;
    }
    const unsigned char* text = at + 2;
    if (!kConvert) {
      // The comment goes; its LF is written with the code after it.
      const void* found = std::memchr(text, kLf, static_cast<std::size_t>(end - text));
      if (found == nullptr) {
        stopped = true;
        break;
      }
      at = static_cast<const unsigned char*>(found);
      continue;
    }
    // Convert: "//" becomes "/*", the text is copied up to the CR or LF, and "*/" goes before
    // it; the CR or LF is written with the code after it.
    o[1] = kStar;
    const unsigned char* t = text;
    unsigned char* q = o + 2;
    for (;;) {
      if (end - t < 16) {
        while (t < end && *t != kCr && *t != kLf) *q++ = *t++;
        break;
      }
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q), y);
      const auto ends = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(y, cr), _mm_cmpeq_epi8(y, lf))));
      if (ends != 0) {
        const auto k = static_cast<unsigned>(__builtin_ctz(ends));
        t += k;
        q += k;
        break;
      }
      t += 16;
      q += 16;
    }
    if (t == end || oEnd - q < (end - t) + 2) {
      stopped = true;  // left to ScanByte from the slash on, which writes over these bytes
      break;
    }
    q[0] = kStar;
    q[1] = kSlash;
    o = q + 2;
    at = t;
  }
  // A backslash outside a string leaves the scanner in Escape.
  if (!string && at != atRef && at[-1] == kBackslash) mode = CodeScanMode::Escape;
  if (string) mode = CodeScanMode::String;
  atRef = at;
  oRef = o;
  return stopped;
}

}  // namespace

bool ScanCodeBlocks(bool convert, const unsigned char*& at, const unsigned char* end,
                    unsigned char*& o, const unsigned char* oEnd, CodeScanMode& mode) {
  return convert ? ScanCode<true>(at, end, o, oEnd, mode) : ScanCode<false>(at, end, o, oEnd, mode);
}

// ---- tabs

namespace {

struct TabBlocks16 {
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

// Where the block at input position i of a line is read. `readable` bytes from the line's start
// may be read (at least its length; a line in the input's window may be read on into the rest of
// the window). A block whose kBlock + 1 bytes lie within them is read in place; one nearer the
// end comes from a copy of the line's last bytes followed by zeros (neither a tab nor a space).
// Positions from 0 to length - 1 may be asked for.
class BlockSource {
 public:
  BlockSource(const unsigned char* line, std::size_t length, std::size_t readable)
      : line_(line), inPlace_(readable > TabBlocks16::kBlock ? readable - TabBlocks16::kBlock : 0) {
    if (inPlace_ >= length) return;
    tailStart_ = length > 2 * TabBlocks16::kBlock ? length - 2 * TabBlocks16::kBlock : 0;
    std::memset(tail_, 0, sizeof tail_);
    const std::size_t n = length - tailStart_;
    if (n >= TabBlocks16::kBlock) {
      // Two blocks that overlap unless n is 2 * kBlock.
      std::memcpy(tail_, line + tailStart_, TabBlocks16::kBlock);
      std::memcpy(tail_ + n - TabBlocks16::kBlock, line + length - TabBlocks16::kBlock,
                  TabBlocks16::kBlock);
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
  unsigned char tail_[4 * TabBlocks16::kBlock];
};

// `count` copies of `byte`; with kBlock bytes of room at `to` whenever count <= kBlock.
[[gnu::always_inline]] inline void FillRun(unsigned char* to, unsigned char byte,
                                           std::size_t count) {
  if (count <= TabBlocks16::kBlock) {
    TabBlocks16::FillBlock(to, byte);
  } else {
    std::memset(to, byte, count);
  }
}

// The fast path when the area holds the whole line and kBlock bytes more (the output is never
// longer than the input); `readable` as for BlockSource; kPowerOfTwo when w is one. Between
// space runs the output is the input: each block is stored before it is examined, at an output
// position that never passes the input position. The column is the input position plus
// `ahead`, which only a tab changes.
template <bool kPowerOfTwo>
[[gnu::always_inline]] inline std::size_t CompressWholeLine(const unsigned char* line,
                                                            std::size_t length,
                                                            std::size_t readable,
                                                            unsigned char* out, std::size_t w) {
  const BlockSource source(line, length, readable);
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
    const std::size_t limit = left < TabBlocks16::kBlock ? left : TabBlocks16::kBlock;
    TabBlocks16::StopBits stops = TabBlocks16::CompressionStops(block);
    TabBlocks16::CopyBlock(out + produced, block);
    // A tab is written as it is, so the block stored stays right past it: only the column moves.
    std::size_t run = TabBlocks16::FirstOf(stops);
    while (run < limit && block[run] == kTab) {
      ahead = nextStop(i + run + ahead) - (i + run + 1);
      stops = TabBlocks16::WithoutFirst(stops);
      run = TabBlocks16::FirstOf(stops);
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
      k = TabBlocks16::FirstNonSpace(source.At(i + r));
      r += k;
    } while (k == TabBlocks16::kBlock && r < length - i);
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
      FillRun(out + produced, kSpace, r);
      produced += r;
      continue;
    }
    const std::size_t rest = r - first;
    const std::size_t tabs = kPowerOfTwo ? rest >> shift : rest / w;
    const std::size_t spaces = rest - tabs * w;
    FillRun(out + produced, fill, tabs + 1);
    if (first < 2) out[produced] = kSpace;
    produced += tabs + 1;
    FillRun(out + produced, kSpace, spaces);
    produced += spaces;
  }
  return produced;
}

}  // namespace

std::size_t CompressTabLineBlocks(const unsigned char* line, std::size_t length,
                                  std::size_t readable, unsigned char* out, std::size_t w) {
  return (w & (w - 1)) == 0 ? CompressWholeLine<true>(line, length, readable, out, w)
                            : CompressWholeLine<false>(line, length, readable, out, w);
}

// The expansion of a whole line from its start into 8 * length + kTabBlockSlack bytes:
// each tab becomes at most 8 spaces, so the output position is at most 8 times the input
// position, and every store writes at most kBlock bytes there. Each step stores a block, keeps
// its bytes up to the first tab (or the line's end) and turns that tab into the spaces up to the
// next stop (the column is the output position). Widths are powers of two up to 8.
std::size_t ExpandTabLineBlocks(const unsigned char* line, std::size_t length, std::size_t readable,
                                unsigned char* out, std::size_t mask) {
  const BlockSource source(line, length, readable);
  std::size_t next = 0;
  std::size_t produced = 0;
  // One step over the block at `next`, of which `limit` bytes belong to the line.
  const auto step = [&](const unsigned char* block, std::size_t limit) {
    const std::size_t first = TabBlocks16::FirstTab(block, limit);
    TabBlocks16::CopyBlock(out + produced, block);
    const std::size_t tab = first < limit ? 1 : 0;
    next += first + tab;
    produced += first;
    TabBlocks16::FillBlock(out + produced, kSpace);
    // A tab takes the output to the next multiple of w, (produced | mask) + 1; as arithmetic on
    // `tab`, the step has no branch whose outcome the text decides.
    produced = (produced | (mask & (0 - tab))) + tab;
  };
  // The blocks read in place, one loop for the whole line where it lies in the window, then the
  // last bytes from the copy.
  const std::size_t inPlace = std::min(source.InPlace(), length);
  while (next < inPlace) step(line + next, std::min(length - next, TabBlocks16::kBlock));
  while (next < length) step(source.At(next), length - next);
  return produced;
}

// Both window runs take the whole lines of the input stream's window in one run, in place, and
// stop at the first line that has no LF in the part of the window scanned, is
// longer than kMaxLineBytes or, for the expansion, may not fit the output room left: the line
// reader takes that one, so long lines, lines across a refill and lines that expand past the
// room arrive as they always do. Only widths that are powers of two (up to 8 for the expansion)
// take the run. The column of input position q is q + base, base changing at each LF and tab;
// the output of each line is kept until its LF is seen, so a line left to the line reader
// leaves no output behind.

// Compression of the window's lines, its output straight into the output buffer (never longer
// than the input). Each span is stored at its input position less the bytes dropped so far;
// tabs and LFs leave the stored bytes as they are, a space run ends the span's step.
WindowRun CompressTabWindowBlocks(const unsigned char* p, std::size_t n, unsigned char* o,
                                  std::size_t w) {
  if (n <= TabBlocks16::kSpan) return {};
  const std::size_t mask = w - 1;
  const int shift = std::countr_zero(w);
  const unsigned char fill = w >= 2 ? kTab : kSpace;
  std::size_t i = 0;
  std::size_t dropped = 0;    // input bytes of the output so far minus its length
  std::size_t lineStart = 0;  // the first line not yet complete
  std::size_t lineOut = 0;    // its output position
  std::size_t base = 0;
  // SpanCompressionStops reads kSpan + 1 bytes.
  while (i + TabBlocks16::kSpan < n && i - lineStart < kMaxLineBytes) {
    const unsigned char* block = p + i;
    TabBlocks16::SpanBits stops = TabBlocks16::SpanCompressionStops(block);
    TabBlocks16::CopySpan(o + i - dropped, block);
    std::size_t j = TabBlocks16::FirstInSpan(stops);
    for (; j < TabBlocks16::kSpan;
         stops = TabBlocks16::SpanWithoutFirst(stops), j = TabBlocks16::FirstInSpan(stops)) {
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
    if (j >= TabBlocks16::kSpan) {
      i += TabBlocks16::kSpan;
      continue;
    }
    if (block[j] == kLf) break;  // a line past the limit
    // A run of r >= 2 spaces from q, compressed as CompressWholeLine does. The byte after it
    // lies in the window (at the latest the line's LF); a run whose end cannot be read in
    // blocks is left to the line reader.
    const std::size_t q = i + j;
    std::size_t r = 0;
    std::size_t k = TabBlocks16::kBlock;
    while (k == TabBlocks16::kBlock && q + r + TabBlocks16::kBlock <= n) {
      k = TabBlocks16::FirstNonSpace(p + q + r);
      r += k;
    }
    if (k == TabBlocks16::kBlock) break;
    unsigned char* to = o + q - dropped;
    i = q + r;
    const std::size_t column = q + base;
    const std::size_t first = (column | mask) + 1 - column;
    if (first > r) {
      FillRun(to, kSpace, r);
      continue;
    }
    const std::size_t rest = r - first;
    const std::size_t tabs = rest >> shift;
    const std::size_t spaces = rest - (tabs << shift);
    FillRun(to, fill, tabs + 1);
    if (first < 2) to[0] = kSpace;
    FillRun(to + tabs + 1, kSpace, spaces);
    dropped += r - (tabs + 1 + spaces);
  }
  return {lineStart, lineOut};
}

// Expansion of the window's lines into the room of a stream buffer; `mask` is w - 1 for a
// width of 1, 2, 4 or 8. Each span of kSpan bytes is stored at the output position; a tab
// becomes the spaces up to the next stop (a block of spaces stored at the tab) and the span's
// bytes after it are stored again after them, read on past the span, as in ExpandTabLineBlocks. A
// span writes at most 8 bytes for each of its own and 2 * kSpan more from the output position.
WindowRun ExpandTabWindowBlocks(const unsigned char* p, std::size_t n, unsigned char* o,
                                std::size_t area, std::size_t mask) {
  if (n < 2 * TabBlocks16::kSpan || area < 10 * TabBlocks16::kSpan) return {};
  const std::size_t room = area - 10 * TabBlocks16::kSpan;
  std::size_t i = 0;
  std::size_t produced = 0;  // output position of input position i
  std::size_t lineStart = 0;
  std::size_t lineOut = 0;
  bool whole = true;
  // The stores after a tab read up to 2 * kSpan bytes from the span's start.
  while (whole && i + 2 * TabBlocks16::kSpan <= n && produced <= room &&
         i - lineStart < kMaxLineBytes) {
    const unsigned char* span = p + i;
    TabBlocks16::SpanBits stops = TabBlocks16::SpanTabsAndLineEnds(span);
    TabBlocks16::CopySpan(o + produced, span);
    for (std::size_t j = TabBlocks16::FirstInSpan(stops); j < TabBlocks16::kSpan;
         stops = TabBlocks16::SpanWithoutFirst(stops), j = TabBlocks16::FirstInSpan(stops)) {
      // Byte k of the span from j on goes to produced + k.
      if (span[j] == kLf) {
        whole = i + j + 1 - lineStart <= kMaxLineBytes;
        if (!whole) break;
        lineStart = i + j + 1;
        lineOut = produced + j + 1;
      } else {
        // A tab: the column is the output position less the line's.
        const std::size_t tab = produced + j;
        TabBlocks16::FillBlock(o + tab, kSpace);
        produced = lineOut + ((tab - lineOut) | mask) + 1 - (j + 1);
        TabBlocks16::CopySpan(o + produced + j + 1, span + j + 1);
      }
    }
    i += TabBlocks16::kSpan;
    produced += TabBlocks16::kSpan;
  }
  return {lineStart, lineOut};
}

// ---- hexadecimal

namespace {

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

}  // namespace

// DecodeHexDigits by blocks from line[i] while 16 bytes are in the line and the area has room
// for the eight bytes they can make at most, and for the store of a pending digit after them;
// returns where it stopped.
std::size_t DecodeHexDigitBlocks(const unsigned char* line, std::size_t length,
                                 std::size_t capacity, HexPending& pending, unsigned char* out,
                                 std::size_t* produced) {
  // The state in locals, which the stores through out cannot alias.
  HexPending state = pending;
  std::size_t at = *produced;
  std::size_t i = 0;
  while (length - i >= 16 && capacity - at > 8) {
    i += DecodeHexBlock(ClassifyHexBlock(line + i), 0, state, out, &at);
  }
  pending = state;
  *produced = at;
  return i;
}

// DecodeHexText by blocks from p while 16 bytes are in the window and the line in progress has
// more than 16 bytes left before its cut, so only LFs end lines inside a block; returns the
// bytes used. Each block stores at most 9 bytes at out + *produced, which has that room.
std::size_t DecodeHexTextBlocks(const unsigned char* p, std::size_t n, HexPending& pending,
                                std::size_t& lineLeft, unsigned char* out, std::size_t* produced) {
  // The state in locals, which the stores through out cannot alias.
  HexPending state = pending;
  std::size_t left = lineLeft;
  std::size_t at = *produced;
  std::size_t i = 0;
  while (n - i >= 16 && left > 16) {
    HexBlock block = ClassifyHexBlock(p + i);
    std::size_t used = DecodeHexBlock(block, block.lineEnds, state, out, &at);
    unsigned ends = block.lineEnds & ((1u << used) - 1);
    if (ends == 0) {
      left -= used;
    } else {
      auto last = static_cast<std::size_t>(31 - __builtin_clz(ends));
      left = kMaxLineBytes - (used - 1 - last);
    }
    i += used;
  }
  pending = state;
  lineLeft = left;
  *produced = at;
  return i;
}

#endif
