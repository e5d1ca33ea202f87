#include "convert/japanese/base64_mime.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"
#include "tests/transfer/peer_process.h"

namespace {

using testing_support::HexBytes;
using testing_support::ReadFileBytes;
using testing_support::RunFileConverter;
using testing_support::WriteFileBytes;
using transfer_tests::HavePeer;
using transfer_tests::RandomBytes;
using transfer_tests::RunPeer;

const unsigned char* Data(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
std::string Bytes(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The encoded word of あ (JIS 2422, Shift-JIS 82 A0) and of い (JIS 2424, Shift-JIS 82 A2).
const std::string kWordA = "=?ISO-2022-JP?B?GyRCJCIbKEI=?=";
const std::string kWordI = "=?ISO-2022-JP?B?GyRCJCQbKEI=?=";
const std::string kA = "\x82\xa0";
const std::string kI = "\x82\xa2";

enum class Converter { Encode, Decode, Mime };

struct Base64Case {
  const char* name;
  Converter converter;
  std::string input;
  std::string expected;
};

bool RunConverter(Converter converter, const char* in, const char* out) {
  switch (converter) {
    case Converter::Encode:
      return EncodeBase64(in, out);
    case Converter::Decode:
      return DecodeBase64(in, out);
    case Converter::Mime:
      return DecodeMimeHeader(in, out);
  }
  return false;
}

class Base64Mime : public testing_support::WorkDirTest,
                   public ::testing::WithParamInterface<Base64Case> {};

TEST_P(Base64Mime, Converts) {
  const Base64Case& c = GetParam();
  bool ok = false;
  std::string got = RunFileConverter(
      [&](const char* in, const char* out) { return RunConverter(c.converter, in, out); }, c.input,
      &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FilterStatus(), kStatusOk);
  EXPECT_EQ(HexBytes(got), HexBytes(c.expected));
}

using C = Converter;
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Mime,
    ::testing::Values(
        // 416
        Base64Case{"EncodeThreeBytes", C::Encode, "cat", "Y2F0"},
        Base64Case{"EncodeTwoBytes", C::Encode, "ca", "Y2E="},
        Base64Case{"EncodeOneByte", C::Encode, "c", "Yw=="},
        Base64Case{"EncodeEmpty", C::Encode, "", ""},
        Base64Case{"EncodeAllBits", C::Encode, std::string("\xff\xfe\x00", 3), "//4A"},
        Base64Case{"Encode145Bytes", C::Encode, std::string(145, '\0'),
                   std::string(192, 'A') + "AA=="},
        // 414
        Base64Case{"DecodeAcrossLineEnd", C::Decode, "Y2F0\r\nY2F0", "catcat"},
        Base64Case{"DecodeWithoutPadding", C::Decode, "Y2E", "ca"},
        Base64Case{"DecodePaddingRestarts", C::Decode, "QQ==QQ==", "AA"},
        Base64Case{"DecodePaddingDropsBits", C::Decode, "Y2=F0", "c\x17"},
        Base64Case{"DecodeSkipsOtherBytes", C::Decode,
                   std::string("Y-2 F\x80\x00"
                               "0\x1a",
                               8),
                   "cat"},
        Base64Case{"DecodeLeftoverBitsDropped", C::Decode, "Y2F0Y", "cat"},
        Base64Case{"DecodeEmpty", C::Decode, "", ""},
        Base64Case{"DecodeOnlyNoise", C::Decode, "\r\n\r\n", ""},
        // 413
        Base64Case{"MimeSubject", C::Mime, "Subject: " + kWordA + "\r\n",
                   "Subject: " + kA + "\r\n"},
        Base64Case{"MimeLowerCaseOpening", C::Mime, "=?iso-2022-jp?b?GyRCJCIbKEI=?=", kA},
        Base64Case{"MimeMixedCaseOpening", C::Mime, "=?Iso-2022-Jp?B?GyRCJCIbKEI=?=", kA},
        Base64Case{"MimeKeepsSpaceBetweenWords", C::Mime, kWordA + " " + kWordI, kA + " " + kI},
        Base64Case{"MimeWordGoesOnNextLine", C::Mime, "=?ISO-2022-JP?B?GyRCJCIb\r\n KEI=?=\r\n",
                   kA + "\r\n"},
        Base64Case{"MimeEmptyWordDropped", C::Mime,
                   "a=?ISO-2022-JP?B?"
                   "?=b",
                   "ab"},
        Base64Case{"MimePlainJisText", C::Mime, "\x1b$B$\"\x1b(B\x07$$\x08!\n", kA + kI + "!\n"},
        Base64Case{"MimeQEncodingStays", C::Mime,
                   "=?ISO-2022-JP?Q?=1B$B?=", "=?ISO-2022-JP?Q?=1B$B?="},
        Base64Case{"MimeOtherCharsetStays", C::Mime, "=?UTF-8?B?44GC?=", "=?UTF-8?B?44GC?="},
        Base64Case{"MimeClosingOutsideWordStays", C::Mime, "a?=b", "a?=b"},
        Base64Case{"MimeUnclosedWordAtEnd", C::Mime, "x=?ISO-2022-JP?B?GyRCJCIbKEI=", "x" + kA},
        Base64Case{"MimeShiftJisPasses", C::Mime, kA + "=?" + kI + "\n", kA + "=?" + kI + "\n"},
        Base64Case{"MimeReopenDecodesOpenWord", C::Mime, "=?ISO-2022-JP?B?GyRCJCIbKEI" + kWordI,
                   kA + kI},
        Base64Case{"MimeEmpty", C::Mime, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

using Base64File = testing_support::WorkDirTest;

TEST_F(Base64File, ReportOpenFailures) {
  for (auto converter : {C::Encode, C::Decode, C::Mime}) {
    EXPECT_FALSE(RunConverter(converter, "missing.txt", "out.txt"));
    EXPECT_EQ(FilterStatus(), kStatusInputOpen);
    EXPECT_FALSE(testing_support::FileExists("out.txt"));
    WriteFileBytes("in.txt", "x");
    EXPECT_FALSE(RunConverter(converter, "in.txt", "no-such-dir/out.txt"));
    EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
  }
}

// A word split over two lines at every position of its text decodes as one word, even where
// the cut falls inside an escape sequence.
TEST_F(Base64File, WordSplitAtEveryPosition) {
  const std::string text = "GyRCJCIkJBsoQg==";  // ESC $ B あい ESC ( B
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::string input =
        "=?ISO-2022-JP?B?" + text.substr(0, cut) + "\r\n\t" + text.substr(cut) + "?= x\r\n";
    EXPECT_EQ(HexBytes(RunFileConverter(DecodeMimeHeader, input)), HexBytes(kA + kI + " x\r\n"))
        << "cut " << cut;
  }
}

// A word whose decoded bytes exceed the 1024-byte word area is decoded in full, with escape
// sequences and double-byte characters falling on every side of the area's boundaries.
TEST_F(Base64File, WordLongerThanWordArea) {
  for (std::size_t lead = 0; lead < 2; ++lead) {
    for (std::size_t kanji = 505; kanji <= 1600; kanji += (kanji < 512 ? 1 : 363)) {
      std::string jis = std::string(lead, 'a') + "\x1b$B";
      std::string expected = std::string(lead, 'a');
      for (std::size_t k = 0; k < kanji; ++k) {
        jis += "$\"";
        expected += kA;
      }
      jis += "\x1b(Btail";
      expected += "tail";
      std::string encoded;
      std::size_t size = 4 * jis.size() / 3 + 8;
      encoded.resize(size);
      ASSERT_TRUE(EncodeBase64Block(Data(jis), jis.size(),
                                    reinterpret_cast<unsigned char*>(encoded.data()), &size));
      encoded.resize(size);
      std::string got = RunFileConverter(DecodeMimeHeader, "=?ISO-2022-JP?B?" + encoded + "?=\n");
      EXPECT_EQ(got.size(), expected.size() + 1) << lead << " " << kanji;
      EXPECT_TRUE(got == expected + "\n") << lead << " " << kanji;
    }
  }
}

// --- line routines --------------------------------------------------------------------------

// The decoding rule one character at a time, kept plain as the reference of the fast path.
std::string ReferenceDecode(const std::string& text, Base64State& state) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (char ch : text) {
    if (ch == '=') {
      state = Base64State{};
      continue;
    }
    std::size_t at = alphabet.find(ch);
    if (ch == '\0' || at == std::string::npos) continue;
    unsigned v = static_cast<unsigned>(at);
    switch (state.bitCount) {
      case 2:
        out += static_cast<char>(state.partialBits | v);
        break;
      case 4:
        out += static_cast<char>(state.partialBits | v >> 2);
        break;
      case 6:
        out += static_cast<char>(state.partialBits | v >> 4);
        break;
    }
    state.bitCount = state.bitCount == 0 ? 6 : state.bitCount - 2;
    state.partialBits = static_cast<std::uint8_t>((v << (8 - state.bitCount)) & 0xFF);
  }
  return out;
}

// `text` decoded by DecodeBase64Text in pieces of 1 to `longest` bytes, drawn from `gen`, its
// state carried in `state` from piece to piece.
std::string DecodeInPieces(const std::string& text, std::mt19937& gen, std::size_t longest,
                           Base64State& state) {
  std::string got;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t piece = std::min<std::size_t>(text.size() - pos, 1 + gen() % longest);
    unsigned char out[64];
    std::size_t size = sizeof out;
    EXPECT_TRUE(
        DecodeBase64Text(Data(text) + pos, piece, out, &size, &state.partialBits, &state.bitCount));
    got += Bytes(out, size);
    pos += piece;
  }
  return got;
}

// Run in every form: the SSSE3 and the SSE2 kernel and the plain rules.
using Base64LinesForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Every, Base64LinesForms, testing_support::kEveryForm,
                         testing_support::FormName);

TEST_P(Base64LinesForms, DecodeMatchesReferenceOnRandomPieces) {
  std::mt19937 gen(414);
  const std::string pool = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int round = 0; round < 300; ++round) {
    // Mostly alphabet, sometimes padding, line ends or other bytes.
    std::string text;
    std::size_t length = gen() % 400;
    for (std::size_t i = 0; i < length; ++i) {
      unsigned r = gen() % 100;
      text += r < 90 ? pool[gen() % 64] : r < 94 ? '=' : r < 97 ? '\n' : static_cast<char>(gen());
    }
    Base64State reference, fast;
    std::string expected = ReferenceDecode(text, reference);
    std::string got = DecodeInPieces(text, gen, 40, fast);
    EXPECT_EQ(HexBytes(got), HexBytes(expected)) << text;
    EXPECT_EQ(fast.partialBits, reference.partialBits);
    EXPECT_EQ(fast.bitCount, reference.bitCount);
  }
}

