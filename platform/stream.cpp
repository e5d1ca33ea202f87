#include "platform/stream.h"

#include <atomic>
#include <cstring>
#include <new>

namespace platform {
namespace {

constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kEndOfText = 0x1A;

// Writes the buffered bytes to the file, all of them when `all`, otherwise the longest prefix
// of whole kWriteUnit blocks; the bytes kept back move to the start of the buffer. After a
// failed write, or once the limit is passed, the buffer is emptied and nothing more is written.
bool FlushBuffer(Stream& s, bool all) {
  std::size_t n = static_cast<std::size_t>(s.pos - s.buffer);
  std::size_t write = all ? n : n - n % kWriteUnit;
  if (s.failed || s.overLimit) {
    s.pos = s.buffer;
    return false;
  }
  if (write == 0) return true;
  std::uint64_t room = s.limit - s.stored;
  if (write > room) {
    std::size_t last = static_cast<std::size_t>(room);
    if (last > 0 && !WriteToFile(s.file, s.buffer, last)) s.failed = true;
    s.stored += last;
    s.overLimit = true;
    s.pos = s.buffer;
    return false;
  }
  s.stored += write;
  if (!WriteToFile(s.file, s.buffer, write)) {
    s.failed = true;
    s.pos = s.buffer;
    return false;
  }
  std::memmove(s.buffer, s.buffer + write, n - write);
  s.pos = s.buffer + (n - write);
  return true;
}

// Reads raw bytes from the file; 0 at its end or after an error.
std::size_t ReadRaw(Stream& s, unsigned char* into, std::size_t count) {
  if (s.atEnd) return 0;
  std::ptrdiff_t n = ReadFromFile(s.file, into, count);
  if (n <= 0) {
    if (n < 0) s.failed = true;
    s.atEnd = true;
    return 0;
  }
  return static_cast<std::size_t>(n);
}

// Fills the delivery window with the next translated bytes; false when none are left.
bool Refill(Stream& s) {
  s.pos = s.end = s.buffer;
  if (!s.text) {
    std::size_t n = ReadRaw(s, s.buffer, kStreamBufferSize);
    s.end = s.buffer + n;
    return n != 0;
  }
  // Text mode: translate raw bytes until at least one byte is delivered or the input ends.
  unsigned char* out = s.buffer;
  while (out == s.buffer) {
    std::size_t n = ReadRaw(s, s.raw, kStreamBufferSize - 1);  // room for a held-back CR
    if (n == 0) {
      if (s.pendingCr) *out++ = kCr;
      s.pendingCr = false;
      break;
    }
    const unsigned char* in = s.raw;
    const unsigned char* inEnd = s.raw + n;
    if (s.pendingCr) {
      s.pendingCr = false;
      if (*in == kLf) {
        *out++ = kLf;
        ++in;
      } else {
        *out++ = kCr;
      }
    }
    // Nothing is delivered from an end-of-text byte on; up to it, runs without CR are copied
    // whole.
    const void* stop = std::memchr(in, kEndOfText, static_cast<std::size_t>(inEnd - in));
    if (stop != nullptr) {
      inEnd = static_cast<const unsigned char*>(stop);
      s.atEnd = true;
    }
    while (in < inEnd) {
      const void* cr = std::memchr(in, kCr, static_cast<std::size_t>(inEnd - in));
      std::size_t run = cr != nullptr
                            ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - in)
                            : static_cast<std::size_t>(inEnd - in);
      std::memcpy(out, in, run);
      out += run;
      in += run;
      if (cr == nullptr) break;
      ++in;  // the CR
      if (in == inEnd) {
        // Held back until the next byte is known, unless the input ends at an end-of-text byte.
        if (stop != nullptr) {
          *out++ = kCr;
        } else {
          s.pendingCr = true;
        }
        break;
      }
      if (*in == kLf) {
        *out++ = kLf;
        ++in;
      } else {
        *out++ = kCr;
      }
    }
  }
  s.end = out;
  return out != s.buffer;
}

// The memory of the last closed streams, kept for the next opens: a stream is large enough that
// the system maps it afresh each time, which costs a small conversion more than its I/O.
struct StreamCache {
  std::atomic<Stream*> slots[2] = {};
  ~StreamCache() {
    for (auto& slot : slots) delete slot.exchange(nullptr);
  }
};
StreamCache streamCache;

Stream* NewStream() {
  for (auto& slot : streamCache.slots) {
    if (Stream* s = slot.exchange(nullptr)) return new (s) Stream;  // fields reset, buffers not
  }
  return new (std::nothrow) Stream;
}

void FreeStream(Stream* s) {
  for (auto& slot : streamCache.slots) {
    Stream* empty = nullptr;
    if (slot.compare_exchange_strong(empty, s)) return;
  }
  delete s;
}

}  // namespace

