/*
 * Tests the HTML line converters on whole files, on single calls whose state carries over, and on
 * generated input. The table suites run real files through a numeric conversion code and compare
 * the bytes. The capacity sweeps call a line routine with each output size and look for overruns
 * and wrong cuts. The reference functions restate the rules one byte at a time, and the generated
 * tests keep separate state for routine and reference, so a mismatch stops at the line that caused
 * it. Fixed seeds give the same generated input in each run.
 */
#include "convert/html/tag_entities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/html/markup_chars.h"
#include "tests/html/html_codes.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using html_test::Bytes;
using html_test::Data;
using html_test::RunCode;
using testing_support::HexBytes;

// The code picks the conversion: 311 and 312 change tag names to upper and lower case, 313 to 315
// escape text, 321 and 322 turn HTML into text. The strings are built from literals here, so a
// zero byte in one would end it.
struct HtmlCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;
};

// GoogleTest appends this to the suite prefix, so names must be unique within one instantiation
// and hold only letters, digits or underscores. TagSpansLines can appear under both TagCase and
// ToText because the prefixes differ.
std::string CaseName(const ::testing::TestParamInfo<HtmlCase>& info) {
  return info.param.name;
}

// WithParamInterface adds the parameter to a fixture that already has a test base; TestWithParam
// would bring in a second one.
class TagEntityFiles : public testing_support::WorkDirTest,
                       public ::testing::WithParamInterface<HtmlCase> {};

TEST_P(TagEntityFiles, Converts) {
  const HtmlCase& c = GetParam();
  // Starts at 0, so a run that leaves the result unset fails the check for 1.
  std::int32_t result = 0;
  std::string got = RunCode(c.code, c.input, &result);
  EXPECT_EQ(result, 1);
  // The status call takes no argument to say which conversion it means, so it is read right after
  // the run.
  EXPECT_EQ(FilterStatus(), kStatusOk);
  EXPECT_EQ(got, c.expected) << HexBytes(got);
}

// Names change case while quoted and bare values stay: under 312 HREF becomes href, but
// 'Page.HTML' and _Top are kept. A word without "=" counts as a name too, which is why "html" in
// the doctype changes along with DOCTYPE. The "!" before it cannot start a name and passes as it
// is.
INSTANTIATE_TEST_SUITE_P(
    TagCase, TagEntityFiles,
    ::testing::Values(
        HtmlCase{"LowerNamesKeepValues", 312, "<A HREF='Page.HTML' Target=_Top>Text</A>",
                 "<a href='Page.HTML' target=_Top>Text</a>"},
        HtmlCase{"DoctypeUpper", 311, "<!DOCTYPE html>", "<!DOCTYPE HTML>"},
        HtmlCase{"DoctypeLower", 312, "<!DOCTYPE html>", "<!doctype html>"},
        HtmlCase{"CommentUntouched", 311, "<!-- comment <b> -->", "<!-- comment <b> -->"},
        HtmlCase{"QuotedValueWithSpaces", 311, "<p title=\"a b=c\" class=x id='y z'>t</p>",
                 "<P TITLE=\"a b=c\" CLASS=x ID='y z'>t</P>"},
        HtmlCase{"SpacesAroundEquals", 311, "<td align = left>", "<TD ALIGN = left>"},
        HtmlCase{"GreaterEndsTagInsideQuotes", 311, "<a title='x>b c'>", "<A TITLE='x>b c'>"},
        HtmlCase{"TagSpansLines", 312, "<TD\r\n ALIGN=center>X\r\n", "<td\r\n align=center>X\r\n"},
        HtmlCase{"QuotedValueSpansLines", 311, "<a title=\"x\r\ny\" href=z>\r\n",
                 "<A TITLE=\"x\r\ny\" HREF=z>\r\n"},
        HtmlCase{"CommentSpansLines", 311, "<!-- a\r\n<b> -->\r\n<i>\r\n",
                 "<!-- a\r\n<b> -->\r\n<I>\r\n"},
        // 0x82 0x61 is one character whose trail byte is an ASCII "a".
        HtmlCase{"DoubleByteInNameKeptWhole", 311, "<x\x82\x61 y\x82\x61=v>",
                 "<X\x82\x61 Y\x82\x61=v>"},
        HtmlCase{"DoubleByteBeforeNameKeptWhole", 312, "<\x82\x61X>", "<\x82\x61x>"},
        HtmlCase{"TextAndKanjiUntouched", 311, "ab\x82\xa0\x83\x5c<b>cd</b>\r\n",
                 "ab\x82\xa0\x83\x5c<B>cd</B>\r\n"},
        HtmlCase{"EmptyInput", 311, "", ""}),
    CaseName);

// The codes differ in what they replace: 313 takes "<", ">" and "&", 314 adds the double quote,
// and 315 turns spaces into &nbsp;. Tabs, line ends and both bytes of a double-byte character
// pass.
INSTANTIATE_TEST_SUITE_P(
    Escape, TagEntityFiles,
    ::testing::Values(
        HtmlCase{"Markup", 313, "a<b & c>d \"q\"\r\n", "a&lt;b &amp; c&gt;d \"q\"\r\n"},
        HtmlCase{"Quotes", 314, "a<b & \"c\">d", "a&lt;b &amp; &quot;c&quot;&gt;d"},
        HtmlCase{"Spaces", 315, "a<b & c>d", "a&lt;b&nbsp;&amp;&nbsp;c&gt;d"},
        HtmlCase{"KanjiAndTabsPass", 315, "\x82\xa0\t\x83\x5c\n", "\x82\xa0\t\x83\x5c\n"}),
    CaseName);

