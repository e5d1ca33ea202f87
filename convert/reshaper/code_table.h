// The ConversionCodes that select a converter, what each does and whether its converter is
// built into this plug-in. Every code of 111 to 416 not listed here selects no converter.
// DispatchConversion switches on the same codes; a test keeps the two in step.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

// What the converter takes after the two file names. With Code it gets the conversion code itself
// and picks its variant from it: 111 and 116 both reach ConvertLineEnds, which tells them apart by
// that number. With TabWidth it gets the row's tabWidth instead, so 172 passes 4. With None the
// call has the two names alone, because the converter has a single behaviour.
enum class CodeParam : std::uint8_t { None, Code, TabWidth };
// The stream mode of a row. Text stands on the page, table and link list rows (325, 326, 331 to
// 334, 351 to 356), TextToBinary on 411 and 412 alone, and Binary on the rest. DispatchConversion
// passes no mode on, so changing this value in a row changes nothing about how the converter opens
// its files.
enum class CodeStreams : std::uint8_t { Binary, Text, TextToBinary };

// An aggregate without constructors, so that the table can be a compile-time constant. The rows
// fill it by position: moving a field or inserting one in the middle shifts the values of every
// row. Two neighbouring fields are both strings, and swapping those would still compile.
struct CodeRow {
  // The key of the row. The table should hold a code once: FindCodeRow stops at the first match,
  // so a second row with the same code would never be found.
  std::int32_t code;
  // The function's name as text, not a pointer to it. Renaming a converter leaves this string as
  // it was, and the compiler won't notice the difference.
  const char* converter;
  const char* description;
  // Has to agree with the argument list written out in DispatchConversion, which doesn't read this
  // field.
  CodeParam param;
  // 2, 4 or 8 in the rows 171 to 176 and 0 in the others, where it means nothing. Look at param
  // before using it: a width of 0 has no tab stops.
  std::int32_t tabWidth;  // the parameter passed for CodeParam::TabWidth
  CodeStreams streams;
  // True in every row at present. FindCodeRow doesn't look at it, so a caller that needs a
  // converter it can run has to test it after the lookup.
  bool built;
};

// Both bounds are inclusive and equal the lowest and highest code of the table. UlvanePlugIn makes
// its range check with the literals 111 and 416, so a code added outside the range needs that
// check changed along with these constants.
inline constexpr std::int32_t kFirstAcceptedCode = 111;
// Lying within the bounds doesn't mean that a converter exists. 162 passes a range check, yet it
// has no row and ends in the default case of DispatchConversion.
inline constexpr std::int32_t kLastAcceptedCode = 416;

