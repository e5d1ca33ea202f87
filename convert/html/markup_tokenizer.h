// The markup tokenizer of the table converter: a whole document, split in place into a flat
// sequence of tags and text runs. Tokens point into the document buffer; nothing is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "convert/core/cpu_blocks.h"

enum class TokenKind : std::uint8_t { Tag, Text };

struct MarkupToken {
  TokenKind kind = TokenKind::Text;
  char* name = nullptr;  // Tag: the name as written, an end tag's with its slash ("/td")
  char* text = nullptr;  // Text: the run of text
  MarkupToken* next = nullptr;
};

// Where a cursor stands between two tokens.
enum class MarkupScan : std::uint8_t {
  Between,  // at the start of a token
  TagOpen,  // after a "<", no name yet
  Comment,  // after "<!-", up to "-->"
  End,      // the document is read
};

// Reads the tokens of a document one at a time, so that no token outlives its use. `end` is the
// document's terminator, its first zero byte; the cursor only writes zero bytes behind itself,
// so the bytes it has still to read hold none.
struct MarkupCursor {
  char* pos = nullptr;
  char* end = nullptr;
  MarkupScan state = MarkupScan::Between;
  bool blocks = false;  // whether the searches take their SSE2 kernel
};

// A cursor at the start of `document`, whose first zero byte is document[length].
inline MarkupCursor StartMarkup(char* document, std::size_t length) {
  return MarkupCursor{document, document + length, MarkupScan::Between, UseBlocks()};
}

// Reads the next token into `token` (kind and name or text; `next` is left alone), writing a zero
// byte at the end of its name or text run before returning it. False when the document has no
// more tokens.
bool NextMarkupToken(MarkupCursor& cursor, MarkupToken& token);

// The tokens of one document, linked in document order. The list owns its nodes; a deque keeps
// every node where it was made, so the links stay valid while the list grows.
struct MarkupTokenList {
  std::deque<MarkupToken> nodes;
  MarkupToken* first = nullptr;
  MarkupToken* last = nullptr;
};

// Appends the tokens of the zero-terminated `document` to `list`, writing a zero byte at the
// end of every name and text run. False for an absent or empty document.
bool TokenizeMarkup(char* document, MarkupTokenList& list);

// Removes leading spaces (moving the rest forward) and trailing spaces, CRs and LFs (overwritten
// with zero bytes). False when nothing is left.
bool TrimTokenText(char* text);
