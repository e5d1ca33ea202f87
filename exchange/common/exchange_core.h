// What the two data-exchange plug-ins share: the held list, the working record and id numbering
// of one readDataFile call, the data folder of a path, and the name exports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "exchange/common/entry_model.h"
#include "platform/file.h"

// A data folder's lock file, its lock held while the object lives.
struct FolderLock {
  platform::File* file = nullptr;

  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (file != nullptr) platform::CloseFile(file);
  }
};

// The memory the held list may take while one readDataFile fills it: 64 bytes for every byte of
// the data files opened, plus 64 MiB; on 32-bit builds never more than 512 MiB, well inside the
// host's 2 GiB of address space. A record counts its in-memory size and the bytes of its strings.
// A list that would grow beyond the limit fails the read as exhausted memory does.
inline constexpr std::uint64_t kListBytesPerDataByte = 64;
inline constexpr std::uint64_t kListBytesBase = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kListBytesCap =
    sizeof(void*) < 8 ? std::uint64_t{512} << 20 : std::uint64_t{1} << 62;

struct ListBudget {
  std::uint64_t used = 0;
  std::uint64_t limit = kListBytesBase;
};

// Everything one readDataFile call carries through its format reader.
struct ReadState {
  EntryList* list = nullptr;  // the held list, appended to
  EntryRecord working;        // the working record: every appended record is a copy of it
  std::uint32_t nextId = 0;   // the id counter (wraps like the 32-bit id it feeds)
  std::string dataFolder;     // ends with the folder separator
  ListBudget budget;
  FolderLock folderLock;  // held for the whole call by a format that locks its folder
};

// Gives the working record the counter's value as its id and advances the counter.
inline std::int32_t TakeId(ReadState& state) {
  state.working.id = static_cast<std::int32_t>(state.nextId++);
  return state.working.id;
}
// What a copy of `r` in the list counts against the budget: the node holding the record and two
// links, and the bytes of its strings.
inline std::uint64_t ListBytesOf(const EntryRecord& r) {
  return sizeof(EntryRecord) + 2 * sizeof(void*) + r.title.size() + r.text.size() +
         r.options.size();
}
// Raises the budget's limit for a data file of `size` bytes that the reader has opened.
void AllowForDataFile(ReadState& state, std::uint64_t size);
// Appends a copy of the working record; std::bad_alloc when it would exceed the budget.
void AppendWorking(ReadState& state);

// A plug-in's format: its name, its reader (which appends to state.list) and its writer, and
// what runs before the path is opened (null for nothing): a format that rewrites its folder
// takes the folder's lock there and finishes or undoes a rewrite that was interrupted.
struct ExchangeFormat {
  const char* formatName;
  void (*read)(ReadState& state);
  bool (*write)(const std::string& path, const EntryList* list);
  void (*prepare)(ReadState& state) = nullptr;
};

// The folder part of `path` up to and including its last separator; "." and `separator` when
// there is none. With the separator "/" (POSIX) that is the last "/" byte. With "\\" (Windows)
// both "\\" and "/" separate, found by scanning Shift-JIS character by character as the system
// reads the path, so that a trail byte is never taken for one.
std::string DataFolderOf(std::string_view path, char separator);
// The data folder with the platform's separator.
std::string DataFolderOf(std::string_view path);

// The held list: null until the first ReadHeldList, then the same object until EndHeldList.
EntryList* HeldList();
void InitHeldList();
void EndHeldList();
// Empties the held list (creating it when none is held), reads `path` with `format` into it and
// returns it; null when the file at `path` does not open.
EntryList* ReadHeldList(const ExchangeFormat& format, const std::string& path);

// Copies `name` with its NUL into `buffer` when `size` can hold both; else writes nothing.
void CopyName(const char* name, char* buffer, std::uint32_t size);

// The first 32 bytes of `text` (bytes, so a double-byte character may be cut), the title an
// untitled record takes.
inline std::string TitleStart(const std::string& text) {
  return text.substr(0, 32);
}
