/*
 * Checks the link and image lists of codes 351 to 356 at two levels: whole files run through the
 * converter, and single calls of the attribute scanner on one line. The scanner hands back one
 * finding per call and the place to go on from, while the tag name and scan state stay with the
 * caller, so a tag or comment can run over several lines. A byte-by-byte scanner and a plain
 * converter serve as references. The plain converter calls the tested NextAttribute itself, so it
 * checks the converter around the scanner, not the scanner.
 */
#include "convert/html/link_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/html/markup_chars.h"
#include "tests/html/html_codes.h"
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

const std::string kPageHead = std::string(HtmlPageStart) + HtmlHeadBody + HtmlTableStart;
const std::string kPageFoot = std::string(HtmlTableEnd) + HtmlPageEnd;

// In "NameAtLineEndNotRecognised" the LF does not end the name, so the next line's "href" is the
// first name with a separator and becomes the tag. In "QuotedValueOverLines" the value is handed
// back at the line's end with its LF in it, and the list adds another; the "y" on the next line
// has no attribute name and is dropped. "GreaterEndsQuotedValue" ends at the ">" inside the
// quotes, which leaves "a".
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

// What each call of the scanner hands back over one line.
struct Finding {
  std::string tag, attribute, value;
  bool operator==(const Finding&) const = default;
};

// `state` and `tag` belong to the caller because a tag left open at the end of one line goes on in
// the next call; attribute and value are needed only until they are copied into a Finding.
std::vector<Finding> Scan(const std::string& line, AttributeScanState& state, char* tag) {
  std::vector<Finding> found;
  char attribute[kAttributeNameSize];
  std::vector<char> value(kAttributeValueSize);
  for (const unsigned char* p = Data(line);
       (p = NextAttribute(p, tag, attribute, value.data(), state)) != nullptr;) {
    found.push_back({tag, attribute, value.data()});
  }
  return found;
}

TEST(NextAttributeCalls, HandsBackTagsAttributesAndTextRuns) {
  AttributeScanState state;
  char tag[kAttributeNameSize] = {};
  // The first "x" comes back as a text run with both names empty. The blank after "a" makes it the
  // tag name, and the next name's start hands that back without an attribute. "br" has no
  // separator after it, so it stays in the attribute name. The comment gives no finding of its
  // own.
  const std::string line = std::string("x<a name=n checked href=\"h\">y<br><!--c-->z") + '\0';
  std::vector<Finding> expected = {
      {"", "", "x"}, {"a", "", ""}, {"a", "name", "n"}, {"a", "checked", ""}, {"a", "href", "h"},
      {"a", "", ""}, {"", "", "y"}, {"", "br", ""},     {"", "", "z"},
  };
  EXPECT_EQ(Scan(line, state, tag), expected);
  EXPECT_EQ(state.mode, AttributeScanMode::Text);
}

TEST(NextAttributeCalls, CarriesTagStateAcrossLines) {
  AttributeScanState state;
  char tag[kAttributeNameSize] = {};
  // The line ends inside the quotes, so the tag name, the mode and the kind of quote must all
  // survive for the next line.
  Scan(std::string("<img alt='a b") + '\0', state, tag);
  EXPECT_EQ(state.mode, AttributeScanMode::InTag);
  EXPECT_EQ(state.inTag, TagScanState::InSingleQuoted);
  EXPECT_STREQ(tag, "img");
  // The rest of the quoted value comes back without "alt", because the attribute name is not
  // carried over lines.
  std::vector<Finding> expected = {{"img", "", "c"}, {"img", "src", "p.png"}};
  EXPECT_EQ(Scan(std::string("c' src=p.png>") + '\0', state, tag), expected);
  EXPECT_EQ(state.mode, AttributeScanMode::Text);
  AttributeScanState fresh;
  // A line that starts with its zero byte has no finding at all, so the first call already returns
  // null.
  EXPECT_EQ(NextAttribute(Data(std::string(1, '\0')), tag, tag, tag, fresh), nullptr);
}

TEST(NextAttributeCalls, LongNamesAreCutAndNeverMatch) {
  AttributeScanState state;
  char tag[kAttributeNameSize] = {};
  // The name must be at least kAttributeNameSize - 1 bytes long, or nothing would be cut and the
  // size check below would fail.
  const std::string name(400, 'a');
  std::vector<Finding> found = Scan("<" + name + " href=x>" + '\0', state, tag);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(std::string(tag).size(), kAttributeNameSize - 1);
  EXPECT_EQ(found.back().value, "x");
}

