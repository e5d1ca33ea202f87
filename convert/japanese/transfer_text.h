// Line decoders for mail transfer encodings (codes 411 and 412): uudecode and quoted-printable.
// The decoded bytes are written as they are; there is no character-set conversion here.
#pragma once

#include <cstddef>
#include <cstdint>

// A line read holds at most this many bytes, its LF included (a longer line arrives in pieces).
inline constexpr std::size_t kTransferLineBytes = 4095;
// Each line is decoded into a work area of this size, more than a line can yield.
inline constexpr std::size_t kTransferWorkBytes = 8192;

// 411: skips the first (begin) line, decodes uuencoded lines up to the first empty line or the
// "end" line. 412: decodes every line as quoted-printable. The input is read in text mode (CR LF
// arrives as LF, 0x1A ends it), the output written in binary mode. False when a stream cannot
// be opened; otherwise true with FilterStatus 0.
bool DecodeTransferText(const char* inputName, const char* outputName, std::int32_t code);

// Decodes one uuencoded line: a count character, then groups of four characters of three bytes
// each. `size` is in-out: the capacity on entry, the bytes produced on return. Writes the first
// `count` bytes the line yields (all it yields when that is fewer). False when they do not fit
// (the bytes that fit are produced).
bool DecodeUuLine(const unsigned char* line, std::size_t length, unsigned char* out,
                  std::size_t* size);

// Decodes one quoted-printable line: "=" and two characters become one byte, "=" before the
// line end (or as the last byte) is a soft line break, every other byte is copied. `size` as
// above; false when the output does not fit (the bytes that fit are produced).
bool DecodeQuotedLine(const unsigned char* line, std::size_t length, unsigned char* out,
                      std::size_t* size);

// 0-9 for the digits, 10-15 for A-F and a-f, 0 for any other character.
unsigned char HexDigitValue(unsigned char c);
// The byte 16 x high + low of two hexadecimal digit characters.
unsigned char HexPairValue(unsigned char high, unsigned char low);
