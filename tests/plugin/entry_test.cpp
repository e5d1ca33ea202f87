// The conversion entry as the host calls it: request grammar, code range, failures with their
// messages and temporary files, the buffer limits, with guard bytes behind `out`, and full disks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/plugin/plugin_loader.h"
#include "tests/support/size_limited_child.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::FileExists;
using testing_support::HexBytes;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

using EntryFn = bool(ULVANE_CDECL*)(const char*, char*, std::int32_t);

// Relative names, so the tests look for both files in the current directory of the process.
constexpr const char kIn[] = "convTempIn.$$$";
constexpr const char kOut[] = "convTempOut.$$$";
constexpr const char kBadCode[] = "変換タイプが不正です。";
constexpr const char kCreateError[] = "ファイルI/Oエラー create";
constexpr const char kReadError[] = "ファイルI/Oエラー read";
// Nonzero on purpose: a stray terminating zero written one byte too far changes the guard as
// surely as text would.
constexpr unsigned char kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;

struct Call {
  bool result = false;
  std::string out;      // `out` up to its first zero byte
  std::string message;  // what the plug-in showed (POSIX only)
  bool guardIntact = true;
};

// Calls the entry with `size` and a guarded buffer of size + kGuardBytes bytes.
Call Convert(const std::string& request, std::int32_t size) {
  // A missing export has already failed the test inside PluginFunction; the default Call then
  // comes back with result false and the guard reported intact.
  auto entry = PluginFunction<EntryFn>("reshaper", "UlvanePlugIn");
  Call call;
  if (entry == nullptr) return call;
  // Zero and negative sizes give no usable bytes, so the whole buffer is guard and a single write
  // shows up. The entry still receives the original `size`.
  std::size_t usable = size > 0 ? static_cast<std::size_t>(size) : 0;
  // The usable part starts as guard bytes too, not zeros. An entry that returns without writing
  // therefore leaves `out` non-empty, and a test expecting "" proves that a zero was stored at the
  // start.
  std::vector<unsigned char> buffer(usable + kGuardBytes, kGuard);
  if (kMessagesCapturable) ::testing::internal::CaptureStderr();
  call.result = entry(request.c_str(), reinterpret_cast<char*>(buffer.data()), size);
  if (kMessagesCapturable) call.message = ::testing::internal::GetCapturedStderr();
  for (std::size_t i = usable; i < buffer.size(); ++i) call.guardIntact &= buffer[i] == kGuard;
  if (usable > 0) {
    auto* p = reinterpret_cast<const char*>(buffer.data());
    // The length is bounded by `usable`, so a result without a terminator cannot drag guard bytes
    // from behind the buffer into `out`.
    call.out.assign(p, strnlen(p, usable));
  }
  return call;
}

// 65536 bytes, far more than the short table requests and their results need, so size plays no
// part in these cases.
Call Convert(const std::string& request) {
  return Convert(request, 1 << 16);
}

// With nullptr the plug-in must have shown nothing at all; otherwise `message` only has to occur
// somewhere in the captured text. Where messages cannot be captured this checks nothing.
void ExpectMessage(const Call& call, const char* message) {
  if (!kMessagesCapturable) return;
  if (message == nullptr) {
    EXPECT_EQ(call.message, "");
  } else {
    EXPECT_NE(call.message.find(message), std::string::npos) << call.message;
  }
}

// State of the temporary files after a call: Untouched means the older input file survives and no
// output file appeared, Removed means both are gone, Left means the input file stays behind with
// the text of this request.
enum class Files { Untouched, Removed, Left };

// One request with its expected outcome. `name` becomes part of the test name, so it must be
// unique within its suite and hold only letters, digits and underscores.
struct EntryCase {
  const char* name;
  std::string request;
  bool result;
  std::string out;
  const char* message;  // nullptr: none
  Files files;
};

