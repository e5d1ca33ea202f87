// The Lumeto export against what a real folder meets: a process killed at every step of the
// replacement and of the recovery after it, two exporters at once, and links planted at the
// names the export writes. Processes are forked, so these cases run on POSIX only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/common/file_error.h"
#include "exchange/lumeto/lumeto_folder.h"
#include "exchange/lumeto/lumeto_format.h"
#include "tests/exchange/exchange_fixtures.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// A list to export: the history's texts and the top-level (title, text) pairs.
struct Lists {
  std::vector<std::string> history;
  std::vector<std::pair<std::string, std::string>> top;
};

const Lists kOld = {{"o1", "o2"}, {{"ot", "old text"}}};
const Lists kNewA = {{"a1"}, {{"at1", "a text 1"}, {"at2", "a text 2"}}};
const Lists kNewB = {{"b1", "b2", "b3"}, {}};

EntryList ToEntries(const Lists& l) {
  EntryList list;
  list.push_back({kindHistory, 0, 1, -1, 0, 0, "H", "", ""});
  std::int32_t id = 2;
  for (const std::string& h : l.history) list.push_back({kindItem, 0, id++, 1, 0, 0, "", h, ""});
  for (const auto& [title, text] : l.top)
    list.push_back({kindItem, 0, id++, -1, 0, 0, title, text, ""});
  return list;
}

// What an import of the list gives, record by record.
std::vector<std::string> Listing(const Lists& l) {
  std::vector<std::string> out = {std::string("08 ") + kLumetoHistoryTitle + "|"};
  for (const std::string& h : l.history) out.push_back("02 " + h + "|" + h);
  for (const auto& [title, text] : l.top) out.push_back("02 " + title + "|" + text);
  return out;
}

// The three files of `l`, written as Lumeto writes them, without the writer under test.
void PlantFolder(const std::string& folder, const Lists& l) {
  fs::create_directory(folder);
  std::vector<std::string> titles = {kLumetoHistoryPairTitle}, texts = {""};
  for (const auto& [title, text] : l.top) {
    titles.push_back(title);
    texts.push_back(text);
  }
  WriteBytes(folder + "/clphistry.dat", LumetoFile(l.history));
  WriteBytes(folder + "/lmtitle.dat", LumetoFile(titles));
  WriteBytes(folder + "/lmtext.dat", LumetoFile(texts));
}

std::vector<std::string> ReadListing(const std::string& folder) {
  std::vector<std::string> out;
  EntryList* list = ReadHeldList(kLumetoFormat, folder + "/lmtext.dat");
  if (list == nullptr) return {"(path did not open)"};
  for (const EntryRecord& r : *list) {
    char kind[4];
    std::snprintf(kind, sizeof kind, "%02X", r.kind);
    out.push_back(std::string(kind) + " " + r.title + "|" + r.text);
  }
  EndHeldList();
  return out;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A whole replacement or recovery leaves the three files and the lock file, nothing else.
const std::vector<std::string> kCleanFolder = {"clphistry.dat", kLumetoLockName, "lmtext.dat",
                                               "lmtitle.dat"};

// ---- Child processes, stopped by SIGKILL at a chosen step of the folder.

int gStepsLeft = 0;

void KillAtStep() {
  if (--gStepsLeft == 0) ::raise(SIGKILL);
}

enum class Ended { Killed, Completed, Failed };

// Runs `body` in a child that is killed at its `killAt`-th step (0: never killed).
pid_t StartChild(const std::function<bool()>& body, int killAt = 0) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  gStepsLeft = killAt;
  lumetoStepHook = killAt > 0 ? &KillAtStep : nullptr;
  bool ok = false;
  try {
    ok = body();
  } catch (...) {
  }
  ::_exit(ok ? 0 : 1);
}

Ended WaitChild(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return Ended::Failed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Ended::Killed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::Completed : Ended::Failed;
}

Ended RunChild(const std::function<bool()>& body, int killAt) {
  return WaitChild(StartChild(body, killAt));
}

std::function<bool()> Export(const Lists& l) {
  return [l] {
    EntryList list = ToEntries(l);
    return WriteLumeto("data/x", &list);
  };
}

bool Import() {
  bool ok = ReadHeldList(kLumetoFormat, "data/lmtext.dat") != nullptr;
  EndHeldList();
  return ok;
}

void Restore(const std::string& snapshot) {
  fs::remove_all("data");
  fs::copy(snapshot, "data", fs::copy_options::recursive);
}

class LumetoExportTest : public testing_support::WorkDirTest {};

// An export killed after each of its steps: the next read gives the whole old list or the whole
// new one (the old up to the commit, the new from it on); a read or another export killed at
// any step of the recovery that follows changes nothing of that, and the other export, once
// complete, gives its own list.
TEST_F(LumetoExportTest, KilledAtAnyStepTheFolderComesBackOldOrNew) {
  const std::vector<std::string> oldList = Listing(kOld), newList = Listing(kNewA);
  bool sawNew = false;
  int steps = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("export killed at step " + std::to_string(n));
    fs::remove_all("data");
    PlantFolder("data", kOld);
    Ended ended = RunChild(Export(kNewA), n);
    if (ended == Ended::Completed) break;
    ASSERT_EQ(ended, Ended::Killed);
    steps = n;
    fs::remove_all("snapshot");
    fs::copy("data", "snapshot", fs::copy_options::recursive);

    std::vector<std::string> got = ReadListing("data");
    ASSERT_TRUE(got == oldList || got == newList) << testing::PrintToString(got);
    EXPECT_TRUE(!sawNew || got == newList) << "old again after the new list";
    sawNew = sawNew || got == newList;
    EXPECT_EQ(Names("data"), kCleanFolder);

    for (int m = 1;; ++m) {
      SCOPED_TRACE("read killed at step " + std::to_string(m));
      Restore("snapshot");
      Ended read = RunChild(&Import, m);
      ASSERT_NE(read, Ended::Failed);
      EXPECT_EQ(ReadListing("data"), got);
      if (read == Ended::Completed) break;
    }
    for (int m = 1;; ++m) {
      SCOPED_TRACE("second export killed at step " + std::to_string(m));
      Restore("snapshot");
      Ended second = RunChild(Export(kNewB), m);
      ASSERT_NE(second, Ended::Failed);
      std::vector<std::string> after = ReadListing("data");
      if (second == Ended::Completed) {
        EXPECT_EQ(after, Listing(kNewB));
        EXPECT_EQ(Names("data"), kCleanFolder);
        break;
      }
      EXPECT_TRUE(after == got || after == Listing(kNewB)) << testing::PrintToString(after);
    }
  }
  EXPECT_GE(steps, 8);
  EXPECT_TRUE(sawNew);
}

