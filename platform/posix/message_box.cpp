/*
 * Writes the message as one line to standard error, with the executable's path as caption, after
 * ShiftJisToUtf8 has converted it through iconv in pieces of up to 256 bytes.
 */
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host_os.h"
#include "platform/message_box.h"

namespace platform {
namespace {

// Shift-JIS (code page 932) to UTF-8; bytes that do not convert are shown as "?".
std::string ShiftJisToUtf8(const char* text) {
  std::string result;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  // Without a converter the bytes are shown unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  char* in = const_cast<char*>(text);
  std::size_t inLeft = std::strlen(text);
  char chunk[256];
  while (inLeft > 0) {
    char* out = chunk;
    std::size_t outLeft = sizeof chunk;
    std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    result.append(chunk, static_cast<std::size_t>(out - chunk));
    // E2BIG just means the chunk is full and the loop goes on; other errors skip one byte.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      result += '?';
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return result;
}

}  // namespace

void ShowMessage(const char* shiftJisText) {
  std::string line = ExecutablePath() + ": " + ShiftJisToUtf8(shiftJisText) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace platform