// A line left with nothing but its line end is dropped, while one holding a space stays. For
// "<br>\r\n<br>" under 322 the first line gives a break plus its own line end, four bytes; the
// second gives only the break, which looks like an empty line and is dropped. Decoded text is not
// scanned again, so &amp;lt; gives &lt;. A break needs the exact word "br", so "br/" and "br"
// followed by CR do not count.
INSTANTIATE_TEST_SUITE_P(
    ToText, TagEntityFiles,
    ::testing::Values(
        HtmlCase{"FiveEntitiesAnyCase", 321, "<p>Caf&Eacute; &AMP; &lt;tea&gt;</p>",
                 "Caf&Eacute; & <tea>"},
        HtmlCase{"NbspAndQuot", 321, "&NBSP;&quot;x&Quot;", " \"x\""},
        HtmlCase{"SinglePass", 321, "&amp;lt;", "&lt;"},
        HtmlCase{"EntityCutByLineEnd", 321, "a &lt", "a &lt"},
        HtmlCase{"DropsTagOnlyAndBlankLines", 321, "<p>\r\n\r\n\n<b></b>\r\nx\r\n\r", "x\r\n"},
        HtmlCase{"KeepsSpaceLine", 321, " \r\n", " \r\n"},
        HtmlCase{"CommentSpansLines", 321, "x<!-- a\r\n<b>b</b>\r\n-->y\r\n", "xy\r\n"},
        HtmlCase{"TagSpansLines", 321, "a<p\r\nclass=x>b\r\n", "ab\r\n"},
        HtmlCase{"CommentInsideTag", 321, "<p <!-- > -->x", "x"},
        HtmlCase{"KanjiPasses", 321, "\x82\xa0<b>\x83\x5c</b>\r\n", "\x82\xa0\x83\x5c\r\n"},
        HtmlCase{"BrIgnoredBy321", 321, "a<br>b", "ab"},
        HtmlCase{"BrBreaks", 322, "a<BR>b\r\n", "a\r\nb\r\n"},
        HtmlCase{"BrForms", 322, "1<br >2< br>3<br clear=all>4", "1\r\n2\r\n3\r\n4"},
        HtmlCase{"BrSlashIsNoBr", 322, "a<br/>b", "ab"},
        HtmlCase{"BrBeforeCrLfIsNoBr", 322, "a<br\r\nx>b", "ab"},
        HtmlCase{"BrBeforeLfCounts", 322, "a<br\nx>b", "a\r\nb"},
        HtmlCase{"LoneBrWithoutLineEndDropped", 322, "<br>\r\n<br>", "\r\n\r\n"},
        HtmlCase{"BrWordLonger", 322, "a<brx>b", "ab"}),
    CaseName);

using TagEntityOpen = testing_support::WorkDirTest;

// One code for each kind of conversion. The output goes to a missing directory in the second half,
// so out.txt still does not exist when the next code checks for it.
TEST_F(TagEntityOpen, OpenFailuresAnswerMinusOne) {
  for (int code : {311, 313, 321}) {
    // Only 321 has the file function for text output; the other two codes share the line-by-line
    // one. Both must report open failures in the same way.
    auto run = [&](const char* in, const char* out) {
      return code == 321 ? ConvertHtmlToText(in, out, code) : ConvertHtmlLines(in, out, code);
    };
    EXPECT_EQ(run("missing.txt", "out.txt"), -1);
    EXPECT_EQ(FilterStatus(), kStatusInputOpen);
    // A missing input must be noticed before the output is created, or a failed run would leave an
    // empty file behind.
    EXPECT_FALSE(testing_support::FileExists("out.txt"));
    testing_support::WriteFileBytes("in.txt", "x");
    EXPECT_EQ(run("in.txt", "no-such-dir/out.txt"), -1);
    EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
  }
}

// Carried states: a tag and a comment left open at a line end go on in the next call.
TEST(TagEntityLines, ChangeTagCaseCarriesModeAndTagState) {
  MarkupMode mode = MarkupMode::Text;
  TagScanState tag = TagScanState::BeforeName;
  unsigned char out[64];
  // The size goes in as the capacity and comes back as the number of bytes written, so it has to
  // be set again before each call.
  std::size_t size = sizeof out;
  // The 14 bytes end inside the quoted value, after "p q", so the call must return with both the
  // tag and the double-quoted state open.
  ChangeTagCase(Data("x<a title=\"p q"), 14, out, &size, mode, tag, 311);
  EXPECT_EQ(Bytes(out, size), "x<A TITLE=\"p q");
  EXPECT_EQ(mode, MarkupMode::Tag);
  EXPECT_EQ(tag, TagScanState::InDoubleQuoted);
  size = sizeof out;
  // The first two bytes finish the value from the previous call; without the carried state the "r"
  // would be taken for a name and changed. Then id is a name and becomes ID, while <b> stays lower
  // case inside the comment. The ">" has put the tag state back to BeforeName.
  ChangeTagCase(Data("r\" id=s><!-- <b>"), 16, out, &size, mode, tag, 311);
  EXPECT_EQ(Bytes(out, size), "r\" ID=s><!-- <b>");
  EXPECT_EQ(mode, MarkupMode::Comment);
  EXPECT_EQ(tag, TagScanState::BeforeName);
  size = sizeof out;
  ChangeTagCase(Data("--><i>"), 6, out, &size, mode, tag, 311);
  EXPECT_EQ(Bytes(out, size), "--><I>");
  EXPECT_EQ(mode, MarkupMode::Text);
}

