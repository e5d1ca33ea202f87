// Tab compression (codes 171 to 173) and expansion (codes 174 to 176) for a tab width of 2, 4
// or 8 columns. A column counts bytes from the start of the line, so a double-byte character
// takes two columns; a tab advances to the next tab stop, k - (k mod w) + w.
#pragma once

#include <cstddef>
#include <cstdint>

// The scans the routines below run with: 16-byte vector blocks where the processor has SSE2 and
// 8-byte words elsewhere (Auto), or the words on any processor (Words), as a processor without
// SSE2 runs them. Both give the same output.
enum class TabBlocks { Auto, Words };

// Where the expansion of one line stands; zero is the start of a line.
struct TabExpansion {
  std::size_t next = 0;         // input bytes of the line consumed so far
  std::size_t column = 0;       // column of the next output byte
  std::int32_t spacesLeft = 0;  // spaces of the current tab still to be written
};

// Replaces each run of at least two spaces that reaches a tab stop by one tab. The output is
// never longer than the input; *size is the capacity on entry and the bytes produced on return.
void CompressTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, std::int32_t width, TabBlocks blocks = TabBlocks::Auto);

// Replaces each tab by the spaces up to the next tab stop, as far as the output area allows.
// *size is the capacity on entry and the bytes produced on return; `state` records where the
// line stands, so that calling again with a fresh area continues it. The line is complete when
// state.next == length and state.spacesLeft == 0.
void ExpandTabLine(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, TabExpansion& state, std::int32_t width,
                   TabBlocks blocks = TabBlocks::Auto);

// Line filters over the whole input; binary streams. False when a file cannot be opened.
bool CompressSpacesToTabs(const char* inputName, const char* outputName, std::int32_t width,
                          TabBlocks blocks = TabBlocks::Auto);
// An expanded line longer than the output buffer is written out in parts: nothing is lost.
bool ExpandTabsToSpaces(const char* inputName, const char* outputName, std::int32_t width,
                        TabBlocks blocks = TabBlocks::Auto);
