/*
 * Checks the filter that removes comments and the one that turns line comments into block
 * comments, by running each over an input and comparing its whole output. A table pins single
 * rules on short texts, while generated, dense and window-edge inputs are compared with
 * CommentReference, a state machine that takes the same strip choice. A change to a comment rule
 * therefore has to reach both the table and that reference. The table and the open-failure test
 * run once; the other tests run once per form.
 */
#include "convert/lines/source_comments.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "convert/core/filter_stream.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::HexBytes;
using testing_support::RunFileConverter;

// One table row, run through the filter that strip selects. The name becomes part of the test's
// name, so it must be unique in the table and hold only what GoogleTest accepts there.
struct CommentCase {
  const char* name;
  bool strip;  // 231 when true, 232 otherwise
  std::string input;
  std::string expected;
};

class SourceComments : public testing_support::WorkDirTest,
                       public ::testing::WithParamInterface<CommentCase> {};

TEST_P(SourceComments, Converts) {
  const CommentCase& c = GetParam();
  // Starts false so that the check below passes only if the run itself reports success.
  bool ok = false;
  std::string got =
      RunFileConverter(c.strip ? StripSourceComments : ConvertLineComments, c.input, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FilterStatus(), kStatusOk);
  // Compared as text, with the hex form added on failure, where CR and the double-byte characters
  // are easier to tell apart.
  EXPECT_EQ(got, c.expected) << HexBytes(got);
}

// The katakana so: its trail byte 0x5C is a backslash to the scanner.
const std::string kSo = "\x83\x5c";

INSTANTIATE_TEST_SUITE_P(
    Table, SourceComments,
    ::testing::Values(
        // Removal (231).
        CommentCase{"BlockRemoved", true, "a = 1; /* one */\n", "a = 1; \n"},
        CommentCase{"BlockKeepsItsLfs", true, "a/* 1\r\n 2\r\n 3 */b\n", "a\n\nb\n"},
        CommentCase{"LineCommentTakesCr", true, "x // note\r\ny\r\n", "x \ny\r\n"},
        CommentCase{"StarsBeforeClose", true, "a/***x**/b", "ab"},
        CommentCase{"StarThenLf", true, "a/* *\n*/b", "a\nb"},
        CommentCase{"SlashStarSlashIsOpen", true, "a/*/b*/c", "ac"},
        CommentCase{"LineCommentInBlock", true, "a/* // x */b\n", "ab\n"},
        CommentCase{"BlockInLineComment", true, "a // /* x\nb */c\n", "a \nb */c\n"},
        CommentCase{"MarkersInString", true, "s = \"/* not a comment */\";\n",
                    "s = \"/* not a comment */\";\n"},
        CommentCase{"EscapedQuoteInString", true, "s = \"a\\\"//b\"; // c\n",
                    "s = \"a\\\"//b\"; \n"},
        CommentCase{"EscapedBackslashEndsBeforeQuote", true, "\"a\\\\\"//c\n", "\"a\\\\\"\n"},
        CommentCase{"EscapedQuoteOutsideString", true, "\\\"//c\n", "\\\"\n"},
        CommentCase{"BackslashGivesBackSlash", true, "\\//c\n", "\\\n"},
        CommentCase{"SlashGivesBackQuote", true, "a/\"//\"\n", "a/\"//\"\n"},
        CommentCase{"DivisionKept", true, "a / b\n", "a / b\n"},
        CommentCase{"SoBeforeClosingQuote", true, "\"" + kSo + "\"//x\"\n",
                    "\"" + kSo + "\"//x\"\n"},
        CommentCase{"SingleQuotesNotRecognised", true, "c = '\"'; // x\n", "c = '\"'; // x\n"},
        CommentCase{"UnterminatedString", true, "\"abc", "\"abc"},
        CommentCase{"UnterminatedBlock", true, "ab/* c\nd", "ab\n"},
        CommentCase{"LineCommentAtEnd", true, "ab// c", "ab"},
        CommentCase{"SlashAtEnd", true, "a /", "a /"}, CommentCase{"StripEmpty", true, "", ""},
        // Conversion (232).
        CommentCase{"LineToBlock", false, "x; // note\r\n", "x; /* note*/\r\n"},
        CommentCase{"EndsAtLoneCr", false, "a //b\rc\n", "a /*b*/\rc\n"},
        CommentCase{"BlockCopied", false, "a /* b */ c\n", "a /* b */ c\n"},
        CommentCase{"NestedInBlock", false, "/* // x */\n", "/* /* x */*/\n"},
        CommentCase{"SlashesInComment", false, "a // b // c\n", "a /* b // c*/\n"},
        CommentCase{"ConvertMarkersInString", false, "\"//\" //c\n", "\"//\" /*c*/\n"},
        CommentCase{"ConvertSoInString", false, "\"" + kSo + "\"//\"\n", "\"" + kSo + "\"//\"\n"},
        CommentCase{"EmptyComment", false, "//\n", "/**/\n"},
        CommentCase{"CommentAtEndIsClosed", false, "int x; // count", "int x; /* count*/"},
        CommentCase{"ConvertSlashAtEnd", false, "a/", "a/"},
        CommentCase{"ConvertEmpty", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

using SourceCommentsFile = testing_support::WorkDirTest;

// The differential tests below run in both forms: the SSE2 kernels where the build has them,
// and the plain rules a build without SSE2 runs.
using SourceCommentsForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Forms, SourceCommentsForms, testing_support::kBothForms,
                         testing_support::FormName);

// A byte filter: a line far longer than a line buffer passes whole.
TEST_P(SourceCommentsForms, NoLineLengthLimit) {
  const std::string code(100000, 'x');
  // About 300,000 bytes without a line end until the last byte; the comment in the middle vanishes
  // and the code on both sides joins up.
  EXPECT_EQ(RunFileConverter(StripSourceComments, code + "/*" + code + "*/" + code + "\n"),
            code + code + "\n");
  EXPECT_EQ(RunFileConverter(ConvertLineComments, code + "//" + code + "\n"),
            code + "/*" + code + "*/\n");
}

// Every byte value outside strings and comments passes unchanged, except the slash that opens
// a comment.
TEST_P(SourceCommentsForms, EveryOtherBytePasses) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    // A slash could open a comment, and a quote or backslash would change how later bytes are
    // read, so the other 253 values are tested, NUL, CR, LF and the star among them.
    if (b != '/' && b != '"' && b != '\\') all += static_cast<char>(b);
  }
  EXPECT_EQ(HexBytes(RunFileConverter(StripSourceComments, all)), HexBytes(all));
  EXPECT_EQ(HexBytes(RunFileConverter(ConvertLineComments, all)), HexBytes(all));
}

