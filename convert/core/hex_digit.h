// Values of the hexadecimal digits, for every converter that reads them.
#pragma once

#include <array>

// "0"-"9", "A"-"F" and "a"-"f" have their digit value, every other byte kNotHexDigit.
inline constexpr unsigned char kNotHexDigit = 0xFF;
inline constexpr std::array<unsigned char, 256> kHexDigitValues = [] {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = kNotHexDigit;
  for (int d = 0; d < 10; ++d) t['0' + d] = static_cast<unsigned char>(d);
  for (int d = 0; d < 6; ++d) {
    t['A' + d] = static_cast<unsigned char>(10 + d);
    t['a' + d] = static_cast<unsigned char>(10 + d);
  }
  return t;
}();
