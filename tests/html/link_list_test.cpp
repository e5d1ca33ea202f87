#include "convert/html/link_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/html/markup_chars.h"
#include "tests/html/html_codes.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using html_test::Data;
using html_test::RunCode;
using testing_support::HexBytes;

// Output streams are text: each LF reaches the file as CR LF.
std::string OnDisk(std::string text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

struct LinkCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;  // before LF becomes CR LF
};

class LinkFiles : public testing_support::WorkDirTest,
                  public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkFiles, Lists) {
  const LinkCase& c = GetParam();
  std::int32_t result = 0;
  std::string got = RunCode(c.code, c.input, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(FilterStatus(), kStatusOk);
  EXPECT_EQ(got, OnDisk(c.expected)) << HexBytes(got);
}

// A tag name and an attribute name longer than a name buffer holds.
std::string LongNames() {
  std::string s = "<";
  s.append(300, 'a');
  s += " href=x><a ";
  s.append(300, 'h');
  s += "=y href=z>";
  return s;
}

const std::string kPageHead = std::string(HtmlPageStart) + HtmlHeadBody + HtmlTableStart;
const std::string kPageFoot = std::string(HtmlTableEnd) + HtmlPageEnd;

INSTANTIATE_TEST_SUITE_P(
    Lists, LinkFiles,
    ::testing::Values(
        LinkCase{"HrefsAnyCase", 353, "<A HREF='x.html'>X</A> <a name=top href=y.html>",
                 "x.html\ny.html\n"},
        LinkCase{"MixedInOrder", 355, "<img src=a.png><a href=b.html>", "a.png\nb.html\n"},
        LinkCase{"ImagesOnly", 354, "<a href=b.html><IMG alt=x SRC=\"c d.gif\">", "c d.gif\n"},
        LinkCase{"ImageExtensions", 356,
                 "<img src=pic.JPG><img src=.png><img src=pic.bmp><img src='pic.gif?x=1'>"
                 "<img src=noextension><img src=a.b/c.jpeg>",
                 "pic.JPG\n.png\na.b/c.jpeg\n"},
        LinkCase{"EmptyValues", 353, "<a href=''><a href><a href=\"\">", ""},
        LinkCase{"EarlierAttributes", 353, "<a target=_blank href=z>", "z\n"},
        LinkCase{"ValuelessAttributeBefore", 353, "<a download href=d>", "d\n"},
        LinkCase{"GreaterEndsQuotedValue", 353, "<a href='a>b'>", "a\n"},
        LinkCase{"CommentsHide", 353, "<!-- <a href=x> -->t<!-- --><a href=q>\n", "q\n"},
        LinkCase{"CommentOverLinesHides", 353, "<!--\n<a href=x>\n--><a href=y>\n", "y\n"},
        LinkCase{"NameAtLineEndNotRecognised", 353, "<a\nhref=x>\n", ""},
        LinkCase{"TagOverLines", 353, "<a title=t\nhref=h>\n", "h\n"},
        LinkCase{"QuotedValueOverLines", 353, "<a href=\"x\ny\">\n", "x\n\n"},
        LinkCase{"EndTagsAndTextNeverMatch", 353, "a href=x </a><b href=z>", ""},
        LinkCase{"CrLfInput", 353, "<a href=u\r\nclass=c>\r\n", "u\n"},
        LinkCase{"KanjiValue", 353, "<a href=\x93\xfa\x96\x7b.html>", "\x93\xfa\x96\x7b.html\n"},
        LinkCase{"LinkPage", 351, "<a href=x.html>X</a>",
                 kPageHead + "<tr><td><a href=\"x.html\">x.html</a>\n" + kPageFoot},
        LinkCase{"LinkPageEmpty", 351, "no links <img src=a.gif>", kPageHead + kPageFoot},
        LinkCase{"LongNamesNeverMatch", 353, LongNames(), "z\n"},
        LinkCase{"ImagePage", 352, "<img src=a.gif><a href=x>",
                 kPageHead + "<tr><td><img src=\"a.gif\">a.gif\n" + kPageFoot}),
    [](const auto& info) { return std::string(info.param.name); });

using LinkOpen = testing_support::WorkDirTest;

TEST_F(LinkOpen, OpenFailuresAnswerMinusOne) {
  EXPECT_EQ(ConvertLinkList("missing.txt", "out.txt", 351), -1);
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  // The output must not be created when the input cannot be opened.
  EXPECT_FALSE(testing_support::FileExists("out.txt"));
  testing_support::WriteFileBytes("in.txt", "x");
  EXPECT_EQ(ConvertLinkList("in.txt", "no-such-dir/out.txt", 353), -1);
  EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
}

TEST(ImageExtension, ComparesTheWholeExtension) {
  for (const char* yes : {"a.gif", "b.JPG", "c.jpeg", "d.PnG", ".png", "x.y.gif"}) {
    EXPECT_TRUE(HasImageExtension(yes)) << yes;
  }
  // Only what follows the last dot counts, and it must match whole: "a.gifs" and "a.gif?x=1" fail,
  // and "gif" has no dot.
  for (const char* no : {"a.bmp", "a.gif?x=1", "noextension", "a.gif.", "a.gifs", "gif"}) {
    EXPECT_FALSE(HasImageExtension(no)) << no;
  }
}

// The scan as a sequence of calls, each finding one attribute, written from the rules
// (strings instead of the converter's walk over the line). A call begins with the attribute
// name and the value empty, and looks for "<!-" at every byte outside a tag but inside a tag
// only where it begins; the tag's name lives on from call to call and from line to line.
struct ReferenceScan {
  enum class Where { Text, Comment, Tag } where = Where::Text;
  TagScanState inTag = TagScanState::BeforeName;
  std::string tag;

  // One call from `pos` of `line` (which holds no zero byte); false at the line's end.
  bool Call(const std::string& line, std::size_t& pos, std::string& attribute, std::string& value) {
    if (pos >= line.size()) return false;
    attribute.clear();
    value.clear();
    auto opens = [&](std::size_t at) { return line.compare(at, 3, "<!-") == 0; };
    while (pos < line.size()) {
      if (opens(pos)) {
        if (!value.empty()) {  // the text before it is a finding of its own
          tag.clear();
          where = Where::Comment;
          return true;
        }
        pos += 3;
        where = Where::Comment;
        continue;
      }
      if (where == Where::Comment) {
        if (line.compare(pos, 3, "-->") == 0) {
          pos += 3;
          where = Where::Text;
        } else {
          ++pos;
        }
        continue;
      }
      if (where == Where::Text) {
        if (line[pos] != '<') {
          value += line[pos++];
          continue;
        }
        tag.clear();
        if (!value.empty()) return true;
        where = Where::Tag;
        inTag = TagScanState::BeforeName;
      }
      // Inside the tag: no comment test up to the end of this call.
      for (; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '>') {
          where = Where::Text;
          inTag = TagScanState::BeforeName;
          ++pos;
          return true;
        }
        const bool blank = c == ' ' || c == '\t';
        const bool nameStart = IsNameStart(static_cast<unsigned char>(c));
        switch (inTag) {
          case TagScanState::BeforeName:
            if (nameStart) {
              attribute = c;
              inTag = TagScanState::InName;
            }
            break;
          case TagScanState::InName:
            if (c == '=' || blank) {
              inTag = c == '=' ? TagScanState::AfterEquals : TagScanState::AfterName;
              if (tag.empty()) {
                tag = attribute;
                attribute.clear();
              }
            } else {
              attribute += c;
            }
            break;
          case TagScanState::AfterName:
            if (c == '=') {
              inTag = TagScanState::AfterEquals;
            } else if (nameStart) {
              inTag = TagScanState::BeforeName;
              return true;  // a name without a value; this byte begins the next call
            }
            break;
          case TagScanState::AfterEquals:
            if (c == '"' || c == '\'') {
              inTag = c == '"' ? TagScanState::InDoubleQuoted : TagScanState::InSingleQuoted;
            } else if (!blank) {
              value += c;
              inTag = TagScanState::InBareValue;
            }
            break;
          default: {
            const bool ends = inTag == TagScanState::InDoubleQuoted ? c == '"'
                              : inTag == TagScanState::InSingleQuoted
                                  ? c == '\''
                                  : blank || c == '\n' || c == '\r';
            if (ends) {
              inTag = TagScanState::BeforeName;
              ++pos;
              return true;
            }
            value += c;
          }
        }
      }
      return true;  // the line ended inside the tag
    }
    return true;
  }
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(AsciiToLower(static_cast<unsigned char>(c)));
  return s;
}

