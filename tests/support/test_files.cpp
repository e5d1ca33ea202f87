/*
 * File helpers for tests: whole-file binary reads and writes, a private current directory per
 * ScopedWorkDir, and a runner that feeds a converter through fixed file names in the current
 * directory.
 */
#include "tests/support/test_files.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace testing_support {

// A file that cannot be opened reads as an empty string, so callers needing the difference must
// use FileExists.
std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool FileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

ScopedWorkDir::ScopedWorkDir() : previous_(std::filesystem::current_path()) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (;;) {
    auto name = "ulvane-test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
    dir_ = std::filesystem::temp_directory_path() / name;
    // Returns false when the name is already taken; the loop then draws another.
    if (std::filesystem::create_directory(dir_)) break;
  }
  std::filesystem::current_path(dir_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ec;
  // Leaves the directory first, since Windows refuses to remove a current directory. The error
  // codes keep the destructor from throwing.
  std::filesystem::current_path(previous_, ec);
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

std::string RunFileConverter(const std::function<bool(const char*, const char*)>& converter,
                             std::string_view input, bool* result) {
  std::error_code ec;
  // Without this, a converter that writes nothing would appear to return the previous output.
  std::filesystem::remove("out.txt", ec);
  WriteFileBytes("in.txt", input);
  bool ok = converter("in.txt", "out.txt");
  if (result != nullptr) *result = ok;
  return ReadFileBytes("out.txt");
}

std::string HexBytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // Unsigned, so that bytes from 0x80 up cannot give a negative index.
  for (unsigned char c : bytes) {
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

}  // namespace testing_support
