// Rules of this file: counts never size an allocation; an entry allocates at most the bytes left
// in its file. The writer writes all three files under temporary names and replaces the old ones
// only when all three are complete and flushed (lumeto_folder.h), so neither a failure nor a
// killed process ever leaves a mix of old and new files.
#include "exchange/lumeto/lumeto_format.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "exchange/common/file_error.h"
#include "exchange/lumeto/lumeto_folder.h"
#include "platform/file.h"

namespace {

// A file being written, through a buffer; a failure raises FileError naming the file.
struct OutFile {
  platform::File* file = nullptr;
  std::string name;
  std::vector<char> buffer;

  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  // Closes the file only when an exception or early exit skipped CloseOutFile, and drops buffered
  // bytes and any close error. Copying is deleted because two copies would close the same handle.
  ~OutFile() {
    if (file != nullptr) platform::CloseFile(file);
  }
};

constexpr std::size_t kOutBufferSize = 1 << 16;

// Must directly follow the failed platform call, since the cause comes from the platform's
// last-error state.
[[noreturn]] void ThrowFileError(const std::string& name) {
  throw FileError(platform::LastFileErrorText(), name);
}

void CreateOutFile(OutFile& out, const std::string& name) {
  out.name = name;
  out.file = platform::CreateNewFile(name.c_str());
  if (out.file == nullptr) ThrowFileError(name);
  out.buffer.reserve(kOutBufferSize);
}

void FlushOutFile(OutFile& out) {
  if (out.buffer.empty()) return;
  if (!platform::WriteToFile(out.file, out.buffer.data(), out.buffer.size()))
    ThrowFileError(out.name);
  out.buffer.clear();
}

// Keeps the buffer within the capacity reserved by CreateOutFile. With 65000 bytes held and 600
// arriving, the sum passes 65536, so the 65000 are flushed and the 600 buffered. A block of 65536
// bytes or more goes straight to the file, after the flush that keeps the bytes in order.
void WriteOut(OutFile& out, const char* data, std::size_t count) {
  if (out.buffer.size() + count > kOutBufferSize) FlushOutFile(out);
  if (count >= kOutBufferSize) {
    if (!platform::WriteToFile(out.file, data, count)) ThrowFileError(out.name);
    return;
  }
  out.buffer.insert(out.buffer.end(), data, data + count);
}

void WriteInt32Le(OutFile& out, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  // Shifting makes the byte order independent of the machine: 300 becomes 2C 01 00 00.
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  WriteOut(out, b, 4);
}

// Writing one entry: the length in bytes as 4 bytes, then the bytes.
void WriteEntry(OutFile& out, const std::string& s) {
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw FileError("entry longer than the file format can hold", out.name);
  WriteInt32Le(out, static_cast<std::int32_t>(s.size()));
  WriteOut(out, s.data(), s.size());
}

// The file complete on the disk: its buffer written, then flushed and closed.
void CloseOutFile(OutFile& out) {
  FlushOutFile(out);
  if (!platform::FlushFile(out.file)) ThrowFileError(out.name);
  platform::File* f = out.file;
  out.file = nullptr;
  if (!platform::CloseFile(f)) ThrowFileError(out.name);
  NoteLumetoStep();
}

std::int32_t CountOf(std::size_t n, const std::string& name) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw FileError("more entries than the file format can hold", name);
  return static_cast<std::int32_t>(n);
}

// The three new files, complete, under the temporary names `fresh`.
void WriteTemporaries(const EntryList& list, std::int32_t history, const std::string (&fresh)[3]) {
  // Each count stands ahead of its entries, so a first pass counts and later passes write. Both
  // must apply the same parentId tests, or a file's count would disagree with its entries.
  std::size_t inHistory = 0;
  std::size_t topLevel = 0;
  for (const EntryRecord& r : list) {
    inHistory += r.parentId == history;
    topLevel += r.parentId == -1;
  }
  {
    OutFile clip;
    CreateOutFile(clip, fresh[0]);
    WriteInt32Le(clip, CountOf(inHistory, fresh[0]));
    // Only direct children of the history folder are written; a record inside any other folder
    // matches neither parentId test and goes into none of the files.
    for (const EntryRecord& r : list)
      if (r.parentId == history) WriteEntry(clip, r.text);
    CloseOutFile(clip);
  }
  OutFile titles;
  OutFile texts;
  CreateOutFile(titles, fresh[1]);
  CreateOutFile(texts, fresh[2]);
  WriteInt32Le(titles, CountOf(topLevel, fresh[1]));
  WriteInt32Le(texts, CountOf(topLevel, fresh[2]));
  static const std::string kPairTitle = kLumetoHistoryPairTitle;
  static const std::string kEmpty;
  // One loop feeds both files, so entry n of the titles belongs to entry n of the texts. The
  // history folder takes its place as a fixed title with an empty text.
  for (const EntryRecord& r : list) {
    if (r.parentId != -1) continue;
    bool isHistory = (r.kind & kindHistory) != 0;
    WriteEntry(titles, isHistory ? kPairTitle : r.title);
    WriteEntry(texts, isHistory ? kEmpty : r.text);
  }
  CloseOutFile(titles);
  CloseOutFile(texts);
}

