// The document reading and the cell writing of the table converter beside plain readings of
// their rules, on generated input: control and high bytes across the stream's refills, and cell
// lists in every order with dense, sparse and repeated coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/html/html_tables.h"
#include "tests/support/concat.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::Concat;
using testing_support::HexBytes;

// Bytes a cell's text is made of: letters, spaces, tabs, line ends, other control bytes, a
// separator, a double quote, markup-free punctuation and Shift-JIS lead and trail bytes.
constexpr char kTextBytes[] = "aZ9 \t\r\n\x01\x1f\x7f,\"&>'\x81\x82\x9f\xe0\xfc\x40\x5c\xa0";

// The plain rule of one cell: tabs become spaces, other bytes below 0x20 go, and what is left is
// trimmed of spaces, then quoted when it holds a comma or a double quote. No text at all when
// nothing is left before trimming.
struct PlainCell {
  bool hasText;
  std::string text;
};

PlainCell PlainCellOf(const std::string& raw) {
  std::string kept;
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') {
      kept += ' ';
    } else if (c >= 0x20) {
      kept += ch;
    }
  }
  if (kept.empty()) return {false, ""};
  const std::size_t first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return {true, ""};
  const std::string text = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
  if (text.find_first_of(",\"") == std::string::npos) return {true, text};
  std::string quoted = "\"";
  for (const char ch : text) quoted += ch == '"' ? std::string(2, ch) : std::string(1, ch);
  return {true, quoted + "\""};
}

// One flat table of generated rows; at times a zero byte or an end-of-file byte inside a cell
// ends the document there. Returns the document and sets the expected 331 output.
std::string MakeFlatTable(std::mt19937& rng, std::string* expected) {
  auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  std::string document = "<html>\r\n<table>";
  const int rows = pick(1, 2000);
  const bool ends = pick(0, 2) == 0;
  const int endRow = pick(0, rows - 1);
  std::string out;
  int writtenRow = 0;
  for (int r = 0; r < rows; ++r) {
    document += "<tr>\r\n";
    int writtenColumn = 0;
    const int cells = pick(1, 12);
    for (int c = 0; c < cells; ++c) {
      std::string raw;
      for (int n = pick(0, 40); n > 0; --n) raw += kTextBytes[pick(0, sizeof kTextBytes - 2)];
      const bool last = ends && r == endRow && c == cells - 1;
      if (last)
        raw.insert(static_cast<std::size_t>(pick(0, static_cast<int>(raw.size()))), 1,
                   pick(0, 1) == 0 ? '\0' : '\x1a');
      document += "<td>" + raw + "</td>";
      // The document ends at the terminator: the cell keeps what comes before it.
      const PlainCell cell =
          PlainCellOf(raw.substr(0, raw.find_first_of(std::string("\0\x1a", 2))));
      if (cell.hasText) {
        for (; writtenRow < r; ++writtenRow) {
          out += "\r\n";
          writtenColumn = 0;
        }
        for (; writtenColumn < c; ++writtenColumn) out += ',';
        out += cell.text;
      }
      if (last) {
        *expected = out + "\r\n";
        return document;
      }
    }
    document += "</tr>\r\n";
  }
  *expected = out + "\r\n";
  return document + "</table>\r\n</html>\r\n";
}

// In both forms: the document copy, the searches for tags and those for the bytes that quote a
// field have kernels.
using TableReading = testing_support::FormWorkDirTest;

TEST_P(TableReading, MatchesPlainRuleAcrossRefills) {
  std::mt19937 rng(331);
  std::size_t longest = 0;
  for (int round = 0; round < 60; ++round) {
    std::string expected;
    const std::string document = MakeFlatTable(rng, &expected);
    longest = std::max(longest, document.size());
    std::int32_t result = 0;
    const std::string got = testing_support::RunFileConverter(
        [&](const char* in, const char* out) {
          result = ConvertHtmlTables(in, out, 331);
          return result == 1;
        },
        document);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(HexBytes(got), HexBytes(expected)) << "round " << round;
  }
  EXPECT_GT(longest, std::size_t{3} * 64 * 1024);  // documents span several stream buffers
}

INSTANTIATE_TEST_SUITE_P(Forms, TableReading, testing_support::kBothForms,
                         testing_support::FormName);