// The attribute scan byte by byte, beside NextAttribute's runs taken at once.
void ReferenceAppend(char* buffer, std::size_t& length, std::size_t size, unsigned char c) {
  // Bytes beyond size - 1 are dropped without a sign, and the buffer stays zero-terminated after
  // each append.
  if (length + 1 >= size) return;
  buffer[length++] = static_cast<char>(c);
  buffer[length] = 0;
}

bool ReferenceStartsWith(const unsigned char* p, const char* text) {
  for (; *text != 0; ++p, ++text) {
    // The line's zero byte differs from each byte of `text`, so the comparison stops there and
    // does not read past the end of the line.
    if (*p != static_cast<unsigned char>(*text)) return false;
  }
  return true;
}

// Returns the place where the next call goes on, or null when `position` is at the zero byte.
// Attribute and value start empty in each call; the tag name and state are kept from the call
// before, also over a line's end.
const unsigned char* ReferenceNextAttribute(const unsigned char* position, char* tagName,
                                            char* attributeName, char* value,
                                            AttributeScanState& state) {
  const unsigned char* p = position;
  if (*p == 0) return nullptr;
  std::size_t nameLength = 0;
  std::size_t valueLength = 0;
  attributeName[0] = 0;
  value[0] = 0;
  auto clearNames = [&] {
    tagName[0] = 0;
    attributeName[0] = 0;
    nameLength = 0;
  };
  while (*p != 0) {
    // This is tested at the start of each call and between text or comment bytes, but not inside
    // the tag loop. A call that resumes within a tag right at "<!-" therefore leaves the tag for a
    // comment.
    if (ReferenceStartsWith(p, "<!-")) {
      if (valueLength > 0) {
        // The text run before the comment is handed back first.
        clearNames();
        state.mode = AttributeScanMode::Comment;
        // Returns with p still on "<!-"; the next call finds it again with an empty value and then
        // skips it.
        return p;
      }
      // Only three bytes are skipped, so the second "-" can belong to the end mark: "<!--->" is a
      // whole comment, while "<!-->" stays open.
      p += 3;
      state.mode = AttributeScanMode::Comment;
      continue;
    }
    switch (state.mode) {
      case AttributeScanMode::Comment:
        if (ReferenceStartsWith(p, "-->")) {
          p += 3;
          state.mode = AttributeScanMode::Text;
        } else {
          ++p;
        }
        continue;
      case AttributeScanMode::Text:
        // Text gathers in `value` up to the next "<", a comment or the line's end, and is cut at
        // kAttributeValueSize.
        if (*p != '<') {
          ReferenceAppend(value, valueLength, kAttributeValueSize, *p);
          ++p;
          continue;
        }
        if (valueLength > 0) {
          clearNames();
          // Returns on the "<", so the run comes back alone and the next call starts the tag with
          // an empty value.
          return p;
        }
        // An empty tag name is what later marks the first name as the tag's, so the previous tag's
        // name must go before a new tag starts.
        clearNames();
        state.mode = AttributeScanMode::InTag;
        state.inTag = TagScanState::BeforeName;
        break;
      case AttributeScanMode::InTag:
        break;
    }
    // The tag loop, from the "<" or from where the tag was left; it stops at ">" in every
    // position, inside quotes too.
    for (; *p != 0; ++p) {
      const unsigned char c = *p;
      if (c == '>') {
        state.mode = AttributeScanMode::Text;
        state.inTag = TagScanState::BeforeName;
        return p + 1;
      }
      switch (state.inTag) {
        case TagScanState::BeforeName:
          if (IsNameStart(c)) {
            nameLength = 0;
            ReferenceAppend(attributeName, nameLength, kAttributeNameSize, c);
            state.inTag = TagScanState::InName;
          }
          break;
        case TagScanState::InName:
          // CR and LF do not end a name but become part of it. If the line ends here, the next
          // call goes on in this state with an empty name and keeps only the part on the new line.
          if (c == '=' || c == ' ' || c == '\t') {
            state.inTag = c == '=' ? TagScanState::AfterEquals : TagScanState::AfterName;
            // For "<a=b " this makes "a" the tag, and the value "b" is handed back with no
            // attribute name.
            if (tagName[0] == 0) {
              // The first name followed by a separator is the tag name.
              std::memcpy(tagName, attributeName, nameLength + 1);
              attributeName[0] = 0;
              nameLength = 0;
            }
          } else {
            ReferenceAppend(attributeName, nameLength, kAttributeNameSize, c);
          }
          break;
        case TagScanState::AfterName:
          if (c == '=') {
            state.inTag = TagScanState::AfterEquals;
          } else if (IsNameStart(c)) {
            // The previous attribute had no value.
            state.inTag = TagScanState::BeforeName;
            // Returns p, not p + 1, so that the next call reads this byte again as the first of
            // its name. The tag name itself is handed back here too, when a name follows it.
            return p;
          }
          break;
        case TagScanState::AfterEquals:
          // Blanks after the equals sign are skipped, and AfterName waits for the sign over blanks
          // before it, so "href = x" reads like "href=x".
          if (c == ' ' || c == '\t') break;
          if (c == '"') {
            state.inTag = TagScanState::InDoubleQuoted;
          } else if (c == '\'') {
            state.inTag = TagScanState::InSingleQuoted;
          } else {
            ReferenceAppend(value, valueLength, kAttributeValueSize, c);
            state.inTag = TagScanState::InBareValue;
          }
          break;
        case TagScanState::InBareValue:
          // Unlike a name, a bare value also ends at CR or LF, so in "<a title=t" with href on the
          // next line the tag goes on with a fresh name.
          if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            state.inTag = TagScanState::BeforeName;
            return p + 1;
          }
          ReferenceAppend(value, valueLength, kAttributeValueSize, c);
          break;
        case TagScanState::InDoubleQuoted:
        case TagScanState::InSingleQuoted: {
          // Only the quote that opened the value closes it; the other kind is kept as part of the
          // value.
          const unsigned char quote = state.inTag == TagScanState::InDoubleQuoted ? '"' : '\'';
          if (c == quote) {
            state.inTag = TagScanState::BeforeName;
            return p + 1;
          }
          ReferenceAppend(value, valueLength, kAttributeValueSize, c);
          break;
        }
      }
    }
    // The line ended inside the tag; the tag goes on with the next line.
    return p;
  }
  // Reached when the line ends in text or in a comment. The value holds the last text run, or is
  // empty in a comment; the call after this one starts at the zero byte and returns null.
  return p;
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

