// The data-exchange readers on random folder contents, and the Lumeto writer on random lists.
// The first byte chooses: the MIRL reader on a random "history.dat" and "regist.dat", the Lumeto
// reader on random "clphistry.dat", "lmtitle.dat" and "lmtext.dat" (each file present or not),
// or the Lumeto writer followed by the reader. Oracles: a read list holds only item, folder and
// history records, every parent stands before its records, no string holds a NUL, no text is
// longer than its file; the writer refuses a list without a usable history folder and leaves
// the files as they were, and otherwise reading back gives the history folder with the texts of
// its records and the other top-level records but the first, with their titles converted.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "exchange/common/entry_model.h"
#include "exchange/common/exchange_core.h"
#include "exchange/lumeto/lumeto_format.h"
#include "exchange/mirl/mirl_reader.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/file.h"

namespace {

using fuzz_support::ByteReader;
using fuzz_support::Fail;

constexpr const char* kMirlNames[2] = {"history.dat", "regist.dat"};
// Opened by the reader only for its id base, so that a folder of missing files still reads.
constexpr const char kPathFile[] = "path.dat";

// The input split into `count` parts at points drawn from its front; a part is left out (no
// file) when its presence bit is clear.
std::vector<std::string> SplitParts(ByteReader& in, std::size_t count, std::uint8_t* present) {
  *present = in.Byte();
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i + 1 < count; ++i) cuts.push_back(in.Byte() << 8 | in.Byte());
  std::string_view rest = in.Rest();
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t n = i + 1 < count ? cuts[i] : rest.size();
    if (n > rest.size() - at) n = rest.size() - at;
    parts.emplace_back(rest.substr(at, n));
    at += n;
  }
  return parts;
}

void WriteOrRemove(const char* name, const std::string& data, bool present) {
  if (present) {
    fuzz_support::WriteFile(name, data);
  } else {
    platform::DeleteFileAt(name);
  }
}

void CheckReadList(const EntryList* list, std::size_t totalBytes) {
  if (list == nullptr) Fail("a reader returned no list for a path that opens");
  std::set<std::int32_t> folders;
  for (const EntryRecord& r : *list) {
    if (r.kind != kindItem && r.kind != kindFolder && r.kind != kindHistory)
      Fail("a read record has a kind of its own");
    if (r.parentId != -1 && folders.count(r.parentId) == 0)
      Fail("a record stands before its folder");
    if (r.kind & (kindFolder | kindHistory)) folders.insert(r.id);
    if (r.title.find('\0') != std::string::npos || r.text.find('\0') != std::string::npos ||
        r.options.find('\0') != std::string::npos)
      Fail("a read string holds a NUL");
    if (r.text.size() > totalBytes) Fail("a text is longer than its file");
  }
  if (list->size() > totalBytes + 3) Fail("more records than bytes");
}

void FuzzMirl(ByteReader& in) {
  std::uint8_t present = 0;
  std::vector<std::string> parts = SplitParts(in, 2, &present);
  for (int i = 0; i < 2; ++i) WriteOrRemove(kMirlNames[i], parts[i], present >> i & 1);
  CheckReadList(ReadHeldList(kMirlFormat, kPathFile), parts[0].size() + parts[1].size());
}

void FuzzLumetoRead(ByteReader& in) {
  std::uint8_t present = 0;
  std::vector<std::string> parts = SplitParts(in, 3, &present);
  std::size_t total = 0;
  for (int i = 0; i < 3; ++i) {
    WriteOrRemove(kLumetoFileNames[i], parts[i], present >> i & 1);
    total += parts[i].size();
  }
  const EntryList* list = ReadHeldList(kLumetoFormat, kPathFile);
  CheckReadList(list, total);
  for (const EntryRecord& r : *list) {
    if (r.kind == kindFolder) Fail("the Lumeto reader made a folder");
    if (r.title.find('\t') != std::string::npos) Fail("a Lumeto title kept a tab");
  }
}

