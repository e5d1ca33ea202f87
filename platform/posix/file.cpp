#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file.h"

namespace platform {

struct File {
  int fd;
};

namespace {

File* Wrap(int fd) {
  if (fd < 0) return nullptr;
  File* f = new (std::nothrow) File{fd};
  if (f == nullptr) ::close(fd);
  return f;
}

FileTime ToFileTime(const struct timespec& ts) {
  return UnixSecondsToFileTime(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

// Opens a regular file for reading; -1 for anything else. A FIFO or a device is opened without
// blocking, so that a FIFO with no writer cannot hold the caller, and then turned down.
int OpenRegularFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
    error = errno;
  }
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

// POSIX has no sharing modes: an exclusive open is an ordinary open.
File* OpenForReading(const char* path, FileShare) {
  return Wrap(OpenRegularFile(path));
}

File* OpenForWriting(const char* path, FileShare) {
  return Wrap(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

File* CreateNewFile(const char* path) {
  return Wrap(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

std::ptrdiff_t ReadFromFile(File* file, void* data, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(file->fd, data, count);
    // A read broken off by a signal before data came is repeated; 0 means the end of the file.
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteToFile(File* file, const void* data, std::size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    // The system may take a part of the data: of 100 bytes it may write 60, and the next turn
    // sends the other 40.
    ssize_t n = ::write(file->fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool QueryFileTimes(File* file, FileTime* creation, FileTime* lastAccess, FileTime* lastWrite) {
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return false;
  FileTime write = ToFileTime(st.st_mtim);
  // The last write time stands in where no birth time is available.
  FileTime born = write;
#if defined(STATX_BTIME)
  struct statx sx;
  if (::statx(file->fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    born = UnixSecondsToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  }
#endif
  if (creation != nullptr) *creation = born;
  if (lastAccess != nullptr) *lastAccess = ToFileTime(st.st_atim);
  if (lastWrite != nullptr) *lastWrite = write;
  return true;
}

bool QueryFileSize(File* file, std::uint64_t* size) {
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool FlushFile(File* file) {
  return ::fsync(file->fd) == 0;
}

bool CloseFile(File* file) {
  if (file == nullptr) return false;
  bool ok = ::close(file->fd) == 0;
  // Freed even when close fails, so the handle must not be used after either result.
  delete file;
  return ok;
}

File* OpenLockFile(const char* path) {
  // O_NONBLOCK: a FIFO planted at the name must not stop the open.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(path, O_RDWR | O_CREAT | kFlags, 0666);
  // A lock file that exists in a folder this process may not write still locks.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path, O_RDONLY | kFlags);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = ENOLCK;
    return nullptr;
  }
  return Wrap(fd);
}

bool LockExclusive(File* lockFile, unsigned waitMilliseconds) {
  constexpr unsigned kPollMilliseconds = 10;
  for (unsigned waited = 0;; waited += kPollMilliseconds) {
    if (::flock(lockFile->fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || waited >= waitMilliseconds) return false;
    struct timespec pause = {0, kPollMilliseconds * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
}

bool SetArchiveOnly(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  // Keeps the permission bits and adds the owner's write bit: 0444 becomes 0644.
  return ::chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool DeleteFileAt(const char* path) {
  return ::unlink(path) == 0;
}

bool PathExists(const char* path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path, &st) == 0;
}

bool IsPlainFile(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool MakeFolder(const char* path) {
  return ::mkdir(path, 0777) == 0;
}

bool FlushFolder(const char* folder) {
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// rename(2) replaces an existing file in one step.
bool ReplaceFileWith(const char* from, const char* to) {
  return ::rename(from, to) == 0;
}

char FolderSeparator() {
  return '/';
}

std::string LastFileErrorText() {
  return std::strerror(errno);
}

}  // namespace platform
