// The plug-in entry: request in, text through two temporary files, result out.
//
// Buffer rules: `out` has `size` bytes and is never written past its end; the request with its
// terminator must fit in `size` bytes too. A size of zero or less and a request that does not
// fit return false; a result that does not fit is reported as a read error, never returned cut
// short. The output file never receives more than `size` bytes: a result that does not fit
// leaves exactly `size` bytes there, which tells the host to try a larger buffer.
//
// File rules: a result is taken only from an output file that this call's converter wrote and
// closed whole. A failed write of either file (a full disk) fails the call; a cut input is never
// converted and a cut output never returned.
#include "convert/reshaper/plugin_entry.h"

#include <cstdint>
#include <cstring>

#include "convert/core/filter_stream.h"
#include "convert/reshaper/dispatch.h"
#include "platform/file.h"
#include "platform/message_box.h"

namespace {

// The three messages, in Shift-JIS.
// "変換タイプが不正です。"
constexpr const char kBadCodeMessage[] =
    "\225\317\212\267\203^\203C\203v\202\252\225s\220\263\202\305\202\267\201B";
// "ファイルI/Oエラー create"
constexpr const char kCreateErrorMessage[] = "\203t\203@\203C\203\213I/O\203G\203\211\201[ create";
// "ファイルI/Oエラー read"
constexpr const char kReadErrorMessage[] = "\203t\203@\203C\203\213I/O\203G\203\211\201[ read";

bool IsRequestSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Parses "<space>*[+-]digits,text" with at least one non-space byte in the text. On success
// gives the code and the offset of the text. Codes beyond 32 bits saturate, and so fall outside
// the accepted range.
bool ParseRequest(const char* request, std::int32_t* code, std::size_t* textStart) {
  const auto* p = reinterpret_cast<const unsigned char*>(request);
  std::size_t i = 0;
  while (IsRequestSpace(p[i])) ++i;
  bool negative = false;
  if (p[i] == '+' || p[i] == '-') {
    negative = p[i] == '-';
    ++i;
  }
  if (p[i] < '0' || p[i] > '9') return false;
  std::int64_t value = 0;
  while (p[i] >= '0' && p[i] <= '9') {
    if (value <= INT32_MAX) value = value * 10 + (p[i] - '0');
    ++i;
  }
  if (p[i] != ',') return false;
  std::size_t text = i + 1;
  bool visible = false;
  for (std::size_t j = text; p[j] != 0; ++j) {
    if (!IsRequestSpace(p[j])) {
      visible = true;
      break;
    }
  }
  if (!visible) return false;
  value = negative ? -value : value;
  *code = value > INT32_MAX   ? INT32_MAX
          : value < INT32_MIN ? INT32_MIN
                              : static_cast<std::int32_t>(value);
  *textStart = text;
  return true;
}

// False when the file cannot be created or does not take the whole text.
bool WriteInputFile(const char* text, std::size_t length) {
  platform::File* file = platform::OpenForWriting(kInputTempName, platform::FileShare::Shared);
  if (file == nullptr) return false;
  bool written = platform::WriteToFile(file, text, length);
  bool closed = platform::CloseFile(file);
  return written && closed;
}

// Reads the whole output file into `out`, terminated; false when it cannot be read or it does
// not fit in `size` bytes with its terminator.
bool ReadOutputFile(char* out, std::int32_t size) {
  platform::File* file = platform::OpenForReading(kOutputTempName, platform::FileShare::Shared);
  if (file == nullptr) return false;
  std::uint64_t length = 0;
  bool ok = platform::QueryFileSize(file, &length) && length < static_cast<std::uint64_t>(size);
  std::size_t done = 0;
  while (ok && done < length) {
    std::ptrdiff_t n =
        platform::ReadFromFile(file, out + done, static_cast<std::size_t>(length) - done);
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  platform::CloseFile(file);
  // `out` starts as "", and a cut result is never left behind.
  out[ok ? done : 0] = 0;
  return ok;
}

}  // namespace

ULVANE_EXPORT bool ULVANE_CDECL UlvanePlugIn(const char* request, char* out, std::int32_t size) {
  if (out == nullptr || size <= 0) return false;
  out[0] = 0;
  if (request == nullptr) return false;
  std::size_t capacity = static_cast<std::size_t>(size);
  std::size_t requestLength = strnlen(request, capacity);
  if (requestLength >= capacity) return false;

  // The text is written to the input file straight from the request, which stays unchanged
  // during the call: copying it into a buffer of its own first would cost a call on a large
  // clipboard more than a tenth of its time.
  std::int32_t code = 0;
  std::size_t textStart = 0;
  if (!ParseRequest(request, &code, &textStart)) return false;
  const char* text = request + textStart;
  std::size_t textLength = requestLength - textStart;

  if (code < 111 || code > 416) {
    platform::ShowMessage(kBadCodeMessage);
    return false;
  }
  if (!WriteInputFile(text, textLength)) {
    platform::ShowMessage(kCreateErrorMessage);
    return false;
  }
  BeginFilterOutput(static_cast<std::uint64_t>(size));
  DispatchConversion(kInputTempName, kOutputTempName, code);
  bool whole = EndFilterOutput();
  if (!whole || !ReadOutputFile(out, size)) {
    platform::ShowMessage(kReadErrorMessage);
    return false;
  }
  platform::SetArchiveOnly(kInputTempName);
  platform::SetArchiveOnly(kOutputTempName);
  platform::DeleteFileAt(kInputTempName);
  platform::DeleteFileAt(kOutputTempName);
  return true;
}