// With no input the size must be set to 0, not left at the capacity of 8, and the mode must come
// back as it went in.
TEST(TagEntityLines, EmptyLineProducesNothing) {
  unsigned char out[8];
  MarkupMode mode = MarkupMode::Tag;
  TagScanState tag = TagScanState::InName;
  std::size_t size = sizeof out;
  ChangeTagCase(Data(""), 0, out, &size, mode, tag, 312);
  EXPECT_EQ(size, 0u);
  size = sizeof out;
  EscapeEntities(Data(""), 0, out, &size, kEscapeAll);
  EXPECT_EQ(size, 0u);
  size = sizeof out;
  DecodeHtmlLine(Data(""), 0, out, &size, mode, 322);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(mode, MarkupMode::Tag);
}

// One call of ReadTagWord and what it must leave behind: the word, and how far the returned
// pointer has moved.
struct WordCase {
  const char* name;
  std::string input;
  // Bytes that end the word in addition to blanks, the end of the input and a zero byte.
  const char* stopSet;
  std::string word;
  std::size_t stop;  // offset where reading stopped
};

class ReadTagWordCases : public ::testing::TestWithParam<WordCase> {};

TEST_P(ReadTagWordCases, Reads) {
  const WordCase& c = GetParam();
  // One byte more than the longest word, for the terminating zero.
  char word[kTagWordMax + 1];
  const unsigned char* begin = Data(c.input);
  const unsigned char* stop = ReadTagWord(begin, begin + c.input.size(), word, c.stopSet);
  EXPECT_EQ(std::string(word), c.word);
  EXPECT_EQ(static_cast<std::size_t>(stop - begin), c.stop);
}