// The comment rules written plainly, one byte and one index at a time.
std::string CommentReference(const std::string& in, bool strip) {
  // The mode is all that is remembered between bytes. Slash means a slash has been read but not
  // yet written, since the next byte decides whether it opens a comment. Block and BlockStar are
  // reached only when stripping; in conversion a block comment is copied as code, so a double
  // slash inside it is converted too.
  enum { Code, Escape, String, StringEscape, Slash, Block, BlockStar, Line } mode = Code;
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    // Cleared when a byte ends a mode without belonging to it; the same byte is then read again in
    // the new mode. Each such change leads to a mode that consumes, so the loop cannot stall.
    bool consumed = true;
    switch (mode) {
      case Code:
        if (c == '/') {
          mode = Slash;
        } else {
          out += c;
          if (c == '\\') mode = Escape;
          if (c == '"') mode = String;
        }
        break;
      case Escape:
        mode = Code;
        // Outside a string a backslash shields only a quote. In \//c the first slash goes back to
        // Code and the comment still opens, leaving just the backslash.
        if (c == '"') {
          out += c;
        } else {
          consumed = false;
        }
        break;
      case String:
        out += c;
        if (c == '\\') mode = StringEscape;
        if (c == '"') mode = Code;
        break;
      case StringEscape:
        // Whatever follows the backslash is copied unread, so an escaped quote does not close the
        // string and a second backslash does not escape the byte after it.
        out += c;
        mode = String;
        break;
      case Slash:
        if (c == '/') {
          if (!strip) out += "/*";
          mode = Line;
        } else if (c == '*' && strip) {
          mode = Block;
        } else {
          // The slash was plain code after all. The current byte goes back to Code, because it may
          // itself matter: in a/"//" it is the quote that opens the string.
          out += '/';
          mode = Code;
          consumed = false;
        }
        break;
      case Block:
        // Line feeds survive removal, so later lines keep their numbers; CRs inside the comment
        // are dropped.
        if (c == '\n') out += c;
        if (c == '*') mode = BlockStar;
        break;
      case BlockStar:
        if (c == '/') {
          mode = Code;
        } else if (c != '*') {
          mode = Block;
          consumed = false;
        }
        break;
      case Line:
        if (strip) {
          // Only LF ends the comment here, so the CR of a CR LF pair is removed with it: "x //
          // note" CR LF becomes "x " LF.
          if (c == '\n') {
            out += c;
            mode = Code;
          }
        } else {
          // A CR ends the comment as well, which puts the closing marker before the whole CR LF
          // pair. The LF that follows is then copied as code.
          if (c == '\r' || c == '\n') {
            out += "*/";
            mode = Code;
          }
          out += c;
        }
        break;
    }
    if (consumed) ++i;
  }
  // Input that ends in a lone slash still owes that byte.
  if (mode == Slash) out += '/';
  // A converted comment needs its closing marker even without a line end. An unterminated block
  // comment being stripped owes nothing.
  if (mode == Line && !strip) out += "*/";
  return out;
}

