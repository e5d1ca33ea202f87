/*
 * Checks the HTML pages built from plain and delimited text, and the tab expansion into "&nbsp;"
 * runs, against expected bytes. A page test hands its input and a conversion code to RunCode, gets
 * the written file back as bytes and compares it with a head, body and foot put through OnDisk.
 * Table pages and tab expansion are also run on generated input beside byte-at-a-time references,
 * PlainDelimitedPage and PlainExpandTabs. The generators start from fixed seeds, so a failing
 * round comes back on the next run. Guard bytes behind the output area show whether tab expansion
 * writes past its capacity.
 */
#include "convert/html/html_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "tests/html/html_codes.h"
#include "tests/support/forms.h"
#include "tests/support/test_files.h"

namespace {

using html_test::Bytes;
using html_test::Data;
using html_test::RunCode;
using testing_support::HexBytes;

// A text stream stores each LF as CR LF.
std::string OnDisk(std::string text) {
  std::string s;
  for (char c : text) {
    // A CR already in the text is kept, so expected texts must hold bare LFs: "a\r\n" would come
    // out as "a\r\r\n".
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

// The first operand is wrapped in std::string because two C strings cannot be joined with +.
const std::string kPreHead = std::string(HtmlPageStart) + HtmlHeadBodyPre;
const std::string kPreFoot = HtmlPreEnd;
const std::string kCellHead = std::string(HtmlPageStart) + HtmlHeadBody + HtmlTableStartCell;
const std::string kTableHead = std::string(HtmlPageStart) + HtmlHeadBody + HtmlTableStart;
// The foot opens with the closing cell and row tags, so a last row without LF is closed here:
// "x\ty" under code 334 ends in "<td>y" and then this text.
const std::string kFoot = std::string(HtmlTableEnd) + HtmlPageEnd;

// The other expectations are built from these same constants and would follow a changed template
// unnoticed. Spelling the texts out here makes such a change fail.
TEST(PageTemplates, AreTheFixedTexts) {
  EXPECT_STREQ(HtmlPageStart,
               "<html>\n<meta http-equiv=\"Content-Type\" content=\"text/html\"; "
               "charset=SHIFT_JIS>\n");
  EXPECT_STREQ(HtmlHeadBodyPre, "<head>\n<title>\n</title>\n</head>\n<body>\n<pre>\n");
  EXPECT_STREQ(HtmlPreEnd, "</pre>\n</body>\n</html>\n");
  EXPECT_STREQ(HtmlHeadBody, "<head>\n<title>\n</title>\n</head>\n<body>\n");
  EXPECT_STREQ(HtmlTableStartCell, "<table align=\"center\">\n<tr><td>");
  EXPECT_STREQ(HtmlTableStart, "<table align=\"center\">\n");
  EXPECT_STREQ(HtmlTableEnd, "</td>\n</tr>\n</table>\n");
  EXPECT_STREQ(HtmlPageEnd, "</body>\n</html>\n");
}

// One conversion: the code picks the converter, and the name becomes the last part of the test's
// name, so it must be unique and made of letters and digits.
struct PageCase {
  const char* name;
  int code;
  std::string input;
  std::string expected;  // as written, before LF becomes CR LF
};

class PageFiles : public testing_support::WorkDirTest,
                  public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageFiles, Writes) {
  const PageCase& c = GetParam();
  std::int32_t result = 0;
  std::string got = RunCode(c.code, c.input, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(FilterStatus(), kStatusOk);
  // The hex form in the failure message makes CRs and double-byte characters readable.
  EXPECT_EQ(got, OnDisk(c.expected)) << HexBytes(got);
}

const std::string kKanji = "\x93\xfa\x96\x7b";  // two double-byte characters

// Code 326 counts columns on the escaped bytes with stops of four. In "x\ty" the tab stands at
// column 1 and takes three; "<" has become the four bytes of "&lt;", so the tab after it starts at
// a stop and takes four, as it does after two double-byte characters. The quoted cases fix that a
// quote opens a quoted field just at the field's start, that a doubled quote inside gives one, and
// that line ends inside become "&#10;" or "&#13;".
INSTANTIATE_TEST_SUITE_P(
    Pages, PageFiles,
    ::testing::Values(
        PageCase{"PreEmpty", 325, "", kPreHead + kPreFoot},
        PageCase{"PreEscapesMarkupOnly", 325, "if a<b && c>d \"q\"\r\n",
                 kPreHead + "if a&lt;b &amp;&amp; c&gt;d \"q\"\n" + kPreFoot},
        PageCase{"PreLastLineWithoutLf", 325, "x\n" + kKanji, kPreHead + "x\n" + kKanji + kPreFoot},
        PageCase{"PreStopsAt1A", 325,
                 "a\nb\x1a"
                 "c\n",
                 kPreHead + "a\nb" + kPreFoot},
        PageCase{"LineEmpty", 326, "", kCellHead + kFoot},
        PageCase{"LineTabsAndBr", 326, "x\ty\r\nz",
                 kCellHead + "x&nbsp;&nbsp;&nbsp;y\n<br>z<br>" + kFoot},
        PageCase{"LineEntityFillsColumns", 326, "<\tb\n",
                 kCellHead + "&lt;&nbsp;&nbsp;&nbsp;&nbsp;b\n<br>" + kFoot},
        PageCase{"LineKanjiTwoColumns", 326, kKanji + "\tx\n",
                 kCellHead + kKanji + "&nbsp;&nbsp;&nbsp;&nbsp;x\n<br>" + kFoot},
        PageCase{"CommaEmpty", 332, "", kTableHead + kFoot},
        PageCase{"CommaCells", 332, "a,,c\n\n",
                 kTableHead + "<tr><td>a<td><td>c</tr>\n<tr><td></tr>\n" + kFoot},
        PageCase{"CommaKeepsTabsAndMarkup", 332, "a\tb,<i>&\r\n",
                 kTableHead + "<tr><td>a\tb<td><i>&</tr>\n" + kFoot},
        PageCase{"TabKeepsCommas", 334, "a,b\tc\n", kTableHead + "<tr><td>a,b<td>c</tr>\n" + kFoot},
        PageCase{"LastRowWithoutLf", 334, "x\ty", kTableHead + "<tr><td>x<td>y" + kFoot},
        // Quoted fields
        PageCase{"QuotedSeparator", 332, "\"a,b\",c\n",
                 kTableHead + "<tr><td>a,b<td>c</tr>\n" + kFoot},
        PageCase{"QuotedTab", 334, "x\t\"a\tb\"\n",
                 kTableHead + "<tr><td>x<td>a\tb</tr>\n" + kFoot},
        PageCase{"DoubledQuotes", 332, "\"say \"\"hi\"\"\",\"\"\"\",\"\"\n",
                 kTableHead + "<tr><td>say \"hi\"<td>\"<td></tr>\n" + kFoot},
        PageCase{"QuotedLineEnds", 332, "\"a\r\nb\",\"c\rd\"\r\ne\n",
                 kTableHead + "<tr><td>a&#10;b<td>c&#13;d</tr>\n<tr><td>e</tr>\n" + kFoot},
        PageCase{"QuotedEmptyLines", 334, "\"\n\n\"\n",
                 kTableHead + "<tr><td>&#10;&#10;</tr>\n" + kFoot},
        PageCase{"QuoteInsideFieldIsText", 332, "a\"b, \"c\",d\"\n",
                 kTableHead + "<tr><td>a\"b<td> \"c\"<td>d\"</tr>\n" + kFoot},
        PageCase{"TextAfterClosingQuote", 332, "\"a\"b\"c,d\n",
                 kTableHead + "<tr><td>ab\"c<td>d</tr>\n" + kFoot},
        PageCase{"UnclosedQuoteRunsToTheEnd", 332, "\"a,b\nc",
                 kTableHead + "<tr><td>a,b&#10;c" + kFoot},
        PageCase{"ClosingQuoteLast", 332, "\"a\"", kTableHead + "<tr><td>a" + kFoot}),
    [](const auto& info) { return std::string(info.param.name); });

// The row rule byte by byte, on lines as a text stream delivers them (CR LF read as LF): each
// ends after its LF or after kMaxLineBytes bytes, whichever comes first, and a line that does
// not begin inside a quoted field begins a row.
std::string PlainDelimitedPage(const std::string& input, char separator) {
  std::string delivered;
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A CR is dropped just when an LF follows. "\r\r\n" is delivered as "\r\n", and a lone CR or
    // one at the very end stays.
    if (input[i] != '\r' || i + 1 == input.size() || input[i + 1] != '\n') delivered += input[i];
  }
  // QuoteSeen means that a quote was met inside a quoted field, and the next byte decides whether
  // it closed the field or was the first of a doubled pair.
  enum class Mode { Plain, Quoted, QuoteSeen } mode = Mode::Plain;
  std::string out = kTableHead;
  bool fieldStart = false;
  // Bytes taken so far from the current delivered line; 0 marks a line's first byte.
  std::size_t column = 0;
  for (const char c : delivered) {
    // A line that begins while a quoted field is open, or right after a quote whose meaning is
    // undecided, continues the same cell and gets no row tag.
    if (column == 0 && mode == Mode::Plain) {
      out += "<tr><td>";
      fieldStart = true;
    }
    ++column;
    // A second quote yields one quote character and returns to the quoted text. Another byte ends
    // the quoting and, with the mode now Plain, is written by the plain branch below in the same
    // pass. In "\"a\"b" the b therefore lands right after the a.
    if (mode == Mode::QuoteSeen) {
      mode = c == '"' ? Mode::Quoted : Mode::Plain;
      if (c == '"') out += c;
    } else if (mode == Mode::Quoted) {
      if (c == '"') {
        mode = Mode::QuoteSeen;
      } else {
        out += c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : std::string(1, c);
      }
    }
    // This is a separate test and not an else, because the byte after a closing quote has just
    // switched the mode to Plain and may itself be a separator or LF.
    if (mode == Mode::Plain && !(fieldStart && c == '"')) {
      out += c == separator ? "<td>" : c == '\n' ? "</tr>\n" : std::string(1, c);
    } else if (mode == Mode::Plain) {
      // The opening quote changes the mode and writes nothing.
      mode = Mode::Quoted;
    }
    // A separator inside quotes is text and starts no field, so a quote after it is not taken as
    // an opening one.
    fieldStart = mode == Mode::Plain && c == separator;
    // The mode outlives the reset. A line cut at the limit in plain text thus opens a new row
    // without "</tr>" before it, while one cut inside quotes goes on in its cell.
    if (c == '\n' || column == kMaxLineBytes) column = 0;
  }
  return out + kFoot;
}

using DelimitedPages = testing_support::FormWorkDirTest;

INSTANTIATE_TEST_SUITE_P(Forms, DelimitedPages, testing_support::kBothForms,
                         testing_support::FormName);

// Generated lines of cells, some far longer than a line buffer, beside the plain rule.
TEST_P(DelimitedPages, MatchPlainRuleOnGeneratedLines) {
  const char pieces[] = {'a', 'Z',  ',',    '\t',   ' ',    '<', '&',
                         '"', '\r', '\x82', '\xa0', '\x93', '\n'};
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    // The unsigned product wraps modulo 2^32. The shift drops the low bits, which repeat after
    // short periods in such a generator.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    std::string input;
    // Rounds 7, 15, 23, 31 and 39 build inputs of 40000 bytes or more with an LF at about one step
    // in 20000, which gives very long lines. The others stay short, and a size of 0 tests the
    // empty input.
    const std::size_t size = round % 8 == 7 ? 40000 + next() % 3000 : next() % 600;
    const std::uint32_t lineOdds = round % 8 == 7 ? 20000 : 1 + next() % 40;
    while (input.size() < size) {
      const std::uint32_t r = next();
      // The LF is the last piece and the modulus leaves it out, so line ends come from lineOdds
      // alone. With odds of 1 the piece at each step is an LF.
      input += r % lineOdds == 0 ? '\n' : pieces[r / 64 % (sizeof pieces - 1)];
      if (r % 97 == 0) input += std::string(r % 50, 'x');  // a run with no separator
    }
    for (int code : {332, 334}) {
      const std::string got = RunCode(code, input);
      ASSERT_EQ(got, OnDisk(PlainDelimitedPage(input, code == 334 ? '\t' : ',')))
          << "round " << round << " code " << code;
    }
  }
}

using PageOpen = testing_support::WorkDirTest;

// A missing input must leave no output file behind. The second half supplies a readable input, so
// that the missing folder is what fails and the status names the output.
TEST_F(PageOpen, OpenFailuresAnswerMinusOne) {
  for (int code : {325, 326, 332}) {
    EXPECT_EQ(html_test::ConvertByCode("missing.txt", "out.txt", code), -1);
    EXPECT_EQ(FilterStatus(), kStatusInputOpen);
    EXPECT_FALSE(testing_support::FileExists("out.txt"));
    testing_support::WriteFileBytes("in.txt", "x");
    EXPECT_EQ(html_test::ConvertByCode("in.txt", "no-such-dir/out.txt", code), -1);
    EXPECT_EQ(FilterStatus(), kStatusOutputOpen);
  }
}

// A long line: the escaped form is cut at the buffer, on a whole entity, and the page is
// still complete.
TEST_F(PageOpen, OverlongEscapedLineIsCutOnAWholeEntity) {
  // Escaped, the line needs 5000 * 4 = 20000 bytes and its LF. The expected body stops after 4096
  // entities, and the remaining 904 and the LF are gone, so the foot follows directly.
  const std::string line(5000, '<');
  std::string got = RunCode(325, line + "\n");
  std::string body;
  for (int k = 0; k < 4096; ++k) body += "&lt;";  // 16384 bytes
  EXPECT_EQ(got, OnDisk(kPreHead + body + kPreFoot));
}

// The texts are std::string so that a case can hold a zero byte.
struct TabCase {
  const char* name;
  std::string input;
  std::string expected;
};

class ExpandTabs : public ::testing::TestWithParam<TabCase> {};

TEST_P(ExpandTabs, Expands) {
  const TabCase& c = GetParam();
  unsigned char out[256];
  std::size_t size = sizeof out;
  // The size goes in as the capacity of the buffer and comes back as the number of bytes written,
  // with the terminator not counted.
  ExpandTabsAsNbsp(Data(c.input), c.input.size(), out, &size, 4);
  EXPECT_EQ(Bytes(out, size), c.expected);
  EXPECT_EQ(out[size], 0);
}

const std::string N = "&nbsp;";

// With a width of 4, the tab in "abc\t" stands at column 3 and takes one "&nbsp;", while in
// "abcd\t" it stands on a stop and takes four. The zero-byte case passes its length of 3, since a
// plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(Table, ExpandTabs,
                         ::testing::Values(TabCase{"AtStart", "\tx", N + N + N + N + "x"},
                                           TabCase{"OneColumnIn", "a\tb", "a" + N + N + N + "b"},
                                           TabCase{"ThreeColumnsIn", "abc\t", "abc" + N},
                                           TabCase{"FullStop", "abcd\t", "abcd" + N + N + N + N},
                                           TabCase{"TwoTabs", "\t\t",
                                                   N + N + N + N + N + N + N + N},
                                           TabCase{"StopsAtZero", std::string("a\0\t", 3), "a"},
                                           TabCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every capacity with guard bytes: the terminator and the bytes always fit, and a tab is
// either expanded whole or ends the line.
// The tab rule one byte at a time, the reference of the run-copying form.
std::string PlainExpandTabs(const std::string& line, std::size_t capacity, std::size_t width) {
  std::string out;
  std::size_t column = 0;
  for (unsigned char c : line) {
    // One byte is held back for the terminator. The capacity must be at least 1, or the
    // subtraction would wrap to a huge value.
    if (c == 0 || out.size() >= capacity - 1) break;
    if (c != '\t') {
      out += static_cast<char>(c);
      ++column;
      continue;
    }
    // Gives 1 to width columns, never 0: at column 5 with width 4 it is 3. The width must not be
    // 0.
    const std::size_t count = width - column % width;
    // Six bytes go to each "&nbsp;". With capacity 20, an empty output and width 4, a first tab
    // needs 24 bytes but has 19, so the line ends there, even if later bytes would fit. The check
    // above keeps this subtraction from wrapping.
    if (capacity - 1 - out.size() < count * 6) break;
    for (std::size_t k = 0; k < count; ++k) out += "&nbsp;";
    column += count;
  }
  return out;
}

using ExpandTabsGenerated = testing_support::FormWorkDirTest;

INSTANTIATE_TEST_SUITE_P(Forms, ExpandTabsGenerated, testing_support::kBothForms,
                         testing_support::FormName);

TEST_P(ExpandTabsGenerated, MatchesPlainRule) {
  const char pieces[] = {'a', '\t', ' ', '\x82', '\xa0', '\0', 'b', 'c'};
  std::uint32_t seed = 777;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    const std::size_t length = next() % 120;
    const std::uint32_t zeroOdds = round % 4 == 0 ? 60 : 100000;
    while (line.size() < length) {
      const std::uint32_t r = next();
      // The index is 0 to 4, or 3 to 7 when r divides by three, so it stays within the eight
      // pieces. The upper range holds the zero byte, which therefore also turns up in rounds with
      // long zeroOdds.
      line += r % zeroOdds == 0 ? '\0' : pieces[r / 8 % 5 + (r % 3 == 0 ? 3 : 0)];
      if (r % 7 == 0) line += std::string(r % 40, 'x');
    }
    const std::size_t capacity = 1 + next() % 400;
    // Widths run from 0 to 8. A width of 0 is expected to act as 1, which the reference gets
    // passed outright because it divides by the width.
    const std::int32_t width = static_cast<std::int32_t>(next() % 9);
    std::vector<unsigned char> area(capacity + 16, 0xA5);
    std::size_t size = capacity;
    ExpandTabsAsNbsp(Data(line), line.size(), area.data(), &size, width);
    const std::string expected = PlainExpandTabs(line, capacity, width > 0 ? width : 1);
    ASSERT_EQ(Bytes(area.data(), size), expected) << "round " << round;
    ASSERT_EQ(area[size], 0);
    // The 16 bytes past the capacity must still hold their fill value.
    for (std::size_t k = capacity; k < area.size(); ++k) ASSERT_EQ(area[k], 0xA5) << round;
  }
}

// Runs one input at each capacity from 0 to two past its full output length. The tabs start at
// columns 1, 6, 8 and 17, so they expand to 3, 2, 4 and 3 columns, and the whole output is 82
// bytes.
TEST(ExpandTabsCapacity, NeverPassesTheCapacity) {
  const std::string input = "a\tbc\t\tdefgh\t\x82\xa0";
  unsigned char full[256];
  std::size_t fullSize = sizeof full;
  ExpandTabsAsNbsp(Data(input), input.size(), full, &fullSize, 4);
  // Plain reference: output length after each input byte.
  std::vector<std::size_t> boundaries{0};
  std::size_t column = 0;
  for (unsigned char c : input) {
    // The byte count is worked out before the column moves on, since both depend on where the tab
    // starts.
    std::size_t add = c == '\t' ? 6 * (4 - column % 4) : 1;
    column += c == '\t' ? 4 - column % 4 : 1;
    boundaries.push_back(boundaries.back() + add);
  }
  ASSERT_EQ(fullSize, boundaries.back());
  for (std::size_t capacity = 0; capacity <= fullSize + 2; ++capacity) {
    // The extra 32 bytes serve as guard and keep the pointer valid at capacity 0, where nothing at
    // all may be written.
    std::vector<unsigned char> area(capacity + 32, 0xA5);
    std::size_t size = capacity;
    ExpandTabsAsNbsp(Data(input), input.size(), area.data(), &size, 4);
    for (std::size_t k = capacity; k < area.size(); ++k) ASSERT_EQ(area[k], 0xA5) << capacity;
    std::size_t best = 0;
    for (std::size_t b : boundaries) {
      // The boundaries rise, so the last match is the longest output that fits beside the
      // terminator. They begin 0, 1, 19: capacity 19 still gives 1 byte, and capacity 20 gives 19.
      // The test for 0 keeps the subtraction from wrapping.
      if (capacity > 0 && b <= capacity - 1) best = b;
    }
    ASSERT_EQ(size, best) << "capacity " << capacity;
    // A shortened result must be a prefix of the full one.
    ASSERT_EQ(Bytes(area.data(), size), Bytes(full, size));
    // At capacity 0 there is no room for a terminator, so none is expected.
    if (capacity > 0) {
      ASSERT_EQ(area[size], 0);
    }
  }
}

}  // namespace