Stream* OpenStream(const char* path, const char* mode) {
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) return nullptr;
  bool writing = mode[0] == 'w';
  bool text = mode[1] == 't';
  File* file =
      writing ? OpenForWriting(path, FileShare::Shared) : OpenForReading(path, FileShare::Shared);
  if (file == nullptr) return nullptr;
  Stream* s = NewStream();
  if (s == nullptr) {
    CloseFile(file);
    return nullptr;
  }
  s->file = file;
  s->text = text;
  s->writing = writing;
  s->pos = s->buffer;
  s->end = writing ? s->buffer + sizeof s->buffer : s->buffer;
  return s;
}

bool CloseStream(Stream* s) {
  if (s == nullptr) return false;
  bool ok = true;
  if (s->writing) ok = FlushBuffer(*s, true);
  if (!CloseFile(s->file)) ok = false;
  if (s->failed || s->overLimit) ok = false;
  FreeStream(s);
  return ok;
}

int RefillAndGet(Stream& s) {
  if (s.writing || !Refill(s)) return -1;
  return *s.pos++;
}

std::size_t ReadLine(Stream& s, unsigned char* line, std::size_t capacity) {
  if (capacity == 0) return 0;
  std::size_t room = capacity - 1;
  std::size_t n = 0;
  while (n < room) {
    if (s.pos == s.end && !Refill(s)) break;
    std::size_t avail = static_cast<std::size_t>(s.end - s.pos);
    std::size_t take = avail < room - n ? avail : room - n;
    const void* lf = std::memchr(s.pos, kLf, take);
    if (lf != nullptr)
      take = static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - s.pos) + 1;
    std::memcpy(line + n, s.pos, take);
    s.pos += take;
    n += take;
    if (lf != nullptr) break;
  }
  line[n] = 0;
  return n;
}

std::size_t ReadBytes(Stream& s, void* data, std::size_t count) {
  auto* out = static_cast<unsigned char*>(data);
  std::size_t n = 0;
  while (n < count) {
    if (s.pos == s.end && !Refill(s)) break;
    std::size_t avail = static_cast<std::size_t>(s.end - s.pos);
    std::size_t take = avail < count - n ? avail : count - n;
    std::memcpy(out + n, s.pos, take);
    s.pos += take;
    n += take;
  }
  return n;
}

void FlushAndPut(Stream& s, unsigned char c) {
  if (s.text && c == kLf) {
    if (s.end - s.pos < 2) FlushBuffer(s, false);
    *s.pos++ = kCr;
    *s.pos++ = kLf;
    return;
  }
  if (s.pos == s.end) FlushBuffer(s, false);
  *s.pos++ = c;
}

unsigned char* ReserveBytesSlow(Stream& s, std::size_t count) {
  if (s.text || !s.writing || count > kStreamBufferSize) return nullptr;
  FlushBuffer(s, false);
  return s.pos;
}

void WriteBytesSlow(Stream& s, const void* data, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(data);
  while (count > 0) {
    std::size_t take = count;
    const unsigned char* lf = nullptr;
    if (s.text) {
      lf = static_cast<const unsigned char*>(std::memchr(in, kLf, count));
      if (lf != nullptr) take = static_cast<std::size_t>(lf - in);
    }
    while (take > 0) {
      if (s.pos == s.end) FlushBuffer(s, false);
      std::size_t room = static_cast<std::size_t>(s.end - s.pos);
      std::size_t part = take < room ? take : room;
      std::memcpy(s.pos, in, part);
      s.pos += part;
      in += part;
      take -= part;
      count -= part;
    }
    if (lf != nullptr) {
      FlushAndPut(s, kLf);
      ++in;
      --count;
    }
  }
}

}  // namespace platform
