/*
 * Checks how a document is cut into tag names and text runs, and how a single text run is trimmed.
 * Both functions work in the caller's buffer, so the tests hand them writable, zero-terminated
 * arrays or copies. Render flattens a token list into one string, which lets a case state kinds,
 * contents and order together.
 */
#include "convert/html/markup_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tokens written as "<name>" for a tag and "[text]" for a text run.
std::string Render(const MarkupTokenList& list) {
  std::string out;
  for (const MarkupToken* t = list.first; t != nullptr; t = t->next) {
    const bool tag = t->kind == TokenKind::Tag;
    // The marks keep neighbouring runs apart: a comment splits text, so `a<!-- note -->b` shows as
    // `[a][b]`.
    out.append(tag ? "<" : "[").append(tag ? t->name : t->text).append(tag ? ">" : "]");
  }
  return out;
}

struct TokenCase {
  const char* name;
  std::string document;
  std::string expected;
};

class Tokenize : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Tokenize, SplitsInPlace) {
  const TokenCase& c = GetParam();
  std::vector<char> buffer(c.document.begin(), c.document.end());
  buffer.push_back('\0');
  buffer.push_back('#');  // a guard the tokenizer must not reach
  MarkupTokenList list;
  // True means there was a document to read, not that tokens came out: `<>< ><123>` yields none
  // and must still give true.
  EXPECT_TRUE(TokenizeMarkup(buffer.data(), list));
  EXPECT_EQ(Render(list), c.expected);
  EXPECT_EQ(buffer.back(), '#');
  // Every token points into the buffer.
  for (const MarkupToken* t = list.first; t != nullptr; t = t->next) {
    const char* p = t->kind == TokenKind::Tag ? t->name : t->text;
    // The bound leaves out the guard but takes in the terminator: for `<td`, offsets 0 to 3 of the
    // five bytes are allowed.
    EXPECT_TRUE(p >= buffer.data() && p < buffer.data() + buffer.size() - 1);
  }
}

// A tag ends at the first `>` even inside quotes, so `'1>2'` splits there and `2'>y` becomes text.
// The search for a comment's end starts after its `<!--`, so the dashes of `<!-->` cannot close
// it, and only the y of `<!-->x-->y` remains.
INSTANTIATE_TEST_SUITE_P(
    Table, Tokenize,
    ::testing::Values(
        // Names
        TokenCase{"AttributesDropped", "<TD nowrap>", "<TD>"},
        TokenCase{"EndTagKeepsSlash", "</td >", "</td>"},
        TokenCase{"Doctype", "<!DOCTYPE html>", "<DOCTYPE>"},
        TokenCase{"SpaceAfterSlash", "</ td>", "</>"}, TokenCase{"Underscore", "<_x>", "<_x>"},
        TokenCase{"SlashInsideName", "<br/>", "<br/>"}, TokenCase{"TabEndsName", "<a\tb>", "<a>"},
        TokenCase{"LfEndsName", "<a\nb>", "<a>"}, TokenCase{"NoName", "<>< ><123>", ""},
        TokenCase{"KanjiIsNoNameStart", "<\x82\xa0>", ""},
        TokenCase{"NameAfterDigits", "<12ab>", "<ab>"},
        // Tag ends
        TokenCase{"GreaterInsideQuotes", "x<a title='1>2'>y", "[x]<a>[2'>y]"},
        TokenCase{"UnterminatedTag", "<td", "<td>"},
        TokenCase{"UnterminatedAfterName", "a<td nowrap", "[a]<td>"},
        TokenCase{"GreaterInText", "a>b", "[a>b]"},
        // Comments
        TokenCase{"Comment", "a<!-- note -->b", "[a][b]"},
        TokenCase{"UnterminatedComment", "a<!-- note<td>x", "[a]"},
        TokenCase{"ShortComment", "<!-x-->y", "[y]"},
        TokenCase{"CommentSearchStartsAfterOpening", "<!-->x-->y", "[y]"},
        TokenCase{"DashesAtEnd", "<!-- x --", ""}, TokenCase{"BangWithoutDash", "<!x>y", "<x>[y]"},
        // Text runs
        TokenCase{"SpacesBetweenTags", "<td>  <tr>", "<td>[  ]<tr>"},
        TokenCase{"KanjiText", "<td>\x83\x5c\x95\x7c", "<td>[\x83\x5c\x95\x7c]"},
        TokenCase{"TextOnly", "plain", "[plain]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TokenizeEmpty, AbsentOrEmptyDocumentGivesNoTokens) {
  MarkupTokenList list;
  EXPECT_FALSE(TokenizeMarkup(nullptr, list));
  char empty[] = "";
  EXPECT_FALSE(TokenizeMarkup(empty, list));
  EXPECT_EQ(list.first, nullptr);
}

TEST(TokenizeAppend, SecondDocumentAppends) {
  MarkupTokenList list;
  // Tokens point into these arrays, so both must live until Render has run.
  char first[] = "<a>";
  char second[] = "b";
  TokenizeMarkup(first, list);
  TokenizeMarkup(second, list);
  EXPECT_EQ(Render(list), "<a>[b]");
}

struct TrimCase {
  const char* name;
  std::string text;
  std::string expected;
  bool kept;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, TrimsInPlace) {
  const TrimCase& c = GetParam();
  std::vector<char> buffer(c.text.begin(), c.text.end());
  buffer.push_back('\0');
  EXPECT_EQ(TrimTokenText(buffer.data()), c.kept);
  // Reads from the buffer's first byte, so the trimmed text has to be moved to the front, not
  // merely pointed at.
  EXPECT_EQ(std::string(buffer.data()), c.expected);
}

// Only spaces are cut in front, but CR and LF go at the end as well: `a \r\n` becomes `a`, while
// the CR of `\r a` stays and keeps the space behind it.
INSTANTIATE_TEST_SUITE_P(Table, Trim,
                         ::testing::Values(TrimCase{"BothEnds", "  a b  ", "a b", true},
                                           TrimCase{"SpacesOnly", "   ", "", false},
                                           TrimCase{"Empty", "", "", false},
                                           TrimCase{"TrailingLineEnds", "a \r\n", "a", true},
                                           TrimCase{"LeadingCrStays", "\r a", "\r a", true},
                                           TrimCase{"CrOnly", " \r", "", false},
                                           TrimCase{"Untouched", "a", "a", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
