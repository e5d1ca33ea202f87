// The ulvane program as a user runs it: codes and names, UTF-8 in and out, results with NUL
// bytes, output files, exit codes and messages, and runs side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "convert/reshaper/code_table.h"
#include "host/code_names.h"
#include "tests/host/ulvane_runner.h"
#include "tests/support/concat.h"
#include "tests/support/test_files.h"

namespace {

using host_test::Contains;
using host_test::RunResult;
using host_test::Ulvane;
using testing_support::Concat;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

struct CliCase {
  const char* name;
  std::string args;
  std::string input;  // written to in.txt first
  int exitCode;
  std::string out;
  std::string errPart;  // a part of standard error, or ""
};

class UlvaneConvert : public testing_support::WorkDirTest,
                      public ::testing::WithParamInterface<CliCase> {};

TEST_P(UlvaneConvert, Runs) {
  const CliCase& c = GetParam();
  WriteFileBytes("in.txt", c.input);
  RunResult run = Ulvane(c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_EQ(testing_support::HexBytes(run.out), testing_support::HexBytes(c.out));
  if (!c.errPart.empty()) {
    EXPECT_TRUE(Contains(run.err, c.errPart)) << run.err;
  }
}

const std::string kUtf8A = "\xE3\x81\x82";  // あ
const std::string kSjisA = "\x82\xA0";

INSTANTIATE_TEST_SUITE_P(
    Cases, UlvaneConvert,
    ::testing::Values(
        // Codes: decimal numbers and names, nothing else.
        CliCase{"CrLfToLf", "convert 111 in.txt", "a\r\nb\r\n", 0, "a\nb\n", ""},
        CliCase{"ByName", "convert crlf-to-lf in.txt", "a\r\nb\r\n", 0, "a\nb\n", ""},
        CliCase{"StandardInput", "convert lf-to-crlf < in.txt", "a\nb", 0, "a\r\nb", ""},
        CliCase{"HexIsNoCode", "convert 0x79 in.txt", "x", 2, "", "\"0x79\" is no code"},
        CliCase{"UnknownName", "convert crlf in.txt", "x", 2, "", "'ulvane codes' lists them"},
        CliCase{"SignIsNoCode", "convert +111 in.txt", "x", 2, "", "is no code"},
        CliCase{"CodeNotANumber", "convert abc in.txt", "x", 2, "", ""},
        CliCase{"NoCode", "convert", "", 2, "", ""}, CliCase{"NoCommand", "", "", 2, "", ""},
        // The plug-in's refusals, with what ulvane adds.
        CliCase{"NoConverter", "convert 150 in.txt", "x", 1, "", "ファイルI/Oエラー read"},
        CliCase{"NoConverterNamed", "convert 117 in.txt", "x", 1, "",
                "code 117 selects no converter; 'ulvane codes' lists them"},
        CliCase{"CodeOutOfRange", "convert 110 in.txt", "x", 1, "", "変換タイプが不正です。"},
        CliCase{"OnlyWhiteSpace", "convert 111 in.txt", " \r\n", 1, "", "white space"},
        // Unusable input.
        CliCase{"NulByte", "convert 111 in.txt", std::string("a\0b", 3), 2, "",
                "NUL byte at offset 1"},
        CliCase{"MissingFile", "convert 111 missing.txt", "", 2, "",
                "cannot read missing.txt: No such file or directory"},
        CliCase{"EndlessZeros", "convert 111 /dev/zero", "", 2, "",
                "/dev/zero holds a NUL byte at offset 0"},
        CliCase{"FolderAsInput", "convert 111 .", "", 2, "", "cannot read .: Is a directory"},
        CliCase{"WrongPluginFolder", "--plugins /nonexistent convert 111 in.txt", "x", 1, "",
                "cannot load plug-in"},
        // --utf8: Shift-JIS text converted both ways, other kinds passed as they are.
        CliCase{"Utf8FullWidth", "convert -u to-full-width in.txt", "a" + kUtf8A, 0,
                "\xEF\xBD\x81" + kUtf8A, ""},
        CliCase{"Utf8Kana", "convert --utf8 katakana-to-hiragana in.txt",
                "\xE3\x82\xAB\xE3\x83\x8A\n", 0, "\xE3\x81\x8B\xE3\x81\xAA\n", ""},
        CliCase{"Utf8ToEuc", "convert -u sjis-to-euc in.txt", kUtf8A, 0, "\xA4\xA2", ""},
        CliCase{"Utf8FromEuc", "convert -u euc-to-sjis in.txt", "\xA4\xA2", 0, kUtf8A, ""},
        CliCase{"Utf8ToJis", "convert -u sjis-to-jis in.txt", kUtf8A, 0, "\x1B$B$\"\x1B(B", ""},
        CliCase{"Utf8Base64TakesBytes", "convert -u base64-encode in.txt", kUtf8A, 0, "44GC", ""},
        CliCase{"Utf8Base64GivesBytes", "convert -u base64-decode in.txt", "gqA=", 0, kSjisA, ""},
        CliCase{"Utf8HexDumpShowsUtf8", "convert -u hex-dump in.txt", kSjisA, 0,
                "00000000* 82 A0                   -                         *" + kUtf8A +
                    "              *\n",
                ""},
        CliCase{"Utf8ByteOrderMarkDropped", "convert -u 111 in.txt", "\xEF\xBB\xBFx\r\n", 0, "x\n",
                ""},
        CliCase{"Utf8NoShiftJisForm", "convert -u 111 in.txt", "ab\r\nc\xC3\xA9\r\n", 2, "",
                "in.txt, line 2, column 2: U+00E9 has no Shift-JIS form"},
        CliCase{"Utf8AfterWideCharacters", "convert -u 111 < in.txt",
                kUtf8A + kUtf8A + "\xF0\x9F\x98\x80", 2, "",
                "standard input, line 1, column 3: U+1F600 has no Shift-JIS form"},
        CliCase{"Utf8Invalid", "convert -u 111 in.txt", "a\xFF", 2, "",
                "line 1, column 2: byte 0xFF is not UTF-8"},
        CliCase{"Utf8WithoutFlagWarns", "convert 111 in.txt", kUtf8A + "\r\n", 0, kUtf8A + "\n",
                "--utf8 converts it"},
        // Results are written whole, NUL bytes and all.
        CliCase{"ResultWithNul", "convert hex-decode in.txt", "41004200", 0,
                std::string("A\0B\0", 4),
                "NUL byte at offset 1; a host receives only the 1 bytes before it"},
        CliCase{"ResultEndingInFillByte", "convert hex-decode in.txt", "41FF00FFFF", 0,
                std::string("A\xFF\0\xFF\xFF", 5), "offset 2"}),
    [](const auto& info) { return std::string(info.param.name); });

using UlvaneHost = testing_support::WorkDirTest;

// A pipe or a device named as FILE is read as standard input is.
TEST_F(UlvaneHost, ReadsAPipeNamedAsFile) {
  WriteFileBytes("in.txt", "a\r\nb\r\n");
  RunResult run = Ulvane("convert 111 /dev/stdin", "cat in.txt |");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "a\nb\n");
}

TEST_F(UlvaneHost, ShiftJisInAndOutWarnsOfNothing) {
  WriteFileBytes("in.txt", kSjisA + "\r\n");
  RunResult run = Ulvane("convert 111 in.txt");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kSjisA + "\n");
  EXPECT_EQ(run.err, "");
}

