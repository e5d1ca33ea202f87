#include "convert/japanese/euc_line_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/japanese/kanji_code.h"
#include "tests/japanese/japanese_text.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using japanese_test::FirstDifference;
using testing_support::HexBytes;
using testing_support::RunFileConverter;

std::string ToEucLf(const std::string& input) {
  return RunFileConverter(ConvertToEucLf, input);
}
std::string FromEucLf(const std::string& input) {
  return RunFileConverter(ConvertFromEucLf, input);
}

struct EucLfCase {
  const char* name;
  bool toEuc;  // 161, else 163
  std::string input;
  std::string expected;
};

class EucLf : public testing_support::WorkDirTest,
              public ::testing::WithParamInterface<EucLfCase> {};

TEST_P(EucLf, Converts) {
  const EucLfCase& c = GetParam();
  bool ok = false;
  std::string got = RunFileConverter(c.toEuc ? ConvertToEucLf : ConvertFromEucLf, c.input, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FilterStatus(), 0);
  EXPECT_EQ(HexBytes(got), HexBytes(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EucLf,
    ::testing::Values(EucLfCase{"KanjiCrLf", true, "\x82\xa0\r\n", "\xa4\xa2\n"},
                      EucLfCase{"KanaAndLoneCr", true, "\xb1\ra\r",
                                "\x8e\xb1"
                                "a"},
                      EucLfCase{"LeadBeforeCrLf", true, "\x82\r\n\xa0", "\n\xa4\xa2"},
                      EucLfCase{"LeadWaitsOverSingles", true, "\x82\x20\xa0", " \xa4\xa2"},
                      EucLfCase{"UserDefined", true, "\xf0\x40", "\xff\xa1"},
                      EucLfCase{"KanjiLf", false, "\xa4\xa2\n", "\x82\xa0\r\n"},
                      EucLfCase{"Kana", false, "\x8e\xb1", "\xb1"},
                      EucLfCase{"CrLfGetsSecondCr", false, "a\r\n", "a\r\r\n"},
                      EucLfCase{"LfAsSecondByteLosesLead", false, "\xa4\n", "\x8a"},
                      EucLfCase{"Byte80IsSingle", false, "\x80", "\x80"},
                      EucLfCase{"LeadAcrossLines", false, "\xa4", ""}),
    [](const auto& info) { return std::string(info.param.name); });

using EucLfFile = testing_support::WorkDirTest;

// Run in both forms: the SSE2 kernels and the plain rules.
using EucLfFileForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Both, EucLfFileForms, testing_support::kBothForms,
                         testing_support::FormName);

TEST_P(EucLfFileForms, RoundTripsRealTextAndMatchesIconv) {
  std::string sjis = japanese_test::JapaneseLinesShiftJis();
  std::string euc = ToEucLf(sjis);
  std::string eucLf;
  for (char c : japanese_test::Iconv(sjis, "SHIFT_JIS", "EUC-JP").value_or("")) {
    if (c != '\r') eucLf += c;
  }
  EXPECT_EQ(FirstDifference(euc, eucLf), "");
  EXPECT_EQ(FirstDifference(FromEucLf(euc), sjis), "");
}

// Every Shift-JIS double-byte code with the lead bytes from 0x81 to `lastLead`, a line per lead.
std::string EveryDoubleByteCode(unsigned lastLead) {
  std::string sjis;
  for (unsigned s1 = 0x81; s1 <= lastLead; ++s1) {
    if (s1 > 0x9F && s1 < 0xE0) continue;
    for (unsigned s2 = 0x40; s2 <= 0xFC; ++s2) {
      if (s2 == 0x7F) continue;
      sjis += static_cast<char>(s1);
      sjis += static_cast<char>(s2);
    }
    sjis += "\xb1 \r\n";
  }
  return sjis;
}

// The same characters as the plain kanji conversion, over every Shift-JIS double-byte code.
TEST_F(EucLfFile, AgreesWithKanjiCodeConversions) {
  std::string sjis = EveryDoubleByteCode(0xFC);
  std::string euc = ToEucLf(sjis);
  // CR never pairs with a lead byte, so dropping it first changes nothing else.
  std::string sjisLf;
  for (char c : sjis) {
    if (c != '\r') sjisLf += c;
  }
  std::string viaKanjiLf = RunFileConverter(
      [](const char* in, const char* out) { return ConvertKanjiCode(in, out, 121); }, sjisLf);
  EXPECT_EQ(FirstDifference(euc, viaKanjiLf), "");
  // Up to the JIS row 0x7E the way back gives the text again; the lead bytes 0xF0-0xFC give
  // rows whose EUC form wraps around modulo 256.
  std::string rows = EveryDoubleByteCode(0xEF);
  EXPECT_EQ(FirstDifference(FromEucLf(ToEucLf(rows)), rows), "");
}

TEST_F(EucLfFile, DoubleByteSplitBetweenReadsIsConvertedWhole) {
  std::string pad(kMaxLineBytes - 1, 'a');
  EXPECT_EQ(FirstDifference(ToEucLf(pad + "\x82\xa0\r\n"), pad + "\xa4\xa2\n"), "");
  EXPECT_EQ(FirstDifference(FromEucLf(pad + "\xa4\xa2\n"), pad + "\x82\xa0\r\n"), "");
}

TEST_F(EucLfFile, LineCutAtTheLimitDropsItsEnd) {
  // 16383 bytes of half-width katakana become 0x8E pairs: 8192 of them fit.
  std::string input = std::string(kMaxLineBytes, '\xb1') + "\n" + "\xb2";
  std::string expected;
  for (int i = 0; i < 8192; ++i) expected += "\x8e\xb1";
  expected += "\n\x8e\xb2";
  EXPECT_EQ(FirstDifference(ToEucLf(input), expected), "");
  EXPECT_EQ(FilterStatus(), 0);
}

// Run in both forms: the SSE2 kernels and the plain rules.
using EucLfPieceForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Both, EucLfPieceForms, testing_support::kBothForms,
                         testing_support::FormName);

