// The markup tokenizer on any document, then the whole table conversion (331, 333) on the same
// bytes. Oracles: every token lies inside the document, in document order, linked once each; a
// tag name starts with a name character or "/", a text run is not empty and holds no "<";
// trimming leaves no space in front and no space, CR or LF behind.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/html/html_tables.h"
#include "convert/html/markup_chars.h"
#include "convert/html/markup_tokenizer.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzz_support::Fail;

constexpr const char kIn[] = "fuzz-table-in.html";
constexpr const char kOut[] = "fuzz-table-out.txt";

void CheckTokens(std::vector<char>& document) {
  const std::size_t length = std::strlen(document.data());
  MarkupTokenList list;
  bool any = TokenizeMarkup(document.data(), list);
  if (any != (length > 0)) Fail("the tokenizer's result does not match the document");
  const char* begin = document.data();
  const char* end = begin + length;
  const char* previous = nullptr;
  std::size_t count = 0;
  for (MarkupToken* token = list.first; token != nullptr; token = token->next) {
    if (++count > list.nodes.size()) Fail("the token list links more tokens than it holds");
    char* s = token->kind == TokenKind::Tag ? token->name : token->text;
    if (s == nullptr || s < begin || s >= end || (previous != nullptr && s <= previous))
      Fail("a token is outside the document or out of order");
    previous = s;
    std::size_t n = std::strlen(s);
    if (s + n > end) Fail("a token runs past the document");
    if (token->kind == TokenKind::Tag) {
      if (!IsNameStart(static_cast<unsigned char>(s[0])) && s[0] != '/')
        Fail("a tag name starts with no name character");
    } else {
      if (n == 0 || std::memchr(s, '<', n) != nullptr) Fail("a text run is empty or holds a <");
      if (TrimTokenText(s)) {
        std::size_t t = std::strlen(s);
        char last = s[t - 1];
        if (s[0] == ' ' || last == ' ' || last == '\r' || last == '\n')
          Fail("trimming left a space");
      } else if (s[0] != 0) {
        Fail("trimming reported nothing left but left text");
      }
    }
    if (token->next == nullptr && token != list.last) Fail("the list does not end at its last");
  }
  if (count != list.nodes.size()) Fail("the token list does not link every token");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::EnterPrivateFolder();
  fuzz_support::ByteReader in{data, size};
  const std::int32_t code = (in.Byte() & 1) != 0 ? 331 : 333;
  std::string_view text = in.Rest();
  std::vector<char> document(text.begin(), text.end());
  document.push_back(0);
  CheckTokens(document);

  fuzz_support::WriteFile(kIn, text);
  if (ConvertHtmlTables(kIn, kOut, code) == -1) Fail("the table converter could not open");
  return 0;
}
