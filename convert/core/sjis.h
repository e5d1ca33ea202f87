// Byte classes of Shift-JIS, shared by every converter that walks its double-byte units.
#pragma once

// Whether b may lead a double-byte unit: 0x81-0x9F or 0xE0-0xFC. b ^ 0x20 maps these two
// ranges, and only them, onto 0xA1-0xDC, so one unsigned compare tests both without a branch.
inline constexpr bool IsShiftJisLead(unsigned char b) {
  return static_cast<unsigned char>((b ^ 0x20) - 0xA1) < 0x3C;
}

// Whether b may follow a lead byte as the second byte of a unit: 0x40-0x7E or 0x80-0xFC.
inline constexpr bool IsShiftJisTrail(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}