// Every capacity: a prefix of the full output, nothing behind it, a shorter output reported,
// the lead byte handed on as the input says.
TEST_P(EucLfPieceForms, EveryCapacityGivesAPrefix) {
  using LineRoutine =
      bool (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t*, std::uint8_t*);
  struct Line {
    LineRoutine routine;
    std::string text;
  };
  const Line lines[] = {
      {ShiftJisLineToEuc, "a\x82\xa0\xb1\r\n\x82"},
      {EucLineToShiftJis, "a\xa4\xa2\x8e\xb1\n\xa4"},
  };
  constexpr unsigned char kGuard = 0xEE;
  for (const Line& l : lines) {
    const auto* text = reinterpret_cast<const unsigned char*>(l.text.data());
    std::vector<unsigned char> area(100);
    std::size_t fullSize = area.size();
    std::uint8_t fullLead = 0;
    ASSERT_TRUE(l.routine(text, l.text.size(), area.data(), &fullSize, &fullLead));
    std::string whole(area.begin(), area.begin() + fullSize);
    for (std::size_t capacity = 0; capacity <= whole.size() + 1; ++capacity) {
      SCOPED_TRACE(::testing::Message() << HexBytes(l.text) << ", capacity " << capacity);
      std::vector<unsigned char> out(capacity + 16, kGuard);
      std::size_t size = capacity;
      std::uint8_t lead = 0;
      bool ok = l.routine(text, l.text.size(), out.data(), &size, &lead);
      ASSERT_LE(size, capacity);
      for (std::size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << i;
      EXPECT_EQ(std::string(out.begin(), out.begin() + size), whole.substr(0, size));
      bool cut = size < whole.size();
      EXPECT_EQ(ok, !cut);
      EXPECT_EQ(FilterStatus(), cut ? kStatusLineFull : kStatusOk);
      EXPECT_EQ(lead, fullLead);
    }
  }
}

// Generated text, line after line with the lead carried: with room to spare (the fast runs take
// most units) and with exactly the room the output needs (the byte-by-byte path takes most
// units) the output and the lead handed on are the same; with less room the output is a prefix.
TEST_P(EucLfPieceForms, FastRunsMatchTheExactPathOnGeneratedText) {
  using LineRoutine =
      bool (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t*, std::uint8_t*);
  std::vector<std::string> lines = japanese_test::GeneratedLines(20261224, 400);
  std::mt19937 random(7);
  for (LineRoutine routine : {ShiftJisLineToEuc, EucLineToShiftJis}) {
    auto run = [routine](const std::string& line, std::size_t capacity, std::uint8_t* lead) {
      std::vector<unsigned char> out(capacity + 16, 0xEE);
      std::size_t size = capacity;
      bool ok = routine(reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                        out.data(), &size, lead);
      for (std::size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
      return std::make_pair(ok, std::string(out.begin(), out.begin() + size));
    };
    std::uint8_t roomy = 0;
    std::uint8_t tight = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      SCOPED_TRACE(::testing::Message() << "line " << n << ": " << HexBytes(lines[n]));
      std::uint8_t before = roomy;
      auto [fullOk, full] = run(lines[n], 1 << 16, &roomy);
      auto [exactOk, exact] = run(lines[n], full.size(), &tight);
      ASSERT_TRUE(fullOk);
      ASSERT_TRUE(exactOk);
      ASSERT_EQ(FirstDifference(exact, full), "");
      ASSERT_EQ(tight, roomy);
      if (full.empty()) continue;
      std::uint8_t cutLead = before;
      auto [cutOk, cut] = run(lines[n], random() % full.size(), &cutLead);
      ASSERT_FALSE(cutOk);
      ASSERT_EQ(full.substr(0, cut.size()), cut);
      ASSERT_EQ(cutLead, roomy);
    }
  }
}

// Generated text of several input windows, lines of every length up to past the line limit,
// with zero bytes now and then: the whole file converts as its lines one by one through the
// line routine with the full line area and the lead carried.
TEST_P(EucLfFileForms, WholeFileMatchesItsLinesOneByOne) {
  using LineRoutine =
      bool (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t*, std::uint8_t*);
  const std::vector<std::string> units = {
      "a",    "text ", "\r\n", "\n",   "\r",   "\x82\xa0", "\xa4\xa2", "\x8e\xb1", "\xb1",
      "\x81", "\xa4",  "\x8e", "\x80", "\xff", "\x81\n",   "\xa4\n",   "\x8e\n"};
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < 300000) {
      unsigned kind = random() % 100;
      if (kind < 2) {
        text += '\0';
      } else if (kind < 4) {
        // A long line of half-width katakana or EUC characters.
        std::string unit = kind == 2 ? "\xb1" : "\xa4\xa2";
        std::size_t count = 3000 + random() % 14000;
        for (std::size_t i = 0; i < count; ++i) text += unit;
        text += "\n";
      } else {
        text += units[random() % units.size()];
      }
    }
    for (bool toEuc : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << (toEuc ? ", 161" : ", 163"));
      LineRoutine routine = toEuc ? ShiftJisLineToEuc : EucLineToShiftJis;
      std::string expected;
      std::uint8_t lead = 0;
      std::vector<unsigned char> area(kFilterBufferSize);
      japanese_test::ForEachReadLine(text, kMaxLineBytes, [&](const std::string& line) {
        std::size_t size = area.size();
        routine(reinterpret_cast<const unsigned char*>(line.data()), line.size(), area.data(),
                &size, &lead);
        expected.append(reinterpret_cast<const char*>(area.data()), size);
      });
      EXPECT_EQ(FirstDifference(toEuc ? ToEucLf(text) : FromEucLf(text), expected), "");
    }
  }
}

TEST_F(EucLfFile, ReportsOpenFailures) {
  EXPECT_FALSE(ConvertToEucLf("missing.txt", "out.txt"));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  EXPECT_FALSE(ConvertFromEucLf("missing.txt", "out.txt"));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
}

}  // namespace
