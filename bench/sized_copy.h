// The I/O limit of a converter whose output is not the size of its input: a copy through the
// same buffered streams that reads the whole input and writes `scale` bytes for each byte read
// (each block repeated or cut), so the file system sees the converter's own sizes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "platform/stream.h"

inline bool CopyScaled(const char* inputName, const char* outputName, double scale) {
  platform::Stream* in = platform::OpenStream(inputName, "rb");
  platform::Stream* out = platform::OpenStream(outputName, "wb");
  bool ok = in != nullptr && out != nullptr;
  static std::vector<unsigned char> block(1 << 16);
  double owed = 0;
  for (std::size_t n; ok && (n = platform::ReadBytes(*in, block.data(), block.size())) > 0;) {
    owed += static_cast<double>(n) * scale;
    while (owed >= 1) {
      std::size_t part = owed < static_cast<double>(n) ? static_cast<std::size_t>(owed) : n;
      platform::WriteBytes(*out, block.data(), part);
      owed -= static_cast<double>(part);
    }
  }
  if (in != nullptr) platform::CloseStream(in);
  if (out != nullptr) platform::CloseStream(out);
  return ok;
}

// Output bytes per input byte of one run of `convert`. The run's output is removed and the
// disk brought up to date before this returns, so that the next measurement pays neither for
// writing it back nor for dropping it (a dump writes five times its input).
template <typename Convert>
double OutputScale(const std::filesystem::path& input, const std::filesystem::path& output,
                   Convert convert) {
  convert(input.c_str(), output.c_str());
  const double scale = static_cast<double>(std::filesystem::file_size(output)) /
                       static_cast<double>(std::filesystem::file_size(input));
  std::filesystem::remove(output);
  ::sync();
  return scale;
}
