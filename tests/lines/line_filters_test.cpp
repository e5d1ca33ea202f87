#include "convert/lines/line_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::HexBytes;
using testing_support::RunFileConverter;

enum class Filter { Blank, Semicolon };

struct LineFilterCase {
  const char* name;
  Filter filter;
  std::string input;
  std::string expected;
};

std::string RunFilter(Filter filter, const std::string& input, bool* ok = nullptr) {
  return RunFileConverter(filter == Filter::Blank ? RemoveBlankLines : StripSemicolonComments,
                          input, ok);
}

class LineFilters : public testing_support::WorkDirTest,
                    public ::testing::WithParamInterface<LineFilterCase> {};

TEST_P(LineFilters, Converts) {
  const LineFilterCase& c = GetParam();
  bool ok = false;
  std::string got = RunFilter(c.filter, c.input, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FilterStatus(), kStatusOk);
  EXPECT_EQ(HexBytes(got), HexBytes(c.expected));
}

// The full-width space of Shift-JIS. Neither byte is one of the four blank ones, so a line that
// holds nothing else is kept.
const std::string kWideSpace = "\x81\x40";
const std::string kText = "line one\r\n\x88\x9f\x83\x5c;x\r\n  y\n\tz";

// A lone CR ends no line: "\r\r\na\r" is the blank line "\r\r\n" and the kept line "a\r". Under
// the semicolon rule a CR counts as text, so "\r\n" survives, while a cut takes the CR along with
// the comment and leaves "abc\n" of "abc;x\r\n".
INSTANTIATE_TEST_SUITE_P(
    Table, LineFilters,
    ::testing::Values(
        // Blank lines.
        LineFilterCase{"BlankDropped", Filter::Blank, "a\r\n  \t\r\n\r\n\n \nb", "a\r\nb"},
        LineFilterCase{"LeadingSpaceKept", Filter::Blank, " x\r\n", " x\r\n"},
        LineFilterCase{"WideSpaceKept", Filter::Blank, kWideSpace + "\r\n", kWideSpace + "\r\n"},
        LineFilterCase{"LoneCrLinesDropped", Filter::Blank, "\r\r\na\r", "a\r"},
        LineFilterCase{"LastBlankLineDropped", Filter::Blank, "a\n   ", "a\n"},
        LineFilterCase{"NoBlankLineUnchanged", Filter::Blank, kText, kText},
        LineFilterCase{"BlankEmpty", Filter::Blank, "", ""},
        // Semicolon comments.
        LineFilterCase{"CommentCut", Filter::Semicolon, "mov a,1 ;load\n", "mov a,1 \n"},
        LineFilterCase{"CommentLineDropped", Filter::Semicolon, "; note\nx\n", "x\n"},
        LineFilterCase{"SpacesBeforeCommentDropped", Filter::Semicolon, "   ;x\n \t;y\n", ""},
        LineFilterCase{"UncutLineKeepsCr", Filter::Semicolon, "abc\r\n", "abc\r\n"},
        LineFilterCase{"CutLineEndsInLf", Filter::Semicolon, "abc;x\r\n", "abc\n"},
        LineFilterCase{"CrOnlyLineKept", Filter::Semicolon, "\r\n", "\r\n"},
        LineFilterCase{"EmptyLineDropped", Filter::Semicolon, "a\n\nb\n", "a\nb\n"},
        LineFilterCase{"SpaceLineDropped", Filter::Semicolon, "  \t\n", ""},
        LineFilterCase{"LastLineGetsLf", Filter::Semicolon, "abc", "abc\n"},
        LineFilterCase{"FirstSemicolonCuts", Filter::Semicolon, "a;b;c\n", "a\n"},
        LineFilterCase{"KanjiBeforeComment", Filter::Semicolon, "\x83\x5c;x\n", "\x83\x5c\n"},
        LineFilterCase{"SemicolonEmpty", Filter::Semicolon, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

using LineFiltersFile = testing_support::WorkDirTest;

// The differential tests below run in both forms: the SSE2 kernels where the build has them,
// and the plain rules a build without SSE2 runs.
using LineFiltersForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Forms, LineFiltersForms, testing_support::kBothForms,
                         testing_support::FormName);

// Long code lines are judged in full, not by their first bytes only: they lose nothing.
TEST_P(LineFiltersForms, SemicolonScanCoversTheWholeLine) {
  const std::string letters300(300, 'x');
  EXPECT_EQ(RunFilter(Filter::Semicolon, letters300 + "\r\n"), letters300 + "\r\n");
  EXPECT_EQ(RunFilter(Filter::Semicolon, letters300 + ";note\n"), letters300 + "\n");
  EXPECT_EQ(RunFilter(Filter::Semicolon, std::string(200, 'y') + "\n"),
            std::string(200, 'y') + "\n");
  EXPECT_EQ(RunFilter(Filter::Semicolon, std::string(300, ' ') + ";x\n"), "");
}

// A line longer than 16383 bytes arrives in pieces; the pieces of a kept line stay together,
// line end included, and a comment begun in one piece runs on through the next.
TEST_P(LineFiltersForms, LongLinesKeepTheirPiecesTogether) {
  const std::string a(kMaxLineBytes, 'a');
  EXPECT_EQ(RunFilter(Filter::Blank, a + "\nb\n"), a + "\nb\n");
  EXPECT_EQ(RunFilter(Filter::Blank, a + "  \t\r\n\n"), a + "  \t\r\n");
  EXPECT_EQ(RunFilter(Filter::Blank, a + a + "\n"), a + a + "\n");
  const std::string text = a + "bcd\r\n";
  EXPECT_EQ(RunFilter(Filter::Semicolon, text), text);
  EXPECT_EQ(RunFilter(Filter::Semicolon, a + "b;c\n"), a + "b\n");
  EXPECT_EQ(RunFilter(Filter::Semicolon, a + "  ;c\nd\n"), a + "  \nd\n");
  EXPECT_EQ(RunFilter(Filter::Semicolon, "x;" + a + "yz\nw\n"), "x\nw\n");
  EXPECT_EQ(RunFilter(Filter::Semicolon, a + a), a + a + "\n");
  EXPECT_EQ(RunFilter(Filter::Semicolon, a + "\n"), a + "\n");
}

TEST_F(LineFiltersFile, ReportOpenFailures) {
  for (Filter filter : {Filter::Blank, Filter::Semicolon}) {
    auto run = filter == Filter::Blank ? RemoveBlankLines : StripSemicolonComments;
    EXPECT_FALSE(run("missing.txt", "out.txt"));
    EXPECT_EQ(FilterStatus(), kStatusInputOpen);
    // Holds as long as a run opens its input before it creates its output.
    EXPECT_FALSE(testing_support::FileExists("out.txt"));
    testing_support::WriteFileBytes("in.txt", "x");
    EXPECT_FALSE(run("in.txt", "no-such-dir/out.txt"));
    EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
  }
}

// Every byte value alone and after a blank prefix: only space, tab, CR and LF are blank.
TEST(LineFiltersBlank, OnlyFourBytesAreBlank) {
  EXPECT_TRUE(IsBlankLine(nullptr, 0));
  for (int b = 0; b < 256; ++b) {
    const bool blank = b == ' ' || b == '\t' || b == '\r' || b == '\n';
    unsigned char line[] = {' ', '\t', '\r', static_cast<unsigned char>(b), '\n'};
    EXPECT_EQ(IsBlankLine(line + 3, 1), blank) << b;
    EXPECT_EQ(IsBlankLine(line, sizeof line), blank) << b;
  }
}

// The line reader's pieces: up to and including an LF, at most kMaxLineBytes bytes.
std::vector<std::string> Pieces(const std::string& in) {
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t length = std::min(kMaxLineBytes, in.size() - i);
    const std::size_t lf = in.find('\n', i);
    // The LF belongs to the piece it ends. With 16383 letters and then an LF, lf - i equals
    // length, so the piece stops before the LF and the LF becomes a piece of its own.
    if (lf != std::string::npos && lf - i < length) length = lf - i + 1;
    pieces.push_back(in.substr(i, length));
    i += length;
  }
  return pieces;
}

// Both rules written plainly, one piece at a time.
std::string BlankReference(const std::string& in) {
  std::string out;
  // continued says that the last piece had no LF, so the next one belongs to the same line; kept
  // says that the line has already put out a piece.
  bool continued = false;
  bool kept = false;
  for (const std::string& piece : Pieces(in)) {
    if (!continued) kept = false;
    bool blank = true;
    for (char c : piece) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    // Once a piece is kept the rest of its line follows, blank or not. Blank pieces before the
    // first kept one are lost: 16383 spaces and then "x\n" give "x\n".
    if (kept || !blank) {
      out += piece;
      kept = true;
    }
    continued = piece.back() != '\n';
  }
  return out;
}

std::string SemicolonReference(const std::string& in) {
  std::string out;
  bool continued = false;
  bool kept = false;
  bool comment = false;
  for (const std::string& piece : Pieces(in)) {
    if (!continued) kept = comment = false;
    const bool hasLf = piece.back() == '\n';
    // Set before the continue statements below, so that skipped pieces still move the line state
    // on.
    continued = !hasLf;
    if (comment) continue;
    std::size_t body = hasLf ? piece.size() - 1 : piece.size();
    const std::size_t semicolon = piece.find(';');
    if (semicolon < body) {
      comment = true;
      body = semicolon;
    }
    bool blank = true;
    // A CR is not tested for here, so it counts as text: the line "\r\n" has the body "\r" and is
    // kept.
    for (std::size_t k = 0; k < body; ++k) blank = blank && (piece[k] == ' ' || piece[k] == '\t');
    if (blank && !kept) continue;
    out += piece.substr(0, body);
    // True for a piece with an LF and also for a cut piece without one: the rest of that line is
    // comment, so its LF is written now.
    if (body < piece.size()) out += '\n';
    kept = true;
  }
  // A last line without an LF gets one if it put out text. After a cut the loop has already
  // written it.
  if (continued && kept && !comment) out += '\n';
  return out;
}

// Generated files of several stream windows, of short lines of the bytes that matter and of
// lines about the line limit long, against the plain rules.
TEST_P(LineFiltersForms, MatchGeneratedFilesLineByLine) {
  std::mt19937 rng(29);
  using namespace std::string_literals;
  const std::string parts[] = {" ",
                               "\t",
                               "\r",
                               ";",
                               "a",
                               "bc",
                               "\n",
                               "\x81\x40",
                               "\x83\x5c",
                               "\n",
                               "\r\n",
                               "\x00"s,
                               "\x1f",
                               "x;y",
                               "\x0c",
                               "\x05",
                               std::string(21, ' '),
                               " \t \t \t \t \t \t \t \t \t \t \r"};
  for (int round = 0; round < 8; ++round) {
    std::string input;
    while (input.size() < 300000) {
      const unsigned pick = rng() % 64;
      if (pick == 0) {
        // About the line limit long, or a few dozen bytes shorter.
        const std::size_t length =
            rng() % 2 != 0 ? kMaxLineBytes - 3 + rng() % 6 : kMaxLineBytes - 48 + rng() % 48;
        std::string line(length, rng() % 2 != 0 ? 'x' : ' ');
        // A semicolon near its end or near its start, or none.
        const unsigned semicolon = rng() % 3;
        if (semicolon == 1) line[line.size() - 1 - rng() % 4] = ';';
        if (semicolon == 2) line[rng() % 64] = ';';
        input += line;
        if (rng() % 2 != 0) input += '\n';
      } else {
        input += parts[rng() % std::size(parts)];
      }
    }
    if (round % 2 != 0) input += "tail";
    EXPECT_TRUE(RunFilter(Filter::Blank, input) == BlankReference(input)) << round;
    EXPECT_TRUE(RunFilter(Filter::Semicolon, input) == SemicolonReference(input)) << round;
  }
}

// Every byte value in lines of filler at every offset of a 16-byte block: only the bytes each
// rule names let a line go.
TEST_P(LineFiltersForms, EveryByteAmidFiller) {
  for (int b = 0; b < 256; ++b) {
    std::string input = "start\n";
    for (std::size_t before = 0; before < 40; ++before) {
      std::string line;
      for (std::size_t k = 0; k < before; ++k) line += " \t\r"[k % 3];
      line += static_cast<char>(b);
      input += line + " \t\r\n" + line + ";x\n" + std::string(before % 7, ' ') + "\n";
    }
    input += "end\n";
    EXPECT_EQ(HexBytes(RunFilter(Filter::Blank, input)), HexBytes(BlankReference(input))) << b;
    EXPECT_EQ(HexBytes(RunFilter(Filter::Semicolon, input)), HexBytes(SemicolonReference(input)))
        << b;
  }
}

}  // namespace
