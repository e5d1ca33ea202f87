// Line filters that rewrite HTML one line at a time, without a document model: tag-name case
// (codes 311, 312; tag_case.cpp, with the tag words), entity escaping (313 to 315; entities.cpp)
// and HTML to plain text (321, 322; html_text.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Where an HTML line scanner stands; carried from line to line, Text at the start. The comment
// and markup removal adds OpenSpan and RubyTag.
enum class MarkupMode : std::uint8_t {
  Text = 0,
  Tag,
  Comment,
  OpenSpan,  // inside a span element being removed, its end tag not seen yet
  RubyTag,   // inside a ruby or end-ruby tag, its ">" not seen yet
};

// Position of the scan inside a tag; carried with MarkupMode, BeforeName whenever a tag closes.
enum class TagScanState : std::uint8_t {
  BeforeName = 0,
  InName,
  AfterName,
  AfterEquals,
  InBareValue,
  InDoubleQuoted,
  InSingleQuoted,
};

// Which characters EscapeEntities replaces.
using EscapeFlags = std::uint32_t;
inline constexpr EscapeFlags kEscapeLess = 0x01;     // "<" -> "&lt;"
inline constexpr EscapeFlags kEscapeGreater = 0x02;  // ">" -> "&gt;"
inline constexpr EscapeFlags kEscapeAmp = 0x04;      // "&" -> "&amp;"
inline constexpr EscapeFlags kEscapeQuote = 0x08;    // '"' -> "&quot;"
inline constexpr EscapeFlags kEscapeSpace = 0x10;    // " " -> "&nbsp;"
inline constexpr EscapeFlags kEscapeMarkup = 0x07;   // code 313 and the pages
inline constexpr EscapeFlags kEscapeQuotes = 0x0F;   // code 314
inline constexpr EscapeFlags kEscapeAll = 0x1F;      // code 315

// The replacements of EscapeEntities, one row per EscapeFlags bit in the order of the bits.
// Each text is padded to eight bytes, so that one fixed-size copy writes it where the room
// allows.
struct EscapeReplacement {
  unsigned char character;
  EscapeFlags bit;
  char text[8];
  std::size_t length;
};
inline constexpr EscapeReplacement kEscapeReplacements[] = {
    {'<', kEscapeLess, "&lt;", 4},    {'>', kEscapeGreater, "&gt;", 4},
    {'&', kEscapeAmp, "&amp;", 5},    {'"', kEscapeQuote, "&quot;", 6},
    {' ', kEscapeSpace, "&nbsp;", 6},
};

// Line routines. `*size` is the capacity on entry and the bytes produced on return; an empty
// line produces nothing. No routine writes past the capacity.

// 311: tag and attribute names to upper case; 312: to lower case. Values, text and comments
// stay; a double-byte Shift-JIS character inside a tag is kept whole.
void ChangeTagCase(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, MarkupMode& mode, TagScanState& tagState, std::int32_t code);

// Replaces the characters selected by `flags` by their entities. A replacement that does not
// fit in what is left of the capacity ends the line there: no entity is ever cut in half.
void EscapeEntities(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, EscapeFlags flags);

// 321: drops tags and comments and decodes "&lt;", "&gt;", "&nbsp;", "&amp;", "&quot;" in any
// letter case; 322 also turns each "br" tag into CR LF.
void DecodeHtmlLine(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, MarkupMode& mode, std::int32_t code);

// Longest word ReadTagWord keeps, its terminator not counted.
inline constexpr std::size_t kTagWordMax = 255;

// Reads one word from `start`, never looking at `end` or beyond, into `word` (at least
// kTagWordMax + 1 bytes, zero-terminated). Spaces, tabs and LFs before the word are skipped; the
// word ends at a zero byte, a byte of `stopSet` (a zero-terminated string), a space, tab or LF,
// `end`, or after kTagWordMax bytes. Returns where reading stopped. CR is part of a word.
const unsigned char* ReadTagWord(const unsigned char* start, const unsigned char* end, char* word,
                                 const char* stopSet);

// True when the zero-terminated `word` equals `name` ignoring ASCII case.
bool WordIs(const char* word, const char* name);

// Whole-file converters in binary streams: -1 when a stream cannot be opened (FilterStatus -21
// or -31), 1 after the conversion (FilterStatus 0).
std::int32_t ConvertHtmlLines(const char* inputName, const char* outputName, std::int32_t code);
// Writes every converted line except those left empty or holding only a line end.
std::int32_t ConvertHtmlToText(const char* inputName, const char* outputName, std::int32_t code);
