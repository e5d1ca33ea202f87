// Checks and conversions of the texts a user hands to the host: UTF-8 against Shift-JIS, and
// where in a text a byte stands, for messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
// `*firstBad` gets the offset of the first byte that is not, when given.
bool IsUtf8(std::string_view text, std::size_t* firstBad = nullptr);

// Whether every byte of `text` belongs to a Shift-JIS character: ASCII, half-width katakana
// 0xA1-0xDF, or a lead byte 0x81-0x9F, 0xE0-0xFC followed by a trail byte 0x40-0x7E, 0x80-0xFC.
bool IsShiftJis(std::string_view text);

// Whether `text` holds a byte of 0x80 or more.
bool HasNonAscii(std::string_view text);

// Line (counted from 1, by LF) and column (UTF-8 characters from 1) of the byte at `offset`.
struct TextPosition {
  std::size_t line;
  std::size_t column;
};
TextPosition PositionInUtf8(std::string_view text, std::size_t offset);

// UTF-8 to code page 932. On failure false, with `*badOffset` at the first character that is not
// UTF-8 or has no Shift-JIS form and `*badLength` its length in bytes.
bool Utf8TextToShiftJis(std::string_view utf8, std::string* sjis, std::size_t* badOffset,
                        std::size_t* badLength);

// "line 3, column 7: U+00E9 has no Shift-JIS form", or "...: byte 0xFF is not UTF-8".
std::string DescribeUtf8Failure(std::string_view utf8, std::size_t badOffset,
                                std::size_t badLength);
