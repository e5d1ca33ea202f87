#include "convert/japanese/transfer_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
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

std::string Decode(int code, const std::string& input, bool* ok = nullptr) {
  LineCount = 0;
  return RunFileConverter(
      [code](const char* in, const char* out) { return DecodeTransferText(in, out, code); }, input,
      ok);
}

std::string Bytes(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}
const unsigned char* Data(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct TransferCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;
};

class TransferText : public testing_support::WorkDirTest,
                     public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferText, Decodes) {
  const TransferCase& c = GetParam();
  bool ok = false;
  std::string got = Decode(c.code, c.input, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(FilterStatus(), kStatusOk);
  EXPECT_EQ(HexBytes(got), HexBytes(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransferText,
    ::testing::Values(
        // uudecode: the first line is skipped, an empty line ends the data.
        TransferCase{"UuCat", 411, "begin 644 cat\n#8V%T\n\n", "cat"},
        TransferCase{"UuCrLfLines", 411, "begin 644 cat\r\n#8V%T\r\n\r\nM\r\n", "cat"},
        TransferCase{"UuFirstLineAnyText", 411, "#8V%T\n#8V%T\n", "cat"},
        TransferCase{"UuSpaceCountWritesNothing", 411, "begin\n \n#8V%T\n", "cat"},
        TransferCase{"UuGraveCountWritesNothing", 411, "begin\n`\n", ""},
        TransferCase{"UuSecondLineEmpty", 411, "begin\n\n#8V%T\n", ""},
        TransferCase{"UuLoneCrLineEnds", 411, "begin\n\r#8V%T\n#8V%T\n", ""},
        TransferCase{"UuNoLineEndAtInputEnd", 411, "begin\n#8V%T", "cat"},
        TransferCase{"UuSubstituteEndsInput", 411, "begin\n#8V%T\n\x1a#8V%T\n", "cat"},
        TransferCase{"UuTwoLines", 411, "b\n#8V%T\n#8V%T\n\n", "catcat"},
        // The layout of uuencoders that close with a count-0 line and "end".
        TransferCase{"UuEndLineStops", 411, "begin 644 f\n#8V%T\n`\nend\n#8V%T\n", "cat"},
        TransferCase{"UuEndLineWithoutCountZero", 411, "begin\n#8V%T\nend\r\n", "cat"},
        TransferCase{"UuEndLineAtInputEnd", 411, "begin\n#8V%T\n`\nend", "cat"},
        TransferCase{"UuEndPrefixIsData", 411, "begin\nendx\n", std::string("\x38\x46\x00", 3)},
        // Counts outside the alphabet are taken modulo 64.
        TransferCase{"UuHighCountByte", 411,
                     "begin\n\xe3"
                     "8V%T\n",
                     "cat"},
        TransferCase{"UuLowCountByteLimitedByLine", 411,
                     "begin\n\x03"
                     "8V%T\n",
                     std::string("cat\0\0\0", 6)},
        // Missing characters of a short last group, and the line end, count as 0.
        TransferCase{"UuShortLastGroup", 411, "begin\n$8V%T8\n", "cat\x60"},
        TransferCase{"UuGroupOnLineEnd", 411, "begin\n$8V%T\n", std::string("cat\0", 4)},
        TransferCase{"UuShortGroupAtInputEnd", 411, "begin\n\"8V", "c\x60"},
        // quoted-printable
        TransferCase{"QpHexPair", 412, "caf=E9\n", "caf\xe9\n"},
        TransferCase{"QpLowerCaseDigits", 412, "=4a", "J"},
        TransferCase{"QpNonDigitCountsZero", 412, "=G1", "\x01"},
        TransferCase{"QpEqualsTakesAnyTwo", 412, "==41",
                     "\x04"
                     "1"},
        TransferCase{"QpSoftLineBreak", 412, "ab=\ncd\n", "abcd\n"},
        TransferCase{"QpSoftLineBreakCrLf", 412, "ab=\r\ncd\r\n", "abcd\n"},
        TransferCase{"QpSoftBreakAtInputEnd", 412, "ab=", "ab"},
        TransferCase{"QpMissingDigitAtInputEnd", 412, "ab=4", "ab\x40"},
        TransferCase{"QpPairTakesLineEnd", 412, "=A\nb",
                     "\xa0"
                     "b"},
        TransferCase{"QpCrLfBecomesLf", 412, "a\r\nb\r\n", "a\nb\n"},
        TransferCase{"QpLoneCrStays", 412, "a\rb", "a\rb"},
        TransferCase{"QpKanjiPasses", 412, "\x82\xa0=82=A0\n", "\x82\xa0\x82\xa0\n"},
        TransferCase{"QpSubstituteEndsInput", 412, "a=41\x1a=42", "aA"},
        TransferCase{"QpEmpty", 412, "", ""}, TransferCase{"UuEmpty", 411, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

using TransferFile = testing_support::WorkDirTest;

TEST_F(TransferFile, CountsLinesRead) {
  Decode(411, "begin\n#8V%T\n\nnot read\n");
  EXPECT_EQ(LineCount, 3);
}

TEST_F(TransferFile, ReportsOpenFailures) {
  EXPECT_FALSE(DecodeTransferText("missing.txt", "out.txt", 412));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  EXPECT_FALSE(testing_support::FileExists("out.txt"));
  WriteFileBytes("in.txt", "x");
  EXPECT_FALSE(DecodeTransferText("in.txt", "no-such-dir/out.txt", 411));
  EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
}

// A line longer than one read arrives in pieces; an "=" sequence cut between two pieces is
// still decoded as one, wherever the cut falls.
TEST_F(TransferFile, QuotedEscapeAcrossLongLinePieces) {
  for (std::size_t before = kTransferLineBytes - 4; before <= kTransferLineBytes + 1; ++before) {
    std::string input = std::string(before, 'x') + "=41=\n=42=\ntail";
    std::string expected = std::string(before, 'x') + "AB" + "tail";
    EXPECT_EQ(Decode(412, input), expected) << "before " << before;
  }
}

TEST(HexDigits, EveryByte) {
  const std::string digits = "0123456789abcdef";
  for (int c = 0; c < 256; ++c) {
    int lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    std::size_t at = c == 0 ? std::string::npos : digits.find(static_cast<char>(lower));
    unsigned expected = at == std::string::npos ? 0 : static_cast<unsigned>(at);
    EXPECT_EQ(HexDigitValue(static_cast<unsigned char>(c)), expected) << c;
  }
  EXPECT_EQ(HexPairValue('F', 'f'), 0xFF);
  EXPECT_EQ(HexPairValue('0', 'z'), 0x00);
  EXPECT_EQ(HexPairValue('a', '5'), 0xA5);
}

// Every capacity from 0 up: the output is a prefix of the full one, the result says whether it
// was cut, and nothing is written past the capacity.
template <typename Routine>
void SweepCapacities(Routine routine, const std::string& line) {
  std::vector<unsigned char> full(kTransferWorkBytes);
  std::size_t fullSize = full.size();
  ASSERT_TRUE(routine(Data(line), line.size(), full.data(), &fullSize));
  for (std::size_t capacity = 0; capacity <= fullSize + 2; ++capacity) {
    std::vector<unsigned char> out(capacity + 8, 0xEE);
    std::size_t size = capacity;
    bool ok = routine(Data(line), line.size(), out.data(), &size);
    EXPECT_EQ(ok, capacity >= fullSize) << capacity;
    EXPECT_EQ(size, std::min(capacity, fullSize)) << capacity;
    EXPECT_EQ(Bytes(out.data(), size), Bytes(full.data(), size)) << capacity;
    for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << capacity;
  }
}

TEST(TransferLines, UuLineRespectsEveryCapacity) {
  SweepCapacities(DecodeUuLine, "M86)C9&5F9VAI:FML;6YO<'%R<W1U=G=X>7I!0D-$149'2$E*2TQ-3D]045)3\n");
  SweepCapacities(DecodeUuLine, "&8V%T\n");
}

TEST(TransferLines, QuotedLineRespectsEveryCapacity) {
  SweepCapacities(DecodeQuotedLine, "ab=41cd=\n");
  SweepCapacities(DecodeQuotedLine, "=41=42=43xyz=4");
}

// The quoted-printable line rule written plainly: "=" LF and a final "=" vanish, "=" and two
// characters give a byte (a missing second one counts as "0"), everything else is copied; the
// output stops where the capacity ends.
std::string QuotedReference(const std::string& line, std::size_t capacity) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  std::string out;
  for (std::size_t i = 0; i < line.size() && out.size() < capacity;) {
    if (line[i] != '=') {
      out += line[i++];
    } else if (i + 1 == line.size()) {
      i += 1;
    } else if (line[i + 1] == '\n') {
      i += 2;
    } else {
      char low = i + 2 < line.size() ? line[i + 2] : '0';
      out += static_cast<char>(value(line[i + 1]) << 4 | value(low));
      i += 3;
    }
  }
  return out;
}

TEST(TransferLines, QuotedLineMatchesTheRuleOnGeneratedLines) {
  std::mt19937 rng(23);
  const char* const pieces[] = {"=", "=8",   "=82", "=A0", "=\n", "a", "bcdefghijklmnopqrstuvwxyz0",
                                " ", "\x82", "=zz", "\n"};
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    for (std::size_t n = rng() % 40; n > 0; --n) line += pieces[rng() % 11];
    std::size_t capacity = rng() % 2 == 0 ? rng() % 60 : 1000;
    std::vector<unsigned char> out(capacity + 1, 0xEE);
    std::size_t size = capacity;
    bool whole = DecodeQuotedLine(reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                                  out.data(), &size);
    const std::string expected = QuotedReference(line, capacity);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.data()), size), expected) << line;
    ASSERT_EQ(out[capacity], 0xEE) << line;
    if (whole) {
      ASSERT_EQ(QuotedReference(line, capacity + 1000), expected) << line;
    }
  }
}

// Long lines of escapes, soft breaks and characters that are "=", LF or no digit where an
// escape takes its digits, at every offset from the blocks the decoder takes them in.
TEST(TransferLines, QuotedLineMatchesTheRuleOnDenseEscapes) {
  std::mt19937 rng(4120);
  const char* const pieces[] = {"=82",   "=a0", "=Fe",  "=\n",  "=",
                                "=\n\n", "x",   "\n",   "=G",   "=z=",
                                "==",    "=8=", "=A\n", "\x82", "abcdefghijklmnopqrstuvwxyz"};
  for (int round = 0; round < 4000; ++round) {
    std::string line(static_cast<std::size_t>(rng() % 20), 'p');
    for (std::size_t n = rng() % 120; n > 0; --n) line += pieces[rng() % 15];
    std::vector<unsigned char> out(line.size() + 1, 0xEE);
    std::size_t size = line.size();
    ASSERT_TRUE(DecodeQuotedLine(reinterpret_cast<const unsigned char*>(line.data()), line.size(),
                                 out.data(), &size));
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(out.data()), size),
              QuotedReference(line, line.size()))
        << line;
    ASSERT_EQ(out[line.size()], 0xEE) << line;
  }
}

