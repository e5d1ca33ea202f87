// ASCII-only character tests of the HTML converters. They do not use <cctype>, whose answers
// depend on the locale; bytes 0x80 and above are never letters here.
#pragma once

constexpr bool IsAsciiUpper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
constexpr bool IsAsciiLower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool IsAsciiLetter(unsigned char c) {
  return IsAsciiUpper(c) || IsAsciiLower(c);
}
constexpr unsigned char AsciiToLower(unsigned char c) {
  return IsAsciiUpper(c) ? static_cast<unsigned char>(c + 32) : c;
}
constexpr unsigned char AsciiToUpper(unsigned char c) {
  return IsAsciiLower(c) ? static_cast<unsigned char>(c - 32) : c;
}

// A name-start character: an ASCII letter or underscore.
constexpr bool IsNameStart(unsigned char c) {
  return IsAsciiLetter(c) || c == '_';
}
