/*
 * Checks the two markup conversions, comment stripping (code 341) and the fuller clean-up (code
 * 342), through whole files and then one line at a time. The file tests compare what RunCode
 * returns with a table. The line tests pass a size that goes in as the capacity and comes back as
 * the count of bytes written, and a MarkupMode that carries the state from one line to the next.
 * The generated tests run the routines beside slow references, with a separate mode on either
 * side, so a difference in text or mode shows at the line where it arises.
 */
#include "convert/html/markup_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/core/sjis.h"
#include "convert/html/markup_chars.h"
#include "tests/html/html_codes.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using html_test::Bytes;
using html_test::Data;
using html_test::RunCode;
using testing_support::HexBytes;

// The expected text is compared byte for byte with no line-end translation, so CR LF is spelled
// out in it.
struct RemovalCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;
};

class RemovalFiles : public testing_support::WorkDirTest,
                     public ::testing::WithParamInterface<RemovalCase> {};

// An empty input is a success too: result 1, status OK and no output.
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

// With code 341 an unclosed comment swallows the rest of the document, and text before and after a
// comment over several lines is joined: "a<!-- b", "c", " -->d" gives "ad".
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

// With code 342 comments and "<![" sections share one state, so "]>" also closes a comment: "<!--
// a ]>b -->" leaves "b -->". Spans go with their contents, ruby tags go but what they enclose
// stays, and a style attribute is cut out of its tag together with the blank before it.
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

// The missing input must be noticed before an output file is created. Writing in.txt afterwards
// lets the second call get past the input and fail on the output directory.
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

// The steps form one chain, so their order matters: each line begins in the mode the line before
// it left. An open quote is not part of that mode: " style='q" is dropped to its end, yet the next
// line's "'" is copied as an ordinary byte of the tag.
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
    // The size was overwritten with the count written, so it must be set to the capacity again
    // before the next call.
    size = sizeof out;
    StripCommentsLine(Data(""), 0, out, &size, mode);
    EXPECT_EQ(size, 0u);
  }
}

// Every capacity with guard bytes: nothing past the area, and the output is a prefix of the
// unlimited result.
TEST(RemovalLines, NeverPassTheCapacity) {
  // The line holds a style attribute, a span, a comment and ruby tags, so that the shrinking
  // capacity cuts the output at various points around them.
  const std::string line = "a<p style=x id=y>b<span>c</span>d<!-- e -->f<ruby>g</ruby><i>h";
  for (bool clean : {false, true}) {
    unsigned char full[128];
    std::size_t fullSize = sizeof full;
    MarkupMode mode = MarkupMode::Text;
    (clean ? CleanMarkupLine : StripCommentsLine)(Data(line), line.size(), full, &fullSize, mode);
    for (std::size_t capacity = 0; capacity <= fullSize + 2; ++capacity) {
      std::vector<unsigned char> area(capacity + 16, 0xA5);
      std::size_t size = capacity;
      // The previous call may have stopped inside a tag or a span, so each capacity starts again
      // from Text.
      mode = MarkupMode::Text;
      (clean ? CleanMarkupLine : StripCommentsLine)(Data(line), line.size(), area.data(), &size,
                                                    mode);
      ASSERT_LE(size, capacity);
      for (std::size_t k = capacity; k < area.size(); ++k) ASSERT_EQ(area[k], 0xA5);
      ASSERT_EQ(Bytes(area.data(), size), Bytes(full, size));
      // Below the full size the output may be any prefix that fits; from the full size on it must
      // be complete.
      if (capacity >= fullSize) {
        ASSERT_EQ(size, fullSize);
      }
    }
  }
}

