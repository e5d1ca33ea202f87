#include "convert/lines/line_ends.h"

#include <gtest/gtest.h>

#include "convert/core/filter_stream.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::HexBytes;
using testing_support::RunFileConverter;

// The name becomes the suffix of the generated test name, so it must be unique in the table and
// free of spaces and punctuation.
struct LineEndCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;
};

using LineEndsFile = testing_support::WorkDirTest;

class LineEnds : public testing_support::WorkDirTest,
                 public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnds, Converts) {
  const LineEndCase& c = GetParam();
  bool ok = false;
  std::string got = RunFileConverter(
      [&](const char* in, const char* out) { return ConvertLineEnds(in, out, c.code); }, c.input,
      &ok);
  EXPECT_TRUE(ok);
  // The empty inputs in the table come through here too, so converting nothing must count as
  // success.
  EXPECT_EQ(FilterStatus(), 0);
  EXPECT_EQ(HexBytes(got), HexBytes(c.expected));
}

// Double-byte characters with the trail bytes 0xA0, 0x5C, 0x7C and 0x9F.
const std::string kKanji = "\x82\xa0\x83\x5c\x95\x7c\x88\x9f";

// Only a CR directly before LF forms a pair: with 111, CR CR LF keeps its first CR and gives CR
// LF. Codes 113 to 116 ignore pairs, so with 115 a CR LF becomes CR LF LF.
INSTANTIATE_TEST_SUITE_P(
    Table, LineEnds,
    ::testing::Values(LineEndCase{"CrLfToLf", 111, "a\r\nb\r\n", "a\nb\n"},
                      LineEndCase{"CrLfToCr", 112, "a\r\nb\r\n", "a\rb\r"},
                      LineEndCase{"LoneCrStays", 111, "a\rb", "a\rb"},
                      LineEndCase{"CrAtEndStays", 111, "a\r", "a\r"},
                      LineEndCase{"CrCrLf", 111, "\r\r\n", "\r\n"},
                      LineEndCase{"CrCrLfToCr", 112, "\r\r\n", "\r\r"},
                      LineEndCase{"LfToCrLf", 113, "a\nb\r\n", "a\r\nb\r\r\n"},
                      LineEndCase{"LfToCr", 114, "a\nb\r\n", "a\rb\r\r"},
                      LineEndCase{"CrToCrLf", 115, "a\rb\r\n", "a\r\nb\r\n\n"},
                      LineEndCase{"CrToLf", 116, "x\r", "x\n"},
                      LineEndCase{"CrLfToLfLf", 116, "a\r\n", "a\n\n"},
                      LineEndCase{"KanjiPasses111", 111, kKanji + "\r\n", kKanji + "\n"},
                      LineEndCase{"KanjiPasses113", 113, kKanji + "\n", kKanji + "\r\n"},
                      LineEndCase{"KanjiPasses115", 115, kKanji, kKanji},
                      LineEndCase{"Empty111", 111, "", ""}, LineEndCase{"Empty112", 112, "", ""},
                      LineEndCase{"Empty113", 113, "", ""}, LineEndCase{"Empty114", 114, "", ""},
                      LineEndCase{"Empty115", 115, "", ""}, LineEndCase{"Empty116", 116, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The differential tests below run in both forms: the SSE2 kernels where the build has them,
// and the plain rules a build without SSE2 runs.
using LineEndsForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Forms, LineEndsForms, testing_support::kBothForms,
                         testing_support::FormName);

TEST_P(LineEndsForms, LineEndsOnLongInputWithoutLineLimit) {
  std::string input, expected;
  for (int i = 0; i < 200000; ++i) {
    input += (i % 50000 == 0) ? "\r\n" : "x";
    expected += (i % 50000 == 0) ? "\n" : "x";
  }
  input += "\r";  // a CR at the very end, after a refill
  expected += "\r";
  EXPECT_EQ(
      RunFileConverter(
          [](const char* in, const char* out) { return ConvertLineEnds(in, out, 111); }, input),
      expected);
}

// The rules written plainly, byte by byte: a CR LF pair is a CR directly followed by LF.
std::string LineEndsReference(const std::string& in, int code) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // The bounds check makes a CR in the last position a lone CR.
    bool pair = c == '\r' && i + 1 < in.size() && in[i + 1] == '\n';
    switch (code) {
      case 111:
        out += pair ? "\n" : std::string(1, c);
        break;
      case 112:
        out += pair ? "\r" : std::string(1, c);
        break;
      case 113:
        out += c == '\n' ? "\r\n" : std::string(1, c);
        break;
      case 114:
        out += c == '\n' ? '\r' : c;
        break;
      case 115:
        out += c == '\r' ? "\r\n" : std::string(1, c);
        break;
      case 116:
        out += c == '\r' ? '\n' : c;
        break;
    }
    // Only 111 and 112 consume the LF with its CR. The other codes must still visit it: with 116,
    // CR LF gives two LFs.
    if (pair && code <= 112) ++i;
  }
  return out;
}

// Random runs of CR, LF and other bytes, long enough to cross several stream refills, with
// pairs and lone CRs at the refill boundaries too; and lines of random length with random ends,
// whose long runs without a line end take the block path.
TEST_P(LineEndsForms, MatchPlainRulesOnRandomText) {
  std::uint32_t x = 2026;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  const char alphabet[] = {'\r', '\n', 'a', '\x82', '\r'};
  std::string dense;
  for (int i = 0; i < 300000; ++i) dense += alphabet[next() % 5];
  for (std::size_t edge = 65535; edge < dense.size(); edge += 65536) {
    dense[edge - 1] = '\r';
    dense[edge] = (edge / 65536) % 2 ? '\n' : '\r';
  }
  const char* const ends[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\r"};
  std::string lines;
  while (lines.size() < 400000) {
    for (std::uint32_t n = next() % 120; n > 0; --n) lines += alphabet[2 + next() % 2];
    lines += ends[next() % 5];
  }
  for (const std::string& input : {dense, lines}) {
    for (int code = 111; code <= 116; ++code) {
      std::string got = RunFileConverter(
          [code](const char* in, const char* out) { return ConvertLineEnds(in, out, code); },
          input);
      EXPECT_TRUE(got == LineEndsReference(input, code)) << "code " << code;
    }
  }
}

TEST_F(LineEndsFile, LineEndsReportOpenFailures) {
  EXPECT_FALSE(ConvertLineEnds("missing.txt", "out.txt", 111));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  // The input must exist here so that only opening the output can fail.
  testing_support::WriteFileBytes("in.txt", "x");
  EXPECT_FALSE(ConvertLineEnds("in.txt", "no-such-dir/out.txt", 111));
  EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
}

}  // namespace
