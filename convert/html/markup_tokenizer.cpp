// Rules of this file: the document is zero-terminated and is read up to that zero byte, never
// past it. A zero byte written over a "<" ends the text run before it; one written over the
// ">" or the space after a name ends the name. A lookahead reads a byte only after the bytes
// before it matched, so it never reads beyond the terminator.
#include "convert/html/markup_tokenizer.h"

#include <cstring>

#include "convert/html/markup_chars.h"

namespace {

enum class ScanState : std::uint8_t {
  Between,  // at the start of a token
  Text,     // inside a text run
  TagOpen,  // after "<", no name yet
  TagName,  // inside the tag's name
  TagRest,  // after the name, up to ">"
  Comment,  // after "<!-", up to "-->"
};

void AppendToken(MarkupTokenList& list, TokenKind kind, char* start) {
  MarkupToken& token = list.nodes.emplace_back();
  token.kind = kind;
  (kind == TokenKind::Tag ? token.name : token.text) = start;
  if (list.last != nullptr) {
    list.last->next = &token;
  } else {
    list.first = &token;
  }
  list.last = &token;
}

constexpr bool EndsName(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

bool TokenizeMarkup(char* document, MarkupTokenList& list) {
  if (document == nullptr || *document == '\0') return false;
  ScanState state = ScanState::Between;
  char* p = document;
  for (;;) {
    const char c = *p;
    switch (state) {
      case ScanState::Between:
        if (c == '\0') return true;
        if (c == '<' && p[1] == '!' && p[2] == '-') {
          *p = '\0';
          p += 3;
          state = ScanState::Comment;
        } else if (c == '<') {
          *p++ = '\0';
          state = ScanState::TagOpen;
        } else {
          AppendToken(list, TokenKind::Text, p++);
          state = ScanState::Text;
        }
        break;
      case ScanState::Text:
        // The "<" that ends the run is handled, and overwritten, as the start of the next token.
        if (c == '\0' || c == '<') {
          state = ScanState::Between;
        } else {
          ++p;
        }
        break;
      case ScanState::TagOpen:
        if (c == '\0') return true;
        if (c == '>') {
          *p++ = '\0';
          state = ScanState::Between;
        } else if (IsNameStart(static_cast<unsigned char>(c)) || c == '/') {
          AppendToken(list, TokenKind::Tag, p++);
          state = ScanState::TagName;
        } else {
          ++p;
        }
        break;
      case ScanState::TagName:
        if (c == '\0') return true;
        if (c == '>') {
          *p++ = '\0';
          state = ScanState::Between;
        } else if (EndsName(c)) {
          *p++ = '\0';
          state = ScanState::TagRest;
        } else {
          ++p;
        }
        break;
      case ScanState::TagRest:
        // A ">" ends the tag even inside a quoted attribute value.
        if (c == '\0') return true;
        if (c == '>') {
          *p = '\0';
          state = ScanState::Between;
        }
        ++p;
        break;
      case ScanState::Comment:
        if (c == '\0') return true;
        if (c == '-' && p[1] == '-' && p[2] == '>') {
          p += 3;
          state = ScanState::Between;
        } else {
          ++p;
        }
        break;
    }
  }
}

bool TrimTokenText(char* text) {
  std::size_t lead = 0;
  while (text[lead] == ' ') ++lead;
  std::size_t length = std::strlen(text + lead);
  if (lead > 0) std::memmove(text, text + lead, length + 1);
  while (length > 0 &&
         (text[length - 1] == ' ' || text[length - 1] == '\r' || text[length - 1] == '\n')) {
    text[--length] = '\0';
  }
  return length > 0;
}
