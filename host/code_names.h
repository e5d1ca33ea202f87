// What the host knows of each ConversionCode: the name a user may give instead of the number,
// and the kind of bytes the code reads and writes, which decides what --utf8 converts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class TextKind : std::uint8_t {
  ShiftJis,         // Shift-JIS text
  Html,             // HTML in Shift-JIS
  Euc,              // EUC-JP text
  Jis,              // 7-bit JIS text (escape or control-code form)
  Bytes,            // any bytes
  Base64,           // base64 text
  Uuencode,         // uuencoded text
  QuotedPrintable,  // quoted-printable text
  Hex,              // hexadecimal digit pairs
};

struct CodeName {
  std::int32_t code;
  const char* name;
  TextKind reads;
  TextKind writes;
  // At most this many result bytes per text byte, beside kResultSlack; 0: no such bound (page
  // and table builders, link lists: their results grow with the markup, not the bytes).
  std::uint8_t growth;
};

// Bytes a result buffer has beyond growth times the text: fixed page templates, and one
// closing sequence.
inline constexpr std::uint32_t kResultSlack = 65536;

// clang-format off
inline constexpr CodeName kCodeNames[] = {
  // 11x line ends
  {111, "crlf-to-lf", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {112, "crlf-to-cr", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {113, "lf-to-crlf", TextKind::ShiftJis, TextKind::ShiftJis, 2},
  {114, "lf-to-cr", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {115, "cr-to-crlf", TextKind::ShiftJis, TextKind::ShiftJis, 2},
  {116, "cr-to-lf", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  // 12x character codes
  {121, "sjis-to-euc", TextKind::ShiftJis, TextKind::Euc, 2},
  {122, "sjis-to-jis", TextKind::ShiftJis, TextKind::Jis, 6},
  {123, "sjis-to-control-jis", TextKind::ShiftJis, TextKind::Jis, 3},
  {124, "euc-to-sjis", TextKind::Euc, TextKind::ShiftJis, 1},
  {125, "euc-to-jis", TextKind::Euc, TextKind::Jis, 6},
  {126, "euc-to-control-jis", TextKind::Euc, TextKind::Jis, 3},
  {127, "jis-to-sjis", TextKind::Jis, TextKind::ShiftJis, 1},
  {128, "jis-to-euc", TextKind::Jis, TextKind::Euc, 2},
  // 14x, 15x case, box drawing, width and kana
  {141, "to-lower", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {142, "to-upper", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {143, "box-codes-to-chars", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {144, "box-chars-to-codes", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {151, "to-full-width", TextKind::ShiftJis, TextKind::ShiftJis, 2},
  {152, "to-half-width", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {153, "kana-to-full-width", TextKind::ShiftJis, TextKind::ShiftJis, 2},
  {154, "kana-to-half-width", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {155, "hiragana-to-katakana", TextKind::ShiftJis, TextKind::ShiftJis, 2},
  {156, "katakana-to-hiragana", TextKind::ShiftJis, TextKind::ShiftJis, 2},
  // 16x EUC with line-end change
  {161, "sjis-to-euc-lf", TextKind::ShiftJis, TextKind::Euc, 2},
  {163, "euc-lf-to-sjis", TextKind::Euc, TextKind::ShiftJis, 2},
  // 17x tabs
  {171, "compress-tabs-2", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {172, "compress-tabs-4", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {173, "compress-tabs-8", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {174, "expand-tabs-2", TextKind::ShiftJis, TextKind::ShiftJis, 2},
  {175, "expand-tabs-4", TextKind::ShiftJis, TextKind::ShiftJis, 4},
  {176, "expand-tabs-8", TextKind::ShiftJis, TextKind::ShiftJis, 8},
  // 2xx line filters and hexadecimal
  {211, "remove-blank-lines", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {212, "hex-decode", TextKind::Hex, TextKind::Bytes, 1},
  {213, "hex-dump", TextKind::Bytes, TextKind::ShiftJis, 5},
  {221, "strip-semicolon-comments", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {231, "strip-comments", TextKind::ShiftJis, TextKind::ShiftJis, 1},
  {232, "line-to-block-comments", TextKind::ShiftJis, TextKind::ShiftJis, 3},
  // 3xx HTML
  {311, "html-tags-upper", TextKind::Html, TextKind::Html, 1},
  {312, "html-tags-lower", TextKind::Html, TextKind::Html, 1},
  {313, "html-escape", TextKind::ShiftJis, TextKind::Html, 5},
  {314, "html-escape-quotes", TextKind::ShiftJis, TextKind::Html, 6},
  {315, "html-escape-spaces", TextKind::ShiftJis, TextKind::Html, 6},
  {321, "html-to-text", TextKind::Html, TextKind::ShiftJis, 2},
  {322, "html-to-text-br", TextKind::Html, TextKind::ShiftJis, 2},
  {325, "text-to-html-pre", TextKind::ShiftJis, TextKind::Html, 5},
  {326, "text-to-html-lines", TextKind::ShiftJis, TextKind::Html, 0},
  {331, "table-to-csv", TextKind::Html, TextKind::ShiftJis, 0},
  {332, "csv-to-html", TextKind::ShiftJis, TextKind::Html, 0},
  {333, "table-to-tsv", TextKind::Html, TextKind::ShiftJis, 0},
  {334, "tsv-to-html", TextKind::ShiftJis, TextKind::Html, 0},
  {341, "strip-html-comments", TextKind::Html, TextKind::Html, 1},
  {342, "clean-markup", TextKind::Html, TextKind::Html, 1},
  {351, "link-page", TextKind::Html, TextKind::Html, 0},
  {352, "image-page", TextKind::Html, TextKind::Html, 0},
  {353, "link-list", TextKind::Html, TextKind::ShiftJis, 0},
  {354, "image-list", TextKind::Html, TextKind::ShiftJis, 0},
  {355, "link-image-list", TextKind::Html, TextKind::ShiftJis, 0},
  {356, "web-image-list", TextKind::Html, TextKind::ShiftJis, 0},
  // 4xx transfer encodings
  {411, "uudecode", TextKind::Uuencode, TextKind::Bytes, 1},
  {412, "qp-decode", TextKind::QuotedPrintable, TextKind::Bytes, 1},
  {413, "mime-header-decode", TextKind::ShiftJis, TextKind::ShiftJis, 2},
  {414, "base64-decode", TextKind::Base64, TextKind::Bytes, 1},
  {415, "mail-sjis-to-jis", TextKind::ShiftJis, TextKind::Jis, 6},
  {416, "base64-encode", TextKind::Bytes, TextKind::Base64, 2},
};
// clang-format on

// Text that --utf8 converts: Shift-JIS text and HTML.
constexpr bool IsShiftJisText(TextKind kind) {
  return kind == TextKind::ShiftJis || kind == TextKind::Html;
}

// "Shift-JIS", "HTML", "EUC", ...: the kind as `ulvane codes` shows it.
const char* TextKindName(TextKind kind);

// The row of `code`, or nullptr when the code selects no converter.
const CodeName* FindCodeName(std::int32_t code);

// A CODE argument: a decimal number of at most nine digits or a name of the table. Hexadecimal,
// signs and spaces are not codes.
std::optional<std::int32_t> ParseCodeArgument(std::string_view argument);
