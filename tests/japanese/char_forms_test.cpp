#include "convert/japanese/char_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "convert/core/filter_stream.h"
#include "tests/japanese/japanese_text.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using japanese_test::FirstDifference;
using testing_support::HexBytes;
using testing_support::RunFileConverter;

std::string Convert(int code, const std::string& input) {
  return RunFileConverter(
      [&](const char* in, const char* out) { return ConvertCharacterForms(in, out, code); }, input);
}

// ---------------------------------------------------------------------------------------------
// Whole conversions on short texts.

struct FormsCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;
};

class Forms : public testing_support::WorkDirTest,
              public ::testing::WithParamInterface<FormsCase> {};

TEST_P(Forms, Converts) {
  const FormsCase& c = GetParam();
  bool ok = false;
  std::string got = RunFileConverter(
      [&](const char* in, const char* out) { return ConvertCharacterForms(in, out, c.code); },
      c.input, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FilterStatus(), 0);
  EXPECT_EQ(HexBytes(got), HexBytes(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Case, Forms,
    ::testing::Values(FormsCase{"ToLower", 141, "ABC xyz@[\r\n", "abc xyz@[\r\n"},
                      FormsCase{"ToUpper", 142, "abc XYZ`{\r\n", "ABC XYZ`{\r\n"},
                      // The trail byte 0x41 of ア is no letter.
                      FormsCase{"TrailByteStays", 141,
                                "\x83\x41"
                                "A",
                                "\x83\x41"
                                "a"},
                      FormsCase{"LeadThenCrIsOneUnit", 141, "\x83\r\nA", "\x83\r\na"},
                      FormsCase{"KanaStays", 142, "\xb1z", "\xb1Z"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Width, Forms,
    ::testing::Values(FormsCase{"AsciiToFull", 151, "A b\r\n\t", "\x82\x60\x81\x40\x82\x82\r\n\t"},
                      FormsCase{"VoicedPairToOne", 151, "\xb6\xde", "\x83\x4b"},
                      FormsCase{"SemiVoicedPair", 151, "\xca\xdf", "\x83\x70"},
                      FormsCase{"NoVoicedRowForU", 151, "\xb3\xde", "\x83\x45\x81\x4a"},
                      FormsCase{"VoicedMarkAtLineEnd", 151, "\xb6", "\x83\x4a"},
                      FormsCase{"KanaOnlyLeavesAscii", 153, "A\xb1", "A\x83\x41"},
                      FormsCase{"KanaOnlyVoiced", 153, "\xc0\xde", "\x83\x5f"},
                      FormsCase{"KanjiPassesToFull", 151, "\x8a\xbf", "\x8a\xbf"},
                      FormsCase{"VoicedToPair", 152, "\x82\xaa", "\xb6\xde"},
                      FormsCase{"KatakanaAndHiraganaToOne", 152, "\x83\x41\x82\xa0", "\xb1\xb1"},
                      FormsCase{"FullAsciiToAscii", 152, "\x82\x60\x81\x8f\x81\x40", "A\\ "},
                      FormsCase{"PunctuationToHalf", 152, "\x81\x42\x81\x75\x81\x5b",
                                "\xa1\xa2\xb0"},
                      FormsCase{"KanaOnlyLeavesFullAscii", 154, "\x82\x60\x83\x41", "\x82\x60\xb1"},
                      FormsCase{"NoHalfFormStays", 152, "\x83\x94\x8a\xbf", "\x83\x94\x8a\xbf"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Kana, Forms,
    ::testing::Values(FormsCase{"HiraganaToKatakana", 155, "\x82\xa0\x82\xaa\x82\xf1",
                                "\x83\x41\x83\x4b\x83\x93"},
                      // ゐ, ゑ and ゎ have no row.
                      FormsCase{"HiraganaWithoutRow", 155, "\x82\xee\x82\xef\x82\xec",
                                "\x82\xee\x82\xef\x82\xec"},
                      FormsCase{"KatakanaToHiragana", 156, "\x83\x41\x83\x70", "\x82\xa0\x82\xcf"},
                      // ヴ, ヵ, ヶ, ヮ, ヰ and ヱ have no row.
                      FormsCase{"KatakanaWithoutRow", 156,
                                "\x83\x94\x83\x95\x83\x96\x83\x8e\x83\x90\x83\x91",
                                "\x83\x94\x83\x95\x83\x96\x83\x8e\x83\x90\x83\x91"},
                      FormsCase{"HalfKanaStays", 156, "\xb1", "\xb1"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Box, Forms,
    ::testing::Values(FormsCase{"CodeToStandard", 143, "\x86\xa2\x86\xed", "\x84\x9f\x84\xb4"},
                      FormsCase{"StandardToFirstCode", 144, "\x84\x9f\x84\xa9", "\x86\xa2\x86\xde"},
                      FormsCase{"OtherCodesStay", 143, "\x86\xa1\x86\xee\x84\x9f",
                                "\x86\xa1\x86\xee\x84\x9f"},
                      FormsCase{"OtherCodesStayBack", 144, "\x84\x9e\x84\xbf\x86\xa2",
                                "\x84\x9e\x84\xbf\x86\xa2"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The lookups against a plain first-match search of the listed tables.

template <typename From, typename To, std::size_t N>
std::optional<std::uint16_t> Find(const std::array<From, N>& from, const std::array<To, N>& to,
                                  std::uint16_t code) {
  for (std::size_t i = 0; i < N; ++i) {
    if (from[i] == code) return to[i];
  }
  return std::nullopt;
}

std::uint16_t ReferenceFullToHalf(std::uint16_t code, WidthSets sets) {
  std::optional<std::uint16_t> r;
  if (sets == WidthSets::AsciiAndKana) r = Find(FullWidthChars, AsciiChars, code);
  if (!r) r = Find(VoicedKatakana, HalfVoicedPairs, code);
  if (!r) r = Find(VoicedHiragana, HalfVoicedPairs, code);
  if (!r) r = Find(FullKatakana, HalfKana, code);
  if (!r) r = Find(FullHiragana, HalfKana, code);
  return r.value_or(0);
}

TEST(FormsLookup, DoubleByteLookupsMatchTheListsForEveryCode) {
  for (unsigned c = 0; c <= 0xFFFF; ++c) {
    auto code = static_cast<std::uint16_t>(c);
    ASSERT_EQ(FullToHalfWidth(code, WidthSets::AsciiAndKana),
              ReferenceFullToHalf(code, WidthSets::AsciiAndKana))
        << std::hex << c;
    ASSERT_EQ(FullToHalfWidth(code, WidthSets::KanaOnly),
              ReferenceFullToHalf(code, WidthSets::KanaOnly))
        << std::hex << c;
    auto kata = Find(FullHiragana, FullKatakana, code);
    if (!kata) kata = Find(VoicedHiragana, VoicedKatakana, code);
    ASSERT_EQ(HiraganaToKatakana(code), kata.value_or(0)) << std::hex << c;
    auto hira = Find(FullKatakana, FullHiragana, code);
    if (!hira) hira = Find(VoicedKatakana, VoicedHiragana, code);
    ASSERT_EQ(KatakanaToHiragana(code), hira.value_or(0)) << std::hex << c;
    std::uint16_t standard = code, box = code;
    for (const BoxDrawingPair& row : BoxDrawingPairs) {
      if (row.boxCode == code) {
        standard = row.standard;
        break;
      }
    }
    for (const BoxDrawingPair& row : BoxDrawingPairs) {
      if (row.standard == code) {
        box = row.boxCode;
        break;
      }
    }
    ASSERT_EQ(BoxCodeToStandard(code), standard) << std::hex << c;
    ASSERT_EQ(StandardToBoxCode(code), box) << std::hex << c;
  }
}

TEST(FormsLookup, HalfToFullMatchesTheListsForEveryBytePair) {
  for (int sets = 0; sets < 2; ++sets) {
    WidthSets s = sets == 0 ? WidthSets::AsciiAndKana : WidthSets::KanaOnly;
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second <= 256; ++second) {  // 256: the line ends after `first`
        unsigned char bytes[2] = {static_cast<unsigned char>(first),
                                  static_cast<unsigned char>(second)};
        std::size_t length = second == 256 ? 1 : 2;
        std::optional<std::uint16_t> want;
        std::size_t wantConsumed = 1;
        if (s == WidthSets::AsciiAndKana) want = Find(AsciiChars, FullWidthChars, first);
        if (!want && length == 2) {
          want = Find(HalfVoicedPairs, VoicedKatakana,
                      static_cast<std::uint16_t>(first << 8 | second));
          if (want) wantConsumed = 2;
        }
        if (!want) want = Find(HalfKana, FullKatakana, first);
        std::size_t consumed = 0;
        std::uint16_t got = HalfToFullWidth(bytes, bytes + length, s, &consumed);
        ASSERT_EQ(got, want.value_or(0)) << std::hex << first << " " << second;
        if (want) {
          ASSERT_EQ(consumed, wantConsumed) << std::hex << first << " " << second;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Round trips.

using FormsFile = testing_support::WorkDirTest;

// Run in both forms: the SSE2 kernels and the plain rules.
using FormsFileForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Both, FormsFileForms, testing_support::kBothForms,
                         testing_support::FormName);

// Printable ASCII and half-width katakana go to full width and come back unchanged.
TEST_P(FormsFileForms, HalfToFullAndBackOnRandomText) {
  std::mt19937 random(151);
  std::string alphabet = "\r\n\t";
  for (int b = 0x20; b <= 0x7E; ++b) alphabet += static_cast<char>(b);
  for (int b = 0xA1; b <= 0xDF; ++b) alphabet += static_cast<char>(b);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += alphabet[random() % alphabet.size()];
  std::string full = Convert(151, text);
  for (std::size_t i = 0; i < full.size(); ++i) {
    // Only double-byte characters and the three control bytes remain.
    auto b = static_cast<unsigned char>(full[i]);
    if (b == '\r' || b == '\n' || b == '\t') continue;
    ASSERT_TRUE(b == 0x81 || b == 0x82 || b == 0x83) << "at " << i;
    ++i;
  }
  EXPECT_EQ(FirstDifference(Convert(152, full), text), "");
  std::string kana = Convert(153, text);
  EXPECT_EQ(FirstDifference(Convert(154, kana), text), "");
}

TEST_F(FormsFile, KanaRoundTripsOnRealText) {
  std::string sjis = japanese_test::JapaneseLinesShiftJis();
  std::string katakana = Convert(155, sjis);
  // No hiragana is left.
  for (std::size_t i = 0; i + 1 < katakana.size(); ++i) {
    auto lead = static_cast<unsigned char>(katakana[i]);
    auto trail = static_cast<unsigned char>(katakana[i + 1]);
    if (lead == 0x82) {
      EXPECT_FALSE(trail >= 0x9F && trail <= 0xF1) << "at " << i;
    }
    if ((lead >= 0x81 && lead <= 0x9F) || lead >= 0xE0) ++i;
  }
  EXPECT_EQ(FirstDifference(Convert(155, Convert(156, katakana)), katakana), "");
  // Box drawing characters go to the codes and back.
  EXPECT_EQ(FirstDifference(Convert(144, Convert(143, Convert(144, sjis))), Convert(144, sjis)),
            "");
  EXPECT_EQ(FirstDifference(Convert(143, Convert(144, sjis)), sjis), "");
}

// ---------------------------------------------------------------------------------------------
// Long lines and the output limit.

TEST_F(FormsFile, LineCutAtTheLimitDropsItsEnd) {
  std::string line(kMaxLineBytes, 'A');
  std::string input = line + "\nB";  // the first read holds 16383 letters
  std::string got = Convert(151, input);
  std::string expected;
  for (int i = 0; i < 8192; ++i) expected += "\x82\x60";
  expected += "\n\x82\x61";
  EXPECT_EQ(FirstDifference(got, expected), "");
  EXPECT_EQ(FilterStatus(), 0);
}

TEST_F(FormsFile, VoicedPairSplitBetweenReadsIsNotCombined) {
  std::string input = std::string(kMaxLineBytes - 1, 'a') + "\xb6\xde";
  std::string expected = std::string(kMaxLineBytes - 1, 'a') + "\x83\x4a\x81\x4a";
  EXPECT_EQ(FirstDifference(Convert(153, input), expected), "");
}

TEST_F(FormsFile, DoubleByteSplitBetweenReadsIsConvertedWhole) {
  std::string input = std::string(kMaxLineBytes - 1, 'a') + "\x82\x60\r\n";
  std::string expected = std::string(kMaxLineBytes - 1, 'a') + "A\r\n";
  EXPECT_EQ(FirstDifference(Convert(152, input), expected), "");
}

// Run in both forms: the SSE2 kernels and the plain rules.
using FormsPieceForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Both, FormsPieceForms, testing_support::kBothForms,
                         testing_support::FormName);

// Every capacity: the output is a prefix of the full output, nothing is written behind it, and
// a shorter output is reported; a lead byte is handed on as the input says.
TEST_P(FormsPieceForms, EveryCapacityGivesAPrefix) {
  struct Line {
    int code;
    std::string text;
  };
  const Line lines[] = {
      {141, "Ab\x83\x41Z\x82"},
      {143,
       "x\x86\xa2\x86\xed"
       "y\x86"},
      {151, "A \xb6\xde\xb1\r\n\x82"},
      {152,
       "\x82\xaa\x82\x60\x8a\xbf"
       "b\x83"},
      {153, "a\xb6\xdez\xb1\x82"},
      {155,
       "\x82\xa0"
       "a\x82\xaa\x82"},
  };
  constexpr unsigned char kGuard = 0xEE;
  for (const Line& l : lines) {
    const auto* text = reinterpret_cast<const unsigned char*>(l.text.data());
    std::vector<unsigned char> area(1000);
    std::size_t fullSize = area.size();
    std::uint8_t fullLead = 0;
    ASSERT_TRUE(ConvertFormsInLine(text, l.text.size(), area.data(), &fullSize, &fullLead, l.code));
    std::string whole(area.begin(), area.begin() + fullSize);
    for (std::size_t capacity = 0; capacity <= whole.size() + 1; ++capacity) {
      SCOPED_TRACE(::testing::Message() << "code " << l.code << ", capacity " << capacity);
      std::vector<unsigned char> out(capacity + 16, kGuard);
      std::size_t size = capacity;
      std::uint8_t lead = 0;
      bool ok = ConvertFormsInLine(text, l.text.size(), out.data(), &size, &lead, l.code);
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

// Generated text, line after line with the lead carried: with room to spare (the fast run takes
// most units) and with exactly the room the output needs (the byte-by-byte path takes most
// units) the output and the lead handed on are the same; with less room the output is a prefix.
TEST_P(FormsPieceForms, FastRunMatchesTheExactPathOnGeneratedText) {
  std::vector<std::string> lines = japanese_test::GeneratedLines(20261223, 400);
  std::mt19937 random(7);
  auto run = [](int code, const std::string& line, std::size_t capacity, std::uint8_t* lead) {
    std::vector<unsigned char> out(capacity + 16, 0xEE);
    std::size_t size = capacity;
    bool ok = ConvertFormsInLine(reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                                 out.data(), &size, lead, code);
    for (std::size_t i = size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
    return std::make_pair(ok, std::string(out.begin(), out.begin() + size));
  };
  for (int code : {141, 142, 143, 144, 151, 152, 153, 154, 155, 156}) {
    std::uint8_t roomy = 0;
    std::uint8_t tight = 0;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      SCOPED_TRACE(::testing::Message() << "code " << code << ", line " << n);
      std::uint8_t before = roomy;
      auto [fullOk, full] = run(code, lines[n], 1 << 16, &roomy);
      auto [exactOk, exact] = run(code, lines[n], full.size(), &tight);
      ASSERT_TRUE(fullOk);
      ASSERT_TRUE(exactOk);
      ASSERT_EQ(FirstDifference(exact, full), "");
      ASSERT_EQ(tight, roomy);
      if (full.empty()) continue;
      std::uint8_t cutLead = before;
      auto [cutOk, cut] = run(code, lines[n], random() % full.size(), &cutLead);
      ASSERT_FALSE(cutOk);
      ASSERT_EQ(full.substr(0, cut.size()), cut);
      ASSERT_EQ(cutLead, roomy);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Whole files against a plain byte-by-byte conversion built on the lookups.

// One line of the file, as a plain rule: a lead byte waits for its second byte (carried across
// lines), a single byte is looked up on its own or with the mark after it. A line's output
// stops at the first result that does not fit the line area.
void ReferenceLine(int code, const std::string& line, std::uint8_t* lead, std::string* out) {
  std::size_t room = kFilterBufferSize;
  auto put = [&](std::uint16_t result) {
    std::size_t n = result > 0xFF ? 2 : 1;
    if (n > room) room = 0;
    if (room == 0) return;
    room -= n;
    if (n == 2) *out += static_cast<char>(result >> 8);
    *out += static_cast<char>(result & 0xFF);
  };
  for (std::size_t i = 0; i < line.size();) {
    auto b = static_cast<unsigned char>(line[i]);
    if (*lead != 0) {
      auto c = static_cast<std::uint16_t>(*lead << 8 | b);
      *lead = 0;
      ++i;
      std::uint16_t r = 0;
      if (code == 143) r = BoxCodeToStandard(c);
      if (code == 144) r = StandardToBoxCode(c);
      if (code == 152) r = FullToHalfWidth(c, WidthSets::AsciiAndKana);
      if (code == 154) r = FullToHalfWidth(c, WidthSets::KanaOnly);
      if (code == 155) r = HiraganaToKatakana(c);
      if (code == 156) r = KatakanaToHiragana(c);
      put(r != 0 ? r : c);
      continue;
    }
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      *lead = b;
      ++i;
      continue;
    }
    std::uint16_t r = b;
    std::size_t consumed = 1;
    if (code == 141 && b >= 'A' && b <= 'Z') r = b + 0x20;
    if (code == 142 && b >= 'a' && b <= 'z') r = b - 0x20;
    if (code == 151 || code == 153) {
      const auto* at = reinterpret_cast<const unsigned char*>(line.data()) + i;
      std::uint16_t full =
          HalfToFullWidth(at, at + (line.size() - i),
                          code == 151 ? WidthSets::AsciiAndKana : WidthSets::KanaOnly, &consumed);
      if (full != 0) {
        r = full;
      } else {
        consumed = 1;
      }
    }
    put(r);
    i += consumed;
  }
}

// The file cut into lines as the converters read them: up to and including LF, at most
// kMaxLineBytes bytes, each cut at its first zero byte; a lead left at the end is dropped.
std::string ReferenceForms(int code, const std::string& input) {
  std::string out;
  std::uint8_t lead = 0;
  japanese_test::ForEachReadLine(input, kMaxLineBytes, [&](const std::string& line) {
    ReferenceLine(code, line, &lead, &out);
  });
  return out;
}

// Text rich in what the codes change: the listed characters, half-width kana with and without
// marks, letters, kanji, box codes, every byte value now and then, and a few long lines, so that
// lines cross the stream's window, the longest line and the longest full-width line.
std::string FormsText(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string text;
  auto put16 = [&](std::uint16_t c) {
    text += static_cast<char>(c >> 8);
    text += static_cast<char>(c & 0xFF);
  };
  while (text.size() < size) {
    unsigned kind = random() % 100;
    if (kind < 12) {
      put16(FullHiragana[random() % FullHiragana.size()]);
    } else if (kind < 20) {
      put16(FullKatakana[random() % FullKatakana.size()]);
    } else if (kind < 26) {
      put16(random() % 2 ? VoicedHiragana[random() % 25] : VoicedKatakana[random() % 25]);
    } else if (kind < 33) {
      put16(FullWidthChars[random() % FullWidthChars.size()]);
    } else if (kind < 38) {
      const BoxDrawingPair& row = BoxDrawingPairs[random() % BoxDrawingPairs.size()];
      put16(random() % 2 ? row.boxCode : row.standard);
    } else if (kind < 48) {  // any double-byte code with a lead of the width and kana tables
      text += static_cast<char>(0x81 + random() % 6);
      text += static_cast<char>(random() % 256);
    } else if (kind < 58) {  // kanji
      text += static_cast<char>(0x88 + random() % 0x18);
      text += static_cast<char>(0x40 + random() % 0xBD);
    } else if (kind < 68) {  // half-width kana, often with a mark
      text += static_cast<char>(0xA1 + random() % 63);
      if (random() % 3 == 0) text += random() % 2 ? '\xde' : '\xdf';
    } else if (kind < 84) {  // an ASCII run
      for (unsigned n = random() % 24; n > 0; --n) text += static_cast<char>(0x20 + random() % 95);
    } else if (kind < 92) {
      text += random() % 2 ? "\r\n" : "\n";
    } else if (kind < 97) {
      text += static_cast<char>(random() % 256);
    } else if (kind < 99) {  // a run of lead-range bytes, its units known only from its start
      for (unsigned n = 1 + random() % 40; n > 0; --n) {
        unsigned b = random() % 60;
        text += static_cast<char>(b < 31 ? 0x81 + b : 0xE0 + b - 31);
      }
    } else if (random() % 40 == 0) {  // a line longer than the longest read
      text += std::string(kMaxLineBytes + random() % 64, random() % 2 ? 'a' : '\xb6');
    } else if (random() % 40 == 0) {  // a line whose full-width form just fits a line or not
      text += std::string(kFilterBufferSize / 2 - 32 + random() % 64, random() % 2 ? 'a' : '\xb6');
      text += '\n';
    }
  }
  return text;
}

// Each code in both forms: the SSE2 kernels and the plain rules.
class FormsAgainstReference
    : public testing_support::WorkDirTest,
      public ::testing::WithParamInterface<std::tuple<int, testing_support::Form>> {
  testing_support::ScopedForm form_{std::get<1>(GetParam())};
};

TEST_P(FormsAgainstReference, GeneratedText) {
  const int code = std::get<0>(GetParam());
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::string text = FormsText(seed * 1000 + static_cast<unsigned>(code), 300000);
    bool ok = false;
    std::string got = RunFileConverter(
        [&](const char* in, const char* out) { return ConvertCharacterForms(in, out, code); }, text,
        &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(FirstDifference(got, ReferenceForms(code, text)), "");
  }
}

// A unit that the block scan must see whole, put at every offset of the first blocks behind a
// filler of mixed units: a voiced pair whose mark may be the byte after a block, lead-range runs
// of each parity (a lead may end a block, its trail beginning the next), a changing double-byte
// unit, a letter and a control byte among ASCII, and a half-width kana among double-byte units.
TEST_P(FormsAgainstReference, EveryOffsetOfABlock) {
  const int code = std::get<0>(GetParam());
  const std::string filler =
      "\x82\xa0"
      "a\x88\x9f\x83\x41Zz\x86\xa2\x84\x9f\xb6 \x81\x40";
  const std::vector<std::string> pieces = {
      "\xb6\xde", "\xca\xdf", "\x81",     "\x81\x82", "\x81\x82\x83", "\xe0\x81\x9f\xfc",
      "\x82\xa0", "\x83\x94", "\x86\xa2", "A\t\r\n",  "\xb6",         "\x82\xf1\xb3\xde",
  };
  for (const std::string& piece : pieces) {
    for (std::size_t offset = 0; offset < 200; ++offset) {
      SCOPED_TRACE(::testing::Message() << "piece " << HexBytes(piece) << ", offset " << offset);
      std::string line;
      while (line.size() < offset) line += filler;
      line.resize(offset);
      line += piece;
      for (std::size_t i = 0; line.size() < offset + 160; ++i) line += filler[i % filler.size()];
      std::uint8_t lead = 0;
      std::string expected;
      ReferenceLine(code, line, &lead, &expected);
      std::uint8_t gotLead = 0;
      std::vector<unsigned char> out(2 * line.size() + 16);
      std::size_t size = out.size();
      ASSERT_TRUE(ConvertFormsInLine(reinterpret_cast<const unsigned char*>(line.data()),
                                     line.size(), out.data(), &size, &gotLead, code));
      ASSERT_EQ(FirstDifference(std::string(out.begin(), out.begin() + size), expected), "");
      ASSERT_EQ(gotLead, lead);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCode, FormsAgainstReference,
    ::testing::Combine(::testing::Values(141, 142, 143, 144, 151, 152, 153, 154, 155, 156),
                       testing_support::kBothForms),
    [](const ::testing::TestParamInfo<FormsAgainstReference::ParamType>& info) {
      return std::to_string(std::get<0>(info.param)) +
             (std::get<1>(info.param) == testing_support::Form::Plain ? "Plain" : "Blocks");
    });

TEST(FormsPiece, MissingArgumentOrUnknownCode) {
  unsigned char out[4];
  std::size_t size = sizeof out;
  std::uint8_t lead = 0;
  const unsigned char line[] = "a";
  EXPECT_FALSE(ConvertFormsInLine(line, 1, out, &size, &lead, 150));
  EXPECT_EQ(size, 0u);
  size = sizeof out;
  EXPECT_FALSE(ConvertFormsInLine(line, 1, out, &size, nullptr, 141));
  EXPECT_EQ(FilterStatus(), kStatusNoInput);
}

TEST_F(FormsFile, ReportsOpenFailures) {
  EXPECT_FALSE(ConvertCharacterForms("missing.txt", "out.txt", 141));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
}

}  // namespace
