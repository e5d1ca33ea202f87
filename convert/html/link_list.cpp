// Rules of this file: the scanner walks a zero-terminated line and hands back one finding per
// call; its state (and the tag name) carry over to the next call and the next line. Names are
// cut at kAttributeNameSize - 1 bytes and values at kAttributeValueSize - 1 bytes.
#include "convert/html/link_list.h"

#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/html/html_pages.h"
#include "convert/html/markup_chars.h"

namespace {

// A zero-terminated buffer of fixed size that drops what does not fit.
void Append(char* buffer, std::size_t& length, std::size_t size, unsigned char c) {
  if (length + 1 >= size) return;
  buffer[length++] = static_cast<char>(c);
  buffer[length] = 0;
}

// Append for a run of `count` bytes: what fits is copied at once.
void AppendRun(char* buffer, std::size_t& length, std::size_t size, const unsigned char* run,
               std::size_t count) {
  if (length + 1 >= size) return;
  if (count > size - 1 - length) count = size - 1 - length;
  std::memcpy(buffer + length, run, count);
  length += count;
  buffer[length] = 0;
}

// The length of the run from `p` up to its first byte of `stops` or the terminator.
std::size_t RunBefore(const unsigned char* p, const char* stops) {
  return std::strcspn(reinterpret_cast<const char*>(p), stops);
}

bool StartsWith(const unsigned char* p, const char* text) {
  for (; *text != 0; ++p, ++text) {
    if (*p != static_cast<unsigned char>(*text)) return false;
  }
  return true;
}

template <std::size_t N>
void WriteLiteral(Stream& out, const char (&text)[N]) {
  platform::WriteBytes(out, text, N - 1);
}

void WriteValue(Stream& out, const char* value) {
  platform::WriteBytes(out, value, std::strlen(value));
}

}  // namespace

const unsigned char* NextAttribute(const unsigned char* position, char* tagName,
                                   char* attributeName, char* value, AttributeScanState& state) {
  const unsigned char* p = position;
  if (*p == 0) return nullptr;
  std::size_t nameLength = 0;
  std::size_t valueLength = 0;
  attributeName[0] = 0;
  value[0] = 0;
  auto clearNames = [&] {
    tagName[0] = 0;
    attributeName[0] = 0;
    nameLength = 0;
  };
  while (*p != 0) {
    if (StartsWith(p, "<!-")) {
      if (valueLength > 0) {
        // The text run before the comment is handed back first.
        clearNames();
        state.mode = AttributeScanMode::Comment;
        return p;
      }
      p += 3;
      state.mode = AttributeScanMode::Comment;
      continue;
    }
    switch (state.mode) {
      case AttributeScanMode::Comment:
        if (StartsWith(p, "-->")) {
          p += 3;
          state.mode = AttributeScanMode::Text;
        } else {
          // Only a "<" or a "-" can begin what reopens or ends the comment.
          p += 1 + RunBefore(p + 1, "<-");
        }
        continue;
      case AttributeScanMode::Text:
        if (*p != '<') {
          // The text up to the next "<", which may open a comment.
          const std::size_t run = RunBefore(p, "<");
          AppendRun(value, valueLength, kAttributeValueSize, p, run);
          p += run;
          continue;
        }
        if (valueLength > 0) {
          clearNames();
          return p;
        }
        clearNames();
        state.mode = AttributeScanMode::InTag;
        state.inTag = TagScanState::BeforeName;
        break;
      case AttributeScanMode::InTag:
        break;
    }
    // The tag loop, from the "<" or from where the tag was left; it stops at ">" in every
    // position, inside quotes too.
    for (; *p != 0; ++p) {
      // Inside a value, the bytes before the one that may end it are taken at once.
      const char* valueStops = state.inTag == TagScanState::InDoubleQuoted   ? "\">"
                               : state.inTag == TagScanState::InSingleQuoted ? "'>"
                               : state.inTag == TagScanState::InBareValue    ? " \t\n\r>"
                                                                             : nullptr;
      if (valueStops != nullptr) {
        const std::size_t run = RunBefore(p, valueStops);
        AppendRun(value, valueLength, kAttributeValueSize, p, run);
        p += run;
        if (*p == 0) break;
      }
      const unsigned char c = *p;
      if (c == '>') {
        state.mode = AttributeScanMode::Text;
        state.inTag = TagScanState::BeforeName;
        return p + 1;
      }
      switch (state.inTag) {
        case TagScanState::BeforeName:
          if (IsNameStart(c)) {
            nameLength = 0;
            Append(attributeName, nameLength, kAttributeNameSize, c);
            state.inTag = TagScanState::InName;
          }
          break;
        case TagScanState::InName:
          if (c == '=' || c == ' ' || c == '\t') {
            state.inTag = c == '=' ? TagScanState::AfterEquals : TagScanState::AfterName;
            if (tagName[0] == 0) {
              // The first name followed by a separator is the tag name.
              std::memcpy(tagName, attributeName, nameLength + 1);
              attributeName[0] = 0;
              nameLength = 0;
            }
          } else {
            Append(attributeName, nameLength, kAttributeNameSize, c);
          }
          break;
        case TagScanState::AfterName:
          if (c == '=') {
            state.inTag = TagScanState::AfterEquals;
          } else if (IsNameStart(c)) {
            // The previous attribute had no value.
            state.inTag = TagScanState::BeforeName;
            return p;
          }
          break;
        case TagScanState::AfterEquals:
          if (c == ' ' || c == '\t') break;
          if (c == '"') {
            state.inTag = TagScanState::InDoubleQuoted;
          } else if (c == '\'') {
            state.inTag = TagScanState::InSingleQuoted;
          } else {
            Append(value, valueLength, kAttributeValueSize, c);
            state.inTag = TagScanState::InBareValue;
          }
          break;
        case TagScanState::InBareValue:
          if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            state.inTag = TagScanState::BeforeName;
            return p + 1;
          }
          Append(value, valueLength, kAttributeValueSize, c);
          break;
        case TagScanState::InDoubleQuoted:
        case TagScanState::InSingleQuoted: {
          const unsigned char quote = state.inTag == TagScanState::InDoubleQuoted ? '"' : '\'';
          if (c == quote) {
            state.inTag = TagScanState::BeforeName;
            return p + 1;
          }
          Append(value, valueLength, kAttributeValueSize, c);
          break;
        }
      }
    }
    // The line ended inside the tag; the tag goes on with the next line.
    return p;
  }
  return p;
}

