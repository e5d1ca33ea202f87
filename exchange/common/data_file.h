// A data file of another tool, opened for reading with no sharing and read forward through a
// buffer. Read errors of the platform raise FileError; the end of the file is a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

struct DataFile {
  platform::File* file = nullptr;
  std::string name;            // the path, for errors
  std::uint64_t size = 0;      // the size when opened: bounds every allocation from the file
  std::uint64_t consumed = 0;  // bytes handed out so far
  std::vector<char> buffer;    // bytes read ahead
  std::size_t pos = 0;         // next byte in buffer
  std::size_t end = 0;         // end of the valid bytes in buffer

  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile();  // closes the file, also when an exception leaves the reader
};

// Opens `path` with no sharing; false when it does not open (missing, no access, held open).
bool OpenDataFile(DataFile& f, const std::string& path);
void CloseDataFile(DataFile& f);

// Makes at least one unread byte available in the buffer; false at the end of the file.
bool FillDataFile(DataFile& f);
// One byte; false at the end of the file.
bool ReadDataByte(DataFile& f, unsigned char* byte);
// Steps back over the byte that the last ReadDataByte returned.
void UnreadDataByte(DataFile& f);
// Up to `count` bytes; the number read, smaller than `count` only at the end of the file.
std::size_t ReadDataBytes(DataFile& f, char* out, std::size_t count);
// Bytes between the position and the end the file had when opened.
inline std::uint64_t DataBytesLeft(const DataFile& f) {
  return f.consumed < f.size ? f.size - f.consumed : 0;
}
// Reads bytes up to and including the next `stop` byte; false when the file ends first.
bool SkipPastByte(DataFile& f, unsigned char stop);
// A little-endian signed 32-bit integer; false when fewer than 4 bytes are left.
bool ReadInt32Le(DataFile& f, std::int32_t* value);
