// The MIRL reader over fixture folders: nesting, titles from text, skipped blocks, the string
// cut, ids relative to the base, and files that end or go wrong inside a record.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exchange/mirl/mirl_reader.h"
#include "tests/exchange/exchange_fixtures.h"
#include "tests/exchange/exchange_test_support.h"
#include "tests/support/test_files.h"

namespace {

using namespace fixtures;

// Builds history.dat and regist.dat from small pieces of MIRL bytes, reads them with ReadFolder
// and checks the records that come out. The rows of kMirlCases drive MirlReadTest, which compares
// one line of text per record; MirlTest looks at fields those lines leave out, such as numberA and
// options, and at the length limit of a field. MirlNumberTest needs no files and calls the two
// number parsers directly. kH, the line for the top record of history.dat, is copied into
// kMirlCases during start-up, so it has to stay defined above that table.
const std::string kH = std::string("08 0<- ") + kMirlHistoryTitle + "|";

// An expected line reads kind, id, "<", parent id or "-" for none, title, "|", text. So "04 2<0
// F|A" is a record of kind 04 with id 2 inside record 0, titled F and carrying the text A.
struct MirlCase {
  const char* name;
  // Absent and empty are different inputs: an empty history.dat still yields its top record, while
  // without the file regist.dat's top folder comes first and takes id 0.
  std::optional<std::string> history;  // absent: no "history.dat"
  std::optional<std::string> regist;
  std::vector<std::string> expected;  // Describe() of every record
};

// Cases must not share a folder: a regist.dat left by one case would add a top folder to the
// records of the next.
class MirlReadTest : public testing_support::WorkDirTest,
                     public ::testing::WithParamInterface<MirlCase> {};

TEST_P(MirlReadTest, Records) {
  const MirlCase& c = GetParam();
  if (c.history) WriteBytes("history.dat", *c.history);
  if (c.regist) WriteBytes("regist.dat", *c.regist);
  // Naming history.dat is enough to have regist.dat read after it, so regist.dat is named only
  // when the case has no history.dat.
  Imported got = ReadFolder(kMirlFormat, c.history ? "history.dat" : "regist.dat");
  // Holds for the damaged files too: a file that breaks off inside a record still counts as
  // opened, and the damage shows only in which records are there.
  ASSERT_TRUE(got.opened);
  EXPECT_EQ(DescribeAll(got), c.expected);
}

// The 16 bytes before the run of z include one LF and one tab. The title expected from this text
// has 14 other bytes and 16 z, 30 in all, which are the first 32 bytes of the text less those two.
const std::string kTwoLines = "line\r\nnext\tpart-" + std::string(30, 'z');
// A block that is not text yields no record but still uses up an id: after t|x as 1, this block
// takes 2 and the next item gets 3.
const MirlBlock kBmp = {"2", "BMP", "BM"};

// Folder ends use up ids as well, so the expected ids have gaps. In Nesting, a to c take 1 to 5,
// the end of G takes 6, d is 7, the end of F takes 8 and e is 9. An end with no folder open also
// counts but leaves the parent at the top record.
const MirlCase kMirlCases[] = {
    {"EmptyHistory", "", std::nullopt, {kH}},
    // Folder records carry the text the record before them left in the working record.
    {"Nesting",
     MirlTextItem("a", "A") + MirlFolderStart("F") + MirlTextItem("b", "B") + MirlFolderStart("G") +
         MirlTextItem("c", "C") + MirlFolderEnd() + MirlTextItem("d", "D") + MirlFolderEnd() +
         MirlTextItem("e", "E"),
     std::nullopt,
     {kH, "02 1<0 a|A", "04 2<0 F|A", "02 3<2 b|B", "04 4<2 G|B", "02 5<4 c|C", "02 7<2 d|D",
      "02 9<0 e|E"}},
    {"StrayFolderEndsStayUnderTop",
     MirlFolderEnd() + MirlTextItem("a", "A") + MirlFolderEnd() + MirlFolderEnd() +
         MirlFolderStart("F") + MirlTextItem("b", "B"),
     std::nullopt,
     {kH, "02 2<0 a|A", "04 5<0 F|A", "02 6<5 b|B"}},
    // regist.dat's top folder gets base + n + 2 for n complete records of history.dat.
    {"OpenFoldersDoNotReachRegist",
     MirlFolderStart("F") + MirlTextItem("a", "A"),
     MirlTextItem("b", "B"),
     {kH, "04 1<0 F|", "02 2<1 a|A", std::string("04 4<- ") + kMirlRegistTitle + "|A",
      "02 5<4 b|B"}},
    {"RegistAloneTakesTheBase",
     std::nullopt,
     MirlTextItem("b", "B"),
     {std::string("04 0<- ") + kMirlRegistTitle + "|", "02 1<0 b|B"}},
    {"TitleFromTextDropsLfAndTab",
     MirlTextItem("", kTwoLines),
     std::nullopt,
     {kH, "02 1<0 line\rnextpart-" + std::string(16, 'z') + "|" + kTwoLines}},
    {"UnnamedFolder",
     MirlFolderStart("") + MirlTextItem("a", "A"),
     std::nullopt,
     {kH, std::string("04 1<0 ") + kMirlFolderTitle + "|", "02 2<1 a|A"}},
    // Data blocks: only the item header sets the kind back to an item.
    {"TextThenOther",
     MirlItem("t", "0", {MirlTextBlock("x"), kBmp}) + MirlTextItem("u", "U"),
     std::nullopt,
     {kH, "02 1<0 t|x", "02 3<0 u|U"}},
    {"OtherThenText",
     MirlItem("t", "0", {kBmp, MirlTextBlock("x")}) + MirlTextItem("u", "U"),
     std::nullopt,
     {kH, "02 3<0 u|U"}},
    {"TextTwice",
     MirlItem("t", "0", {MirlTextBlock("x"), MirlTextBlock("y")}),
     std::nullopt,
     {kH, "02 1<0 t|x", "02 2<0 t|y"}},
    {"TextEndsAtNul",
     MirlItem("t", "0", {{"5", "TEXT", std::string("ab\0cd", 5)}}),
     std::nullopt,
     {kH, "02 1<0 t|ab"}},
    // Files that end or go wrong inside a record: the records before stay.
    {"NegativeSizeStops",
     MirlTextItem("a", "A") + MirlItem("b", "0", {{"-5", "TEXT", "B"}}) + MirlTextItem("c", "C"),
     std::nullopt,
     {kH, "02 1<0 a|A"}},
    {"ZeroSizeStops",
     MirlTextItem("a", "A") + MirlItem("b", "0", {{"0", "TEXT", ""}}) + MirlTextItem("c", "C"),
     std::nullopt,
     {kH, "02 1<0 a|A"}},
    {"SizeBeyondTheFileReadsWhatIsThere",
     MirlTextItem("a", "A") + MirlItem("b", "0", {{"2147483647", "TEXT", "Bb"}}),
     std::nullopt,
     {kH, "02 1<0 a|A", "02 2<0 b|Bb"}},
    {"OverlongSizeDigits",
     MirlItem("b", "0", {{" +99999999999999999999999", "TEXT", "Bb"}}),
     std::nullopt,
     {kH, "02 1<0 b|Bb"}},
    {"SizeWithoutDigitsIsZero",
     MirlTextItem("a", "A") + MirlItem("b", "0", {{"x1", "TEXT", "B"}}),
     std::nullopt,
     {kH, "02 1<0 a|A"}},
    {"NameCutShort", MirlTextItem("a", "A") + "\x01" + "nam", std::nullopt, {kH, "02 1<0 a|A"}},
    {"HeaderWithoutBlockStart",
     MirlTextItem("a", "A") + "\x01" + MirlField("b") + MirlField("0") + MirlField("0") + "xyz",
     std::nullopt,
     {kH, "02 1<0 a|A"}},
    {"BlockWithoutDataStart",
     MirlTextItem("a", "A") + "\x01" + MirlField("b") + MirlField("0") + MirlField("0") + "\x02" +
         MirlField("1") + MirlField("TEXT"),
     std::nullopt,
     {kH, "02 1<0 a|A"}},
    // A data block without a single data byte leaves the text that the item before left.
    {"BlockWithoutDataKeepsTheText",
     MirlTextItem("a", "A") + "\x01" + MirlField("b") + MirlField("0") + MirlField("0") + "\x02" +
         MirlField("5") + MirlField("TEXT") + "\x03",
     "",
     {kH, "02 1<0 a|A", std::string("04 3<- ") + kMirlRegistTitle + "|A"}},
    {"HighByteEndsTheFile",
     MirlTextItem("a", "A") + "\x80" + MirlTextItem("b", "B"),
     std::nullopt,
     {kH, "02 1<0 a|A"}},
    {"ControlByteEndsTheFile",
     MirlTextItem("a", "A") + "\x06" + MirlTextItem("b", "B"),
     std::nullopt,
     {kH, "02 1<0 a|A"}},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Mirl, MirlReadTest, ::testing::ValuesIn(kMirlCases),
                         [](const auto& info) { return std::string(info.param.name); });

using MirlTest = testing_support::WorkDirTest;

TEST_F(MirlTest, TopFoldersAndNumbers) {
  // The one hex field, read past its leading space and 0x prefix, fills both numberA and numberB
  // with 31. Folder F stays open at the end of the file.
  WriteBytes("history.dat", MirlItem("a", " 0x1F", {MirlTextBlock("A")}) + MirlFolderStart("F"));
  WriteBytes("regist.dat", "");
  Imported got = ReadFolder(kMirlFormat, "history.dat");
  // The four are history's top record, item a, folder F and the top folder of regist.dat, which
  // appears although that file is empty.
  ASSERT_EQ(got.records.size(), 4u);
  const EntryRecord& top = got.records[0];
  EXPECT_EQ(top.kind, kindHistory);
  EXPECT_EQ(top.options, "count=200\r\nClassHistory=20\r\n");
  EXPECT_EQ(top.numberA, 0);
  EXPECT_EQ(got.records[1].numberA, 31);
  EXPECT_EQ(got.records[1].numberB, 31);
  EXPECT_EQ(got.records[1].options, "");
  // A folder keeps the numbers and text the item before it left.
  EXPECT_EQ(got.records[2].numberA, 31);
  EXPECT_EQ(got.records[3].title, kMirlRegistTitle);
  EXPECT_EQ(got.records[3].options, "");
  for (const EntryRecord& r : got.records) EXPECT_EQ(r.reserved, 0);
}

// A field of more than 65535 bytes is cut there; the rest is read as the next field, here the
// hex field, so the written hex field becomes the unused one.
TEST_F(MirlTest, LongFieldIsCutAndReadingGoesOnInsideIt) {
  // The name has no NUL of its own. It fills the limit exactly, so "abc", the rest of the same
  // field, is read as the hex field and gives 0xABC.
  std::string name(kMirlFieldMax, 'n');
  // With every field moved on by one, "77" lands in the unused field and the final "0" is left
  // over before the block start. The text T still arrives, so bytes between the header and \x02
  // are passed over.
  WriteBytes("history.dat", "\x01" + name + MirlField("abc") + MirlField("77") + MirlField("0") +
                                "\x02" + MirlBlockBytes(MirlTextBlock("T")));
  Imported got = ReadFolder(kMirlFormat, "history.dat");
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[1].title, name);
  EXPECT_EQ(got.records[1].numberA, 0xABC);
  EXPECT_EQ(got.records[1].text, "T");
}

