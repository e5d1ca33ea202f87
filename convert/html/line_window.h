// Line-at-a-time filtering without copies: the line routines of the HTML filters read a line
// where it lies in the input stream's buffered window and, when the output stream has room,
// write straight into its buffer. The lines are exactly those ReadFilterLine delivers.
#pragma once

#include <cstddef>
#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/core/line_io.h"
#include "convert/html/markup_chars.h"

// Where the last LF of [begin, end) lies, or nullptr: the kernel takes whole blocks from the
// end where `blocks` says so, the plain rule goes back a byte at a time.
inline const unsigned char* FindLastLf(const unsigned char* begin, const unsigned char* end,
                                       bool blocks) {
  const unsigned char* p = end;
#if defined(ULVANE_SSE2_BLOCKS)
  if (blocks) {
    if (const unsigned char* lf = FindLastLfBlocks(begin, end, &p)) return lf;
  }
#endif
  while (p > begin) {
    if (*--p == '\n') return p;
  }
  return nullptr;
}

// The next lines of the input, each exactly as NextFilterLine delivers it, in one run of at
// most `limit` bytes (at most kMaxLineBytes): the window's whole lines up to the last LF within
// `limit` bytes of it, or else the one next line, which may be longer. Length 0 at the end of
// the input. For routines whose output over a run is that of its lines one after another.
inline std::size_t NextFilterLines(Stream& input, const unsigned char** lines, std::size_t limit,
                                   bool blocks) {
  const std::size_t available = static_cast<std::size_t>(input.end - input.pos);
  const std::size_t span = available < limit ? available : limit;
  if (const unsigned char* lf = FindLastLf(input.pos, input.pos + span, blocks)) {
    *lines = input.pos;
    const auto length = static_cast<std::size_t>(lf - input.pos) + 1;
    input.pos += length;
    return length;
  }
  return NextFilterLine(input, lines);
}

// Where a line routine writes one converted line of up to kFilterBufferSize bytes: the output
// stream's buffer when it is binary and has that much room, else OutputBuffer.
inline unsigned char* LineOutputArea(Stream& output) {
  const bool direct =
      !output.text && static_cast<std::size_t>(output.end - output.pos) >= kFilterBufferSize;
  return direct ? output.pos : OutputBuffer;
}

// Emits the `size` bytes a line routine produced in the area LineOutputArea gave.
inline void EmitLineOutput(Stream& output, const unsigned char* area, std::size_t size) {
  if (area == output.pos) {
    output.pos += size;
  } else {
    platform::WriteBytes(output, area, size);
  }
}
