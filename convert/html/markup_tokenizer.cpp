// Rules of this file: a cursor reads the document up to its terminator, never past it. A zero
// byte written over a "<" ends the text run before it; one written over the ">" or the space
// after a name ends the name. Searches run over [pos, end), which holds no zero byte, so the
// end of the range is the only end of the document they meet; byte scans stop at the
// terminator itself, the zero byte at `end`. A lookahead reads a byte only
// after the bytes before it matched, so it never reads beyond the terminator.
#include "convert/html/markup_tokenizer.h"

#include <array>
#include <cstring>

#include "convert/html/markup_chars.h"

namespace {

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

// Byte classes, direct-indexed. The terminator is in every class that stops a scan, so a scan
// needs no separate check of the end.
enum ByteClass : std::uint8_t {
  kEndsName = 1,    // ends a tag's name: ">", space, tab, LF, zero
  kStartsName = 2,  // stops the search for a name after "<": ">", "/", a name start, zero
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned char c : {'>', ' ', '\t', '\n', '\0'}) classes[c] |= kEndsName;
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '>' || b == '/' || b == '\0' || IsNameStart(b)) classes[b] |= kStartsName;
  }
  return classes;
}();

inline bool HasClass(char c, ByteClass byteClass) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

// The first `c` in [p, end), or none.
inline char* Find(char* p, char* end, char c, bool blocks) {
  auto* const q = reinterpret_cast<unsigned char*>(p);
  auto* const stop = reinterpret_cast<unsigned char*>(end);
  const unsigned char* const found = FindByte(q, stop, static_cast<unsigned char>(c), blocks);
  return found == stop ? nullptr : p + (found - q);
}

// Overwrites the "<" at `p` and moves the cursor past it: into a comment after "<!-", else into
// a tag.
inline void OpenMarkup(MarkupCursor& cursor, char* p) {
  const bool comment = p[1] == '!' && p[2] == '-';
  *p = '\0';
  cursor.pos = p + (comment ? 3 : 1);
  cursor.state = comment ? MarkupScan::Comment : MarkupScan::TagOpen;
}

inline void EndMarkup(MarkupCursor& cursor) {
  cursor.pos = cursor.end;
  cursor.state = MarkupScan::End;
}

}  // namespace

bool NextMarkupToken(MarkupCursor& cursor, MarkupToken& token) {
  char* const end = cursor.end;
  for (;;) {
    char* p = cursor.pos;
    switch (cursor.state) {
      case MarkupScan::Between: {
        if (p == end) {
          EndMarkup(cursor);
          return false;
        }
        if (*p == '<') {
          OpenMarkup(cursor, p);
          break;
        }
        // A text run: up to the next "<", which is overwritten as the next token opens.
        token.kind = TokenKind::Text;
        token.text = p;
        char* const close = Find(p + 1, end, '<', cursor.blocks);
        if (close != nullptr) {
          OpenMarkup(cursor, close);
        } else {
          EndMarkup(cursor);
        }
        return true;
      }
      case MarkupScan::TagOpen: {
        // Bytes that start no name are passed over up to the first that does or to ">".
        while (!HasClass(*p, kStartsName)) ++p;
        if (p == end) {
          EndMarkup(cursor);
          return false;
        }
        if (*p == '>') {
          *p = '\0';
          cursor.pos = p + 1;
          cursor.state = MarkupScan::Between;
          break;
        }
        token.kind = TokenKind::Tag;
        token.name = p;
        char* q = p + 1;
        while (!HasClass(*q, kEndsName)) ++q;
        if (q != end && *q != '>') {
          // The name ends at a space; the rest of the tag, up to ">", is passed over. A ">"
          // ends the tag even inside a quoted attribute value.
          *q = '\0';
          char* const close = Find(q + 1, end, '>', cursor.blocks);
          q = close != nullptr ? close : end;
        }
        if (q == end) {
          EndMarkup(cursor);
          return true;
        }
        *q = '\0';
        cursor.pos = q + 1;
        cursor.state = MarkupScan::Between;
        return true;
      }
      case MarkupScan::Comment: {
        for (;;) {
          char* const dash = Find(p, end, '-', cursor.blocks);
          if (dash == nullptr) {
            EndMarkup(cursor);
            return false;
          }
          if (dash[1] == '-' && dash[2] == '>') {
            cursor.pos = dash + 3;
            cursor.state = MarkupScan::Between;
            break;
          }
          p = dash + 1;
        }
        break;
      }
      case MarkupScan::End:
        return false;
    }
  }
}

bool TokenizeMarkup(char* document, MarkupTokenList& list) {
  if (document == nullptr || *document == '\0') return false;
  MarkupCursor cursor = StartMarkup(document, std::strlen(document));
  MarkupToken token;
  while (NextMarkupToken(cursor, token)) {
    AppendToken(list, token.kind, token.kind == TokenKind::Tag ? token.name : token.text);
  }
  return true;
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
