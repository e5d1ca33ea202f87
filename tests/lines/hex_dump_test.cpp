#include "convert/lines/hex_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::HexBytes;
using testing_support::RunFileConverter;

bool IsLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool IsTrail(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// A plain dump row: printf fields and the character rule, position by position.
std::string ReferenceRow(const std::string& bytes, unsigned offset) {
  char field[16];
  std::snprintf(field, sizeof field, "%08X*", offset);
  std::string row = field;
  for (std::size_t p = 0; p < 16; ++p) {
    if (p < bytes.size()) {
      std::snprintf(field, sizeof field, " %02X", static_cast<unsigned char>(bytes[p]));
      row += field;
    } else {
      row += "   ";
    }
    if (p == 7) row += " -";
  }
  row += " *";
  for (std::size_t i = 0; i < 16; ++i) {
    unsigned char b = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    if (i >= bytes.size()) {
      row += ' ';
    } else if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) {
      row += static_cast<char>(b);
    } else if (IsLead(b) && i + 1 < bytes.size() && IsTrail(bytes[i + 1])) {
      row += bytes.substr(i, 2);
      ++i;
    } else {
      row += '.';
    }
  }
  return row + "*\n";
}

std::string ReferenceDump(const std::string& input) {
  std::string dump;
  for (std::size_t at = 0; at < input.size(); at += 16) {
    dump += ReferenceRow(input.substr(at, 16), static_cast<unsigned>(at));
  }
  return dump;
}

std::string RandomBytes(std::uint32_t seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string bytes(size, 0);
  for (char& c : bytes) c = static_cast<char>(random() % 256);
  return bytes;
}

struct HexCase {
  const char* name;
  bool dump;  // 213 when true, 212 otherwise
  std::string input;
  std::string expected;
};

class HexText : public testing_support::WorkDirTest,
                public ::testing::WithParamInterface<HexCase> {};

TEST_P(HexText, Converts) {
  const HexCase& c = GetParam();
  bool ok = false;
  std::string got = RunFileConverter(c.dump ? DumpHex : DecodeHexText, c.input, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FilterStatus(), kStatusOk);
  EXPECT_EQ(got, c.expected) << HexBytes(got);
}

const std::string kKanji = "\x88\x9f";

