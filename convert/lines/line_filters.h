// Line filters that drop lines: blank-line removal (code 211) and semicolon-comment removal
// (code 221). Both judge each line read on its own, its line end included, in binary streams.
#pragma once

#include <cstddef>
#include <cstdint>

// True when every byte of the line is a space, tab, CR or LF; an empty line is blank. Any other
// byte, a NUL or a full-width space included, makes the line visible.
bool IsBlankLine(const unsigned char* line, std::size_t length);

// Where StripSemicolonComments stands in a line that arrives in several pieces (a line longer
// than 16383 bytes); zero is the start of a line.
struct SemicolonLine {
  bool continued = false;  // the previous piece ended inside this line, without its LF
  bool kept = false;       // an earlier piece of this line has been written
  bool comment = false;    // the comment of this line began in an earlier piece
};

// The part of one piece that StripSemicolonComments keeps: the bytes before its first semicolon
// or LF, followed by one LF; a piece without either is kept without an LF, which the rest of the
// line (or the end of the input) supplies. A line with nothing but spaces and tabs before that
// point is dropped; a CR counts as visible. *size is the capacity on entry and the bytes produced
// on return.
void StripSemicolonLine(const unsigned char* line, std::size_t length, unsigned char* out,
                        std::size_t* size, SemicolonLine& state);

// Writes every line that is not blank, unchanged; the later pieces of a long line go with its
// first written piece. False when a file cannot be opened.
bool RemoveBlankLines(const char* inputName, const char* outputName);
// Cuts every line at its first semicolon and drops the lines left with only spaces and tabs.
// False when a file cannot be opened.
bool StripSemicolonComments(const char* inputName, const char* outputName);
