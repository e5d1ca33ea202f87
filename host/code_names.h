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
};

// clang-format off
inline constexpr CodeName kCodeNames[] = {
  // 11x line ends
  {111, "crlf-to-lf", TextKind::ShiftJis, TextKind::ShiftJis},
  {112, "crlf-to-cr", TextKind::ShiftJis, TextKind::ShiftJis},
  {113, "lf-to-crlf", TextKind::ShiftJis, TextKind::ShiftJis},
  {114, "lf-to-cr", TextKind::ShiftJis, TextKind::ShiftJis},
  {115, "cr-to-crlf", TextKind::ShiftJis, TextKind::ShiftJis},
  {116, "cr-to-lf", TextKind::ShiftJis, TextKind::ShiftJis},
  // 12x character codes
  {121, "sjis-to-euc", TextKind::ShiftJis, TextKind::Euc},
  {122, "sjis-to-jis", TextKind::ShiftJis, TextKind::Jis},
  {123, "sjis-to-control-jis", TextKind::ShiftJis, TextKind::Jis},
  {124, "euc-to-sjis", TextKind::Euc, TextKind::ShiftJis},
  {125, "euc-to-jis", TextKind::Euc, TextKind::Jis},
  {126, "euc-to-control-jis", TextKind::Euc, TextKind::Jis},
  {127, "jis-to-sjis", TextKind::Jis, TextKind::ShiftJis},
  {128, "jis-to-euc", TextKind::Jis, TextKind::Euc},
  // 14x, 15x case, box drawing, width and kana
  {141, "to-lower", TextKind::ShiftJis, TextKind::ShiftJis},
  {142, "to-upper", TextKind::ShiftJis, TextKind::ShiftJis},
  {143, "box-codes-to-chars", TextKind::ShiftJis, TextKind::ShiftJis},
  {144, "box-chars-to-codes", TextKind::ShiftJis, TextKind::ShiftJis},
  {151, "to-full-width", TextKind::ShiftJis, TextKind::ShiftJis},
  {152, "to-half-width", TextKind::ShiftJis, TextKind::ShiftJis},
  {153, "kana-to-full-width", TextKind::ShiftJis, TextKind::ShiftJis},
  {154, "kana-to-half-width", TextKind::ShiftJis, TextKind::ShiftJis},
  {155, "hiragana-to-katakana", TextKind::ShiftJis, TextKind::ShiftJis},
  {156, "katakana-to-hiragana", TextKind::ShiftJis, TextKind::ShiftJis},
  // 16x EUC with line-end change
  {161, "sjis-to-euc-lf", TextKind::ShiftJis, TextKind::Euc},
  {163, "euc-lf-to-sjis", TextKind::Euc, TextKind::ShiftJis},
  // 17x tabs
  {171, "compress-tabs-2", TextKind::ShiftJis, TextKind::ShiftJis},
  {172, "compress-tabs-4", TextKind::ShiftJis, TextKind::ShiftJis},
  {173, "compress-tabs-8", TextKind::ShiftJis, TextKind::ShiftJis},
  {174, "expand-tabs-2", TextKind::ShiftJis, TextKind::ShiftJis},
  {175, "expand-tabs-4", TextKind::ShiftJis, TextKind::ShiftJis},
  {176, "expand-tabs-8", TextKind::ShiftJis, TextKind::ShiftJis},
  // 2xx line filters and hexadecimal
  {211, "remove-blank-lines", TextKind::ShiftJis, TextKind::ShiftJis},
  {212, "hex-decode", TextKind::Hex, TextKind::Bytes},
  {213, "hex-dump", TextKind::Bytes, TextKind::ShiftJis},
  {221, "strip-semicolon-comments", TextKind::ShiftJis, TextKind::ShiftJis},
  {231, "strip-comments", TextKind::ShiftJis, TextKind::ShiftJis},
  {232, "line-to-block-comments", TextKind::ShiftJis, TextKind::ShiftJis},
  // 3xx HTML
  {311, "html-tags-upper", TextKind::Html, TextKind::Html},
  {312, "html-tags-lower", TextKind::Html, TextKind::Html},
  {313, "html-escape", TextKind::ShiftJis, TextKind::Html},
  {314, "html-escape-quotes", TextKind::ShiftJis, TextKind::Html},
  {315, "html-escape-spaces", TextKind::ShiftJis, TextKind::Html},
  {321, "html-to-text", TextKind::Html, TextKind::ShiftJis},
  {322, "html-to-text-br", TextKind::Html, TextKind::ShiftJis},
  {325, "text-to-html-pre", TextKind::ShiftJis, TextKind::Html},
  {326, "text-to-html-lines", TextKind::ShiftJis, TextKind::Html},
  {331, "table-to-csv", TextKind::Html, TextKind::ShiftJis},
  {332, "csv-to-html", TextKind::ShiftJis, TextKind::Html},
  {333, "table-to-tsv", TextKind::Html, TextKind::ShiftJis},
  {334, "tsv-to-html", TextKind::ShiftJis, TextKind::Html},
  {341, "strip-html-comments", TextKind::Html, TextKind::Html},
  {342, "clean-markup", TextKind::Html, TextKind::Html},
  {351, "link-page", TextKind::Html, TextKind::Html},
  {352, "image-page", TextKind::Html, TextKind::Html},
  {353, "link-list", TextKind::Html, TextKind::ShiftJis},
  {354, "image-list", TextKind::Html, TextKind::ShiftJis},
  {355, "link-image-list", TextKind::Html, TextKind::ShiftJis},
  {356, "web-image-list", TextKind::Html, TextKind::ShiftJis},
  // 4xx transfer encodings
  {411, "uudecode", TextKind::Uuencode, TextKind::Bytes},
  {412, "qp-decode", TextKind::QuotedPrintable, TextKind::Bytes},
  {413, "mime-header-decode", TextKind::ShiftJis, TextKind::ShiftJis},
  {414, "base64-decode", TextKind::Base64, TextKind::Bytes},
  {415, "mail-sjis-to-jis", TextKind::ShiftJis, TextKind::Jis},
  {416, "base64-encode", TextKind::Bytes, TextKind::Base64},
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