// The uuencoded line rule written plainly: a count character, then groups of four characters
// for as long as a group starts before the end of the line; the line end and characters past
// the line stand for 0; the first count bytes (or all the line yields) up to the capacity.
std::string UuReference(const std::string& line, std::size_t capacity) {
  std::string out;
  if (line.empty()) return out;
  std::size_t dataEnd = line.back() == '\n' ? line.size() - 1 : line.size();
  auto value = [&](std::size_t k) -> unsigned {
    return k < dataEnd ? (static_cast<unsigned char>(line[k]) - 0x20u) & 63u : 0u;
  };
  std::size_t count = (static_cast<unsigned char>(line[0]) - 0x20u) & 63u;
  std::string all;
  for (std::size_t at = 1; at < line.size(); at += 4) {
    unsigned v = value(at) << 18 | value(at + 1) << 12 | value(at + 2) << 6 | value(at + 3);
    all += static_cast<char>(v >> 16);
    all += static_cast<char>(v >> 8);
    all += static_cast<char>(v);
  }
  return all.substr(0, std::min({count, all.size(), capacity}));
}

TEST(TransferLines, UuLineMatchesTheRuleOnGeneratedLines) {
  std::mt19937 rng(411);
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    for (std::size_t n = rng() % 100; n > 0; --n) {
      // Mostly the uuencode alphabet, sometimes any byte.
      line += static_cast<char>(rng() % 8 == 0 ? rng() % 256 : 0x20 + rng() % 65);
    }
    if (rng() % 4 != 0) line += '\n';
    std::size_t capacity = rng() % 2 == 0 ? rng() % 70 : 1000;
    std::vector<unsigned char> out(capacity + 1, 0xEE);
    std::size_t size = capacity;
    bool whole = DecodeUuLine(Data(line), line.size(), out.data(), &size);
    const std::string expected = UuReference(line, capacity);
    ASSERT_EQ(Bytes(out.data(), size), expected) << line;
    ASSERT_EQ(out[capacity], 0xEE) << line;
    ASSERT_EQ(whole, UuReference(line, capacity + 1000) == expected) << line;
  }
}

