// The layout passes against a plain reference of their rules, on generated documents, and the
// converter on documents as wide and as deep as real ones get.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "convert/html/html_tables.h"
#include "tests/support/concat.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::Concat;

// The reference: the layout rules as written, recursive, shifting every cell they name.
struct RefTable;
struct RefCell {
  std::int32_t column;
  std::int32_t row;
  const char* text;
  std::vector<RefTable*> nested;
};
struct RefTable {
  std::int32_t maxColumn = -1;
  std::int32_t maxRow = -1;
  std::vector<RefCell> cells;
  RefTable* owner = nullptr;
  std::int32_t grown = 0;  // rows added by shifts that passed through this table
};

RefTable* CopyTable(const HtmlTable& table, RefTable* owner, std::deque<RefTable>& store) {
  RefTable& copy = store.emplace_back();
  copy.owner = owner;
  for (const TableCell& cell : table.cells) {
    RefCell c{cell.column, cell.row, cell.text, {}};
    for (const HtmlTable* n = cell.nested; n != nullptr; n = n->next) {
      c.nested.push_back(CopyTable(*n, &copy, store));
    }
    copy.cells.push_back(std::move(c));
  }
  return &copy;
}

void RefMeasure(RefTable& t) {
  for (RefCell& c : t.cells) {
    t.maxColumn = std::max(t.maxColumn, c.column);
    t.maxRow = std::max(t.maxRow, c.row);
    for (RefTable* n : c.nested) RefMeasure(*n);
  }
}

void RefSort(RefTable& t, bool byRow) {
  std::stable_sort(t.cells.begin(), t.cells.end(), [byRow](const RefCell& a, const RefCell& b) {
    if (byRow) return a.row != b.row ? a.row < b.row : a.column < b.column;
    return a.column != b.column ? a.column < b.column : a.row < b.row;
  });
  for (RefCell& c : t.cells) {
    for (RefTable* n : c.nested) RefSort(*n, byRow);
  }
}

// A nested table takes at least one column and one row.
std::int32_t ExtraColumns(const RefTable& t) {
  return std::max(t.maxColumn, 0);
}
std::int32_t Rows(const RefTable& t) {
  return std::max(t.maxRow, 0) + 1;
}

std::int32_t& Coordinate(RefCell& c, bool rows) {
  return rows ? c.row : c.column;
}

void ShiftCells(RefTable& t, std::int32_t threshold, std::int32_t delta, bool rows) {
  for (RefCell& c : t.cells) {
    if (Coordinate(c, rows) > threshold) Coordinate(c, rows) += delta;
  }
}

void ShiftUpward(RefTable* t, std::int32_t threshold, std::int32_t delta, bool rows) {
  for (; t != nullptr; t = t->owner) {
    ShiftCells(*t, threshold, delta, rows);
    if (rows) t->grown += delta;
  }
}

void RefWidenColumns(RefTable& t) {
  bool widthSet = false;
  bool inGroup = false;
  std::int32_t groupColumn = 0;
  for (std::size_t i = 0; i < t.cells.size(); ++i) {
    RefCell& p = t.cells[i];
    if (!inGroup || p.column != groupColumn) {
      inGroup = true;
      groupColumn = p.column;
      widthSet = false;
    }
    for (RefTable* n : p.nested) {
      ShiftCells(*n, -1, p.column, false);
      if (!widthSet) {
        std::int32_t width = 0;
        for (std::size_t j = i; j < t.cells.size() && t.cells[j].column == p.column; ++j) {
          for (RefTable* m : t.cells[j].nested) width = std::max(width, ExtraColumns(*m));
        }
        ShiftUpward(&t, p.column, width, false);
        widthSet = true;
      }
      RefWidenColumns(*n);
    }
  }
}

