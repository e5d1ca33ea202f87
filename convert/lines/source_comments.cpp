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

#include <cstdint>

#include "convert/core/filter_stream.h"

using platform::GetByte;
using platform::PutByte;

namespace {

constexpr int kEnd = -1;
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

bool ScanComments(const char* inputName, const char* outputName, CommentStyle style) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  CommentScan scan{};
  for (int c = GetByte(*in); c != kEnd; c = GetByte(*in)) {
    ScanByte(scan, static_cast<unsigned char>(c), style, *out);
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
