// Helpers shared by the tests: whole-file reading and writing, a private working folder, and
// running a file-to-file converter on a string.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace testing_support {

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, std::string_view data);
bool FileExists(const std::filesystem::path& path);

// A fresh temporary folder that is the current directory while the object lives.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

// A fixture whose every test runs in its own ScopedWorkDir.
class WorkDirTest : public ::testing::Test {
 protected:
  ScopedWorkDir workDir_;
};

// Writes `input` to "in.txt", runs `converter("in.txt", "out.txt")` and returns the bytes of
// "out.txt" ("" when it was not created). The converter's result goes to `result` when given.
std::string RunFileConverter(const std::function<bool(const char*, const char*)>& converter,
                             std::string_view input, bool* result = nullptr);

// Bytes written as hexadecimal pairs, for readable failure messages: "41 0D 0A".
std::string HexBytes(std::string_view bytes);

}  // namespace testing_support
