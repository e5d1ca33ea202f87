/*
 * Runs ConvertHtmlTables on whole documents and compares the bytes it writes, where code 331
 * separates fields with commas and 333 with tabs. The first suite pairs documents with their
 * expected output. The next ones turn that output back into a page with ConvertDelimitedToTable
 * and convert it once more, first for chosen cases and then for generated grids that have no
 * expected text. The last tests check the answers when a file cannot be opened and call the token
 * search for a cell's text directly on a buffer.
 */
#include "convert/html/html_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/html/html_pages.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::HexBytes;
using testing_support::RunFileConverter;

// Gives back the bytes the converter wrote for the document. The converter's own answer is caught
// in the lambda, as the runner is only told whether it was 1, and is handed out through `result`
// when that is not null.
std::string Convert(const std::string& document, std::int32_t code,
                    std::int32_t* result = nullptr) {
  std::int32_t got = 0;
  std::string out = RunFileConverter(
      [&](const char* in, const char* out) {
        got = ConvertHtmlTables(in, out, code);
        return got == 1;
      },
      document);
  if (result != nullptr) *result = got;
  return out;
}

// One document and the exact output it must give, used by both suites of fixed cases below. The
// name becomes part of the test's name, so it must be unique in its suite and made of letters and
// digits.
struct TableCase {
  const char* name;
  std::int32_t code;
  // A std::string and not a char pointer, so that a document can hold a zero byte.
  std::string document;
  std::string expected;
};

class HtmlTables : public testing_support::WorkDirTest,
                   public ::testing::WithParamInterface<TableCase> {};