// Every byte value at every position of a run of alphabet characters long enough for a step of
// four blocks of 16 and one block after it: a block holding a byte outside the alphabet, in
// whichever block of the step, is not decoded as alphabet.
TEST_P(Base64LinesForms, DecodeMatchesReferenceForEveryByteInLongRuns) {
  const std::string pool = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string run;
  for (std::size_t i = 0; i < 88; ++i) run += pool[(i * 37 + 5) % 64];
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < run.size(); ++at) {
      std::string text = run;
      text[at] = static_cast<char>(byte);
      Base64State reference, fast;
      std::string expected = ReferenceDecode(text, reference);
      unsigned char out[96];
      std::size_t size = sizeof out;
      ASSERT_TRUE(
          DecodeBase64Text(Data(text), text.size(), out, &size, &fast.partialBits, &fast.bitCount));
      ASSERT_EQ(HexBytes(Bytes(out, size)), HexBytes(expected)) << byte << " at " << at;
      ASSERT_EQ(fast.partialBits, reference.partialBits);
      ASSERT_EQ(fast.bitCount, reference.bitCount);
    }
  }
}

// Texts of padded groups and groups that only look padded, in random order and pieces: each
// group's padding and what follows it decode as the plain rule says.
TEST_P(Base64LinesForms, DecodeMatchesReferenceOnPaddedGroups) {
  const std::string groups[] = {"QUJD", "QUI=", "QQ==",  "Q===", "====",  "=QQ=", "QU=I",
                                "Q=Q=", "QUI ", "QU\n=", "Q-==", "QUJD=", "/+9=", "+/=="};
  std::mt19937 gen(4140);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (std::size_t n = 1 + gen() % 40; n > 0; --n) text += groups[gen() % std::size(groups)];
    Base64State reference, fast;
    std::string expected = ReferenceDecode(text, reference);
    std::string got = DecodeInPieces(text, gen, 70, fast);
    ASSERT_EQ(HexBytes(got), HexBytes(expected)) << text;
    EXPECT_EQ(fast.partialBits, reference.partialBits);
    EXPECT_EQ(fast.bitCount, reference.bitCount);
  }
}