// Shift-JIS bound for a terminal gets a hint, unless the terminal shows Shift-JIS.
TEST_F(UlvaneHost, WarnsOfShiftJisOnATerminal) {
  if (std::system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  WriteFileBytes("in.txt", kSjisA + "\r\n");
  auto onTerminal = [](const std::string& locale) {
    std::string command = "LC_ALL= LC_CTYPE= LANG=" + locale +
                          " script -qec \"'" ULVANE_PROGRAM
                          "' convert 111 in.txt\" /dev/null "
                          ">tty.txt 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return ReadFileBytes("tty.txt");
  };
  EXPECT_TRUE(Contains(onTerminal("C.UTF-8"), "writing Shift-JIS to a terminal"));
  EXPECT_FALSE(Contains(onTerminal("ja_JP.SJIS"), "terminal"));
}

TEST_F(UlvaneHost, OutputFileIsReplacedOnlyByAResult) {
  WriteFileBytes("in.txt", "a\r\n");
  WriteFileBytes("out.txt", "old");
  RunResult run = Ulvane("convert 111 in.txt -o out.txt");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFileBytes("out.txt"), "a\n");

  WriteFileBytes("out.txt", "old");
  EXPECT_EQ(Ulvane("convert 117 in.txt -o out.txt").exitCode, 1);
  WriteFileBytes("in.txt", "\xC3\xA9");
  EXPECT_EQ(Ulvane("convert -u 111 in.txt -o out.txt").exitCode, 2);
  EXPECT_EQ(ReadFileBytes("out.txt"), "old");
  // Nothing but the output file is left beside it.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    files += entry.path().filename().string().find("out.txt") != std::string::npos;
  }
  EXPECT_EQ(files, 1);

  RunResult noFolder = Ulvane("convert 111 in.txt -o missing/out.txt");
  EXPECT_EQ(noFolder.exitCode, 1);
  EXPECT_TRUE(Contains(noFolder.err, "No such file or directory")) << noFolder.err;
}