void RefWidenRows(RefTable& t) {
  bool heightSet = false;
  std::int32_t groupRow = -1;
  for (std::size_t i = 0; i < t.cells.size(); ++i) {
    RefCell& p = t.cells[i];
    if (p.row != groupRow) {
      groupRow = p.row;
      heightSet = false;
    }
    std::int32_t offset = p.row;
    for (RefTable* n : p.nested) {
      ShiftCells(*n, -1, offset, true);
      if (!heightSet) {
        std::int32_t height = 0;
        for (std::size_t j = i; j < t.cells.size() && t.cells[j].row == p.row; ++j) {
          std::int32_t rows = 0;
          for (RefTable* m : t.cells[j].nested) rows += Rows(*m);
          height = std::max(height, rows);
        }
        ShiftUpward(&t, p.row, height - 1, true);
        heightSet = true;
      }
      n->grown = 0;
      RefWidenRows(*n);
      offset += Rows(*n) + n->grown;
    }
  }
}

void RefCollect(std::vector<TableCell>& out, const RefTable& t) {
  for (const RefCell& c : t.cells) {
    if (c.nested.empty()) out.push_back({c.column, c.row, c.text});
    for (const RefTable* n : c.nested) RefCollect(out, *n);
  }
}

// Generated documents: tables nested to a few levels, empty tables, empty and missing cells,
// cells before the first tr of top-level tables, tables before the first td of a row, and now
// and then a document cut short.
class DocumentMaker {
 public:
  explicit DocumentMaker(unsigned seed) : rng_(seed) {}

  std::string Make(int maxDepth) {
    std::string out = "<p>before</p>";
    const int tables = Pick(1, 3);
    for (int i = 0; i < tables; ++i) Table(out, 0, maxDepth);
    // A cut document leaves its open tables unterminated.
    if (Chance(20)) out.resize(static_cast<std::size_t>(Pick(0, static_cast<int>(out.size()))));
    return out;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }

  void Cell(std::string& out, int depth, int maxDepth) {
    out += Chance(50) ? "<td>" : "<TD class=x>";
    if (Chance(80)) out += Chance(10) ? "  " : Concat({"c", std::to_string(next_++)});
    if (depth < maxDepth && Chance(30)) {
      const int nested = Pick(1, 3);
      for (int i = 0; i < nested; ++i) Table(out, depth + 1, maxDepth);
    }
    if (Chance(50)) out += "</td>";
  }

  void Table(std::string& out, int depth, int maxDepth) {
    out += "<table>";
    if (Chance(5)) {
      out += "</table>";
      return;
    }
    if (depth == 0 && Chance(20)) {
      for (int i = Pick(1, 2); i > 0; --i) Cell(out, depth, maxDepth);
    }
    for (int r = Pick(0, 4); r > 0; --r) {
      out += Chance(50) ? "<tr>" : "<Tr>";
      if (depth < maxDepth && Chance(5)) Table(out, depth + 1, maxDepth);
      for (int c = Pick(0, 4); c > 0; --c) Cell(out, depth, maxDepth);
      if (Chance(50)) out += "</tr>";
    }
    out += "</table>";
  }

  std::mt19937 rng_;
  int next_ = 0;
};

std::string CellsText(const std::vector<TableCell>& cells) {
  std::string out;
  for (const TableCell& c : cells) {
    out += Concat({"(", std::to_string(c.column), ",", std::to_string(c.row), " ",
                   c.text != nullptr ? c.text : "-", ")"});
  }
  return out;
}

void LayOut(HtmlTable& table) {
  MeasureTable(table);
  SortTableCells(table, CellOrder::ColumnRow);
  WidenColumns(table);
  SortTableCells(table, CellOrder::RowColumn);
  WidenRows(table);
}

void RefLayOut(RefTable& table) {
  RefMeasure(table);
  RefSort(table, false);
  RefWidenColumns(table);
  RefSort(table, true);
  RefWidenRows(table);
}

