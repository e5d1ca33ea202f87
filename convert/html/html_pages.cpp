#include "convert/html/html_pages.h"

#include <algorithm>
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/html/markup_chars.h"
#include "convert/html/tag_entities.h"

using platform::PutByte;
using platform::WriteBytes;

namespace {

constexpr char kNbsp[] = "&nbsp;";
constexpr std::size_t kNbspLength = sizeof kNbsp - 1;

template <std::size_t N>
void WriteLiteral(Stream& out, const char (&text)[N]) {
  WriteBytes(out, text, N - 1);
}

// Writes bytes that hold no LF, which a text stream writes unchanged: straight into its buffer
// when they fit.
inline void WriteLineBytes(Stream& out, const unsigned char* data, std::size_t count) {
  if (count <= static_cast<std::size_t>(out.end - out.pos)) {
    std::memcpy(out.pos, data, count);
    out.pos += count;
  } else {
    WriteBytes(out, data, count);
  }
}

template <std::size_t N>
void WriteLineLiteral(Stream& out, const char (&text)[N]) {
  WriteLineBytes(out, reinterpret_cast<const unsigned char*>(text), N - 1);
}

// Writes a line whose only LF, if any, is its last byte: the bytes before it in one copy, then
// the LF, which the stream turns into its line end.
inline void WriteWholeLine(Stream& out, const unsigned char* line, std::size_t length) {
  const bool ended = length > 0 && line[length - 1] == '\n';
  WriteLineBytes(out, line, length - (ended ? 1 : 0));
  if (ended) PutByte(out, '\n');
}

// The first `c` in [p, end), or `end`.
inline const unsigned char* FindByte(const unsigned char* p, const unsigned char* end,
                                     unsigned char c) {
  return ::FindByte(p, end, c, UseBlocks());
}

// Where the reading of comma- or tab-separated text stands, carried from line to line.
enum class FieldMode : std::uint8_t {
  Plain,      // outside a quoted field: a separator ends the field, a line end the row
  Quoted,     // inside a quoted field: separators and line ends belong to the field
  QuoteSeen,  // inside a quoted field, after a double quote: a second one is a quote, any
              // other byte follows the closing quote
};

struct FieldState {
  FieldMode mode = FieldMode::Plain;
};

// A line end inside a quoted field is written as a character reference, which the table
// converter reads back as the line end; the page's own line ends would be read as nothing.
constexpr char kLfReference[] = "&#10;";
constexpr char kCrReference[] = "&#13;";

// Writes bytes of a quoted field, which hold no LF, each CR as its reference.
inline void WriteQuotedBytes(Stream& out, const unsigned char* p, const unsigned char* end) {
  for (;;) {
    const unsigned char* const cr = FindByte(p, end, '\r');
    WriteLineBytes(out, p, static_cast<std::size_t>(cr - p));
    if (cr == end) return;
    WriteLineLiteral(out, kCrReference);
    p = cr + 1;
  }
}

}  // namespace

void ExpandTabsAsNbsp(const unsigned char* line, std::size_t length, unsigned char* out,
                      std::size_t* size, std::int32_t width) {
  const std::size_t capacity = *size;
  if (capacity == 0) return;
  // One byte of the area stays for the terminator.
  const std::size_t room = capacity - 1;
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 1;
  const bool blocks = UseBlocks();
  std::size_t n = 0;
  std::size_t column = 0;
  std::size_t i = 0;
  while (i < length && n < room) {
    // The bytes up to the next tab or zero byte, as many as fit, in one copy.
    const std::size_t limit = std::min(length - i, room - n);
    const std::size_t plain = static_cast<std::size_t>(
        FindAnyOf<'\t', '\0'>(line + i, line + i + limit, blocks) - (line + i));
    std::memcpy(out + n, line + i, plain);
    n += plain;
    column += plain;
    i += plain;
    if (plain == limit || line[i] == 0) break;
    // A tab reaches the next tab stop: count = w - (column mod w), between 1 and w.
    const std::size_t count = w - column % w;
    if (room - n < count * kNbspLength) break;
    for (std::size_t k = 0; k < count; ++k, n += kNbspLength) {
      std::memcpy(out + n, kNbsp, kNbspLength);
    }
    column += count;
    ++i;
  }
  out[n] = 0;
  *size = n;
}

