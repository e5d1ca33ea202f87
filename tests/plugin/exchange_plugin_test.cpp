// RW_MIRL and RW_Lumeto as the host loads them: the export table, the name exports, import and
// export against fixture folders, files held open without sharing, and a file error crossing
// the module boundary as an exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "exchange/common/exchange_exports.h"
#include "exchange/common/file_error.h"
#include "exchange/lumeto/lumeto_folder.h"
#include "exchange/lumeto/lumeto_format.h"
#include "platform/file.h"
#include "tests/exchange/exchange_fixtures.h"
#include "tests/plugin/plugin_loader.h"
#include "tests/support/test_files.h"

namespace {

using namespace fixtures;
using testing_support::ReadFileBytes;

const char* const kPlugins[] = {"RW_MIRL", "RW_Lumeto"};
const char* const kExports[] = {"initDLL",   "endDLL",       "getFormatName", "getExtension",
                                "isUnicode", "convertMacro", "readDataFile",  "writeDataFile"};

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + platform::FolderSeparator() + name;
}

TEST(ExchangeExports, AllEightByNameWithOneFunctionForTwoNames) {
  for (const char* plugin : kPlugins) {
    for (const char* name : kExports) EXPECT_NE(PluginExport(plugin, name), nullptr) << name;
    EXPECT_EQ(PluginExport(plugin, "isUnicode"), PluginExport(plugin, "convertMacro")) << plugin;
    auto isUnicode = PluginFunction<IsUnicodeFn>(plugin, "isUnicode");
    // The host passes convertMacro arguments; the caller removes them again.
    auto convertMacro =
        PluginFunction<bool(ULVANE_CDECL*)(const char*, char*, int)>(plugin, "convertMacro");
    ASSERT_NE(isUnicode, nullptr);
    EXPECT_FALSE(isUnicode());
    char out[4] = "abc";
    EXPECT_FALSE(convertMacro("macro", out, 4));
    EXPECT_STREQ(out, "abc");
  }
}

struct NameCase {
  const char* plugin;
  const char* exportName;
  std::uint32_t size;
  const char* expected;  // nullptr: the buffer stays untouched
};

class ExchangeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExchangeNameTest, CopiedWhenTheNameAndItsNulFit) {
  const NameCase& c = GetParam();
  auto fn = PluginFunction<GetNameFn>(c.plugin, c.exportName);
  ASSERT_NE(fn, nullptr);
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  fn(buffer, c.size);
  if (c.expected == nullptr) {
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
  } else {
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(buffer[std::strlen(c.expected) + 1], '#');
  }
}

INSTANTIATE_TEST_SUITE_P(Exchange, ExchangeNameTest,
                         ::testing::Values(NameCase{"RW_Lumeto", "getFormatName", 6, nullptr},
                                           NameCase{"RW_Lumeto", "getFormatName", 7, "Lumeto"},
                                           NameCase{"RW_MIRL", "getFormatName", 4, nullptr},
                                           NameCase{"RW_MIRL", "getFormatName", 5, "MIRL"},
                                           NameCase{"RW_MIRL", "getExtension", 3, nullptr},
                                           NameCase{"RW_Lumeto", "getExtension", 4, "dat"},
                                           NameCase{"RW_MIRL", "getExtension", 0, nullptr}),
                         [](const auto& info) {
                           return std::string(info.param.plugin + 3) + info.param.exportName +
                                  "Size" + std::to_string(info.param.size);
                         });

// Each case starts with initDLL and ends with endDLL, as the host does.
class ExchangePluginTest : public testing_support::WorkDirTest {
 protected:
  struct Plugin {
    InitDllFn init;
    EndDllFn end;
    ReadDataFileFn read;
    WriteDataFileFn write;
  };
  static Plugin Get(const char* name) {
    return {PluginFunction<InitDllFn>(name, "initDLL"), PluginFunction<EndDllFn>(name, "endDLL"),
            PluginFunction<ReadDataFileFn>(name, "readDataFile"),
            PluginFunction<WriteDataFileFn>(name, "writeDataFile")};
  }
  void SetUp() override {
    mirl_ = Get("RW_MIRL");
    lumeto_ = Get("RW_Lumeto");
    ASSERT_TRUE(mirl_.init && mirl_.end && mirl_.read && lumeto_.init && lumeto_.end &&
                lumeto_.read && lumeto_.write);
    mirl_.init();
    lumeto_.init();
  }
  void TearDown() override {
    if (mirl_.end) mirl_.end();
    if (lumeto_.end) lumeto_.end();
  }
  static std::vector<std::string> Titles(const EntryList* list) {
    std::vector<std::string> titles;
    if (list != nullptr)
      for (const EntryRecord& r : *list) titles.push_back(r.title);
    return titles;
  }
  void WriteSample(const char* folder) {
    std::filesystem::create_directory(folder);
    for (const SampleFile& f : SampleFiles())
      if (std::string(f.folder) == folder) WriteBytes(std::string(folder) + "/" + f.name, f.bytes);
  }
  Plugin mirl_{}, lumeto_{};
};

