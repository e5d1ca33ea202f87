// The held list's memory as the host sees it through the plug-ins: a read stays within its budget
// (a multiple of the data files' size plus a constant, capped on 32-bit builds), a read beyond it
// fails as for exhausted memory and gives back what the list took, and memory that truly runs out
// inside a DLL is reported by result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "exchange/common/exchange_core.h"
#include "exchange/common/exchange_exports.h"
#include "platform/host_os.h"
#include "tests/exchange/exchange_fixtures.h"
#include "tests/plugin/plugin_loader.h"
#include "tests/support/test_files.h"

namespace {

using namespace fixtures;

// What one list may hold: the budget of data files of `fileBytes` bytes in all.
std::uint64_t ListLimit(std::uint64_t fileBytes) {
  return std::min(kListBytesCap, kListBytesBase + kListBytesPerDataByte * fileBytes);
}

// Heap bytes that a failed read may leave behind: the list object itself and small change.
constexpr std::uint64_t kLeftOver = 1 << 20;

class ExchangeMemoryTest : public testing_support::WorkDirTest {
 protected:
  void SetUp() override {
    init_ = PluginFunction<InitDllFn>(plugin_, "initDLL");
    end_ = PluginFunction<EndDllFn>(plugin_, "endDLL");
    read_ = PluginFunction<ReadDataFileFn>(plugin_, "readDataFile");
    ASSERT_TRUE(init_ && end_ && read_);
    init_();
  }
  void TearDown() override {
    if (end_) end_();
  }
  void Use(const char* plugin) {
    if (end_) end_();
    plugin_ = plugin;
    SetUp();
  }
  // The list, or nullptr when the read failed as for exhausted memory.
  EntryList* Read(const std::string& path) {
    try {
      return read_(path);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // A read that must fail as for exhausted memory and leave the heap as it found it.
  void ExpectFailedReadFreesItsMemory(const std::string& path) {
    std::uint64_t before = platform::HeapBytesInUse();
    if (kFailuresByResult) {
      EXPECT_EQ(read_(path), nullptr);
    } else {
      EXPECT_THROW(read_(path), std::bad_alloc);
    }
    std::uint64_t after = platform::HeapBytesInUse();
    EXPECT_LT(after, before + kLeftOver) << "held after the failed read: " << after - before;
  }

  const char* plugin_ = "RW_MIRL";
  InitDllFn init_ = nullptr;
  EndDllFn end_ = nullptr;
  ReadDataFileFn read_ = nullptr;
};

// One item's text carried by every unnamed folder start after it: each folder record copies the
// text, so the list grows with the square of the file. `extra` folders beyond the most that fit.
class MirlFolderBudgetTest : public ExchangeMemoryTest,
                             public ::testing::WithParamInterface<int> {};

TEST_P(MirlFolderBudgetTest, FoldersCarryingALargeText) {
  const std::string text(256 << 10, 't');
  const std::string item = MirlTextItem("big", text);
  const EntryRecord top{
      kindHistory, 0, 0, -1, 0, 0, Sjis("@h履歴"), "", "count=200\r\nClassHistory=20\r\n"};
  const EntryRecord first{kindItem, 0, 0, 0, 0, 0, "big", text, ""};
  const EntryRecord folder{kindFolder, 0, 0, 0, 0, 0, Sjis("フォルダ"), text, ""};
  std::uint64_t used = ListBytesOf(top) + ListBytesOf(first);
  std::size_t fit = 0;
  while (used + ListBytesOf(folder) <= ListLimit(item.size() + 2 * (fit + 1))) {
    used += ListBytesOf(folder);
    ++fit;
  }
  std::size_t folders = fit + static_cast<std::size_t>(GetParam());
  std::string file = item;
  for (std::size_t i = 0; i < folders; ++i) file += MirlFolderStart("");
  WriteBytes("history.dat", file);

  if (GetParam() > 0) {
    ExpectFailedReadFreesItsMemory("history.dat");
    return;
  }
  EntryList* list = Read("history.dat");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2 + fit);
  EXPECT_EQ(list->back().title, Sjis("フォルダ"));
  EXPECT_EQ(list->back().text, text);
}

INSTANTIATE_TEST_SUITE_P(Exchange, MirlFolderBudgetTest, ::testing::Values(0, 1),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("AllThatFit")
                                                  : std::string("OneBeyond");
                         });

// After a failed read the same list reads again, and an earlier pointer shows the new records.
TEST_F(ExchangeMemoryTest, ListReadsAgainAfterAFailedRead) {
  WriteBytes("regist.dat", MirlTextItem("a", "A"));
  EntryList* first = Read("regist.dat");
  ASSERT_NE(first, nullptr);
  std::string carried = MirlTextItem("big", std::string(1 << 20, 'x'));
  for (int i = 0; i < 200; ++i) carried += MirlFolderStart("");
  WriteBytes("history.dat", carried);
  ExpectFailedReadFreesItsMemory("history.dat");
  EXPECT_TRUE(first->empty());
  std::filesystem::remove("history.dat");
  EXPECT_EQ(Read("regist.dat"), first);
  EXPECT_EQ(first->size(), 2u);
}

// Lumeto entries of length 0: a record for every 4 bytes. Where the 32-bit cap binds, the most
// records it holds are read and one more fails.
class LumetoCapTest : public ExchangeMemoryTest, public ::testing::WithParamInterface<int> {};

TEST_P(LumetoCapTest, EmptyEntriesUpToTheCap) {
  Use("RW_Lumeto");
  const EntryRecord top{kindHistory, 0, 0, -1, 0, 0, Sjis("@r履歴"), "", "count=50\r\n"};
  const std::uint64_t entry = ListBytesOf(EntryRecord{});
  if (kListBytesCap >= std::uint64_t{1} << 32) GTEST_SKIP() << "the cap is for 32-bit builds";
  std::uint64_t fit = (kListBytesCap - ListBytesOf(top)) / entry;
  ASSERT_EQ(ListLimit(4 + 4 * fit), kListBytesCap);
  std::uint64_t count = fit + static_cast<std::uint64_t>(GetParam());
  std::string file = Int32Le(static_cast<std::int32_t>(count)) + std::string(4 * count, '\0');
  WriteBytes("clphistry.dat", file);
  file.clear();
  file.shrink_to_fit();

  if (GetParam() > 0) {
    ExpectFailedReadFreesItsMemory("clphistry.dat");
    return;
  }
  EntryList* list = Read("clphistry.dat");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 1 + fit);
}