class EntryProtocol : public testing_support::WorkDirTest,
                      public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryProtocol, Request) {
  const EntryCase& c = GetParam();
  // An input file that already exists separates a request refused before any file work, which
  // keeps this text, from one that got as far as writing its own.
  WriteFileBytes(kIn, "stale text from an earlier call");
  Call call = Convert(c.request);
  EXPECT_EQ(call.result, c.result);
  // Compared as hex because results may hold Shift_JIS or control bytes that a failure report
  // would not show legibly.
  EXPECT_EQ(HexBytes(call.out), HexBytes(c.out));
  EXPECT_TRUE(call.guardIntact);
  ExpectMessage(call, c.message);
  switch (c.files) {
    case Files::Untouched:
      EXPECT_EQ(ReadFileBytes(kIn), "stale text from an earlier call");
      EXPECT_FALSE(FileExists(kOut));
      break;
    case Files::Removed:
      EXPECT_FALSE(FileExists(kIn));
      EXPECT_FALSE(FileExists(kOut));
      break;
    case Files::Left: {
      // The text begins after the first comma: for "150,x" the comma is at 3 and the file must
      // hold "x".
      std::string text = c.request.substr(c.request.find(',') + 1);
      EXPECT_EQ(ReadFileBytes(kIn), text);
      break;
    }
  }
}

// Requests that break the grammar fail silently, without a message and before a file is touched.
// Spaces may precede the code but not follow it, and text made only of white space is refused
// although a leading space before other text is kept.
INSTANTIATE_TEST_SUITE_P(
    Grammar, EntryProtocol,
    ::testing::Values(
        EntryCase{"Plain", "111,abc", true, "abc", nullptr, Files::Removed},
        EntryCase{"SpaceAndSign", " +111,x", true, "x", nullptr, Files::Removed},
        EntryCase{"AllSpaceKindsBeforeCode", "\t\n\v\f\r 111,x", true, "x", nullptr,
                  Files::Removed},
        EntryCase{"LeadingZero", "0111,x", true, "x", nullptr, Files::Removed},
        EntryCase{"OnlyFirstCommaSeparates", "112,a,b", true, "a,b", nullptr, Files::Removed},
        EntryCase{"LeadingSpaceOfTextKept", "111, x", true, " x", nullptr, Files::Removed},
        EntryCase{"TextWithLineEnds", "111,\r\nq\r\n", true, "\nq\n", nullptr, Files::Removed},
        EntryCase{"SpaceBeforeComma", "111 ,x", false, "", nullptr, Files::Untouched},
        EntryCase{"NoComma", "111", false, "", nullptr, Files::Untouched},
        EntryCase{"NoText", "111,", false, "", nullptr, Files::Untouched},
        EntryCase{"OnlySpaceText", "111,  \t\r\n ", false, "", nullptr, Files::Untouched},
        EntryCase{"NoCode", ",x", false, "", nullptr, Files::Untouched},
        EntryCase{"SignOnly", "+,x", false, "", nullptr, Files::Untouched},
        EntryCase{"Empty", "", false, "", nullptr, Files::Untouched}),
    [](const auto& info) { return std::string(info.param.name); });

// 110 and 417 lie just outside the accepted codes 111 to 416. "Huge" exceeds 64 bits and must
// still be reported as a bad code, not wrap into the range. Codes 150 and 410 pass the range check
// but have no converter, so the input file is written and the failure only appears when the result
// is read.
INSTANTIATE_TEST_SUITE_P(
    Range, EntryProtocol,
    ::testing::Values(
        EntryCase{"BelowRange", "110,x", false, "", kBadCode, Files::Untouched},
        EntryCase{"AboveRange", "417,x", false, "", kBadCode, Files::Untouched},
        EntryCase{"Negative", "-111,x", false, "", kBadCode, Files::Untouched},
        EntryCase{"Huge", "99999999999999999999,x", false, "", kBadCode, Files::Untouched},
        EntryCase{"InRangeWithoutConverter", "150,x", false, "", kReadError, Files::Left},
        EntryCase{"LastWithoutConverter", "410,x", false, "", kReadError, Files::Left}),
    [](const auto& info) { return std::string(info.param.name); });

