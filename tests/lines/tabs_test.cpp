#include "convert/lines/tabs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "convert/core/filter_stream.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::Form;
using testing_support::HexBytes;
using testing_support::ReadFileBytes;
using testing_support::RunFileConverter;
using testing_support::WriteFileBytes;

// The expansion rule, byte by byte: a tab at column k becomes w - k mod w spaces.
std::string ExpandReference(const std::string& text, int width) {
  std::string out;
  std::size_t column = 0;
  for (char c : text) {
    if (c == '\t') {
      std::size_t spaces = width - column % width;
      out.append(spaces, ' ');
      column += spaces;
    } else {
      out += c;
      column = c == '\n' ? 0 : column + 1;
    }
  }
  return out;
}

// The compression rule, byte by byte: a space at column k becomes a tab when it and the bytes
// after it up to the next stop t are all spaces and t - k is at least 2.
std::string CompressReference(const std::string& text, int width) {
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t stop = column - column % width + width;
    if (c == ' ' && stop - column >= 2 &&
        text.compare(i, stop - column, std::string(stop - column, ' ')) == 0) {
      out += '\t';
      i += stop - column;
      column = stop;
      continue;
    }
    out += c;
    column = c == '\n' ? 0 : c == '\t' ? stop : column + 1;
    ++i;
  }
  return out;
}

std::string Expand(const std::string& input, int width, bool* ok = nullptr) {
  return RunFileConverter(
      [&](const char* in, const char* out) { return ExpandTabsToSpaces(in, out, width); }, input,
      ok);
}

std::string Compress(const std::string& input, int width, bool* ok = nullptr) {
  return RunFileConverter(
      [&](const char* in, const char* out) { return CompressSpacesToTabs(in, out, width); }, input,
      ok);
}

// Both forms: the SSE2 kernels (where the build has them) and the plain rules.
const Form kBothForms[] = {Form::Blocks, Form::Plain};

std::string FormName(Form form) {
  return form == Form::Plain ? "Plain" : "Blocks";
}

struct TabCase {
  const char* name;
  bool expand;
  int width;
  std::string input;
  std::string expected;
};

class Tabs : public testing_support::WorkDirTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(Tabs, Converts) {
  const TabCase& c = GetParam();
  for (Form form : kBothForms) {
    testing_support::ScopedForm scoped(form);
    bool ok = false;
    std::string got = c.expand ? Expand(c.input, c.width, &ok) : Compress(c.input, c.width, &ok);
    EXPECT_TRUE(ok) << FormName(form);
    EXPECT_EQ(FilterStatus(), kStatusOk);
    EXPECT_EQ(HexBytes(got), HexBytes(c.expected)) << FormName(form);
  }
}

// A double-byte character (two columns) and the katakana so, whose trail byte is 0x5C.
const std::string kKanji = "\x88\x9f";
const std::string kSo = "\x83\x5c";

