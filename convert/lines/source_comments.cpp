// One byte scanner for both filters. A byte that ends a state without being consumed there is
// examined again in the state it leads to ("given back").
//
//   state          byte          231 (strip)                  232 (convert)
//   Code           \             write, -> Escape             same
//                  "             write, -> String             same
//                  /             -> Slash                     same
//   Escape         "             write, -> Code               same
//                  other         -> Code, again               same
//   String         \             write, -> StringEscape       same
//                  "             write, -> Code               same
//   StringEscape   any           write, -> String             same
//   Slash          *             -> Block                     write / , -> Code, again
//                  /             -> Line                      write / * , -> Line
//                  other         write / , -> Code, again     same
//   Block          LF            write                        (not reached)
//                  *             -> BlockStar
//                  other         drop
//   BlockStar      /             -> Code
//                  *             stay
//                  other         -> Block, again
//   Line           LF            write, -> Code               write * / LF, -> Code
//                  CR            drop                         write * / CR, -> Code
//                  other         drop                         write
//
// At the end of the input: a pending slash is written (it opened nothing), a converted line
// comment gets its closing star and slash, and every other state ends with nothing more.
#include "convert/lines/source_comments.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"

using platform::PutByte;

namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kQuote = 0x22;
constexpr unsigned char kStar = 0x2A;
constexpr unsigned char kSlash = 0x2F;
constexpr unsigned char kBackslash = 0x5C;

enum class CommentStyle : std::uint8_t { Strip, Convert };

enum class CommentMode : std::uint8_t {
  Code,          // outside strings and comments
  Escape,        // after a backslash outside a string
  String,        // inside a double-quoted string
  StringEscape,  // after a backslash inside a string
  Slash,         // after a slash outside a string
  Block,         // inside a block comment (strip only)
  BlockStar,     // after a star inside a block comment (strip only)
  Line,          // inside a line comment
};

// Where the scanner stands; zero is outside every string and comment.
struct CommentScan {
  CommentMode mode = CommentMode::Code;
};

void ScanEnd(CommentScan& scan, CommentStyle style, Stream& out) {
  switch (scan.mode) {
    case CommentMode::Slash:
      PutByte(out, kSlash);
      break;
    case CommentMode::Line:
      if (style == CommentStyle::Convert) {
        PutByte(out, kStar);
        PutByte(out, kSlash);
      }
      break;
    default:
      break;
  }
  scan.mode = CommentMode::Code;
}

// Feeds one byte to the scanner.
void ScanByte(CommentScan& scan, unsigned char c, CommentStyle style, Stream& out) {
  for (;;) {
    switch (scan.mode) {
      case CommentMode::Code:
        if (c == kSlash) {
          scan.mode = CommentMode::Slash;
          return;
        }
        PutByte(out, c);
        if (c == kBackslash) scan.mode = CommentMode::Escape;
        if (c == kQuote) scan.mode = CommentMode::String;
        return;

      case CommentMode::Escape:
        scan.mode = CommentMode::Code;
        if (c == kQuote) {
          PutByte(out, c);
          return;
        }
        continue;  // examined in its own right

      case CommentMode::String:
        PutByte(out, c);
        if (c == kBackslash) scan.mode = CommentMode::StringEscape;
        if (c == kQuote) scan.mode = CommentMode::Code;
        return;

      case CommentMode::StringEscape:
        PutByte(out, c);
        scan.mode = CommentMode::String;
        return;

      case CommentMode::Slash:
        if (c == kSlash) {
          if (style == CommentStyle::Convert) {
            PutByte(out, kSlash);
            PutByte(out, kStar);
          }
          scan.mode = CommentMode::Line;
          return;
        }
        if (c == kStar && style == CommentStyle::Strip) {
          scan.mode = CommentMode::Block;
          return;
        }
        PutByte(out, kSlash);
        scan.mode = CommentMode::Code;
        continue;  // examined in its own right

      case CommentMode::Block:
        if (c == kLf) PutByte(out, c);
        if (c == kStar) scan.mode = CommentMode::BlockStar;
        return;

      case CommentMode::BlockStar:
        if (c == kSlash) {
          scan.mode = CommentMode::Code;
          return;
        }
        if (c == kStar) return;
        scan.mode = CommentMode::Block;
        continue;  // an LF after a star is still written

      case CommentMode::Line:
        if (style == CommentStyle::Strip) {
          if (c == kLf) {
            PutByte(out, c);
            scan.mode = CommentMode::Code;
          }
          return;
        }
        if (c == kCr || c == kLf) {
          PutByte(out, kStar);
          PutByte(out, kSlash);
          scan.mode = CommentMode::Code;
        }
        PutByte(out, c);
        return;
    }
  }
}

