// The exception that a failed platform file call raises out of the data-exchange exports.
#pragma once

#include <stdexcept>
#include <string>

// Default visibility keeps the type one type for a host that catches it across the module
// boundary on ELF systems (the plug-ins hide everything else).
#if defined(_WIN32)
#define ULVANE_EXCEPTION_TYPE
#else
#define ULVANE_EXCEPTION_TYPE __attribute__((visibility("default")))
#endif

class ULVANE_EXCEPTION_TYPE FileError : public std::runtime_error {
 public:
  FileError(const std::string& cause, const std::string& fileName)
      : std::runtime_error(cause + ": " + fileName), cause_(cause), fileName_(fileName) {}
  // The system's reason for the failure, and the file it concerns.
  const std::string& cause() const { return cause_; }
  const std::string& fileName() const { return fileName_; }

 private:
  std::string cause_;
  std::string fileName_;
};
