// Comment filters for program source text (codes 231 and 232), one byte scanner shared by both.
// Double-quoted strings are copied as text; single quotes are not recognised. The scanner does
// not pair Shift-JIS bytes: a trail byte 0x5C acts as a backslash.
#pragma once

#include <cstdint>

// Removes block comments and line comments; the LFs inside them stay, their CRs go.
// False when a file cannot be opened.
bool StripSourceComments(const char* inputName, const char* outputName);
// Rewrites every line comment as a block comment ending before the CR or LF that ends it; block
// comments are copied as text. False when a file cannot be opened.
bool ConvertLineComments(const char* inputName, const char* outputName);