// A string of no NUL from the input, of up to `most` bytes.
std::string TakeString(ByteReader& in, std::size_t most) {
  std::size_t n = in.Byte() % (most + 1);
  std::string s;
  for (std::size_t i = 0; i < n && in.size > 0; ++i) {
    char c = static_cast<char>(in.Byte());
    s += c == 0 ? '\n' : c;
  }
  return s;
}

void FuzzLumetoWrite(ByteReader& in) {
  static constexpr std::uint8_t kKinds[] = {kindItem, kindFolder, kindHistory, kindHistory | 0x04,
                                            0x00,     0x0A,       0xFF,        kindItem};
  EntryList list;
  std::size_t count = in.Byte() % 16;
  for (std::size_t i = 0; i < count; ++i) {
    EntryRecord r;
    std::uint8_t how = in.Byte();
    r.kind = kKinds[how & 7];
    r.id = static_cast<std::int8_t>(in.Byte()) % 8;
    r.parentId = (how & 0x30) == 0 ? -1 : static_cast<std::int8_t>(in.Byte()) % 8;
    r.title = TakeString(in, 40);
    r.text = TakeString(in, 80);
    r.options = (how & 0x40) != 0 ? "count=50\r\n" : "";
    list.push_back(r);
  }

  // Old files that a refused write must leave as they were.
  const std::string old[3] = {std::string("\x01\0\0\0\x03\0\0\0old", 11),
                              std::string("\0\0\0\0", 4), std::string("\0\0\0\0", 4)};
  for (int i = 0; i < 3; ++i) fuzz_support::WriteFile(kLumetoFileNames[i], old[i]);

  const EntryRecord* history = nullptr;
  for (const EntryRecord& r : list) {
    if (r.kind & kindHistory) {
      history = &r;
      break;
    }
  }
  bool written = WriteLumeto(kPathFile, &list);
  if (history == nullptr || history->id < 0) {
    if (written) Fail("the writer wrote a list without a usable history folder");
    for (int i = 0; i < 3; ++i) {
      if (fuzz_support::ReadFile(kLumetoFileNames[i]) != old[i])
        Fail("a refused write changed a file");
    }
    return;
  }
  if (!written) Fail("the writer refused a list with a history folder");

  // What reading back must give: the history folder, the texts of its records, and every
  // top-level record but the first, a history folder among them as its "%ClipHistory" pair.
  struct Expected {
    std::int32_t parent;  // 0: in the history folder, -1: top level
    std::string title;
    std::string text;
  };
  std::vector<Expected> expected;
  for (const EntryRecord& r : list) {
    if (r.parentId == history->id) expected.push_back({0, LumetoTitle(TitleStart(r.text)), r.text});
  }
  bool first = true;
  for (const EntryRecord& r : list) {
    if (r.parentId != -1) continue;
    if (!first) {
      bool isHistory = (r.kind & kindHistory) != 0;
      expected.push_back({-1, LumetoTitle(isHistory ? kLumetoHistoryPairTitle : r.title),
                          isHistory ? std::string() : r.text});
    }
    first = false;
  }
  const EntryList* back = ReadHeldList(kLumetoFormat, kPathFile);
  if (back == nullptr || back->size() != expected.size() + 1) Fail("reading back lost records");
  auto it = back->begin();
  const EntryRecord& folder = *it++;
  if (folder.kind != kindHistory || folder.parentId != -1 || folder.title != kLumetoHistoryTitle ||
      folder.options != kLumetoHistoryOptions)
    Fail("reading back did not give the history folder");
  for (const Expected& e : expected) {
    const EntryRecord& r = *it++;
    std::int32_t parent = e.parent == 0 ? folder.id : -1;
    if (r.kind != kindItem || r.parentId != parent || r.title != e.title || r.text != e.text)
      Fail("reading back changed a record");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::EnterPrivateFolder();
  if (!platform::PathExists(kPathFile)) fuzz_support::WriteFile(kPathFile, "");
  ByteReader in{data, size};
  switch (in.Byte() % 3) {
    case 0:
      FuzzMirl(in);
      break;
    case 1:
      FuzzLumetoRead(in);
      break;
    default:
      FuzzLumetoWrite(in);
      break;
  }
  return 0;
}