// Output that cannot be written is a failure: a full disk, a reader that went away.
TEST_F(UlvaneHost, LostOutputExitsOne) {
  WriteFileBytes("in.txt", "a\r\n");
  int full = std::system("'" ULVANE_PROGRAM "' convert 111 in.txt >/dev/full 2>err.txt");
  EXPECT_TRUE(WIFEXITED(full) && WEXITSTATUS(full) == 1);
  EXPECT_TRUE(Contains(ReadFileBytes("err.txt"), "No space left on device"));

  // More than a pipe holds, to a reader that reads nothing and exits.
  WriteFileBytes("in.txt", std::string(1 << 20, 'a'));
  ASSERT_EQ(std::system("('" ULVANE_PROGRAM "' convert 111 in.txt 2>err.txt; echo $? >rc.txt)"
                        " | true"),
            0);
  EXPECT_EQ(ReadFileBytes("rc.txt"), "1\n");
  EXPECT_TRUE(Contains(ReadFileBytes("err.txt"), "Broken pipe"));
}

// Shift-JIS lines with CR LF ends, `size` bytes, and the same with every CR removed.
void WriteLargeText(const char* name, std::size_t size, std::string* withoutCr) {
  std::string line = "\x82\xA0\x82\xA2 line of text \x8A\xBF\x8E\x9A\r\n";
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += line;
  text.resize(size);
  WriteFileBytes(name, text);
  if (withoutCr != nullptr) {
    withoutCr->clear();
    for (char c : text)
      if (c != '\r') *withoutCr += c;
  }
}

// A limit of address space says nothing of a program built with AddressSanitizer, which
// reserves terabytes of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitsHold = false;
#else
constexpr bool kAddressLimitsHold = true;
#endif

// The whole process, libraries included, converts a text within 3.5 times its size of address
// space: the request and a result buffer sized by what the code can grow to.
TEST_F(UlvaneHost, ConvertsWithinItsMemoryBudget) {
  if (!kAddressLimitsHold) GTEST_SKIP() << "built with AddressSanitizer";
  constexpr std::size_t kSize = 32 << 20;
  std::string expected;
  WriteLargeText("big.txt", kSize, &expected);
  std::string limit = "ulimit -v " + std::to_string(kSize * 7 / 2 / 1024) + ";";
  RunResult run = Ulvane("convert crlf-to-lf big.txt", limit);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out == expected) << run.out.size() << " bytes instead of " << expected.size();
}

// A file larger than any request is refused before it is read, within a small budget.
TEST_F(UlvaneHost, RefusesATextLargerThanARequestAtOnce) {
  if (!kAddressLimitsHold) GTEST_SKIP() << "built with AddressSanitizer";
  { std::ofstream("huge.txt"); }
  std::filesystem::resize_file("huge.txt", std::uintmax_t{3} << 30);  // sparse
  RunResult run = Ulvane("convert 111 huge.txt", "ulimit -v 65536;");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Contains(run.err, "huge.txt is larger than one request carries")) << run.err;
  EXPECT_EQ(run.out, "");
}

// SIGINT and SIGTERM during a conversion remove the private temporary folder, the copy of the
// input and the partial output with it.
class UlvaneInterrupt : public testing_support::WorkDirTest,
                        public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(UlvaneInterrupt, RemovesTheTemporaryFolder) {
  auto [signal, status] = GetParam();
  WriteLargeText("big.txt", 32 << 20, nullptr);
  std::filesystem::create_directory("tmp");
  // The signal's default action restored: an asynchronous list of sh ignores SIGINT.
  std::string script = std::string("TMPDIR=$PWD/tmp env --default-signal=INT '") + ULVANE_PROGRAM +
                       "' convert lf-to-crlf big.txt >out.txt 2>err.txt & " +
                       "pid=$!; while kill -0 $pid 2>/dev/null; do set -- tmp/ulvane-*; " +
                       "[ -e \"$1\" ] && break; done; kill -" + signal + " $pid; wait $pid; " +
                       "echo $? >rc.txt";
  ASSERT_EQ(std::system(script.c_str()), 0);
  if (ReadFileBytes("rc.txt") == "0\n") GTEST_SKIP() << "the conversion ended before the signal";
  EXPECT_EQ(ReadFileBytes("rc.txt"), std::to_string(status) + "\n");
  EXPECT_TRUE(std::filesystem::is_empty("tmp"));
}