// Generated source of the bytes that matter, across several stream refills.
TEST_P(SourceCommentsForms, MatchesTheRulesOnGeneratedSource) {
  // The fixed seed repeats the same inputs on every run.
  std::mt19937 rng(17);
  // Neighbouring pieces also combine: a slash followed by a star opens a block, and a backslash
  // before a quote escapes it.
  const std::string pieces[] = {"/",
                                "*",
                                "\"",
                                "\\",
                                "\n",
                                "\r\n",
                                "\r",
                                "a",
                                "bc",
                                " ",
                                "//",
                                "/*",
                                "*/",
                                "\x82\xa0",
                                "x = 1;",
                                kSo,
                                "\\\"",
                                std::string(37, 'x'),
                                "\tint value = 1; // a note of some length\r\n",
                                "s = \"text \\\" // not a comment\";"};
  // The generator runs on between rounds, so the three equal sizes get different texts.
  for (std::size_t size :
       {std::size_t{300}, std::size_t{200000}, std::size_t{200000}, std::size_t{200000}}) {
    std::string input;
    while (input.size() < size) input += pieces[rng() % std::size(pieces)];
    EXPECT_TRUE(RunFileConverter(StripSourceComments, input) == CommentReference(input, true))
        << size;
    EXPECT_TRUE(RunFileConverter(ConvertLineComments, input) == CommentReference(input, false))
        << size;
  }
}

// Comments so dense that the converted text outgrows the input by far, over many windows.
TEST_P(SourceCommentsForms, DenseCommentsOutgrowTheInput) {
  std::string input;
  // Five comments take 5 + 4 * 3 = 17 bytes and convert to 7 + 4 * 5 = 27, so 600,000 bytes grow
  // to about 953,000.
  for (std::size_t k = 0; input.size() < 600000; ++k) input += k % 5 == 0 ? "//x\r\n" : "//\n";
  for (bool strip : {true, false}) {
    const std::string got =
        RunFileConverter(strip ? StripSourceComments : ConvertLineComments, input);
    EXPECT_TRUE(got == CommentReference(input, strip)) << strip;
  }
}

// Each marker at every offset about the end of the first input window, where what a byte does
// depends on the bytes of the next window.
TEST_P(SourceCommentsForms, MarkersAtTheWindowEdge) {
  const char* const markers[] = {"/",    "//",     "/*",       "\\",   "\\\"", "\"",      "*/",
                                 "\"\\", "\\\\\"", "// c\r\n", "//\n", "/**/", "\"\\\\\""};
  constexpr std::size_t kWindow = 64 * 1024;
  for (const char* marker : markers) {
    // Offsets 65516 to 65538 place markers before, across and after the edge. At 65535 the two
    // slashes of a line comment fall into different windows.
    for (std::size_t at = kWindow - 20; at < kWindow + 3; ++at) {
      std::string input(at, 'a');
      for (std::size_t k = 0; k < at; k += 61) input[k] = '\n';
      input += marker;
      // The tail exposes a wrong mode left by the marker. After a lone quote, for example, the
      // quotes around e close one string and open another, so neither comment in the tail is
      // recognised.
      input += "b // d\r\n\"e\" /* f\n*/ g\n";
      for (bool strip : {true, false}) {
        const std::string got =
            RunFileConverter(strip ? StripSourceComments : ConvertLineComments, input);
        EXPECT_TRUE(got == CommentReference(input, strip)) << marker << " at " << at << strip;
      }
    }
  }
}

TEST_F(SourceCommentsFile, ReportOpenFailures) {
  for (auto run : {StripSourceComments, ConvertLineComments}) {
    EXPECT_FALSE(run("missing.txt", "out.txt"));
    EXPECT_EQ(FilterStatus(), kStatusInputOpen);
    // A missing input must not leave an output file behind.
    EXPECT_FALSE(testing_support::FileExists("out.txt"));
    testing_support::WriteFileBytes("in.txt", "x");
    EXPECT_FALSE(run("in.txt", "no-such-dir/out.txt"));
    EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
  }
}

}  // namespace