TEST(NextAttributeReference, MatchesTheByteByByteScanOnGeneratedLines) {
  static const char* const kPieces[] = {
      "<",    ">",        "<!--",   "-->",      "<!-",   "-",      "a",   "href", "=",
      " ",    "\t",       "\"",     "'",        "\r",    "\n",     "x y", "<a ",  "<img ",
      "src=", "=\"p q\"", "='r>s'", "\x82\xa0", "text ", "<!-- c", "--",  "<br>", "b=c d"};
  std::uint32_t seed = 5;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  // Each scanner keeps its own state and tag, and neither is reset between lines, so lines also
  // start inside open tags, quotes and comments, and a difference would carry on.
  AttributeScanState state;
  AttributeScanState referenceState;
  char tag[kAttributeNameSize] = {};
  char referenceTag[kAttributeNameSize] = {};
  char attribute[kAttributeNameSize];
  char referenceAttribute[kAttributeNameSize];
  std::vector<char> value(kAttributeValueSize);
  std::vector<char> referenceValue(kAttributeValueSize);
  for (int lineNumber = 0; lineNumber < 3000; ++lineNumber) {
    std::string line;
    // Now and then a run longer than a value may hold.
    if (next(50) == 0) line += "<a href=\"" + std::string(next(600), 'v');
    for (std::uint32_t k = next(30); k > 0; --k) line += kPieces[next(std::size(kPieces))];
    if (next(50) == 0) line += std::string(next(600), next(2) == 0 ? 't' : '-');
    const unsigned char* p = Data(line);
    const unsigned char* r = p;
    for (;;) {
      p = NextAttribute(p, tag, attribute, value.data(), state);
      r = ReferenceNextAttribute(r, referenceTag, referenceAttribute, referenceValue.data(),
                                 referenceState);
      // Compared before the null test, so both scanners must also end the line at the same call.
      ASSERT_EQ(p, r) << HexBytes(line);
      if (p == nullptr) break;
      ASSERT_STREQ(tag, referenceTag) << HexBytes(line);
      ASSERT_STREQ(attribute, referenceAttribute) << HexBytes(line);
      ASSERT_STREQ(value.data(), referenceValue.data()) << HexBytes(line);
      ASSERT_EQ(state.mode, referenceState.mode) << HexBytes(line);
      ASSERT_EQ(state.inTag, referenceState.inTag) << HexBytes(line);
    }
  }
}