TEST_F(ExchangePluginTest, MirlImportKeepsTheListObjectAcrossCalls) {
  WriteSample("mirl");
  EntryList* first = mirl_.read(InFolder("mirl", "history.dat"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Titles(first),
            (std::vector<std::string>{"\x40\x68\x97\x9a\x97\xf0", Sjis("会議は15時から\r第2会議室"),
                                      "https://example.org/notes",
                                      "\x40\x74\x93\x6f\x98\x5e\x83\x41\x83\x43\x83\x65\x83\x80",
                                      Sjis("挨拶"), Sjis("お礼"), Sjis("お詫び"), Sjis("フォルダ"),
                                      "SELECT *\r  FROM items;", Sjis("署名")}));
  EXPECT_EQ(first->back().numberA, 0x1A);

  std::filesystem::remove("mirl/history.dat");
  EntryList* second = mirl_.read(InFolder("mirl", "regist.dat"));
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->size(), 7u);
  EXPECT_EQ(mirl_.read(InFolder("mirl", "absent.dat")), nullptr);
  EXPECT_TRUE(first->empty());
}

TEST_F(ExchangePluginTest, LumetoExportThenImport) {
  std::filesystem::create_directory("out");
  EntryList list;
  list.push_back({kindHistory, 0, 5, -1, 0, 0, "H", "", "count=50\r\n"});
  list.push_back({kindItem, 0, 6, 5, 0, 0, "", Sjis("履歴の\n本文"), ""});
  list.push_back({kindItem, 0, 7, -1, 0, 0, Sjis("題"), Sjis("登録した本文"), ""});
  ASSERT_TRUE(lumeto_.write(InFolder("out", "lmtext.dat"), &list));
  EXPECT_EQ(ReadFileBytes("out/lmtitle.dat"), LumetoFile({"%ClipHistory", Sjis("題")}));

  EntryList* back = lumeto_.read(InFolder("out", "lmtext.dat"));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->size(), 3u);
  auto it = back->begin();
  EXPECT_EQ((++it)->text, Sjis("履歴の\n本文"));
  EXPECT_EQ((++it)->title, Sjis("題"));
  EXPECT_EQ(it->parentId, -1);

  EntryList noHistory = {list.back()};
  EXPECT_FALSE(lumeto_.write(InFolder("out", "lmtext.dat"), &noHistory));
}

// A failed file creation leaves writeDataFile as FileError, caught here, in another module.
TEST_F(ExchangePluginTest, FileErrorCrossesTheModuleBoundary) {
  EntryList list;
  list.push_back({kindHistory, 0, 1, -1, 0, 0, "H", "", ""});
  std::string path = InFolder("absent", "lmtext.dat");
  if (kFailuresByResult) {
    EXPECT_FALSE(lumeto_.write(path, &list));
    EXPECT_FALSE(testing_support::FileExists("absent"));
    return;
  }
  try {
    lumeto_.write(path, &list);
    ADD_FAILURE() << "no exception";
  } catch (const FileError& e) {
    EXPECT_EQ(e.fileName(), InFolder("absent", kLumetoLockName));
    EXPECT_FALSE(e.cause().empty());
  }
  EXPECT_THROW(lumeto_.write(path, &list), std::exception);
}

// ---- Paths and folders through the system's own file calls, which read a path's bytes as the
// plug-ins do (on Windows in the ANSI code page: these cases run with code page 932 there).

// "|" in a case's paths stands for the system's separator.
std::string WithSeparator(std::string path) {
  std::replace(path.begin(), path.end(), '|', platform::FolderSeparator());
  return path;
}