INSTANTIATE_TEST_SUITE_P(Signals, UlvaneInterrupt,
                         ::testing::Values(std::pair{"TERM", 143}, std::pair{"INT", 130}),
                         [](const auto& info) { return std::string(info.param.first); });

TEST_F(UlvaneHost, PluginFolderFromEnvironment) {
  WriteFileBytes("in.txt", "x\r\n");
  EXPECT_EQ(Ulvane("convert 111 in.txt", "ULVANE_PLUGINS=/nonexistent").exitCode, 1);
  // The variable still names a missing folder here, so exit code 0 shows that --plugins wins over
  // it.
  EXPECT_EQ(Ulvane("--plugins \"$(dirname '" ULVANE_PROGRAM "')\" convert 111 in.txt",
                   "ULVANE_PLUGINS=/nonexistent")
                .exitCode,
            0);
}

TEST_F(UlvaneHost, LeavesNoTemporaryFilesInTheCurrentFolder) {
  WriteFileBytes("in.txt", "x\r\n");
  EXPECT_EQ(Ulvane("convert 111 in.txt").exitCode, 0);
  // A failing conversion must clean up too, hence one run of each kind before the check.
  EXPECT_EQ(Ulvane("convert 150 in.txt").exitCode, 1);
  EXPECT_FALSE(testing_support::FileExists("convTempIn.$$$"));
  EXPECT_FALSE(testing_support::FileExists("convTempOut.$$$"));
}

// Two conversions at once, from the same folder, each get their own temporary files.
TEST_F(UlvaneHost, RunsSideBySide) {
  std::string a, b;
  for (int i = 0; i < 200000; ++i) {
    a += "a\r\n";
    b += "bb\r\n";
  }
  WriteFileBytes("a.txt", a);
  WriteFileBytes("b.txt", b);
  std::string command;
  for (int i = 0; i < 4; ++i) {
    command += "'" ULVANE_PROGRAM "' convert 111 a.txt >a" + std::to_string(i) + ".out & ";
    command += "'" ULVANE_PROGRAM "' convert 111 b.txt >b" + std::to_string(i) + ".out & ";
  }
  command += "wait";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string expectA, expectB;
  for (int i = 0; i < 200000; ++i) {
    expectA += "a\n";
    expectB += "bb\n";
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ReadFileBytes(Concat({"a", std::to_string(i), ".out"})), expectA);
    EXPECT_EQ(ReadFileBytes(Concat({"b", std::to_string(i), ".out"})), expectB);
  }
}

// A result many times its request (a nested table of 1000 columns in 1000 rows: 18 KB of HTML,
// 1 MB of text) does not fit the first buffer: the host tries again with larger ones until it
// fits.
TEST_F(UlvaneHost, RetriesWithLargerBuffersUntilTheResultFits) {
  std::string html = "<table><tr><td><table><tr>";
  std::string csv = std::string(1000, ',') + "z\r\n";
  for (int i = 0; i < 1000; ++i) html += "<td>";
  html += "</table><td>z";
  for (int i = 0; i < 1000; ++i) {
    html += "<tr><td>p<td>q";
    csv += 'p';
    csv.append(1000, ',');
    csv += "q\r\n";
  }
  html += "</table>";
  WriteFileBytes("in.html", html);
  RunResult run = Ulvane("convert 331 in.html");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out == csv) << run.out.size() << " bytes instead of " << csv.size();
}

TEST_F(UlvaneHost, ListsCodesWithNamesAndKinds) {
  RunResult run = Ulvane("codes");
  EXPECT_EQ(run.exitCode, 0);
  for (const char* line : {"111 +crlf-to-lf +yes +Shift-JIS +Shift-JIS +CR LF to LF\n",
                           "121 +sjis-to-euc +yes +Shift-JIS +EUC +Shift-JIS to EUC\n",
                           "416 +base64-encode +yes +bytes +base64 +base64 encoding"}) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(line))) << line << "\n" << run.out;
  }
}

// Every code that selects a converter has one name of its own, and no other code has one.
TEST(CodeNames, NameEveryConverterOnce) {
  std::size_t converters = 0;
  for (const CodeRow& row : kCodeTable) {
    const CodeName* name = FindCodeName(row.code);
    ASSERT_NE(name, nullptr) << row.code;
    EXPECT_EQ(ParseCodeArgument(name->name), row.code) << name->name;
    ++converters;
  }
  EXPECT_EQ(std::size(kCodeNames), converters);
}

TEST_F(UlvaneHost, Help) {
  RunResult run = Ulvane("--help");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Contains(run.out, "convert"));
}

}  // namespace
