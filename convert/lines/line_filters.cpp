#include "convert/lines/line_filters.h"

#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/lines/line_output.h"

// The window scans use SSE2, which every x86-64 processor has; a 32-bit x86 build compiles them
// for SSE2 alone and takes them only where the processor reports it. Elsewhere the same masks
// are built a byte at a time.
#if defined(__x86_64__) || defined(__i386__)
#define LINE_FILTERS_BLOCKS 1
#include <emmintrin.h>
#define BLOCKS_TARGET __attribute__((target("sse2")))
#endif

namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kSemicolon = 0x3B;

// Blank bytes of a blank line: space, tab, CR, LF.
constexpr bool IsBlankByte(unsigned char c) {
  return c == kSpace || c == kTab || c == kCr || c == kLf;
}

bool HaveBlocks() {
#if defined(__SSE2__)
  return true;
#elif defined(LINE_FILTERS_BLOCKS)
  static const bool have = __builtin_cpu_supports("sse2");
  return have;
#else
  return false;
#endif
}

// Bit masks of one block of at most 16 bytes of a line scan, bit k for byte k of the block:
// `stops` the bytes equal to `a` or `b`, `high` those above 0x20 (never blank).
struct BlockMasks {
  unsigned stops;
  unsigned high;
};

BlockMasks ScalarMasks(const unsigned char* p, std::size_t count, unsigned char a,
                       unsigned char b) {
  BlockMasks m{0, 0};
  for (std::size_t k = 0; k < count; ++k) {
    if (p[k] == a || p[k] == b) m.stops |= 1u << k;
    if (p[k] > kSpace) m.high |= 1u << k;
  }
  return m;
}

#if defined(LINE_FILTERS_BLOCKS)
BLOCKS_TARGET inline BlockMasks BlockMasks16(const unsigned char* p, unsigned char a,
                                             unsigned char b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(a))),
                                     _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(b))));
  // x >= 0x21 exactly when max(x, 0x21) is x.
  const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(kSpace + 1)), x);
  return {static_cast<unsigned>(_mm_movemask_epi8(stops)),
          static_cast<unsigned>(_mm_movemask_epi8(high))};
}
#endif

// The masks of the block at p[i], 16 bytes or the rest of the n.
inline BlockMasks MasksAt(const unsigned char* p, std::size_t i, std::size_t n, bool blocks,
                          unsigned char a, unsigned char b) {
#if defined(LINE_FILTERS_BLOCKS)
  if (blocks && i + 16 <= n) return BlockMasks16(p + i, a, b);
#else
  (void)blocks;
#endif
  return ScalarMasks(p + i, n - i < 16 ? n - i : 16, a, b);
}

// Both window scans below take the whole lines of the input stream's window [pos, end) in
// place, in one run, and leave pos at the first line that has no LF in the window or is longer
// than kMaxLineBytes: the line reader takes that one, so long lines and lines that cross a
// refill arrive as they always do. Kept lines go out in runs, one copy per run.

// Blank lines are skipped. A line is found with one memchr; one whose first byte is above 0x20
// is visible at once, any other is judged byte by byte.
void RemoveBlankWindowLines(Stream& in, Stream& out) {
  const unsigned char* p = in.pos;
  const std::size_t n = static_cast<std::size_t>(in.end - in.pos);
  std::size_t lineStart = 0;
  std::size_t runStart = 0;  // first byte of the kept lines not yet written
  while (lineStart < n) {
    const std::size_t rest = n - lineStart;
    const void* found =
        std::memchr(p + lineStart, kLf, rest < kMaxLineBytes ? rest : kMaxLineBytes);
    if (found == nullptr) break;
    const std::size_t next =
        static_cast<std::size_t>(static_cast<const unsigned char*>(found) - p) + 1;
    if (p[lineStart] <= kSpace && IsBlankLine(p + lineStart, next - lineStart)) {
      platform::WriteBytes(out, p + runStart, lineStart - runStart);
      runStart = next;
    }
    lineStart = next;
  }
  platform::WriteBytes(out, p + runStart, lineStart - runStart);
  in.pos += lineStart;
}

