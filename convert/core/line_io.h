// Line I/O of the line filters: the next input line, read in place from the input stream's
// window where it lies whole there, and the area a line routine writes its converted line to.
#pragma once

#include <cstddef>

#include "convert/core/filter_stream.h"

// The next line of the input, exactly as ReadFilterLine reads it: its LF included and at most
// kMaxLineBytes bytes, or length 0 at the end of the input. *line points to it in the stream's
// window when it lies whole there (not zero-terminated, valid until the next read), else to
// LineBuffer, into which it was read.
inline std::size_t NextFilterLine(Stream& in, const unsigned char** line) {
  return platform::NextLine(in, LineBuffer, kFilterBufferSize, line);
}

// Where a line routine puts the converted form of a line: straight into the output stream's
// buffer when the stream is binary, otherwise into OutputBuffer and from there through
// WriteBytes. The routine sees an area of kFilterBufferSize bytes either way, so its output is
// the same.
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
