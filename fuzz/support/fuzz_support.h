// What the fuzz targets share: a private working folder, files from bytes, guarded buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

// Makes a private temporary folder the current directory, once per process.
void EnterPrivateFolder();

void WriteFile(const char* path, std::string_view data);
std::string ReadFile(const char* path);

// An output area of `capacity` bytes followed by guard bytes that must stay untouched.
struct GuardedArea {
  std::vector<unsigned char> bytes;
  std::size_t capacity;
};
GuardedArea MakeGuardedArea(std::size_t capacity);
// Aborts (a finding) when a guard byte changed.
void CheckGuard(const GuardedArea& area);

// Aborts with a message: an oracle failed.
[[noreturn]] void Fail(const char* what);

// Reads small numbers off the front of the input.
struct ByteReader {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string_view Rest() const { return {reinterpret_cast<const char*>(data), size}; }
};

// The line routines' input as the converters give it: pieces of at most kLinePieceMax bytes,
// each up to and including its LF.
inline constexpr std::size_t kLinePieceMax = 16383;

// The next piece of `in`, copied into `line` (resized to it exactly, so that a read past its
// end is seen); false when `in` is used up.
bool NextLine(ByteReader& in, std::vector<unsigned char>& line);

// An output capacity from one input byte: mostly 0 to 239, sometimes a size around the
// converters' buffers (4095, 8192, 16383, 16384 and the like).
std::size_t NextCapacity(ByteReader& in);

// Aborts when a line routine reported more bytes than its capacity or wrote past it.
void CheckProduced(const GuardedArea& area, std::size_t produced);

}  // namespace fuzz_support