// Each code replaces one exact sequence in a single pass. Code 113 turns every LF into CR LF even
// after a CR, so "b\r\n" becomes "b\r\r\n"; code 111 reduces "\r\r\n" to "\r\n" without looking at
// its own output again.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, EntryProtocol,
    ::testing::Values(
        EntryCase{"Code111", "111,a\r\nb\r\n", true, "a\nb\n", nullptr, Files::Removed},
        EntryCase{"Code112", "112,a\r\nb\r\n", true, "a\rb\r", nullptr, Files::Removed},
        EntryCase{"Code113", "113,a\nb\r\n", true, "a\r\nb\r\r\n", nullptr, Files::Removed},
        EntryCase{"Code114", "114,a\nb", true, "a\rb", nullptr, Files::Removed},
        EntryCase{"Code115", "115,a\rb\r\n", true, "a\r\nb\r\n\n", nullptr, Files::Removed},
        EntryCase{"Code116", "116,x\r", true, "x\n", nullptr, Files::Removed},
        EntryCase{"LoneCrAtEnd", "111,a\r", true, "a\r", nullptr, Files::Removed},
        EntryCase{"CrCrLf", "111,x\r\r\n", true, "x\r\n", nullptr, Files::Removed},
        EntryCase{"KanjiPasses", "111,\x82\xa0\x83\x5c\r\n", true, "\x82\xa0\x83\x5c\n", nullptr,
                  Files::Removed}),
    [](const auto& info) { return std::string(info.param.name); });

// The dispatcher passes the tab width of the code, not the code, and each code reaches its
// converter through the entry.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, EntryProtocol,
    ::testing::Values(
        EntryCase{"Compress2", "171,  x", true, "\tx", nullptr, Files::Removed},
        EntryCase{"Compress4", "172,    x  y", true, "\tx  y", nullptr, Files::Removed},
        EntryCase{"Compress8", "173,        x    y", true, "\tx    y", nullptr, Files::Removed},
        EntryCase{"Expand2", "174,\tx", true, "  x", nullptr, Files::Removed},
        EntryCase{"Expand4", "175,\tx", true, "    x", nullptr, Files::Removed},
        EntryCase{"Expand8", "176,\tx", true, "        x", nullptr, Files::Removed},
        EntryCase{"ShiftJisToEuc", "121,\x82\xa0", true, "\xa4\xa2", nullptr, Files::Removed},
        EntryCase{"ShiftJisToJis415",
                  "415,\x82\xa0"
                  "A",
                  true, "\x1b$B$\"\x1b(BA", nullptr, Files::Removed},
        EntryCase{"HtmlEscape", "313,<a&b>", true, "&lt;a&amp;b&gt;", nullptr, Files::Removed},
        EntryCase{"HexDecode", "212,41 42", true, "AB", nullptr, Files::Removed},
        EntryCase{"Upper", "142,abc\x82\xa0", true, "ABC\x82\xa0", nullptr, Files::Removed},
        EntryCase{"HalfToFullKana", "153,\xb1", true, "\x83\x41", nullptr, Files::Removed},
        EntryCase{"EucDropsCr", "161,\x82\xa0\r\n", true, "\xa4\xa2\n", nullptr, Files::Removed},
        EntryCase{"EucAddsCr", "163,\xa4\xa2\n", true, "\x82\xa0\r\n", nullptr, Files::Removed},
        EntryCase{"Base64Encode", "416,abc\r\n", true, "YWJjDQo=", nullptr, Files::Removed},
        EntryCase{"Base64Decode", "414,YWJj", true, "abc", nullptr, Files::Removed},
        EntryCase{"MimeWord", "413,=?ISO-2022-JP?B?GyRCJCIbKEI=?=", true, "\x82\xa0", nullptr,
                  Files::Removed}),
    [](const auto& info) { return std::string(info.param.name); });

using EntryTest = testing_support::WorkDirTest;

TEST_F(EntryTest, ShorterTextAfterFailedCall) {
  // Code 150 fails and leaves its long text in the input file; the next call must truncate that
  // file, or the tail would follow "ab".
  EXPECT_FALSE(Convert("150,a much longer text than the next one").result);
  Call call = Convert("111,ab");
  EXPECT_TRUE(call.result);
  EXPECT_EQ(call.out, "ab");
}

