// The whole-file line filters read lines in place from the input stream's window and write into
// the output stream's buffer; their output must equal the line routines run over the lines
// split the plain way (at each LF, or after kMaxLineBytes bytes), with lines crossing the
// window's end, lines longer than the limit and a last line without LF.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/html/line_window.h"
#include "tests/html/html_codes.h"
#include "tests/support/forms.h"

namespace {

using html_test::Bytes;
using html_test::Data;
using html_test::RunCode;
using testing_support::Form;
using testing_support::ScopedForm;

// A document of markup pieces; every seventh line is long, some longer than a line may be. Some
// tags stay open over line ends, so that a later line may begin inside a tag.
std::string MakeDocument(std::uint32_t seed) {
  static const char* const kPieces[] = {"<p class=\"x\">",
                                        "</p>",
                                        "<!-- c -->",
                                        "<!-",
                                        "-->",
                                        "&amp;",
                                        "&LT;",
                                        "<br>",
                                        "<span>s</span>",
                                        "<ruby>",
                                        "<b style='y'>",
                                        "text ",
                                        "a < b & c > d \"q\" ",
                                        "\x93\xfa\x96\x7b",
                                        "\t",
                                        "\r",
                                        "<i t=\"",
                                        "<u v="};
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  std::string doc;
  for (int line = 0; doc.size() < 300000; ++line) {
    const std::uint32_t pieces = line % 7 == 0 ? next(3000) : next(20);
    for (std::uint32_t k = 0; k < pieces; ++k) doc += kPieces[next(std::size(kPieces))];
    doc += next(3) == 0 ? "\n" : "\r\n";
  }
  doc += "<p>last line without LF";
  return doc;
}

// The expected output of `code`: the routine over plainly split lines, modes carried.
std::string ReferenceOutput(int code, const std::string& doc) {
  MarkupMode mode = MarkupMode::Text;
  TagScanState tagState = TagScanState::BeforeName;
  std::string result;
  std::vector<unsigned char> out(kFilterBufferSize);
  for (std::size_t start = 0; start < doc.size();) {
    std::size_t length = doc.find('\n', start);
    length = length == std::string::npos ? doc.size() - start : length - start + 1;
    if (length > kMaxLineBytes) length = kMaxLineBytes;
    const unsigned char* line = Data(doc) + start;
    start += length;
    std::size_t size = out.size();
    if (code == 311 || code == 312) {
      ChangeTagCase(line, length, out.data(), &size, mode, tagState, code);
    } else if (code >= 313 && code <= 315) {
      const EscapeFlags flags = code == 313   ? kEscapeMarkup
                                : code == 314 ? kEscapeQuotes
                                              : kEscapeAll;
      EscapeEntities(line, length, out.data(), &size, flags);
    } else if (code == 321 || code == 322) {
      DecodeHtmlLine(line, length, out.data(), &size, mode, code);
      const std::string got = Bytes(out.data(), size);
      if (got == "\r" || got == "\n" || got == "\r\n") size = 0;
    } else if (code == 341) {
      StripCommentsLine(line, length, out.data(), &size, mode);
    } else {
      CleanMarkupLine(line, length, out.data(), &size, mode);
    }
    result += Bytes(out.data(), size);
  }
  return result;
}

// The converter in one form against the line routines in their plain rules.
class InPlaceLines : public testing_support::WorkDirTest,
                     public ::testing::WithParamInterface<std::tuple<int, Form>> {};

TEST_P(InPlaceLines, MatchTheRoutinesOverPlainLines) {
  const auto [code, form] = GetParam();
  for (std::uint32_t seed : {1u, 2u}) {
    const std::string doc = MakeDocument(seed);
    std::string expected;
    {
      const ScopedForm plain(Form::Plain);
      expected = ReferenceOutput(code, doc);
    }
    const ScopedForm running(form);
    std::int32_t result = 0;
    const std::string got = RunCode(code, doc, &result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(got, expected) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, InPlaceLines,
                         ::testing::Combine(::testing::Values(311, 312, 313, 314, 315, 321, 322,
                                                              341, 342),
                                            testing_support::kBothForms),
                         [](const ::testing::TestParamInfo<std::tuple<int, Form>>& info) {
                           return "Code" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == Form::Plain ? "Plain" : "Blocks");
                         });

// The backward LF search in both forms against a loop written here, on every length up to a few
// blocks and with LFs anywhere, none or several; the search never reads outside [begin, end),
// which the sanitizer build checks on exactly sized copies.
TEST(LastLineEnd, MatchesAByteSearch) {
  std::uint32_t seed = 7;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  for (std::size_t length = 0; length <= 70; ++length) {
    for (int round = 0; round < 40; ++round) {
      std::vector<unsigned char> bytes(length);
      const std::uint32_t lfEvery = 1 + next(round % 4 == 0 ? 1000 : 24);
      for (auto& b : bytes) b = next(lfEvery) == 0 ? '\n' : static_cast<unsigned char>(next(256));
      const unsigned char* begin = bytes.data();
      const unsigned char* end = begin + length;
      const unsigned char* expected = nullptr;
      for (const unsigned char* p = begin; p < end; ++p) {
        if (*p == '\n') expected = p;
      }
      ASSERT_EQ(FindLastLf(begin, end, true), expected) << "length " << length;
      ASSERT_EQ(FindLastLf(begin, end, false), expected) << "length " << length;
    }
  }
}

}  // namespace
