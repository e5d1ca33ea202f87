// Rules of this file: the column counts input bytes from the start of the line (or of the
// piece of a long line that ReadFilterLine delivers), every byte but a tab advancing it by one.
// The output capacity is tested before every byte written, or once for a whole line when the
// area holds 8 bytes for each of its bytes (the word-at-a-time expansion).
#include "convert/lines/tabs.h"

#include <bit>
#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/lines/line_output.h"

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

namespace {

// Length of the run of spaces at `from`, at least 1.
std::size_t SpaceRun(const unsigned char* from, std::size_t length) {
  std::size_t n = 1;
  if constexpr (kWordScan) {
    while (length - n >= 8) {
      std::uint64_t word;
      std::memcpy(&word, from + n, 8);
      std::uint64_t others = word ^ (kOnes * kSpace);
      if (others != 0) return n + FirstMatch(others);
      n += 8;
    }
  }
  while (n < length && from[n] == kSpace) ++n;
  return n;
}

// The high bit of each byte of `word` that equals `byte`, and of no other: with
// x = word xor (byte * 0x01..01), ((x & 0x7F..7F) + 0x7F..7F) | x has the high bit of a byte
// clear exactly when that byte of x is zero, and no carry crosses a byte.
std::uint64_t ExactMatchBits(std::uint64_t word, unsigned char byte) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  std::uint64_t x = word ^ (kOnes * byte);
  return ~(((x & kLow7) + kLow7) | x) & kHighBits;
}

// The bytes the compression has to look at: a tab, or a space followed by a space. Every other
// byte, a single space included, is copied and advances the column by one.
bool IsCompressionStop(const unsigned char* line, std::size_t i, std::size_t length) {
  return line[i] == kTab || (line[i] == kSpace && i + 1 < length && line[i + 1] == kSpace);
}

// The fast path when the area holds the whole line (the output is never longer than the
// input). Between stops the output is the input: eight bytes at a time are stored before they
// are examined (the output position never passes the input position, so the store stays in
// the area). The column is the input position plus `ahead`, which only a tab changes.
std::size_t CompressWholeLine(const unsigned char* line, std::size_t length, unsigned char* out,
                              std::size_t w) {
  std::size_t produced = 0;
  std::size_t ahead = 0;
  std::size_t i = 0;
  for (;;) {
    if constexpr (kWordScan) {
      while (length - i >= 9) {
        std::uint64_t word;
        std::uint64_t next;  // the same bytes one on, for space pairs
        std::memcpy(&word, line + i, 8);
        std::memcpy(&next, line + i + 1, 8);
        std::memcpy(out + produced, &word, 8);
        std::uint64_t stops = (ExactMatchBits(word, kSpace) & ExactMatchBits(next, kSpace)) |
                              ExactMatchBits(word, kTab);
        std::size_t run = stops != 0 ? FirstMatch(stops) : 8;
        i += run;
        produced += run;
        if (stops != 0) break;
      }
    }
    while (i < length && !IsCompressionStop(line, i, length)) out[produced++] = line[i++];
    if (i == length) return produced;
    std::size_t column = i + ahead;
    if (line[i] == kTab) {
      out[produced++] = kTab;
      ++i;
      ahead = NextTabStop(column, w) - i;
      continue;
    }
    // A run of r spaces: while the next stop is two or more columns on and within the run, the
    // spaces up to it become a tab; a stop one column on takes a space. Once the next stop lies
    // beyond the run, no later space of the run reaches one either. After the first stop the
    // stops are w apart: (r - first) / w of them within the run, then the rest as spaces.
    std::size_t r = SpaceRun(line + i, length - i);
    i += r;
    std::size_t first = NextTabStop(column, w) - column;
    std::size_t tabs = 0;
    std::size_t spaces = r;
    if (first <= r) {
      out[produced++] = first >= 2 ? kTab : kSpace;
      std::size_t rest = r - first;
      tabs = rest / w;
      spaces = rest - tabs * w;
    }
    const unsigned char fill = w >= 2 ? kTab : kSpace;
    for (; tabs > 0; --tabs) out[produced++] = fill;
    for (; spaces > 0; --spaces) out[produced++] = kSpace;
    column += r;
    ahead = column - i;
  }
}

}  // namespace

void CompressTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, std::int32_t width) {
  const std::size_t w = UsableWidth(width);
  const std::size_t capacity = *size;
  if (length <= capacity) {
    *size = CompressWholeLine(line, length, out, w);
    return;
  }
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
  const unsigned char* line = nullptr;
  for (std::size_t length = NextFilterLine(*in, &line); length > 0;
       length = NextFilterLine(*in, &line)) {
    std::size_t size = kFilterBufferSize;
    LineOutput area = OutputArea(*out);
    CompressTabLine(line, length, area.area, &size, width);
    EmitOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool ExpandTabsToSpaces(const char* inputName, const char* outputName, std::int32_t width) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  const std::size_t w = UsableWidth(width);
  const bool maskWidth = w <= 8 && (w & (w - 1)) == 0;
  const unsigned char* line = nullptr;
  for (std::size_t length = NextFilterLine(*in, &line); length > 0;
       length = NextFilterLine(*in, &line)) {
    // The usual line, expanded at once into room for 8 bytes per input byte, as ExpandTabLine
    // does with such an area.
    unsigned char* room = maskWidth && length <= kFilterBufferSize / 8
                              ? platform::ReserveBytes(*out, 8 * length)
                              : nullptr;
    if (room != nullptr) {
      platform::CommitBytes(*out, ExpandWholeLine(line, length, room, w - 1));
      continue;
    }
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