INSTANTIATE_TEST_SUITE_P(Exchange, LumetoCapTest, ::testing::Values(0, 1), [](const auto& info) {
  return info.param == 0 ? std::string("AllThatFit") : std::string("OneBeyond");
});

#if defined(_WIN32)
// The host has used nearly all of its address space: the records run out of memory well inside
// their budget. The DLL reports it by result instead of ending the process, gives the memory
// back, and reads the same folder once the host has freed its own.
TEST_F(ExchangeMemoryTest, ExhaustedAddressSpaceIsReportedByResult) {
  Use("RW_Lumeto");
  const std::uint32_t count = 1 << 20;
  WriteBytes("clphistry.dat", Int32Le(count) + std::string(4 * std::size_t{count}, '\0'));
  std::uint64_t before = platform::HeapBytesInUse();

  // Every block the heap gives, largest first; then 8 MiB of room for the reader's buffers and
  // part of the records, not for all of them.
  std::vector<std::pair<void*, std::size_t>> hoard;
  hoard.reserve(1 << 12);
  for (std::size_t block = std::size_t{64} << 20; block >= 64; block /= 2)
    while (hoard.size() < hoard.capacity()) {
      void* p = std::malloc(block);
      if (p == nullptr) break;
      hoard.emplace_back(p, block);
    }
  for (std::size_t room = 0; room < (std::size_t{8} << 20) && !hoard.empty(); hoard.pop_back()) {
    room += hoard.back().second;
    std::free(hoard.back().first);
  }
  EntryList* list = read_("clphistry.dat");
  for (auto [p, size] : hoard) std::free(p);
  hoard.clear();

  EXPECT_EQ(list, nullptr);
  EXPECT_LT(platform::HeapBytesInUse(), before + (std::uint64_t{1} << 20));
  list = read_("clphistry.dat");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 1u + count);
}
#endif

}  // namespace
