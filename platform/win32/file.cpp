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
  if (f == nullptr) ::CloseHandle(h);
  return f;
}

DWORD ShareMode(FileShare share) {
  return share == FileShare::Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

FileTime FromFiletime(const FILETIME& ft) {
  return (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

File* OpenForReading(const char* path, FileShare share) {
  return Wrap(::CreateFileA(path, GENERIC_READ, ShareMode(share), nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

File* OpenForWriting(const char* path, FileShare share) {
  return Wrap(::CreateFileA(path, GENERIC_WRITE, ShareMode(share), nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::ptrdiff_t ReadFromFile(File* file, void* data, std::size_t count) {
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

bool CloseFile(File* file) {
  if (file == nullptr) return false;
  bool ok = ::CloseHandle(file->handle) != 0;
  delete file;
  return ok;
}

bool SetArchiveOnly(const char* path) {
  return ::SetFileAttributesA(path, FILE_ATTRIBUTE_ARCHIVE) != 0;
}

bool DeleteFileAt(const char* path) {
  return ::DeleteFileA(path) != 0;
}

bool PathExists(const char* path) {
  return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFolder(const char* path) {
  return ::CreateDirectoryA(path, nullptr) != 0;
}

// Fails with a sharing violation while another process holds either file open without sharing.
bool ReplaceFileWith(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

char FolderSeparator() {
  return '\\';
}

std::string LastFileErrorText() {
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
