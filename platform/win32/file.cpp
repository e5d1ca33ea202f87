#include <windows.h>

#include <new>

#include "platform/file.h"

namespace platform {

struct File {
  HANDLE handle;
};

namespace {

File* Wrap(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  File* f = new (std::nothrow) File{h};
  // The handle has no owner yet, so it would leak if the allocation failed.
  if (f == nullptr) ::CloseHandle(h);
  return f;
}

// Share mode 0 makes every other open fail while the handle lives. The shared mode leaves out
// FILE_SHARE_DELETE, so even then the file cannot be deleted or renamed while open.
DWORD ShareMode(FileShare share) {
  return share == FileShare::Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

FileTime FromFiletime(const FILETIME& ft) {
  // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32. High
  // 2 and low 5 give 8589934597.
  return (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// A handle for reading a file on a disk; INVALID_HANDLE_VALUE for anything else (a pipe, a
// console, a device), which could hold a reader waiting.
HANDLE OnlyDiskFile(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) == FILE_TYPE_DISK) return h;
  ::CloseHandle(h);
  ::SetLastError(ERROR_INVALID_FUNCTION);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

File* OpenForReading(const char* path, FileShare share) {
  return Wrap(OnlyDiskFile(::CreateFileA(path, GENERIC_READ, ShareMode(share), nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

File* OpenForWriting(const char* path, FileShare share) {
  return Wrap(::CreateFileA(path, GENERIC_WRITE, ShareMode(share), nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

File* CreateNewFile(const char* path) {
  return Wrap(
      ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::ptrdiff_t ReadFromFile(File* file, void* data, std::size_t count) {
  // ReadFile takes a 32-bit count, so one call reads at most 1 GiB. A short result is therefore
  // not the end of the file; only 0 is.
  DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!::ReadFile(file->handle, data, want, &got, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

bool WriteToFile(File* file, const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD done = 0;
    // A write that succeeds with 0 bytes counts as a failure, or the loop would never end.
    if (!::WriteFile(file->handle, p, want, &done, nullptr) || done == 0) return false;
    p += done;
    count -= done;
  }
  return true;
}

bool QueryFileTimes(File* file, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) {
  FILETIME c, a, w;
  if (!::GetFileTime(file->handle, &c, &a, &w)) return false;
  if (creation != nullptr) *creation = FromFiletime(c);
  if (lastAccess != nullptr) *lastAccess = FromFiletime(a);
  if (lastWrite != nullptr) *lastWrite = FromFiletime(w);
  return true;
}

bool QueryFileSize(File* file, std::uint64_t* size) {
  LARGE_INTEGER li;
  if (!::GetFileSizeEx(file->handle, &li)) return false;
  *size = static_cast<std::uint64_t>(li.QuadPart);
  return true;
}

bool FlushFile(File* file) {
  return ::FlushFileBuffers(file->handle) != 0;
}

bool CloseFile(File* file) {
  if (file == nullptr) return false;
  bool ok = ::CloseHandle(file->handle) != 0;
  // The File is freed even when closing the handle failed, so the pointer is dead after either
  // result.
  delete file;
  return ok;
}

File* OpenLockFile(const char* path) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused below.
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS, kFlags,
                           nullptr);
  // A lock file that exists in a folder this process may not write still locks.
  if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
    h = ::CreateFileA(path, GENERIC_READ, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      ::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_CANT_ACCESS_FILE);
    return nullptr;
  }
  return Wrap(h);
}

bool LockExclusive(File* lockFile, unsigned waitMilliseconds) {
  constexpr unsigned kPollMilliseconds = 10;
  for (unsigned waited = 0;; waited += kPollMilliseconds) {
    OVERLAPPED at = {};
    if (::LockFileEx(lockFile->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &at))
      return true;
    if (::GetLastError() != ERROR_LOCK_VIOLATION || waited >= waitMilliseconds) return false;
    ::Sleep(kPollMilliseconds);
  }
}

bool SetArchiveOnly(const char* path) {
  // This replaces the whole attribute set, so read-only, hidden and system are cleared as well.
  return ::SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE) != 0;
}

bool DeleteFileAt(const char* path) {
  return ::DeleteFileA(path) != 0;
}

bool PathExists(const char* path) {
  return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsPlainFile(const char* path) {
  DWORD a = ::GetFileAttributesA(path);
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return a != INVALID_FILE_ATTRIBUTES && (a & kNotPlain) == 0;
}

bool MakeFolder(const char* path) {
  return ::CreateDirectoryA(path, nullptr) != 0;
}

// Renames are written through (MOVEFILE_WRITE_THROUGH) and files flushed one by one; a folder
// handle flushes where the file system allows it, and nothing fails where it does not.
bool FlushFolder(const char* folder) {
  HANDLE h = ::CreateFileA(folder, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  ::FlushFileBuffers(h);
  ::CloseHandle(h);
  return true;
}

// Fails with a sharing violation while another process holds either file open without sharing.
bool ReplaceFileWith(const char* from, const char* to) {
  // Without MOVEFILE_COPY_ALLOWED the move fails when the paths lie on different volumes.
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

char FolderSeparator() {
  return '\\';
}

std::string LastFileErrorText() {
  // Read first, because any later system call may overwrite the code.
  DWORD code = ::GetLastError();
  char buf[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
  std::string text(buf, n);
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace platform
