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

using platform::PutByte;

namespace {

// The tags the table reader acts on; every other tag is passed over. A th cell is read as a td
// cell, so th and /th stand for Td and EndTd.
enum class TableTag : std::uint8_t { Other, Table, EndTable, Tr, EndTr, Td, EndTd };

// True when `c` is the lower-case ASCII letter `letter` in either case: setting bit 0x20 maps
// exactly the two cases of a letter, and no other byte, onto the lower case.
constexpr bool IsLetterFolded(unsigned char c, char letter) {
  return (c | 0x20) == static_cast<unsigned char>(letter);
}

// The tag a name stands for, ASCII case ignored. Each byte is read only after the ones before it
// matched, so nothing past the name's terminator is read.
inline TableTag TableTagOf(const char* name) {
  const bool closing = *name == '/';
  const auto* p = reinterpret_cast<const unsigned char*>(name) + (closing ? 1 : 0);
  if (!IsLetterFolded(p[0], 't')) return TableTag::Other;
  if (IsLetterFolded(p[1], 'd') || IsLetterFolded(p[1], 'h')) {
    if (p[2] != '\0') return TableTag::Other;
    return closing ? TableTag::EndTd : TableTag::Td;
  }
  if (IsLetterFolded(p[1], 'r')) {
    if (p[2] != '\0') return TableTag::Other;
    return closing ? TableTag::EndTr : TableTag::Tr;
  }
  if (IsLetterFolded(p[1], 'a') && IsLetterFolded(p[2], 'b') && IsLetterFolded(p[3], 'l') &&
      IsLetterFolded(p[4], 'e') && p[5] == '\0') {
    return closing ? TableTag::EndTable : TableTag::Table;
  }
  return TableTag::Other;
}

// A nested table takes at least one column and one row, with cells or without, so that an empty
// one never moves later columns or rows back onto cells that stay in place.
std::int32_t ColumnsBeyondFirst(const HtmlTable& table) {
  return table.maxColumn > 0 ? table.maxColumn : 0;
}
std::int32_t RowsTaken(const HtmlTable& table) {
  return (table.maxRow > 0 ? table.maxRow : 0) + 1;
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
std::size_t GroupEnd(const std::pmr::vector<TableCell>& cells, std::size_t first, Coordinate of) {
  std::size_t end = first + 1;
  while (end < cells.size() && of(cells[end]) == of(cells[first])) ++end;
  return end;
}

// Scratch space of the cell sorts, reused from table to table.
struct SortScratch {
  std::vector<TableCell> cells;
  std::vector<std::uint32_t> counts;
};

// The two coordinates of a cell, by name: the one sorted on first and the one after it.
template <CellOrder kOrder>
std::int32_t MajorOf(const TableCell& cell) {
  return kOrder == CellOrder::RowColumn ? cell.row : cell.column;
}
template <CellOrder kOrder>
std::int32_t MinorOf(const TableCell& cell) {
  return kOrder == CellOrder::RowColumn ? cell.column : cell.row;
}

// Stable counting sort of [begin, end) by the coordinate `key`, whose values lie in
// [low, low + range).
template <std::int32_t (*key)(const TableCell&)>
void CountingSort(TableCell* begin, TableCell* end, std::int32_t low, std::size_t range,
                  SortScratch& scratch) {
  std::vector<std::uint32_t>& counts = scratch.counts;
  counts.assign(range + 1, 0);
  for (const TableCell* cell = begin; cell != end; ++cell) {
    ++counts[static_cast<std::size_t>(key(*cell) - low) + 1];
  }
  for (std::size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
  scratch.cells.resize(static_cast<std::size_t>(end - begin));
  TableCell* const sorted = scratch.cells.data();
  for (const TableCell* cell = begin; cell != end; ++cell) {
    sorted[counts[static_cast<std::size_t>(key(*cell) - low)]++] = *cell;
  }
  std::copy(sorted, sorted + (end - begin), begin);
}

constexpr std::size_t kInsertionCells = 16;

// Sorts [begin, end) stably in `kOrder`. Cells already in that order are left as they are
// without allocating. Otherwise two counting passes (minor coordinate, then major; the first is
// skipped when the cells are already ordered by the minor one) when the coordinates span no
// more than a few times the cell count, else a merge sort.
template <CellOrder kOrder>
void SortCells(TableCell* begin, TableCell* end, SortScratch& scratch) {
  const std::size_t count = static_cast<std::size_t>(end - begin);
  if (count < 2) return;
  if (count <= kInsertionCells) {
    // Small tables, the usual nested ones: an insertion sort, stable as only a strictly later
    // place moves a cell back.
    for (TableCell* cell = begin + 1; cell != end; ++cell) {
      const TableCell moving = *cell;
      const std::int32_t a = MajorOf<kOrder>(moving);
      const std::int32_t b = MinorOf<kOrder>(moving);
      TableCell* hole = cell;
      for (; hole != begin; --hole) {
        const TableCell& before = hole[-1];
        if (MajorOf<kOrder>(before) < a ||
            (MajorOf<kOrder>(before) == a && MinorOf<kOrder>(before) <= b)) {
          break;
        }
        *hole = before;
      }
      *hole = moving;
    }
    return;
  }
  bool ordered = true;       // by (major, minor)
  bool minorOrdered = true;  // by minor alone
  std::int32_t majorLow = MajorOf<kOrder>(*begin);
  std::int32_t majorHigh = majorLow;
  std::int32_t minorLow = MinorOf<kOrder>(*begin);
  std::int32_t minorHigh = minorLow;
  std::int32_t lastMajor = majorLow;
  std::int32_t lastMinor = minorLow;
  for (const TableCell* cell = begin + 1; cell != end; ++cell) {
    const std::int32_t a = MajorOf<kOrder>(*cell);
    const std::int32_t b = MinorOf<kOrder>(*cell);
    ordered &= a > lastMajor || (a == lastMajor && b >= lastMinor);
    minorOrdered &= b >= lastMinor;
    majorLow = std::min(majorLow, a);
    majorHigh = std::max(majorHigh, a);
    minorLow = std::min(minorLow, b);
    minorHigh = std::max(minorHigh, b);
    lastMajor = a;
    lastMinor = b;
  }
  if (ordered) return;
  const std::uint64_t dense = 4 * std::uint64_t{count} + 64;
  const auto majorRange = static_cast<std::uint64_t>(std::int64_t{majorHigh} - majorLow) + 1;
  const auto minorRange = static_cast<std::uint64_t>(std::int64_t{minorHigh} - minorLow) + 1;
  if (majorRange > dense || (!minorOrdered && minorRange > dense)) {
    std::stable_sort(begin, end, [](const TableCell& x, const TableCell& y) {
      const std::int32_t a = MajorOf<kOrder>(x);
      const std::int32_t b = MajorOf<kOrder>(y);
      return a != b ? a < b : MinorOf<kOrder>(x) < MinorOf<kOrder>(y);
    });
    return;
  }
  if (!minorOrdered) {
    CountingSort<MinorOf<kOrder>>(begin, end, minorLow, static_cast<std::size_t>(minorRange),
                                  scratch);
  }
  CountingSort<MajorOf<kOrder>>(begin, end, majorLow, static_cast<std::size_t>(majorRange),
                                scratch);
}

// The line-end references a cell text may carry, the forms a page of comma- or tab-separated
// text writes for a line end inside a quoted field: "&#10;" stands for LF, "&#13;" for CR. The
// byte it stands for, or 0 when `p` begins no such reference. Each byte is read only after the
// ones before it matched, so nothing past the text's terminator is read.
inline unsigned char LineEndReferenceAt(const unsigned char* p) {
  if (p[0] != '&' || p[1] != '#' || p[2] != '1' || (p[3] != '0' && p[3] != '3') || p[4] != ';')
    return 0;
  return p[3] == '0' ? '\n' : '\r';
}

// True when the field of the zero-terminated `text` must be quoted: it holds the separator, a
// double quote, CR or LF, a line-end reference included. Otherwise sets `*end` to its
// terminator. One search finds both: it stops at the terminator too, so it may run on into
// the bytes after it, up to `readable`, before which all bytes may be read and the
// terminator lies. Texts read from a document hold no CR or LF, and their search leaves
// them out.
template <bool kDocumentTexts, unsigned char kSeparator>
[[gnu::always_inline]] inline bool NeedsQuotes(const unsigned char* text,
                                               const unsigned char* readable, bool blocks,
                                               const unsigned char** end) {
  for (const unsigned char* p = text;; ++p) {
    p = kDocumentTexts ? FindAnyOf<kSeparator, '"', '&', '\0'>(p, readable, blocks)
                       : FindAnyOf<kSeparator, '"', '&', '\r', '\n', '\0'>(p, readable, blocks);
    if (*p == '\0') {
      *end = p;
      return false;
    }
    if (*p != '&' || LineEndReferenceAt(p) != 0) return true;
  }
}

// Writes [p, p + length) of a cell's text. Texts read from a document hold no LF (reading
// dropped every byte below 0x20), so they need no line-end translation and go straight into the
// buffer when it has room; other texts go through the stream's line-end translation.
template <bool kDocumentTexts>
void WriteRun(Stream& output, const unsigned char* p, std::size_t length) {
  if (kDocumentTexts && length <= static_cast<std::size_t>(output.end - output.pos)) {
    std::memcpy(output.pos, p, length);
    output.pos += length;
  } else {
    platform::WriteBytes(output, p, length);
  }
}

// Writes the field of the zero-terminated `text` in double quotes, each double quote doubled and
// each line-end reference as the byte it stands for, the bytes between them a run at a time;
// `readable` as for NeedsQuotes. A text stream stores the LF as CR LF.
template <bool kDocumentTexts>
void WriteQuotedField(Stream& output, const unsigned char* text, const unsigned char* readable,
                      bool blocks) {
  PutByte(output, '"');
  const unsigned char* run = text;  // the first byte not written yet
  const unsigned char* p = text;
  for (;; ++p) {
    p = FindAnyOf<'"', '&', '\0'>(p, readable, blocks);
    if (*p == '\0') break;
    if (*p == '"') {
      // The run ends with the quote and the next one begins with it: it is written twice.
      WriteRun<kDocumentTexts>(output, run, static_cast<std::size_t>(p + 1 - run));
      run = p;
    } else if (const unsigned char lineEnd = LineEndReferenceAt(p); lineEnd != 0) {
      WriteRun<kDocumentTexts>(output, run, static_cast<std::size_t>(p - run));
      PutByte(output, lineEnd);
      p += 4;
      run = p + 1;
    }
  }
  WriteRun<kDocumentTexts>(output, run, static_cast<std::size_t>(p - run));
  PutByte(output, '"');
}

// Writes cells sorted by row and column: LF up to each cell's row, separators up to its column,
// then its text as one field. Document texts lie in the document, all of whose bytes before
// `documentEnd` may be read; any other text only up to its terminator.
template <bool kDocumentTexts, unsigned char kSeparator>
void WriteCellsSeparatedBy(Stream& output, const TableCell* begin, const TableCell* end,
                           const char* documentEnd, bool blocks) {
  std::int32_t row = 0;
  std::int32_t column = 0;
  for (const TableCell* cell = begin; cell != end; ++cell) {
    if (cell->text == nullptr) continue;
    for (; row < cell->row; ++row) {
      PutByte(output, '\n');
      column = 0;
    }
    for (; column < cell->column; ++column) PutByte(output, kSeparator);
    const auto* text = reinterpret_cast<const unsigned char*>(cell->text);
    const auto* readable = reinterpret_cast<const unsigned char*>(
        kDocumentTexts ? documentEnd : cell->text + std::strlen(cell->text) + 1);
    const unsigned char* textEnd = nullptr;
    if (NeedsQuotes<kDocumentTexts, kSeparator>(text, readable, blocks, &textEnd)) {
      WriteQuotedField<kDocumentTexts>(output, text, readable, blocks);
    } else {
      WriteRun<kDocumentTexts>(output, text, static_cast<std::size_t>(textEnd - text));
    }
  }
}

// WriteCellsSeparatedBy with the separator of `code`: a tab for 333, else a comma.
template <bool kDocumentTexts>
void WriteSortedCells(Stream& output, const TableCell* begin, const TableCell* end,
                      std::int32_t code, const char* documentEnd = nullptr) {
  const bool blocks = UseBlocks();
  if (code == 333) {
    WriteCellsSeparatedBy<kDocumentTexts, '\t'>(output, begin, end, documentEnd, blocks);
  } else {
    WriteCellsSeparatedBy<kDocumentTexts, ','>(output, begin, end, documentEnd, blocks);
  }
}

// Reads the input into `document`, which holds `size` bytes and a terminator: tabs become
// spaces, other bytes below 0x20 are dropped, a zero byte ends the document. The stream's
// window is read directly and, with the kernels, copied a block at a time up to the next byte
// below 0x20. Returns the length of the document, where its terminator stands.
std::size_t ReadDocument(Stream& input, char* document, std::uint32_t size) {
  [[maybe_unused]] const bool blocks = UseBlocks();
  auto* out = reinterpret_cast<unsigned char*>(document);
  unsigned char* const limit = out + size;
  while (out < limit && platform::FillWindow(input)) {
    const unsigned char* p = input.pos;
    // Never more bytes than the room left, so the output, which never runs ahead of the input,
    // cannot pass it: a whole block is stored only where `stop` is a block away.
    const std::size_t room = static_cast<std::size_t>(limit - out);
    const std::size_t avail = static_cast<std::size_t>(input.end - p);
    const unsigned char* const stop = p + (avail < room ? avail : room);
    bool ended = false;
    while (p < stop) {
#if defined(ULVANE_SSE2_BLOCKS)
      if (blocks) {
        CopyUpToControlBlocks(p, stop, out);
        if (p == stop) break;
      }
#endif
      const unsigned char c = *p++;
      if (c >= 0x20) {
        *out++ = c;
      } else if (c == '\t') {
        *out++ = ' ';
      } else if (c == 0) {
        ended = true;
        break;
      }
    }
    input.pos += p - input.pos;
    if (ended) break;
  }
  *out = '\0';
  return static_cast<std::size_t>(out - reinterpret_cast<unsigned char*>(document));
}

// True when a cell of the table holds nested tables.
bool HoldsTables(const HtmlTable& table) {
  return std::any_of(table.cells.begin(), table.cells.end(),
                     [](const TableCell& cell) { return cell.nested != nullptr; });
}

// Parses the tables of the document from tokens read one at a time, none of them kept. Then lays
// out every table, collects and sorts its cells, and writes them. Everything that can run out of
// memory runs before the first byte is written; 0 when it does.
std::int32_t ConvertDocument(Stream& input, Stream& output, std::uint32_t size, std::int32_t code) {
  // The buffer holds the document and its terminator: size + 1 bytes, which must fit size_t.
  const std::uint64_t capacity = std::uint64_t{size} + 1;
  if (capacity > SIZE_MAX) return 0;
  std::unique_ptr<char[]> document(new (std::nothrow) char[static_cast<std::size_t>(capacity)]);
  if (document == nullptr) return 0;
  const std::size_t length = ReadDocument(input, document.get(), size);
  // Every cell text lies in the document: the bytes up to its terminator may all be read.
  const char* const documentEnd = document.get() + length + 1;

  // What each top-level table writes: its own cells when it holds no tables, else the range
  // [begin, end) of its leaf cells in `leaves`.
  struct TableOutput {
    const HtmlTable* flat;
    std::size_t begin;
    std::size_t end;
  };
  try {
    TableStore store;
    HtmlTable* first = nullptr;
    {
      MarkupCursor cursor = StartMarkup(document.get(), length);
      MarkupToken token;
      HtmlTable* last = nullptr;
      while (NextMarkupToken(cursor, token)) {
        if (token.kind != TokenKind::Tag || TableTagOf(token.name) != TableTag::Table) continue;
        HtmlTable& table = store.tables.emplace_back();
        (last != nullptr ? last->next : first) = &table;
        last = &table;
        if (!ParseTable(cursor, table, store)) break;
      }
    }
    // Leaf cells come only from tables that hold others and the tables in them: one allocation
    // for at most all of their cells.
    std::size_t leafBound = 0;
    for (const HtmlTable& table : store.tables) leafBound += table.cells.size();
    std::vector<TableOutput> outputs;
    for (const HtmlTable* table = first; table != nullptr; table = table->next) {
      const bool flat = !HoldsTables(*table);
      if (flat) leafBound -= table->cells.size();
      outputs.push_back({flat ? table : nullptr, 0, 0});
    }
    std::vector<TableCell> leaves;
    leaves.reserve(leafBound);
    SortScratch scratch;
    std::size_t k = 0;
    for (HtmlTable* table = first; table != nullptr; table = table->next, ++k) {
      // Without nested tables the layout moves nothing, and the cells, made in row order with a
      // column that grows within each row, are already in the order they are written in.
      if (outputs[k].flat != nullptr) continue;
      MeasureTable(*table);
      SortTableCells(*table, CellOrder::ColumnRow);
      WidenColumns(*table);
      SortTableCells(*table, CellOrder::RowColumn);
      WidenRows(*table);
      outputs[k].begin = leaves.size();
      CollectLeafCells(leaves, *table);
      outputs[k].end = leaves.size();
      SortCells<CellOrder::RowColumn>(leaves.data() + outputs[k].begin,
                                      leaves.data() + outputs[k].end, scratch);
    }

    // Nothing below allocates.
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (i > 0) PutByte(output, '\n');
      const TableOutput& out = outputs[i];
      if (out.flat != nullptr) {
        const TableCell* cells = out.flat->cells.data();
        WriteSortedCells<true>(output, cells, cells + out.flat->cells.size(), code, documentEnd);
      } else {
        WriteSortedCells<true>(output, leaves.data() + out.begin, leaves.data() + out.end, code,
                               documentEnd);
      }
      PutByte(output, '\n');
    }
  } catch (const std::bad_alloc&) {
    return 0;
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

constexpr std::size_t kFirstCells = 4;

bool ParseTable(MarkupCursor& cursor, HtmlTable& table, TableStore& store) {
  // The open tables, innermost last, each with its row and column counters.
  struct OpenTable {
    HtmlTable* table;
    std::int32_t row;
    std::int32_t column;
    HtmlTable* lastNested;  // the last table nested in its last cell so far, for appending
  };
  std::vector<OpenTable> open{{&table, -1, -1, nullptr}};
  MarkupToken token;
  bool readAhead = false;  // `token` holds the tag that ended a cell's text search
  for (;;) {
    if (!readAhead && !NextMarkupToken(cursor, token)) return false;
    readAhead = false;
    if (token.kind != TokenKind::Tag) continue;
    OpenTable& current = open.back();
    const TableTag tag = TableTagOf(token.name);
    if (tag == TableTag::EndTable) {
      if (open.size() == 1) return true;
      open.pop_back();
    } else if (tag == TableTag::Table) {
      // The nested table goes into the last td opened in this row, the cell at the current
      // position. Before the row's first td there is no such cell, and the last cell made, in
      // an earlier row, has a text of its own that holding a table would drop: the table gets
      // a cell of its own, without text, at the row's next column, as if a td had opened there.
      HtmlTable& nested = store.tables.emplace_back(
          HtmlTable{.cells = std::pmr::vector<TableCell>(&store.nestedCells)});
      nested.owner = current.table;
      if (current.column < 0) {
        current.column = 0;
        current.table->cells.push_back({current.column, current.row, nullptr, &nested});
      } else {
        (current.lastNested != nullptr ? current.lastNested->next
                                       : current.table->cells.back().nested) = &nested;
      }
      current.lastNested = &nested;
      open.push_back({&nested, -1, -1, nullptr});
    } else if (tag == TableTag::Tr) {
      current.row += 1;
      current.column = -1;
    } else if (tag == TableTag::Td) {
      current.column += 1;
      std::pmr::vector<TableCell>& cells = current.table->cells;
      // Most nested tables are small: room for a few cells at once spares the first doublings.
      if (cells.empty()) cells.reserve(kFirstCells);
      // Only cell texts are ever written, and trimming a text run touches no other: the text is
      // trimmed here, not every text run of the document.
      char* text = ReadCellText(cursor, token);
      if (text != nullptr) TrimTokenText(text);
      readAhead = token.name != nullptr;
      cells.push_back({current.column, current.row, text});
      current.lastNested = nullptr;
    }
  }
}

char* ReadCellText(MarkupCursor& cursor, MarkupToken& stop) {
  stop.kind = TokenKind::Tag;
  stop.name = nullptr;
  MarkupToken token;
  while (NextMarkupToken(cursor, token)) {
    if (token.kind == TokenKind::Text) return token.text;
    // Every table tag the reader knows ends the search; the other tags mean nothing to it.
    if (TableTagOf(token.name) != TableTag::Other) {
      stop.name = token.name;
      return nullptr;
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
  SortScratch scratch;
  ForEachTable(table, [&](HtmlTable& t) {
    TableCell* const begin = t.cells.data();
    TableCell* const end = begin + t.cells.size();
    if (order == CellOrder::ColumnRow) {
      SortCells<CellOrder::ColumnRow>(begin, end, scratch);
    } else {
      SortCells<CellOrder::RowColumn>(begin, end, scratch);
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
    std::pmr::vector<TableCell>& cells = frame.table->cells;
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
    std::pmr::vector<TableCell>& cells = frame.table->cells;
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
  SortScratch scratch;
  SortCells<CellOrder::RowColumn>(cells.data(), cells.data() + cells.size(), scratch);
  WriteSortedCells<false>(output, cells.data(), cells.data() + cells.size(), code);
}
