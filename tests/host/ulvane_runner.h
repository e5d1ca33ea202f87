// Runs the built ulvane program through the shell, as a user types it, in the current folder.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_files.h"

namespace host_test {

struct RunResult {
  int exitCode;
  std::string out;
  std::string err;
};

// `args` may hold shell redirections of its own (standard input from a file, for one).
inline RunResult Ulvane(const std::string& args, const std::string& env = "") {
  std::string command = env + " '" ULVANE_PROGRAM "' " + args + " >stdout.bin 2>stderr.txt";
  int status = std::system(command.c_str());
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {code, testing_support::ReadFileBytes("stdout.bin"),
          testing_support::ReadFileBytes("stderr.txt")};
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace host_test
