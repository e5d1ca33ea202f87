// The converter beside a second reading of flat tables in Python (html.parser of the standard
// library), on generated documents both must read alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "convert/html/html_tables.h"
#include "tests/support/test_files.h"

namespace {

using testing_support::HexBytes;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// Flat tables with what real pages hold around their cells: attributes, inline tags, comments,
// th cells, entities, Shift-JIS text, commas, double quotes, tabs and line breaks, line-end
// references, missing end tags, cells before the first tr, and at times a document that ends
// inside its last table.
class FlatDocumentMaker {
 public:
  // Every choice below is drawn from this one generator, so a failing document can be made again
  // from its seed with the same standard library.
  explicit FlatDocumentMaker(unsigned seed) : rng_(seed) {}

  // Draws 0 to 3 tables, so a document may hold none. Each table has up to 5 rows, and a row may
  // have no cells.
  std::string Make() {
    std::string out = Chance(30) ? "<!DOCTYPE html>\r\n<html><body>" : "";
    for (int t = Pick(0, 3); t > 0; --t) {
      out += Chance(50) ? "<p>outside " + Text() + "</p>\r\n" : "";
      out += Chance(50) ? "<table>" : "<TABLE border=\"1\" class=\"a b\">";
      if (Chance(15)) Cells(out);
      for (int r = Pick(0, 5); r > 0; --r) {
        out += Chance(60) ? "<tr>" : "\r\n <Tr align=left>";
        Cells(out);
        if (Chance(50)) out += "</tr>";
      }
      // Tables still to be drawn are skipped too, and so are the body and html end tags, so
      // nothing follows the open table.
      if (Chance(5)) return out;  // the last table is never closed
      out += Chance(50) ? "</table>" : "</Table >";
    }
    return out + "</body></html>\r\n";
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }

  // No piece holds a bare "<", so a text cannot open a tag by itself. Some Shift-JIS pieces have
  // 0x5C or 0x7C as their second byte, which are a backslash and a vertical bar when read as
  // ASCII.
  std::string Text() {
    static const char* const kPieces[] = {
        "a", "Bc", "42",        "     ", " ",    "  ",       "x y",      ",",        "&amp;",
        ">", "\t", "&lt;b&gt;", "&#65;", "\r\n", "\x82\xa0", "\x83\x5c", "\x95\x7c", "-",
        "'", "=",  "?",         "\"",    "\"\"", "&#10;",    "&#13;",    "&#x0A;"};
    // The last index and not the count, as Pick includes its upper end: 26 pieces give 25.
    constexpr int kLast = sizeof kPieces / sizeof kPieces[0] - 1;
    std::string text;
    for (int n = Pick(1, 4); n > 0; --n) text += kPieces[Pick(0, kLast)];
    return text;
  }

  void Cells(std::string& out) {
    for (int c = Pick(0, 5); c > 0; --c) {
      // An extra cell ahead of the td, so a row of 5 turns can hold up to 10 cells.
      if (Chance(15)) out += (Chance(50) ? "<th>" : "<TH scope=\"col\">") + Text() + "</th>";
      out += Chance(60) ? "<td>" : "<TD nowrap width=\"10\">";
      // Draws 5, 6 and 7 fall to the default, so plain text comes up 3 times in 8; a 0 leaves the
      // cell empty.
      switch (Pick(0, 7)) {
        case 0:
          break;
        case 1:
          out += "<b>" + Text() + "</b>" + Text();
          break;
        case 2:
          out += Text() + "<br>" + Text();
          break;
        case 3:
          out += "<!-- note " + Text() + " -->" + Text();
          break;
        case 4:
          out += "<span class=\"s\"><i>" + Text() + "</i></span>";
          break;
        default:
          out += Text();
          break;
      }
      if (Chance(50)) out += "</td>";
    }
  }

  std::mt19937 rng_;
};

bool HavePython() {
  return std::system("python3 -c \"import html.parser\" > /dev/null 2>&1") == 0;
}

using FlatTablesPeer = testing_support::WorkDirTest;

TEST_F(FlatTablesPeer, AgreesWithHtmlParserReading) {
  if (!HavePython())
    GTEST_SKIP() << "python3 is missing: the Python reading of flat tables is not run";
  constexpr int kDocuments = 300;
  for (std::int32_t code : {331, 333}) {
    for (int n = 0; n < kDocuments; ++n) {
      // Even seeds go to 331 and odd ones to 333, so the two codes share no seed: doc3 is made
      // from seed 6, then from 7.
      FlatDocumentMaker maker(static_cast<unsigned>(n * 2 + (code == 333 ? 1 : 0)));
      WriteFileBytes("doc" + std::to_string(n) + ".htm", maker.Make());
    }
    const std::string command = std::string("python3 \"") + TABLES_REFERENCE_SCRIPT + "\" " +
                                std::to_string(code) + " " + std::to_string(kDocuments);
    // A failure must stop the test here: in the second pass the .expected files of the first still
    // lie there under the same names and would be compared with the output of other documents.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (int n = 0; n < kDocuments; ++n) {
      const std::string name = "doc" + std::to_string(n);
      ASSERT_EQ(ConvertHtmlTables((name + ".htm").c_str(), (name + ".out").c_str(), code), 1);
      const std::string got = ReadFileBytes(name + ".out");
      const std::string expected = ReadFileBytes(name + ".expected");
      ASSERT_EQ(got, expected) << code << " " << name << "\n"
                               << ReadFileBytes(name + ".htm") << "\n"
                               << HexBytes(got) << "\n"
                               << HexBytes(expected);
    }
  }
}

}  // namespace
