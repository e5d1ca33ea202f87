// iconv's "CP932" is code page 932 as Windows defines it (with the vendor rows and the
// Windows mapping of 0x815F, 0x8160 and friends).
#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

namespace {

constexpr const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct Iconv {
  iconv_t cd;
  Iconv(const char* to, const char* from) : cd(::iconv_open(to, from)) {}
  ~Iconv() {
    if (cd != reinterpret_cast<iconv_t>(-1)) ::iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// Runs `cd` over all of `in`; on an invalid or unconvertible sequence calls `onBad`, which either
// skips input (returns true) or gives up (returns false).
template <typename OnBad>
bool Run(iconv_t cd, std::string_view in, std::string* out, OnBad onBad) {
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char chunk[4096];
  while (srcLeft > 0) {
    char* dst = chunk;
    std::size_t dstLeft = sizeof chunk;
    std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out->append(chunk, static_cast<std::size_t>(dst - chunk));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (!onBad(&src, &srcLeft)) return false;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace

std::string ShiftJisToUtf8(std::string_view sjis) {
  std::string out;
  Iconv conv("UTF-8", "CP932");
  if (!conv.ok()) {
    for (unsigned char c : sjis)
      out += c < 0x80 ? std::string(1, static_cast<char>(c)) : kReplacement;
    return out;
  }
  out.reserve(sjis.size() + sjis.size() / 2);
  Run(conv.cd, sjis, &out, [&out](char** src, std::size_t* left) {
    out += kReplacement;
    ++*src;
    --*left;
    return true;
  });
  return out;
}

bool Utf8ToShiftJis(std::string_view utf8, std::string* sjis) {
  sjis->clear();
  Iconv conv("CP932", "UTF-8");
  if (!conv.ok()) return false;
  sjis->reserve(utf8.size());
  return Run(conv.cd, utf8, sjis, [](char**, std::size_t*) { return false; });
}

}  // namespace platform