INSTANTIATE_TEST_SUITE_P(
    Table, HexText,
    ::testing::Values(
        // Dump (213).
        HexCase{"SixteenLetters", true, "ABCDEFGHIJKLMNOP",
                "00000000* 41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50 "
                "*ABCDEFGHIJKLMNOP*\n"},
        HexCase{"FiveLetters", true, "ABCDE",
                "00000000* 41 42 43 44 45" + std::string(9, ' ') + " -" + std::string(24, ' ') +
                    " *ABCDE" + std::string(11, ' ') + "*\n"},
        HexCase{"SeventeenBytes", true, "0123456789abcdefg",
                "00000000* 30 31 32 33 34 35 36 37 - 38 39 61 62 63 64 65 66 "
                "*0123456789abcdef*\n"
                "00000010* 67" +
                    std::string(21, ' ') + " -" + std::string(24, ' ') + " *g" +
                    std::string(15, ' ') + "*\n"},
        HexCase{"CrLfAreDots", true, "\r\n",
                "00000000* 0D 0A" + std::string(18, ' ') + " -" + std::string(24, ' ') + " *.." +
                    std::string(14, ' ') + "*\n"},
        HexCase{"KanjiShownWhole", true, "abc" + kKanji + "\xb1\x7f",
                "00000000* 61 62 63 88 9F B1 7F" + std::string(3, ' ') + " -" +
                    std::string(24, ' ') + " *abc" + kKanji + "\xb1." + std::string(9, ' ') +
                    "*\n"},
        HexCase{"LeadAtLastPosition", true, std::string(15, 'x') + kKanji,
                "00000000* 78 78 78 78 78 78 78 78 - 78 78 78 78 78 78 78 88 "
                "*xxxxxxxxxxxxxxx.*\n"
                "00000010* 9F" +
                    std::string(21, ' ') + " -" + std::string(24, ' ') + " *." +
                    std::string(15, ' ') + "*\n"},
        HexCase{"DumpEmpty", true, "", ""},
        // Decoding (212).
        HexCase{"PairsPerLine", false, "41 42\n4\n3 0", "AB0"},
        HexCase{"LoneDigitDropped", false, "0x1F", std::string("\x01", 1)},
        HexCase{"LowerAndUpper", false, "aA fF\r\n", "\xaa\xff"},
        HexCase{"NoDigits", false, "xyz\r\n\n", ""},
        HexCase{"ZeroByte", false, "00", std::string(1, '\0')},
        HexCase{"KanjiTrailIsDigit", false, "\x82\x41\x82\x62", "\xab"},
        HexCase{"DecodeEmpty", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

using HexFile = testing_support::WorkDirTest;

// The tests below run in both forms: the SSE2 kernels where the build has them, and the plain
// rules a build without SSE2 runs.
class HexFileBlocks : public testing_support::FormWorkDirTest {
 protected:
  std::string Dump(const std::string& input) { return RunFileConverter(DumpHex, input); }
  std::string Decode(const std::string& input) { return RunFileConverter(DecodeHexText, input); }
};
INSTANTIATE_TEST_SUITE_P(Forms, HexFileBlocks, testing_support::kBothForms,
                         testing_support::FormName);

class HexDecodeBlocks : public ::testing::TestWithParam<testing_support::Form> {
 protected:
  testing_support::ScopedForm form_{GetParam()};
};
INSTANTIATE_TEST_SUITE_P(Forms, HexDecodeBlocks, testing_support::kBothForms,
                         testing_support::FormName);

// Bytes drawn from lead, trail and boundary bytes, so that runs of lead bytes pair up across
// the middle of a row and at its last position.
std::string DenseShiftJis(std::uint32_t seed, std::size_t size) {
  const unsigned char alphabet[] = {0x81, 0x88, 0x9F, 0xE0, 0xFC, 0x40, 0x7E, 0x80, 0x9F,
                                    0xA0, 0xA1, 0xDF, 0x1F, 0x20, 0x7F, 0xFD, 0xFF, 0x00};
  std::mt19937 rng(seed);
  std::string bytes(size, 0);
  for (char& c : bytes) c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
  return bytes;
}

// Around the blocks of rows the dump formats at once and the 64 KiB input windows: every row
// 79 bytes, equal to the plain reference, on random bytes and on dense Shift-JIS.
TEST_P(HexFileBlocks, DumpMatchesReferenceAtEveryBlockEdge) {
  for (std::size_t size :
       {1u, 15u, 16u, 17u, 3311u, 3312u, 3313u, 6624u, 6625u, 65535u, 65536u, 65537u, 200003u}) {
    for (const std::string& input : {RandomBytes(static_cast<std::uint32_t>(size), size),
                                     DenseShiftJis(static_cast<std::uint32_t>(size), size)}) {
      std::string dump = Dump(input);
      ASSERT_EQ(dump.size(), (size + 15) / 16 * kDumpRowBytes) << size;
      for (std::size_t at = 0; at < dump.size(); at += kDumpRowBytes) {
        ASSERT_EQ(dump.find('\n', at), at + kDumpRowBytes - 1) << size << " row at " << at;
      }
      EXPECT_TRUE(dump == ReferenceDump(input)) << size;
    }
  }
}

// Every pair of byte values, at even and at odd positions of full rows, through the file.
TEST_P(HexFileBlocks, DumpOfEveryBytePairMatchesReference) {
  std::string pairs;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      pairs += static_cast<char>(first);
      pairs += static_cast<char>(second);
    }
  }
  const std::string input = pairs + "x" + pairs;
  EXPECT_TRUE(Dump(input) == ReferenceDump(input));
}

// Every pattern of lead bytes over the 16 positions of a full row, runs of them pairing from the
// left across the middle of the row and up to its end. Between them, 0x41 is a trail byte and no
// lead, so that every lead byte but the last may pair: each set of possible pair starts occurs;
// 0x20 is no trail, so that only lead bytes followed by lead bytes pair.
TEST_P(HexFileBlocks, DumpOfEveryLeadPatternInARowMatchesReference) {
  for (char other : {'\x41', '\x20'}) {
    std::string input;
    for (unsigned pattern = 0; pattern < 0x10000; ++pattern) {
      for (int i = 0; i < 16; ++i) input += (pattern >> i & 1) != 0 ? '\x88' : other;
    }
    EXPECT_TRUE(Dump(input) == ReferenceDump(input)) << HexBytes(std::string(1, other));
  }
}

// Every pair of byte values at the start of a row, and every byte before a missing trail.
TEST(HexRow, CharacterColumnForEveryBytePair) {
  char row[kDumpRowBufferSize];
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes = {static_cast<char>(first), static_cast<char>(second)};
      ASSERT_EQ(FormatDumpRow(reinterpret_cast<const unsigned char*>(bytes.data()), 2, row,
                              sizeof row, 0x12345670),
                kDumpRowBytes);
      ASSERT_EQ(std::string(row), ReferenceRow(bytes, 0x12345670)) << first << " " << second;
    }
    const std::string one(1, static_cast<char>(first));
    FormatDumpRow(reinterpret_cast<const unsigned char*>(one.data()), 1, row, sizeof row, 0);
    ASSERT_EQ(std::string(row), ReferenceRow(one, 0)) << first;
  }
}