TEST(Base64Lines, DecodeWithoutCharactersFails) {
  Base64State state{0x40, 2};
  unsigned char out[4] = {0xEE};
  std::size_t size = sizeof out;
  EXPECT_FALSE(DecodeBase64Text(Data("QQ"), 0, out, &size, &state.partialBits, &state.bitCount));
  EXPECT_EQ(FilterStatus(), kStatusNoInput);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(state.bitCount, 2);
}

// Every capacity from 0 up: a prefix of the full output, false and -2 while it is cut, and
// nothing written past the capacity.
TEST(Base64Lines, RoutinesRespectEveryCapacity) {
  const std::string text = "TWFu IGlz\nIGRp=c3Rp bmd1aXNoZWQ";
  const std::string bytes = "Many hands make light work.";
  for (bool encode : {false, true}) {
    const std::string& input = encode ? bytes : text;
    auto run = [&](unsigned char* out, std::size_t* size) {
      Base64State state;
      return encode ? EncodeBase64Block(Data(input), input.size(), out, size)
                    : DecodeBase64Text(Data(input), input.size(), out, size, &state.partialBits,
                                       &state.bitCount);
    };
    unsigned char full[128];
    std::size_t fullSize = sizeof full;
    ASSERT_TRUE(run(full, &fullSize));
    for (std::size_t capacity = 0; capacity <= fullSize + 2; ++capacity) {
      std::vector<unsigned char> out(capacity + 8, 0xEE);
      std::size_t size = capacity;
      bool ok = run(out.data(), &size);
      EXPECT_EQ(ok, capacity >= fullSize) << capacity;
      if (!encode) {
        EXPECT_EQ(FilterStatus(), ok ? kStatusOk : kStatusCodeStopped);
      }
      // The encoder produces whole groups of four only.
      std::size_t expectedSize =
          encode ? std::min(capacity, fullSize) / 4 * 4 : std::min(capacity, fullSize);
      EXPECT_EQ(size, expectedSize) << capacity;
      EXPECT_EQ(Bytes(out.data(), size), Bytes(full, size)) << capacity;
      for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << capacity;
    }
  }
}