// clang-format off
inline constexpr CodeRow kCodeTable[] = {
  // 11x line ends
  {111, "ConvertLineEnds", "CR LF to LF", CodeParam::Code, 0, CodeStreams::Binary, true},
  {112, "ConvertLineEnds", "CR LF to CR", CodeParam::Code, 0, CodeStreams::Binary, true},
  {113, "ConvertLineEnds", "LF to CR LF", CodeParam::Code, 0, CodeStreams::Binary, true},
  {114, "ConvertLineEnds", "LF to CR", CodeParam::Code, 0, CodeStreams::Binary, true},
  {115, "ConvertLineEnds", "CR to CR LF", CodeParam::Code, 0, CodeStreams::Binary, true},
  {116, "ConvertLineEnds", "CR to LF", CodeParam::Code, 0, CodeStreams::Binary, true},
  // 12x character codes
  {121, "ConvertKanjiCode", "Shift-JIS to EUC", CodeParam::Code, 0, CodeStreams::Binary, true},
  {122, "ConvertKanjiCode", "Shift-JIS to escape JIS", CodeParam::Code, 0, CodeStreams::Binary, true},
  {123, "ConvertKanjiCode", "Shift-JIS to control-code JIS", CodeParam::Code, 0, CodeStreams::Binary, true},
  {124, "ConvertKanjiCode", "EUC to Shift-JIS", CodeParam::Code, 0, CodeStreams::Binary, true},
  {125, "ConvertKanjiCode", "EUC to escape JIS", CodeParam::Code, 0, CodeStreams::Binary, true},
  {126, "ConvertKanjiCode", "EUC to control-code JIS", CodeParam::Code, 0, CodeStreams::Binary, true},
  {127, "ConvertKanjiCode", "escape or control-code JIS to Shift-JIS", CodeParam::Code, 0, CodeStreams::Binary, true},
  {128, "ConvertKanjiCode", "escape or control-code JIS to EUC", CodeParam::Code, 0, CodeStreams::Binary, true},
  // 14x, 15x case, box drawing, width and kana
  {141, "ConvertCharacterForms", "ASCII letters to lower case", CodeParam::Code, 0, CodeStreams::Binary, true},
  {142, "ConvertCharacterForms", "ASCII letters to upper case", CodeParam::Code, 0, CodeStreams::Binary, true},
  {143, "ConvertCharacterForms", "box-drawing codes 86A2-86ED to characters 849F-84BE", CodeParam::Code, 0, CodeStreams::Binary, true},
  {144, "ConvertCharacterForms", "box-drawing characters 849F-84BE to codes 86A2-86ED", CodeParam::Code, 0, CodeStreams::Binary, true},
  {151, "ConvertCharacterForms", "half-width ASCII and katakana to full-width", CodeParam::Code, 0, CodeStreams::Binary, true},
  {152, "ConvertCharacterForms", "full-width ASCII, katakana and hiragana to half-width", CodeParam::Code, 0, CodeStreams::Binary, true},
  {153, "ConvertCharacterForms", "half-width katakana to full-width katakana", CodeParam::Code, 0, CodeStreams::Binary, true},
  {154, "ConvertCharacterForms", "full-width katakana and hiragana to half-width katakana", CodeParam::Code, 0, CodeStreams::Binary, true},
  {155, "ConvertCharacterForms", "hiragana to katakana", CodeParam::Code, 0, CodeStreams::Binary, true},
  {156, "ConvertCharacterForms", "katakana to hiragana", CodeParam::Code, 0, CodeStreams::Binary, true},
  // 16x EUC with line-end change
  {161, "ConvertToEucLf", "Shift-JIS to EUC, every CR removed", CodeParam::None, 0, CodeStreams::Binary, true},
  {163, "ConvertFromEucLf", "EUC to Shift-JIS, CR written before every LF", CodeParam::None, 0, CodeStreams::Binary, true},
  // 17x tabs
  {171, "CompressSpacesToTabs", "spaces to tabs, width 2", CodeParam::TabWidth, 2, CodeStreams::Binary, true},
  {172, "CompressSpacesToTabs", "spaces to tabs, width 4", CodeParam::TabWidth, 4, CodeStreams::Binary, true},
  {173, "CompressSpacesToTabs", "spaces to tabs, width 8", CodeParam::TabWidth, 8, CodeStreams::Binary, true},
  {174, "ExpandTabsToSpaces", "tabs to spaces, width 2", CodeParam::TabWidth, 2, CodeStreams::Binary, true},
  {175, "ExpandTabsToSpaces", "tabs to spaces, width 4", CodeParam::TabWidth, 4, CodeStreams::Binary, true},
  {176, "ExpandTabsToSpaces", "tabs to spaces, width 8", CodeParam::TabWidth, 8, CodeStreams::Binary, true},
  // 2xx line filters and hexadecimal
  {211, "RemoveBlankLines", "remove blank lines", CodeParam::None, 0, CodeStreams::Binary, true},
  {212, "DecodeHexText", "hexadecimal digit pairs to bytes", CodeParam::None, 0, CodeStreams::Binary, true},
  {213, "DumpHex", "hexadecimal dump", CodeParam::None, 0, CodeStreams::Binary, true},
  {221, "StripSemicolonComments", "remove semicolon comments", CodeParam::None, 0, CodeStreams::Binary, true},
  {231, "StripSourceComments", "remove block and line comments", CodeParam::None, 0, CodeStreams::Binary, true},
  {232, "ConvertLineComments", "line comments to block comments", CodeParam::None, 0, CodeStreams::Binary, true},
  // 3xx HTML
  {311, "ConvertHtmlLines", "HTML tag and attribute names to upper case", CodeParam::Code, 0, CodeStreams::Binary, true},
  {312, "ConvertHtmlLines", "HTML tag and attribute names to lower case", CodeParam::Code, 0, CodeStreams::Binary, true},
  {313, "ConvertHtmlLines", "escape < > &", CodeParam::Code, 0, CodeStreams::Binary, true},
  {314, "ConvertHtmlLines", "escape < > & \"", CodeParam::Code, 0, CodeStreams::Binary, true},
  {315, "ConvertHtmlLines", "escape < > & \" and spaces", CodeParam::Code, 0, CodeStreams::Binary, true},
  {321, "ConvertHtmlToText", "HTML to plain text", CodeParam::Code, 0, CodeStreams::Binary, true},
  {322, "ConvertHtmlToText", "HTML to plain text, br tags as line breaks", CodeParam::Code, 0, CodeStreams::Binary, true},
  {325, "ConvertTextToPrePage", "text to a pre-formatted HTML page", CodeParam::None, 0, CodeStreams::Text, true},
  {326, "ConvertTextToLinePage", "text to an HTML page of lines in a table", CodeParam::None, 0, CodeStreams::Text, true},
  {331, "ConvertHtmlTables", "HTML tables to comma-separated text", CodeParam::Code, 0, CodeStreams::Text, true},
  {332, "ConvertDelimitedToTable", "comma-separated text to an HTML table page", CodeParam::Code, 0, CodeStreams::Text, true},
  {333, "ConvertHtmlTables", "HTML tables to tab-separated text", CodeParam::Code, 0, CodeStreams::Text, true},
  {334, "ConvertDelimitedToTable", "tab-separated text to an HTML table page", CodeParam::Code, 0, CodeStreams::Text, true},
  {341, "ConvertStripComments", "remove HTML comments", CodeParam::None, 0, CodeStreams::Binary, true},
  {342, "ConvertCleanMarkup", "remove comments, marked sections, spans, ruby tags and style attributes", CodeParam::None, 0, CodeStreams::Binary, true},
  {351, "ConvertLinkList", "HTML page of the links", CodeParam::Code, 0, CodeStreams::Text, true},
  {352, "ConvertLinkList", "HTML page of the images", CodeParam::Code, 0, CodeStreams::Text, true},
  {353, "ConvertLinkList", "list of the links", CodeParam::Code, 0, CodeStreams::Text, true},
  {354, "ConvertLinkList", "list of the images", CodeParam::Code, 0, CodeStreams::Text, true},
  {355, "ConvertLinkList", "list of the links and images", CodeParam::Code, 0, CodeStreams::Text, true},
  {356, "ConvertLinkList", "list of the gif, jpg, jpeg and png images", CodeParam::Code, 0, CodeStreams::Text, true},
  // 4xx transfer encodings
  {411, "DecodeTransferText", "uudecode", CodeParam::Code, 0, CodeStreams::TextToBinary, true},
  {412, "DecodeTransferText", "quoted-printable decoding", CodeParam::Code, 0, CodeStreams::TextToBinary, true},
  {413, "DecodeMimeHeader", "MIME encoded words to Shift-JIS", CodeParam::None, 0, CodeStreams::Binary, true},
  {414, "DecodeBase64", "base64 decoding", CodeParam::None, 0, CodeStreams::Binary, true},
  {415, "ConvertShiftJisToJis", "Shift-JIS to escape JIS", CodeParam::None, 0, CodeStreams::Binary, true},
  {416, "EncodeBase64", "base64 encoding on one line", CodeParam::None, 0, CodeStreams::Binary, true},
};
// clang-format on

// The row of `code`, or nullptr when the code selects no converter.
constexpr const CodeRow* FindCodeRow(std::int32_t code) {
  // A linear scan, so the rows may stand in any order. The loop variable must stay a reference:
  // with a copy, the address returned below would point to a local object that is gone after the
  // return.
  for (const CodeRow& row : kCodeTable) {
    // The pointer leads into the table itself, which lives as long as the program, so callers may
    // keep it and must not free it. For 163 the scan passes the row of 161 and returns the next
    // one.
    if (row.code == code) return &row;
  }
  // Reached for the gaps between groups as well as for numbers outside the bounds, zero and
  // negative ones included. Callers have to test for null before reading a field.
  return nullptr;
}