// Runs of bytes that a mode passes through unchanged (written, or dropped) without changing
// mode, so that they can be taken at once: one bit per such mode, set for the bytes that end
// the run and go to ScanByte. The other modes take every byte through ScanByte.
constexpr std::uint8_t kCodeRun = 1;          // Code: all but \ " /, written
constexpr std::uint8_t kStringRun = 2;        // String: all but \ ", written
constexpr std::uint8_t kBlockRun = 4;         // Block: all but LF *, dropped
constexpr std::uint8_t kStripLineRun = 8;     // Line, strip: all but LF, dropped
constexpr std::uint8_t kConvertLineRun = 16;  // Line, convert: all but CR LF, written
constexpr std::array<std::uint8_t, 256> kRunStops = [] {
  std::array<std::uint8_t, 256> t{};
  t[kBackslash] |= kCodeRun | kStringRun;
  t[kQuote] |= kCodeRun | kStringRun;
  t[kSlash] |= kCodeRun;
  t[kLf] |= kBlockRun | kStripLineRun | kConvertLineRun;
  t[kStar] |= kBlockRun;
  t[kCr] |= kConvertLineRun;
  return t;
}();

// The stop bytes of each run bit, at most three, the first repeated where there are fewer:
// what a block scan compares sixteen bytes against.
struct RunStopBytes {
  unsigned char bytes[3];
};
constexpr std::array<RunStopBytes, 17> kRunStopBytes = [] {
  std::array<RunStopBytes, 17> t{};
  for (unsigned bit = 1; bit <= 16; bit <<= 1) {
    unsigned count = 0;
    for (unsigned b = 0; b < 256; ++b) {
      if ((kRunStops[b] & bit) != 0 && count < 3)
        t[bit].bytes[count++] = static_cast<unsigned char>(b);
    }
    for (unsigned k = count; k < 3; ++k) t[bit].bytes[k] = t[bit].bytes[0];
  }
  return t;
}();
static_assert(
    [] {
      for (unsigned bit = 1; bit <= 16; bit <<= 1) {
        unsigned count = 0;
        for (unsigned b = 0; b < 256; ++b) count += (kRunStops[b] & bit) != 0 ? 1 : 0;
        if (count == 0 || count > 3) return false;
      }
      return true;
    }(),
    "each run has one to three stop bytes");

#if defined(ULVANE_SSE2_BLOCKS)
// The whole blocks of [from, end) up to the first that holds a stop byte of `bit`: where that
// byte is, or the start of the bytes after the last whole block.
const unsigned char* SkipRunBlocks(const unsigned char* from, const unsigned char* end,
                                   std::uint8_t bit) {
  const RunStopBytes& stop = kRunStopBytes[bit];
  const __m128i a = _mm_set1_epi8(static_cast<char>(stop.bytes[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(stop.bytes[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(stop.bytes[2]));
  for (; end - from >= 16; from += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)),
                                      _mm_cmpeq_epi8(x, c));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return from + __builtin_ctz(mask);
  }
  return from;
}
#endif

#if defined(ULVANE_SSE2_BLOCKS)
// The Code and String states, and the line comments opened in Code, sixteen bytes a step
// straight into the output buffer at o: each block is stored as it is ahead of the scan, and
// only the bytes that change the state or the output are looked at. A backslash and the byte
// it escapes, a quote, and a slash that opens nothing are written as they are; a line comment
// is dropped up to its LF (strip) or written as a block comment closed before its CR or LF
// (convert). Stops with true at a byte left to ScanByte: a slash that opens a block comment
// (strip), a comment whose end is not in the window, a backslash or slash at the window's last
// byte; false when fewer than 16 bytes are left. The buffer has room for end - at bytes at o on
// entry, and keeps it: a closing star and slash are added only where there is room for them
// besides.
template <CommentStyle kStyle>
bool ScanCodeBlocks(const unsigned char*& atRef, const unsigned char* end, unsigned char*& oRef,
                    const unsigned char* oEnd, CommentMode& mode) {
  const __m128i quote = _mm_set1_epi8(static_cast<char>(kQuote));
  const __m128i backslash = _mm_set1_epi8(static_cast<char>(kBackslash));
  const __m128i slash = _mm_set1_epi8(static_cast<char>(kSlash));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  const unsigned char* at = atRef;
  unsigned char* o = oRef;
  bool string = mode == CommentMode::String;
  mode = CommentMode::Code;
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
    if (!line && (kStyle == CommentStyle::Convert || next != kStar)) {
      *o++ = c;  // it opens nothing
      ++at;
      continue;
    }
    if (!line) {
      stopped = true;  // a block comment
      break;
    }
    const unsigned char* text = at + 2;
    if (kStyle == CommentStyle::Strip) {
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
  if (!string && at != atRef && at[-1] == kBackslash) mode = CommentMode::Escape;
  if (string) mode = CommentMode::String;
  atRef = at;
  oRef = o;
  return stopped;
}
#endif

// The end of the run of `bit` from `from`: its first stop byte, or `end`.
const unsigned char* RunEnd(const unsigned char* from, const unsigned char* end, std::uint8_t bit,
                            bool blocks) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (blocks) from = SkipRunBlocks(from, end, bit);
#else
  (void)blocks;
#endif
  while (from < end && (kRunStops[*from] & bit) == 0) ++from;
  return from;
}

// Writes a run of bytes. Runs between markers are mostly short: up to 32 bytes they are moved
// as two overlapping loads and stores of a power of two, inside [from, from + count) and
// [pos, pos + count), without a call.
inline void WriteRun(Stream& out, const unsigned char* from, std::size_t count) {
  unsigned char* o = out.pos;
  if (count > 32 || out.text || count > static_cast<std::size_t>(out.end - o)) {
    platform::WriteBytes(out, from, count);
    return;
  }
  auto overlap = [&](auto word) {
    decltype(word) head;
    decltype(word) tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + count - sizeof tail, sizeof tail);
    std::memcpy(o, &head, sizeof head);
    std::memcpy(o + count - sizeof tail, &tail, sizeof tail);
  };
  struct Block16 {
    std::uint64_t low, high;
  };
  if (count >= 16) {
    overlap(Block16{});
  } else if (count >= 8) {
    overlap(std::uint64_t{});
  } else if (count >= 4) {
    overlap(std::uint32_t{});
  } else {
    for (std::size_t k = 0; k < count; ++k) o[k] = from[k];
  }
  out.pos += count;
}

