#include "convert/japanese/kanji_code.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "tests/japanese/japanese_text.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using japanese_test::AllJisX0208;
using japanese_test::FirstDifference;
using japanese_test::Iconv;
using japanese_test::JisTexts;
using testing_support::HexBytes;
using testing_support::RunFileConverter;

const std::string kEscDouble = "\x1b$B";
const std::string kEscSingle = "\x1b(B";
const std::string kEscKana = "\x1b(I";

std::string Convert(int code, const std::string& input) {
  return RunFileConverter(
      [&](const char* in, const char* out) { return ConvertKanjiCode(in, out, code); }, input);
}

using PieceConverter = bool (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t*,
                                std::int32_t, KanjiMode*, std::uint8_t*);

PieceConverter PieceFor(int code) {
  if (code <= 123) return ConvertFromShiftJis;
  if (code <= 126) return ConvertFromEuc;
  return ConvertFromJis;
}

struct PieceRun {
  bool ok;
  std::int32_t status;
  std::string out;
};

// One line through the piece converter of `code` with `capacity`, guard bytes behind the area.
PieceRun RunPiece(int code, const std::string& line, std::size_t capacity, KanjiState* state) {
  constexpr unsigned char kGuard = 0xEE;
  std::vector<unsigned char> area(capacity + 16, kGuard);
  std::size_t size = capacity;
  bool ok = PieceFor(code)(reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                           area.data(), &size, code, &state->mode, &state->pendingLead);
  for (std::size_t i = size; i < area.size(); ++i) {
    if (area[i] != kGuard) ADD_FAILURE() << "byte " << i << " written beyond the output";
  }
  return {ok, FilterStatus(), std::string(area.begin(), area.begin() + size)};
}

// ---------------------------------------------------------------------------------------------
// Whole conversions on short texts.

struct KanjiCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;
};

class KanjiConversion : public testing_support::WorkDirTest,
                        public ::testing::WithParamInterface<KanjiCase> {};

TEST_P(KanjiConversion, Converts) {
  const KanjiCase& c = GetParam();
  bool ok = false;
  std::string got = RunFileConverter(
      [&](const char* in, const char* out) { return ConvertKanjiCode(in, out, c.code); }, c.input,
      &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FilterStatus(), 0);
  EXPECT_EQ(HexBytes(got), HexBytes(c.expected));
}

const std::string kA = "\x82\xa0";         // あ
const std::string kKa = "\x82\xa9";        // か
const std::string kAEuc = "\xa4\xa2";      // あ in EUC
const std::string kKaEuc = "\xa4\xab";     // か in EUC
const std::string kAJis = "\x24\x22";      // あ in JIS
const std::string kKaJis = "\x24\x2b";     // か in JIS
const std::string kHalfA = "\xb1";         // ｱ
const std::string kHalfAEuc = "\x8e\xb1";  // ｱ in EUC