// Whole files of dense escapes, soft breaks and CR LF line ends, several stream windows long:
// however the reads cut the text, the output is the line rule applied to the text as read.
TEST_F(TransferFile, QuotedFileMatchesTheRuleAcrossReads) {
  std::mt19937 rng(412);
  const char* const pieces[] = {
      "=82",      "=a0", "=\r\n", "=\n", "\r\n", "x", "=4", "=", "yz", "=\r", "abcdefghijklmnopq",
      "\x82\xa0", "=G1"};
  for (int round = 0; round < 4; ++round) {
    std::string input(static_cast<std::size_t>(round), 'p');
    while (input.size() < 300000) input += pieces[rng() % 13];
    std::string read;  // the text as a text-mode read delivers it: CR LF as LF
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
      read += input[i];
    }
    ASSERT_EQ(Decode(412, input), QuotedReference(read, read.size())) << "round " << round;
  }
}

// --- differential tests ---------------------------------------------------------------------

class TransferPeers : public testing_support::WorkDirTest,
                      public ::testing::WithParamInterface<std::size_t> {};

// Sizes around the 45-byte line of uuencode and the 76-column line of quoted-printable.
INSTANTIATE_TEST_SUITE_P(Sizes, TransferPeers,
                         ::testing::Values(0, 1, 2, 3, 44, 45, 46, 90, 1000, 65537, 300000));