TEST_F(MirlTest, FieldOfExactlyTheLimitNeedsItsNulAsAnEmptyField) {
  // One byte shorter than the limit, the name and its NUL together fill exactly kMirlFieldMax
  // bytes, and the title comes back whole.
  std::string name(kMirlFieldMax - 1, 'n');
  WriteBytes("history.dat", MirlTextItem(name, "T"));
  Imported got = ReadFolder(kMirlFormat, "history.dat");
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[1].title, name);
}

// Both parsers get the same field, so a row also shows where they part: "0x1f" is 31 as hex, but 0
// as decimal, where reading stops at the x.
struct NumberCase {
  const char* name;
  const char* field;
  std::int32_t hex;
  std::int64_t decimal;
};

class MirlNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(MirlNumberTest, Parses) {
  EXPECT_EQ(ParseMirlHex(GetParam().field), GetParam().hex);
  EXPECT_EQ(ParseMirlDecimal(GetParam().field), GetParam().decimal);
}

// Hex results keep the low 32 bits and are signed: "123456789" loses its leading 1, and "FFFFFFFF"
// becomes -1. Either parser skips leading blanks, takes a sign and stops at the first character
// that is no digit, so " \t-10z" gives -16 and -10.
INSTANTIATE_TEST_SUITE_P(
    Mirl, MirlNumberTest,
    ::testing::Values(NumberCase{"Empty", "", 0, 0}, NumberCase{"Digits", "123", 0x123, 123},
                      NumberCase{"Prefix", "0x1f", 0x1F, 0},
                      NumberCase{"PrefixWithoutDigits", "0xg", 0, 0},
                      NumberCase{"SpaceAndSign", " \t-10z", -16, -10},
                      NumberCase{"AllBits", "FFFFFFFF", -1, 0},
                      NumberCase{"WrapsToThirtyTwoBits", "123456789", 0x23456789, 123456789},
                      NumberCase{"NoDigits", "zz", 0, 0}, NumberCase{"Plus", "+7", 7, 7}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
