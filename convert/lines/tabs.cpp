// Rules of this file: the column counts input bytes from the start of the line (or of the
// piece of a long line that ReadFilterLine delivers), every byte but a tab advancing it by one.
// The output capacity is tested before every byte written, or once for a whole line when the
// area holds 8 bytes for each of its bytes (the word-at-a-time expansion).
#include "convert/lines/tabs.h"

#include <bit>
#include <cstring>

#include "convert/core/filter_stream.h"

namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kSpace = 0x20;

// A width below 1 would divide by zero; such a width acts as 1.
std::size_t UsableWidth(std::int32_t width) {
  return width < 1 ? 1 : static_cast<std::size_t>(width);
}

// Next tab stop of column k for width w: k - (k mod w) + w, greater than k by 1 to w. For the
// widths in use, powers of two, k mod w is k & (w - 1).
std::size_t NextTabStop(std::size_t k, std::size_t w) {
  std::size_t rest = (w & (w - 1)) == 0 ? k & (w - 1) : k % w;
  return k - rest + w;
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr char kEightSpaces[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Eight bytes are examined at a time only where a word's lowest byte comes first in memory.
constexpr bool kWordScan = std::endian::native == std::endian::little;

// The high bit set in each byte of `word` that equals `byte`, and possibly in bytes above the
// lowest match: with x = word xor (byte * 0x01..01), (x - 0x01..01) & ~x & 0x80..80 is nonzero
// exactly when some byte of x is zero, and its lowest set bit marks the first such byte.
std::uint64_t MatchBits(std::uint64_t word, unsigned char byte) {
  std::uint64_t x = word ^ (kOnes * byte);
  return (x - kOnes) & ~x & kHighBits;
}

// Index of the first matching byte of a nonzero MatchBits result.
std::size_t FirstMatch(std::uint64_t bits) {
  return static_cast<std::size_t>(std::countr_zero(bits)) / 8;
}

}  // namespace

void CompressTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, std::int32_t width) {
  const std::size_t w = UsableWidth(width);
  const std::size_t capacity = *size;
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
  *size = produced;
}

namespace {

// The fast path for a line from its start when the area holds 8 bytes for every input byte:
// each tab becomes at most 8 spaces and every store writes at most 8 bytes at the output
// position, so no store passes the area. Widths are powers of two up to 8.
std::size_t ExpandWholeLine(const unsigned char* line, std::size_t length, unsigned char* out,
                            std::size_t mask) {
  std::size_t next = 0;
  std::size_t produced = 0;
  if constexpr (kWordScan) {
    while (length - next >= 8) {
      std::uint64_t word;
      std::memcpy(&word, line + next, 8);
      std::memcpy(out + produced, &word, 8);
      std::uint64_t tabs = MatchBits(word, kTab);
      if (tabs == 0) {
        next += 8;
        produced += 8;
        continue;
      }
      // The bytes before the first tab stay where they were just stored; the tab becomes the
      // spaces up to the next stop (the column is the output position).
      std::size_t before = FirstMatch(tabs);
      next += before + 1;
      produced += before;
      std::memcpy(out + produced, kEightSpaces, 8);
      produced += mask + 1 - (produced & mask);
    }
  }
  for (; next < length; ++next) {
    if (line[next] == kTab) {
      std::memcpy(out + produced, kEightSpaces, 8);
      produced += mask + 1 - (produced & mask);
    } else {
      out[produced++] = line[next];
    }
  }
  return produced;
}

}  // namespace

void ExpandTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, TabExpansion& state, std::int32_t width) {
  const std::size_t w = UsableWidth(width);
  const std::size_t capacity = *size;
  if (state.next == 0 && state.spacesLeft == 0 && w <= 8 && (w & (w - 1)) == 0 &&
      length <= capacity / 8) {
    *size = ExpandWholeLine(line, length, out, w - 1);
    state.next = length;
    state.column = *size;
    return;
  }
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
  for (std::size_t length = ReadFilterLine(in); length > 0; length = ReadFilterLine(in)) {
    std::size_t size = kFilterBufferSize;
    CompressTabLine(LineBuffer, length, OutputBuffer, &size, width);
    platform::WriteBytes(*out, OutputBuffer, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool ExpandTabsToSpaces(const char* inputName, const char* outputName, std::int32_t width) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  for (std::size_t length = ReadFilterLine(in); length > 0; length = ReadFilterLine(in)) {
    // A line of many tabs can expand past the buffer: it is written in as many parts as needed.
    TabExpansion state{};
    do {
      std::size_t size = kFilterBufferSize;
      ExpandTabLine(LineBuffer, length, OutputBuffer, &size, state, width);
      platform::WriteBytes(*out, OutputBuffer, size);
    } while (state.next < length || state.spacesLeft > 0);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
