// File services of the operating system, behind one small interface.
// Paths are byte strings in the system's code page (Shift-JIS on Windows, UTF-8 or bytes on POSIX).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct File;  // an open file; opaque

// Windows file-time format on every platform: 100-ns intervals since 1601-01-01 00:00 UTC.
using FileTime = std::uint64_t;

enum class FileShare : std::uint8_t {
  Shared,     // other openers may read and write the file at the same time
  Exclusive,  // no sharing: an open elsewhere makes this one fail, and this one blocks others
};

// Opens an existing file for reading; nullptr when it cannot be opened.
File* OpenForReading(const char* path, FileShare share);
// Creates the file, or truncates it when it exists, and opens it for writing; nullptr on failure.
File* OpenForWriting(const char* path, FileShare share);
// Creates a new file and opens it for writing with no sharing; nullptr when anything already
// exists at `path`. A link there is never followed.
File* CreateNewFile(const char* path);
// Reads up to `count` bytes; the number read (0 at the end of the file), or -1 on an error.
std::ptrdiff_t ReadFromFile(File* file, void* data, std::size_t count);
// Writes all `count` bytes; false when the system reports an error or a short write.
bool WriteToFile(File* file, const void* data, std::size_t count);
// Time stamps of an open file; any of the outputs may be null.
bool QueryFileTimes(File* file, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite);
bool QueryFileSize(File* file, std::uint64_t* size);
// Makes the data written to the file durable (fsync, FlushFileBuffers); false on failure.
bool FlushFile(File* file);
// Closes and frees the handle; false when the system reports an error (data may be lost).
bool CloseFile(File* file);

// Opens the lock file at `path`, creating it when it is missing and the folder allows it; never
// through a link, and only a plain file. nullptr when it cannot be opened.
File* OpenLockFile(const char* path);
// Takes the exclusive lock of an open lock file, trying for up to `waitMilliseconds`; false when
// another holder keeps it that long, or on an error. Closing the file releases the lock, and so
// does the end of the process that holds it.
bool LockExclusive(File* lockFile, unsigned waitMilliseconds);

// Sets the attributes of a file to "archive" only, clearing read-only (POSIX: makes it writable).
bool SetArchiveOnly(const char* path);
bool DeleteFileAt(const char* path);

// Whether something (a file or a folder) exists at `path`.
bool PathExists(const char* path);
// Whether `path` names a plain file itself: not a link, a folder or a device.
bool IsPlainFile(const char* path);
bool MakeFolder(const char* path);
// Makes the entries of a folder (files created, renamed or removed in it) durable. Windows writes
// renames through and has no portable folder flush: there it is a best effort and never fails.
bool FlushFolder(const char* folder);
// Renames `from` to `to` within one volume, replacing a file named `to`; false on failure.
bool ReplaceFileWith(const char* from, const char* to);

// The byte that separates a data folder from a file name in paths the host passes: '\\' on
// Windows, '/' on POSIX.
char FolderSeparator();

// The reason of the last failed file call of this thread, as text.
std::string LastFileErrorText();

// Seconds since 1970-01-01 00:00 UTC of a file time.
constexpr std::int64_t FileTimeToUnixSeconds(FileTime t) {
  return static_cast<std::int64_t>(t / 10000000u) - 11644473600LL;
}
constexpr FileTime UnixSecondsToFileTime(std::int64_t seconds, std::uint32_t nanoseconds = 0) {
  return static_cast<FileTime>(seconds + 11644473600LL) * 10000000u + nanoseconds / 100u;
}

}  // namespace platform