TEST(MimeLines, OutputNeverPassesCapacity) {
  // A word of JIS characters, one of ASCII text ("Hi there") and another of characters.
  const std::string line = "ab " + kWordA + " =?ISO-2022-JP?B?SGkgdGhlcmU=?= cd " + kWordI + "\r\n";
  EncodedWordState fullState;
  unsigned char full[128];
  std::size_t fullSize = sizeof full;
  ASSERT_TRUE(DecodeEncodedWords(Data(line), line.size(), full, &fullSize, fullState));
  for (std::size_t capacity = 0; capacity <= fullSize + 2; ++capacity) {
    EncodedWordState state;
    std::vector<unsigned char> out(capacity + 8, 0xEE);
    std::size_t size = capacity;
    DecodeEncodedWords(Data(line), line.size(), out.data(), &size, state);
    EXPECT_LE(size, capacity);
    EXPECT_EQ(Bytes(out.data(), size), Bytes(full, size)) << capacity;
    for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << capacity;
  }
}

// Run in every form: the SSSE3 and the SSE2 kernel and the plain rules.
using MimeLinesForms = testing_support::FormWorkDirTest;
INSTANTIATE_TEST_SUITE_P(Every, MimeLinesForms, testing_support::kEveryForm,
                         testing_support::FormName);

