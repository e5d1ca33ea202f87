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
#include "convert/lines/lines_blocks.h"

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

// The end of the run of `bit` from `from`: its first stop byte, or `end`.
const unsigned char* RunEnd(const unsigned char* from, const unsigned char* end, std::uint8_t bit,
                            bool blocks) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (blocks) from = SkipRunBlocks(from, end, kRunStopBytes[bit].bytes);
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
        CodeScanMode mode =
            scan.mode == CommentMode::String ? CodeScanMode::String : CodeScanMode::Code;
        const bool stopped =
            ScanCodeBlocks(style == CommentStyle::Convert, at, end, out->pos, out->end, mode);
        scan.mode = mode == CodeScanMode::String   ? CommentMode::String
                    : mode == CodeScanMode::Escape ? CommentMode::Escape
                                                   : CommentMode::Code;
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