// Leading blanks count in the offset but not in the word: " \t\nbr clear" skips 3 bytes, reads 2
// and stops at 5. CR is no blank, so it joins the word unless the stop set names it: "br\r\n"
// gives "br\r" and stops at 3. The zero-byte case passes its length, since a plain literal would
// be cut at that byte. A word of 300 letters is cut at 255, and reading stops there too.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadTagWordCases,
    ::testing::Values(WordCase{"StopsAtStopSet", "br>x", ">", "br", 2},
                      WordCase{"SkipsLeadingBlanks", " \t\nbr clear", ">", "br", 5},
                      WordCase{"CrIsPartOfWord", "br\r\n", ">", "br\r", 3},
                      WordCase{"CrInStopSet", "span\r\n", ">\r\n", "span", 4},
                      WordCase{"StopsAtEnd", "abc", ">", "abc", 3},
                      WordCase{"EmptyBeforeStop", ">", ">", "", 0},
                      WordCase{"StopsAtZero", std::string("ab\0cd", 5), ">", "ab", 2},
                      WordCase{"OnlyBlanks", "  \n", ">", "", 3},
                      WordCase{"SlashKept", "/span>", ">", "/span", 5},
                      WordCase{"EqualsStops", "style=x", ">=", "style", 5},
                      WordCase{"LongWordCut", std::string(300, 'w'), ">", std::string(255, 'w'),
                               255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTagWordBounds, NeverReadsAtOrBeyondEnd) {
  // The byte at `end` is a letter that must not become part of the word.
  const unsigned char text[] = "brX";
  char word[kTagWordMax + 1];
  EXPECT_EQ(ReadTagWord(text, text + 2, word, ">"), text + 2);
  EXPECT_STREQ(word, "br");
}

// Every capacity from 0 on, with guard bytes behind the area: nothing is written past it, the
// output is a prefix of the unlimited result, and for escaping it ends on a whole replacement.
constexpr unsigned char kGuard = 0xA5;

using LineRoutine =
    std::function<void(const unsigned char*, std::size_t, unsigned char*, std::size_t*)>;

// The routine runs once with ample room for the full result, then once per capacity. It must start
// from the same state each time, so callers create the mode and tag state inside the wrapper. The
// boundaries, when given, must be ascending and begin with 0.
void SweepCapacities(const std::string& input, const LineRoutine& routine,
                     const std::vector<std::size_t>* boundaries = nullptr) {
  // The longest replacement is 6 bytes for one input byte, so eight times the input leaves room to
  // spare.
  std::vector<unsigned char> full(input.size() * 8 + 16);
  std::size_t fullSize = full.size();
  routine(Data(input), input.size(), full.data(), &fullSize);
  const std::string expected = Bytes(full.data(), fullSize);
  // Goes two past the full size, to show that spare room does not change the result.
  for (std::size_t capacity = 0; capacity <= fullSize + 2; ++capacity) {
    std::vector<unsigned char> area(capacity + 32, kGuard);
    std::size_t size = capacity;
    routine(Data(input), input.size(), area.data(), &size);
    // Checked before the output is copied, since a size beyond the capacity would take guard bytes
    // into the comparison.
    ASSERT_LE(size, capacity);
    for (std::size_t k = capacity; k < area.size(); ++k) {
      ASSERT_EQ(area[k], kGuard) << "written past capacity " << capacity;
    }
    std::string got = Bytes(area.data(), size);
    ASSERT_EQ(got, expected.substr(0, size)) << "capacity " << capacity;
    if (capacity >= fullSize) {
      ASSERT_EQ(size, fullSize);
    }
    if (boundaries != nullptr) {
      // The longest whole-piece prefix that fits.
      std::size_t best = 0;
      // The list is ascending, so the last boundary that fits is the longest. For "a<b" the
      // boundaries are 0, 1, 5 and 6; a capacity of 4 gives 1, because &lt; does not fit after the
      // "a".
      for (std::size_t b : *boundaries) {
        if (b <= capacity) best = b;
      }
      ASSERT_EQ(size, best) << "capacity " << capacity;
    }
  }
}

TEST(TagEntityCapacity, EscapeCutsOnlyBetweenWholeReplacements) {
  const std::string input = "a<b&\"c d>\x82\xa0 &";
  // Plain reference: the output length after each input byte.
  std::vector<std::size_t> boundaries{0};
  for (unsigned char c : input) {
    // For the start of this input, a<b&", the running lengths are 1, 5, 6, 11 and 17. The bytes of
    // the double-byte character count one each, so a cut between them is accepted when escaping.
    std::size_t piece = c == '<' || c == '>' ? 4 : c == '&' ? 5 : c == '"' || c == ' ' ? 6 : 1;
    boundaries.push_back(boundaries.back() + piece);
  }
  SweepCapacities(
      input,
      [](const unsigned char* l, std::size_t n, unsigned char* o, std::size_t* s) {
        EscapeEntities(l, n, o, s, kEscapeAll);
      },
      &boundaries);
}

TEST(TagEntityCapacity, EscapeAllBytesAgainstReference) {
  // Each byte alone, under every flag set: the reference replacement or the byte itself.
  for (EscapeFlags flags = 0; flags < 32; ++flags) {
    for (int b = 0; b < 256; ++b) {
      const unsigned char c = static_cast<unsigned char>(b);
      std::string expected(1, static_cast<char>(c));
      if (c == '<' && (flags & 1)) expected = "&lt;";
      if (c == '>' && (flags & 2)) expected = "&gt;";
      if (c == '&' && (flags & 4)) expected = "&amp;";
      if (c == '"' && (flags & 8)) expected = "&quot;";
      if (c == ' ' && (flags & 16)) expected = "&nbsp;";
      unsigned char out[8];
      std::size_t size = sizeof out;
      EscapeEntities(&c, 1, out, &size, flags);
      ASSERT_EQ(Bytes(out, size), expected) << "byte " << b << " flags " << flags;
    }
  }
}

TEST(TagEntityCapacity, CaseChangeAndDecodingNeverPassTheCapacity) {
  // Holds a name, a quoted value, a double-byte character, a comment and a tag left open, so the
  // sweep cuts the output inside each of them.
  const std::string tagLine = "x<A Href='Y'\x82\x61 b=c><!-- <B> --><i";
  for (int code : {311, 312}) {
    SweepCapacities(
        tagLine, [code](const unsigned char* l, std::size_t n, unsigned char* o, std::size_t* s) {
          // Fresh state for each call. State left by a shorter run would change how the next one
          // reads the start of the line, and its output would no longer be a prefix.
          MarkupMode mode = MarkupMode::Text;
          TagScanState tag = TagScanState::BeforeName;
          ChangeTagCase(l, n, o, s, mode, tag, code);
        });
  }
  // No boundaries are passed, so this checks the limits and the prefix but not where the output is
  // cut.
  SweepCapacities("a<br>b&lt;<BR >&amp;c<!-- x -->d<br>",
                  [](const unsigned char* l, std::size_t n, unsigned char* o, std::size_t* s) {
                    MarkupMode mode = MarkupMode::Text;
                    DecodeHtmlLine(l, n, o, s, mode, 322);
                  });
}

// Plain references of the line rules, byte by byte, beside the routines' run-copying paths.
void ReferenceEscape(const std::string& line, std::size_t capacity, EscapeFlags flags,
                     std::string* out) {
  for (unsigned char c : line) {
    if (out->size() >= capacity) return;
    std::string piece(1, static_cast<char>(c));
    if (c == '<' && (flags & 1)) piece = "&lt;";
    if (c == '>' && (flags & 2)) piece = "&gt;";
    if (c == '&' && (flags & 4)) piece = "&amp;";
    if (c == '"' && (flags & 8)) piece = "&quot;";
    if (c == ' ' && (flags & 16)) piece = "&nbsp;";
    // A replacement that does not fit ends the line; later, shorter bytes are not tried. With
    // capacity 4, "a<b" gives just "a", since 3 bytes are left and &lt; needs 4.
    if (capacity - out->size() < piece.size()) return;
    *out += piece;
  }
}

// Walks the line with the mode deciding what each byte means: comment and tag bytes are dropped,
// text is copied or decoded. The mode carries over to the next line. The output string must come
// in empty, because its size is measured against the capacity.
void ReferenceDecode(const std::string& line, std::size_t capacity, MarkupMode& mode, int code,
                     std::string* out) {
  static const std::pair<std::string, char> kTable[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&nbsp;", ' '}, {"&amp;", '&'}, {"&quot;", '"'}};
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
    return s;
  };
  std::size_t i = 0;
  // A full output ends the walk at once, so the mode stays as it was at the cut and the rest of
  // the line does not affect it.
  while (i < line.size() && out->size() < capacity) {
    // Tested before the mode, so a comment also opens inside a tag, and its end then leads to
    // text: "<p <!-- > -->x" gives "x". The position does not move here, so the dashes of the
    // opener can serve for the end as well, and "<!-->" is a complete comment.
    if (line.compare(i, 3, "<!-") == 0) mode = MarkupMode::Comment;
    if (mode == MarkupMode::Comment) {
      if (line.compare(i, 3, "-->") == 0) {
        i += 3;
        mode = MarkupMode::Text;
      } else {
        ++i;
      }
    } else if (mode == MarkupMode::Tag) {
      if (line[i] == '>') mode = MarkupMode::Text;
      ++i;
    } else if (line[i] == '<') {
      if (code == 322) {
        // Looks ahead with its own index; the tag's bytes are still skipped one by one in tag mode
        // afterwards. CR is missing from both loops, so "<br\r\n" reads as "br\r" and gives no
        // break, while "<br\n" does.
        std::size_t k = i + 1;
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t' || line[k] == '\n')) ++k;
        std::string word;
        while (k < line.size() && line[k] != '>' && line[k] != ' ' && line[k] != '\t' &&
               line[k] != '\n' && line[k] != 0) {
          word += line[k++];
        }
        if (lower(word) == "br") {
          // Leaves before the mode turns to Tag, so a break that does not fit leaves the line in
          // text mode, with nothing written for it.
          if (capacity - out->size() < 2) return;
          *out += "\r\n";
        }
      }
      mode = MarkupMode::Tag;
      ++i;
    } else {
      bool decoded = false;
      for (const auto& [entity, character] : kTable) {
        // Near the line end the substring is shorter than the entity and cannot match, so "&lt"
        // without its semicolon passes as text. Lower case is used for the comparison only; bytes
        // that do not match are copied as they are.
        if (lower(line.substr(i, entity.size())) == entity) {
          *out += character;
          i += entity.size();
          decoded = true;
          break;
        }
      }
      if (!decoded) *out += line[i++];
    }
  }
}

// The case change byte by byte: comments and text pass, tag and attribute names change case,
// a double-byte character in a tag stays whole (and is not cut by the capacity).
void ReferenceChangeCase(const std::string& line, std::size_t capacity, MarkupMode& mode,
                         TagScanState& tag, int code, std::string* out) {
  auto change = [code](unsigned char c) {
    return static_cast<char>(code == 311 ? AsciiToUpper(c) : AsciiToLower(c));
  };
  // The double-byte ranges of Shift_JIS. The trail range starts at 0x40, so 0xE0 followed by ">"
  // (0x3E) is no pair and the ">" still ends the tag, whereas 0x82 followed by "a" (0x61) is one
  // character.
  auto lead = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
  auto trail = [](unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); };
  auto nameStart = [](unsigned char c) { return IsAsciiLetter(c) || c == '_'; };
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  // Inside a tag the comment opener is looked for at one place only, the first byte of a line that
  // begins in that tag. So "<!-" starting the next line after an open "<p" begins a comment, but
  // "<p <!-" within one line does not.
  bool tagFromLineStart = mode == MarkupMode::Tag;
  while (i < line.size() && out->size() < capacity) {
    const bool lookForComment = mode != MarkupMode::Tag || tagFromLineStart;
    tagFromLineStart = false;
    if (lookForComment && line.compare(i, 3, "<!-") == 0) {
      // Unlike the decoder, this consumes the three opener bytes, so their dashes cannot also
      // begin "-->". When room runs out part way, the mode still changes: with 2 bytes left, "<!"
      // is written and the line ends in a comment.
      for (int k = 0; k < 3 && out->size() < capacity; ++k) *out += line[i++];
      mode = MarkupMode::Comment;
      continue;
    }
    const auto c = static_cast<unsigned char>(line[i]);
    if (mode == MarkupMode::Comment) {
      if (line.compare(i, 3, "-->") == 0) {
        for (int k = 0; k < 3 && out->size() < capacity; ++k) *out += line[i++];
        mode = MarkupMode::Text;
      } else {
        *out += line[i++];
      }
      continue;
    }
    if (mode == MarkupMode::Text) {
      if (c != '<') {
        *out += line[i++];
        continue;
      }
      // Falls through to the tag part below, where "<" cannot start a name and is written
      // unchanged.
      mode = MarkupMode::Tag;
      tag = TagScanState::BeforeName;
    }
    // In a tag, one byte or one double-byte character.
    if (c == '>') {
      *out += line[i++];
      // Comes before the tag states are looked at, so ">" ends the tag even inside a quoted value.
      mode = MarkupMode::Text;
      tag = TagScanState::BeforeName;
      // The comment test applies again after the tag.
      continue;
    }
    // Handled before the states, or a trail byte that is an ASCII letter would change case. A lead
    // byte at the very end of the line has no partner here and is treated as a single byte.
    if (lead(c) && i + 1 < line.size() && trail(static_cast<unsigned char>(line[i + 1]))) {
      if (capacity - out->size() < 2) return;
      // After "=" the pair starts a bare value. Elsewhere the state stays, so a pair does not
      // start a name: in "<\x82\x61X>" the X is the first name byte and is changed.
      if (tag == TagScanState::AfterEquals) tag = TagScanState::InBareValue;
      *out += line.substr(i, 2);
      i += 2;
      continue;
    }
    char emitted = static_cast<char>(c);
    switch (tag) {
      case TagScanState::BeforeName:
      case TagScanState::AfterName:
        // An "=" counts only after a name; one that comes before any name passes without effect.
        if (tag == TagScanState::AfterName && c == '=') {
          tag = TagScanState::AfterEquals;
        } else if (nameStart(c)) {
          tag = TagScanState::InName;
          emitted = change(c);
        }
        break;
      case TagScanState::InName:
        // CR and LF do not end a name, so in "<TD\r\n ALIGN" the name state lasts until the space
        // on the second line.
        if (c == '=') {
          tag = TagScanState::AfterEquals;
        } else if (blank(c)) {
          tag = TagScanState::AfterName;
        } else {
          emitted = change(c);
        }
        break;
      case TagScanState::AfterEquals:
        // Blanks after "=" are skipped, so "ALIGN = left" keeps its value. A second "=" starts a
        // bare value, which makes a quote after it an ordinary value byte.
        if (!blank(c)) {
          tag = c == '"'    ? TagScanState::InDoubleQuoted
                : c == '\'' ? TagScanState::InSingleQuoted
                            : TagScanState::InBareValue;
        }
        break;
      case TagScanState::InBareValue:
        // A line end closes a bare value but not a quoted one, so only quoted values continue on
        // the next line.
        if (blank(c) || c == '\n' || c == '\r') tag = TagScanState::BeforeName;
        break;
      case TagScanState::InDoubleQuoted:
        if (c == '"') tag = TagScanState::BeforeName;
        break;
      case TagScanState::InSingleQuoted:
        if (c == '\'') tag = TagScanState::BeforeName;
        break;
    }
    *out += emitted;
    ++i;
  }
}

