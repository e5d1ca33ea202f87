#include "convert/lines/line_filters.h"

#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/lines/line_output.h"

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
  for (std::size_t length = NextFilterLine(*in, &line); length > 0;
       length = NextFilterLine(*in, &line)) {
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
  for (std::size_t length = NextFilterLine(*in, &line); length > 0;
       length = NextFilterLine(*in, &line)) {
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
