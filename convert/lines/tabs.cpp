// Rules of this file: the column counts input bytes from the start of the line (or of the
// piece of a long line that ReadFilterLine delivers), every byte but a tab advancing it by one.
// The plain rules test the output capacity before every byte written. The kernels of
// lines_blocks.h take a whole line when its area holds the line's largest output and
// kTabBlockSlack bytes more, and the whole lines of the input window into room reserved once:
// compression the window's size and two blocks more, expansion a stream buffer.
#include "convert/lines/tabs.h"

#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/core/line_io.h"
#include "convert/lines/lines_blocks.h"

namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kSpace = 0x20;

// A width below 1 would divide by zero; such a width acts as 1.
std::size_t UsableWidth(std::int32_t width) {
  return width < 1 ? 1 : static_cast<std::size_t>(width);
}

// The plain rule of compression, for any line and capacity.
std::size_t CompressPlain(const unsigned char* line, std::size_t length, unsigned char* out,
                          std::size_t capacity, std::size_t w) {
  std::size_t produced = 0;
  std::size_t column = 0;
  std::size_t i = 0;
  while (i < length && produced < capacity) {
    unsigned char c = line[i];
    if (c == kSpace) {
      std::size_t stop = NextTabStop(column, w);
      std::size_t run = stop - column;
      // Only a run of two or more spaces that reaches the stop becomes a tab.
      bool reaches = run >= 2 && run <= length - i;
      for (std::size_t j = 1; reaches && j < run; ++j) reaches = line[i + j] == kSpace;
      if (reaches) {
        out[produced++] = kTab;
        i += run;
        column = stop;
        continue;
      }
      out[produced++] = kSpace;
      ++column;
    } else if (c == kTab) {
      out[produced++] = kTab;
      column = NextTabStop(column, w);
    } else {
      out[produced++] = c;
      ++column;
    }
    ++i;
  }
  return produced;
}

// Room the whole-line expansion kernel needs for a line of `length` bytes.
constexpr std::size_t ExpansionRoom(std::size_t length) {
  return 8 * length + kTabBlockSlack;
}

#if defined(ULVANE_SSE2_BLOCKS)
// Bytes that may be read from a line NextFilterLine delivered: a line in the input's window may
// be read on to the window's end, one in LineBuffer only up to its own end.
std::size_t Readable(const Stream& in, const unsigned char* line, std::size_t length) {
  return line == LineBuffer ? length : static_cast<std::size_t>(in.end - line);
}

// The whole lines of the input window by the kernels, straight into the output buffer; the
// input stays at the first line they leave, which the line reader then takes.
void CompressWindow(Stream& in, Stream& out, std::size_t w) {
  std::size_t n = static_cast<std::size_t>(in.end - in.pos);
  if (n > platform::kStreamBufferSize - 2 * kTabBlockSlack) {
    n = platform::kStreamBufferSize - 2 * kTabBlockSlack;
  }
  unsigned char* o = platform::ReserveBytes(out, n + 2 * kTabBlockSlack);
  if (o == nullptr) return;
  const WindowRun run = CompressTabWindowBlocks(in.pos, n, o, w);
  platform::CommitBytes(out, run.produced);
  in.pos += run.consumed;
}

void ExpandWindow(Stream& in, Stream& out, std::size_t mask) {
  unsigned char* o = platform::ReserveBytes(out, platform::kStreamBufferSize);
  if (o == nullptr) return;
  const WindowRun run = ExpandTabWindowBlocks(in.pos, static_cast<std::size_t>(in.end - in.pos), o,
                                              platform::kStreamBufferSize, mask);
  platform::CommitBytes(out, run.produced);
  in.pos += run.consumed;
}
#endif

}  // namespace

void CompressTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, std::int32_t width) {
  const std::size_t w = UsableWidth(width);
#if defined(ULVANE_SSE2_BLOCKS)
  if (UseBlocks() && *size >= kTabBlockSlack && length <= *size - kTabBlockSlack) {
    *size = CompressTabLineBlocks(line, length, length, out, w);
    return;
  }
#endif
  *size = CompressPlain(line, length, out, *size, w);
}

void ExpandTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, TabExpansion& state, std::int32_t width) {
  const std::size_t w = UsableWidth(width);
  const std::size_t capacity = *size;
#if defined(ULVANE_SSE2_BLOCKS)
  if (UseBlocks() && state.next == 0 && state.spacesLeft == 0 && w <= 8 && (w & (w - 1)) == 0 &&
      capacity >= kTabBlockSlack && length <= (capacity - kTabBlockSlack) / 8) {
    *size = ExpandTabLineBlocks(line, length, length, out, w - 1);
    state.next = length;
    state.column = *size;
    return;
  }
#endif
  std::size_t produced = 0;
  for (;;) {
    // The spaces of a tab, possibly left over from a full area.
    std::size_t spaces = static_cast<std::size_t>(state.spacesLeft);
    if (spaces > capacity - produced) spaces = capacity - produced;
    std::memset(out + produced, kSpace, spaces);
    produced += spaces;
    state.spacesLeft -= static_cast<std::int32_t>(spaces);
    if (state.spacesLeft > 0 || state.next == length || produced == capacity) break;

    // Copy the run of bytes up to the next tab, as far as it fits.
    std::size_t window = length - state.next;
    if (window > capacity - produced) window = capacity - produced;
    const unsigned char* from = line + state.next;
    const void* tab = std::memchr(from, kTab, window);
    std::size_t run = tab != nullptr
                          ? static_cast<std::size_t>(static_cast<const unsigned char*>(tab) - from)
                          : window;
    std::memcpy(out + produced, from, run);
    produced += run;
    state.next += run;
    state.column += run;
    if (tab != nullptr) {
      std::size_t stop = NextTabStop(state.column, w);
      state.spacesLeft = static_cast<std::int32_t>(stop - state.column);
      state.column = stop;
      ++state.next;
    }
  }
  *size = produced;
}

bool CompressSpacesToTabs(const char* inputName, const char* outputName, std::int32_t width) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  const std::size_t w = UsableWidth(width);
#if defined(ULVANE_SSE2_BLOCKS)
  const bool blocks = UseBlocks();
  const bool window = blocks && (w & (w - 1)) == 0;
#endif
  const unsigned char* line = nullptr;
  for (;;) {
#if defined(ULVANE_SSE2_BLOCKS)
    if (window && platform::FillWindow(*in)) CompressWindow(*in, *out, w);
#endif
    const std::size_t length = NextFilterLine(*in, &line);
    if (length == 0) break;
    LineOutput area = OutputArea(*out);
    std::size_t size = 0;
#if defined(ULVANE_SSE2_BLOCKS)
    // The usual line by the kernel, reading on into the window where the line lies in it.
    if (blocks && length <= kFilterBufferSize - kTabBlockSlack) {
      size = CompressTabLineBlocks(line, length, Readable(*in, line, length), area.area, w);
    } else
#endif
    {
      size = CompressPlain(line, length, area.area, kFilterBufferSize, w);
    }
    EmitOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool ExpandTabsToSpaces(const char* inputName, const char* outputName, std::int32_t width) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
#if defined(ULVANE_SSE2_BLOCKS)
  const std::size_t w = UsableWidth(width);
  const bool blocks = UseBlocks() && w <= 8 && (w & (w - 1)) == 0;
#endif
  const unsigned char* line = nullptr;
  for (;;) {
#if defined(ULVANE_SSE2_BLOCKS)
    if (blocks && platform::FillWindow(*in)) ExpandWindow(*in, *out, w - 1);
#endif
    const std::size_t length = NextFilterLine(*in, &line);
    if (length == 0) break;
#if defined(ULVANE_SSE2_BLOCKS)
    // The usual line by the kernel, into room for its largest expansion.
    unsigned char* room = blocks && ExpansionRoom(length) <= kFilterBufferSize
                              ? platform::ReserveBytes(*out, ExpansionRoom(length))
                              : nullptr;
    if (room != nullptr) {
      platform::CommitBytes(
          *out, ExpandTabLineBlocks(line, length, Readable(*in, line, length), room, w - 1));
      continue;
    }
#endif
    // A line of many tabs can expand past the area: it is written in as many parts as needed.
    TabExpansion state{};
    do {
      std::size_t size = kFilterBufferSize;
      LineOutput area = OutputArea(*out);
      ExpandTabLine(line, length, area.area, &size, state, width);
      EmitOutput(*out, area, size);
    } while (state.next < length || state.spacesLeft > 0);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