// The conversion from the reference scan: the lines as the text stream reads them, each up to
// its first zero byte, and the entry of every finding written as it comes.
std::string ReferenceLinkList(const std::string& input, std::int32_t code) {
  std::string text;  // CR LF read as LF; the text stream stops at 0x1A
  for (std::size_t k = 0; k < input.size() && input[k] != '\x1a'; ++k) {
    if (input[k] == '\r' && k + 1 < input.size() && input[k + 1] == '\n') continue;
    text += input[k];
  }
  std::string out;
  const bool page = code == 351 || code == 352;
  if (page) out += std::string(HtmlPageStart) + HtmlHeadBody + HtmlTableStart;
  ReferenceScan scan;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t length = text.find('\n', start);
    length = length == std::string::npos ? text.size() - start : length - start + 1;
    if (length > kMaxLineBytes) length = kMaxLineBytes;
    std::string line = text.substr(start, length);
    start += length;
    line = line.substr(0, line.find('\0'));
    std::string attribute, value;
    for (std::size_t pos = 0; scan.Call(line, pos, attribute, value);) {
      if (value.empty()) continue;
      const bool link = Lower(scan.tag) == "a" && Lower(attribute) == "href";
      const bool image = Lower(scan.tag) == "img" && Lower(attribute) == "src";
      if (link && code == 351) {
        out += "<tr><td><a href=\"" + value + "\">" + value + "</a>\n";
      } else if (image && code == 352) {
        out += "<tr><td><img src=\"" + value + "\">" + value + "\n";
      } else if ((link && (code == 353 || code == 355)) ||
                 (image && (code == 354 || code == 355 ||
                            (code == 356 && HasImageExtension(value.c_str()))))) {
        out += value + "\n";
      }
    }
  }
  if (page) out += std::string(HtmlTableEnd) + HtmlPageEnd;
  return OnDisk(out);
}