// The reference tests below run in both forms: the SSE2 kernels where the build has them, and
// the plain rules a build without SSE2 runs.
// Each case in a folder of its own: the file cases write in.txt and out.txt, and CTest runs the
// cases of both forms side by side.
using TagEntityReference = testing_support::FormWorkDirTest;

// Runs each test of this suite once per form, so a difference between the forms shows up against
// the same reference.
INSTANTIATE_TEST_SUITE_P(Forms, TagEntityReference, testing_support::kBothForms,
                         testing_support::FormName);

// The output of ConvertHtmlLines on `input`.
std::string RunHtmlLines(int code, const std::string& input, std::int32_t* result) {
  return testing_support::RunFileConverter(
      [&](const char* in, const char* out) {
        *result = ConvertHtmlLines(in, out, code);
        // The file helper expects true or false, while the caller needs the number itself, so the
        // result is stored first and only 1 counts as success.
        return *result == 1;
      },
      input);
}

// Every byte value, in blocks and between replaced bytes, under every flag set: the block
// scan's tests for the replaced bytes must pass those and no other byte.
TEST_P(TagEntityReference, EscapeOfEveryByteInBlocksMatchesThePlainRule) {
  std::string line;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) {
      // 97 is odd, so multiplying by it modulo 256 reaches each byte value exactly once per round,
      // in scattered order; the round only shifts where that order starts.
      line += static_cast<char>((b * 97 + round * 31) & 0xFF);
      // The gap between extra bytes is 5, 6 or 7 depending on the round, so replaced bytes fall at
      // changing places within a block.
      if (b % (5 + round) == 0) line += " <&\">"[b % 5];
    }
  }
  for (EscapeFlags flags = 0; flags < 32; ++flags) {
    std::string expected;
    ReferenceEscape(line, kFilterBufferSize, flags, &expected);
    std::vector<unsigned char> out(kFilterBufferSize);
    std::size_t size = out.size();
    EscapeEntities(Data(line), line.size(), out.data(), &size, flags);
    ASSERT_EQ(Bytes(out.data(), size), expected) << "flags " << flags;
  }
}

