// Rules of this file: nothing recurses as deep as the document nests. Nested tables are walked
// with explicit stacks, so ten thousand levels need no more machine stack than one.
//
// The layout passes take linear time. An upward shift adds a delta to the cells beyond a
// threshold in a table and in every table enclosing it. In each of those tables the cells it
// reaches are exactly the ones after the group being laid out: a nested table lies inside the
// group of the cell that holds it, and that group's later neighbours were already moved beyond
// it. So a shift is one addition to a running total, and a cell takes the part of the total
// gathered since its table began when its group comes up.
#include "convert/html/html_tables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "convert/html/markup_chars.h"

using platform::GetByte;
using platform::PutByte;

namespace {

// Tag names are compared ignoring ASCII case; `lower` is in lower case.
bool NameIs(const char* name, const char* lower) {
  for (; *lower != '\0'; ++name, ++lower) {
    if (AsciiToLower(static_cast<unsigned char>(*name)) != static_cast<unsigned char>(*lower)) {
      return false;
    }
  }
  return *name == '\0';
}

bool IsTag(const MarkupToken* token, const char* lower) {
  return token->kind == TokenKind::Tag && NameIs(token->name, lower);
}

// A nested table takes at least one column and one row, with cells or without, so that an empty
// one never moves later columns or rows back onto cells that stay in place.
std::int32_t ColumnsBeyondFirst(const HtmlTable& table) {
  return table.maxColumn > 0 ? table.maxColumn : 0;
}
std::int32_t RowsTaken(const HtmlTable& table) {
  return (table.maxRow > 0 ? table.maxRow : 0) + 1;
}

void AppendNested(TableCell& cell, HtmlTable& table) {
  if (cell.nestedLast != nullptr) {
    cell.nestedLast->next = &table;
  } else {
    cell.nested = &table;
  }
  cell.nestedLast = &table;
}

// Visits the table and every table nested in it, at any depth, in no particular order.
template <typename Visit>
void ForEachTable(HtmlTable& table, Visit visit) {
  std::vector<HtmlTable*> pending{&table};
  while (!pending.empty()) {
    HtmlTable* current = pending.back();
    pending.pop_back();
    visit(*current);
    for (const TableCell& cell : current->cells) {
      for (HtmlTable* nested = cell.nested; nested != nullptr; nested = nested->next) {
        pending.push_back(nested);
      }
    }
  }
}

// One table being laid out by a pass: where the pass stands in its cells.
struct LayoutFrame {
  HtmlTable* table = nullptr;
  std::size_t nextCell = 0;       // the next cell to visit
  std::size_t cell = 0;           // the cell whose nested tables are being laid out
  std::size_t groupEnd = 0;       // one past the last cell of the current group
  std::int32_t start = 0;         // the running total of shifts when this table began
  std::int32_t groupShift = 0;    // what the current group's cells were shifted by
  bool sizeSet = false;           // the group's width or height was taken
  HtmlTable* pending = nullptr;   // the next table nested in the current cell
  HtmlTable* laidOut = nullptr;   // rows: the nested table just laid out in the current cell
  std::int32_t laidOutStart = 0;  // rows: the running total when it began
  std::int32_t offset = 0;        // rows: where the next table of the current cell starts
};

// The end of the group that begins at cell `first`: the cells after it with the same coordinate.
template <typename Coordinate>
std::size_t GroupEnd(const std::vector<TableCell>& cells, std::size_t first, Coordinate of) {
  std::size_t end = first + 1;
  while (end < cells.size() && of(cells[end]) == of(cells[first])) ++end;
  return end;
}

// Writes sorted cells: LF up to each cell's row, separators up to its column, then its text.
void WriteCells(Stream& output, TableCell* begin, TableCell* end, std::int32_t code) {
  std::stable_sort(begin, end, [](const TableCell& a, const TableCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  const unsigned char separator = code == 333 ? '\t' : ',';
  std::int32_t row = 0;
  std::int32_t column = 0;
  for (const TableCell* cell = begin; cell != end; ++cell) {
    if (cell->text == nullptr) continue;
    for (; row < cell->row; ++row) {
      PutByte(output, '\n');
      column = 0;
    }
    for (; column < cell->column; ++column) PutByte(output, separator);
    platform::WriteBytes(output, cell->text, std::strlen(cell->text));
  }
}

// Reads the input into `document`, which holds `size` bytes and a terminator: tabs become
// spaces, other bytes below 0x20 are dropped, a zero byte ends the document.
void ReadDocument(Stream& input, char* document, std::uint32_t size) {
  std::uint32_t length = 0;
  while (length < size) {
    int c = GetByte(input);
    if (c <= 0) break;
    if (c == '\t') c = ' ';
    if (c < 0x20) continue;
    document[length++] = static_cast<char>(c);
  }
  document[length] = '\0';
}

// Tokenizes, parses and lays out the document, then writes its tables. Everything that can run
// out of memory runs before the first byte is written; 0 when it does.
std::int32_t ConvertDocument(Stream& input, Stream& output, std::uint32_t size, std::int32_t code) {
  // The buffer holds the document and its terminator: size + 1 bytes, which must fit size_t.
  const std::uint64_t capacity = std::uint64_t{size} + 1;
  if (capacity > SIZE_MAX) return 0;
  std::unique_ptr<char[]> document(new (std::nothrow) char[static_cast<std::size_t>(capacity)]);
  if (document == nullptr) return 0;
  ReadDocument(input, document.get(), size);

  std::vector<TableCell> leaves;
  std::vector<std::size_t> tableEnds;  // where each top-level table's cells end in `leaves`
  try {
    MarkupTokenList tokens;
    TokenizeMarkup(document.get(), tokens);
    for (MarkupToken* token = tokens.first; token != nullptr; token = token->next) {
      if (token->kind == TokenKind::Text) TrimTokenText(token->text);
    }
    TableStore store;
    HtmlTable* last = nullptr;
    for (const MarkupToken* token = tokens.first; token != nullptr; token = token->next) {
      if (!IsTag(token, "table")) continue;
      HtmlTable& table = store.tables.emplace_back();
      if (last != nullptr) last->next = &table;
      last = &table;
      token = ParseTable(token->next, table, store);
      MeasureTable(table);
      SortTableCells(table, CellOrder::ColumnRow);
      WidenColumns(table);
      SortTableCells(table, CellOrder::RowColumn);
      WidenRows(table);
      CollectLeafCells(leaves, table);
      tableEnds.push_back(leaves.size());
      if (token == nullptr) break;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }

  std::size_t begin = 0;
  for (std::size_t i = 0; i < tableEnds.size(); ++i) {
    if (i > 0) PutByte(output, '\n');
    WriteCells(output, leaves.data() + begin, leaves.data() + tableEnds[i], code);
    PutByte(output, '\n');
    begin = tableEnds[i];
  }
  return 1;
}

}  // namespace

std::int32_t ConvertHtmlTables(const char* inputName, const char* outputName, std::int32_t code) {
  std::uint32_t size = 0;
  if (!QueryFileInfo(inputName, nullptr, nullptr, nullptr, &size)) return -1;
  Stream* input = nullptr;
  Stream* output = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextText, &input, &output)) return -1;
  const std::int32_t result = ConvertDocument(*input, *output, size, code);
  CloseFilterStreams(input, output);
  if (result != 1) return result;
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}

const MarkupToken* ParseTable(const MarkupToken* first, HtmlTable& table, TableStore& store) {
  // The open tables, innermost last, each with its row and column counters.
  struct OpenTable {
    HtmlTable* table;
    std::int32_t row;
    std::int32_t column;
  };
  std::vector<OpenTable> open{{&table, -1, -1}};
  for (const MarkupToken* token = first; token != nullptr; token = token->next) {
    if (token->kind != TokenKind::Tag) continue;
    OpenTable& current = open.back();
    if (NameIs(token->name, "/table")) {
      if (open.size() == 1) return token;
      open.pop_back();
    } else if (NameIs(token->name, "table")) {
      // The nested table goes into the last td opened in this table, the cell at the current
      // position. Before any td there is no cell: the table is read to its end and dropped.
      HtmlTable& nested = store.tables.emplace_back();
      nested.owner = current.table;
      if (!current.table->cells.empty()) AppendNested(current.table->cells.back(), nested);
      open.push_back({&nested, -1, -1});
    } else if (NameIs(token->name, "tr")) {
      current.row += 1;
      current.column = -1;
    } else if (NameIs(token->name, "td")) {
      current.column += 1;
      current.table->cells.push_back({current.column, current.row, CellText(token)});
    }
  }
  return nullptr;
}

// Tags that end a cell's search for its text.
constexpr const char* kCellTextEnds[] = {"td", "/td", "tr", "/tr", "table", "/table"};

const char* CellText(const MarkupToken* td) {
  for (const MarkupToken* token = td->next; token != nullptr; token = token->next) {
    if (token->kind == TokenKind::Text) return token->text;
    for (const char* end : kCellTextEnds) {
      if (NameIs(token->name, end)) return nullptr;
    }
  }
  return nullptr;
}

void MeasureTable(HtmlTable& table) {
  ForEachTable(table, [](HtmlTable& t) {
    t.maxColumn = -1;
    t.maxRow = -1;
    for (const TableCell& cell : t.cells) {
      t.maxColumn = std::max(t.maxColumn, cell.column);
      t.maxRow = std::max(t.maxRow, cell.row);
    }
  });
}

void SortTableCells(HtmlTable& table, CellOrder order) {
  ForEachTable(table, [order](HtmlTable& t) {
    if (order == CellOrder::ColumnRow) {
      std::stable_sort(t.cells.begin(), t.cells.end(), [](const TableCell& a, const TableCell& b) {
        return a.column != b.column ? a.column < b.column : a.row < b.row;
      });
    } else {
      std::stable_sort(t.cells.begin(), t.cells.end(), [](const TableCell& a, const TableCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
      });
    }
  });
}

// Column groups: the cells of one column. A table nested in a cell of column c moves right by
// c; the first nested table of a group moves every later column, here and in every enclosing
// table, right by the largest maxColumn among the group's nested tables.
void WidenColumns(HtmlTable& table) {
  std::int32_t total = 0;  // sum of every upward shift of this pass so far
  std::vector<LayoutFrame> stack{LayoutFrame{&table}};
  while (!stack.empty()) {
    LayoutFrame& frame = stack.back();
    std::vector<TableCell>& cells = frame.table->cells;
    if (frame.pending != nullptr) {
      HtmlTable& nested = *frame.pending;
      frame.pending = nested.next;
      const std::int32_t column = cells[frame.cell].column;
      for (TableCell& cell : nested.cells) cell.column += column;
      if (!frame.sizeSet) {
        // The group's cells before this one hold no nested tables.
        std::int32_t width = 0;
        for (std::size_t i = frame.cell; i < frame.groupEnd; ++i) {
          for (const HtmlTable* t = cells[i].nested; t != nullptr; t = t->next) {
            width = std::max(width, ColumnsBeyondFirst(*t));
          }
        }
        total += width;
        frame.sizeSet = true;
      }
      LayoutFrame inner{&nested};
      inner.start = total;
      stack.push_back(inner);
      continue;
    }
    if (frame.nextCell == cells.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = frame.nextCell++;
    if (i == frame.groupEnd) {
      frame.groupEnd = GroupEnd(cells, i, [](const TableCell& c) { return c.column; });
      frame.groupShift = total - frame.start;
      frame.sizeSet = false;
    }
    cells[i].column += frame.groupShift;
    frame.cell = i;
    frame.pending = cells[i].nested;
  }
}

// Row groups: the cells of one row. The tables nested in one cell stack downwards from the
// cell's row, each below all the rows the one before it took, its own nested tables included;
// cells before a nested table's first tr stay where they are. The first nested table of a group
// moves every later row, here and in every enclosing table, down by the group's height less
// one: the largest number of rows the nested tables of one of its cells take together.
void WidenRows(HtmlTable& table) {
  std::int32_t total = 0;  // sum of every upward shift of this pass so far
  std::vector<LayoutFrame> stack{LayoutFrame{&table}};
  while (!stack.empty()) {
    LayoutFrame& frame = stack.back();
    std::vector<TableCell>& cells = frame.table->cells;
    if (frame.laidOut != nullptr) {
      // Shifts made while it was laid out all widened it.
      frame.offset += RowsTaken(*frame.laidOut) + (total - frame.laidOutStart);
      frame.laidOut = nullptr;
    }
    if (frame.pending != nullptr) {
      HtmlTable& nested = *frame.pending;
      frame.pending = nested.next;
      for (TableCell& cell : nested.cells) {
        if (cell.row > -1) cell.row += frame.offset;
      }
      if (!frame.sizeSet) {
        // The group's cells before this one hold no nested tables.
        std::int32_t height = 0;
        for (std::size_t i = frame.cell; i < frame.groupEnd; ++i) {
          std::int32_t rows = 0;
          for (const HtmlTable* t = cells[i].nested; t != nullptr; t = t->next)
            rows += RowsTaken(*t);
          height = std::max(height, rows);
        }
        total += height - 1;
        frame.sizeSet = true;
      }
      frame.laidOut = &nested;
      frame.laidOutStart = total;
      LayoutFrame inner{&nested};
      inner.start = total;
      stack.push_back(inner);
      continue;
    }
    if (frame.nextCell == cells.size()) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = frame.nextCell++;
    if (i == frame.groupEnd) {
      frame.groupEnd = GroupEnd(cells, i, [](const TableCell& c) { return c.row; });
      frame.groupShift = total - frame.start;
      frame.sizeSet = false;
    }
    cells[i].row += frame.groupShift;
    frame.cell = i;
    frame.pending = cells[i].nested;
    frame.offset = cells[i].row;
  }
}

void CollectLeafCells(std::vector<TableCell>& cells, const HtmlTable& table) {
  struct Frame {
    const HtmlTable* table;
    std::size_t nextCell;
    const HtmlTable* pending;  // the next table nested in the cell just visited
  };
  std::vector<Frame> stack{{&table, 0, nullptr}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.pending != nullptr) {
      const HtmlTable* nested = frame.pending;
      frame.pending = nested->next;
      stack.push_back({nested, 0, nullptr});
      continue;
    }
    if (frame.nextCell == frame.table->cells.size()) {
      stack.pop_back();
      continue;
    }
    const TableCell& cell = frame.table->cells[frame.nextCell++];
    if (cell.nested != nullptr) {
      frame.pending = cell.nested;
    } else {
      cells.push_back({cell.column, cell.row, cell.text});
    }
  }
}

void WriteDelimitedTable(Stream& output, std::vector<TableCell>& cells, std::int32_t code) {
  WriteCells(output, cells.data(), cells.data() + cells.size(), code);
}
