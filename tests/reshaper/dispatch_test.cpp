#include "convert/reshaper/dispatch.h"

#include <gtest/gtest.h>

#include "convert/core/filter_stream.h"
#include "convert/reshaper/code_table.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::FileExists;
using testing_support::WorkDirTest;

// Every accepted code: a listed, built code runs its converter (which then fails to open the
// missing input, -21); any other code selects none (-11) and touches no file.
TEST_F(WorkDirTest, EveryCodeSelectsItsConverterOrNone) {
  for (std::int32_t code = kFirstAcceptedCode; code <= kLastAcceptedCode; ++code) {
    LineCount = 5;
    const CodeRow* row = FindCodeRow(code);
    bool built = row != nullptr && row->built;
    EXPECT_FALSE(DispatchConversion("missing.txt", "out.txt", code)) << code;
    EXPECT_EQ(FilterStatus(), built ? kStatusInputOpen : kStatusNoConverter) << code;
    EXPECT_EQ(LineCount, 0) << code;
    EXPECT_FALSE(FileExists("out.txt")) << code;
  }
}

// The ranges that select no converter, whatever lands later.
TEST_F(WorkDirTest, UnlistedRangesSelectNoConverter) {
  const std::pair<int, int> ranges[] = {{117, 120}, {129, 140}, {145, 150}, {157, 160},
                                        {162, 162}, {164, 170}, {177, 210}, {214, 220},
                                        {222, 230}, {233, 310}, {316, 320}, {323, 324},
                                        {327, 330}, {335, 340}, {343, 350}, {357, 410}};
  testing_support::WriteFileBytes("in.txt", "x");
  for (auto [first, last] : ranges) {
    for (int code = first; code <= last; ++code) {
      EXPECT_EQ(FindCodeRow(code), nullptr) << code;
      EXPECT_FALSE(DispatchConversion("in.txt", "out.txt", code)) << code;
      EXPECT_EQ(FilterStatus(), kStatusNoConverter) << code;
      EXPECT_FALSE(FileExists("out.txt")) << code;
    }
  }
}

}  // namespace