// Full rows of dense Shift-JIS.
TEST(HexRow, FullRowsMatchReferenceOnDenseShiftJis) {
  char row[kDumpRowBufferSize];
  for (std::uint32_t round = 0; round < 20000; ++round) {
    const std::string bytes = DenseShiftJis(round, 16);
    ASSERT_EQ(FormatDumpRow(reinterpret_cast<const unsigned char*>(bytes.data()), 16, row,
                            sizeof row, 0xABCDEF00),
              kDumpRowBytes);
    ASSERT_EQ(std::string(row), ReferenceRow(bytes, 0xABCDEF00)) << HexBytes(bytes);
  }
}

// Every capacity from 0 to 128, with guard bytes: the row is cut short, never written past.
TEST(HexRow, EveryCapacity) {
  const std::string bytes = "ABC\x88\x9f\r\n" + kKanji + "0123456";
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::string full = ReferenceRow(bytes, 0xFFFFFFF0);
  for (std::size_t capacity = 0; capacity <= kDumpRowBufferSize; ++capacity) {
    std::vector<char> area(capacity + 16, '#');
    std::size_t length = FormatDumpRow(data, bytes.size(), area.data(), capacity, 0xFFFFFFF0);
    std::size_t expected = capacity == 0 ? 0 : std::min(capacity - 1, kDumpRowBytes);
    ASSERT_EQ(length, expected) << capacity;
    if (capacity > 0) {
      EXPECT_EQ(std::string(area.data()), full.substr(0, expected)) << capacity;
    }
    for (std::size_t i = capacity; i < area.size(); ++i) ASSERT_EQ(area[i], '#') << capacity;
  }
}

// Decoding of every byte value against its digit value; a long line of pairs in full.
TEST(HexDecode, DigitsAndCapacity) {
  for (int b = 0; b < 256; ++b) {
    const unsigned char line[] = {'1', static_cast<unsigned char>(b)};
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    std::size_t size = 1;
    DecodeHexDigits(line, 2, out, &size);
    int value = b >= '0' && b <= '9'   ? b - '0'
                : b >= 'A' && b <= 'F' ? b - 'A' + 10
                : b >= 'a' && b <= 'f' ? b - 'a' + 10
                                       : -1;
    ASSERT_EQ(size, value < 0 ? 0u : 1u) << b;
    if (value >= 0) {
      EXPECT_EQ(out[0], 16 + value) << b;
    }
    EXPECT_EQ(out[1], 0xEE);
  }
  const unsigned char pairs[] = "0102030405";
  unsigned char out[8];
  std::memset(out, 0xEE, sizeof out);
  std::size_t size = 3;
  DecodeHexDigits(pairs, 10, out, &size);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 0xEE);
}

// The decoding rule written plainly: the digits of the line, taken in pairs.
std::string DecodeReference(const std::string& line, std::size_t capacity) {
  std::string digits;
  for (char c : line) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) digits += c;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < digits.size() && out.size() < capacity; i += 2) {
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

TEST_P(HexDecodeBlocks, MatchesTheRuleOnGeneratedLines) {
  std::mt19937 rng(3);
  const char alphabet[] = "0123456789abcdefABCDEF  \t\n-xG\x82";
  for (int round = 0; round < 2000; ++round) {
    std::string line;
    for (std::size_t n = rng() % 80; n > 0; --n) line += alphabet[rng() % (sizeof alphabet - 1)];
    std::size_t capacity = rng() % 50;
    std::vector<unsigned char> out(capacity + 1, 0xEE);
    std::size_t size = capacity;
    DecodeHexDigits(reinterpret_cast<const unsigned char*>(line.data()), line.size(), out.data(),
                    &size);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.data()), size),
              DecodeReference(line, capacity))
        << line;
    ASSERT_EQ(out[capacity], 0xEE) << line;
  }
}

