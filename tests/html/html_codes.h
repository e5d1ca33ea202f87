// Runs an HTML converter of this folder by its conversion code on a string, the way the
// dispatcher would, and checks of the line routines' capacity handling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "convert/html/html_pages.h"
#include "convert/html/link_list.h"
#include "convert/html/markup_removal.h"
#include "convert/html/tag_entities.h"
#include "tests/support/test_files.h"

namespace html_test {

inline std::int32_t ConvertByCode(const char* in, const char* out, int code) {
  if (code >= 311 && code <= 315) return ConvertHtmlLines(in, out, code);
  if (code == 321 || code == 322) return ConvertHtmlToText(in, out, code);
  if (code == 325) return ConvertTextToPrePage(in, out);
  if (code == 326) return ConvertTextToLinePage(in, out);
  if (code == 332 || code == 334) return ConvertDelimitedToTable(in, out, code);
  if (code == 341) return ConvertStripComments(in, out);
  if (code == 342) return ConvertCleanMarkup(in, out);
  return ConvertLinkList(in, out, code);
}

// The output of `code` on `input`; `result` receives the converter's result.
inline std::string RunCode(int code, std::string_view input, std::int32_t* result = nullptr) {
  std::int32_t r = 0;
  std::string out = testing_support::RunFileConverter(
      [&](const char* in, const char* outName) {
        r = ConvertByCode(in, outName, code);
        return r == 1;
      },
      input);
  if (result != nullptr) *result = r;
  return out;
}

inline std::string Bytes(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

inline const unsigned char* Data(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace html_test
