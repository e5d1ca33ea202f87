// The generated pages opened in a headless browser: what a reader sees (rows and cells, link
// targets, the pre text) is read back from the DOM the browser dumps. Skipped where no chromium
// is on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/html/html_codes.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

// The Shift-JIS bytes of two characters and their UTF-8 form, as the DOM dump holds them.
const std::string kKanjiSjis = "\x93\xfa\x96\x7b";
const std::string kKanjiUtf8 = "\xe6\x97\xa5\xe6\x9c\xac";

std::string FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string dirs = path;
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, colon - start)) / name;
    if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
    start = colon + 1;
  }
  return "";
}

std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

// Text between `open` and the next `close` from `*from` on; advances `*from` past it.
bool Between(const std::string& s, const std::string& open, const std::string& close,
             std::size_t* from, std::string* inner, std::size_t limit = std::string::npos) {
  std::size_t a = s.find(open, *from);
  if (a == std::string::npos || a >= limit) return false;
  a += open.size();
  std::size_t b = s.find(close, a);
  if (b == std::string::npos) return false;
  *inner = s.substr(a, b - a);
  *from = b + close.size();
  return true;
}

// The rows of the first table, each as its cells' serialized contents.
std::vector<std::vector<std::string>> Rows(const std::string& dom) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  std::string row;
  while (Between(dom, "<tr>", "</tr>", &at, &row)) {
    std::vector<std::string> cells;
    std::size_t c = 0;
    std::string cell;
    while (Between(row, "<td>", "</td>", &c, &cell)) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Text as a reader sees it: the serializer's entities undone.
std::string Visible(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xc2\xa0"}, {"&amp;", "&"}};
  for (const auto& [entity, text] : entities) {
    for (std::size_t at; (at = s.find(entity)) != std::string::npos;) {
      s.replace(at, std::string(entity).size(), text);
    }
  }
  return s;
}

class BrowserPages : public testing_support::WorkDirTest {
 protected:
  void SetUp() override {
    chromium_ = FindOnPath("chromium");
    if (chromium_.empty()) GTEST_SKIP() << "chromium not found on PATH: pages not opened";
  }

  // Converts `input` with `code` into page.html and returns the DOM the browser builds from it.
  std::string OpenPage(int code, const std::string& input) {
    std::int32_t result = 0;
    std::string page = html_test::RunCode(code, input, &result);
    EXPECT_EQ(result, 1);
    const fs::path file = fs::absolute("page.html");
    testing_support::WriteFileBytes(file, page);
    std::string command = Quoted(chromium_) +
                          " --headless --disable-gpu --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=" +
                          Quoted(fs::absolute("profile").string());
    if (geteuid() == 0) command += " --no-sandbox";
    command += " --dump-dom " + Quoted("file://" + file.string()) + " 2>/dev/null";
    std::string dom;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) dom.append(chunk, n);
      pclose(pipe);
    }
    EXPECT_NE(dom.find("</html>"), std::string::npos) << "no DOM from the browser";
    // The page declares Shift-JIS, and the double-byte text reads as the intended characters.
    EXPECT_NE(dom.find("charset=\"SHIFT_JIS\""), std::string::npos) << dom;
    return dom;
  }

  std::string chromium_;
};

TEST_F(BrowserPages, PrePageShowsTheTextAsWritten) {
  std::string dom = OpenPage(325, "if a<b && c>d\r\n" + kKanjiSjis + "\t<b>x</b> \"q\"\r\n");
  std::size_t at = 0;
  std::string pre;
  ASSERT_TRUE(Between(dom, "<pre>", "</pre>", &at, &pre)) << dom;
  EXPECT_EQ(Visible(pre), "if a<b && c>d\n" + kKanjiUtf8 + "\t<b>x</b> \"q\"\n");
  EXPECT_EQ(pre.find("<b>"), std::string::npos) << "markup in the text became an element";
}

TEST_F(BrowserPages, LinePageShowsOneCellWithLineBreaks) {
  std::string dom = OpenPage(326, "x\ty\r\n<z>\t" + kKanjiSjis);
  auto rows = Rows(dom);
  ASSERT_EQ(rows.size(), 1u) << dom;
  ASSERT_EQ(rows[0].size(), 1u);
  const std::string nbsp = "\xc2\xa0";
  // "&lt;z&gt;" fills nine columns, so the tab after it takes three.
  EXPECT_EQ(Visible(rows[0][0]),
            "x" + nbsp + nbsp + nbsp + "y\n<br><z>" + nbsp + nbsp + nbsp + kKanjiUtf8 + "<br>");
  EXPECT_NE(dom.find("<table align=\"center\">"), std::string::npos);
}

TEST_F(BrowserPages, CommaTableShowsRowsAndCells) {
  std::string dom = OpenPage(332, "a,,c\r\n" + kKanjiSjis + ",<i>x</i>\tt\r\n\r\nlast,row");
  std::vector<std::vector<std::string>> expected = {
      {"a", "", "c"}, {kKanjiUtf8, "<i>x</i>\tt"}, {""}, {"last", "row"}};
  EXPECT_EQ(Rows(dom), expected) << dom;
}

TEST_F(BrowserPages, TabTableSplitsAtTabsOnly) {
  std::string dom = OpenPage(334, "a,b\tc\r\n\t" + kKanjiSjis + "\r\n");
  std::vector<std::vector<std::string>> expected = {{"a,b", "c"}, {"", kKanjiUtf8}};
  EXPECT_EQ(Rows(dom), expected) << dom;
}

// A quoted field keeps its separators, quotes and line ends in one cell.
TEST_F(BrowserPages, QuotedFieldsShowInOneCell) {
  std::string dom = OpenPage(332, "\"a,b\",x\r\n\"say \"\"hi\"\"\",\"l1\r\nl2\"\r\n");
  std::vector<std::vector<std::string>> expected = {{"a,b", "x"}, {"say \"hi\"", "l1\nl2"}};
  EXPECT_EQ(Rows(dom), expected) << dom;
}

TEST_F(BrowserPages, LinkPageShowsClickableLinks) {
  std::string dom =
      OpenPage(351, "<A HREF='x.html'>X</A>\r\n<img src=i.gif> <a target=_top href=\"d/" +
                        kKanjiSjis + ".html\">");
  auto rows = Rows(dom);
  ASSERT_EQ(rows.size(), 2u) << dom;
  const std::string targets[] = {"x.html", "d/" + kKanjiUtf8 + ".html"};
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(rows[k][0], "<a href=\"" + targets[k] + "\">" + targets[k] + "</a>\n");
  }
}

TEST_F(BrowserPages, ImagePageShowsImages) {
  std::string dom = OpenPage(352, "<IMG SRC=a.gif><a href=x.html><img alt=b src='b c.png'>");
  auto rows = Rows(dom);
  ASSERT_EQ(rows.size(), 2u) << dom;
  EXPECT_EQ(rows[0][0], "<img src=\"a.gif\">a.gif\n");
  EXPECT_EQ(rows[1][0], "<img src=\"b c.png\">b c.png\n");
}

}  // namespace
