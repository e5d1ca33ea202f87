// Base64 coding of the whole text (codes 414, 416) and decoding of the ISO-2022-JP encoded
// words of mail headers (413). Base64 is the base64 of MIME (RFC 2045).
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/japanese/kanji_code.h"

// 414 and 416 read the input in blocks of this size and convert each into a work area.
inline constexpr std::size_t kBase64BlockBytes = 144;
inline constexpr std::size_t kBase64WorkBytes = 256;
// 413 gathers the decoded bytes of an encoded word in a work area of this size.
inline constexpr std::size_t kWordAreaBytes = 1024;

// The decoder's carried state; zero is the initial state.
struct Base64State {
  std::uint8_t partialBits = 0;  // bits of a byte begun, already shifted into place
  std::uint8_t bitCount = 0;     // how many bits of it are filled: 0, 2, 4 or 6
};

// The state of 413 carried from line to line; zero is the initial state.
struct EncodedWordState {
  bool insideWord = false;  // a word was opened and not yet closed
  Base64State base64;
  KanjiState kanji;  // for the JIS text of the words
  // An escape sequence that a line's part of a word left unfinished (ESC, or ESC and "$" or
  // "("); it goes before the bytes of the word's next part.
  std::uint8_t heldCount = 0;
  std::uint8_t held[2] = {};
};

// 416: the whole input as base64 on one line, no line break at all.
bool EncodeBase64(const char* inputName, const char* outputName);
// 414: the whole input decoded from base64; characters outside the alphabet are skipped.
bool DecodeBase64(const char* inputName, const char* outputName);
// 413: ISO-2022-JP encoded words ("=?ISO-2022-JP?B?" ... "?=", any letter case) and JIS escape
// sequences of the plain text become Shift-JIS; everything else is copied.
bool DecodeMimeHeader(const char* inputName, const char* outputName);

// Encodes `count` bytes; "=" pads the last group. `size` is in-out: the capacity on entry, the
// characters produced on return. False when they do not all fit (whole groups that fit are
// produced).
bool EncodeBase64Block(const unsigned char* bytes, std::size_t count, unsigned char* out,
                       std::size_t* size);

// Decodes `count` characters with the carried state; "=" clears the state, characters outside
// the alphabet are skipped. `size` in-out as above. False with FilterStatus -3 and no output
// when given no characters; false with -2 when the output fills before all characters are
// used (the state is that before the first character not used); otherwise true with 0.
bool DecodeBase64Text(const unsigned char* chars, std::size_t count, unsigned char* out,
                      std::size_t* size, std::uint8_t* partialBits, std::uint8_t* bitCount);

// Decodes the encoded words of one line of Shift-JIS text. `size` in-out as above. False with
// FilterStatus -2 when the output fills (what fits is produced); otherwise true.
bool DecodeEncodedWords(const unsigned char* line, std::size_t length, unsigned char* out,
                        std::size_t* size, EncodedWordState& state);
