/*
 * Cuts raw fuzz input into capacities and line pieces, lends out guarded output areas and moves
 * whole files to and from disk. Capacities and pieces come off the same reader, so the order of
 * calls decides which bytes become which. A broken check ends in an abort, so code after it can
 * rely on the condition.
 */
#include "fuzz/support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file.h"
#include "platform/host_os.h"

namespace fuzz_support {

void EnterPrivateFolder() {
  static bool entered = false;
  if (entered) return;
  std::string dir = platform::MakePrivateTempDirectory();
  if (dir.empty() || !platform::ChangeDirectory(dir)) Fail("cannot make a private folder");
  entered = true;
}

void WriteFile(const char* path, std::string_view data) {
  platform::File* f = platform::OpenForWriting(path, platform::FileShare::Shared);
  if (f == nullptr) Fail("cannot write a fuzz input file");
  platform::WriteToFile(f, data.data(), data.size());
  platform::CloseFile(f);
}

std::string ReadFile(const char* path) {
  std::string data;
  platform::File* f = platform::OpenForReading(path, platform::FileShare::Shared);
  // A file that cannot be opened reads as empty, so callers cannot tell the two apart.
  if (f == nullptr) return data;
  char chunk[65536];
  for (std::ptrdiff_t n; (n = platform::ReadFromFile(f, chunk, sizeof chunk)) > 0;) {
    data.append(chunk, static_cast<std::size_t>(n));
  }
  platform::CloseFile(f);
  return data;
}

GuardedArea MakeGuardedArea(std::size_t capacity) {
  // Even at capacity 0 the vector holds 64 bytes, so its data pointer is valid.
  GuardedArea area{std::vector<unsigned char>(capacity + 64, 0xA5), capacity};
  return area;
}

void CheckGuard(const GuardedArea& area) {
  for (std::size_t i = area.capacity; i < area.bytes.size(); ++i) {
    if (area.bytes[i] != 0xA5) Fail("a line routine wrote past its output area");
  }
}

bool NextLine(ByteReader& in, std::vector<unsigned char>& line) {
  if (in.size == 0) return false;
  std::size_t n = 0;
  while (n < in.size && n < kLinePieceMax) {
    // The LF is counted before the loop stops: "ab\ncd" gives a piece of 3 bytes and leaves "cd".
    if (in.data[n++] == '\n') break;
  }
  line.assign(in.data, in.data + n);
  in.data += n;
  in.size -= n;
  return true;
}

std::size_t NextCapacity(ByteReader& in) {
  static constexpr std::size_t kLarge[16] = {240,  255,  256,  257,   1023,  1024,  4095,  4096,
                                             8191, 8192, 8193, 16382, 16383, 16384, 16385, 32768};
  std::uint8_t b = in.Byte();
  // Byte 239 gives 239, 243 gives 257 and 255 gives 32768; a used-up reader gives 0.
  return b < 240 ? b : kLarge[b - 240];
}

void CheckProduced(const GuardedArea& area, std::size_t produced) {
  if (produced > area.capacity) Fail("a line routine reported more bytes than its capacity");
  CheckGuard(area);
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz oracle failed: %s\n", what);
  std::abort();
}

}  // namespace fuzz_support