// A plain reference of comment removal, byte by byte, beside the routine's searching copy.
void ReferenceStripComments(const std::string& line, std::size_t capacity, MarkupMode& mode,
                            std::string* out) {
  // The opening is tested before the mode, so inside a comment it merely uses up three bytes.
  // Since it takes "<!-" and not "<!--", "<!-->" leaves "->" behind and the comment stays open,
  // while "<!--->" leaves "-->" and closes. The loop stops as soon as the output is full: with
  // capacity 1, "a<!-" ends after "a" with the mode still Text.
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

// The references run beside each form of the routines.
using RemovalReference = testing_support::FormWorkDirTest;

INSTANTIATE_TEST_SUITE_P(Forms, RemovalReference, testing_support::kBothForms,
                         testing_support::FormName);

TEST_P(RemovalReference, StripCommentsMatchesThePlainRuleOnGeneratedLines) {
  static const char* const kPieces[] = {
      "<",    "!", "-",   "<!-",      "<!--", "-->",   "--",   ">",    "a",
      "text", " ", "<p>", "\x82\xa0", "\r\n", "<!-->", "<<!-", "--->", "0123456789abcdef"};
  std::uint32_t seed = 11;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  // Both modes live across the 3000 lines, so comments left open by one line are tested on the
  // next.
  MarkupMode mode = MarkupMode::Text;
  MarkupMode referenceMode = MarkupMode::Text;
  for (int lineNumber = 0; lineNumber < 3000; ++lineNumber) {
    std::string line;
    for (std::uint32_t k = next(30); k > 0; --k) line += kPieces[next(std::size(kPieces))];
    // About a quarter of the lines get a capacity of 0 to 39, which stops the routine in mid-line;
    // the mode it stops with is compared too.
    const std::size_t capacity = next(4) == 0 ? next(40) : 16384;
    std::string expected;
    ReferenceStripComments(line, capacity, referenceMode, &expected);
    // The spare byte keeps the area from being empty when the capacity is 0.
    std::vector<unsigned char> out(capacity + 1);
    std::size_t size = capacity;
    StripCommentsLine(Data(line), line.size(), out.data(), &size, mode);
    ASSERT_EQ(Bytes(out.data(), size), expected) << HexBytes(line) << " capacity " << capacity;
    ASSERT_EQ(mode, referenceMode) << HexBytes(line);
  }
}

// A plain reference of the markup clean-up: one step at a time, every tag word read into a
// string and compared in lower case, the line walked a byte or a character at a time.
class ReferenceCleanMarkup {
 public:
  // The line, the mode and the output are held by reference or pointer and must outlive Run, which
  // updates the caller's mode in place.
  ReferenceCleanMarkup(const std::string& line, std::size_t capacity, MarkupMode& mode,
                       std::string* out)
      : line_(line), capacity_(capacity), mode_(mode), out_(out) {}

  // Each round moves i_ forward by at least one byte, which is what ends the loop when the output
  // does not fill up.
  void Run() {
    const std::size_t length = line_.size();
    while (i_ < length && out_->size() < capacity_) {
      // This test comes before the mode is looked at, so it overrides a carried mode: a line that
      // begins with "<!-" inside an open span turns to Comment, and after the comment's end the
      // mode is Text, not OpenSpan. Within a line, EndSpan runs past such an opening without
      // seeing it.
      if (line_.compare(i_, 3, "<!-") == 0 || line_.compare(i_, 3, "<![") == 0) {
        i_ += 3;
        mode_ = MarkupMode::Comment;
        continue;
      }
      const auto c = static_cast<unsigned char>(line_[i_]);
      std::size_t stop = 0;
      switch (mode_) {
        case MarkupMode::Comment:
          if (line_.compare(i_, 3, "-->") == 0) {
            i_ += 3;
            mode_ = MarkupMode::Text;
          } else if (line_.compare(i_, 2, "]>") == 0) {
            i_ += 2;
            // Both endings lead to Text even if the comment began inside a tag, as the earlier
            // mode is not kept.
            mode_ = MarkupMode::Text;
          } else if (IsShiftJisLead(c) && i_ + 1 < length &&
                     IsShiftJisTrail(static_cast<unsigned char>(line_[i_ + 1]))) {
            // Stepping over the pair keeps a trail byte 0x5D from being taken for "]": in 0x83
            // 0x5D ">" no section ends. A lead byte without a trail counts as a single byte.
            i_ += 2;
          } else {
            ++i_;
          }
          break;
        case MarkupMode::Tag:
          if (c == '>') {
            CopyTo(i_ + 1);
            mode_ = MarkupMode::Text;
          } else if (Lower(Word(i_ + 1, ">=", &stop)) == "style") {
            SkipStyle();
          } else {
            CopyTo(stop);
          }
          break;
        case MarkupMode::OpenSpan:
          // A span carried from an earlier line lets CR end the word, so "</span" before CR LF
          // closes it.
          EndSpan(i_, ">\r\n");
          break;
        case MarkupMode::RubyTag:
          SkipToGreater(i_);
          break;
        case MarkupMode::Text:
        default:
          if (c != '<') {
            CopyTo(i_ + 1);
            break;
          }
          // Blanks after "<" are passed over, so "< span>" counts as a span, while "<spanner>"
          // gives a different word and is copied.
          const std::string word = Lower(Word(i_ + 1, ">\r\n", &stop));
          if (word == "span") {
            // On the opening line CR does not end the word: "</span" before CR LF reads as "/span"
            // plus CR and the span stays open. Before a bare LF it closes, because LF is a blank.
            EndSpan(i_ + 1, ">");
          } else if (word == "ruby" || word == "/ruby") {
            SkipToGreater(stop);
          } else {
            // This copies "<" and the word but not the byte that ended it, which the Tag mode
            // needs as its next separator or ">".
            CopyTo(stop);
            mode_ = MarkupMode::Tag;
          }
          break;
      }
    }
  }

 private:
  // LF counts as a blank but CR does not, so CR ends a word only where the caller lists it among
  // the stops.
  static bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
    return s;
  }

  // The word after blanks from `from`: up to a zero byte, a blank, a byte of `stops`, the end
  // of the line, or 255 bytes; *stop is where it ended.
  std::string Word(std::size_t from, const std::string& stops, std::size_t* stop) const {
    std::size_t p = from;
    while (p < line_.size() && Blank(line_[p])) ++p;
    std::string word;
    // A longer word is cut at 255 bytes. Inside a tag the next round then starts at byte 256 and
    // takes it for a separator.
    while (p < line_.size() && word.size() < 255) {
      const char c = line_[p];
      if (c == 0 || Blank(c) || stops.find(c) != std::string::npos) break;
      word += c;
      ++p;
    }
    *stop = p;
    return word;
  }

  void CopyTo(std::size_t stop) {
    // When room runs short i_ advances only by what was written, so the output is full and Run
    // stops. stop must not lie before i_.
    const std::size_t count = std::min(stop - i_, capacity_ - out_->size());
    out_->append(line_, i_, count);
    i_ += count;
  }

  // A ruby tag is dropped up to its ">", or to the end of the line, which leaves RubyTag.
  void SkipToGreater(std::size_t from) {
    const std::size_t gt = line_.find('>', from);
    if (gt == std::string::npos) {
      i_ = line_.size();
      mode_ = MarkupMode::RubyTag;
    } else {
      i_ = gt + 1;
      mode_ = MarkupMode::Text;
    }
  }

  // Drops everything up to the first "<" whose word is "/span" and that tag's ">".
  void EndSpan(std::size_t from, const std::string& stops) {
    // Nesting is not counted: "<span>a<span>b</span>c</span>" ends at the first "</span>" and
    // leaves "c</span>".
    for (std::size_t j = from; j < line_.size(); ++j) {
      if (line_[j] != '<') continue;
      std::size_t stop = 0;
      if (Lower(Word(j + 1, stops, &stop)) != "/span") continue;
      const std::size_t gt = line_.find('>', stop);
      // Without a ">" on this line the rest of the line is dropped but the mode still becomes
      // Text, so a ">" that opens the next line is copied.
      i_ = gt == std::string::npos ? line_.size() : gt + 1;
      mode_ = MarkupMode::Text;
      return;
    }
    i_ = line_.size();
    mode_ = MarkupMode::OpenSpan;
  }

  // Drops a style attribute from the byte before its name: the name, "=" and the value.
  void SkipStyle() {
    // i_ is at the byte before the name, so the scan for "=" passes over the name and the blanks
    // after it. If ">" comes first there is no value, and the ">" itself is kept.
    std::size_t p = i_;
    while (p < line_.size() && line_[p] != '>' && line_[p] != '=') ++p;
    if (p < line_.size() && line_[p] == '=') {
      // An unquoted value runs to a space, a tab or ">", not to a line end: from "<p style=x" and
      // CR LF just "<p" remains.
      ++p;
      while (p < line_.size() && (line_[p] == ' ' || line_[p] == '\t')) ++p;
      if (p < line_.size() && (line_[p] == '"' || line_[p] == '\'')) {
        const std::size_t close = line_.find(line_[p], p + 1);
        // A quote that does not close on this line takes the rest of it, and the mode stays Tag.
        p = close == std::string::npos ? line_.size() : close + 1;
      } else {
        while (p < line_.size() && line_[p] != ' ' && line_[p] != '\t' && line_[p] != '>') ++p;
      }
    }
    i_ = p;
  }

  const std::string& line_;
  std::size_t capacity_;
  MarkupMode& mode_;
  std::string* out_;
  // Index of the next unread byte of the line; what lies before it has been copied or dropped.
  std::size_t i_ = 0;
};