TEST_P(TagEntityReference, CaseChangeMatchesThePlainRuleOnGeneratedLines) {
  // Pieces join into cases that none holds alone: a lone 0x82 followed by "a" becomes a
  // double-byte character, but followed by ">" or "=" it stays a single byte.
  static const char* const kPieces[] = {"<",
                                        ">",
                                        "<!--",
                                        "-->",
                                        "<!-",
                                        "-",
                                        "--",
                                        "a",
                                        "Zq_",
                                        " ",
                                        "\t",
                                        "=",
                                        "\"",
                                        "'",
                                        "x=\"a b\"",
                                        "y='c>d'",
                                        "\r\n",
                                        "\n",
                                        "\r",
                                        "<TD ",
                                        "href",
                                        "=v w",
                                        "\x82\x61",
                                        "\x82",
                                        "\x81\x40",
                                        "\xb1",
                                        "\xe0\x3e",
                                        "<a\x82",
                                        "\x9f",
                                        "&",
                                        "Text",
                                        "<p x=",
                                        "<!",
                                        "ALIGN = l",
                                        "<IMG src=\"0123456789abcdefghij.png\" ALT='x\x82\x61y'>",
                                        "\x82\x3d",
                                        "\x81\x5f"};
  std::uint32_t seed = 11;
  auto next = [&seed](std::uint32_t range) {
    // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform. The
    // low eight bits are dropped because they repeat quickly in this kind of generator.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int code : {311, 312}) {
    MarkupMode mode = MarkupMode::Text;
    TagScanState tag = TagScanState::BeforeName;
    // The reference keeps its own state, and neither pair is reset between lines. Comparing the
    // states after each line finds a difference that the output alone would show only later.
    MarkupMode referenceMode = mode;
    TagScanState referenceTag = tag;
    for (int lineNumber = 0; lineNumber < 4000; ++lineNumber) {
      std::string line;
      for (std::uint32_t k = next(30); k > 0; --k) line += kPieces[next(std::size(kPieces))];
      // Mostly room for the whole line; sometimes less, which may cut it.
      const std::size_t capacity = next(4) == 0 ? next(40) : line.size() + next(3);
      std::string expected;
      ReferenceChangeCase(line, capacity, referenceMode, referenceTag, code, &expected);
      // The extra byte keeps the vector from being empty when the capacity is 0.
      std::vector<unsigned char> out(capacity + 1);
      std::size_t size = capacity;
      ChangeTagCase(Data(line), line.size(), out.data(), &size, mode, tag, code);
      ASSERT_EQ(Bytes(out.data(), size), expected) << HexBytes(line) << " capacity " << capacity;
      ASSERT_EQ(mode, referenceMode) << HexBytes(line);
      ASSERT_EQ(tag, referenceTag) << HexBytes(line);
    }
  }
}

