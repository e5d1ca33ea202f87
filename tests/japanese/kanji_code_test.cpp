#include "convert/japanese/kanji_code.h"

#include <gtest/gtest.h>

#include "convert/core/filter_stream.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::HexBytes;
using testing_support::RunFileConverter;

std::string Convert(int code, const std::string& input) {
  return RunFileConverter(
      [&](const char* in, const char* out) { return ConvertKanjiCode(in, out, code); }, input);
}

using KanjiFile = testing_support::WorkDirTest;

TEST_F(KanjiFile, Smoke) {
  EXPECT_EQ(HexBytes(Convert(122,
                             "\x82\xa0"
                             "A\r\n")),
            "1B 24 42 24 22 1B 28 42 41 0D 0A");
  EXPECT_EQ(HexBytes(Convert(127, "\x1b$B$\"\x1b(BA\r\n")), "82 A0 41 0D 0A");
}

}  // namespace