TEST_P(HtmlTables, Converts) {
  const TableCase& c = GetParam();
  std::int32_t result = 0;
  std::string got = Convert(c.document, c.code, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(FilterStatus(), 0);
  EXPECT_EQ(got, c.expected) << HexBytes(got);
}

// One row holding A, a nested table (x y / z) and B; a second row holding C, D and E.
const std::string kWorkedExample =
    "<table><tr><td>A</td><td><table><tr><td>x</td><td>y</td></tr><tr><td>z</td></tr></table>"
    "</td><td>B</td></tr><tr><td>C</td><td>D</td><td>E</td></tr></table>";

INSTANTIATE_TEST_SUITE_P(
    Table, HtmlTables,
    ::testing::Values(
        // Nested layouts
        TableCase{"WorkedExample", 331, kWorkedExample, "A,x,y,B\r\n,z\r\nC,D,,E\r\n"},
        TableCase{"WorkedExampleTabs", 333, kWorkedExample, "A\tx\ty\tB\r\n\tz\r\nC\tD\t\tE\r\n"},
        TableCase{"NestedInSeveralColumnsAndRows", 331,
                  "<table><tr><td><table><tr><td>a<td>b<tr><td>c<td>d</table><td>X"
                  "<tr><td>Y<td><table><tr><td>p<td>q<td>r</table></table>",
                  "a,b,X\r\nc,d\r\nY,,p,q,r\r\n"},
        TableCase{"SeveralTablesInOneCellStack", 331,
                  "<table><tr><td><table><tr><td>p</table><table><tr><td>q<tr><td>r</table>"
                  "<td>s<tr><td>t</table>",
                  "p,s\r\nq\r\nr\r\nt\r\n"},
        // A stacked table starts below every row the one above it took, its nested ones too.
        TableCase{"StackedBelowGrownTable", 331,
                  "<table><tr><td><table><tr><td><table><tr><td>m1<tr><td>m2<tr><td>m3</table>"
                  "</table><table><tr><td>q</table><td>s</table>",
                  "m1,s\r\nm2\r\nm3\r\nq\r\n"},
        TableCase{"WidestNestedTableOfAColumnWins", 331,
                  "<table><tr><td><table><tr><td>a<td>b</table><td>X<tr><td><table><tr><td>c"
                  "<td>d<td>e</table><td>Y</table>",
                  "a,b,,X\r\nc,d,e,Y\r\n"},
        TableCase{"ThreeLevels", 331,
                  "<table><tr><td>o<td><table><tr><td>m<td><table><tr><td>i1<tr><td>i2</table>"
                  "</table><td>O<tr><td>last</table>",
                  "o,m,i1,O\r\n,,i2\r\nlast\r\n"},
        TableCase{"HoldingCellTextDropped", 331,
                  "<table><tr><td>gone<table><tr><td>x</table><td>b</table>", "x,b\r\n"},
        // Empty nested tables take one column and one row.
        TableCase{"EmptyNestedTable", 331,
                  "<table><tr><td>a<td><table></table><td>b<tr><td>c<td>d<td>e</table>",
                  "a,,b\r\nc,d,e\r\n"},
        TableCase{"EmptyNestedTablesStack", 331,
                  "<table><tr><td><table></table><table></table><td>b<tr><td>c</table>",
                  ",b\r\n\r\nc\r\n"},
        TableCase{"NestedRowBeforeTrOnly", 331,
                  "<table><tr><td>a<td><table><td>x</table><td>b<tr><td>c</table>",
                  ",xa,b\r\nc\r\n"},
        // Shifts from a nested table's cell before its first tr leave laid-out cells in place.
        TableCase{"NestedCellBeforeTrHoldingTable", 331,
                  "<table><tr><td>a<td><table><td><table><tr><td>m1<tr><td>m2</table><tr><td>n"
                  "</table><td>b<tr><td>c</table>",
                  ",m1am2,b\r\n,n\r\nc\r\n"},
        // A table tag before the first td of its row gets a cell of its own at the row's next
        // column; the cells made before it keep their texts.
        // ("x" stands before the first tr, so the nested row 0 runs into its line.)
        TableCase{"TableBeforeTdKeepsEarlierCell", 331, "<table><td>x<tr><table><tr><td>n</table>",
                  "xn\r\n"},
        TableCase{"TableBeforeTdTakesAColumn", 331,
                  "<table><tr><td>a</td></tr><tr><table><tr><td>x<td>y</table><td>b</table>",
                  "a\r\nx,y,b\r\n"},
        TableCase{"TablesBeforeTdStack", 331,
                  "<table><tr><td>a<tr><table><tr><td>p</table><table><tr><td>q</table><td>b"
                  "</table>",
                  "a\r\np,b\r\nq\r\n"},
        // Before any tr its cell has row -1, like a td there: its cells run into row 0.
        TableCase{"TableBeforeAnyTd", 331,
                  "<table><table><tr><td>x<td>y</table><tr><td>b<td>c</table>"
                  "<table><tr><td>z</table>",
                  "x,yb,c\r\n\r\nz\r\n"},
        // Cells and texts
        TableCase{"NoTables", 331, "<p>text</p><tr><td>stray</td>", ""},
        TableCase{"TwoTables", 331, "<table><tr><td>1<td>2</table><table><tr><td>3</table>",
                  "1,2\r\n\r\n3\r\n"},
        TableCase{"EmptyCellKeepsColumn", 331, "<table><tr><td></td><td>b</td></table>", ",b\r\n"},
        TableCase{"RowWithoutTextIsEmptyLine", 331,
                  "<table><tr><td></td></tr><tr><td>b</td></tr></table>", "\r\nb\r\n"},
        TableCase{"SpaceCellWritesItsField", 331, "<table><tr><td>a<td> <b>x</b></table>",
                  "a,\r\n"},
        TableCase{"NoTextCellWritesNothing", 331, "<table><tr><td>a<td></td></table>", "a\r\n"},
        TableCase{"FirstTextRunOnly", 331, "<table><tr><td>a<b>b</b></td></table>", "a\r\n"},
        TableCase{"TextAfterOtherTags", 331, "<table><tr><td><b><i>bold</i></b></table>",
                  "bold\r\n"},
        TableCase{"TextTrimmed", 331, "<table><tr><td>  a b  </td></table>", "a b\r\n"},
        TableCase{"ControlBytesDropped", 331, "<table>\r\n<tr>\r\n<td>a\tb\r\nc</td></table>",
                  "a bc\r\n"},
        TableCase{"CellsBeforeTrRunTogether", 331, "<table><td>a<td>b<tr><td>c</table>",
                  "a,bc\r\n"},
        // th cells count as td cells.
        TableCase{"HeaderRow", 331,
                  "<table><tr><th>Name</th><TH>Price</Th></tr><tr><td>a<td>1</table>",
                  "Name,Price\r\na,1\r\n"},
        TableCase{"ThEndsCellText", 331, "<table><tr><td><th>h<td>a</table>", ",h,a\r\n"},
        TableCase{"EndThEndsCellText", 331, "<table><tr><th></th>x<td>a</table>", ",a\r\n"},
        TableCase{"TableInTh", 331, "<table><tr><th><table><tr><td>x<td>y</table><th>z</table>",
                  "x,y,z\r\n"},
        TableCase{"NamesNearTableTagsAreOther", 331,
                  "<table><tr><td>a<td><tables><TR><td>b</tables><TDX>c<t>d<Trx>e<tab>f</table>",
                  "a\r\nb\r\n"},
        TableCase{"CaseIgnored", 331, "<TABLE><Tr><TD>a</TD><tD>b</Table><TaBlE><tr><td>c",
                  "a,b\r\n\r\nc\r\n"},
        TableCase{"EntitiesStay", 331, "<table><tr><td>a&amp;b</table>", "a&amp;b\r\n"},
        // Quoted fields: the separator, a double quote or a line end in a text.
        TableCase{"CommaQuoted", 331, "<table><tr><td>a,b<td>c</table>", "\"a,b\",c\r\n"},
        TableCase{"QuotesDoubled", 331, "<table><tr><td>100, \"\x89\x7e\"</td><td>\"</table>",
                  "\"100, \"\"\x89\x7e\"\"\",\"\"\"\"\r\n"},
        TableCase{"TabsCommaNotQuoted", 333, "<table><tr><td>a,b<td>\"q\"</table>",
                  "a,b\t\"\"\"q\"\"\"\r\n"},
        TableCase{"LineEndReferencesQuoted", 331,
                  "<table><tr><td>a&#10;b<td>c&#13;&#10;d<tr><td>&#13;</table>",
                  "\"a\r\nb\",\"c\r\r\nd\"\r\n\"\r\"\r\n"},
        TableCase{"OtherReferencesStay", 331,
                  "<table><tr><td>&#10<td>&#x0A;<td>&#100;<td>&#130;<td>a&#1</table>",
                  "&#10,&#x0A;,&#100;,&#130;,a&#1\r\n"},
        TableCase{"KanjiUnchanged", 333, "<table><tr><td>\x95\x5c<td>\x83\x5c</table>",
                  "\x95\x5c\t\x83\x5c\r\n"},
        TableCase{"CommentIsNoText", 331, "<table><tr><td><!-- c -->x</table>", "x\r\n"},
        // Empty and unterminated
        TableCase{"EmptyDocument", 331, "", ""},
        TableCase{"EmptyTable", 331, "<table></table>", "\r\n"},
        TableCase{"EmptyTables", 331, "<table></table><table></table>", "\r\n\r\n\r\n"},
        TableCase{"UnterminatedTable", 331, "<table><tr><td>a<td>b", "a,b\r\n"},
        TableCase{"UnterminatedNested", 331,
                  "<table><tr><td>a<td><table><tr><td>x<td>y<table><tr><td>never", "a,x,never\r\n"},
        TableCase{"UnterminatedTag", 331, "<table><tr><td>a</td><td", "a\r\n"},
        TableCase{"ZeroByteEnds", 331, std::string("<table><tr><td>a\0<td>b", 21), "a\r\n"},
        TableCase{"EndOfFileByteEnds", 331, "<table><tr><td>a\x1a<td>b", "a\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

using HtmlTablesFile = testing_support::WorkDirTest;

// 331 (333) on a document, 332 (334) on what it wrote, then 331 (333) again on that page: the
// page must give back every field as the first conversion wrote it.
struct RoundTrip {
  std::string text;   // the first conversion's output
  std::string again;  // the output of the page made from it
};

// Each conversion works on the bytes the one before it wrote. The code must be 331 or 333, as the
// way back is found by adding one.
RoundTrip RoundTripOf(const std::string& document, std::int32_t code) {
  const std::string text = Convert(document, code);
  const std::string page = RunFileConverter(
      [&](const char* in, const char* out) {
        return ConvertDelimitedToTable(in, out, code + 1) == 1;
      },
      text);
  return {text, Convert(page, code)};
}

class TableRoundTrip : public testing_support::WorkDirTest,
                       public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableRoundTrip, PageGivesBackTheFields) {
  const TableCase& c = GetParam();
  const RoundTrip trip = RoundTripOf(c.document, c.code);
  // Both checks are needed: two conversions that are wrong in the same way would agree with each
  // other, and only the expected text shows it.
  EXPECT_EQ(trip.text, c.expected) << HexBytes(trip.text);
  EXPECT_EQ(trip.again, trip.text) << HexBytes(trip.again);
}

// A text of one double quote is written as four: the opening quote, the doubled one and the
// closing quote. A reference to character 10 is stored as CR LF and one to 13 as a lone CR, so 13
// followed by 10 gives CR CR LF inside the quotes. The page must keep these apart for the second
// conversion to write the same bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, TableRoundTrip,
    ::testing::Values(
        TableCase{"Commas", 331, "<table><tr><td>a,b<td>,<td>c<tr><td>d, e</table>",
                  "\"a,b\",\",\",c\r\n\"d, e\"\r\n"},
        TableCase{"Quotes", 331, "<table><tr><td>\"<td>say \"hi\"<td>\"\"x<tr><td>5\" disk</table>",
                  "\"\"\"\",\"say \"\"hi\"\"\",\"\"\"\"\"x\"\r\n\"5\"\" disk\"\r\n"},
        TableCase{
            "LineEnds", 331,
            "<table><tr><td>a&#10;b<td>&#13;&#10;<td>x&#10;&#10;\"y\",z<tr><td>&#13;c</table>",
            "\"a\r\nb\",\"\r\r\n\",\"x\r\n\r\n\"\"y\"\",z\"\r\n\"\rc\"\r\n"},
        TableCase{"TabsQuotesAndLineEnds", 333,
                  "<table><tr><th>h,1<th>\"q\"<tr><td>a&#10;b<td>c</table>",
                  "h,1\t\"\"\"q\"\"\"\r\n\"a\r\nb\"\tc\r\n"},
        TableCase{"NestedWithQuotes", 331,
                  "<table><tr><td>a\"<td><table><tr><td>x,y<tr><td>z&#10;</table><td>b</table>",
                  "\"a\"\"\",\"x,y\",b\r\n,\"z\r\n\"\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Grids of generated texts made of separators, quotes, line-end references, entities, spaces
// and Shift-JIS, each with a character that trimming keeps; in both forms, as the searches for
// tags and for the bytes that quote a field have kernels.
using GeneratedFields = testing_support::FormWorkDirTest;

// No expected text is worked out here: the check is only that the page gives back what the first
// conversion wrote. The fixed seed makes the same 60 grids for both forms.
TEST_P(GeneratedFields, RoundTrip) {
  // The draws below name the last index, 11, as a number, so a change in the count of pieces must
  // be carried over to both of them.
  static const char* const kPieces[] = {",",     "\"",    "\"\"", "&#10;", "&#13;",    " ",
                                        "&amp;", "&#65;", "a",    "Bc",    "\x83\x5c", ">"};
  std::mt19937 rng(333);
  auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  for (int round = 0; round < 60; ++round) {
    std::string document = "<table>";
    for (int r = pick(1, 6); r > 0; --r) {
      document += "<tr>";
      for (int c = pick(1, 6); c > 0; --c) {
        document += pick(0, 4) == 0 ? "<th>" : "<td>";
        for (int n = pick(0, 5); n > 0; --n) document += kPieces[pick(0, 11)];
        // Gives every cell a text. Without it a cell could be empty, and an empty cell at the end
        // of a row leaves no separator in the output, so the page made from it could not tell that
        // the cell was there.
        document += "x";
        for (int n = pick(0, 5); n > 0; --n) document += kPieces[pick(0, 11)];
      }
    }
    document += "</table>";
    for (const std::int32_t code : {331, 333}) {
      const RoundTrip trip = RoundTripOf(document, code);
      ASSERT_EQ(trip.again, trip.text) << code << " " << document;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, GeneratedFields, testing_support::kBothForms,
                         testing_support::FormName);

TEST_F(HtmlTablesFile, OpenFailuresAnswerMinusOne) {
  EXPECT_EQ(ConvertHtmlTables("missing.htm", "out.txt", 331), -1);
  EXPECT_EQ(FilterStatus(), kStatusInputOpen);
  // A missing input must be noticed before the output is created.
  EXPECT_FALSE(testing_support::FileExists("out.txt"));
  // The input now exists, so that what fails next is the output, whose directory is missing.
  testing_support::WriteFileBytes("in.htm", "<table><tr><td>a</table>");
  EXPECT_EQ(ConvertHtmlTables("in.htm", "no-such-dir/out.txt", 331), -1);
  EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
}

// The cell text search reads the tokens after a td; the table tag that ends it is handed back.
std::string CellTextAfterTd(char* document, std::string* stop) {
  MarkupCursor cursor = StartMarkup(document, std::strlen(document));
  MarkupToken td;
  // Takes the leading td off the cursor, so that the search starts behind it; each document passed
  // in must begin with that one tag.
  EXPECT_TRUE(NextMarkupToken(cursor, td));
  MarkupToken stopTag;
  // Two results come back: the text, or null when none was found, and in `stopTag` the tag that
  // ended the search. Its name stays null when a text was found or the input ran out, which
  // becomes an empty `stop`.
  const char* text = ReadCellText(cursor, stopTag);
  *stop = stopTag.name != nullptr ? stopTag.name : "";
  return text != nullptr ? text : "(none)";
}

TEST(CellTextTokens, StopsAtCellAndTableTags) {
  // The stopping tag comes back with the case and the slash it was written with, and without its
  // attribute: "/TH x" gives "/TH".
  for (const char* stop : {"td", "/td", "Th", "/TH", "TR", "/tr", "table", "/TABLE"}) {
    // The b tag is passed over. The x behind the stopping tag is text that would be returned if
    // the search ran past the tag.
    std::string document = std::string("<td><b><") + stop + " x>x";
    // The search takes a writable char pointer and its length comes from strlen, so each round
    // gets a copy of its own with a zero byte added.
    std::vector<char> buffer(document.begin(), document.end());
    buffer.push_back('\0');
    std::string stopped;
    EXPECT_EQ(CellTextAfterTd(buffer.data(), &stopped), "(none)") << stop;
    EXPECT_EQ(stopped, stop);
  }
  // Names that only begin like a stopping tag, such as thead, tdx and Tr2, are passed over, so the
  // x behind them is found. The search ends at that text, and the td after it is not handed back.
  char other[] = "<td><span><thead><tdx></tables><t><Tr2>x<td>";
  std::string stopped;
  EXPECT_EQ(CellTextAfterTd(other, &stopped), "x");
  EXPECT_EQ(stopped, "");
  // The input ends with neither a text nor a stopping tag, so null and an empty name come back
  // together.
  char unended[] = "<td><b>";
  EXPECT_EQ(CellTextAfterTd(unended, &stopped), "(none)");
  EXPECT_EQ(stopped, "");
}

}  // namespace