// Words of ASCII text of every length up to a few blocks, closed, followed by a "?" and an "="
// outside any word: the closing is found wherever it falls, and the text decodes to itself.
TEST_P(MimeLinesForms, ClosingFoundAtEveryOffset) {
  std::string text;
  for (std::size_t n = 0; n <= 90; ++n) {
    unsigned char chars[128];
    std::size_t size = sizeof chars;
    EncodeBase64Block(Data(text), text.size(), chars, &size);
    const std::string line = "a =?ISO-2022-JP?B?" + Bytes(chars, size) + "?= b?c=d\r\n";
    EncodedWordState state;
    unsigned char out[256];
    std::size_t outSize = sizeof out;
    ASSERT_TRUE(DecodeEncodedWords(Data(line), line.size(), out, &outSize, state));
    EXPECT_EQ(Bytes(out, outSize), "a " + text + " b?c=d\r\n") << n;
    EXPECT_FALSE(state.insideWord) << n;
    text += static_cast<char>('A' + n % 26);
  }
}

// Plain text of every length before a word, and before an "=" that opens none: the text is
// copied up to the word whatever its length, and the lone "=" is text too.
TEST_P(MimeLinesForms, TextOfEveryLengthBeforeAWord) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k) text += static_cast<char>(k % 7 == 3 ? ' ' : 'a' + k % 26);
    for (const std::string& after : {std::string(""), std::string("=x")}) {
      const std::string line = text + after + kWordA + text + "\r\n";
      EncodedWordState state;
      unsigned char out[256];
      std::size_t size = sizeof out;
      ASSERT_TRUE(DecodeEncodedWords(Data(line), line.size(), out, &size, state));
      EXPECT_EQ(HexBytes(Bytes(out, size)), HexBytes(text + after + kA + text + "\r\n")) << n;
    }
  }
}

// Words of ASCII text of every length up to a few blocks, left open and followed by another
// word at once: the opening is found right after the text or its padding, which ends the first.
TEST_P(MimeLinesForms, ReopeningFoundAtEveryOffset) {
  std::string text;
  for (std::size_t n = 0; n <= 90; ++n) {
    unsigned char chars[128];
    std::size_t size = sizeof chars;
    EncodeBase64Block(Data(text), text.size(), chars, &size);
    const std::string line =
        "a =?ISO-2022-JP?B?" + Bytes(chars, size) + "=?iso-2022-jp?b?eA==?= b\r\n";
    EncodedWordState state;
    unsigned char out[256];
    std::size_t outSize = sizeof out;
    ASSERT_TRUE(DecodeEncodedWords(Data(line), line.size(), out, &outSize, state));
    EXPECT_EQ(Bytes(out, outSize), "a " + text + "x b\r\n") << n;
    EXPECT_FALSE(state.insideWord) << n;
    text += static_cast<char>('a' + n % 26);
  }
}

// The opening sequence in any letter case, and no byte but the same letter in the other case in
// its place: every byte at every position of the opening, the word recognised exactly when the
// byte equals the sequence's own without regard to letter case.
TEST(MimeLines, OpeningComparedWithoutCaseByteForByte) {
  const std::string opening = "=?ISO-2022-JP?B?";
  auto lower = [](unsigned c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; };
  for (std::size_t at = 0; at < opening.size(); ++at) {
    for (unsigned c = 0; c < 256; ++c) {
      std::string line = opening;
      line[at] = static_cast<char>(c);
      line += "GyRCJCIbKEI=?=";
      EncodedWordState state;
      unsigned char out[64];
      std::size_t size = sizeof out;
      DecodeEncodedWords(Data(line), line.size(), out, &size, state);
      bool same = lower(c) == lower(static_cast<unsigned char>(opening[at]));
      ASSERT_EQ(Bytes(out, size) == "\x82\xa0", same) << at << " " << c;
    }
  }
}

