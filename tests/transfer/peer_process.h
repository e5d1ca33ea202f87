// Running the reference tools of the differential tests as child processes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace transfer_tests {

// True when `program` can be found on the search path.
inline bool HavePeer(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command line in the current directory; true when it exits with status 0.
inline bool RunPeer(const std::string& commandLine) {
  return std::system(commandLine.c_str()) == 0;
}

// Reproducible random bytes.
inline std::string RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(count, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace transfer_tests