// The plain rule of writing: a stable sort by row and column, then LF up to each text's row and
// separators up to its column.
std::string PlainWrite(std::vector<TableCell> cells, char separator) {
  std::stable_sort(cells.begin(), cells.end(), [](const TableCell& a, const TableCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  std::string out;
  std::int32_t row = 0;
  std::int32_t column = 0;
  for (const TableCell& cell : cells) {
    if (cell.text == nullptr) continue;
    for (; row < cell.row; ++row) {
      out += "\r\n";
      column = 0;
    }
    for (; column < cell.column; ++column) out += separator;
    out += cell.text;
  }
  return out;
}

std::string FastWrite(std::vector<TableCell> cells, std::int32_t code) {
  Stream* output = platform::OpenStream("cells.txt", "wt");
  EXPECT_NE(output, nullptr);
  if (output == nullptr) return "";
  WriteDelimitedTable(*output, cells, code);
  EXPECT_TRUE(platform::CloseStream(output));
  return testing_support::ReadFileBytes("cells.txt");
}

struct CellListShape {
  const char* name;
  std::int32_t places;  // coordinates: -1, or 0 to places - 2 times `stride`
  std::int32_t stride;
  int cells;     // at most this many cells a list
  bool ordered;  // made in row and column order
};

class CellWriting : public testing_support::WorkDirTest,
                    public ::testing::WithParamInterface<CellListShape> {};

TEST_P(CellWriting, MatchesStableSortAndPlainWrite) {
  const CellListShape& shape = GetParam();
  // Texts that name their cell's place in the list, so that the order of equal places shows.
  std::vector<std::string> texts;
  for (int k = 0; k < shape.cells; ++k) texts.push_back(Concat({"t", std::to_string(k)}));
  std::mt19937 rng(static_cast<unsigned>(shape.places * shape.stride));
  auto coordinate = [&] {
    const int k = std::uniform_int_distribution<int>(-1, shape.places - 2)(rng);
    return k < 0 ? -1 : k * shape.stride;
  };
  for (int round = 0; round < 40; ++round) {
    // Every other list is short, as the cells of most nested tables are.
    const int most = round % 2 == 0 ? std::min(shape.cells, 20) : shape.cells;
    const int count = std::uniform_int_distribution<int>(0, most)(rng);
    std::vector<TableCell> cells;
    for (int k = 0; k < count; ++k) {
      const bool text = std::uniform_int_distribution<int>(0, 9)(rng) != 0;
      cells.push_back({coordinate(), coordinate(), text ? texts[k].c_str() : nullptr});
    }
    if (shape.ordered) {
      std::stable_sort(cells.begin(), cells.end(), [](const TableCell& a, const TableCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
      });
    }
    for (const std::int32_t code : {331, 333}) {
      ASSERT_EQ(FastWrite(cells, code), PlainWrite(cells, code == 333 ? '\t' : ','))
          << "round " << round << ", " << count << " cells";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CellWriting,
                         testing::Values(
                             // Few places, many cells on each: long runs of equal coordinates.
                             CellListShape{"RepeatedPlaces", 4, 1, 3000, false},
                             CellListShape{"DensePlaces", 60, 1, 3000, false},
                             // Coordinates spread far wider than the cells are many.
                             CellListShape{"SparsePlaces", 12, 400, 300, false},
                             CellListShape{"AlreadyOrdered", 60, 1, 3000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

using CellTexts = testing_support::FormWorkDirTest;

// Texts given from outside a document may hold LF, which the text stream stores as CR LF, and
// tabs: each is quoted where it would end its field. The last text is longer than a block, with
// the bytes that end its runs beyond the first.
TEST_P(CellTexts, LineEndsAndTabsInTextsAreQuoted) {
  const std::vector<TableCell> cells = {
      {0, 0, "a\nb"}, {1, 0, "c\td"}, {2, 0, "e"}, {3, 0, "0123456789abcdef\"x&#10;y\nz&amp;"}};
  EXPECT_EQ(HexBytes(FastWrite(cells, 331)),
            HexBytes("\"a\r\nb\",c\td,e,\"0123456789abcdef\"\"x\r\ny\r\nz&amp;\""));
  EXPECT_EQ(HexBytes(FastWrite(cells, 333)),
            HexBytes("\"a\r\nb\"\t\"c\td\"\te\t\"0123456789abcdef\"\"x\r\ny\r\nz&amp;\""));
}

INSTANTIATE_TEST_SUITE_P(Forms, CellTexts, testing_support::kBothForms, testing_support::FormName);

}  // namespace
