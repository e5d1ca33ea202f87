#include "host/text_forms.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/text_encoding.h"

namespace {

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 character at `i`, or 0 when none starts there
// (RFC 3629: 80-BF trail bytes, E0 needs A0-BF, ED 80-9F, F0 90-BF, F4 80-8F).
std::size_t Utf8CharLength(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (!IsContinuation(at(i + k))) return 0;
  }
  return n;
}

std::size_t NextCharStart(std::string_view s, std::size_t i) {
  ++i;
  while (i < s.size() && IsContinuation(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace

bool IsUtf8(std::string_view text, std::size_t* firstBad) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = Utf8CharLength(text, i);
    if (n == 0) {
      if (firstBad != nullptr) *firstBad = i;
      return false;
    }
    i += n;
  }
  return true;
}

bool IsShiftJis(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) {
      ++i;
      continue;
    }
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (!lead || i + 1 == text.size()) return false;
    auto t = static_cast<unsigned char>(text[i + 1]);
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
    i += 2;
  }
  return true;
}

bool HasNonAscii(std::string_view text) {
  // Four words of eight bytes at a time: a text of megabytes of ASCII is scanned whole.
  std::size_t i = 0;
  for (; i + 32 <= text.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, text.data() + i, 32);
    if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) return true;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

TextPosition PositionInUtf8(std::string_view text, std::size_t offset) {
  TextPosition at{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if (!IsContinuation(c)) {
      ++at.column;
    }
  }
  return at;
}

bool Utf8TextToShiftJis(std::string_view utf8, std::string* sjis, std::size_t* badOffset,
                        std::size_t* badLength) {
  std::size_t bad = 0;
  if (!IsUtf8(utf8, &bad)) {
    *badOffset = bad;
    *badLength = 1;
    return false;
  }
  if (platform::Utf8ToShiftJis(utf8, sjis)) return true;
  // Some character has no Shift-JIS form. Code page 932 keeps no state, so pieces convert
  // on their own: halve the piece known to hold the first such character until it is one
  // character long. [0, lo) converts; [lo, hi) does not.
  std::size_t lo = 0, hi = utf8.size();
  std::string scratch;
  for (;;) {
    std::size_t next = NextCharStart(utf8, lo);
    if (next >= hi) break;
    std::size_t mid = lo + (hi - lo) / 2;
    while (mid > lo && IsContinuation(static_cast<unsigned char>(utf8[mid]))) --mid;
    if (mid <= lo) mid = next;
    if (platform::Utf8ToShiftJis(utf8.substr(lo, mid - lo), &scratch)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  *badOffset = lo;
  *badLength = NextCharStart(utf8, lo) - lo;
  return false;
}

std::string DescribeUtf8Failure(std::string_view utf8, std::size_t badOffset,
                                std::size_t badLength) {
  TextPosition at = PositionInUtf8(utf8, badOffset);
  char what[64];
  std::size_t n = badOffset < utf8.size() ? Utf8CharLength(utf8, badOffset) : 0;
  if (n == 0 || n != badLength) {
    std::snprintf(what, sizeof what, "byte 0x%02X is not UTF-8",
                  badOffset < utf8.size() ? static_cast<unsigned char>(utf8[badOffset]) : 0u);
  } else {
    // Drop the marker bits of the lead byte, then take six bits of each trail byte.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t cp = static_cast<unsigned char>(utf8[badOffset]) & kLeadMask[n];
    for (std::size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[badOffset + k]) & 0x3F);
    std::snprintf(what, sizeof what, "U+%04X has no Shift-JIS form", static_cast<unsigned>(cp));
  }
  return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " + what;
}
