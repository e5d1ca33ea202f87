#include "convert/core/filter_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace {

using testing_support::FileExists;
using testing_support::HexBytes;
using testing_support::ReadFileBytes;
using testing_support::WorkDirTest;
using testing_support::WriteFileBytes;

// The text-mode reading rule, written plainly.
std::string TextModeReference(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1a') break;
    // A CR is dropped only when the very next byte is LF. In CR CR LF the first CR is kept because
    // a CR follows it, the second is dropped and the LF is kept, giving CR LF.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += raw[i];
  }
  return out;
}

std::string ReadAllBytewise(const char* path, const char* mode) {
  Stream* s = platform::OpenStream(path, mode);
  EXPECT_NE(s, nullptr);
  std::string got;
  // The byte stays an int until after the test against 0, so 0xFF arrives as 255 and is not taken
  // for the end.
  for (int c = platform::GetByte(*s); c >= 0; c = platform::GetByte(*s))
    got += static_cast<char>(c);
  EXPECT_TRUE(platform::CloseStream(s));
  return got;
}

// Each call reuses w.bin, which opening for writing truncates. The file is read back only after
// CloseStream, since bytes may wait in the buffer until then. The flag picks between PutByte and
// WriteBytes, which must store the same bytes.
std::string WriteAll(const std::string& data, const char* mode, bool bytewise) {
  Stream* s = platform::OpenStream("w.bin", mode);
  EXPECT_NE(s, nullptr);
  if (bytewise) {
    for (char c : data) platform::PutByte(*s, static_cast<unsigned char>(c));
  } else {
    platform::WriteBytes(*s, data.data(), data.size());
  }
  EXPECT_TRUE(platform::CloseStream(s));
  return ReadFileBytes("w.bin");
}

// One row of the table: the bytes in the file and what text mode must deliver for them. The name
// becomes part of the test's name, so it has to be unique and made of letters and digits.
struct TextCase {
  const char* name;
  std::string raw;
  std::string delivered;
};

class TextModeRead : public WorkDirTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextModeRead, DeliversTranslatedBytes) {
  WriteFileBytes("t.txt", GetParam().raw);
  EXPECT_EQ(HexBytes(ReadAllBytewise("t.txt", "rt")), HexBytes(GetParam().delivered));
  // The same file read in binary mode must come back untouched, which also shows that the input
  // was stored as given.
  EXPECT_EQ(HexBytes(ReadAllBytewise("t.txt", "rb")), HexBytes(GetParam().raw));
}

