// ulvane import, export and migrate as a user runs them: data folders named by a folder or a
// file, refusals and --force, byte-exact round trips and the tree view.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/exchange/exchange_fixtures.h"
#include "tests/host/ulvane_runner.h"
#include "tests/support/test_files.h"

namespace {

using host_test::Contains;
using host_test::RunResult;
using host_test::Ulvane;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// Runs the program's import, export and migrate commands on folders that WriteFolders lays out
// afresh, then checks exit codes, messages and the bytes left on disk. UlvaneExchange covers
// single commands, one per table row, by parts of their output. The UlvaneData tests follow a
// folder through a command or several and compare its files with what they held before or with
// bytes built by LumetoFile. The order of kLumetoFiles matters there, because files are compared
// joined together and both sides have to be joined alike.
const char* const kLumetoFiles[] = {"clphistry.dat", "lmtitle.dat", "lmtext.dat"};

// The sample folders "mirl" and "lumeto", an empty folder "empty" and a records file.
void WriteFolders() {
  // WriteFileBytes below writes into these folders, so they are created first.
  for (const char* folder : {"mirl", "lumeto", "empty"}) std::filesystem::create_directory(folder);
  for (const fixtures::SampleFile& f : fixtures::SampleFiles())
    WriteFileBytes(std::filesystem::path(f.folder) / f.name, f.bytes);
  // A history record with one item of text "a" inside it. Exported to Lumeto, this makes
  // clphistry.dat equal to LumetoFile({"a"}), which later tests rely on.
  WriteFileBytes("records.json",
                 R"([{"kind": 8, "id": 1}, {"kind": 2, "id": 2, "parentId": 1, "text": "a"}])");
  // An array that breaks off after its first brace, for the case of input that is not JSON.
  WriteFileBytes("bad.json", "[{");
  WriteFileBytes("nosjis.json", R"([{"kind": 8, "id": 1, "title": "caf\u00e9"}])");
}

// The parts are looked for anywhere in the output, so a case says nothing about other text printed
// around them.
struct ExchangeCase {
  const char* name;
  std::string args;
  int exitCode;
  std::string outPart;  // a part of standard output, or ""
  std::string errPart;  // a part of standard error, or ""
};

class UlvaneExchange : public testing_support::WorkDirTest,
                       public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(UlvaneExchange, Runs) {
  const ExchangeCase& c = GetParam();
  // Laid out again for each case because some commands change the folders: ExportIntoEmpty and
  // MigrateIntoEmpty fill "empty", which ImportEmptyFolder needs without data.
  WriteFolders();
  RunResult run = Ulvane(c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_TRUE(Contains(run.out, c.outPart)) << run.out;
  EXPECT_TRUE(Contains(run.err, c.errPart)) << run.err;
}

// Exit code 2 stands for a command line or JSON that cannot be used, 1 for a data folder that
// cannot be read or may not be written over. A file given as the data path stands for its folder:
// mirl/history.dat exists, yet importing it as Lumeto fails because none of the three Lumeto files
// lies beside it. In MigrateIntoEmpty the counts have to add up, 4 written and 6 without a place
// out of 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, UlvaneExchange,
    ::testing::Values(
        ExchangeCase{"ImportFolder", "import mirl mirl", 0, "[@h履歴] (history)\n", ""},
        ExchangeCase{"ImportFileOfFolder", "import mirl mirl/regist.dat", 0, "[@t登録アイテム]",
                     ""},
        ExchangeCase{"ImportLumetoFolder", "import lumeto lumeto --json", 0, "\"title\": \"署名\"",
                     ""},
        ExchangeCase{"ImportEmptyFolder", "import mirl empty", 1, "",
                     "empty holds none of the MIRL data files (looked for: history.dat, "
                     "regist.dat)"},
        ExchangeCase{"ImportOtherFormat", "import lumeto mirl/history.dat", 1, "",
                     "looked for: clphistry.dat, lmtitle.dat, lmtext.dat"},
        ExchangeCase{"ImportMissing", "import mirl gone/history.dat", 1, "",
                     "cannot open gone/history.dat: No such file or directory"},
        ExchangeCase{"ExportRefusesRecords", "export lumeto lumeto --json records.json", 1, "",
                     "lumeto already holds Lumeto data (clphistry.dat, lmtitle.dat, lmtext.dat: "
                     "2 history items, 2 registered items); --force"},
        ExchangeCase{"ExportIntoEmpty", "export lumeto empty --json records.json", 0, "",
                     "wrote 2 of 2 records"},
        ExchangeCase{"ExportNoHistory", "export lumeto empty --json - < bad.json", 2, "",
                     "is not valid JSON"},
        ExchangeCase{"ExportMissingJson", "export lumeto empty --json gone.json", 2, "",
                     "cannot read gone.json: No such file or directory"},
        ExchangeCase{"ExportNoShiftJis", "export lumeto empty --json nosjis.json", 2, "",
                     "record 0, \"title\" holds a character without a Shift-JIS form"},
        ExchangeCase{"MigrateRefusesRecords", "migrate mirl:mirl lumeto:lumeto", 1, "",
                     "already holds Lumeto data"},
        ExchangeCase{"MigrateIntoEmpty", "migrate mirl:mirl lumeto:empty", 0, "",
                     "wrote 4 of 10 records; 6 inside other folders have no place"},
        ExchangeCase{"MigrateUsage", "migrate mirl lumeto:empty", 2, "", "usage"}),
    [](const auto& info) { return std::string(info.param.name); });

using UlvaneData = testing_support::WorkDirTest;

// Joins the three files in the order of kLumetoFiles, so one comparison covers the whole folder.
std::string LumetoBytes(const std::string& folder) {
  std::string all;
  for (const char* name : kLumetoFiles) all += ReadFileBytes(std::filesystem::path(folder) / name);
  return all;
}

TEST_F(UlvaneData, RefusalLeavesTheFolderAndForceKeepsBackups) {
  WriteFolders();
  // Read before any command runs, since it serves twice: as the state a refusal must leave, and as
  // what the backups must hold after --force.
  std::string before = LumetoBytes("lumeto");
  EXPECT_EQ(Ulvane("migrate mirl:mirl lumeto:lumeto").exitCode, 1);
  EXPECT_EQ(LumetoBytes("lumeto"), before);
  // The refusal has to come before any backup is made, not just before the data is written.
  EXPECT_FALSE(testing_support::FileExists("lumeto/lmtext.dat.bak"));

  // Naming lmtext.dat selects the whole folder: all three files get a backup, not only the named
  // one.
  RunResult run = Ulvane("export lumeto lumeto/lmtext.dat --json records.json --force");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string backups;
  for (const char* name : kLumetoFiles)
    backups += ReadFileBytes(std::filesystem::path("lumeto") / (std::string(name) + ".bak"));
  // The backups are joined in the same order as in LumetoBytes; any other order would fail even
  // with correct files.
  EXPECT_EQ(backups, before);
  // The export replaces the old history instead of adding to it, so the sample's two items are
  // gone and only "a" remains.
  EXPECT_EQ(ReadFileBytes("lumeto/clphistry.dat"), fixtures::LumetoFile({"a"}));
}

// Folders that hold Lumeto files without a record are written over without --force.
TEST_F(UlvaneData, ReplacesDataWithoutRecords) {
  WriteFolders();
  WriteFileBytes("empty/clphistry.dat", fixtures::LumetoFile({}));
  // The %ClipHistory title and the empty text at the same position in lmtext.dat are not counted
  // as a registered item, otherwise the export below would be refused.
  WriteFileBytes("empty/lmtitle.dat", fixtures::LumetoFile({"%ClipHistory"}));
  WriteFileBytes("empty/lmtext.dat", fixtures::LumetoFile({""}));
  EXPECT_EQ(Ulvane("export lumeto empty --json records.json").exitCode, 0);
  EXPECT_EQ(ReadFileBytes("empty/clphistry.dat"), fixtures::LumetoFile({"a"}));
}

// Code page 932 gives some characters two codes (NEC and IBM rows beside JIS X 0208), and bytes
// that are no character have no UTF-8 form: the JSON carries the bytes, and export uses them.
TEST_F(UlvaneData, JsonRoundTripKeepsEveryByte) {
  WriteFolders();
  std::filesystem::create_directory("source");
  // The bytes 87 90 here and 81 E0 in the second item are the same character, ≒, so its Unicode
  // form alone cannot tell which of the two codes to write back.
  WriteFileBytes("source/clphistry.dat",
                 fixtures::LumetoFile(
                     {"\xED\x40\x87\x90\x87\x9A\xEE\xF9", "\x81\xE0 plain", "bad \x85\x40 \xFF"}));
  WriteFileBytes("source/lmtitle.dat", fixtures::LumetoFile({"%ClipHistory", "\xFA\x5C"}));
  WriteFileBytes("source/lmtext.dat", fixtures::LumetoFile({"", "\x1B\x01"}));
  RunResult json = Ulvane("import lumeto source --json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Contains(json.out, "\"textBytes\": \"ED408790879AEEF9\"")) << json.out;
  // FA 5C is the code this character converts back to, so the title's text alone restores it and
  // no bytes are added to the JSON.
  EXPECT_FALSE(Contains(json.out, "\"titleBytes\": \"FA5C\"")) << json.out;
  WriteFileBytes("source.json", json.out);
  RunResult run = Ulvane("export lumeto empty --json source.json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Compared as hex because the data holds control bytes and bytes that are no character.
  EXPECT_EQ(testing_support::HexBytes(LumetoBytes("empty")),
            testing_support::HexBytes(LumetoBytes("source")));
}

// A MIRL folder record carries the text the record before it left; Lumeto gets none.
TEST_F(UlvaneData, MigrateWritesFoldersWithoutText) {
  WriteFolders();
  ASSERT_EQ(Ulvane("migrate mirl:mirl lumeto:empty").exitCode, 0);
  // A text carried over from the record before a folder would show up here as an entry that is not
  // empty.
  EXPECT_EQ(ReadFileBytes("empty/lmtext.dat"), fixtures::LumetoFile({"", ""}));
}

TEST_F(UlvaneData, TreeShowsControlsEscapedAndIndentsAtMostSoDeep) {
  std::filesystem::create_directory("deep");
  std::string regist;
  // The folders are never closed, so each lies inside the one before. With the top folder at level
  // 0 they reach level 40, and the item after them is at level 41.
  for (int i = 0; i < 40; ++i) regist += fixtures::MirlFolderStart("f");
  regist += fixtures::MirlTextItem("a\x01\x7F\tb", "x\r\ny\x1B");
  WriteFileBytes("deep/regist.dat", regist);
  RunResult run = Ulvane("import mirl deep");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The indent stops at 64 spaces, and from there the level is written out as a number. Title and
  // text have their control characters shown as escapes, with the text between « and », so the
  // record stays on one line.
  std::string deepest(64, ' ');
  deepest += "(level 41) - a\\x01\\x7F\\tb  \xC2\xABx\\r\\ny\\x1B\xC2\xBB\n";
  EXPECT_TRUE(Contains(run.out, deepest)) << run.out;
  // Together with the check above this fixes the limit at exactly 64, for every line of the
  // output.
  EXPECT_FALSE(Contains(run.out, std::string(65, ' ')));
}

}  // namespace
