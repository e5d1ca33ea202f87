// Tab compression (codes 171 to 173) and expansion (codes 174 to 176) for a tab width of 2, 4
// or 8 columns. A column counts bytes from the start of the line, so a double-byte character
// takes two columns; a tab advances to the next tab stop, k - (k mod w) + w.
#pragma once

#include <cstddef>
#include <cstdint>

// The next tab stop of column k for width w (at least 1): k - (k mod w) + w, greater than k by
// 1 to w. For the widths in use, powers of two, k mod w is k & (w - 1).
inline std::size_t NextTabStop(std::size_t k, std::size_t w) {
  const std::size_t rest = (w & (w - 1)) == 0 ? k & (w - 1) : k % w;
  return k - rest + w;
}

// Where the expansion of one line stands; zero is the start of a line.
struct TabExpansion {
  std::size_t next = 0;         // input bytes of the line consumed so far
  std::size_t column = 0;       // column of the next output byte
  std::int32_t spacesLeft = 0;  // spaces of the current tab still to be written
};

// Replaces each run of at least two spaces that reaches a tab stop by one tab. The output is
// never longer than the input; *size is the capacity on entry and the bytes produced on return.
void CompressTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, std::int32_t width);

// Replaces each tab by the spaces up to the next tab stop, as far as the output area allows.
// *size is the capacity on entry and the bytes produced on return; `state` records where the
// line stands, so that calling again with a fresh area continues it. The line is complete when
// state.next == length and state.spacesLeft == 0.
void ExpandTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, TabExpansion& state, std::int32_t width);

// Line filters over the whole input; binary streams. False when a file cannot be opened.
bool CompressSpacesToTabs(const char* inputName, const char* outputName, std::int32_t width);
// An expanded line longer than the output buffer is written out in parts: nothing is lost.
bool ExpandTabsToSpaces(const char* inputName, const char* outputName, std::int32_t width);