// The conversion as the plain rule: every line read into LineBuffer, NextAttribute called until
// it returns none, and the entry of each finding written as it comes.
std::int32_t ReferenceLinkList(const char* inputName, const char* outputName, std::int32_t code) {
  // Expects a code from 351 to 356, as the loop in the test passes; another code would write no
  // entry.
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextText, &in, &out)) return -1;
  auto write = [&](const std::string& text) {
    // The text goes through a text stream here as well, so its LF becomes CR LF on disk and the
    // results are compared without OnDisk.
    platform::WriteBytes(*out, text.data(), text.size());
  };
  const bool page = code == 351 || code == 352;
  if (page) write(std::string(HtmlPageStart) + HtmlHeadBody + HtmlTableStart);
  // The name buffers and the state live outside the line loop because a tag may begin on one line
  // and its href or src follow on a later one.
  char tagName[kAttributeNameSize] = {};
  char attributeName[kAttributeNameSize] = {};
  std::vector<char> valueBuffer(kAttributeValueSize);
  char* value = valueBuffer.data();
  AttributeScanState state;
  while (ReadFilterLine(in) > 0) {
    for (const unsigned char* p = LineBuffer;
         (p = NextAttribute(p, tagName, attributeName, value, state)) != nullptr;) {
      // Skips the findings that only report a tag or a valueless attribute, and also href='' with
      // nothing between the quotes.
      if (value[0] == 0) continue;
      const bool link = WordIs(tagName, "a") && WordIs(attributeName, "href");
      const bool image = WordIs(tagName, "img") && WordIs(attributeName, "src");
      const std::string v = value;
      if (link && code == 351) {
        write("<tr><td><a href=\"" + v + "\">" + v + "</a>\n");
      } else if (image && code == 352) {
        write("<tr><td><img src=\"" + v + "\">" + v + "\n");
      } else if ((link && (code == 353 || code == 355)) ||
                 (image &&
                  (code == 354 || code == 355 || (code == 356 && HasImageExtension(value))))) {
        write(v + "\n");
      }
    }
  }
  if (page) write(std::string(HtmlTableEnd) + HtmlPageEnd);
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}

using LinkListReference = testing_support::WorkDirTest;

// Documents of markup pieces, now and then with a line longer than a line read holds (so that
// it is read in parts) and long enough to be read in several windows of the stream.
TEST_F(LinkListReference, MatchesThePlainRuleOnGeneratedDocuments) {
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
    // Documents 0, 10, 20, 30, 40 and 50 get 2000 lines, the others 1 to 40.
    const std::uint32_t lines = document % 10 == 0 ? 2000 : 1 + next(40);
    for (std::uint32_t line = 0; line < lines; ++line) {
      // About one line in 300 starts with an open quoted value of up to 39999 bytes, far more than
      // the value buffer is meant to hold.
      if (next(300) == 0) input += "<a href=\"" + std::string(next(40000), 'v');
      for (std::uint32_t k = next(25); k > 0; --k) {
        const char* piece = kPieces[next(std::size(kPieces))];
        input += *piece == 0 ? std::string(1, '\0') : std::string(piece);
      }
      input += next(4) == 0 ? "\n" : "\r\n";
    }
    for (int code = 351; code <= 356; ++code) {
      const std::string got = RunCode(code, input);
      const std::string expected = testing_support::RunFileConverter(
          [code](const char* in, const char* out) { return ReferenceLinkList(in, out, code) == 1; },
          input);
      ASSERT_EQ(got, expected) << "code " << code << ", document " << document;
    }
  }
}

// A zero byte ends its line; the converter finds it once per input window. Zero bytes on
// every side of the first window's end: in lines that lie whole in a window, in the line that
// crosses its end and in the lines after it.
TEST_F(LinkListReference, ZeroBytesAroundTheEndOfAWindow) {
  std::string lines;
  // The numbers differ from line to line, so a lost, repeated or shifted entry shows in the
  // comparison.
  for (int k = 0; lines.size() < 2 * platform::kStreamBufferSize; ++k) {
    lines += "<a href=v" + std::to_string(k) + " x>t<img src='w" + std::to_string(k) + ".png'>\n";
  }
  const std::size_t windowEnd = platform::kStreamBufferSize - 1;  // raw bytes of a text read
  // Tries 97 positions, from 48 bytes before the window's end to 48 after it; a line is shorter
  // than that, so the zero byte also falls in the neighbouring lines.
  for (std::size_t at = windowEnd - 48; at <= windowEnd + 48; ++at) {
    std::string input = lines;
    // The zero byte replaces a byte instead of being inserted, so line lengths and the place of
    // the window's end stay the same for each position.
    input[at] = '\0';
    input[at + 90] = '\0';  // a second one in a later line
    for (int code : {353, 354, 355}) {
      const std::string expected = testing_support::RunFileConverter(
          [code](const char* in, const char* out) { return ReferenceLinkList(in, out, code) == 1; },
          input);
      ASSERT_EQ(RunCode(code, input), expected) << "code " << code << ", zero at " << at;
    }
  }
}

}  // namespace
