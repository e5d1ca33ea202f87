// The markup tokenizer of the table converter: a whole document, split in place into a flat
// sequence of tags and text runs. Tokens point into the document buffer; nothing is copied.
#pragma once

#include <cstdint>
#include <deque>

enum class TokenKind : std::uint8_t { Tag, Text };

struct MarkupToken {
  TokenKind kind = TokenKind::Text;
  char* name = nullptr;  // Tag: the name as written, an end tag's with its slash ("/td")
  char* text = nullptr;  // Text: the run of text
  MarkupToken* next = nullptr;
};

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
