#include "host/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "platform/file.h"
#include "platform/host_os.h"

namespace {

// Set once a write to standard output failed; the failure is reported once.
bool outputFailed = false;

bool ReportOutputFailure(int error) {
  if (!outputFailed) {
    std::cerr << "ulvane: cannot write standard output: "
              << (error != 0 ? std::strerror(error) : "write error") << "\n";
  }
  outputFailed = true;
  return false;
}

}  // namespace

std::string SystemErrorText() {
  return std::strerror(errno);
}

bool WriteToStandardOutput(std::string_view data) {
  if (outputFailed) return false;
  errno = 0;
  if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() || std::ferror(stdout))
    return ReportOutputFailure(errno);
  return true;
}

bool ReplaceFileContent(const std::string& path, std::string_view data) {
  // A name of this run's own beside the target, so that the rename stays on one volume.
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
  std::string temp = path + suffix;
  platform::HoldInterrupts(true);
  platform::RemoveOnInterrupt({temp});
  platform::File* f = platform::OpenForWriting(temp.c_str(), platform::FileShare::Exclusive);
  platform::HoldInterrupts(false);
  if (f == nullptr) {
    platform::RemoveOnInterrupt({});
    std::cerr << "ulvane: cannot create " << temp << ": " << platform::LastFileErrorText() << "\n";
    return false;
  }
  bool written = platform::WriteToFile(f, data.data(), data.size());
  std::string error = written ? "" : platform::LastFileErrorText();
  if (!platform::CloseFile(f) && written) {
    written = false;
    error = platform::LastFileErrorText();
  }
  if (written && !platform::ReplaceFileWith(temp.c_str(), path.c_str())) {
    written = false;
    error = platform::LastFileErrorText();
  }
  platform::HoldInterrupts(true);
  if (!written) platform::DeleteFileAt(temp.c_str());
  platform::RemoveOnInterrupt({});
  platform::HoldInterrupts(false);
  if (!written) {
    std::cerr << "ulvane: cannot write " << path << ": " << error << "\n";
  }
  return written;
}

bool FinishStandardOutput() {
  // std::cout writes through stdout, whose flush may be the one that fails.
  errno = 0;
  std::cout.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout.good())
    return ReportOutputFailure(errno);
  return !outputFailed;
}
