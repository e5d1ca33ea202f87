// The Lumeto reader over fixture folders, the writer, the round trip through both, and the
// write that fails partway and must leave the old three files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exchange/common/file_error.h"
#include "exchange/lumeto/lumeto_folder.h"
#include "exchange/lumeto/lumeto_format.h"
#include "tests/exchange/exchange_fixtures.h"
#include "tests/exchange/exchange_test_support.h"
#include "tests/support/test_files.h"

namespace {

using namespace fixtures;
using testing_support::FileExists;
using testing_support::ReadFileBytes;

// The line Describe gives for the history folder: kind 08, id equal to the base (shown as 0),
// parent -1 (shown as "-"), no text. A case that expects it expects the folder to be made; the
// cases without it expect no folder at all.
const std::string kR = std::string("08 0<- ") + kLumetoHistoryTitle + "|";

struct LumetoCase {
  const char* name;
  // An absent file and an empty one are different inputs: nullopt writes nothing, while "" writes
  // a file of zero bytes, too short to hold even its count.
  std::optional<std::string> clip, titles, texts;  // absent: no such file
  std::vector<std::string> expected;
};

class LumetoReadTest : public testing_support::WorkDirTest,
                       public ::testing::WithParamInterface<LumetoCase> {};

TEST_P(LumetoReadTest, Records) {
  const LumetoCase& c = GetParam();
  if (c.clip) WriteBytes("clphistry.dat", *c.clip);
  if (c.titles) WriteBytes("lmtitle.dat", *c.titles);
  if (c.texts) WriteBytes("lmtext.dat", *c.texts);
  // The path to open is a fourth file, so a case can leave out any of the three data files, or all
  // of them, and the read still opens. The reader finds the data files by their fixed names beside
  // it, and its creation time is the id base.
  WriteBytes("anchor.dat", "");
  Imported got = ReadFolder(kLumetoFormat, "anchor.dat");
  ASSERT_TRUE(got.opened);
  EXPECT_EQ(DescribeAll(got), c.expected);
}

// Tries the making of a title from a text. The line feed becomes a backslash and an n, the tab is
// dropped, and the title ends at 32 bytes: "one\ntwothree-" takes 14 of them, so 18 of the 40 x's
// remain. The text itself comes back whole.
const std::string kLong = "one\ntwo\tthree-" + std::string(40, 'x');

// Ids count on through both parts, and the skipped first pair uses one up: with one history text
// the folder is 0, the text 1, the skipped pair 2 and the next pair 3. A plain literal converts
// only up to its first NUL, so "\x01\x00" writes one byte; bytes that include a NUL need an
// explicit length, as in TextEndsAtNul.
const LumetoCase kLumetoCases[] = {
    {"NoFiles", std::nullopt, std::nullopt, std::nullopt, {}},
    {"CountZero", Int32Le(0), std::nullopt, std::nullopt, {kR}},
    {"EmptyHistoryFileGivesNoFolder", "", std::nullopt, std::nullopt, {}},
    {"ShortCountGivesNoFolder", "\x01\x00", std::nullopt, std::nullopt, {}},
    {"HistoryTitles",
     LumetoFile({"a\tb", kLong}),
     std::nullopt,
     std::nullopt,
     {kR, "02 1<0 ab|a\tb", "02 2<0 one\\ntwothree-" + std::string(18, 'x') + "|" + kLong}},
    // The first pair stands for the history folder: numbered, never appended.
    {"ThreePairsTwoItems",
     std::nullopt,
     LumetoFile({"%ClipHistory", "t\n1", ""}),
     LumetoFile({"", "x", "y"}),
     {"02 1<- t\\n1|x", "02 2<- |y"}},
    {"HistoryAndPairsNumberOnFromEachOther",
     LumetoFile({"h"}),
     LumetoFile({"%ClipHistory", "t"}),
     LumetoFile({"", "x"}),
     {kR, "02 1<0 h|h", "02 3<- t|x"}},
    {"DifferingCountsDropThePairs",
     LumetoFile({"h"}),
     LumetoFile({"", "t"}),
     LumetoFile({"", "x", "y"}),
     {kR, "02 1<0 h|h"}},
    {"MissingTitleFile", std::nullopt, std::nullopt, LumetoFile({"", "x"}), {}},
    {"MissingTextCount", std::nullopt, LumetoFile({"", "t"}), "", {}},
    // Counts larger than the entries present, lengths cut short, negative and hostile lengths.
    {"CountBeyondEntries",
     Int32Le(1000000) + LumetoEntry("a") + LumetoEntry("b"),
     std::nullopt,
     std::nullopt,
     {kR, "02 1<0 a|a", "02 2<0 b|b"}},
    {"TextCutShortKeepsItsBytes",
     Int32Le(2) + LumetoEntry("a") + Int32Le(100) + "bc",
     std::nullopt,
     std::nullopt,
     {kR, "02 1<0 a|a", "02 2<0 bc|bc"}},
    {"LengthCutShortStops",
     Int32Le(2) + LumetoEntry("a") + "\x05\x00",
     std::nullopt,
     std::nullopt,
     {kR, "02 1<0 a|a"}},
    {"NegativeLengthStops",
     Int32Le(3) + LumetoEntry("a") + Int32Le(-1) + LumetoEntry("c"),
     std::nullopt,
     std::nullopt,
     {kR, "02 1<0 a|a"}},
    {"HugeLengthReadsWhatIsThere",
     Int32Le(2) + LumetoEntry("a") + Int32Le(0x7FFFFFFF) + "rest",
     std::nullopt,
     std::nullopt,
     {kR, "02 1<0 a|a", "02 2<0 rest|rest"}},
    {"NegativeCountGivesAnEmptyFolder",
     Int32Le(-5) + LumetoEntry("a"),
     std::nullopt,
     std::nullopt,
     {kR}},
    {"TextEndsAtNul",
     Int32Le(1) + Int32Le(4) + std::string("ab\0c", 4),
     std::nullopt,
     std::nullopt,
     {kR, "02 1<0 ab|ab"}},
    {"PairCutShortStopsThePairs",
     std::nullopt,
     LumetoFile({"", "t", "u"}),
     Int32Le(3) + LumetoEntry("") + LumetoEntry("x"),
     {"02 1<- t|x"}},
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Lumeto, LumetoReadTest, ::testing::ValuesIn(kLumetoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The writer.

EntryRecord Rec(std::uint8_t kind, std::int32_t id, std::int32_t parent, std::string title,
                std::string text) {
  // Sets just the five fields these tests vary; a test that needs options assigns it afterwards.
  EntryRecord r;
  r.kind = kind;
  r.id = id;
  r.parentId = parent;
  r.title = std::move(title);
  r.text = std::move(text);
  return r;
}

class LumetoWriteTest : public testing_support::WorkDirTest {
 protected:
  Imported WriteAndReadBack(const EntryList& list) {
    // A failed expectation does not stop the helper, so the records read back are still compared.
    // The path names a file the export itself writes, which is why it can be opened afterwards.
    EXPECT_TRUE(WriteLumeto("lmtext.dat", &list));
    return ReadFolder(kLumetoFormat, "lmtext.dat");
  }
};

// Only direct children of the history folder and records with parent -1 have a place in the three
// files. So "deep" (parent 12) and "inF" (parent 15) are lost, while "h2" is kept although it
// stands last in the list.
TEST_F(LumetoWriteTest, RoundTripKeepsHistoryTextsAndTopLevelRecords) {
  EntryList list = {
      Rec(kindHistory, 10, -1, "H", "ignored"),      Rec(kindItem, 11, 10, "h1", "first\nline"),
      Rec(kindFolder, 12, 10, "sub", "folder text"), Rec(kindItem, 13, 12, "deep", "lost"),
      Rec(kindItem, 14, -1, "tab\there", "T1"),      Rec(kindFolder, 15, -1, "F", "F text"),
      Rec(kindItem, 16, 15, "inF", "lost too"),      Rec(kindItem, 17, 10, "h2", "second"),
  };
  list.front().options = "count=9\r\n";
  Imported got = WriteAndReadBack(list);
  // The history texts take ids 1 to 3 and the skipped pair 4, so the top level goes on at 5. The
  // title "h1" is not stored and is made anew from the text, and both subfolders come back as
  // plain items of kind 02.
  EXPECT_EQ(DescribeAll(got),
            (std::vector<std::string>{kR, "02 1<0 first\\nline|first\nline",
                                      "02 2<0 folder text|folder text", "02 3<0 second|second",
                                      "02 5<- tabhere|T1", "02 6<- F|F text"}));
  // The options given above are not stored; the reader sets its own.
  EXPECT_EQ(got.records[0].options, kLumetoHistoryOptions);
}

// The reader skips the first pair whatever it holds. Here that is "first", which uses up id 1, and
// the history folder's own pair comes in as an ordinary item with id 2.
TEST_F(LumetoWriteTest, HistoryNotFirstBringsInItsPairAndLosesTheFirstRecord) {
  EntryList list = {Rec(kindItem, 1, -1, "first", "A"), Rec(kindHistory, 2, -1, "H", ""),
                    Rec(kindItem, 3, -1, "third", "C")};
  Imported got = WriteAndReadBack(list);
  EXPECT_EQ(DescribeAll(got),
            (std::vector<std::string>{kR, "02 2<- %ClipHistory|", "02 3<- third|C"}));
}

// Each history folder is written as the fixed pair title with an empty text, so "H1" and "H2" are
// lost. "B" is lost too, as its parent is the second folder.
TEST_F(LumetoWriteTest, TwoHistoryFoldersUseTheFirstsChildren) {
  EntryList list = {Rec(kindHistory, 1, -1, "H1", ""), Rec(kindHistory, 2, -1, "H2", ""),
                    Rec(kindItem, 3, 1, "a", "A"), Rec(kindItem, 4, 2, "b", "B")};
  ASSERT_TRUE(WriteLumeto("x", &list));
  EXPECT_EQ(ReadFileBytes("clphistry.dat"), LumetoFile({"A"}));
  EXPECT_EQ(ReadFileBytes("lmtitle.dat"), LumetoFile({"%ClipHistory", "%ClipHistory"}));
  EXPECT_EQ(ReadFileBytes("lmtext.dat"), LumetoFile({"", ""}));
}

// Id 0 is still a usable history id; the next test shows that a negative one is not.
TEST_F(LumetoWriteTest, EmptyHistoryIsFourZeroBytes) {
  EntryList list = {Rec(kindHistory, 0, -1, "H", "")};
  ASSERT_TRUE(WriteLumeto("x", &list));
  EXPECT_EQ(ReadFileBytes("clphistry.dat"), std::string(4, '\0'));
  // The lock file is left out of these names because it stays in the folder after an export.
  for (const char* name :
       {"clphistry.dat.new", "lmtitle.dat.new", "lmtext.dat.new", "clphistry.dat.old",
        "lmtitle.dat.old", "lmtext.dat.old", kLumetoCommitName})
    EXPECT_FALSE(FileExists(name)) << name;
}

TEST_F(LumetoWriteTest, WithoutUsableHistoryFolderNothingIsTouched) {
  for (const char* name : kLumetoFileNames) WriteBytes(name, std::string("old ") + name);
  EntryList none = {Rec(kindItem, 1, -1, "a", "A"), Rec(kindFolder, 2, -1, "F", "")};
  // The child does point at this folder, so it is the negative id alone that makes the list
  // unusable.
  EntryList negative = {Rec(kindHistory, -3, -1, "H", ""), Rec(kindItem, 1, -3, "a", "A")};
  EXPECT_FALSE(WriteLumeto("x", &none));
  EXPECT_FALSE(WriteLumeto("x", &negative));
  for (const char* name : kLumetoFileNames)
    EXPECT_EQ(ReadFileBytes(name), std::string("old ") + name);
}

// A write that fails at any point leaves the old files byte for byte, removes what it wrote and
// raises the file error naming the file that failed.
struct FailureCase {
  const char* name;
  const char* blocker;  // made a folder (with a file in it) so that this name cannot be written
  // When a move fails, the error names the file being moved and not its destination: with
  // lmtitle.dat.old blocked it names lmtitle.dat.
  const char* failing;  // the file the error names
};

class LumetoWriteFailureTest : public testing_support::WorkDirTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LumetoWriteFailureTest, OldFilesStayExactlyAsTheyWere) {
  const FailureCase& c = GetParam();
  std::filesystem::create_directory("data");
  std::vector<std::string> old;
  for (const char* name : kLumetoFileNames) {
    // Each file holds its own name, so old files put back under each other's names would be
    // noticed.
    old.push_back(LumetoFile({std::string("old ") + name, "x"}));
    WriteBytes(std::string("data/") + name, old.back());
  }
  std::filesystem::create_directory(std::string("data/") + c.blocker);
  // The file inside matters: a folder that is not empty can be neither removed by a plain remove
  // nor replaced by a rename, so the name stays blocked.
  WriteBytes(std::string("data/") + c.blocker + "/keep", "");
  EntryList list = {Rec(kindHistory, 1, -1, "H", ""), Rec(kindItem, 2, 1, "a", "new"),
                    Rec(kindItem, 3, -1, "t", "new")};
  try {
    WriteLumeto("data/lmtext.dat", &list);
    ADD_FAILURE() << "no FileError";
  } catch (const FileError& e) {
    // The name carries the folder part of the path given to WriteLumeto.
    EXPECT_EQ(e.fileName(), std::string("data/") + c.failing);
    EXPECT_FALSE(e.cause().empty());
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ReadFileBytes(std::string("data/") + kLumetoFileNames[i]), old[i]) << i;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator("data"))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The whole folder is compared, so any leftover temporary or moved file fails the test. Only the
  // planted blocker and the lock file may stand beside the old three. Both lists are sorted
  // because directory order is unspecified.
  std::vector<std::string> expected = {"clphistry.dat", "lmtext.dat", "lmtitle.dat", c.blocker,
                                       kLumetoLockName};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lumeto, LumetoWriteFailureTest,
    ::testing::Values(FailureCase{"FirstFileUncreatable", "clphistry.dat.new", "clphistry.dat.new"},
                      FailureCase{"ThirdFileUncreatable", "lmtext.dat.new", "lmtext.dat.new"},
                      // Moving the old files aside fails at the second: the first is put back.
                      FailureCase{"OldFileCannotMoveAside", "lmtitle.dat.old", "lmtitle.dat"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LumetoWriteTest, MissingDataFolderRaisesAndCreatesNothing) {
  // The list has a usable history folder, so the call gets past the check that returns false and
  // fails on the folder itself, by throwing.
  EntryList list = {Rec(kindHistory, 1, -1, "H", "")};
  EXPECT_THROW(WriteLumeto("absent/lmtext.dat", &list), FileError);
  EXPECT_FALSE(FileExists("absent"));
}

}  // namespace
