// What both plug-ins share: the data folder of a path, the held list's lifecycle and the ids,
// the name copies, and the bound on what a hostile file can make a reader allocate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "exchange/common/exchange_core.h"
#include "exchange/lumeto/lumeto_format.h"
#include "exchange/mirl/mirl_reader.h"
#include "tests/exchange/exchange_fixtures.h"
#include "tests/exchange/exchange_test_support.h"
#include "tests/support/test_files.h"

// The largest single allocation of this program while `gTrack` is set. Sanitizer builds keep
// their own allocator: there the hostile files are read for memory safety, without the bound.
namespace {
std::atomic<bool> gTrack{false};
std::atomic<std::size_t> gLargest{0};
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCountsAllocations = false;
#else
constexpr bool kCountsAllocations = true;
#endif
}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// The replacement pair is malloc and free on both sides.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (gTrack.load(std::memory_order_relaxed) && n > gLargest.load(std::memory_order_relaxed))
    gLargest.store(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n > 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#endif

namespace {

using namespace fixtures;

struct FolderCase {
  const char* name;
  std::string path;
  char separator;
  std::string folder;
};

class DataFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DataFolderTest, Folder) {
  EXPECT_EQ(DataFolderOf(GetParam().path, GetParam().separator), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, DataFolderTest,
    ::testing::Values(
        FolderCase{"BareNameWindows", "history.dat", '\\', ".\\"},
        FolderCase{"BareNamePosix", "history.dat", '/', "./"},
        FolderCase{"Windows", "C:\\tool\\data\\history.dat", '\\', "C:\\tool\\data\\"},
        FolderCase{"Posix", "/home/u/data/history.dat", '/', "/home/u/data/"},
        // POSIX: the last "/" byte, whatever the bytes before it. "あ" is E3 81 82 in UTF-8,
        // "表" 95 5C in Shift-JIS; a lead-byte scan would pair 82 with the "/".
        FolderCase{"PosixUtf8Folder", "work/\xE3\x81\x82/x", '/', "work/\xE3\x81\x82/"},
        FolderCase{"PosixShiftJisFolder", "work/\x95\x5C/x", '/', "work/\x95\x5C/"},
        FolderCase{"PosixBackslashIsAByte", "a/b\\c", '/', "a/"},
        FolderCase{"PosixLeadBeforeSlash", "\x81/x", '/', "\x81/"},
        // Windows: "/" ends the folder too, and the later of the two separators wins. The
        // system reads a lead byte and the byte after it as one character, "/" or not.
        FolderCase{"WindowsForwardSlash", "C:/tool/history.dat", '\\', "C:/tool/"},
        FolderCase{"WindowsSlashAfterBackslash", "C:\\tool/data\\sub/h.dat", '\\',
                   "C:\\tool/data\\sub/"},
        FolderCase{"WindowsBackslashAfterSlash", "tool/data\\h.dat", '\\', "tool/data\\"},
        FolderCase{"WindowsUtf8BytesHideTheSlash", "work/\xE3\x81\x82/x", '\\', "work/"},
        FolderCase{"WindowsShiftJisFolderBeforeSlash", "work\\\x95\x5C/x", '\\', "work\\\x95\x5C/"},
        FolderCase{"WindowsTrailByteBeforeSlashName",
                   "a/\x95\x5C"
                   "b.dat",
                   '\\', "a/"},
        FolderCase{"WindowsLeadBeforeSlash", "a\\\x81/x", '\\', "a\\"},
        FolderCase{"WindowsShiftJisFolderBeforeBackslash", "a/\x82\xA0\\x", '\\', "a/\x82\xA0\\"},
        // 0x95 0x5C is one double-byte character whose trail byte is a backslash.
        FolderCase{"TrailByteIsNoSeparator",
                   "C:\\a\\\x95\x5C"
                   "b.dat",
                   '\\', "C:\\a\\"},
        FolderCase{"TrailByteOnlyGivesCurrent",
                   "\x95\x5C"
                   "b.dat",
                   '\\', ".\\"},
        FolderCase{"HalfWidthKanaIsSingleByte", "\xB1\\b.dat", '\\', "\xB1\\"},
        FolderCase{"LeadAtTheEnd", "a\\\x95", '\\', "a\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExchangeNames, CopiedOnlyWithRoomForTheNul) {
  char buffer[8] = "*******";
  CopyName("Lumeto", buffer, 6);
  EXPECT_STREQ(buffer, "*******");
  CopyName("Lumeto", buffer, 7);
  EXPECT_STREQ(buffer, "Lumeto");
  EXPECT_EQ(buffer[7], '\0');
}

using HeldListTest = testing_support::WorkDirTest;

TEST_F(HeldListTest, OneListObjectFromFirstReadToEnd) {
  InitHeldList();
  EXPECT_EQ(HeldList(), nullptr);
  WriteBytes("clphistry.dat", LumetoFile({"a", "b"}));
  EntryList* first = ReadHeldList(kLumetoFormat, "clphistry.dat");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), 3u);

  WriteBytes("clphistry.dat", LumetoFile({"c"}));
  EntryList* second = ReadHeldList(kLumetoFormat, "clphistry.dat");
  EXPECT_EQ(second, first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(first->back().text, "c");

  // A path that does not open: null, and the held list stays held and empty.
  EXPECT_EQ(ReadHeldList(kLumetoFormat, "missing.dat"), nullptr);
  EXPECT_EQ(HeldList(), first);
  EXPECT_TRUE(first->empty());

  EndHeldList();
  EXPECT_EQ(HeldList(), nullptr);
  EndHeldList();  // nothing held: nothing happens
  EXPECT_NE(ReadHeldList(kLumetoFormat, "clphistry.dat"), nullptr);
  EndHeldList();
}

TEST_F(HeldListTest, IdsStartAtTheCreationTimeOfThePath) {
  WriteBytes("clphistry.dat", LumetoFile({"a"}));
  Imported got = ReadFolder(kLumetoFormat, "clphistry.dat");
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_NE(got.base, 0);
  EXPECT_EQ(got.records[0].id, got.base);
  EXPECT_EQ(got.records[1].id, got.base + 1);
}

// Hostile files of 100 bytes or so that declare gigabytes: reading allocates no more than a
// small buffer, whatever the sizes, lengths and counts say.
struct HostileCase {
  const char* name;
  const ExchangeFormat* format;
  const char* file;
  std::string bytes;
  const char* otherFile;
  std::string otherBytes;
};

class HostileFileTest : public testing_support::WorkDirTest,
                        public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFileTest, AllocatesLittle) {
  const HostileCase& c = GetParam();
  WriteBytes(c.file, c.bytes);
  if (c.otherFile != nullptr) WriteBytes(c.otherFile, c.otherBytes);
  ASSERT_LE(c.bytes.size() + c.otherBytes.size(), 128u);
  gLargest = 0;
  gTrack = true;
  EntryList* list = ReadHeldList(*c.format, c.file);
  gTrack = false;
  EXPECT_NE(list, nullptr);
  if (kCountsAllocations) {
    EXPECT_LE(gLargest.load(), std::size_t{1} << 17);
  }
  EndHeldList();
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, HostileFileTest,
    ::testing::Values(
        HostileCase{"MirlSize", &kMirlFormat, "history.dat",
                    MirlItem("a", "0", {{"2147483647", "TEXT", std::string(40, 'x')}}), nullptr,
                    ""},
        HostileCase{"MirlSizeDigits", &kMirlFormat, "history.dat",
                    MirlItem("a", "0", {{std::string(60, '9'), "TEXT", "x"}}), nullptr, ""},
        HostileCase{"LumetoLength", &kLumetoFormat, "clphistry.dat",
                    Int32Le(0x7FFFFFFF) + Int32Le(0x7FFFFFF0) + std::string(80, 'x'), nullptr, ""},
        HostileCase{"LumetoPairs", &kLumetoFormat, "lmtext.dat",
                    Int32Le(0x7FFFFFFF) + Int32Le(0) + Int32Le(0x7FFFFFF0) + "abc", "lmtitle.dat",
                    Int32Le(0x7FFFFFFF) + Int32Le(0) + Int32Le(0x7FFFFFF0) + "def"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Samples, CommittedSamplesAreWhatTheFixtureWriterWrites) {
  for (const SampleFile& f : SampleFiles()) {
    std::string path = std::string(ULVANE_SAMPLES_DIR) + "/" + f.folder + "/" + f.name;
    EXPECT_EQ(testing_support::ReadFileBytes(path), f.bytes)
        << path << ": regenerate with write_exchange_samples";
  }
}

}  // namespace
