/*
 * Converts between Shift-JIS and UTF-8 by way of UTF-16, the form the Win32 conversion calls
 * share. ToWide does the strict first half for both directions. ShiftJisToUtf8 tries the whole
 * input at once and goes character by character only if that fails, while Utf8ToShiftJis gives up
 * at the first failure.
 */
#include "platform/text_encoding.h"

#include <windows.h>

namespace platform {

namespace {

constexpr UINT kShiftJis = 932;
constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Strict conversion of a whole run; false when a byte sequence is invalid.
bool ToWide(UINT codePage, std::string_view in, std::wstring* out) {
  out->clear();
  // The system call reports an error for length 0, so empty input has to succeed here.
  if (in.empty()) return true;
  // The call takes its length as an int.
  if (in.size() > 0x7FFFFFFF) return false;
  int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(),
                                static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(),
                               static_cast<int>(in.size()), out->data(), n) == n;
}

void WideToUtf8(const std::wstring& wide, std::string* out) {
  if (wide.empty()) return;
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  // The result is appended, which lets the character loop build its output piece by piece.
  std::size_t at = out->size();
  out->resize(at + static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out->data() + at, n,
                        nullptr, nullptr);
}

// Bytes 0xA1 to 0xDF lie between the two ranges because they are single-byte half-width katakana.
bool IsLead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

}  // namespace

std::string ShiftJisToUtf8(std::string_view sjis) {
  std::string out;
  std::wstring wide;
  if (ToWide(kShiftJis, sjis, &wide)) {
    WideToUtf8(wide, &out);
    return out;
  }
  // Some byte is invalid: convert character by character, replacing the bad ones.
  std::size_t i = 0;
  while (i < sjis.size()) {
    // A lead byte at the very end has no partner; it is tried alone and gets replaced.
    std::size_t n = IsLead(static_cast<unsigned char>(sjis[i])) && i + 1 < sjis.size() ? 2 : 1;
    if (ToWide(kShiftJis, sjis.substr(i, n), &wide)) {
      WideToUtf8(wide, &out);
      i += n;
    } else {
      out += kReplacement;
      // Only one byte is skipped even when two were tried, so a good byte after a bad lead
      // survives: 0x81 0x20 gives U+FFFD and then a space.
      ++i;
    }
  }
  return out;
}

bool Utf8ToShiftJis(std::string_view utf8, std::string* sjis) {
  sjis->clear();
  std::wstring wide;
  if (!ToWide(CP_UTF8, utf8, &wide)) return false;
  if (wide.empty()) return true;
  BOOL usedDefault = FALSE;
  // Without WC_NO_BEST_FIT_CHARS, a character missing from the code page could turn into a
  // lookalike and leave usedDefault false. This first call only measures and checks.
  int n = ::WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide.data(),
                                static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) return false;
  sjis->resize(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        sjis->data(), n, nullptr, &usedDefault);
  return !usedDefault;
}

}  // namespace platform
