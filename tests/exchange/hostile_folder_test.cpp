// Data folders too large for the fuzz targets' inputs: a 16 MiB string field without a NUL, and
// counts and sizes that promise far more than the file holds; data files that are no regular
// files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "exchange/lumeto/lumeto_format.h"
#include "exchange/mirl/mirl_reader.h"
#include "tests/exchange/exchange_fixtures.h"
#include "tests/exchange/exchange_test_support.h"
#include "tests/support/test_files.h"

namespace {

using namespace fixtures;

constexpr std::size_t kSixteenMiB = std::size_t{16} << 20;

class HostileFolderTest : public testing_support::WorkDirTest {};

// The name runs on for 16 MiB: it is cut into fields of 65535 bytes, the item header never finds
// its 0x02, and the file ends the reading with only the top folder made.
TEST_F(HostileFolderTest, MirlFieldOfSixteenMibWithoutNul) {
  WriteBytes("history.dat", "\x01" + std::string(kSixteenMiB, 'n'));
  Imported got = ReadFolder(kMirlFormat, "history.dat");
  ASSERT_TRUE(got.opened);
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].title, kMirlHistoryTitle);
}

// A TEXT block of 16 MiB is imported whole, and the record after it is read as usual.
TEST_F(HostileFolderTest, MirlDataBlockOfSixteenMib) {
  std::string text(kSixteenMiB, 't');
  WriteBytes("history.dat", MirlTextItem("big", text) + MirlTextItem("after", "x"));
  Imported got = ReadFolder(kMirlFormat, "history.dat");
  ASSERT_EQ(got.records.size(), 3u);
  EXPECT_EQ(got.records[1].text, text);
  EXPECT_EQ(got.records[2].text, "x");
}

// The largest length with 16 MiB present: the bytes present are the text, then the next length
// is missing.
TEST_F(HostileFolderTest, LumetoEntryOfSixteenMibUnderTheLargestLength) {
  std::string text(kSixteenMiB, 'e');
  WriteBytes("clphistry.dat", Int32Le(0x7FFFFFFF) + Int32Le(0x7FFFFFFF) + text);
  Imported got = ReadFolder(kLumetoFormat, "clphistry.dat");
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[1].text, text);
  EXPECT_EQ(got.records[1].title, std::string(32, 'e'));
}

// A FIFO that no one writes to, planted as a data file or passed as the path, is not openable:
// the read neither waits for a writer nor reads from one. A device is turned down the same way.
struct SpecialCase {
  const char* name;
  const ExchangeFormat* format;
  const char* fifo;  // the FIFO's name in the folder
  const char* path;  // what readDataFile is given
  bool opened;
  std::size_t records;
};

class SpecialFileTest : public testing_support::WorkDirTest,
                        public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialFileTest, IsNotOpenable) {
  const SpecialCase& c = GetParam();
  WriteBytes("regist.dat", MirlTextItem("r", "R"));
  WriteBytes("lmtitle.dat", LumetoFile({"", "t"}));
  WriteBytes("lmtext.dat", LumetoFile({"", "x"}));
  std::filesystem::remove(c.fifo);
  ASSERT_EQ(std::system((std::string("mkfifo ") + c.fifo).c_str()), 0);
  auto reading = std::async(std::launch::async, [&c] { return ReadFolder(*c.format, c.path); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits for a writer of " << c.fifo;
    std::ofstream writer(c.fifo);  // lets the waiting open go on
  }
  Imported got = reading.get();
  EXPECT_EQ(got.opened, c.opened);
  EXPECT_EQ(got.records.size(), c.records);
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, SpecialFileTest,
    ::testing::Values(
        SpecialCase{"MirlHistory", &kMirlFormat, "history.dat", "regist.dat", true, 2},
        SpecialCase{"LumetoClipHistory", &kLumetoFormat, "clphistry.dat", "lmtext.dat", true, 1},
        SpecialCase{"LumetoTitles", &kLumetoFormat, "lmtitle.dat", "lmtext.dat", true, 0},
        SpecialCase{"Path", &kMirlFormat, "fifo", "fifo", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpecialFile, DeviceAsPathIsNotOpenable) {
  EXPECT_FALSE(ReadFolder(kMirlFormat, "/dev/null").opened);
}

}  // namespace
