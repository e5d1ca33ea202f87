#include "convert/lines/line_filters.h"

#include <cstring>

#include "convert/core/filter_stream.h"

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
                        std::size_t* size) {
  const std::size_t capacity = *size;
  *size = 0;
  // The cut: the first semicolon or LF, or the end of the line.
  std::size_t cut = 0;
  while (cut < length && line[cut] != kSemicolon && line[cut] != kLf) ++cut;
  // Nothing left but spaces and tabs (a CR counts as visible): the line goes.
  std::size_t i = 0;
  while (i < cut && (line[i] == kSpace || line[i] == kTab)) ++i;
  if (i == cut || cut + 1 > capacity) return;
  std::memcpy(out, line, cut);
  out[cut] = kLf;
  *size = cut + 1;
}

bool RemoveBlankLines(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  for (std::size_t length = ReadFilterLine(in); length > 0; length = ReadFilterLine(in)) {
    if (!IsBlankLine(LineBuffer, length)) platform::WriteBytes(*out, LineBuffer, length);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool StripSemicolonComments(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  for (std::size_t length = ReadFilterLine(in); length > 0; length = ReadFilterLine(in)) {
    std::size_t size = kFilterBufferSize;
    StripSemicolonLine(LineBuffer, length, OutputBuffer, &size);
    platform::WriteBytes(*out, OutputBuffer, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
