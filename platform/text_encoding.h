// Conversion between Shift-JIS (code page 932) and UTF-8, for the host program's text forms.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Shift-JIS to UTF-8. A byte that starts no valid code page 932 character becomes U+FFFD and the
// conversion goes on with the next byte, so every input gives an output.
std::string ShiftJisToUtf8(std::string_view sjis);

// UTF-8 to Shift-JIS; false when the input is not UTF-8 or holds a character that code page 932
// cannot express (`*sjis` is then unspecified).
bool Utf8ToShiftJis(std::string_view utf8, std::string* sjis);

}  // namespace platform
