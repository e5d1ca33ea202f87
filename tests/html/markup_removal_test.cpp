#include "convert/html/markup_removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "tests/html/html_codes.h"
#include "tests/support/test_files.h"

namespace {

using html_test::Bytes;
using html_test::Data;
using html_test::RunCode;
using testing_support::HexBytes;

struct RemovalCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;
};

class RemovalFiles : public testing_support::WorkDirTest,
                     public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalFiles, Removes) {
  const RemovalCase& c = GetParam();
  std::int32_t result = 0;
  std::string got = RunCode(c.code, c.input, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(FilterStatus(), kStatusOk);
  EXPECT_EQ(got, c.expected) << HexBytes(got);
}

std::string CaseName(const ::testing::TestParamInfo<RemovalCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Comments, RemovalFiles,
    ::testing::Values(
        RemovalCase{"Inline", 341, "a<!-- b -->c\r\n", "ac\r\n"},
        RemovalCase{"SpansLinesAndJoins", 341, "a<!-- b\r\nc\r\n -->d\r\ne\r\n", "ad\r\ne\r\n"},
        RemovalCase{"KeepsCdataAndTags", 341, "<![CDATA[x]]><b>y</b>", "<![CDATA[x]]><b>y</b>"},
        RemovalCase{"UnclosedRunsToTheEnd", 341, "a<!-- b\r\nc\r\n", "a"},
        RemovalCase{"OpeningInsideCommentStays", 341, "<!-- <!-- -->x", "x"},
        RemovalCase{"LoneLessThan", 341, "a < b <<! c", "a < b <<! c"},
        RemovalCase{"KanjiPasses", 341, "\x82\xa0<!--\x83\x5d-->\x83\x5c", "\x82\xa0\x83\x5c"},
        RemovalCase{"Empty", 341, "", ""}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Markup, RemovalFiles,
    ::testing::Values(
        RemovalCase{"Comment", 342, "a<!-- b -->c", "ac"},
        RemovalCase{"Cdata", 342, "<![CDATA[x]]>y", "y"},
        RemovalCase{"EitherEndingCloses", 342, "<!-- a ]>b -->", "b -->"},
        RemovalCase{"SectionSpansLines", 342, "a<![CDATA[\r\nx\r\n]]>b\r\n", "ab\r\n"},
        RemovalCase{"StyleQuoted", 342, "<p style='color:red' class=x>Hi</p>", "<p class=x>Hi</p>"},
        RemovalCase{"StyleDoubleQuoted", 342, "<p STYLE = \"a: b\">x", "<p>x"},
        RemovalCase{"StyleUnquoted", 342, "<td style=width:1 id=c>", "<td id=c>"},
        RemovalCase{"StyleLast", 342, "<p style=x>text", "<p>text"},
        RemovalCase{"StyleWithoutValue", 342, "<p style>x", "<p>x"},
        RemovalCase{"DataStyleStays", 342, "<p data-style=1>", "<p data-style=1>"},
        RemovalCase{"StyleOnNextLine", 342, "<p\r\n style=x id=y>\r\n", "<p\r\n id=y>\r\n"},
        RemovalCase{"Span", 342, "<SPAN class=a>note</SPAN>rest", "rest"},
        RemovalCase{"FirstEndSpanEnds", 342, "<span>a<span>b</span>c</span>", "c</span>"},
        RemovalCase{"EndSpanOutsideStays", 342, "a</span>b", "a</span>b"},
        RemovalCase{"SpannerIsNoSpan", 342, "<spanner>x</spanner>", "<spanner>x</spanner>"},
        RemovalCase{"SpanOverLines", 342, "a<span>x\r\ny\r\nz\r\nw</span>b\r\nc\r\n",
                    "ab\r\nc\r\n"},
        RemovalCase{"LineStartingWithEndSpan", 342, "<span>\r\n</span>b\r\n", "b\r\n"},
        RemovalCase{"SpanNeverClosed", 342, "a<span>\r\nb\r\n", "a"},
        // An end-span tag whose ">" is on the next line ends the removal with its line.
        RemovalCase{"EndSpanGreaterOnNextLine", 342, "<span>\r\nx</span\r\n>y\r\n", ">y\r\n"},
        RemovalCase{"EndSpanGreaterOnNextLineLf", 342, "<span>a</span\n>b\n", ">b\n"},
        RemovalCase{"Ruby", 342, "<ruby>K<rt>kan</rt></ruby>", "K<rt>kan</rt>"},
        RemovalCase{"RubyTagOverLines", 342, "<ruby\r\nclass=x>K</RUBY>\r\n", "K\r\n"},
        RemovalCase{"OtherTagsStay", 342, "<P CLASS=a>x</P><>< b>", "<P CLASS=a>x</P><>< b>"},
        // 0x83 0x5D is one character whose trail byte is "]".
        RemovalCase{"TrailBracketDoesNotEndSection", 342, "<!-- \x83\x5d> -->x", "x"},
        RemovalCase{"KanjiInTextAndTags", 342, "\x82\xa0<b title=\x83\x5d>\x83\x5c</b>",
                    "\x82\xa0<b title=\x83\x5d>\x83\x5c</b>"},
        RemovalCase{"Empty", 342, "", ""}),
    CaseName);

using RemovalOpen = testing_support::WorkDirTest;

TEST_F(RemovalOpen, OpenFailuresAnswerMinusOne) {
  for (int code : {341, 342}) {
    EXPECT_EQ(html_test::ConvertByCode("missing.txt", "out.txt", code), -1);
    EXPECT_EQ(FilterStatus(), kStatusInputOpen);
    EXPECT_FALSE(testing_support::FileExists("out.txt"));
    testing_support::WriteFileBytes("in.txt", "x");
    EXPECT_EQ(html_test::ConvertByCode("in.txt", "no-such-dir/out.txt", code), -1);
    EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
  }
}

TEST(RemovalLines, CarriedModes) {
  struct Step {
    std::string line;
    std::string expected;
    MarkupMode mode;
  };
  const std::vector<Step> steps = {
      {"a<span x", "a", MarkupMode::OpenSpan}, {"b</span>c<ruby", "c", MarkupMode::RubyTag},
      {"x>d<p", "d<p", MarkupMode::Tag},       {" style='q", "", MarkupMode::Tag},
      {"'>e<![", "'>e", MarkupMode::Comment},  {"]>f", "f", MarkupMode::Text},
  };
  MarkupMode mode = MarkupMode::Text;
  for (const Step& s : steps) {
    unsigned char out[64];
    std::size_t size = sizeof out;
    CleanMarkupLine(Data(s.line), s.line.size(), out, &size, mode);
    EXPECT_EQ(Bytes(out, size), s.expected) << s.line;
    EXPECT_EQ(mode, s.mode) << s.line;
  }
}

TEST(RemovalLines, EmptyLineProducesNothing) {
  unsigned char out[4];
  for (MarkupMode m : {MarkupMode::Text, MarkupMode::OpenSpan, MarkupMode::Comment}) {
    MarkupMode mode = m;
    std::size_t size = sizeof out;
    CleanMarkupLine(Data(""), 0, out, &size, mode);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(mode, m);
    size = sizeof out;
    StripCommentsLine(Data(""), 0, out, &size, mode);
    EXPECT_EQ(size, 0u);
  }
}

// Every capacity with guard bytes: nothing past the area, and the output is a prefix of the
// unlimited result.
TEST(RemovalLines, NeverPassTheCapacity) {
  const std::string line = "a<p style=x id=y>b<span>c</span>d<!-- e -->f<ruby>g</ruby><i>h";
  for (bool clean : {false, true}) {
    unsigned char full[128];
    std::size_t fullSize = sizeof full;
    MarkupMode mode = MarkupMode::Text;
    (clean ? CleanMarkupLine : StripCommentsLine)(Data(line), line.size(), full, &fullSize, mode);
    for (std::size_t capacity = 0; capacity <= fullSize + 2; ++capacity) {
      std::vector<unsigned char> area(capacity + 16, 0xA5);
      std::size_t size = capacity;
      mode = MarkupMode::Text;
      (clean ? CleanMarkupLine : StripCommentsLine)(Data(line), line.size(), area.data(), &size,
                                                    mode);
      ASSERT_LE(size, capacity);
      for (std::size_t k = capacity; k < area.size(); ++k) ASSERT_EQ(area[k], 0xA5);
      ASSERT_EQ(Bytes(area.data(), size), Bytes(full, size));
      if (capacity >= fullSize) ASSERT_EQ(size, fullSize);
    }
  }
}

// A plain reference of comment removal, byte by byte, beside the routine's searching copy.
void ReferenceStripComments(const std::string& line, std::size_t capacity, MarkupMode& mode,
                            std::string* out) {
  std::size_t i = 0;
  while (i < line.size() && out->size() < capacity) {
    if (line.compare(i, 3, "<!-") == 0) {
      i += 3;
      mode = MarkupMode::Comment;
    } else if (mode == MarkupMode::Comment) {
      if (line.compare(i, 3, "-->") == 0) {
        i += 3;
        mode = MarkupMode::Text;
      } else {
        ++i;
      }
    } else {
      *out += line[i++];
    }
  }
}

TEST(RemovalReference, StripCommentsMatchesThePlainRuleOnGeneratedLines) {
  static const char* const kPieces[] = {
      "<",    "!", "-",   "<!-",      "<!--", "-->",   "--",   ">",    "a",
      "text", " ", "<p>", "\x82\xa0", "\r\n", "<!-->", "<<!-", "--->", "0123456789abcdef"};
  std::uint32_t seed = 11;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  MarkupMode mode = MarkupMode::Text;
  MarkupMode referenceMode = MarkupMode::Text;
  for (int lineNumber = 0; lineNumber < 3000; ++lineNumber) {
    std::string line;
    for (std::uint32_t k = next(30); k > 0; --k) line += kPieces[next(std::size(kPieces))];
    const std::size_t capacity = next(4) == 0 ? next(40) : 16384;
    std::string expected;
    ReferenceStripComments(line, capacity, referenceMode, &expected);
    std::vector<unsigned char> out(capacity + 1);
    std::size_t size = capacity;
    StripCommentsLine(Data(line), line.size(), out.data(), &size, mode);
    ASSERT_EQ(Bytes(out.data(), size), expected) << HexBytes(line) << " capacity " << capacity;
    ASSERT_EQ(mode, referenceMode) << HexBytes(line);
  }
}

}  // namespace