INSTANTIATE_TEST_SUITE_P(
    FromShiftJis, KanjiConversion,
    ::testing::Values(
        KanjiCase{"ToEscapeJis", 122, kA + "A\r\n", kEscDouble + kAJis + kEscSingle + "A\r\n"},
        KanjiCase{"ToEuc", 121, kA + kHalfA + "A\r\n", kAEuc + kHalfAEuc + "A\r\n"},
        KanjiCase{"ToControlJis", 123, kA + "A",
                  "\x07" + kAJis +
                      "\x08"
                      "A"},
        KanjiCase{"ToControlJisKanaAfterKanji", 123, kA + kHalfA,
                  "\x07" + kAJis +
                      "\x08"
                      "1"},
        KanjiCase{"ToControlJisKanaAlone", 123, kHalfA, "1"},
        KanjiCase{"EscapeJisKanjiKanaKanji", 122, kA + kHalfA + kKa,
                  kEscDouble + kAJis + kEscKana + "1" + kEscDouble + kKaJis + kEscSingle},
        KanjiCase{"EscapeJisOneShiftPerRun", 122, kA + kKa + "ab" + kHalfA + kHalfA,
                  kEscDouble + kAJis + kKaJis + kEscSingle + "ab" + kEscKana + "11" + kEscSingle},
        KanjiCase{"EscapeJisHighBytesCleared", 122, "\x80\xa0\xfd", std::string("\x00\x20\x7d", 3)},
        KanjiCase{"ControlJisHighBytesCleared", 123, "\x80\xa0", std::string("\x00\x20", 2)},
        // A lead byte waits over single bytes and pairs with the next trail byte.
        KanjiCase{"EscapeJisLeadBeforeLineEnd", 122,
                  "\x82\r\n\xa0"
                  "b",
                  kEscDouble + kEscSingle + "\r\n" + kEscDouble + kAJis + kEscSingle + "b"},
        KanjiCase{"EucLeadBeforeLineEnd", 121, "\x82\r\n\xa0", "\r\n" + kAEuc},
        KanjiCase{"LoneLeadAtEndIsLost", 121, "a\x82", "a"},
        KanjiCase{"UserDefinedLead", 121, "\xf0\x40", "\xff\xa1"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FromEuc, KanjiConversion,
    ::testing::Values(KanjiCase{"ToShiftJis", 124, kAEuc + kHalfAEuc + "A\n", kA + kHalfA + "A\n"},
                      KanjiCase{"ToEscapeJis", 125, kAEuc + kHalfAEuc + "A\n",
                                kEscDouble + kAJis + kEscKana + "1" + kEscSingle + "A\n"},
                      KanjiCase{"ToEscapeJisKanaThenKanji", 125, kHalfAEuc + kAEuc,
                                kEscKana + "1" + kEscDouble + kAJis + kEscSingle},
                      // 0x08 before katakana inside a run, 0x07 before a kanji after katakana.
                      KanjiCase{"ToControlJisKanjiKanaSingle", 126, kAEuc + kHalfAEuc + "A",
                                "\x07" + kAJis + "\x08" + kHalfA +
                                    "\x08"
                                    "A"},
                      KanjiCase{"ToControlJisKanaKanji", 126, kHalfAEuc + kAEuc,
                                kHalfA + "\x07" + kAJis + "\x08"},
                      KanjiCase{"ToControlJisKanaOnly", 126, kHalfAEuc + "A",
                                kHalfA + "\x08"
                                         "A"},
                      KanjiCase{"ByteBelow80LosesLead", 124, "\xa4\x41", "\xc1"},
                      KanjiCase{"ByteBelow80LosesLeadJis", 125, "\xa4\x41",
                                kEscDouble + "A" + kEscSingle},
                      KanjiCase{"Lead8FIsOrdinary", 124, "\x8f\xb0", "\x0f\x30"},
                      KanjiCase{"LeadBeforeLineEnd", 124, "\xa4\n\xa2", "\x8a"},
                      KanjiCase{"Byte80IsSingle", 124,
                                "\x80"
                                "A",
                                "\x80"
                                "A"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    FromJis, KanjiConversion,
    ::testing::Values(
        KanjiCase{"EscapeToShiftJis", 127, kEscDouble + kAJis + kEscSingle + "A\r\n", kA + "A\r\n"},
        KanjiCase{"EscapeToEuc", 128, kEscDouble + kAJis + kEscSingle + "A", kAEuc + "A"},
        KanjiCase{"OldDoubleByteEscape", 127,
                  "\x1b$@" + kAJis +
                      "\x1b(J"
                      "A",
                  kA + "A"},
        KanjiCase{"DoubleEscapeTwice", 127, "\x1b$@\x1b$@" + kAJis, kA},
        KanjiCase{"KanaToEuc", 128, kEscKana + "1", kHalfAEuc},
        KanjiCase{"KanaToShiftJis", 127, kEscKana + "1\r" + kEscSingle, kHalfA + "\x8d"},
        KanjiCase{"EightBitKanaToEuc", 128, kHalfA + "A", kHalfAEuc + "A"},
        KanjiCase{"ControlCodes", 127,
                  "\x07" + kAJis +
                      "\x08"
                      "A\x08\x07",
                  kA + "A"},
        KanjiCase{"ControlCodesToEuc", 128,
                  "\x07" + kAJis +
                      "\x08"
                      "A",
                  kAEuc + "A"},
        KanjiCase{"UnknownEscapeIsOrdinary", 127, "\x1b(Zx", "\x1b(Zx"},
        KanjiCase{"EscapeCutByLineEnd", 127, "a\x1b$", "a\x1b$"},
        // A line ending in double-byte mode pairs CR with LF; the pair is no JIS character
        // and passes as it is.
        KanjiCase{"LineEndInDoubleByteMode", 127, kEscDouble + kAJis + "\r\n" + kKaJis,
                  kA + "\r\n" + "\x82\xa9"},
        KanjiCase{"LineEndInDoubleByteModeToEuc", 128, kEscDouble + "\r\n", "\x8d\x8a"}),
    [](const auto& info) { return std::string(info.param.name); });

using KanjiFile = testing_support::WorkDirTest;

TEST_F(KanjiFile, ShiftJisToJisIsCode122) {
  std::string text = japanese_test::JapaneseLinesShiftJis();
  std::string got = RunFileConverter(ConvertShiftJisToJis, text);
  EXPECT_EQ(FilterStatus(), 0);
  EXPECT_EQ(got, Convert(122, text));
}

TEST_F(KanjiFile, ReportsOpenFailures) {
  EXPECT_FALSE(ConvertKanjiCode("missing.txt", "out.txt", 121));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  testing_support::WriteFileBytes("in.txt", "x");
  EXPECT_FALSE(ConvertShiftJisToJis("in.txt", "no-such-dir/out.txt"));
  EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic.

TEST(KanjiArithmetic, ShiftJisAndJisAreInverseOverEveryCharacter) {
  int count = 0;
  for (unsigned s1 = 0x81; s1 <= 0xFC; ++s1) {
    if (s1 > 0x9F && s1 < 0xE0) continue;
    for (unsigned s2 = 0x40; s2 <= 0xFC; ++s2) {
      if (s2 == 0x7F) continue;
      auto sjis = static_cast<std::uint16_t>(s1 << 8 | s2);
      std::uint16_t jis = ShiftJisToJis(sjis);
      unsigned j1 = jis >> 8, j2 = jis & 0xFF;
      ASSERT_TRUE(j1 >= 0x21 && j1 <= 0x98 && j2 >= 0x21 && j2 <= 0x7E) << std::hex << sjis;
      ASSERT_EQ(JisToShiftJis(jis), sjis) << std::hex << sjis;
      ASSERT_EQ(EucToJis(JisToEuc(jis)), jis);
      ++count;
    }
  }
  EXPECT_EQ(count, 60 * 188);
}

TEST(KanjiArithmetic, SpecialValues) {
  EXPECT_EQ(ShiftJisToJis(0x82A0), 0x2422);
  EXPECT_EQ(ShiftJisToJis(0xF040), 0x7F21);
  EXPECT_EQ(ShiftJisToJis(0xFCFC), 0x987E);
  EXPECT_EQ(JisToEuc(0x2422), 0xA4A2);
  EXPECT_EQ(JisToEuc(0x987E), 0x18FE);  // modulo 256
  EXPECT_EQ(EucToJis(0x8EB1), 0x00B1);
  EXPECT_EQ(EucToJis(0xA4A2), 0x2422);
  // Rows holding no JIS X 0208 character pass unchanged.
  EXPECT_EQ(JisToShiftJis(0x0D0A), 0x0D0A);
  EXPECT_EQ(JisToShiftJis(0x2000), 0x2000);
  EXPECT_EQ(JisToShiftJis(0x99FF), 0x99FF);
}

// ---------------------------------------------------------------------------------------------
// Differential test against the C library's iconv over every JIS X 0208 character.

// Run in both forms: the SSE2 kernels and the plain rules.
using KanjiFileForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Both, KanjiFileForms, testing_support::kBothForms,
                         testing_support::FormName);

TEST_P(KanjiFileForms, AgreesWithIconvOnEveryJisX0208Character) {
  JisTexts t = AllJisX0208("EUC-JP", "SHIFT_JIS", 0x21, 0x7E);
  EXPECT_EQ(t.characters, 6879);  // every character of JIS X 0208
  EXPECT_TRUE(t.unmapped.empty()) << t.unmapped.size() << " cells, first "
                                  << HexBytes(t.unmapped[0]);
  EXPECT_EQ(FirstDifference(Convert(121, t.sjis), t.euc), "");
  EXPECT_EQ(FirstDifference(Convert(122, t.sjis), t.jis), "");
  EXPECT_EQ(FirstDifference(Convert(124, t.euc), t.sjis), "");
  EXPECT_EQ(FirstDifference(Convert(125, t.euc), t.jis), "");
  EXPECT_EQ(FirstDifference(Convert(127, t.jis), t.sjis), "");
  EXPECT_EQ(FirstDifference(Convert(128, t.jis), t.euc), "");
}

// The special characters of row 13, which code page 932 adds: wherever the code
// page and its EUC form name the same character, the arithmetic must give the one for the other.
TEST_F(KanjiFile, AgreesWithIconvOnRow13OfCodePage932) {
  japanese_test::Row13Texts t = japanese_test::CodePage932Row13();
  EXPECT_GT(t.characters, 60);
  EXPECT_EQ(FirstDifference(Convert(121, t.sjis), t.euc), "");
  EXPECT_EQ(FirstDifference(Convert(124, t.euc), t.sjis), "");
}

// Every half-width katakana byte.
TEST_F(KanjiFile, AgreesWithIconvOnHalfWidthKatakana) {
  std::string sjis = japanese_test::HalfWidthKatakanaShiftJis();
  auto euc = Iconv(sjis, "SHIFT_JIS", "EUC-JP");
  ASSERT_TRUE(euc);
  EXPECT_EQ(HexBytes(Convert(121, sjis)), HexBytes(*euc));
  EXPECT_EQ(HexBytes(Convert(124, *euc)), HexBytes(sjis));
  // The JIS X 0201 katakana set of escape JIS.
  std::string jis = kEscKana;
  for (int b = 0x21; b <= 0x5F; ++b) jis += static_cast<char>(b);
  jis += kEscSingle + "\r\n";
  EXPECT_EQ(HexBytes(Convert(122, sjis)), HexBytes(jis));
  EXPECT_EQ(HexBytes(Convert(125, *euc)), HexBytes(jis));
  EXPECT_EQ(HexBytes(Convert(127, jis)), HexBytes(sjis));
  EXPECT_EQ(HexBytes(Convert(128, jis)), HexBytes(*euc));
}

// ---------------------------------------------------------------------------------------------
// Round trips on real Japanese text.

TEST_P(KanjiFileForms, RoundTripsRealText) {
  std::string sjis = japanese_test::JapaneseLinesShiftJis();
  std::string euc = Convert(121, sjis);
  EXPECT_EQ(FirstDifference(euc, Iconv(sjis, "SHIFT_JIS", "EUC-JP").value_or("")), "");
  EXPECT_EQ(FirstDifference(Convert(124, euc), sjis), "");
  EXPECT_EQ(FirstDifference(Convert(127, Convert(122, sjis)), sjis), "");
  EXPECT_EQ(FirstDifference(Convert(127, Convert(125, euc)), sjis), "");
  EXPECT_EQ(FirstDifference(Convert(128, Convert(125, euc)), euc), "");
  // Control-code JIS keeps half-width katakana from EUC as eight-bit bytes outside the runs.
  EXPECT_EQ(FirstDifference(Convert(128, Convert(126, euc)), euc), "");
  EXPECT_EQ(FirstDifference(Convert(127, Convert(126, euc)), sjis), "");
}

TEST_F(KanjiFile, ControlCodeJisFromShiftJisLosesOnlyKatakana) {
  std::string sjis = japanese_test::JapaneseLinesShiftJis();
  std::string back = Convert(127, Convert(123, sjis));
  ASSERT_EQ(back.size(), sjis.size());
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    auto b = static_cast<unsigned char>(sjis[i]);
    // Half-width katakana come back as their low seven bits.
    if (b >= 0xA1 && b <= 0xDF && static_cast<unsigned char>(back[i]) == (b & 0x7F)) continue;
    ASSERT_EQ(back[i], sjis[i]) << "at byte " << i;
  }
}

// Mixed EUC units in random order: 126 then 127/128 must give back the text whatever the order
// of kanji, katakana and single bytes.
TEST_F(KanjiFile, ControlCodeJisFromEucRoundTripsAnyMix) {
  std::mt19937 random(126);
  for (int round = 0; round < 50; ++round) {
    std::string euc, sjis;
    for (int i = 0; i < 40; ++i) {
      switch (random() % 4) {
        case 0:
          euc += kAEuc;
          sjis += kA;
          break;
        case 1:
          euc += kHalfAEuc;
          sjis += kHalfA;
          break;
        case 2:
          euc += "z";
          sjis += "z";
          break;
        default:
          euc += "\r\n";
          sjis += "\r\n";
          break;
      }
    }
    std::string jis = Convert(126, euc);
    ASSERT_EQ(HexBytes(Convert(128, jis)), HexBytes(euc)) << HexBytes(jis);
    ASSERT_EQ(HexBytes(Convert(127, jis)), HexBytes(sjis)) << HexBytes(jis);
  }
}

// ---------------------------------------------------------------------------------------------
// Whole files against their lines one by one.

// Generated text of several input windows: lines of every length up to past the line limit,
// made of units of every kind the codes treat apart (characters of each form, half-width
// katakana, lone leads, shifts, leads before an LF) and zero bytes now and then.
std::string GeneratedFile(unsigned seed) {
  const std::vector<std::string> units = {
      "a",    "text ",    "\r\n", "\n",   "\r",   kA,       kKa,        kAEuc,      kKaEuc,
      kHalfA, "\x8e\xb1", "\x81", "\xa4", "\x8e", kAJis,    kEscDouble, kEscSingle, kEscKana,
      "\x07", "\x08",     "\x1b", "\x80", "\xff", "\x81\n", "\xa4\n",   "\x8e\n"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < 300000) {
    unsigned kind = random() % 100;
    if (kind < 2) {
      text += '\0';
    } else if (kind < 4) {
      // A long line, of Shift-JIS or EUC characters, with or without a single byte first.
      std::string unit = kind == 2 ? kKa : kAEuc;
      if (random() % 2 != 0) text += 'x';
      std::size_t count = 1000 + random() % 8000;
      for (std::size_t i = 0; i < count; ++i) text += unit;
      text += "\r\n";
    } else {
      text += units[random() % units.size()];
    }
  }
  return text;
}

// The lines as the file converters read them, through the piece converter of `code` with the
// full line area and the state carried.
std::string LineByLine(int code, const std::string& text) {
  KanjiState state;
  std::string out;
  std::vector<unsigned char> area(kFilterBufferSize);
  japanese_test::ForEachReadLine(text, kMaxLineBytes, [&](const std::string& line) {
    if (line.empty()) return;
    std::size_t size = area.size();
    PieceFor(code)(reinterpret_cast<const unsigned char*>(line.data()), line.size(), area.data(),
                   &size, code, &state.mode, &state.pendingLead);
    out.append(reinterpret_cast<const char*>(area.data()), size);
  });
  return out;
}

TEST_P(KanjiFileForms, WholeFileMatchesItsLinesOneByOne) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::string text = GeneratedFile(seed);
    for (int code = 121; code <= 128; ++code) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", code " << code);
      EXPECT_EQ(FirstDifference(Convert(code, text), LineByLine(code, text)), "");
    }
  }
}