TEST_P(TransferPeers, UudecodesUuencodeOutput) {
  if (!HavePeer("uuencode")) GTEST_SKIP() << "uuencode not found (Debian package sharutils)";
  std::string data = RandomBytes(GetParam(), 411 + static_cast<std::uint32_t>(GetParam()));
  WriteFileBytes("data.bin", data);
  ASSERT_TRUE(RunPeer("uuencode data.bin data.bin > data.uue"));
  LineCount = 0;
  ASSERT_TRUE(DecodeTransferText("data.uue", "out.bin", 411));
  std::string got = ReadFileBytes("out.bin");
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

// Encodes random bytes with Python's quopri, decodes them with quopri as well, and writes a
// second text of escapes in both cases and soft line breaks with quopri's decoding of it.
constexpr const char* kQuopriScript = R"(
import quopri, random, sys
size, seed = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)
# No CR: the decoder reads text, where CR LF arrives as LF.
data = bytes(rng.choice([b for b in range(256) if b != 13]) for _ in range(size))
encoded = quopri.encodestring(data)
assert quopri.decodestring(encoded) == data
open('data.bin', 'wb').write(data)
open('data.qp', 'wb').write(encoded)
parts = []
for _ in range(size):
    r = rng.randrange(10)
    if r < 5:
        parts.append(bytes([rng.choice(b'abcXYZ019<>,.!')]))
    elif r < 8:
        parts.append(b'=' + bytes(rng.choice(b'0123456789abcdefABCDEF') for _ in range(2)))
    elif r < 9:
        parts.append(b'=\n')
    else:
        parts.append(b'\n')
mixed = b''.join(parts)
open('mixed.qp', 'wb').write(mixed)
open('mixed.bin', 'wb').write(quopri.decodestring(mixed))
)";

TEST_P(TransferPeers, AgreesWithQuopri) {
  if (!HavePeer("python3")) GTEST_SKIP() << "python3 not found";
  WriteFileBytes("peer.py", kQuopriScript);
  ASSERT_TRUE(RunPeer("python3 peer.py " + std::to_string(GetParam()) + " 412"));
  ASSERT_TRUE(DecodeTransferText("data.qp", "out.bin", 412));
  EXPECT_TRUE(ReadFileBytes("out.bin") == ReadFileBytes("data.bin"));
  ASSERT_TRUE(DecodeTransferText("mixed.qp", "out.bin", 412));
  EXPECT_EQ(ReadFileBytes("out.bin"), ReadFileBytes("mixed.bin"));
}

}  // namespace