// The run bit of a mode (0: every byte goes to ScanByte) and whether its runs are written.
std::uint8_t RunBit(CommentMode mode, CommentStyle style, bool* written) {
  *written = true;
  switch (mode) {
    case CommentMode::Code:
      return kCodeRun;
    case CommentMode::String:
      return kStringRun;
    case CommentMode::Block:
      *written = false;
      return kBlockRun;
    case CommentMode::Line:
      *written = style == CommentStyle::Convert;
      return *written ? kConvertLineRun : kStripLineRun;
    default:
      return 0;
  }
}

bool ScanComments(const char* inputName, const char* outputName, CommentStyle style) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  CommentScan scan{};
  const bool blocks = UseBlocks();
  while (platform::FillWindow(*in)) {
    // The window in locals: the run the current mode passes through, then its stop byte
    // through ScanByte, until the window is used up.
    const unsigned char* at = in->pos;
    const unsigned char* const end = in->end;
    // Room for the window's bytes, for the block path.
    platform::ReserveBytes(*out, static_cast<std::size_t>(end - at));
    while (at < end) {
#if defined(ULVANE_SSE2_BLOCKS)
      if (blocks && (scan.mode == CommentMode::Code || scan.mode == CommentMode::String) &&
          !out->text && out->end - out->pos >= end - at) {
        const bool stopped =
            style == CommentStyle::Strip
                ? ScanCodeBlocks<CommentStyle::Strip>(at, end, out->pos, out->end, scan.mode)
                : ScanCodeBlocks<CommentStyle::Convert>(at, end, out->pos, out->end, scan.mode);
        if (stopped) {
          ScanByte(scan, *at++, style, *out);
          continue;
        }
        if (at == end) break;
      }
#endif
      bool written = false;
      const std::uint8_t bit = RunBit(scan.mode, style, &written);
      if (bit != 0) {
        const unsigned char* from = at;
        at = RunEnd(from, end, bit, blocks);
        if (written) WriteRun(*out, from, static_cast<std::size_t>(at - from));
        if (at == end) break;
      }
      ScanByte(scan, *at++, style, *out);
    }
    in->pos += at - in->pos;
  }
  ScanEnd(scan, style, *out);
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

}  // namespace

bool StripSourceComments(const char* inputName, const char* outputName) {
  return ScanComments(inputName, outputName, CommentStyle::Strip);
}

bool ConvertLineComments(const char* inputName, const char* outputName) {
  return ScanComments(inputName, outputName, CommentStyle::Convert);
}
