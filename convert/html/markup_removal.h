// Line filters that thin out HTML and leave everything else byte for byte: comment removal
// (code 341) and markup cleaning (342: comments and marked sections, span elements with their
// content, ruby and end-ruby tags, style attributes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/html/tag_entities.h"

// Line routines. `*size` is the capacity on entry and the bytes produced on return; a line only
// ever shrinks. `mode` is carried from line to line, Text at the start of a conversion.

// Removes "<!-" ... "-->" comments; uses the modes Text and Comment.
void StripCommentsLine(const unsigned char* line, std::size_t length, unsigned char* out,
                       std::size_t* size, MarkupMode& mode);

// Removes comments and marked sections ("<!-" or "<![" up to "-->" or "]>"), span elements with
// their content up to the first end-span tag, ruby and end-ruby tags, and the style attribute of
// every other tag. A double-byte Shift-JIS character inside a section is skipped whole, so its
// trail byte never reads as "]".
void CleanMarkupLine(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size, MarkupMode& mode);

// Whole-file converters in binary streams: -1 when a stream cannot be opened (FilterStatus -21
// or -31), 1 after the conversion (FilterStatus 0).
std::int32_t ConvertStripComments(const char* inputName, const char* outputName);
std::int32_t ConvertCleanMarkup(const char* inputName, const char* outputName);
