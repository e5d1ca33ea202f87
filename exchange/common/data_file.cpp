/*
 * Reads a file forward through a 64 KiB buffer, handing out bytes, blocks, little-endian integers
 * or skips to a stop byte. A successful open must come first. The unread bytes are those from pos
 * up to end, and FillDataFile refills the buffer only once they are used up. Each reader advances
 * consumed by what it hands out, which DataBytesLeft relies on.
 */
#include "exchange/common/data_file.h"

#include <algorithm>
#include <cstring>

#include "exchange/common/file_error.h"

namespace {

constexpr std::size_t kBufferSize = 1 << 16;

[[noreturn]] void ThrowFileError(const DataFile& f) {
  throw FileError(platform::LastFileErrorText(), f.name);
}

}  // namespace

DataFile::~DataFile() {
  CloseDataFile(*this);
}

bool OpenDataFile(DataFile& f, const std::string& path) {
  CloseDataFile(f);
  f.name = path;
  f.file = platform::OpenForReading(path.c_str(), platform::FileShare::Exclusive);
  if (f.file == nullptr) return false;
  // On a throw the file stays open in f, and the destructor closes it.
  if (!platform::QueryFileSize(f.file, &f.size)) ThrowFileError(f);
  f.consumed = 0;
  f.buffer.resize(kBufferSize);
  f.pos = f.end = 0;
  return true;
}

void CloseDataFile(DataFile& f) {
  if (f.file == nullptr) return;
  // A failed close of a file only read loses nothing.
  platform::CloseFile(f.file);
  // Null makes a second close, such as the destructor's, do nothing.
  f.file = nullptr;
}

bool FillDataFile(DataFile& f) {
  if (f.pos < f.end) return true;
  std::ptrdiff_t n = platform::ReadFromFile(f.file, f.buffer.data(), f.buffer.size());
  if (n < 0) ThrowFileError(f);
  f.pos = 0;
  f.end = static_cast<std::size_t>(n);
  return n > 0;
}

bool ReadDataByte(DataFile& f, unsigned char* byte) {
  if (!FillDataFile(f)) return false;
  *byte = static_cast<unsigned char>(f.buffer[f.pos++]);
  ++f.consumed;
  return true;
}

// Valid only right after a successful ReadDataByte, which leaves pos at least 1; at 0 the
// subtraction would wrap.
void UnreadDataByte(DataFile& f) {
  --f.pos;
  --f.consumed;
}

std::size_t ReadDataBytes(DataFile& f, char* out, std::size_t count) {
  std::size_t done = 0;
  // Buffered bytes first, then large reads straight into `out`.
  while (done < count) {
    if (f.pos < f.end) {
      std::size_t n = std::min(count - done, f.end - f.pos);
      std::memcpy(out + done, f.buffer.data() + f.pos, n);
      f.pos += n;
      done += n;
      continue;
    }
    // The buffer is empty here, so reading past it keeps the order. With 10 bytes buffered and
    // count 100000, the remaining 99990 exceed 65536 and go straight to out.
    if (count - done >= f.buffer.size()) {
      std::ptrdiff_t n = platform::ReadFromFile(f.file, out + done, count - done);
      if (n < 0) ThrowFileError(f);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (!FillDataFile(f)) break;
  }
  f.consumed += done;
  return done;
}

bool SkipPastByte(DataFile& f, unsigned char stop) {
  while (FillDataFile(f)) {
    const char* from = f.buffer.data() + f.pos;
    const void* hit = std::memchr(from, stop, f.end - f.pos);
    // The + 1 takes the stop byte too; without a hit the whole buffer is dropped and refilled.
    std::size_t n = hit != nullptr ? static_cast<const char*>(hit) - from + 1 : f.end - f.pos;
    f.pos += n;
    f.consumed += n;
    if (hit != nullptr) return true;
  }
  return false;
}

bool ReadInt32Le(DataFile& f, std::int32_t* value) {
  unsigned char b[4];
  // A short read still consumes the 1 to 3 bytes it got.
  if (ReadDataBytes(f, reinterpret_cast<char*>(b), 4) != 4) return false;
  // Widening to unsigned first keeps the shift by 24 out of the sign bit; FE FF FF FF gives -2.
  std::uint32_t v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                    static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  *value = static_cast<std::int32_t>(v);
  return true;
}