// Literals are split after \x1a because a hex escape takes in every hex digit that follows, so a
// directly following b would become part of it. Strings with an explicit length, such as the one
// with a NUL inside, would otherwise end at the first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Rules, TextModeRead,
    ::testing::Values(TextCase{"CrLfBecomesLf", "a\r\nb", "a\nb"},
                      TextCase{"LoneCrDelivered", "a\rb", "a\rb"},
                      TextCase{"CrCrLf", "\r\r\n", "\r\n"}, TextCase{"CrAtEnd", "x\r", "x\r"},
                      TextCase{"EndOfTextStops",
                               std::string("a\x1a"
                                           "b\r\n",
                                           5),
                               "a"},
                      TextCase{"CrBeforeEndOfText", "a\r\x1a\n", "a\r"},
                      TextCase{"EndOfTextFirst",
                               "\x1a"
                               "abc",
                               ""},
                      TextCase{"Empty", "", ""},
                      TextCase{"NulPasses", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkDirTest, TextModeMatchesReferenceAcrossBufferBoundaries) {
  std::mt19937 rng(7);
  // CR is listed twice to make CR runs and CR LF pairs frequent. 0x82 stands for bytes above 0x7F,
  // which are negative where char is signed.
  const char alphabet[] = {'a', '\r', '\n', '\r', '\x82'};
  // With raw reads of 65535 bytes, these sizes are one byte short of a read, exactly one read, one
  // byte more, and 196613 bytes, which is three full reads and 8 bytes.
  for (std::size_t size : {platform::kStreamBufferSize - 2, platform::kStreamBufferSize - 1,
                           platform::kStreamBufferSize, 3 * platform::kStreamBufferSize + 5}) {
    std::string raw;
    for (std::size_t i = 0; i < size; ++i) raw += alphabet[rng() % 5];
    // A CR LF pair straddling the first refill boundary (raw reads take one byte less than
    // the buffer).
    if (size >= platform::kStreamBufferSize) {
      // Index 65534 is the last byte of the first raw read and 65535 the first of the second, so
      // the CR must be held back across the refill. The size check above keeps both indexes inside
      // the string.
      raw[platform::kStreamBufferSize - 2] = '\r';
      raw[platform::kStreamBufferSize - 1] = '\n';
    }
    WriteFileBytes("t.txt", raw);
    EXPECT_EQ(ReadAllBytewise("t.txt", "rt"), TextModeReference(raw)) << "size " << size;
  }
}

// An end-of-text byte in a later refill, with and without a CR just before it, at and off the
// boundaries of the raw reads (one byte less than the buffer).
TEST_F(WorkDirTest, TextModeEndOfTextInLaterRefills) {
  std::mt19937 rng(11);
  const char alphabet[] = {'a', '\r', '\n', '\r', '\x82'};
  const std::size_t read = platform::kStreamBufferSize - 1;
  // In order: the first and second byte of the second read, its last byte, the first byte of the
  // third read, and a place inside the third.
  for (std::size_t at : {read, read + 1, 2 * read - 1, 2 * read, 2 * read + 7}) {
    for (bool crBefore : {false, true}) {
      std::string raw;
      for (std::size_t i = 0; i < 3 * read; ++i) raw += alphabet[rng() % 5];
      // The alphabet has no 0x1A, so this is the only one. When it opens a read, the optional CR
      // before it is the last byte of the previous read and must still be delivered.
      raw[at] = '\x1a';
      if (crBefore) raw[at - 1] = '\r';
      WriteFileBytes("t.txt", raw);
      EXPECT_EQ(ReadAllBytewise("t.txt", "rt"), TextModeReference(raw))
          << "at " << at << (crBefore ? " after a CR" : "");
    }
  }
}

TEST_F(WorkDirTest, TextModeWritesLfAsCrLf) {
  EXPECT_EQ(WriteAll("a\nb", "wt", true), "a\r\nb");
  // An LF already preceded by a CR is expanded all the same, so CR LF is stored as CR CR LF.
  EXPECT_EQ(WriteAll("a\nb\r\n", "wt", false), "a\r\nb\r\r\n");
  EXPECT_EQ(WriteAll("a\nb", "wb", false), "a\nb");
  std::string big;
  // Every seventh byte is an LF, 14286 in all, so the 100000 bytes grow to 114286 in the file,
  // more than one write unit.
  for (int i = 0; i < 100000; ++i) big += (i % 7 == 0) ? '\n' : 'x';
  std::string expected;
  for (char c : big) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(WriteAll(big, "wt", true), expected);
  EXPECT_EQ(WriteAll(big, "wt", false), expected);
}

TEST_F(WorkDirTest, UngetGivesTheSameByteBack) {
  WriteFileBytes("t.txt", "ab");
  Stream* s = platform::OpenStream("t.txt", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(platform::GetByte(*s), 'a');
  platform::UngetByte(*s);
  // After the byte is given back, reading has to go on as if it had never been taken: a again,
  // then b, then the end.
  EXPECT_EQ(platform::GetByte(*s), 'a');
  EXPECT_EQ(platform::GetByte(*s), 'b');
  EXPECT_EQ(platform::GetByte(*s), -1);
  platform::CloseStream(s);
}

TEST_F(WorkDirTest, LinesArriveInPiecesOf16383Bytes) {
  std::string line(kMaxLineBytes, 'x');
  // The first line fills a piece completely, so its LF arrives alone as a piece of length 1.
  // "short" with its LF gives 6, and the last line, which has no LF, splits into a full piece and
  // 10 bytes.
  WriteFileBytes("t.txt", line + "\n" + "short\n" + std::string(kMaxLineBytes + 10, 'y'));
  Stream* s = platform::OpenStream("t.txt", "rb");
  ASSERT_NE(s, nullptr);
  std::vector<std::size_t> lengths;
  for (std::size_t n; (n = ReadFilterLine(s)) > 0;) {
    lengths.push_back(n);
    // The terminator must sit right behind the bytes, even after a full piece.
    EXPECT_EQ(LineBuffer[n], 0);
  }
  platform::CloseStream(s);
  EXPECT_EQ(lengths, (std::vector<std::size_t>{kMaxLineBytes, 1, 6, kMaxLineBytes, 10}));
}

// Lines read in place give the same pieces as lines copied by ReadLine, for lines of every
// length around the capacity and across refills, in both modes.
TEST_F(WorkDirTest, InPlaceLinesMatchCopiedLines) {
  std::mt19937 rng(5);
  std::string raw;
  while (raw.size() < 3 * platform::kStreamBufferSize) {
    // The longest line is 299 bytes plus its LF, which exactly fills the 300 usable bytes of
    // capacity 301. Capacities 2, 7 and 64 cut lines into pieces, and 16384 never does.
    std::size_t length = rng() % 4 == 0 ? rng() % 40 : rng() % 300;
    for (std::size_t i = 0; i < length; ++i) raw += "ab\r\x82"[rng() % 4];
    raw += '\n';
  }
  WriteFileBytes("t.txt", raw);
  for (const char* mode : {"rb", "rt"}) {
    // Capacity 1 leaves room for the terminator only, so both readers return 0 at once and the
    // loop ends in its first pass.
    for (std::size_t capacity : {1, 2, 7, 64, 301, 16384}) {
      Stream* copied = platform::OpenStream("t.txt", mode);
      Stream* inPlace = platform::OpenStream("t.txt", mode);
      ASSERT_TRUE(copied != nullptr && inPlace != nullptr);
      std::vector<unsigned char> a(capacity), b(capacity);
      for (;;) {
        std::size_t n = platform::ReadLine(*copied, a.data(), capacity);
        const unsigned char* line = nullptr;
        std::size_t m = platform::NextLine(*inPlace, b.data(), capacity, &line);
        // Lengths are compared first and stop the test on a mismatch, so the memcmp below stays
        // within what both readers delivered.
        ASSERT_EQ(m, n) << mode << " capacity " << capacity;
        ASSERT_EQ(std::memcmp(line, a.data(), n), 0) << mode << " capacity " << capacity;
        if (n == 0) break;
      }
      platform::CloseStream(copied);
      platform::CloseStream(inPlace);
    }
  }
}

// Bytes stored in reserved room land as WriteBytes would put them, whatever the buffer held
// before (a flush keeps back a partial block); a text stream gives no room.
TEST_F(WorkDirTest, ReservedRoomWritesTheSameBytes) {
  std::mt19937 rng(9);
  std::string data;
  Stream* s = platform::OpenStream("w.bin", "wb");
  ASSERT_NE(s, nullptr);
  // 393216 bytes are more than the 262144-byte write buffer holds, so flushes must happen between
  // the random steps. The string data receives the same bytes in the same order as the stream.
  while (data.size() < 6 * platform::kStreamBufferSize) {
    switch (rng() % 4) {
      case 0: {
        std::string run(rng() % 100000, '\0');
        for (char& c : run) c = static_cast<char>(rng());
        platform::WriteBytes(*s, run.data(), run.size());
        data += run;
        break;
      }
      case 1:
        data += '\n';
        platform::PutByte(*s, '\n');
        break;
      default: {
        // One request in three asks for the largest size allowed; the others stay below 20000
        // bytes and may be 0.
        std::size_t count = rng() % 3 == 0 ? platform::kStreamBufferSize : rng() % 20000;
        unsigned char* room = platform::ReserveBytes(*s, count);
        ASSERT_NE(room, nullptr);
        // Often fewer bytes are committed than reserved, possibly none. The next write must then
        // start right after the used ones, leaving no gap.
        std::size_t used = count == 0 ? 0 : rng() % (count + 1);
        for (std::size_t i = 0; i < used; ++i) {
          room[i] = static_cast<unsigned char>(rng());
          data += static_cast<char>(room[i]);
        }
        platform::CommitBytes(*s, used);
      }
    }
  }
  // One byte over the limit is refused. The comparison after closing also shows that the refusal
  // did not disturb the bytes already written.
  EXPECT_EQ(platform::ReserveBytes(*s, platform::kStreamBufferSize + 1), nullptr);
  EXPECT_TRUE(platform::CloseStream(s));
  // Comparing inside EXPECT_TRUE keeps a failure from printing both large strings.
  EXPECT_TRUE(ReadFileBytes("w.bin") == data);
  s = platform::OpenStream("w.txt", "wt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(platform::ReserveBytes(*s, 1), nullptr);
  EXPECT_TRUE(platform::CloseStream(s));
}

// A limit lets exactly its number of stored bytes reach the file, however they are written and
// wherever it falls against the flushes of the buffer (whole write units) and a text stream's
// CR LF; a stream given more fails its close.
TEST_F(WorkDirTest, WriteLimitStoresUpToItsByte) {
  enum class Way { Bytes, Runs, Reserved };
  const std::size_t unit = platform::kWriteUnit;
  std::string data;
  for (std::size_t i = 0; i < 5 * unit + 123; ++i) data += i % 97 == 0 ? '\n' : 'a' + i % 26;
  for (const char* mode : {"wb", "wt"}) {
    bool text = mode[1] == 't';
    std::string stored;
    for (char c : data) stored += text && c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, unit - 1, unit, unit + 1,
                              3 * unit + 17, stored.size() - 1, stored.size(), stored.size() + 1}) {
      for (Way way : {Way::Bytes, Way::Runs, Way::Reserved}) {
        if (text && way == Way::Reserved) continue;
        Stream* s = platform::OpenStream("w.bin", mode);
        ASSERT_NE(s, nullptr);
        platform::LimitStreamOutput(*s, limit);
        for (std::size_t at = 0; at < data.size();) {
          std::size_t n = std::min<std::size_t>(data.size() - at, 1000 + at % 7919);
          if (way == Way::Bytes) {
            for (std::size_t i = 0; i < n; ++i)
              platform::PutByte(*s, static_cast<unsigned char>(data[at + i]));
          } else if (way == Way::Runs) {
            platform::WriteBytes(*s, data.data() + at, n);
          } else {
            unsigned char* room = platform::ReserveBytes(*s, n);
            ASSERT_NE(room, nullptr);
            std::memcpy(room, data.data() + at, n);
            platform::CommitBytes(*s, n);
          }
          at += n;
        }
        std::string where = std::string(mode) + " limit " + std::to_string(limit) + " way " +
                            std::to_string(static_cast<int>(way));
        EXPECT_EQ(platform::CloseStream(s), stored.size() <= limit) << where;
        EXPECT_TRUE(ReadFileBytes("w.bin") == stored.substr(0, limit)) << where;
      }
    }
  }
}

// Whether a conversion's output is whole reaches the caller of the conversion: not when it passed
// the limit, nor when its input could not be read, nor when no conversion closed its streams
// since Begin. End lifts the limit.
TEST_F(WorkDirTest, FilterOutputWholeOnlyWithinItsLimit) {
  auto copy = [](const char* inputName) {
    Stream* in = nullptr;
    Stream* out = nullptr;
    if (!OpenFilterStreams(inputName, "out.txt", kOpenBinaryBinary, &in, &out)) return;
    for (int c = platform::GetByte(*in); c >= 0; c = platform::GetByte(*in))
      platform::PutByte(*out, static_cast<unsigned char>(c));
    CloseFilterStreams(in, out);
  };
  const std::string text(300000, 'x');
  WriteFileBytes("in.txt", text);
  BeginFilterOutput(text.size());
  copy("in.txt");
  EXPECT_TRUE(EndFilterOutput());
  EXPECT_TRUE(ReadFileBytes("out.txt") == text);

  BeginFilterOutput(text.size() - 1);
  copy("in.txt");
  EXPECT_FALSE(EndFilterOutput());
  EXPECT_EQ(ReadFileBytes("out.txt").size(), text.size() - 1);
  copy("in.txt");
  EXPECT_TRUE(ReadFileBytes("out.txt") == text);

  BeginFilterOutput(1 << 20);
  EXPECT_FALSE(EndFilterOutput());
  // A folder opens on POSIX and fails at its first read; elsewhere it does not open.
  std::filesystem::create_directory("folder");
  BeginFilterOutput(1 << 20);
  copy("folder");
  EXPECT_FALSE(EndFilterOutput());
}

TEST_F(WorkDirTest, OpenFilterStreamsModes) {
  WriteFileBytes("in.txt", "a\r\nb\n");
  struct Mode {
    std::int32_t mode;
    const char* read;     // what the converter sees
    const char* written;  // what "a\nb\n" becomes in the file
  };
  // The last row adds the bit 0x100 to a known mode and expects the same behaviour as without it.
  for (Mode m :
       {Mode{kOpenTextText, "a\nb\n", "a\r\nb\r\n"}, Mode{kOpenTextBinary, "a\nb\n", "a\nb\n"},
        Mode{kOpenBinaryBinary, "a\r\nb\n", "a\nb\n"},
        Mode{0x100 | kOpenBinaryBinary, "a\r\nb\n", "a\nb\n"}}) {
    Stream* in = nullptr;
    Stream* out = nullptr;
    // A value that no success leaves behind, so the 0 checked below must have been set by the open
    // call.
    SetFilterStatus(-99);
    ASSERT_TRUE(OpenFilterStreams("in.txt", "out.txt", m.mode, &in, &out));
    EXPECT_EQ(FilterStatus(), 0);
    std::string got;
    for (int c = platform::GetByte(*in); c >= 0; c = platform::GetByte(*in))
      got += static_cast<char>(c);
    platform::WriteBytes(*out, "a\nb\n", 4);
    // Closing comes before the output is read back, because the four bytes may still be in the
    // buffer.
    CloseFilterStreams(in, out);
    EXPECT_EQ(got, m.read) << "mode " << m.mode;
    EXPECT_EQ(ReadFileBytes("out.txt"), m.written) << "mode " << m.mode;
  }
}

TEST_F(WorkDirTest, OpenFilterStreamsFailures) {
  // The pointers start as non-null markers that are never dereferenced, so the nullptr checks
  // below prove that the failing call cleared them.
  Stream* in = reinterpret_cast<Stream*>(1);
  Stream* out = reinterpret_cast<Stream*>(1);
  EXPECT_FALSE(OpenFilterStreams("missing.txt", "out.txt", kOpenBinaryBinary, &in, &out));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  EXPECT_FALSE(FileExists("out.txt"));
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(out, nullptr);

  WriteFileBytes("in.txt", "x");
  // Here the input exists and only the output fails, yet the caller must get neither stream.
  EXPECT_FALSE(OpenFilterStreams("in.txt", "no-such-dir/out.txt", kOpenBinaryBinary, &in, &out));
  EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(out, nullptr);
}

TEST_F(WorkDirTest, QueryFileInfoGivesSizeAndTimes) {
  WriteFileBytes("f.bin", std::string(12345, 'z'));
  std::uint32_t size = 0;
  platform::FileTime created = 0, written = 0;
  // The access time is passed as nullptr to show that a caller may leave out a value it does not
  // need.
  ASSERT_TRUE(QueryFileInfo("f.bin", &created, nullptr, &written, &size));
  EXPECT_EQ(size, 12345u);
  // Only a lower bound is tested, as the exact moment of the write is not known here.
  EXPECT_GT(platform::FileTimeToUnixSeconds(written), 1500000000);
  EXPECT_GT(platform::FileTimeToUnixSeconds(created), 1500000000);

  // The marker 77 shows that a failed query leaves the caller's size alone.
  std::uint32_t untouched = 77;
  EXPECT_FALSE(QueryFileInfo("missing.bin", nullptr, nullptr, nullptr, &untouched));
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  EXPECT_EQ(untouched, 77u);
}

TEST(FilterStatusTest, SetReturnsTrueOnlyForZero) {
  EXPECT_TRUE(SetFilterStatus(0));
  EXPECT_FALSE(SetFilterStatus(-2));
  // The failing value must also be stored, not just reported through the return value.
  EXPECT_EQ(FilterStatus(), -2);
}

}  // namespace