TEST(TableLayout, MatchesReferenceOnGeneratedDocuments) {
  std::size_t nestedTables = 0;
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    DocumentMaker maker(seed);
    std::string document = maker.Make(static_cast<int>(seed % 5));
    std::vector<char> buffer(document.begin(), document.end());
    buffer.push_back('\0');
    MarkupCursor cursor = StartMarkup(buffer.data(), std::strlen(buffer.data()));
    MarkupToken token;
    TableStore store;
    while (NextMarkupToken(cursor, token)) {
      if (token.kind != TokenKind::Tag || std::string(token.name) != "table") continue;
      HtmlTable& table = store.tables.emplace_back();
      const bool closed = ParseTable(cursor, table, store);
      std::deque<RefTable> refStore;
      RefTable& ref = *CopyTable(table, nullptr, refStore);
      nestedTables += refStore.size() - 1;
      LayOut(table);
      RefLayOut(ref);
      std::vector<TableCell> fast;
      std::vector<TableCell> plain;
      CollectLeafCells(fast, table);
      RefCollect(plain, ref);
      ASSERT_EQ(CellsText(fast), CellsText(plain)) << "seed " << seed << "\n" << document;
      if (!closed) break;
    }
  }
  EXPECT_GT(nestedTables, 1000u);  // the documents really nest
}

// Runs `body` on a thread with the host's default stack of 1 MiB.
template <typename Body>
void RunOnHostStack(Body body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<Body*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

std::string ConvertOnHostStack(const std::string& document) {
  std::string out;
  std::int32_t result = 0;
  RunOnHostStack([&] {
    out = testing_support::RunFileConverter(
        [&](const char* in, const char* o) {
          result = ConvertHtmlTables(in, o, 331);
          return result == 1;
        },
        document);
  });
  EXPECT_EQ(result, 1);
  return out;
}

using LargeDocuments = testing_support::WorkDirTest;

constexpr int kDepth = 10000;

// Every level holds its text in the first cell and the next level in the second, so level k
// lands in column k of the one line.
TEST_F(LargeDocuments, TenThousandLevelsAcross) {
  std::string document;
  std::string expected;
  for (int k = 0; k < kDepth; ++k) {
    document += "<table><tr><td>L" + std::to_string(k) + "</td><td>";
    expected += Concat({"L", std::to_string(k), ","});
  }
  document += "<table><tr><td>end</td></tr></table>";
  expected += "end\r\n";
  for (int k = 0; k < kDepth; ++k) document += "</td></tr></table>";
  EXPECT_EQ(ConvertOnHostStack(document), expected);
}

// Every level holds its text in the first row and the next level in the second: one level a line.
TEST_F(LargeDocuments, TenThousandLevelsDown) {
  std::string document;
  std::string expected;
  for (int k = 0; k < kDepth; ++k) {
    document += "<table><tr><td>L" + std::to_string(k) + "<tr><td>";
    expected += Concat({"L", std::to_string(k), "\r\n"});
  }
  document += "<table><tr><td>end</table>";  // unterminated from here: every level ends with it
  expected += "end\r\n";
  EXPECT_EQ(ConvertOnHostStack(document), expected);
}

TEST_F(LargeDocuments, MillionFlatCells) {
  std::string row = "<tr>";
  std::string line;
  for (int c = 0; c < 1000; ++c) {
    row += "<td>x" + std::to_string(c) + "</td>";
    line += Concat({c > 0 ? "," : "", "x", std::to_string(c)});
  }
  line += "\r\n";
  std::string document = "<table>";
  std::string expected;
  for (int r = 0; r < 1000; ++r) {
    document += row;
    expected += line;
  }
  document += "</table>";
  EXPECT_EQ(ConvertOnHostStack(document), expected);
}

// A quarter of a million nested 2 x 2 tables side by side in one row: a million cells, every
// nested table widening the row for the ones after it.
TEST_F(LargeDocuments, QuarterMillionNestedTables) {
  constexpr int kTables = 250000;
  std::string document = "<table><tr>";
  std::string first;
  std::string second;
  for (int k = 0; k < kTables; ++k) {
    const std::string n = std::to_string(k);
    document +=
        "<td><table><tr><td>a" + n + "<td>b" + n + "<tr><td>c" + n + "<td>d" + n + "</table>";
    first += (k > 0 ? ",a" : "a") + n + ",b" + n;
    second += (k > 0 ? ",c" : "c") + n + ",d" + n;
  }
  document += "</table>";
  EXPECT_EQ(ConvertOnHostStack(document), first + "\r\n" + second + "\r\n");
}

}  // namespace