INSTANTIATE_TEST_SUITE_P(
    Table, Tabs,
    ::testing::Values(
        // Compression.
        TabCase{"RunToStop", false, 4, "a   b\n", "a\tb\n"},
        TabCase{"OneSpaceBeforeStop", false, 4, "abc d\n", "abc d\n"},
        TabCase{"TenSpacesWidth8", false, 8, "          x\n", "\t  x\n"},
        TabCase{"SpaceBeforeTab", false, 4, "a \tb\n", "a \tb\n"},
        TabCase{"RunPastSeveralStops", false, 2, "      x", "\t\t\tx"},
        TabCase{"RunShortOfStop", false, 8, "ab   x\n", "ab   x\n"},
        TabCase{"RunAtLineEnd", false, 4, "a   ", "a\t"},
        TabCase{"RunCutByLineEnd", false, 4, "a  \n", "a  \n"},
        TabCase{"TabMovesColumn", false, 4, "\t    x", "\t\tx"},
        TabCase{"KanjiTakesTwoColumns", false, 4, kKanji + "  x", kKanji + "\tx"},
        TabCase{"CrIsAColumn", false, 4, "\r   x", "\r\tx"},
        TabCase{"ColumnRestartsPerLine", false, 4, "ab\n    x\n", "ab\n\tx\n"},
        TabCase{"CompressEmpty", false, 8, "", ""},
        TabCase{"CompressNulIsAColumn", false, 4, std::string("a\0  x", 5),
                std::string("a\0\tx", 4)},
        // Expansion.
        TabCase{"TabAfterLetter", true, 4, "a\tb\n", "a   b\n"},
        TabCase{"TabAtStart", true, 4, "\tx", "    x"},
        TabCase{"TabAfterKanji", true, 4, kKanji + "\tx", kKanji + "  x"},
        TabCase{"TabAfterSo", true, 2, kSo + "\tx", kSo + "  x"},
        TabCase{"TabAtStopMinusOne", true, 8, "1234567\tx", "1234567 x"},
        TabCase{"ConsecutiveTabs", true, 2, "\t\t\n\t", "    \n  "},
        TabCase{"LastLineWithoutLf", true, 8, "a\n\tb", "a\n        b"},
        TabCase{"CrLfKept", true, 4, "\ta\r\n", "    a\r\n"},
        TabCase{"ExpandNulIsAColumn", true, 4, std::string("a\0\tb", 4), std::string("a\0  b", 5)},
        TabCase{"ExpandEmpty", true, 4, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

using TabsFile = testing_support::WorkDirTest;

// A line of 16383 tabs at width 8 expands to 131064 spaces: all of them are written.
TEST_F(TabsFile, ExpansionPastTheBufferLosesNothing) {
  std::string input(kMaxLineBytes - 1, '\t');
  input += "x\n";
  std::string got = Expand(input, 8);
  EXPECT_EQ(got.size(), (kMaxLineBytes - 1) * 8 + 2);
  EXPECT_EQ(got, std::string((kMaxLineBytes - 1) * 8, ' ') + "x\n");
}

// A line longer than 16383 bytes is converted piece by piece, the column restarting at 0 at the
// start of each piece.
TEST_F(TabsFile, LongLineRestartsColumnPerPiece) {
  std::string input = std::string(kMaxLineBytes, 'a') + "\tb\n";
  EXPECT_EQ(Expand(input, 8), std::string(kMaxLineBytes, 'a') + "        b\n");
  input = std::string(kMaxLineBytes, 'a') + "    b\n";
  EXPECT_EQ(Compress(input, 4), std::string(kMaxLineBytes, 'a') + "\tb\n");
}

TEST_F(TabsFile, ReportOpenFailures) {
  EXPECT_FALSE(ExpandTabsToSpaces("missing.txt", "out.txt", 4));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  EXPECT_FALSE(testing_support::FileExists("out.txt"));
  WriteFileBytes("in.txt", "x");
  EXPECT_FALSE(CompressSpacesToTabs("in.txt", "no-such-dir/out.txt", 4));
  EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
}

// The line routines in each form.
class TabsLine : public ::testing::TestWithParam<Form> {
 protected:
  testing_support::ScopedForm form_{GetParam()};
};

// Every output capacity from 1 to 200, with guard bytes behind the area: the parts of a line
// join into the reference expansion and nothing is written past the capacity.
TEST_P(TabsLine, ExpansionInPartsAtEveryCapacity) {
  const std::string line = "\tab\t\x88\x9f\tc \t\t\t\tdefgh\t\r\n";
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  for (int width : {2, 4, 8}) {
    const std::string expected = ExpandReference(line, width);
    for (std::size_t capacity = 1; capacity <= 200; ++capacity) {
      std::vector<unsigned char> area(capacity + 16, 0xEE);
      std::string joined;
      TabExpansion state{};
      int calls = 0;
      do {
        std::size_t size = capacity;
        ExpandTabLine(bytes, line.size(), area.data(), &size, state, width);
        ASSERT_LE(size, capacity);
        ASSERT_GT(size, 0u) << "no progress at capacity " << capacity;
        joined.append(reinterpret_cast<const char*>(area.data()), size);
        ASSERT_LT(++calls, 1000);
      } while (state.next < line.size() || state.spacesLeft > 0);
      for (std::size_t i = capacity; i < area.size(); ++i) ASSERT_EQ(area[i], 0xEE) << capacity;
      EXPECT_EQ(joined, expected) << "width " << width << " capacity " << capacity;
    }
  }
}

TEST_P(TabsLine, CompressionNeverPassesTheCapacity) {
  const std::string line = "a   b        c\t  d";
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  std::vector<unsigned char> whole(64);
  std::size_t wholeSize = whole.size();
  CompressTabLine(bytes, line.size(), whole.data(), &wholeSize, 4);
  ASSERT_EQ(std::string(whole.begin(), whole.begin() + wholeSize), "a\tb\t\t c\t  d");
  for (std::size_t capacity = 0; capacity <= wholeSize; ++capacity) {
    std::vector<unsigned char> area(capacity + 8, 0xEE);
    std::size_t size = capacity;
    CompressTabLine(bytes, line.size(), area.data(), &size, 4);
    EXPECT_EQ(size, capacity);
    EXPECT_TRUE(std::equal(area.begin(), area.begin() + size, whole.begin()));
    for (std::size_t i = capacity; i < area.size(); ++i) ASSERT_EQ(area[i], 0xEE);
  }
}

// Byte text for the differential test: every byte but backspace (which GNU expand counts as a
// step back), weighted towards tabs, spaces and line ends, in lines shorter than a piece.
std::string GenerateTabText(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    std::uint32_t r = random() % 16;
    unsigned char c;
    if (r < 4) {
      c = '\t';
    } else if (r < 7) {
      c = ' ';
    } else if (r == 7) {
      c = (random() % 4 == 0) ? '\r' : '\n';
    } else {
      c = static_cast<unsigned char>(random() % 256);
      if (c == '\b') c = 'b';
    }
    text += static_cast<char>(c);
  }
  return text + "\n";
}

// Both forms against the byte rules of the test, on generated text at every width; and
// compression changes no column: expanding the compressed text gives the same as expanding the
// original.
TEST_F(TabsFile, FastPathsMatchTheByteRules) {
  for (Form form : kBothForms) {
    testing_support::ScopedForm scoped(form);
    for (int width : {2, 4, 8}) {
      const std::string input = GenerateTabText(100u + width, 100000);
      const std::string compressed = Compress(input, width);
      const std::string where = FormName(form) + " width " + std::to_string(width);
      EXPECT_TRUE(compressed == CompressReference(input, width)) << where;
      EXPECT_TRUE(Expand(input, width) == ExpandReference(input, width)) << where;
      EXPECT_LT(compressed.size(), input.size());
      EXPECT_TRUE(ExpandReference(compressed, width) == ExpandReference(input, width)) << where;
    }
  }
}

// Lines of 0 to 199 bytes built from runs (spaces, tabs, letters, double-byte characters, a
// CR), so that space runs and tabs fall at every place of a block and lines end anywhere in
// one; LF or CR LF ends, the last line possibly without.
std::string GenerateTabLines(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    const std::size_t length = random() % 200;
    const std::size_t start = text.size();
    while (text.size() - start < length) {
      switch (random() % 6) {
        case 0:
        case 1:
          text.append(1 + random() % 20, ' ');
          break;
        case 2:
          text.append(1 + random() % 3, '\t');
          break;
        case 3:
          text += "\x88\x9f";
          break;
        case 4:
          text += '\r';
          break;
        default:
          text.append(1 + random() % 10, static_cast<char>('a' + random() % 26));
          break;
      }
    }
    text += random() % 2 ? "\r\n" : "\n";
  }
  if (random() % 2) text.pop_back();
  return text;
}

// A width, and the form the filters run in.
class TabsWidth : public testing_support::WorkDirTest,
                  public ::testing::WithParamInterface<std::tuple<int, Form>> {
 protected:
  testing_support::ScopedForm form_{std::get<1>(GetParam())};
  int Width() const { return std::get<0>(GetParam()); }
  std::string Compress(const std::string& input) const { return ::Compress(input, Width()); }
  std::string Expand(const std::string& input) const { return ::Expand(input, Width()); }
};

// Both filters against the byte rules at usual and unusual widths (the block paths, the
// power-of-two arithmetic and the general one), over text that crosses many input windows.
TEST_P(TabsWidth, FiltersMatchTheByteRules) {
  const int width = Width();
  const std::string input = GenerateTabLines(31u * width, 300000);
  EXPECT_TRUE(Compress(input) == CompressReference(input, width));
  EXPECT_TRUE(Expand(input) == ExpandReference(input, width));
}

// Line lengths where the filters change paths: around 2046 bytes (the largest line expanded at
// once) and 16368 (the largest compressed in blocks), up to the 16383 of a whole piece.
TEST_P(TabsWidth, PathLimitsMatchTheByteRules) {
  const int width = Width();
  std::mt19937 random(7u + width);
  std::string input;
  for (std::size_t length :
       {2040u, 2045u, 2046u, 2047u, 2050u, 16360u, 16367u, 16368u, 16369u, 16382u}) {
    std::string line;
    while (line.size() < length) {
      const std::uint32_t r = random() % 8;
      line += r < 4 ? ' ' : r == 4 ? '\t' : static_cast<char>('a' + r);
    }
    line.resize(length);
    input += line + "\n";
  }
  EXPECT_TRUE(Compress(input) == CompressReference(input, width));
  EXPECT_TRUE(Expand(input) == ExpandReference(input, width));
}

// A rule applied to the text as the line reader delivers it: pieces that end at an LF or hold
// kMaxLineBytes bytes, the column restarting at each.
template <typename Rule>
std::string ByPieces(const std::string& text, int width, Rule rule) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lf = text.find('\n', at);
    std::size_t length = lf == std::string::npos ? text.size() - at : lf + 1 - at;
    if (length > kMaxLineBytes) length = kMaxLineBytes;
    out += rule(text.substr(at, length), width);
    at += length;
  }
  return out;
}