using LinkListReference = testing_support::FormWorkDirTest;

INSTANTIATE_TEST_SUITE_P(Forms, LinkListReference, testing_support::kBothForms,
                         testing_support::FormName);

// Documents of markup pieces, now and then with a line longer than a line read holds (so that
// it is read in parts) and long enough to be read in several windows of the stream.
TEST_P(LinkListReference, MatchesThePlainRuleOnGeneratedDocuments) {
  static const char* const kPieces[] = {
      "<",        ">",        "<!--",      "-->",     "<!-",      "-",     "--",   "<!-->",
      "a",        "A",        "href",      "HREF",    "img",      "IMG",   "src",  "SrC",
      "=",        " ",        "\t",        "\"",      "'",        "\r",    "\n",   "\r\n",
      "<a ",      "<A\t",     "<img ",     "<IMG\t",  "href=",    "src=",  " = ",  "=\"p.gif\"",
      "='r>s'",   "x.png",    ".JPEG",     "y.Gif",   "\x82\xa0", "text ", "_",    "/",
      "<br>",     "b=c d",    "hreff=",    "srcs=",   "<a",       "<img",  "</a>", "<a=b ",
      "\x93\xfa", "<a href=", "<img src=", "u.jpg\n", ""};  // "" stands for a zero byte
  std::uint32_t seed = 11;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (int document = 0; document < 60; ++document) {
    std::string input;
    const std::uint32_t lines = document % 10 == 0 ? 2000 : 1 + next(40);
    for (std::uint32_t line = 0; line < lines; ++line) {
      if (next(300) == 0) input += "<a href=\"" + std::string(next(40000), 'v');
      for (std::uint32_t k = next(25); k > 0; --k) {
        const char* piece = kPieces[next(std::size(kPieces))];
        input += *piece == 0 ? std::string(1, '\0') : std::string(piece);
      }
      input += next(4) == 0 ? "\n" : "\r\n";
    }
    for (int code = 351; code <= 356; ++code) {
      ASSERT_EQ(RunCode(code, input), ReferenceLinkList(input, code))
          << "code " << code << ", document " << document;
    }
  }
}

// A zero byte ends its line; the converter finds it once per input window. Zero bytes on
// every side of the first window's end: in lines that lie whole in a window, in the line that
// crosses its end and in the lines after it.
TEST_P(LinkListReference, ZeroBytesAroundTheEndOfAWindow) {
  std::string lines;
  for (int k = 0; lines.size() < 2 * platform::kStreamBufferSize; ++k) {
    lines += "<a href=v" + std::to_string(k) + " x>t<img src='w" + std::to_string(k) + ".png'>\n";
  }
  const std::size_t windowEnd = platform::kStreamBufferSize - 1;  // raw bytes of a text read
  for (std::size_t at = windowEnd - 48; at <= windowEnd + 48; ++at) {
    std::string input = lines;
    input[at] = '\0';
    input[at + 90] = '\0';  // a second one in a later line
    for (int code : {353, 354, 355}) {
      ASSERT_EQ(RunCode(code, input), ReferenceLinkList(input, code))
          << "code " << code << ", zero at " << at;
    }
  }
}

}  // namespace