// Lines made of the layouts decoded 16 bytes at a time (pairs with one separator, pairs side by
// side) broken at random by lone digits, longer gaps and line ends, at every small capacity.
TEST_P(HexDecodeBlocks, MatchesTheRuleOnGeneratedLayouts) {
  std::mt19937 rng(11);
  const char digits[] = "0123456789abcdefABCDEF";
  const char others[] = " \t-:xG\r\n\x82\xff";
  for (int round = 0; round < 4000; ++round) {
    std::string line;
    for (std::size_t pieces = rng() % 24; pieces > 0; --pieces) {
      std::size_t pairs = 1 + rng() % 8;
      bool separated = rng() % 2 == 0;
      for (std::size_t k = 0; k < pairs; ++k) {
        line += digits[rng() % (sizeof digits - 1)];
        line += digits[rng() % (sizeof digits - 1)];
        if (separated) line += others[rng() % (sizeof others - 1)];
      }
      switch (rng() % 4) {
        case 0:
          line += digits[rng() % (sizeof digits - 1)];
          break;
        case 1:
          line += others[rng() % (sizeof others - 1)];
          line += others[rng() % (sizeof others - 1)];
          break;
        default:
          break;
      }
    }
    std::size_t capacity = rng() % 2 == 0 ? rng() % 40 : kFilterBufferSize;
    std::vector<unsigned char> out(capacity + 1, 0xEE);
    std::size_t size = capacity;
    DecodeHexDigits(reinterpret_cast<const unsigned char*>(line.data()), line.size(), out.data(),
                    &size);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.data()), size),
              DecodeReference(line, capacity))
        << line;
    ASSERT_EQ(out[capacity], 0xEE) << line;
  }
}

// The whole file, decoded line by line with the plain rule: lines end after LF or at
// kMaxLineBytes bytes, and a digit pending there is dropped.
std::string DecodeFileReference(const std::string& input) {
  std::string out;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t lf = input.find('\n', at);
    std::size_t end = lf == std::string::npos ? input.size() : lf + 1;
    if (end - at > kMaxLineBytes) end = at + kMaxLineBytes;
    out += DecodeReference(input.substr(at, end - at), kFilterBufferSize);
    at = end;
  }
  return out;
}

// Files across several input windows: usual dump-like lines with lone digits before their
// ends, long lines of either layout that are cut inside a pair, and random mixtures.
TEST_P(HexFileBlocks, DecodeMatchesTheRuleLineByLine) {
  std::mt19937 rng(5);
  const char digits[] = "0123456789abcdefABCDEF";
  auto digit = [&] { return digits[rng() % (sizeof digits - 1)]; };
  std::string lines;
  while (lines.size() < 200000) {
    for (std::size_t k = rng() % 20; k > 0; --k) {
      lines += digit();
      lines += digit();
      lines += rng() % 16 == 0 ? '\n' : ' ';
    }
    if (rng() % 3 == 0) lines += digit();
    lines += rng() % 2 == 0 ? "\r\n" : "\n";
  }
  std::string packed(3 * kMaxLineBytes + 5, '0');
  for (char& c : packed) c = digit();
  std::string spaced;
  while (spaced.size() < 2 * kMaxLineBytes + 100) {
    spaced += digit();
    spaced += digit();
    spaced += rng() % 50 == 0 ? "  " : " ";
  }
  // Digits, line ends and other bytes at random: runs of every length, lone digits before and
  // after line ends, and lines of several LFs in a row.
  const char mixed[] = "0123456789abcdefABCDEF \n\nxG\r\x82";
  std::string noise(300000, 0);
  for (char& c : noise) c = mixed[rng() % (sizeof mixed - 1)];
  for (const std::string& input :
       {lines, packed, "7" + packed, spaced, "x" + spaced + "\n" + lines, lines + "5",
        lines + packed, "a\n" + spaced + "b\n" + packed, noise, noise + packed + noise}) {
    std::string got = Decode(input);
    ASSERT_EQ(got.size(), DecodeFileReference(input).size()) << input.size();
    EXPECT_TRUE(got == DecodeFileReference(input)) << input.size();
  }
}

TEST_F(HexFile, ReportOpenFailures) {
  for (auto run : {DumpHex, DecodeHexText}) {
    EXPECT_FALSE(run("missing.txt", "out.txt"));
    EXPECT_EQ(FilterStatus(), kStatusInputOpen);
    EXPECT_FALSE(testing_support::FileExists("out.txt"));
    testing_support::WriteFileBytes("in.txt", "x");
    EXPECT_FALSE(run("in.txt", "no-such-dir/out.txt"));
    EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
  }
}

}  // namespace
