// Where a line filter of this folder puts the converted form of a line: straight into the
// output stream's buffer when the stream is binary, otherwise into OutputBuffer and from there
// through WriteBytes. The line routine sees an area of kFilterBufferSize bytes either way, so
// its output is the same.
#pragma once

#include <cstddef>

#include "convert/core/filter_stream.h"

struct LineOutput {
  unsigned char* area;
  bool direct;
};

inline LineOutput OutputArea(Stream& out) {
  unsigned char* direct = platform::ReserveBytes(out, kFilterBufferSize);
  return direct != nullptr ? LineOutput{direct, true} : LineOutput{OutputBuffer, false};
}

// Writes the `size` bytes the routine produced in `area`.
inline void EmitOutput(Stream& out, const LineOutput& area, std::size_t size) {
  if (area.direct) {
    platform::CommitBytes(out, size);
  } else {
    platform::WriteBytes(out, area.area, size);
  }
}

// The next line of the input, as ReadFilterLine reads it; *line points to it, in LineBuffer or
// in the stream's window (valid until the next read).
inline std::size_t NextFilterLine(Stream& in, const unsigned char** line) {
  return platform::NextLine(in, LineBuffer, kFilterBufferSize, line);
}