// --- the whole converter against its line-by-line form -----------------------------------------

// The word decoder as the plain rule, for lines whose output stays well inside the line area:
// each part of a word decoded whole, an escape sequence cut at the end of a part that does not
// close the word held for the next part, the bytes then converted from JIS.
std::string ReferenceEncodedWords(const std::string& line, EncodedWordState& state) {
  const std::string opening = "=?iso-2022-jp?b?";
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; };
  std::string out;
  auto decode = [&](std::size_t from, std::size_t to, bool closing) {
    std::string bytes(reinterpret_cast<const char*>(state.held), state.heldCount);
    state.heldCount = 0;
    bytes += ReferenceDecode(line.substr(from, to - from), state.base64);
    std::size_t n = bytes.size();
    std::size_t tail = 0;
    if (!closing && n >= 1 && bytes[n - 1] == '\x1b') tail = 1;
    if (!closing && n >= 2 && bytes[n - 2] == '\x1b' &&
        (bytes[n - 1] == '$' || bytes[n - 1] == '('))
      tail = 2;
    for (std::size_t k = 0; k < tail; ++k)
      state.held[k] = static_cast<unsigned char>(bytes[n - tail + k]);
    state.heldCount = static_cast<std::uint8_t>(tail);
    bytes.resize(n - tail);
    if (bytes.empty()) return;
    std::vector<unsigned char> converted(2 * bytes.size() + 16);
    std::size_t size = converted.size();
    ConvertFromJis(Data(bytes), bytes.size(), converted.data(), &size, 127, &state.kanji.mode,
                   &state.kanji.pendingLead);
    out += Bytes(converted.data(), size);
  };
  std::size_t textStart = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    bool opens = line.size() - i >= opening.size();
    for (std::size_t k = 0; opens && k < opening.size(); ++k)
      opens = lower(line[i + k]) == opening[k];
    if (opens) {
      if (state.insideWord) decode(textStart, i, true);
      state.insideWord = true;
      state.base64 = Base64State{};
      i += opening.size();
      textStart = i;
    } else if (state.insideWord && line.compare(i, 2, "?=") == 0) {
      decode(textStart, i, true);
      state.insideWord = false;
      i += 2;
    } else if (state.insideWord) {
      ++i;
    } else {
      out += line[i++];
    }
  }
  if (state.insideWord && i > textStart) decode(textStart, i, false);
  return out;
}

// 413 as the plain rule: lines of at most kMaxLineBytes up to and including each LF, every line
// through the JIS conversion and then the word rule above.
std::string ReferenceMimeHeader(const std::string& input) {
  KanjiState plain;
  EncodedWordState words;
  std::string result;
  std::vector<unsigned char> converted(kFilterBufferSize);
  for (std::size_t pos = 0; pos < input.size();) {
    std::size_t lf = input.find('\n', pos);
    std::size_t length = lf == std::string::npos ? input.size() - pos : lf + 1 - pos;
    length = std::min(length, kMaxLineBytes);
    std::size_t size = kFilterBufferSize;
    ConvertFromJis(Data(input) + pos, length, converted.data(), &size, 127, &plain.mode,
                   &plain.pendingLead);
    result += ReferenceEncodedWords(Bytes(converted.data(), size), words);
    pos += length;
  }
  if (words.heldCount > 0) {
    std::size_t size = kFilterBufferSize;
    ConvertFromJis(words.held, words.heldCount, converted.data(), &size, 127, &words.kanji.mode,
                   &words.kanji.pendingLead);
    result += Bytes(converted.data(), size);
  }
  return result;
}

// How often each kind of piece appears in a generated header, out of 100 (the rest is ASCII
// text), and how long the longest lines get.
struct HeaderMix {
  const char* name;
  unsigned words;     // encoded words, some cut by a line end inside their text
  unsigned escapes;   // JIS escape sequences, whole or cut at a line's end
  unsigned controls;  // the control shifts 0x07 and 0x08
  unsigned eightBit;  // bytes 0x80-0xFF
  std::size_t longLine;
};

