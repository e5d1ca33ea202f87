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

}  // namespace fuzz_support