// Text of many input windows where the filters take whole lines in runs and hand lines over to
// the line reader: short lines with space runs and tabs anywhere, lines about the line limit
// (one byte short of it, at it, one and many bytes past it), lines of tabs alone that expand
// past a stream buffer, and space runs that end a window.
std::string GenerateWindowText(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  const auto runs = [&](std::size_t length) {
    std::string line;
    while (line.size() < length) {
      const std::uint32_t r = random() % 8;
      if (r < 3) {
        line.append(1 + random() % 24, ' ');
      } else if (r == 3) {
        line.append(1 + random() % 3, '\t');
      } else if (r == 4) {
        line += "\x88\x9f";
      } else {
        line.append(1 + random() % 12, static_cast<char>('a' + r));
      }
    }
    line.resize(length);
    return line;
  };
  while (text.size() < 700000) {
    switch (random() % 12) {
      case 0: {
        // Lengths with the LF; about the limit the line ends in spaces and tabs, so that where
        // a piece ends changes the output.
        const std::size_t lengths[] = {kMaxLineBytes - 1,    kMaxLineBytes,     kMaxLineBytes + 1,
                                       kMaxLineBytes + 2,    kMaxLineBytes + 5, kMaxLineBytes + 14,
                                       2 * kMaxLineBytes + 7};
        std::string line = runs(lengths[random() % 7] - 1);
        const std::string blanks = "  \t    \t \t   \t  \t   ";
        for (std::size_t k = kMaxLineBytes - 12, b = 0; k < line.size() && b < blanks.size();
             ++k, ++b) {
          line[k] = blanks[b];
        }
        text += line + "\n";
        break;
      }
      case 1:
        text += std::string(1000 + random() % 9000, '\t') + "\n";
        break;
      case 2: {
        // Spaces up to the end of the current window, or across it.
        const std::size_t window = 64 * 1024;
        const std::size_t left = window - text.size() % window;
        text += std::string(left < 40 ? left + 8 : 2 + random() % 40, ' ') + "x\n";
        break;
      }
      default:
        text += runs(random() % 120) + (random() % 2 ? "\r\n" : "\n");
        break;
    }
  }
  return text + runs(30);
}

