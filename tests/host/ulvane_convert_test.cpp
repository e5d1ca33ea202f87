// The ulvane program as a user runs it: exit codes, messages, and runs side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_files.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

struct RunResult {
  int exitCode;
  std::string out;
  std::string err;
};

RunResult Ulvane(const std::string& args, const std::string& env = "") {
  std::string command = env + " '" ULVANE_PROGRAM "' " + args + " >stdout.bin 2>stderr.txt";
  int status = std::system(command.c_str());
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {code, ReadFileBytes("stdout.bin"), ReadFileBytes("stderr.txt")};
}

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
  EXPECT_EQ(run.out, c.out);
  if (!c.errPart.empty()) {
    EXPECT_NE(run.err.find(c.errPart), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UlvaneConvert,
    ::testing::Values(
        CliCase{"CrLfToLf", "convert 111 in.txt", "a\r\nb\r\n", 0, "a\nb\n", ""},
        CliCase{"StandardInput", "convert 113 < in.txt", "a\nb", 0, "a\r\nb", ""},
        CliCase{"NoConverter", "convert 150 in.txt", "x", 1, "", "ファイルI/Oエラー read"},
        CliCase{"CodeOutOfRange", "convert 110 in.txt", "x", 1, "", "変換タイプが不正です。"},
        CliCase{"OnlyWhiteSpace", "convert 111 in.txt", " \r\n", 1, "", "white space"},
        CliCase{"NulByte", "convert 111 in.txt", std::string("a\0b", 3), 2, "", "NUL"},
        CliCase{"MissingFile", "convert 111 missing.txt", "", 2, "", "cannot read"},
        CliCase{"NoCode", "convert", "", 2, "", ""},
        CliCase{"CodeNotANumber", "convert abc in.txt", "x", 2, "", ""},
        CliCase{"NoCommand", "", "", 2, "", ""},
        CliCase{"WrongPluginFolder", "--plugins /nonexistent convert 111 in.txt", "x", 1, "",
                "cannot load plug-in"}),
    [](const auto& info) { return std::string(info.param.name); });

using UlvaneHost = testing_support::WorkDirTest;

TEST_F(UlvaneHost, PluginFolderFromEnvironment) {
  WriteFileBytes("in.txt", "x\r\n");
  EXPECT_EQ(Ulvane("convert 111 in.txt", "ULVANE_PLUGINS=/nonexistent").exitCode, 1);
  EXPECT_EQ(Ulvane("--plugins \"$(dirname '" ULVANE_PROGRAM "')\" convert 111 in.txt",
                   "ULVANE_PLUGINS=/nonexistent")
                .exitCode,
            0);
}

TEST_F(UlvaneHost, LeavesNoTemporaryFilesInTheCurrentFolder) {
  WriteFileBytes("in.txt", "x\r\n");
  EXPECT_EQ(Ulvane("convert 111 in.txt").exitCode, 0);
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
    EXPECT_EQ(ReadFileBytes("a" + std::to_string(i) + ".out"), expectA);
    EXPECT_EQ(ReadFileBytes("b" + std::to_string(i) + ".out"), expectB);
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

TEST_F(UlvaneHost, ListsCodes) {
  RunResult run = Ulvane("codes");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("111"), std::string::npos);
  EXPECT_NE(run.out.find("ConvertLineEnds"), std::string::npos);
  EXPECT_NE(run.out.find("416"), std::string::npos);
}

TEST_F(UlvaneHost, Help) {
  RunResult run = Ulvane("--help");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("convert"), std::string::npos);
}

}  // namespace
