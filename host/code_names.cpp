/*
 * Linear searches over kCodeNames turn a user's argument into a code, and a code into its row;
 * parsing a number does not check that a row exists.
 */
#include "host/code_names.h"

const char* TextKindName(TextKind kind) {
  switch (kind) {
    case TextKind::ShiftJis:
      return "Shift-JIS";
    case TextKind::Html:
      return "HTML";
    case TextKind::Euc:
      return "EUC";
    case TextKind::Jis:
      return "JIS";
    case TextKind::Bytes:
      return "bytes";
    case TextKind::Base64:
      return "base64";
    case TextKind::Uuencode:
      return "uuencode";
    case TextKind::QuotedPrintable:
      return "quoted-printable";
    case TextKind::Hex:
      return "hex";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "?";
}

const CodeName* FindCodeName(std::int32_t code) {
  for (const CodeName& row : kCodeNames) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

std::optional<std::int32_t> ParseCodeArgument(std::string_view argument) {
  if (argument.empty()) return std::nullopt;
  // An all-digit argument never reaches the name search: "999" yields 999 though no row has it.
  if (argument.find_first_not_of("0123456789") == std::string_view::npos) {
    if (argument.size() > 9) return std::nullopt;  // beyond any code, and beyond 32 bits soon
    std::int32_t code = 0;
    // "121" builds 1, 12, 121; nine digits give at most 999999999, which fits.
    for (char c : argument) code = code * 10 + (c - '0');
    return code;
  }
  for (const CodeName& row : kCodeNames) {
    if (argument == row.name) return row.code;
  }
  return std::nullopt;
}