// uudecoding skips the first line of each conversion as its header, also after other
// conversions in the same process.
TEST_F(EntryTest, UudecodeStartsAfreshInEveryConversion) {
  // The data line decodes to "abc": '#' stands for 3 bytes, and "86)C" gives the values 24, 22, 9
  // and 35, whose 24 bits are 61 62 63 in hex. The backquote line has length zero and ends the
  // data.
  const std::string request = "411,begin 644 f\n#86)C\n`\nend\n";
  // "411,x" uses up its only line as the header. If that state outlived the call, the next one
  // would decode the "begin" line as data.
  for (const char* before : {"111,x", "411,x", "213,x"}) {
    EXPECT_TRUE(Convert(before).result);
    Call call = Convert(request);
    EXPECT_TRUE(call.result);
    EXPECT_EQ(call.out, "abc") << "after " << before;
  }
}

TEST_F(EntryTest, InputFileThatCannotBeCreated) {
  // A directory with the name of the input file makes creating that file fail.
  std::filesystem::create_directory(kIn);
  Call call = Convert("111,x");
  EXPECT_FALSE(call.result);
  EXPECT_EQ(call.out, "");
  ExpectMessage(call, kCreateError);
  EXPECT_FALSE(FileExists(kOut));
}

// Every size from 0 to past the result, with guard bytes behind it: never written past its end,
// and either the whole result or false with "" (the result does not fit).
TEST_F(EntryTest, BufferLimits) {
  const std::string request = "113,x\n\n\n\n\n\n\n\n\n\n";  // 15 bytes; the result has 21
  // Starts at -2 so that negative sizes are covered as well as zero.
  for (std::int32_t size = -2; size <= 40; ++size) {
    Call call = Convert(request, size);
    EXPECT_TRUE(call.guardIntact) << size;
    // 21 result bytes and the terminating zero.
    if (size >= 22) {
      EXPECT_TRUE(call.result) << size;
      EXPECT_EQ(call.out.size(), 21u) << size;
    } else {
      EXPECT_FALSE(call.result) << size;
      EXPECT_EQ(call.out, "") << size;
      // Sizes 16 to 21 hold the 15 request bytes and a zero, so the conversion runs and fails only
      // on reading the result; smaller sizes are refused without a message.
      if (size > static_cast<std::int32_t>(request.size())) {
        ExpectMessage(call, kReadError);  // the result does not fit
      } else {
        ExpectMessage(call, nullptr);  // the request does not fit, or no buffer at all
      }
    }
  }
}

TEST_F(EntryTest, ZeroSizeLeavesBufferUntouched) {
  Call call = Convert("111,x", 0);
  EXPECT_FALSE(call.result);
  EXPECT_TRUE(call.guardIntact);
  EXPECT_FALSE(FileExists(kIn));
}

// A table whose first cell holds a table of `columns` empty cells, then `rows` rows of two
// cells, the second beyond those columns: each row writes them all, so that 4 bytes a column and
// 14 a row give columns × rows bytes of comma-separated text (331).
struct Amplifier {
  std::string html;
  std::string csv;
};

Amplifier NestedTableAmplifier(std::size_t columns, std::size_t rows) {
  Amplifier a;
  a.html = "<table><tr><td><table><tr>";
  for (std::size_t i = 0; i < columns; ++i) a.html += "<td>";
  a.html += "</table><td>z";
  a.csv = std::string(columns, ',') + "z\r\n";
  for (std::size_t i = 0; i < rows; ++i) {
    a.html += "<tr><td>p<td>q";
    a.csv += "p" + std::string(columns, ',') + "q\r\n";
  }
  a.html += "</table>";
  return a;
}

// A result larger than the buffer puts no more than `size` bytes on disk, however much the
// conversion makes: exactly `size`, which tells the host to try a larger buffer. The cut file
// left behind is never taken for the result of a later call that writes none of its own.
TEST_F(EntryTest, OutputFileStopsAtTheBufferSize) {
  Amplifier a = NestedTableAmplifier(2000, 2000);  // 36 KB of HTML, 4 MB of text
  std::string request = "331," + a.html;
  for (std::size_t size : {request.size() + 1, std::size_t{1} << 16, a.csv.size()}) {
    Call call = Convert(request, static_cast<std::int32_t>(size));
    EXPECT_FALSE(call.result) << size;
    EXPECT_EQ(call.out.size(), 0u) << size;
    EXPECT_TRUE(call.guardIntact) << size;
    ExpectMessage(call, kReadError);
    EXPECT_EQ(std::filesystem::file_size(kOut), size);
  }
  Call none = Convert("150,x", 1 << 23);
  EXPECT_FALSE(none.result);
  EXPECT_EQ(none.out.size(), 0u);
  ExpectMessage(none, kReadError);

  Call whole = Convert(request, static_cast<std::int32_t>(a.csv.size() + 1));
  EXPECT_TRUE(whole.result);
  EXPECT_TRUE(whole.out == a.csv);
  EXPECT_TRUE(whole.guardIntact);
}

