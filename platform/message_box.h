// The modal message box through which the conversion plug-in speaks to the user.
#pragma once

namespace platform {

// Shows `shiftJisText` with an OK button and an exclamation icon, captioned with the full path
// of the host's executable, and returns when the user dismisses it. On POSIX it writes one line
// "<caption>: <message>" to standard error, the message converted to UTF-8.
void ShowMessage(const char* shiftJisText);

}  // namespace platform