TEST_P(RemovalReference, CleanMarkupMatchesThePlainRuleOnGeneratedLines) {
  // These are std::string and not char pointers because one piece is a zero byte. The two long
  // pieces bring a word to the 255-byte limit, one of them with "<" as the last byte that still
  // fits.
  static const std::string kPieces[] = {
      "<",
      ">",
      "<span",
      "</span>",
      "<SPAN x>",
      "</Span",
      "<ruby>",
      "</RUBY",
      "<ruby",
      " style",
      "STYLE",
      "style=",
      " style='a",
      "\"b c\"",
      "'",
      "\"",
      "=",
      " ",
      "\t",
      "\n",
      "\r\n",
      "\r",
      "<p",
      "<td class=x",
      " s",
      "S",
      "a",
      "text ",
      "<!-",
      "<!--",
      "<![",
      "-->",
      "-",
      "]>",
      "]",
      "\x83\x5d",
      "\x81",
      "\x82\xa0",
      "\xe0",
      std::string(1, '\0'),
      "< style=x",
      "0123456789abcdef",
      std::string(255, 'w'),
      std::string(254, 'v') + "<",
  };
  std::uint32_t seed = 29;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  MarkupMode mode = MarkupMode::Text;
  MarkupMode referenceMode = MarkupMode::Text;
  for (int lineNumber = 0; lineNumber < 20000; ++lineNumber) {
    std::string line;
    for (std::uint32_t k = next(24); k > 0; --k) {
      const std::string& piece = kPieces[next(std::size(kPieces))];
      // The long pieces are rare, so that most lines are short and dense with markup.
      if (piece.size() > 100 && next(8) != 0) continue;
      line += piece;
    }
    const std::size_t capacity = next(4) == 0 ? next(40) : 16384;
    std::string expected;
    ReferenceCleanMarkup(line, capacity, referenceMode, &expected).Run();
    std::vector<unsigned char> out(capacity + 1);
    std::size_t size = capacity;
    CleanMarkupLine(Data(line), line.size(), out.data(), &size, mode);
    // The text is checked before the mode, and the first mismatch ends the test, since later lines
    // would start from differing modes.
    ASSERT_EQ(Bytes(out.data(), size), expected) << HexBytes(line) << " capacity " << capacity;
    ASSERT_EQ(mode, referenceMode) << HexBytes(line);
  }
}

}  // namespace