// Under the folder's lock for the whole read: an interrupted export is finished or undone
// before the path is opened, and no export replaces the files while they are read.
void PrepareLumetoRead(ReadState& state) {
  LockLumetoFolderForReading(state.folderLock, LumetoPathsIn(state.dataFolder));
}

}  // namespace

const ExchangeFormat kLumetoFormat = {"Lumeto", &ReadLumeto, &WriteLumeto, &PrepareLumetoRead};

std::string LumetoTitle(const std::string& raw) {
  std::string title;
  title.reserve(raw.size());
  // Going byte by byte is sound for Shift-JIS, whose trail bytes start at 0x40 and so never equal
  // a line feed or tab. The result can outgrow the input, since each line feed becomes two
  // characters.
  for (char c : raw) {
    if (c == '\n') {
      title += "\\n";
    } else if (c != '\t') {
      title += c;
    }
  }
  return title;
}

bool ReadLumetoLength(DataFile& file, std::int32_t* length) {
  // A negative length counts as missing: the loop it belongs to stops.
  return ReadInt32Le(file, length) && *length >= 0;
}

// Clamps the length before allocating, then cuts at the first NUL. With length 10 but only the 4
// bytes "ab", NUL, "c" left, it reads 4 and keeps "ab".
void ReadLumetoText(DataFile& file, std::int32_t length, std::string* text) {
  auto want = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(length), DataBytesLeft(file)));
  text->resize(want);
  std::size_t got = ReadDataBytes(file, text->data(), want);
  const void* nul = std::memchr(text->data(), 0, got);
  text->resize(nul != nullptr ? static_cast<const char*>(nul) - text->data() : got);
}

void ReadLumeto(ReadState& state) {
  EntryRecord& w = state.working;
  DataFile history;
  std::int32_t count = 0;
  std::int32_t length = 0;
  const bool historyOpen = OpenDataFile(history, state.dataFolder + kLumetoFileNames[0]);
  if (historyOpen) AllowForDataFile(state, history.size);
  if (historyOpen && ReadInt32Le(history, &count)) {
    const std::int32_t folder = TakeId(state);
    w.parentId = -1;
    w.kind = kindHistory;
    w.title = kLumetoHistoryTitle;
    w.options = kLumetoHistoryOptions;
    AppendWorking(state);
    w.options.clear();
    for (std::int32_t i = 0; i < count; ++i) {
      if (!ReadLumetoLength(history, &length)) break;
      TakeId(state);
      w.parentId = folder;
      w.kind = kindItem;
      ReadLumetoText(history, length, &w.text);
      w.title = LumetoTitle(TitleStart(w.text));
      AppendWorking(state);
    }
  }
  CloseDataFile(history);

  DataFile texts;
  DataFile titles;
  if (!OpenDataFile(texts, state.dataFolder + kLumetoFileNames[2])) return;
  if (!OpenDataFile(titles, state.dataFolder + kLumetoFileNames[1])) return;
  AllowForDataFile(state, texts.size + titles.size);
  std::int32_t titleCount = 0;
  std::int32_t textCount = 0;
  if (!ReadInt32Le(titles, &titleCount) || !ReadInt32Le(texts, &textCount) ||
      titleCount != textCount)
    return;
  w.parentId = -1;
  w.kind = kindItem;
  w.options.clear();
  std::int32_t titleLength = 0;
  std::int32_t textLength = 0;
  std::string rawTitle;
  for (std::int32_t i = 0; i < titleCount; ++i) {
    if (!ReadLumetoLength(titles, &titleLength) || !ReadLumetoLength(texts, &textLength)) break;
    TakeId(state);
    ReadLumetoText(titles, titleLength, &rawTitle);
    ReadLumetoText(texts, textLength, &w.text);
    w.title = LumetoTitle(rawTitle);
    // The first pair stands for the history folder: read, numbered, never appended.
    if (i > 0) AppendWorking(state);
  }
}

bool WriteLumeto(const std::string& pathArgument, const EntryList* list) {
  std::string folder = DataFolderOf(std::string_view(pathArgument.c_str()));
  if (list == nullptr) return false;
  auto history = std::find_if(list->begin(), list->end(),
                              [](const EntryRecord& r) { return (r.kind & kindHistory) != 0; });
  if (history == list->end() || history->id < 0) return false;

  LumetoPaths paths = LumetoPathsIn(folder);
  FolderLock lock;
  LockLumetoFolder(lock, paths);
  try {
    WriteTemporaries(*list, history->id, paths.fresh);
  } catch (...) {
    UndoLumetoReplacement(paths);
    throw;
  }
  CommitLumetoFiles(paths);
  return true;
}
