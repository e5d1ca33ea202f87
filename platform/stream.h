// Buffered byte streams over files, with a binary and a text mode, the same on every platform.
//
// Text mode, reading: each CR LF pair is delivered as one LF, a CR not followed by LF is
// delivered unchanged, and the byte 0x1A ends the input (nothing from it on is delivered).
// Text mode, writing: each LF is stored as CR LF; every other byte is stored unchanged.
// Binary mode passes bytes unchanged both ways.
//
// The delivery window [pos, end) holds bytes already translated, so reading a byte is the same
// inline test in both modes; only refills and line ends on output take the slow path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/file.h"

namespace platform {

inline constexpr std::size_t kStreamBufferSize = 64 * 1024;
// Writes to the file are whole multiples of this many bytes, all but the last: measured on
// Linux, writing 64 MiB in 64 KiB pieces takes the system about 45 ms, in pieces of 68 KiB or
// of odd lengths 60-85 ms.
inline constexpr std::size_t kWriteUnit = 64 * 1024;

struct Stream {
  unsigned char* pos = nullptr;  // next byte to deliver (reading) or to fill (writing)
  unsigned char* end = nullptr;  // end of the delivered bytes (reading) or of the buffer (writing)
  File* file = nullptr;
  bool text = false;
  bool writing = false;
  bool atEnd = false;      // reading: no more bytes will come from the file
  bool failed = false;     // a read or write of the file failed
  bool overLimit = false;  // writing: more bytes than `limit` were given; the file holds `limit`
  bool pendingCr = false;  // text reading: a CR held back until the next byte is known
  std::uint64_t limit = UINT64_MAX;  // writing: the most bytes the file may receive
  std::uint64_t stored = 0;          // writing: the bytes the file has received
  // Reading uses kStreamBufferSize bytes, writing all of it: a flush keeps back less than
  // kWriteUnit bytes, which move to the front, so the room left is always more than
  // kStreamBufferSize; with four units the bytes moved are a small share of those written.
  unsigned char buffer[4 * kWriteUnit];
  unsigned char raw[kStreamBufferSize];  // text reading: bytes as they are in the file
};

// Opens a stream with a mode string: "rb", "rt", "wb" or "wt". Writing creates or truncates.
// nullptr when the file cannot be opened.
Stream* OpenStream(const char* path, const char* mode);
// Flushes, closes and frees the stream; false when a read or write failed at any time, or when
// the output passed its limit.
bool CloseStream(Stream* stream);
// Lets no more than `maxBytes` bytes reach the file of a writing stream, counted as stored (a
// text stream's CR LF is two). The bytes up to the limit are stored; from the first byte beyond
// it on, the stream is over its limit and drops everything it is given.
inline void LimitStreamOutput(Stream& s, std::uint64_t maxBytes) {
  s.limit = maxBytes;
}

int RefillAndGet(Stream& s);
// The next byte, or -1 at the end of the input.
inline int GetByte(Stream& s) {
  return s.pos < s.end ? *s.pos++ : RefillAndGet(s);
}
// Gives back the byte just returned by GetByte, so that it is the next one read.
inline void UngetByte(Stream& s) {
  --s.pos;
}

// Makes sure the delivery window [pos, end) holds at least one byte, refilling it when empty;
// false at the end of the input. Bulk scanners read the window directly and advance pos.
inline bool FillWindow(Stream& s) {
  if (s.pos < s.end) return true;
  if (RefillAndGet(s) < 0) return false;
  --s.pos;
  return true;
}

// Reads bytes up to and including the next LF, at most capacity - 1 of them, into `line` and
// zero-terminates it. Returns the number of bytes read: 0 only at the end of the input.
std::size_t ReadLine(Stream& s, unsigned char* line, std::size_t capacity);
// Delivers the same line as ReadLine, without a copy when it lies whole in the delivery window:
// *data then points into the window and stays valid until the next read of the stream.
// Otherwise the line is read into `line` as by ReadLine and *data is `line`.
inline std::size_t NextLine(Stream& s, unsigned char* line, std::size_t capacity,
                            const unsigned char** data) {
  std::size_t avail = static_cast<std::size_t>(s.end - s.pos);
  std::size_t room = capacity > 0 ? capacity - 1 : 0;
  std::size_t take = avail < room ? avail : room;
  const void* lf = std::memchr(s.pos, '\n', take);
  if (lf != nullptr || (take == room && room > 0)) {
    std::size_t n =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - s.pos) + 1
                      : room;
    *data = s.pos;
    s.pos += n;
    return n;
  }
  *data = line;
  return ReadLine(s, line, capacity);
}
// Reads up to `count` bytes; fewer only at the end of the input.
std::size_t ReadBytes(Stream& s, void* data, std::size_t count);

void FlushAndPut(Stream& s, unsigned char c);
inline void PutByte(Stream& s, unsigned char c) {
  if (s.pos < s.end && !(c == '\n' && s.text)) {
    *s.pos++ = c;
  } else {
    FlushAndPut(s, c);
  }
}
void WriteBytesSlow(Stream& s, const void* data, std::size_t count);
// Writes `count` bytes; a run that fits the buffer of a binary stream is one copy.
inline void WriteBytes(Stream& s, const void* data, std::size_t count) {
  if (!s.text && count <= static_cast<std::size_t>(s.end - s.pos)) {
    std::memcpy(s.pos, data, count);
    s.pos += count;
  } else {
    WriteBytesSlow(s, data, count);
  }
}
unsigned char* ReserveBytesSlow(Stream& s, std::size_t count);
// Room for `count` bytes at pos of a binary stream, flushing the buffer first when it has less;
// the caller stores at most `count` bytes there and passes how many to CommitBytes. nullptr on
// a text stream or for more than kStreamBufferSize bytes: such output goes through WriteBytes.
inline unsigned char* ReserveBytes(Stream& s, std::size_t count) {
  return !s.text && count <= static_cast<std::size_t>(s.end - s.pos) && count <= kStreamBufferSize
             ? s.pos
             : ReserveBytesSlow(s, count);
}
inline void CommitBytes(Stream& s, std::size_t count) {
  s.pos += count;
}
inline void WriteText(Stream& s, const char* text, std::size_t count) {
  WriteBytes(s, text, count);
}

}  // namespace platform