std::string ReadThroughSystem(const std::string& path) {
  platform::File* f = platform::OpenForReading(path.c_str(), platform::FileShare::Shared);
  if (f == nullptr) return "(no file)";
  std::string bytes;
  char buffer[4096];
  for (std::ptrdiff_t n; (n = platform::ReadFromFile(f, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  platform::CloseFile(f);
  return bytes;
}

bool TouchThroughSystem(const std::string& path) {
  platform::File* f = platform::OpenForWriting(path.c_str(), platform::FileShare::Shared);
  return f != nullptr && platform::CloseFile(f);
}

// The data folder of the path the host passes: "/" ends it on both systems, and on Windows "\"
// too, never the trail byte of a double-byte character; folder names of UTF-8 or Shift-JIS bytes
// change nothing. Export and import use that folder, and the old files beside it stay.
struct PathCase {
  const char* name;
  const char* made;  // the folder made inside "work", or ""
  const char* path;  // the path passed to writeDataFile and readDataFile
  const char* folder;
  const char* windowsFolder = nullptr;  // where Windows reads the path otherwise
};

class ExchangePathTest : public testing_support::WorkDirTest,
                         public ::testing::WithParamInterface<PathCase> {};

TEST_P(ExchangePathTest, ExportAndImportUseTheFolderOfThePath) {
  const PathCase& c = GetParam();
  auto write = PluginFunction<WriteDataFileFn>("RW_Lumeto", "writeDataFile");
  auto read = PluginFunction<ReadDataFileFn>("RW_Lumeto", "readDataFile");
  auto end = PluginFunction<EndDllFn>("RW_Lumeto", "endDLL");
  ASSERT_TRUE(write && read && end);
  const bool windows = platform::FolderSeparator() == '\\';
  const std::string folder = WithSeparator(windows && c.windowsFolder ? c.windowsFolder : c.folder);
  const std::string path = WithSeparator(c.path);
  ASSERT_TRUE(platform::MakeFolder("work"));
  if (*c.made != '\0') {
    ASSERT_TRUE(platform::MakeFolder(WithSeparator(c.made).c_str()));
  }
  const std::string old = LumetoFile({"old"});
  for (const char* place : {"", "work/"})
    for (const char* name : {"clphistry.dat", "lmtitle.dat", "lmtext.dat"})
      WriteBytes(std::string(place) + name, old);
  ASSERT_TRUE(TouchThroughSystem(path));

  EntryList list;
  list.push_back({kindHistory, 0, 1, -1, 0, 0, "H", "", ""});
  list.push_back({kindItem, 0, 2, 1, 0, 0, "", "new", ""});
  ASSERT_TRUE(write(path, &list));
  EXPECT_EQ(ReadThroughSystem(folder + "clphistry.dat"), LumetoFile({"new"}));
  EntryList* back = read(path);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(back->back().text, "new");
  end();
  for (const std::string& place : {WithSeparator(".|"), WithSeparator("work|")}) {
    if (place == folder) continue;
    for (const char* name : {"clphistry.dat", "lmtitle.dat", "lmtext.dat"})
      EXPECT_EQ(ReadThroughSystem(place + name), old) << place << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exchange, ExchangePathTest,
    ::testing::Values(
        // "あ" in UTF-8 is E3 81 82: a lead-byte scan pairs its 82 with the "/" that follows.
        // POSIX reads bytes; Windows reads code page 932, where the pair hides the "/".
        PathCase{"Utf8Folder", "work/\xE3\x81\x82", "work/\xE3\x81\x82/x", "work/\xE3\x81\x82/",
                 "work|"},
        // "表" in Shift-JIS is 95 5C.
        PathCase{"ShiftJisFolder", "work/\x95\x5C", "work/\x95\x5C/x", "work/\x95\x5C/"},
        PathCase{"ShiftJisTrailByteInTheName", "",
                 "work|\x95\x5C"
                 "x.dat",
                 "work|"},
        PathCase{"SlashAfterSeparator", "work/sub", "work|sub/x", "work|sub/"},
        PathCase{"SeparatorAfterSlash", "work/sub", "work/sub|x", "work/sub|"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder left by an export that stopped partway: the next read, and the next export, first
// finish the replacement when its commit marker is complete and undo it otherwise.
struct InterruptedCase {
  const char* name;
  // For each of the three files, the versions in the folder: "O" the old file under its name,
  // "o" moved aside, "N" the new file under its name, "n" its temporary.
  const char* files[3];
  const char* marker;  // the marker's bytes, or nullptr
  bool isNew;          // whether the folder holds the new list
};

class InterruptedExportTest : public ExchangePluginTest,
                              public ::testing::WithParamInterface<InterruptedCase> {
 protected:
  void Plant() {
    const std::string oldFiles[3] = {LumetoFile({"o1"}), LumetoFile({"%ClipHistory", "ot"}),
                                     LumetoFile({"", "ox"})};
    const std::string newFiles[3] = {LumetoFile({"n1", "n2"}), LumetoFile({"%ClipHistory"}),
                                     LumetoFile({""})};
    std::filesystem::remove_all("data");
    std::filesystem::create_directory("data");
    for (int i = 0; i < 3; ++i) {
      const std::string name = std::string("data/") + kLumetoFileNames[i];
      for (const char* v = GetParam().files[i]; *v != '\0'; ++v) {
        if (*v == 'O') WriteBytes(name, oldFiles[i]);
        if (*v == 'o') WriteBytes(name + kLumetoOldSuffix, oldFiles[i]);
        if (*v == 'N') WriteBytes(name, newFiles[i]);
        if (*v == 'n') WriteBytes(name + kLumetoNewSuffix, newFiles[i]);
      }
    }
    if (GetParam().marker != nullptr)
      WriteBytes(std::string("data/") + kLumetoCommitName, GetParam().marker);
  }
  std::vector<std::string> Read() {
    std::vector<std::string> texts;
    if (EntryList* list = lumeto_.read(InFolder("data", "lmtext.dat")))
      for (const EntryRecord& r : *list) texts.push_back(r.text);
    return texts;
  }
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("data"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_P(InterruptedExportTest, NextReadAndNextExportGiveOneWholeList) {
  const std::vector<std::string> clean = {"clphistry.dat", kLumetoLockName, "lmtext.dat",
                                          "lmtitle.dat"};
  Plant();
  EXPECT_EQ(Read(), GetParam().isNew ? (std::vector<std::string>{"", "n1", "n2"})
                                     : (std::vector<std::string>{"", "o1", "ox"}));
  EXPECT_EQ(Names(), clean);

  Plant();
  EntryList list;
  list.push_back({kindHistory, 0, 1, -1, 0, 0, "H", "", ""});
  list.push_back({kindItem, 0, 2, -1, 0, 0, "t", "third", ""});
  ASSERT_TRUE(lumeto_.write(InFolder("data", "x"), &list));
  EXPECT_EQ(Read(), (std::vector<std::string>{"", "third"}));
  EXPECT_EQ(Names(), clean);
}

constexpr const char* kCutMarker = "clphistry.dat\r\nlmti";

INSTANTIATE_TEST_SUITE_P(
    Exchange, InterruptedExportTest,
    ::testing::Values(
        InterruptedCase{"TemporariesWritten", {"On", "On", "O"}, nullptr, false},
        InterruptedCase{"OldFilesPartlyMovedAside", {"on", "on", "On"}, nullptr, false},
        InterruptedCase{"MarkerCutShort", {"on", "on", "on"}, kCutMarker, false},
        InterruptedCase{"CommittedBeforeTheRenames", {"on", "on", "on"}, kLumetoCommitText, true},
        InterruptedCase{"CommittedAndPartlyRenamed", {"oN", "on", "on"}, kLumetoCommitText, true},
        InterruptedCase{"CommittedAndRenamed", {"N", "N", "oN"}, kLumetoCommitText, true}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(_WIN32)
// Files held open without sharing, as a running tool holds them.
TEST_F(ExchangePluginTest, HeldFilesAreNotRead) {
  WriteSample("lumeto");
  platform::File* held =
      platform::OpenForReading("lumeto\\lmtext.dat", platform::FileShare::Exclusive);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(lumeto_.read("lumeto\\lmtext.dat"), nullptr);
  // The path opens, but the held data file is left out: the history alone is read.
  EntryList* list = lumeto_.read("lumeto\\clphistry.dat");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 3u);
  platform::CloseFile(held);
}

// A held old file cannot be replaced: the error leaves every old file as it was.
TEST_F(ExchangePluginTest, HeldOldFileStopsTheWholeWrite) {
  WriteSample("lumeto");
  std::vector<std::string> old;
  for (const char* name : {"clphistry.dat", "lmtitle.dat", "lmtext.dat"})
    old.push_back(ReadFileBytes(std::string("lumeto/") + name));
  platform::File* held =
      platform::OpenForReading("lumeto\\lmtext.dat", platform::FileShare::Exclusive);
  ASSERT_NE(held, nullptr);
  EntryList list;
  list.push_back({kindHistory, 0, 1, -1, 0, 0, "H", "", ""});
  list.push_back({kindItem, 0, 2, -1, 0, 0, "new", "new", ""});
  EXPECT_FALSE(lumeto_.write("lumeto\\x", &list));
  platform::CloseFile(held);
  int i = 0;
  for (const char* name : {"clphistry.dat", "lmtitle.dat", "lmtext.dat"})
    EXPECT_EQ(ReadFileBytes(std::string("lumeto/") + name), old[i++]) << name;
  EXPECT_FALSE(testing_support::FileExists("lumeto/lmtext.dat.new"));
}
#endif

}  // namespace