class MimeWholeConverter : public testing_support::WorkDirTest,
                           public ::testing::WithParamInterface<HeaderMix> {};

std::string GeneratedHeader(const HeaderMix& mix, std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  const std::string escapes[] = {"\x1b$B", "\x1b$@", "\x1b(B", "\x1b(J",
                                 "\x1b(I", "\x1b$",  "\x1b("};
  std::string text;
  while (text.size() < size) {
    unsigned r = gen() % 100;
    if (r < mix.words) {
      // JIS text of characters between escapes, or plain ASCII, as one word.
      // ASCII, characters, katakana, any bytes, or a word longer than the word area.
      static const std::string kinds[] = {"Plain words", "\x1b$B$\"$$!#\x1b(B",
                                          "\x1b(I123\x1b(J45"};
      unsigned kind = gen() % 5;
      std::string jis = kind < 3 ? kinds[kind] : "";
      if (kind == 3) jis = RandomBytes(1 + gen() % 30, gen());
      if (kind == 4 && gen() % 8 == 0) {
        jis = "\x1b$B";
        for (std::size_t k = 1000 + gen() % 1000; k > 0; --k) jis += "0!";
      }
      if (gen() % 4 == 0) jis += std::string(1 + gen() % 5, static_cast<char>(0x21 + gen() % 90));
      std::vector<unsigned char> chars(4 * jis.size() / 3 + 8);
      std::size_t count = chars.size();
      EncodeBase64Block(Data(jis), jis.size(), chars.data(), &count);
      std::string word = Bytes(chars.data(), count);
      if (gen() % 4 == 0) word.insert(gen() % (word.size() + 1), "\r\n ");
      // A "?" or "=" within the text, which may close the word early or reset its bits.
      if (gen() % 6 == 0) word.insert(gen() % (word.size() + 1), gen() % 2 == 0 ? "?" : "=");
      text += (gen() % 2 == 0 ? "=?ISO-2022-JP?B?" : "=?iso-2022-jp?b?") + word +
              (gen() % 8 == 0 ? "" : "?=");
    } else if (r < mix.words + mix.escapes) {
      text += escapes[gen() % 7];
      if (gen() % 3 == 0) text += "\n";
    } else if (r < mix.words + mix.escapes + mix.controls) {
      text += static_cast<char>(gen() % 2 == 0 ? 0x07 : 0x08);
    } else if (r < mix.words + mix.escapes + mix.controls + mix.eightBit) {
      text += static_cast<char>(0x80 + gen() % 128);
    } else if (r < 98) {
      text += std::string(1 + gen() % 12, static_cast<char>('a' + gen() % 26));
      text += gen() % 3 == 0 ? "\r\n" : gen() % 2 == 0 ? "\n" : " ";
    } else {
      // A line longer than a read, a shift byte sometimes placed about where it is cut.
      std::string line(mix.longLine / 2 + gen() % mix.longLine, 'x');
      if (line.size() > kMaxLineBytes + 2 && gen() % 2 == 0)
        line[kMaxLineBytes - 1 + gen() % 3] = static_cast<char>(gen() % 2 == 0 ? 0x1b : 0x07);
      text += line + "\n";
    }
  }
  return text;
}

