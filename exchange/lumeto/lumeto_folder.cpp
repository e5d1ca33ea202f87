#include "exchange/lumeto/lumeto_folder.h"

#include <cstring>

#include "exchange/common/file_error.h"
#include "exchange/lumeto/lumeto_format.h"
#include "platform/file.h"

void (*lumetoStepHook)() = nullptr;

namespace {

[[noreturn]] void ThrowFileError(const std::string& name) {
  throw FileError(platform::LastFileErrorText(), name);
}

void FlushFolderOrThrow(const LumetoPaths& paths) {
  if (!platform::FlushFolder(paths.folder.c_str())) ThrowFileError(paths.folder);
  NoteLumetoStep();
}

// Removes `name` when something is there; a name that cannot be removed (a folder) stays, and
// the exclusive creation of a temporary at it then fails.
void RemoveIfPresent(const std::string& name) {
  if (platform::PathExists(name.c_str()) && platform::DeleteFileAt(name.c_str())) NoteLumetoStep();
}

// A marker counts only as a plain file holding exactly the marker's text: one cut short by a
// crash while it was written is no commit.
bool CommitIsComplete(const LumetoPaths& paths) {
  if (!platform::IsPlainFile(paths.commit.c_str())) return false;
  platform::File* f = platform::OpenForReading(paths.commit.c_str(), platform::FileShare::Shared);
  if (f == nullptr) return false;
  char text[sizeof kLumetoCommitText];
  std::ptrdiff_t n = platform::ReadFromFile(f, text, sizeof text);
  platform::CloseFile(f);
  return n == static_cast<std::ptrdiff_t>(sizeof kLumetoCommitText - 1) &&
         std::memcmp(text, kLumetoCommitText, sizeof kLumetoCommitText - 1) == 0;
}

// Steps 5 to 8: every temporary still there takes its file's name, then the old files and the
// marker go. An old file is removed only when its name holds a file again.
void FinishCommit(const LumetoPaths& paths) {
  bool renamed = false;
  for (int i = 0; i < 3; ++i) {
    if (!platform::PathExists(paths.fresh[i].c_str())) continue;
    if (!platform::ReplaceFileWith(paths.fresh[i].c_str(), paths.target[i].c_str()))
      ThrowFileError(paths.target[i]);
    NoteLumetoStep();
    renamed = true;
  }
  if (renamed) FlushFolderOrThrow(paths);
  for (int i = 0; i < 3; ++i)
    if (platform::PathExists(paths.target[i].c_str())) RemoveIfPresent(paths.old[i]);
  RemoveIfPresent(paths.commit);
}

// The undoing of steps 1 to 4; false, with the system's reason still to be read, when an old
// file cannot be moved back (the temporaries then stay until it is). An old file returns only to
// a free name: a file under both names was never moved aside by an export.
bool Undo(const LumetoPaths& paths, const std::string** failed) {
  for (int i = 0; i < 3; ++i) {
    if (platform::PathExists(paths.target[i].c_str()) ||
        !platform::IsPlainFile(paths.old[i].c_str()))
      continue;
    if (!platform::ReplaceFileWith(paths.old[i].c_str(), paths.target[i].c_str())) {
      *failed = &paths.target[i];
      return false;
    }
    NoteLumetoStep();
  }
  for (const std::string& fresh : paths.fresh) RemoveIfPresent(fresh);
  RemoveIfPresent(paths.commit);
  return true;
}

void Recover(const LumetoPaths& paths) {
  const std::string* failed = nullptr;
  if (CommitIsComplete(paths)) {
    FinishCommit(paths);
  } else if (!Undo(paths, &failed)) {
    ThrowFileError(*failed);
  }
}

void WriteCommitMarker(const LumetoPaths& paths) {
  platform::File* f = platform::CreateNewFile(paths.commit.c_str());
  if (f == nullptr) ThrowFileError(paths.commit);
  if (!platform::WriteToFile(f, kLumetoCommitText, sizeof kLumetoCommitText - 1) ||
      !platform::FlushFile(f)) {
    FileError error(platform::LastFileErrorText(), paths.commit);
    platform::CloseFile(f);
    throw error;
  }
  if (!platform::CloseFile(f)) ThrowFileError(paths.commit);
  if (!platform::FlushFolder(paths.folder.c_str())) ThrowFileError(paths.folder);
  NoteLumetoStep();
}

}  // namespace

void NoteLumetoStep() {
  if (lumetoStepHook != nullptr) lumetoStepHook();
}

LumetoPaths LumetoPathsIn(const std::string& folder) {
  LumetoPaths p;
  p.folder = folder;
  for (int i = 0; i < 3; ++i) {
    p.target[i] = folder + kLumetoFileNames[i];
    p.fresh[i] = p.target[i] + kLumetoNewSuffix;
    p.old[i] = p.target[i] + kLumetoOldSuffix;
  }
  p.commit = folder + kLumetoCommitName;
  p.lock = folder + kLumetoLockName;
  return p;
}

void LockLumetoFolder(FolderLock& lock, const LumetoPaths& paths) {
  lock.file = platform::OpenLockFile(paths.lock.c_str());
  if (lock.file == nullptr) ThrowFileError(paths.lock);
  if (!platform::LockExclusive(lock.file, kLumetoLockWaitMilliseconds)) ThrowFileError(paths.lock);
  Recover(paths);
}

void LockLumetoFolderForReading(FolderLock& lock, const LumetoPaths& paths) {
  lock.file = platform::OpenLockFile(paths.lock.c_str());
  if (lock.file == nullptr) return;
  if (!platform::LockExclusive(lock.file, kLumetoLockWaitMilliseconds)) ThrowFileError(paths.lock);
  Recover(paths);
}

void CommitLumetoFiles(const LumetoPaths& paths) {
  try {
    FlushFolderOrThrow(paths);
    for (int i = 0; i < 3; ++i) {
      if (!platform::PathExists(paths.target[i].c_str())) continue;
      if (!platform::ReplaceFileWith(paths.target[i].c_str(), paths.old[i].c_str()))
        ThrowFileError(paths.target[i]);
      NoteLumetoStep();
    }
    WriteCommitMarker(paths);
  } catch (...) {
    UndoLumetoReplacement(paths);
    throw;
  }
  FinishCommit(paths);
}

void UndoLumetoReplacement(const LumetoPaths& paths) {
  const std::string* failed = nullptr;
  Undo(paths, &failed);
}