#if !defined(_WIN32)
// A full disk: the temporary files may not grow past kDiskBytes. A call either gives the result
// it gives with room to spare, or fails with its message and "", never a cut result.
constexpr std::uint64_t kDiskBytes = 64 << 10;

struct FullDiskCase {
  const char* name;
  std::string request;
  const char* message;  // nullptr: the call succeeds
};

class EntryOnFullDisk : public testing_support::WorkDirTest,
                        public ::testing::WithParamInterface<FullDiskCase> {};

TEST_P(EntryOnFullDisk, NeverGivesACutResult) {
  const FullDiskCase& c = GetParam();
  // The call's result, message and text, joined by NUL bytes, come back from the child.
  std::string got = testing_support::RunWithFileSizeLimit(kDiskBytes, [&] {
    Call call = Convert(c.request, 1 << 20);
    return std::string(call.result ? "1" : "0") + '\0' + call.message + '\0' + call.out;
  });
  std::size_t first = got.find('\0');
  std::size_t second = got.find('\0', first + 1);
  ASSERT_NE(second, std::string::npos);
  Call call;
  call.result = got.substr(0, first) == "1";
  call.message = got.substr(first + 1, second - first - 1);
  call.out = got.substr(second + 1);
  if (c.message == nullptr) {
    Call roomy = Convert(c.request, 1 << 20);
    EXPECT_TRUE(roomy.result);
    EXPECT_TRUE(call.result);
    EXPECT_TRUE(call.out == roomy.out);
  } else {
    EXPECT_FALSE(call.result);
    EXPECT_EQ(call.out.size(), 0u);
    ExpectMessage(call, c.message);
  }
}

std::string Repeat(const std::string& piece, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += piece;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, EntryOnFullDisk,
    ::testing::Values(
        // The input file holds the text alone; so does the output of 111 on a text without CR.
        FullDiskCase{"InputFillsTheDisk", "111," + std::string(kDiskBytes, 'a'), nullptr},
        FullDiskCase{"InputPastTheDisk", "111," + std::string(kDiskBytes + 1, 'a'), kCreateError},
        // A dump takes about 5 bytes a byte: 4 KiB fits, 16 KiB does not.
        FullDiskCase{"DumpWithinTheDisk", "213," + Repeat("0123456789abcdef", 256), nullptr},
        FullDiskCase{"DumpPastTheDisk", "213," + Repeat("0123456789abcdef", 1024), kReadError},
        // A page is written through a text stream, each LF stored as CR LF.
        FullDiskCase{"TextPagePastTheDisk", "325," + Repeat("a<b\n", 15000), kReadError}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// Long texts, whose runs take the block paths of the line-end conversions.
TEST_F(EntryTest, LargeTextRoundTrip) {
  struct Large {
    const char* code;
    const char* from;
    const char* to;
  };
  for (const Large& c : {Large{"111,", "\r\n", "\n"}, Large{"113,", "\n", "\r\n"}}) {
    std::string text, expected;
    // Every 61st item is a line end after 60 two-byte characters. Lines of 121 or 122 bytes make
    // the line ends drift across block boundaries instead of meeting them at one fixed offset.
    for (int i = 0; i < 300000; ++i) {
      text += (i % 61 == 60) ? c.from : "\x82\xa0";
      expected += (i % 61 == 60) ? c.to : "\x82\xa0";
    }
    // The request adds four bytes of code and comma plus a zero to the text, the result only a
    // zero; 16 covers either.
    std::size_t size = std::max(text.size(), expected.size()) + 16;  // request and result fit
    Call call = Convert(c.code + text, static_cast<std::int32_t>(size));
    EXPECT_TRUE(call.result) << c.code;
    // Compared inside EXPECT_TRUE so that a failure does not print some 600 KB of text.
    EXPECT_TRUE(call.out == expected) << c.code;
  }
}

}  // namespace
