/*
 * Shows the text in a modal warning box captioned with the executable's path.
 */
#include <windows.h>

#include "platform/message_box.h"

namespace platform {

void ShowMessage(const char* shiftJisText) {
  char caption[MAX_PATH + 1] = {0};
  ::GetModuleFileNameA(nullptr, caption, MAX_PATH);
  ::MessageBoxA(nullptr, shiftJisText, caption, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace platform