bool HasImageExtension(const char* value) {
  const char* dot = std::strrchr(value, '.');
  if (dot == nullptr) return false;
  const char* extension = dot + 1;
  return WordIs(extension, "gif") || WordIs(extension, "jpg") || WordIs(extension, "jpeg") ||
         WordIs(extension, "png");
}

std::int32_t ConvertLinkList(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextText, &in, &out)) return -1;
  const bool page = code == 351 || code == 352;
  if (page) {
    WriteLiteral(*out, HtmlPageStart);
    WriteLiteral(*out, HtmlHeadBody);
    WriteLiteral(*out, HtmlTableStart);
  }
  char tagName[kAttributeNameSize] = {};
  char attributeName[kAttributeNameSize] = {};
  char* value = reinterpret_cast<char*>(OutputBuffer);
  AttributeScanState state;
  while (ReadFilterLine(in) > 0) {
    for (const unsigned char* p = LineBuffer;
         (p = NextAttribute(p, tagName, attributeName, value, state)) != nullptr;) {
      if (value[0] == 0) continue;
      const bool link = WordIs(tagName, "a") && WordIs(attributeName, "href");
      const bool image = WordIs(tagName, "img") && WordIs(attributeName, "src");
      if (link && code == 351) {
        // Both places of the row take the same value: "<tr><td><a href="%s">%s</a>\n".
        WriteLiteral(*out, "<tr><td><a href=\"");
        WriteValue(*out, value);
        WriteLiteral(*out, "\">");
        WriteValue(*out, value);
        WriteLiteral(*out, "</a>\n");
      } else if (image && code == 352) {
        // "<tr><td><img src="%s">%s\n"
        WriteLiteral(*out, "<tr><td><img src=\"");
        WriteValue(*out, value);
        WriteLiteral(*out, "\">");
        WriteValue(*out, value);
        WriteLiteral(*out, "\n");
      } else if ((link && (code == 353 || code == 355)) ||
                 (image &&
                  (code == 354 || code == 355 || (code == 356 && HasImageExtension(value))))) {
        WriteValue(*out, value);
        WriteLiteral(*out, "\n");
      }
    }
  }
  if (page) {
    WriteLiteral(*out, HtmlTableEnd);
    WriteLiteral(*out, HtmlPageEnd);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}