// Each line is cut at its first semicolon (the kept part then ends in LF alone) or kept whole,
// and dropped when it holds only spaces and tabs before that point. The output is never longer
// than the lines it comes from, so it goes straight into the output buffer.
void StripSemicolonWindowLines(Stream& in, Stream& out) {
  const unsigned char* p = in.pos;
  const std::size_t n = static_cast<std::size_t>(in.end - in.pos);
  unsigned char* o = platform::ReserveBytes(out, n);
  if (o == nullptr) return;
  const bool blocks = HaveBlocks();
  constexpr std::size_t kNoCut = ~std::size_t{0};
  std::size_t w = 0;
  std::size_t lineStart = 0;
  std::size_t runStart = 0;  // first byte of the kept text not yet copied
  std::size_t cut = kNoCut;  // the line's first semicolon
  bool stopped = false;
  for (std::size_t i = 0; i < n && !stopped; i += 16) {
    const BlockMasks m = MasksAt(p, i, n, blocks, kSemicolon, kLf);
    for (unsigned stops = m.stops; stops != 0; stops &= stops - 1) {
      const std::size_t at = i + static_cast<unsigned>(__builtin_ctz(stops));
      if (p[at] == kSemicolon) {
        if (cut == kNoCut) cut = at;
        continue;
      }
      if (at - lineStart >= kMaxLineBytes) {
        stopped = true;
        break;
      }
      const std::size_t end = cut == kNoCut ? at : cut;
      std::size_t k = lineStart;
      while (k < end && (p[k] == kSpace || p[k] == kTab)) ++k;
      if (k == end || cut != kNoCut) {
        // The run ends before a dropped line, or with the kept part of a cut one and its LF.
        const std::size_t runEnd = k == end ? lineStart : cut;
        std::memcpy(o + w, p + runStart, runEnd - runStart);
        w += runEnd - runStart;
        if (k != end) o[w++] = kLf;
        runStart = at + 1;
      }
      lineStart = at + 1;
      cut = kNoCut;
    }
  }
  std::memcpy(o + w, p + runStart, lineStart - runStart);
  w += lineStart - runStart;
  platform::CommitBytes(out, w);
  in.pos += lineStart;
}

}  // namespace

bool IsBlankLine(const unsigned char* line, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (!IsBlankByte(line[i])) return false;
  }
  return true;
}

void StripSemicolonLine(const unsigned char* line, std::size_t length, unsigned char* out,
                        std::size_t* size, SemicolonLine& state) {
  const std::size_t capacity = *size;
  *size = 0;
  if (!state.continued) state = SemicolonLine{};
  // The cut: the first semicolon or LF, or the end of the piece. A piece without an LF leaves
  // its line to be continued by the next.
  const void* lf = std::memchr(line, kLf, length);
  std::size_t cut = lf != nullptr
                        ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - line)
                        : length;
  state.continued = lf == nullptr;
  if (state.comment) return;  // the rest of a comment begun in an earlier piece
  const void* semicolon = std::memchr(line, kSemicolon, cut);
  state.comment = semicolon != nullptr;
  if (state.comment) {
    cut = static_cast<std::size_t>(static_cast<const unsigned char*>(semicolon) - line);
  }
  // Nothing but spaces and tabs so far (a CR counts as visible): the line goes.
  std::size_t i = 0;
  while (i < cut && (line[i] == kSpace || line[i] == kTab)) ++i;
  if (i == cut && !state.kept) return;
  const bool ends = cut < length;
  if (cut + (ends ? 1 : 0) > capacity) return;
  std::memcpy(out, line, cut);
  if (ends) out[cut] = kLf;
  *size = cut + (ends ? 1 : 0);
  state.kept = true;
}

bool RemoveBlankLines(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  // A piece that continues a written line is written too, so that the line keeps its end.
  bool continued = false;
  bool kept = false;
  const unsigned char* line = nullptr;
  for (;;) {
    if (!continued && platform::FillWindow(*in)) RemoveBlankWindowLines(*in, *out);
    const std::size_t length = NextFilterLine(*in, &line);
    if (length == 0) break;
    if (!continued) kept = false;
    if (kept || !IsBlankLine(line, length)) {
      platform::WriteBytes(*out, line, length);
      kept = true;
    }
    continued = line[length - 1] != kLf;
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool StripSemicolonComments(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  SemicolonLine state{};
  const unsigned char* line = nullptr;
  for (;;) {
    if (!state.continued && platform::FillWindow(*in)) StripSemicolonWindowLines(*in, *out);
    const std::size_t length = NextFilterLine(*in, &line);
    if (length == 0) break;
    std::size_t size = kFilterBufferSize;
    LineOutput area = OutputArea(*out);
    StripSemicolonLine(line, length, area.area, &size, state);
    EmitOutput(*out, area, size);
  }
  // A kept last line without its LF gets one.
  if (state.continued && state.kept && !state.comment) platform::PutByte(*out, kLf);
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