// Text without an LF for several windows: it is read in pieces of the line limit, each filling
// the line area, the output of a piece cut where it does not fit.
TEST_P(KanjiFileForms, TextWithoutLineEndsMatchesItsPieces) {
  std::string text;
  for (char c : GeneratedFile(4)) {
    if (c != '\n' && c != '\0') text += c;
  }
  for (int code = 121; code <= 128; ++code) {
    SCOPED_TRACE(::testing::Message() << "code " << code);
    EXPECT_EQ(FirstDifference(Convert(code, text), LineByLine(code, text)), "");
  }
}

// The backward LF search of the window loop by words against a byte loop, on every length up to
// a few words, with LFs anywhere, none or several.
TEST(JapaneseLines, LastLineEndMatchesAByteSearch) {
  std::mt19937 random(11);
  for (std::size_t length = 0; length <= 70; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::vector<unsigned char> bytes(length);
      const unsigned lfEvery = 1 + random() % (round % 4 == 0 ? 1000 : 24);
      for (auto& b : bytes) {
        b = random() % lfEvery == 0 ? '\n' : static_cast<unsigned char>(random());
      }
      const unsigned char* begin = bytes.data();
      const unsigned char* end = begin + length;
      const unsigned char* expected = nullptr;
      for (const unsigned char* p = begin; p < end; ++p) {
        if (*p == '\n') expected = p;
      }
      ASSERT_EQ(japanese_lines::LastLineEnd(begin, end), expected) << "length " << length;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Long lines and the output limit.

// A double-byte character split between two reads of a long line is converted whole.
struct SplitCase {
  const char* name;
  int code;
  std::string pad;        // repeated before the split character
  std::string character;  // its first byte ends the first read
  std::string expectedPad, expectedCharacter;
};

class KanjiSplit : public testing_support::WorkDirTest,
                   public ::testing::WithParamInterface<SplitCase> {};

TEST_P(KanjiSplit, ConvertsTheCharacterWhole) {
  const SplitCase& c = GetParam();
  std::string input, expected;
  while (input.size() + c.pad.size() <= kMaxLineBytes - 1) {
    input += c.pad;
    expected += c.expectedPad;
  }
  ASSERT_EQ(input.size(), kMaxLineBytes - 1);
  input += c.character + "\r\n";
  expected += c.expectedCharacter + "\r\n";
  EXPECT_EQ(FirstDifference(Convert(c.code, input), expected), "");
}

INSTANTIATE_TEST_SUITE_P(Table, KanjiSplit,
                         ::testing::Values(SplitCase{"ShiftJisToEuc", 121, "a", kA, "a", kAEuc},
                                           SplitCase{"ShiftJisToEucAfterKanji", 121, kKa, kA,
                                                     kKaEuc, kAEuc},
                                           SplitCase{"EucToShiftJis", 124, "b", kAEuc, "b", kA},
                                           SplitCase{"EucKana", 124, "b", kHalfAEuc, "b", kHalfA},
                                           SplitCase{"JisToShiftJis", 127, "\x07", kAJis, "", kA},
                                           // The first read's output stops before the shift it has
                                           // no room for; the second read starts with it.
                                           SplitCase{"ShiftJisToEscapeJis", 122, "a", kA, "a",
                                                     kEscDouble + kAJis + kEscSingle}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line whose output does not fit loses its end; the next line starts in the mode the written
// text is in, so that the whole output still reads back.
TEST_F(KanjiFile, LineCutAtTheLimitKeepsTheOutputReadable) {
  std::string line;
  for (int i = 0; i < 8192; ++i) line += kKa;
  std::string input = line + kA + "\r\nx" + kA + "\r\n";
  std::string jis = Convert(122, input);
  EXPECT_EQ(FilterStatus(), 0);
  // First read: 8191 characters and a lead byte; room for 8190 of them after ESC $ B.
  std::string expected = kEscDouble;
  for (int i = 0; i < 8190; ++i) expected += kKaJis;
  expected += kKaJis + kAJis + kEscSingle + "\r\n" + "x" + kEscDouble + kAJis + kEscSingle + "\r\n";
  EXPECT_EQ(FirstDifference(jis, expected), "");
  std::string back = Convert(127, jis);
  EXPECT_EQ(FirstDifference(back, input.substr(2)), "");
}

TEST(KanjiPiece, CutReportsAndKeepsTheWrittenMode) {
  KanjiState state;
  std::string line = "ab" + kA + "c";
  PieceRun run = RunPiece(122, line, 5, &state);  // room for 4 bytes: "ab", no ESC $ B
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.status, kStatusCodeStopped);
  EXPECT_EQ(run.out, "ab");
  EXPECT_EQ(state.mode, KanjiMode::SingleByte);
  EXPECT_EQ(state.pendingLead, 0);

  state = {};
  run = RunPiece(122, kA + "c", 8, &state);  // ESC $ B and the pair fit, ESC ( B does not
  EXPECT_EQ(run.status, kStatusCodeStopped);
  EXPECT_EQ(run.out, kEscDouble + kAJis);
  EXPECT_EQ(state.mode, KanjiMode::DoubleByte);
  run = RunPiece(122, "d\r\n", 100, &state);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.out, kEscSingle + "d\r\n");
}

// Run in both forms: the SSE2 kernels and the plain rules.
using KanjiPieceForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Both, KanjiPieceForms, testing_support::kBothForms,
                         testing_support::FormName);

// Every capacity: the output is a prefix of the full output, never longer than capacity - 1,
// nothing is written behind it, and a shorter output is reported.
TEST_P(KanjiPieceForms, EveryCapacityGivesAPrefix) {
  struct Line {
    int code;
    std::string text;
  };
  const Line lines[] = {
      {121, "a" + kA + kHalfA + "\x82\r\n"},
      {122, "a" + kA + kHalfA + kKa + "b\r\n"},
      {123, "a" + kA + kHalfA + kKa + "b\r\n"},
      {124, "a" + kAEuc + kHalfAEuc + "\xa4\r\n"},
      {125, "a" + kAEuc + kHalfAEuc + kKaEuc + "b\r\n"},
      {126, "a" + kAEuc + kHalfAEuc + kKaEuc + "b\r\n"},
      {127, kEscDouble + kAJis + kEscKana + "1" + kEscSingle + "a\x07" + kKaJis + "\x08\r\n"},
      {128, kEscDouble + kAJis + kEscKana + "12" + kEscSingle + "a" + kHalfA + "\r\n"},
  };
  for (const Line& l : lines) {
    KanjiState full;
    PieceRun whole = RunPiece(l.code, l.text, 1000, &full);
    ASSERT_TRUE(whole.ok);
    for (std::size_t capacity = 0; capacity <= whole.out.size() + 2; ++capacity) {
      SCOPED_TRACE(::testing::Message() << "code " << l.code << ", capacity " << capacity);
      KanjiState state;
      PieceRun run = RunPiece(l.code, l.text, capacity, &state);
      EXPECT_LE(run.out.size(), capacity == 0 ? 0 : capacity - 1);
      EXPECT_EQ(whole.out.substr(0, run.out.size()), run.out);
      bool cut = run.out.size() < whole.out.size();
      EXPECT_EQ(run.ok, !cut);
      EXPECT_EQ(run.status, cut ? kStatusCodeStopped : kStatusOk);
      // The pending lead follows the input whatever the cut.
      EXPECT_EQ(state.pendingLead, full.pendingLead);
    }
  }
}

// Generated text, line after line with the state carried: with room to spare (the fast runs
// take most units) and with exactly the room the output needs (the byte-by-byte path takes most
// units) the output and the state handed on are the same; with less room the output is a prefix
// and the pending lead still follows the input.
TEST_P(KanjiPieceForms, FastRunsMatchTheExactPathOnGeneratedText) {
  std::vector<std::string> lines = japanese_test::GeneratedLines(20261222, 400);
  std::mt19937 random(7);
  for (int code = 121; code <= 128; ++code) {
    KanjiState roomy;
    KanjiState tight;
    for (std::size_t n = 0; n < lines.size(); ++n) {
      SCOPED_TRACE(::testing::Message()
                   << "code " << code << ", line " << n << ": " << HexBytes(lines[n]));
      KanjiState before = roomy;
      PieceRun full = RunPiece(code, lines[n], 1 << 16, &roomy);
      PieceRun exact = RunPiece(code, lines[n], full.out.size() + 1, &tight);
      ASSERT_EQ(FirstDifference(exact.out, full.out), "");
      ASSERT_EQ(exact.ok, full.ok);
      ASSERT_EQ(tight.mode, roomy.mode);
      ASSERT_EQ(tight.pendingLead, roomy.pendingLead);
      if (full.out.size() < 2) continue;
      KanjiState cutState = before;
      PieceRun cut = RunPiece(code, lines[n], 1 + random() % full.out.size(), &cutState);
      ASSERT_EQ(full.out.substr(0, cut.out.size()), cut.out);
      ASSERT_EQ(cut.status, kStatusCodeStopped);
      // The JIS reader's pairing after a cut is left out here: it can differ from the uncut one.
      if (code <= 126) {
        ASSERT_EQ(cutState.pendingLead, roomy.pendingLead);
      }
    }
  }
}

// Every two-byte unit, in lines of one first byte with every second byte after it, at both
// alignments: the runs that take eight units at a time give what the byte-by-byte path gives,
// in the middle of a run and where a unit outside the domain ends it.
TEST_P(KanjiPieceForms, EveryUnitInRunsMatchesTheExactPath) {
  for (int code = 121; code <= 128; ++code) {
    KanjiState roomy;
    KanjiState tight;
    for (unsigned first = 0; first < 256; ++first) {
      std::string units;
      for (unsigned second = 0; second < 256; ++second) {
        units += static_cast<char>(first);
        units += static_cast<char>(second);
      }
      std::string prefix = code >= 127 ? kEscDouble : "";
      for (const std::string& line : {prefix + units + "\r\n", prefix + "x" + units + "\r\n"}) {
        SCOPED_TRACE(::testing::Message()
                     << "code " << code << ", first byte " << first << ", line of " << line.size());
        PieceRun full = RunPiece(code, line, 1 << 16, &roomy);
        PieceRun exact = RunPiece(code, line, full.out.size() + 1, &tight);
        ASSERT_EQ(FirstDifference(exact.out, full.out), "");
        ASSERT_EQ(tight.mode, roomy.mode);
        ASSERT_EQ(tight.pendingLead, roomy.pendingLead);
      }
    }
  }
}

TEST(KanjiPiece, EmptyLineOrMissingArgument) {
  unsigned char out[8];
  std::size_t size = sizeof out;
  KanjiMode mode = KanjiMode::SingleByte;
  std::uint8_t lead = 0;
  const unsigned char line[] = "a";
  EXPECT_FALSE(ConvertFromShiftJis(line, 0, out, &size, 121, &mode, &lead));
  EXPECT_EQ(FilterStatus(), kStatusNoInput);
  EXPECT_EQ(size, 0u);
  size = sizeof out;
  EXPECT_FALSE(ConvertFromJis(line, 1, out, &size, 127, nullptr, &lead));
  EXPECT_EQ(FilterStatus(), kStatusNoInput);
  size = sizeof out;
  EXPECT_FALSE(ConvertFromEuc(nullptr, 1, out, &size, 124, &mode, &lead));
  EXPECT_EQ(FilterStatus(), kStatusNoInput);
  size = sizeof out;
  EXPECT_TRUE(ConvertFromJis(line, 1, out, &size, 127, &mode, &lead));
  EXPECT_EQ(size, 1u);
}

}  // namespace