TEST_P(MimeWholeConverter, MatchesLineByLineRule) {
  const HeaderMix& mix = GetParam();
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    std::string input = GeneratedHeader(mix, 150000 + seed * 40000, seed * 413);
    std::string got = RunFileConverter(DecodeMimeHeader, input);
    std::string expected = ReferenceMimeHeader(input);
    ASSERT_EQ(got.size(), expected.size()) << mix.name << " seed " << seed;
    ASSERT_TRUE(got == expected) << mix.name << " seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Mixes, MimeWholeConverter,
                         ::testing::Values(HeaderMix{"MostlyPlainLines", 10, 1, 0, 1, 2000},
                                           HeaderMix{"DenseEscapes", 20, 25, 5, 10, 2000},
                                           HeaderMix{"ControlShifts", 15, 2, 20, 5, 2000},
                                           HeaderMix{"EightBitText", 15, 3, 1, 40, 2000},
                                           HeaderMix{"LinesPastTheLimit", 10, 10, 5, 5, 30000}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- differential tests ---------------------------------------------------------------------

class Base64Peers : public testing_support::WorkDirTest,
                    public ::testing::WithParamInterface<std::size_t> {};

// Sizes around the 144-byte block, the 57-byte line of the wrapped peer output and the 64 KiB
// stream window (65536 leaves one byte of a group in the window, 65537 two).
INSTANTIATE_TEST_SUITE_P(Sizes, Base64Peers,
                         ::testing::Values(0, 1, 2, 3, 56, 57, 58, 143, 144, 145, 146, 287, 288,
                                           65535, 65536, 65537, 300001));

TEST_P(Base64Peers, EncodesLikeBase64) {
  if (!HavePeer("base64")) GTEST_SKIP() << "base64 not found (coreutils)";
  std::string data = RandomBytes(GetParam(), 416 + static_cast<std::uint32_t>(GetParam()));
  WriteFileBytes("data.bin", data);
  ASSERT_TRUE(RunPeer("base64 -w0 data.bin > peer.txt"));
  ASSERT_TRUE(EncodeBase64("data.bin", "out.txt"));
  EXPECT_TRUE(ReadFileBytes("out.txt") == ReadFileBytes("peer.txt"));
}

TEST_P(Base64Peers, DecodesLikeBase64) {
  if (!HavePeer("base64")) GTEST_SKIP() << "base64 not found (coreutils)";
  std::string data = RandomBytes(GetParam(), 414 + static_cast<std::uint32_t>(GetParam()));
  WriteFileBytes("data.bin", data);
  // Wrapped at 76 columns as in mail.
  ASSERT_TRUE(RunPeer("base64 data.bin > data.b64 && base64 -d data.b64 > peer.bin"));
  ASSERT_TRUE(DecodeBase64("data.b64", "out.bin"));
  std::string got = ReadFileBytes("out.bin");
  EXPECT_TRUE(got == ReadFileBytes("peer.bin"));
  EXPECT_TRUE(got == data);
}

// Encodes random Japanese and ASCII text with Python's email.header as ISO-2022-JP words and
// writes the header line with each word replaced by its text in Shift-JIS.
constexpr const char* kHeaderScript = R"(
import base64, random, re, sys
from email.header import Header
size, seed = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
pool = ([chr(c) for c in range(0x3041, 0x3094)] + [chr(c) for c in range(0x30A1, 0x30F7)] +
        list('漢字日本語表示件名送信者、。「」ー') + list('abcXYZ019 .,:-'))
text = ''.join(rng.choice(pool) for _ in range(size))
encoded = ('Subject: ' + Header(text, 'iso-2022-jp').encode()).replace('\n', '\r\n') + '\r\n'
encoded = encoded.encode('ascii')
def word(m):
    return base64.b64decode(m.group(1)).decode('iso-2022-jp').encode('shift_jis')
expected = re.sub(rb'=\?iso-2022-jp\?b\?([^?]*)\?=', word, encoded, flags=re.I)
open('header.txt', 'wb').write(encoded)
open('expected.txt', 'wb').write(expected)
)";

class MimePeers : public testing_support::WorkDirTest,
                  public ::testing::WithParamInterface<std::size_t> {};

// Header texts from a single character to folded headers of many words.
INSTANTIATE_TEST_SUITE_P(Sizes, MimePeers, ::testing::Values(0, 1, 2, 10, 37, 200, 5000, 65536));

TEST_P(MimePeers, DecodesEmailHeaderWords) {
  if (!HavePeer("python3")) GTEST_SKIP() << "python3 not found";
  WriteFileBytes("peer.py", kHeaderScript);
  ASSERT_TRUE(RunPeer("python3 peer.py " + std::to_string(GetParam()) + " 413"));
  ASSERT_TRUE(DecodeMimeHeader("header.txt", "out.txt"));
  std::string got = ReadFileBytes("out.txt");
  std::string expected = ReadFileBytes("expected.txt");
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

}  // namespace
