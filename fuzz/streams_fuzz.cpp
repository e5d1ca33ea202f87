// The byte streams under every converter, in text and binary mode, read by a random mix of
// line, window, byte and block reads with small and odd capacities, the interesting bytes placed
// anywhere around the 64 KiB refill. Oracles: the bytes delivered are those of a plain reference
// (text mode: CR LF as LF, nothing from the first 0x1A on); a line is at most capacity - 1 bytes,
// zero-terminated (when copied), and ends at its LF unless it is full or the last; writing by
// bytes, blocks or reserved room stores the bytes, each LF as CR LF in text mode, and with a
// limit exactly as many of them as it allows, the close failing when there were more.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/stream.h"

namespace {

using fuzz_support::Fail;

constexpr const char kFile[] = "fuzz-stream.bin";

std::string Delivered(const std::string& file, bool text) {
  if (!text) return file;
  std::string out;
  std::size_t end = file.find('\x1a');
  if (end == std::string::npos) end = file.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (file[i] == '\r' && i + 1 < end && file[i + 1] == '\n') continue;
    out += file[i];
  }
  return out;
}

// A small generator for the sequence of reads, so that the input bytes stay the file.
struct Steps {
  std::uint32_t state;
  std::uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  }
};

std::size_t Capacity(Steps& steps, std::size_t base) {
  switch (steps.Next() % 4) {
    case 0:
      return base;
    case 1:
      return 1 + steps.Next() % 8;
    case 2:
      return 16384;
    default:
      return 1 + steps.Next() % 300;
  }
}

void CheckLine(const unsigned char* line, std::size_t n, std::size_t capacity, bool last,
               const std::string& expected, std::size_t at) {
  if (n > capacity - 1) Fail("a line is longer than its capacity");
  if (n > expected.size() - at || std::memcmp(line, expected.data() + at, n) != 0)
    Fail("a line differs from the bytes delivered");
  if (n > 0 && line[n - 1] != '\n' && n != capacity - 1 && !last)
    Fail("a line ended before its LF without being full");
  if (n > 0 && std::memchr(line, '\n', n - 1) != nullptr) Fail("a line holds an LF inside");
}

void ReadBack(bool text, std::uint32_t seed, std::size_t base, const std::string& expected) {
  platform::Stream* s = platform::OpenStream(kFile, text ? "rt" : "rb");
  if (s == nullptr) Fail("cannot open the stream");
  Steps steps{seed};
  std::vector<unsigned char> line;
  std::size_t at = 0;
  for (;;) {
    std::uint32_t op = steps.Next() % 5;
    std::size_t capacity = Capacity(steps, base);
    line.assign(capacity, 0xA5);
    std::size_t n = 0;
    if (op == 0 || op == 1) {
      // ReadLine, or NextLine, which hands out the line in place when the window holds it.
      const unsigned char* data = line.data();
      n = op == 0 ? platform::ReadLine(*s, line.data(), capacity)
                  : platform::NextLine(*s, line.data(), capacity, &data);
      if (data == line.data() && line[n] != 0) Fail("a line read is not zero-terminated");
      if (n == 0 && at != expected.size() && capacity > 1) Fail("a line read ended early");
      CheckLine(data, n, capacity, at + n == expected.size(), expected, at);
    } else if (op == 2) {
      int c = platform::GetByte(*s);
      if (c < 0) {
        if (at != expected.size()) Fail("the bytes ended early");
      } else {
        if (at >= expected.size() || static_cast<unsigned char>(expected[at]) != c)
          Fail("a byte differs from the bytes delivered");
        if (steps.Next() % 4 == 0) {
          platform::UngetByte(*s);
        } else {
          n = 1;
        }
      }
    } else if (op == 3) {
      n = platform::ReadBytes(*s, line.data(), capacity);
      if (n < capacity && at + n != expected.size()) Fail("a block read ended early");
      if (n > expected.size() - at || std::memcmp(line.data(), expected.data() + at, n) != 0)
        Fail("a block differs from the bytes delivered");
    } else {
      if (platform::FillWindow(*s) != (at < expected.size())) Fail("the window is wrong");
    }
    at += n;
    if (at == expected.size() && op != 4 && n == 0) break;
  }
  platform::CloseStream(s);
}

// Writes `bytes` in random pieces; the file must hold them (LF as CR LF in text mode) up to
// `limit` bytes, and the close fail exactly when there were more.
void WriteThrough(bool text, const std::string& bytes, std::uint32_t seed, std::uint64_t limit) {
  platform::Stream* s = platform::OpenStream(kFile, text ? "wt" : "wb");
  if (s == nullptr) Fail("cannot open the stream for writing");
  platform::LimitStreamOutput(*s, limit);
  Steps steps{seed};
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + steps.Next() % 20000);
    unsigned char* room = nullptr;
    switch (steps.Next() % 3) {
      case 0:
        for (std::size_t k = 0; k < n; ++k) platform::PutByte(*s, bytes[at + k]);
        break;
      case 1:
        // Room in a binary stream's buffer, filled in place; a text stream gives none.
        room = platform::ReserveBytes(*s, n);
        if (text && room != nullptr) Fail("a text stream gave room for bytes in place");
        if (room != nullptr) {
          std::memcpy(room, bytes.data() + at, n);
          platform::CommitBytes(*s, n);
          break;
        }
        [[fallthrough]];
      default:
        platform::WriteBytes(*s, bytes.data() + at, n);
        break;
    }
    at += n;
  }
  bool closed = platform::CloseStream(s);
  std::string expected;
  for (char c : bytes) {
    if (c == '\n' && text) expected += '\r';
    expected += c;
  }
  if (closed != (expected.size() <= limit)) Fail("the close did not tell whether all was stored");
  if (expected.size() > limit) expected.resize(static_cast<std::size_t>(limit));
  if (fuzz_support::ReadFile(kFile) != expected) Fail("a written stream stored other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::EnterPrivateFolder();
  fuzz_support::ByteReader in{data, size};
  const std::uint8_t how = in.Byte();
  const bool text = (how & 1) != 0;
  std::size_t pad = static_cast<std::size_t>(in.Byte()) << 8 | in.Byte();
  std::size_t base = 1 + fuzz_support::NextCapacity(in);
  std::uint32_t seed = in.Byte() << 8 | in.Byte();
  // Plain bytes in front move the input across the stream's 64 KiB refill.
  std::string file((how & 2) != 0 ? pad : 0, 'p');
  file.append(in.Rest());
  if ((how & 4) != 0) {
    // Now and then a limit somewhere in the stored bytes, across several buffer flushes.
    std::uint64_t limit = (how & 8) != 0 ? std::uint64_t{pad} * 4 : UINT64_MAX;
    WriteThrough(text, file, seed, limit);
    return 0;
  }
  fuzz_support::WriteFile(kFile, file);
  ReadBack(text, seed, base, Delivered(file, text));
  return 0;
}
