// HTML tables to comma-separated (331) and tab-separated (333) text. A th cell counts as a td
// cell. Tables nested in cells are laid out inside the grid of the table that holds them; the
// enclosing table's later columns and rows move aside to make room. A field whose text holds the
// separator, a double quote, CR or LF is written in double quotes, each double quote doubled.
#pragma once

#include <cstdint>
#include <deque>
#include <memory_resource>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/html/markup_tokenizer.h"

struct HtmlTable;

// One td or th cell. Positions are relative to its table after parsing and absolute after layout.
struct TableCell {
  std::int32_t column = 0;
  std::int32_t row = 0;         // -1 for a cell before the first tr of its table
  const char* text = nullptr;   // none when the cell has no text
  HtmlTable* nested = nullptr;  // first table nested in this cell; the others follow by `next`
};

// One table, top-level or nested. Its cells are kept in creation order until sorted.
struct HtmlTable {
  std::int32_t maxColumn = -1;  // largest column among its cells, -1 without cells
  std::int32_t maxRow = -1;     // largest row among its cells, -1 without cells
  std::pmr::vector<TableCell> cells;
  HtmlTable* owner = nullptr;  // the table whose cell holds this one; none at the top level
  HtmlTable* next = nullptr;   // the next top-level table, or the next table of the same cell
};

// Owns every table of a conversion. A deque keeps each table where it was made, so the links
// between tables stay valid, and frees them without recursion however deep they nest. The cells
// of nested tables, mostly a few each, come from one arena that is freed whole; top-level tables
// keep theirs on the heap, where a large one's growth gives back what it outgrew.
struct TableStore {
  std::pmr::monotonic_buffer_resource nestedCells;
  std::deque<HtmlTable> tables;
};

enum class CellOrder : std::int32_t {
  ColumnRow = 1,  // by column, then row
  RowColumn = 2,  // by row, then column
};

// Reads an HTML document whole and writes every table as separated lines; `code` 331 separates
// fields with commas, 333 with tabs. -1 when a stream cannot be opened, 0 when the document
// (or what is built from it) does not fit in memory, otherwise 1 with FilterStatus 0.
std::int32_t ConvertHtmlTables(const char* inputName, const char* outputName, std::int32_t code);

// Fills `table` from the tokens that `cursor` reads next, the ones after its table tag. Nested
// tables are made in `store`; one met before the first td of its row gets a cell of its own,
// without text, at the row's next column. Each cell's text is trimmed with TrimTokenText as the
// cell is made.
// True when it stops after the table's closing tag, false when the tokens end first.
bool ParseTable(MarkupCursor& cursor, HtmlTable& table, TableStore& store);

// Reads the tokens after a td tag up to its cell's text: the first text run, or none when a td,
// /td, th, /th, tr, /tr, table or /table tag comes first. That tag is left in `stop` for the caller
// to act on; otherwise `stop` names none.
char* ReadCellText(MarkupCursor& cursor, MarkupToken& stop);

// Sets maxColumn and maxRow of the table and of every table nested in it.
void MeasureTable(HtmlTable& table);
// Sorts the cells of the table and of every table nested in it.
void SortTableCells(HtmlTable& table, CellOrder order);

// The layout passes, over a measured top-level table: WidenColumns on cells in column order,
// then WidenRows on cells in row order.
void WidenColumns(HtmlTable& table);
void WidenRows(HtmlTable& table);

// Appends (column, row, text) of every cell without nested tables, in the table's cell order,
// descending into the nested tables of the cells that hold them.
void CollectLeafCells(std::vector<TableCell>& cells, const HtmlTable& table);

// Sorts the collected cells by row and column and writes them: LF between rows, the separator
// of `code` between columns, each text as one field. A text holding the separator, a double
// quote, CR, LF or the reference "&#10;" or "&#13;" is written in double quotes, each double
// quote doubled and each reference as the line end it stands for; any other text unchanged.
// Cells without text are skipped.
void WriteDelimitedTable(Stream& output, std::vector<TableCell>& cells, std::int32_t code);