std::int32_t ConvertTextToPrePage(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextText, &in, &out)) return -1;
  WriteLiteral(*out, HtmlPageStart);
  WriteLiteral(*out, HtmlHeadBodyPre);
  for (std::size_t length; (length = ReadFilterLine(in)) > 0;) {
    std::size_t size = kFilterBufferSize;
    EscapeEntities(LineBuffer, length, StageBuffer, &size, kEscapeMarkup);
    WriteWholeLine(*out, StageBuffer, size);  // the line's own LF ends the output line
  }
  WriteLiteral(*out, HtmlPreEnd);
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}

std::int32_t ConvertTextToLinePage(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextText, &in, &out)) return -1;
  WriteLiteral(*out, HtmlPageStart);
  WriteLiteral(*out, HtmlHeadBody);
  WriteLiteral(*out, HtmlTableStartCell);
  for (std::size_t length; (length = ReadFilterLine(in)) > 0;) {
    std::size_t escaped = kFilterBufferSize;
    EscapeEntities(LineBuffer, length, OutputBuffer, &escaped, kEscapeMarkup);
    std::size_t expanded = kFilterBufferSize;
    ExpandTabsAsNbsp(OutputBuffer, escaped, StageBuffer, &expanded, 4);
    // The line keeps its LF, so each "<br>" begins the next output line.
    WriteWholeLine(*out, StageBuffer, expanded);
    WriteLineLiteral(*out, "<br>");
  }
  WriteLiteral(*out, HtmlTableEnd);
  WriteLiteral(*out, HtmlPageEnd);
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}

std::int32_t ConvertDelimitedToTable(const char* inputName, const char* outputName,
                                     std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextText, &in, &out)) return -1;
  const unsigned char separator = code == 334 ? '\t' : ',';
  WriteLiteral(*out, HtmlPageStart);
  WriteLiteral(*out, HtmlHeadBody);
  WriteLiteral(*out, HtmlTableStart);
  FieldState state;
  const unsigned char* line = nullptr;
  for (std::size_t length;
       (length = platform::NextLine(*in, LineBuffer, kFilterBufferSize, &line)) > 0;) {
    // Cells are never closed: each "<td>" ends the cell before it, the footer the last one. A
    // line's only LF is its last byte; the runs between separators are copied whole. A line
    // that begins inside a quoted field goes on with that field, in the same row.
    const bool ended = line[length - 1] == '\n';
    const unsigned char* p = line;
    const unsigned char* const stop = line + length - (ended ? 1 : 0);
    bool fieldStart = false;  // the next byte is the first of a field
    if (state.mode == FieldMode::Plain) {
      WriteLineLiteral(*out, "<tr><td>");
      fieldStart = true;
    }
    while (p != stop) {
      switch (state.mode) {
        case FieldMode::Plain:
          // A double quote opens a quoted field only as the field's first byte.
          if (fieldStart && *p == '"') {
            state.mode = FieldMode::Quoted;
            ++p;
            break;
          }
          for (;;) {
            const unsigned char* const cellEnd = FindByte(p, stop, separator);
            WriteLineBytes(*out, p, static_cast<std::size_t>(cellEnd - p));
            p = cellEnd;
            if (p == stop) break;
            WriteLineLiteral(*out, "<td>");
            if (++p == stop) break;
            if (*p == '"') {
              state.mode = FieldMode::Quoted;
              ++p;
              break;
            }
          }
          break;
        case FieldMode::Quoted: {
          const unsigned char* const quote = FindByte(p, stop, '"');
          WriteQuotedBytes(*out, p, quote);
          p = quote;
          if (p == stop) break;
          state.mode = FieldMode::QuoteSeen;
          ++p;
          break;
        }
        case FieldMode::QuoteSeen:
          // Two double quotes are one; any other byte follows the closing quote, and the field
          // goes on unquoted up to its separator.
          if (*p == '"') {
            WriteLineLiteral(*out, "\"");
            state.mode = FieldMode::Quoted;
            ++p;
          } else {
            state.mode = FieldMode::Plain;
          }
          break;
      }
      fieldStart = false;
    }
    if (ended) {
      if (state.mode == FieldMode::Quoted) {
        WriteLineLiteral(*out, kLfReference);
      } else {
        state.mode = FieldMode::Plain;
        WriteLineLiteral(*out, "</tr>");
        PutByte(*out, '\n');
      }
    }
  }
  WriteLiteral(*out, HtmlTableEnd);
  WriteLiteral(*out, HtmlPageEnd);
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}
