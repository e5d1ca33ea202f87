#include "convert/lines/line_filters.h"

#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/core/line_io.h"
#include "convert/lines/lines_blocks.h"

// Without the kernel of lines_blocks.h (no SSE2, or the plain rules forced) every line of the
// window goes through the line rule.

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

// Both filters take the whole lines of the input stream's window [pos, end) in one run, in
// place, and leave pos at the first line that has no LF in the window or is longer than
// kMaxLineBytes: the line reader takes that one, so long lines and lines that cross a refill
// arrive as they always do. A line's output is never longer than the line, so the output goes
// straight into the output buffer.
//
// Most lines come out unchanged: for the blank filter every line with a byte other than space,
// tab, CR and LF, for the semicolon filter every line without a semicolon and with a byte other
// than space and tab before its LF. The block scan copies 32 bytes a step and stops only at
// a semicolon or at the LF of a line to drop, takes that line on the spot and goes on after it;
// the line rule takes the window's last bytes and lines as long as a span.

// The output of one whole line (its LF included) by the filter's rule, at o; its length.
template <bool kSemicolons>
std::size_t LineRule(const unsigned char* line, std::size_t length, unsigned char* o) {
  if (!kSemicolons) {
    if (IsBlankLine(line, length)) return 0;
    std::memcpy(o, line, length);
    return length;
  }
  const void* semicolon = std::memchr(line, kSemicolon, length - 1);
  const std::size_t cut =
      semicolon != nullptr
          ? static_cast<std::size_t>(static_cast<const unsigned char*>(semicolon) - line)
          : length - 1;
  std::size_t k = 0;
  while (k < cut && (line[k] == kSpace || line[k] == kTab)) ++k;
  if (k == cut) return 0;
  if (semicolon == nullptr) {
    std::memcpy(o, line, length);
    return length;
  }
  std::memcpy(o, line, cut);
  o[cut] = kLf;
  return cut + 1;
}

template <bool kSemicolons>
void FilterWindowLines(Stream& in, Stream& out) {
  const unsigned char* p = in.pos;
  std::size_t n = static_cast<std::size_t>(in.end - in.pos);
  if (n > platform::kStreamBufferSize) n = platform::kStreamBufferSize;
  unsigned char* o = platform::ReserveBytes(out, n);
  if (o == nullptr) return;
  std::size_t lineStart = 0;  // the next line not yet judged
  std::size_t w = 0;          // the output of the lines before it
  // The lines from lineStart on by the rule, while they start at or before `until`; false at a
  // line left to the line reader.
  auto byRule = [&](std::size_t until) {
    while (lineStart < n && lineStart <= until) {
      const std::size_t rest = n - lineStart;
      const void* found =
          std::memchr(p + lineStart, kLf, rest < kMaxLineBytes ? rest : kMaxLineBytes);
      if (found == nullptr) return false;
      const std::size_t length =
          static_cast<std::size_t>(static_cast<const unsigned char*>(found) - p) + 1 - lineStart;
      w += LineRule<kSemicolons>(p + lineStart, length, o + w);
      lineStart += length;
    }
    return true;
  };
  bool whole = true;
#if defined(ULVANE_SSE2_BLOCKS)
  if (UseBlocks()) {
    // Spans of whole blocks shorter than a line may be, so that a span without an LF is a
    // line the line reader takes.
    constexpr std::size_t kSpan = kMaxLineBytes / 32 * 32;
    while (whole && lineStart + 32 <= n) {
      const std::size_t from = lineStart;
      const std::size_t end = n - from > kSpan ? from + kSpan : n;
      std::size_t dropped = from - w;
      std::size_t at = 0;
      const bool stuck = FilterLineBlocks(kSemicolons, p, from, end, n, o, dropped, &at);
      // The lines before the last LF ahead of `at` are in place.
      std::size_t k = at;
      while (k > from && p[k - 1] != kLf) --k;
      w = k - dropped;
      lineStart = k;
      if (stuck) {
        whole = false;  // a cut line without its LF in reach
      } else if (end == n) {
        break;  // the window's last bytes
      } else if (k == from) {
        whole = byRule(from);  // a whole span without an LF
      }
    }
  }
#endif
  if (whole) byRule(n);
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
    if (!continued && platform::FillWindow(*in)) FilterWindowLines<false>(*in, *out);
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
    if (!state.continued && platform::FillWindow(*in)) FilterWindowLines<true>(*in, *out);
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