TEST_P(TabsWidth, WindowRunsMatchTheRulesPieceByPiece) {
  const int width = Width();
  for (std::uint32_t seed : {1u, 2u}) {
    const std::string input = GenerateWindowText(seed * 100u + width);
    EXPECT_TRUE(Compress(input) == ByPieces(input, width, CompressReference)) << "seed " << seed;
    EXPECT_TRUE(Expand(input) == ByPieces(input, width, ExpandReference)) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, TabsWidth,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 5, 8),
                                            ::testing::ValuesIn(kBothForms)),
                         [](const auto& info) {
                           return "Width" + std::to_string(std::get<0>(info.param)) +
                                  FormName(std::get<1>(info.param));
                         });

// The line routines on a line in a buffer of its own size and an area of exactly the capacity
// given (so that a read or write past either is caught), at every line length up to 80 and at
// capacities on both sides of the whole-line paths' room: the same as the byte rules.
TEST_P(TabsLine, EveryLengthAndAreaMatchesTheByteRules) {
  std::mt19937 random(12345);
  const char alphabet[] = {' ', ' ', ' ', ' ', '\t', '\t', 'a', '\x88', '\x9f', '\r'};
  for (int width : {1, 2, 3, 4, 8}) {
    for (std::size_t length = 0; length <= 80; ++length) {
      for (int sample = 0; sample < 20; ++sample) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % sizeof alphabet];
        const std::vector<unsigned char> line(text.begin(), text.end());
        const std::string compressed = CompressReference(text, width);
        for (std::size_t capacity : {length, length + 15, length + 16, length + 40}) {
          std::vector<unsigned char> area(capacity);
          std::size_t size = capacity;
          CompressTabLine(line.data(), line.size(), area.data(), &size, width);
          ASSERT_EQ(std::string(area.begin(), area.begin() + size), compressed)
              << "width " << width << " length " << length << " capacity " << capacity;
        }
        const std::string expanded = ExpandReference(text, width);
        for (std::size_t capacity : {8 * length + 15, 8 * length + 16, 8 * length + 40}) {
          std::vector<unsigned char> area(capacity);
          std::string joined;
          TabExpansion state{};
          do {
            std::size_t size = capacity;
            ExpandTabLine(line.data(), line.size(), area.data(), &size, state, width);
            joined.append(area.begin(), area.begin() + size);
          } while (state.next < line.size() || state.spacesLeft > 0);
          ASSERT_EQ(joined, expanded)
              << "width " << width << " length " << length << " capacity " << capacity;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TabsLine, ::testing::ValuesIn(kBothForms),
                         [](const auto& info) { return FormName(info.param); });

class TabsExpandPeer : public testing_support::WorkDirTest,
                       public ::testing::WithParamInterface<int> {};

// GNU expand, counting bytes as columns, agrees with 174 to 176 on generated byte text.
TEST_P(TabsExpandPeer, MatchesGnuExpand) {
  if (std::system("LC_ALL=C expand --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GNU expand is not available";
  }
  const int width = GetParam();
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::string input = GenerateTabText(seed * 7919u + width, 200000);
    std::string ours = Expand(input, width);
    std::string command = "LC_ALL=C expand -t " + std::to_string(width) + " in.txt > peer.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string peer = ReadFileBytes("peer.txt");
    ASSERT_EQ(ours.size(), peer.size()) << "seed " << seed;
    EXPECT_TRUE(ours == peer) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, TabsExpandPeer, ::testing::Values(2, 4, 8),
                         [](const auto& info) { return "Width" + std::to_string(info.param); });

}  // namespace
