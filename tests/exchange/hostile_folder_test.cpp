// Data folders too large for the fuzz targets' inputs: a 16 MiB string field without a NUL, and
// counts and sizes that promise far more than the file holds.
#include <gtest/gtest.h>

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

}  // namespace
