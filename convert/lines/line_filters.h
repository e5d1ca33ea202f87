// Line filters that drop lines: blank-line removal (code 211) and semicolon-comment removal
// (code 221). Both judge each line read on its own, its line end included, in binary streams.
#pragma once

#include <cstddef>
#include <cstdint>

// True when every byte of the line is a space, tab, CR or LF; an empty line is blank. Any other
// byte, a NUL or a full-width space included, makes the line visible.
bool IsBlankLine(const unsigned char* line, std::size_t length);

// The part of a line that StripSemicolonComments keeps: the bytes before its first semicolon or
// LF (or all of it), followed by one LF. *size is the capacity on entry and the bytes produced on
// return: 0 when the line is dropped (nothing before that point, or only spaces and tabs).
void StripSemicolonLine(const unsigned char* line, std::size_t length, unsigned char* out,
                        std::size_t* size);

// Writes every line that is not blank, unchanged. False when a file cannot be opened.
bool RemoveBlankLines(const char* inputName, const char* outputName);
// Cuts every line at its first semicolon and drops the lines left with only spaces and tabs.
// False when a file cannot be opened.
bool StripSemicolonComments(const char* inputName, const char* outputName);