// Tags of every length up to a few blocks, at every offset of a line, followed by letters that
// must keep their case: the scan of a tag by whole blocks stores bytes past its ">" too.
TEST_P(TagEntityReference, CaseChangeOfEveryTagLengthAndOffset) {
  const std::string body = "a Bc=\"dE f\" g='H' i=jK\x82\x61l m\tn=o\x81\x5f p_Q r s t u v w x y z";
  for (int code : {311, 312}) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      // The cut may fall inside a quoted value or between the bytes of a pair. A lead byte left
      // before ">" does not take it in, so the tag still closes.
      for (std::size_t tagLength = 0; tagLength <= body.size(); ++tagLength) {
        for (std::size_t after : {0, 1, 15, 40}) {
          // The tail has one capital and one small letter, so a change reaching past the ">" shows
          // under 311 in the "z" and under 312 in the "Z".
          const std::string line = std::string(offset, 'x') + "<" + body.substr(0, tagLength) +
                                   ">" + std::string(after, 'q') + "Zz\r\n";
          MarkupMode mode = MarkupMode::Text;
          TagScanState tag = TagScanState::BeforeName;
          MarkupMode referenceMode = mode;
          TagScanState referenceTag = tag;
          std::string expected;
          ReferenceChangeCase(line, line.size(), referenceMode, referenceTag, code, &expected);
          // Exactly the size of the line, with no spare room at the end for whole-block stores.
          std::vector<unsigned char> out(line.size());
          std::size_t size = out.size();
          ChangeTagCase(Data(line), line.size(), out.data(), &size, mode, tag, code);
          ASSERT_EQ(Bytes(out.data(), size), expected) << HexBytes(line);
          ASSERT_EQ(mode, referenceMode) << HexBytes(line);
        }
      }
    }
  }
}