// Two processes export different lists into one folder 100 times each while this one reads:
// every read gives one whole list, and both exporters succeed every time.
TEST_F(LumetoExportTest, TwoExportersAtOnceNeverMixTheirLists) {
  PlantFolder("data", kOld);
  auto repeat = [](const Lists& l) {
    return [l] {
      for (int i = 0; i < 100; ++i)
        if (!Export(l)()) return false;
      return true;
    };
  };
  const std::vector<std::vector<std::string>> whole = {Listing(kOld), Listing(kNewA),
                                                       Listing(kNewB)};
  pid_t a = StartChild(repeat(kNewA));
  pid_t b = StartChild(repeat(kNewB));
  int reads = 0, mixed = 0;
  auto running = [](pid_t pid) {
    siginfo_t info = {};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  };
  while (running(a) || running(b)) {
    std::vector<std::string> got = ReadListing("data");
    ++reads;
    if (std::find(whole.begin(), whole.end(), got) == whole.end()) {
      ++mixed;
      ADD_FAILURE() << testing::PrintToString(got);
    }
    if (mixed > 3) break;
  }
  EXPECT_EQ(WaitChild(a), Ended::Completed);
  EXPECT_EQ(WaitChild(b), Ended::Completed);
  std::vector<std::string> last = ReadListing("data");
  EXPECT_TRUE(last == whole[1] || last == whole[2]) << testing::PrintToString(last);
  EXPECT_EQ(Names("data"), kCleanFolder);
  EXPECT_GT(reads, 0);
}

// A link planted at a name the export writes is never written through: at a temporary or the
// marker it is removed and the export succeeds; at the lock file the export fails cleanly.
struct PlantedCase {
  const char* name;  // test name
  const char* file;  // the name in the data folder
  bool dangling;     // the link points at nothing (an open through it would create the target)
};

class PlantedLinkTest : public testing_support::WorkDirTest,
                        public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLinkTest, NeverFollowed) {
  const PlantedCase& c = GetParam();
  PlantFolder("data", kOld);
  if (!c.dangling) WriteBytes("victim", "victim's bytes");
  fs::create_symlink("../victim", std::string("data/") + c.file);
  EntryList list = ToEntries(kNewA);
  if (std::string(c.file) == kLumetoLockName) {
    EXPECT_THROW(WriteLumeto("data/x", &list), FileError);
    EXPECT_EQ(ReadListing("data"), Listing(kOld));
  } else {
    EXPECT_TRUE(WriteLumeto("data/x", &list));
    EXPECT_EQ(ReadListing("data"), Listing(kNewA));
    EXPECT_EQ(Names("data"), kCleanFolder);
  }
  if (c.dangling) {
    EXPECT_FALSE(fs::exists(fs::symlink_status("victim")));
  } else {
    EXPECT_EQ(testing_support::ReadFileBytes("victim"), "victim's bytes");
  }
}

// A rival plants the link while the export runs, after the recovery has cleared the names: the
// temporary is created exclusively, so the export fails and the old files stay.
TEST_F(LumetoExportTest, LinkPlantedDuringTheExportStopsIt) {
  PlantFolder("data", kOld);
  WriteBytes("victim", "victim's bytes");
  lumetoStepHook = [] {
    std::error_code ec;
    fs::create_symlink("../victim", "data/lmtitle.dat.new", ec);
  };
  EntryList list = ToEntries(kNewA);
  EXPECT_THROW(WriteLumeto("data/x", &list), FileError);
  lumetoStepHook = nullptr;
  EXPECT_EQ(testing_support::ReadFileBytes("victim"), "victim's bytes");
  EXPECT_EQ(ReadListing("data"), Listing(kOld));
  EXPECT_EQ(Names("data"), kCleanFolder);
}

std::vector<PlantedCase> PlantedCases() {
  static const char* const kNames[][2] = {
      {"ClphistryNew", "clphistry.dat.new"}, {"LmtitleNew", "lmtitle.dat.new"},
      {"LmtextNew", "lmtext.dat.new"},       {"ClphistryOld", "clphistry.dat.old"},
      {"LmtitleOld", "lmtitle.dat.old"},     {"LmtextOld", "lmtext.dat.old"},
      {"Commit", kLumetoCommitName},         {"Lock", kLumetoLockName}};
  std::vector<PlantedCase> cases;
  for (const auto& n : kNames) {
    cases.push_back({n[0], n[1], false});
    cases.push_back({n[0], n[1], true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lumeto, PlantedLinkTest, ::testing::ValuesIn(PlantedCases()),
                         [](const auto& info) {
                           return std::string(info.param.name) +
                                  (info.param.dangling ? "Dangling" : "ToAFile");
                         });

}  // namespace
