#include "exchange/common/exchange_core.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "exchange/common/data_file.h"
#include "exchange/common/file_error.h"
#include "platform/file.h"

namespace {

EntryList* held = nullptr;

// Lead bytes of Shift-JIS double-byte characters: 0x81-0x9F and 0xE0-0xFC.
bool IsShiftJisLead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace

std::string DataFolderOf(std::string_view path, char separator) {
  std::size_t cut = std::string_view::npos;
  if (separator == '/') {
    // "/" (0x2F) is never a Shift-JIS trail byte, and POSIX reads paths as bytes: the last one
    // ends the folder, whatever the bytes before it.
    cut = path.rfind('/');
  } else {
    // Windows reads the path character by character in its code page, a lead byte taking the
    // next byte with it; "/" separates there as well as the backslash.
    std::size_t i = 0;
    while (i < path.size()) {
      auto c = static_cast<unsigned char>(path[i]);
      if (IsShiftJisLead(c) && i + 1 < path.size()) {
        i += 2;  // the trail byte may be 0x5C
        continue;
      }
      if (c == static_cast<unsigned char>(separator) || c == '/') cut = i;
      ++i;
    }
  }
  if (cut == std::string_view::npos) return std::string(".") + separator;
  return std::string(path.substr(0, cut + 1));
}

std::string DataFolderOf(std::string_view path) {
  return DataFolderOf(path, platform::FolderSeparator());
}

void AllowForDataFile(ReadState& state, std::uint64_t size) {
  std::uint64_t room = kListBytesCap - std::min(state.budget.limit, kListBytesCap);
  state.budget.limit += std::min(size, room / kListBytesPerDataByte) * kListBytesPerDataByte;
}

void AppendWorking(ReadState& state) {
  std::uint64_t cost = ListBytesOf(state.working);
  if (cost > state.budget.limit - state.budget.used) throw std::bad_alloc();
  state.list->push_back(state.working);
  state.budget.used += cost;
}

EntryList* HeldList() {
  return held;
}

// The host calls this once right after loading, when nothing is held: it frees nothing.
void InitHeldList() {
  held = nullptr;
}

void EndHeldList() {
  delete held;
  held = nullptr;
}

EntryList* ReadHeldList(const ExchangeFormat& format, const std::string& pathArgument) {
  if (held == nullptr) held = new EntryList;
  held->clear();
  // A path is NUL-terminated text: what follows an embedded NUL is not part of it.
  std::string path(pathArgument.c_str());

  ReadState state;
  state.list = held;
  state.dataFolder = DataFolderOf(path);
  if (format.prepare != nullptr) format.prepare(state);
  {
    DataFile source;
    if (!OpenDataFile(source, path)) return nullptr;
    platform::FileTime created = 0;
    if (!platform::QueryFileTimes(source.file, &created, nullptr, nullptr))
      throw FileError(platform::LastFileErrorText(), path);
    // Ids are 32-bit: the base is the creation time's seconds taken modulo 2^32.
    state.nextId = static_cast<std::uint32_t>(platform::FileTimeToUnixSeconds(created));
  }
  try {
    format.read(state);
  } catch (const std::bad_alloc&) {
    // Exhausted memory, or the budget: what the list took is given back at once.
    held->clear();
    throw;
  }
  return held;
}

void CopyName(const char* name, char* buffer, std::uint32_t size) {
  std::size_t n = std::strlen(name);
  if (buffer == nullptr || size < n + 1) return;
  std::memcpy(buffer, name, n + 1);
}