// Documents made mostly of tags, as real pages are: names, attributes with quoted, bare and
// empty values, blanks around "=", stray "=" and quotes, comments, CR, tabs and double-byte
// characters in and out of tags, tags that run over a line end, lines past the line limit and
// a document past several stream windows. The whole-file conversion must give the plain rule
// applied to the lines as they are split.
TEST_P(TagEntityReference, CaseChangeOfTagRichDocumentsMatchesThePlainRule) {
  static const char* const kNames[] = {"a", "TD", "img", "Span", "x_1", "_q", "br/", "h2"};
  static const char* const kValues[] = {"\"p12.html\"", "'c>d'",         "center", "\"\"",
                                        "''",           "\"a b=c\"",     "_Top",   "x\ty",
                                        "w\x01z\x1f",   "\"\x82\x61z\"", "v\r"};
  static const char* const kTexts[] = {"text ",
                                       "\x93\xfa\x96\x7b ",
                                       "<!-- c <b> -->",
                                       "<!-",
                                       "-->",
                                       "&amp;",
                                       " ",
                                       "\r\n",
                                       "\n",
                                       "Zz",
                                       "<!x>",
                                       "< >"};
  std::uint32_t seed = 5;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  auto tag = [&] {
    std::string t = next(4) == 0 ? "</" : "<";
    t += kNames[next(std::size(kNames))];
    for (std::uint32_t k = next(4); k > 0; --k) {
      t += next(5) == 0 ? "\t" : " ";
      t += kNames[next(std::size(kNames))];
      // Half of the draws take the plain "=". The doubled sign makes a quoted value that follows
      // count as bare, so in "a b=c" the space ends the value and "b" is a name.
      switch (next(6)) {
        case 0:
          break;  // a name without a value
        case 1:
          t += " = ";
          break;
        case 2:
          t += "==";
          break;
        default:
          t += "=";
      }
      t += kValues[next(std::size(kValues))];
    }
    if (next(8) == 0) t += kTexts[next(std::size(kTexts))];  // stray bytes, an LF, a comment
    return t + (next(12) == 0 ? "" : ">");                   // now and then left open
  };
  for (int code : {311, 312}) {
    std::string doc;
    for (int line = 0; doc.size() < 200000; ++line) {
      // Every 50th line is longer than a line may be.
      const std::uint32_t pieces = line % 50 == 0 ? 1500 : next(12);
      for (std::uint32_t k = 0; k < pieces; ++k) {
        doc += next(3) == 0 ? std::string(kTexts[next(std::size(kTexts))]) : tag();
      }
      doc += next(4) == 0 ? "\n" : "\r\n";
    }
    // One state runs through the whole document, since tags and comments stay open over line ends
    // and over the line limit.
    MarkupMode mode = MarkupMode::Text;
    TagScanState tagState = TagScanState::BeforeName;
    std::string expected;
    // Cuts after each LF, or at the line limit if that comes first; the rest then counts as a new
    // line. Where the cut falls matters, because a double-byte character split by it is read as
    // two single bytes and the comment test in an open tag applies at a line start.
    for (std::size_t start = 0; start < doc.size();) {
      std::size_t length = doc.find('\n', start);
      length = length == std::string::npos ? doc.size() - start : length - start + 1;
      if (length > kMaxLineBytes) length = kMaxLineBytes;
      std::string converted;
      ReferenceChangeCase(doc.substr(start, length), kFilterBufferSize, mode, tagState, code,
                          &converted);
      expected += converted;
      start += length;
    }
    std::int32_t result = 0;
    const std::string got = RunHtmlLines(code, doc, &result);
    ASSERT_EQ(result, 1);
    // Must come before the mismatch search, which reads as many bytes from the expected text as
    // the result holds.
    ASSERT_EQ(got.size(), expected.size()) << "code " << code;
    const auto differ = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
    // Case change keeps each byte at its offset, so the output position also locates the input; 80
    // bytes starting up to 40 before it are printed.
    ASSERT_EQ(got, expected) << "code " << code << ", first difference at " << differ << " in "
                             << HexBytes(doc.substr(differ < 40 ? 0 : differ - 40, 80));
  }
}

TEST_P(TagEntityReference, RoutinesMatchThePlainRulesOnGeneratedLines) {
  static const char* const kPieces[] = {"<",    ">",     "&",    "&lt;", "&AMP;",  "&nbsp",
                                        "<!--", "-->",   "-",    "<br>", "<BR ",   "< br\n",
                                        "a",    " ",     "\t",   "\"",   "&quot;", "\x82\xa0",
                                        "\r\n", "<p x=", "&Gt;", "<!-",  "--",     "&nbsp;"};
  std::uint32_t seed = 7;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  // Carried through the lines although the code switches between 321 and 322, because both read
  // the mode in the same way.
  MarkupMode mode = MarkupMode::Text;
  MarkupMode referenceMode = MarkupMode::Text;
  for (int lineNumber = 0; lineNumber < 3000; ++lineNumber) {
    std::string line;
    for (std::uint32_t k = next(30); k > 0; --k) line += kPieces[next(std::size(kPieces))];
    // A line has at most 29 pieces of up to 6 bytes, 174 in all, and escaping makes that at most
    // 1044, so the larger capacity does not cut.
    const std::size_t capacity = next(4) == 0 ? next(40) : 16384;
    const int code = next(2) == 0 ? 321 : 322;
    std::string expected;
    ReferenceDecode(line, capacity, referenceMode, code, &expected);
    std::vector<unsigned char> out(capacity + 1);
    std::size_t size = capacity;
    DecodeHtmlLine(Data(line), line.size(), out.data(), &size, mode, code);
    ASSERT_EQ(Bytes(out.data(), size), expected) << HexBytes(line) << " capacity " << capacity;
    ASSERT_EQ(mode, referenceMode) << HexBytes(line);
    const EscapeFlags flags = next(32);
    // The reference appends and measures its room by the string's size, so the decoded text has to
    // go first.
    expected.clear();
    ReferenceEscape(line, capacity, flags, &expected);
    // The decoding call has replaced the capacity with its output length.
    size = capacity;
    EscapeEntities(Data(line), line.size(), out.data(), &size, flags);
    ASSERT_EQ(Bytes(out.data(), size), expected) << HexBytes(line) << " flags " << flags;
  }
}

}  // namespace
