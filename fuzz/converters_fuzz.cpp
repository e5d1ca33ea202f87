// Every built whole-file converter through its streams, on any bytes, with the oracles the
// conversions promise: 121 then 124 gives valid Shift-JIS back, 416 then 414 gives any bytes
// back, 311 and 312 keep the length, every dump row of 213 is 79 bytes; and every binary-mode
// line converter gives what its line routine gives, run line by line with its state.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/html/markup_removal.h"
#include "convert/html/tag_entities.h"
#include "convert/japanese/char_forms.h"
#include "convert/japanese/euc_line_ends.h"
#include "convert/japanese/kanji_code.h"
#include "convert/lines/hex_dump.h"
#include "convert/lines/tabs.h"
#include "convert/reshaper/code_table.h"
#include "convert/reshaper/dispatch.h"
#include "fuzz/support/fuzz_support.h"

namespace {

constexpr const char kIn[] = "fuzz-in.bin";
constexpr const char kOut[] = "fuzz-out.bin";
constexpr const char kBack[] = "fuzz-back.bin";

bool Built(std::int32_t code) {
  const CodeRow* row = FindCodeRow(code);
  return row != nullptr && row->built;
}

// Shift-JIS that the EUC round trip keeps: ASCII, half-width katakana, and JIS X 0208 pairs
// (lead bytes up to 0xEF; 0xF0 and up have no EUC form).
bool IsRoundTripShiftJis(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
    if (!lead || i + 1 == s.size()) return false;
    auto t = static_cast<unsigned char>(s[++i]);
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) return false;
  }
  return true;
}

void CheckOracle(std::int32_t code, const std::string& input) {
  std::string output = fuzz_support::ReadFile(kOut);
  switch (code) {
    case 121:
      if (Built(124) && IsRoundTripShiftJis(input) && input.find('\0') == std::string::npos &&
          input.size() < 8000) {
        DispatchConversion(kOut, kBack, 124);
        if (fuzz_support::ReadFile(kBack) != input)
          fuzz_support::Fail("121 then 124 changed the text");
      }
      break;
    case 416:
      if (Built(414)) {
        DispatchConversion(kOut, kBack, 414);
        if (fuzz_support::ReadFile(kBack) != input)
          fuzz_support::Fail("416 then 414 changed the bytes");
      }
      break;
    case 311:
    case 312:
      if (output.size() != input.size()) fuzz_support::Fail("tag case changed the length");
      break;
    case 213:
      if (output.size() % 79 != 0) fuzz_support::Fail("a dump row is not 79 bytes");
      for (std::size_t i = 78; i < output.size(); i += 79) {
        if (output[i] != '\n') fuzz_support::Fail("a dump row does not end at byte 79");
      }
      break;
    default:
      break;
  }
}

// What the line loop of a binary-mode converter gives: its line routine over the pieces of the
// line reader, each into a 16384-byte area, with the state carried. False when the case is not
// one this knows, or a line came near the area's limit (where the converters keep a byte free).
bool ConvertByLines(std::int32_t code, const std::string& input, std::string* expected) {
  constexpr std::size_t kArea = 16384;
  const bool known = (code >= 121 && code <= 128) || (code >= 141 && code <= 144) ||
                     (code >= 151 && code <= 156) || code == 161 || code == 163 ||
                     (code >= 171 && code <= 176) || code == 212 || code == 213 ||
                     (code >= 311 && code <= 315) || code == 321 || code == 322 || code == 341 ||
                     code == 342;
  if (!known) return false;
  expected->clear();
  std::vector<unsigned char> line;
  std::vector<unsigned char> out(kArea);
  fuzz_support::ByteReader in{reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
  KanjiState kanji;
  std::uint8_t lead = 0;
  MarkupMode mode = MarkupMode::Text;
  TagScanState tagState = TagScanState::BeforeName;
  if (code == 213) {
    char row[kDumpRowBufferSize];
    for (std::size_t at = 0; at < input.size(); at += 16) {
      std::size_t n = input.size() - at < 16 ? input.size() - at : 16;
      expected->append(row, FormatDumpRow(reinterpret_cast<const unsigned char*>(input.data()) + at,
                                          n, row, sizeof row, static_cast<std::uint32_t>(at)));
    }
    return true;
  }
  while (fuzz_support::NextLine(in, line)) {
    const unsigned char* p = line.data();
    const std::size_t n = line.size();
    std::size_t size = kArea;
    if (code >= 121 && code <= 123) {
      ConvertFromShiftJis(p, n, out.data(), &size, code, &kanji.mode, &kanji.pendingLead);
    } else if (code >= 124 && code <= 126) {
      ConvertFromEuc(p, n, out.data(), &size, code, &kanji.mode, &kanji.pendingLead);
    } else if (code == 127 || code == 128) {
      ConvertFromJis(p, n, out.data(), &size, code, &kanji.mode, &kanji.pendingLead);
    } else if ((code >= 141 && code <= 144) || (code >= 151 && code <= 156)) {
      ConvertFormsInLine(p, n, out.data(), &size, &lead, code);
    } else if (code == 161) {
      ShiftJisLineToEuc(p, n, out.data(), &size, &lead);
    } else if (code == 163) {
      EucLineToShiftJis(p, n, out.data(), &size, &lead);
    } else if (code >= 171 && code <= 173) {
      CompressTabLine(p, n, out.data(), &size, 2 << (code - 171));
    } else if (code >= 174 && code <= 176) {
      // Expansion goes on over fresh areas until the line is complete.
      TabExpansion state;
      while (true) {
        size = kArea;
        ExpandTabLine(p, n, out.data(), &size, state, 2 << (code - 174));
        expected->append(reinterpret_cast<const char*>(out.data()), size);
        if (state.next == n && state.spacesLeft == 0) break;
      }
      continue;
    } else if (code == 212) {
      DecodeHexDigits(p, n, out.data(), &size);
    } else if (code == 311 || code == 312) {
      ChangeTagCase(p, n, out.data(), &size, mode, tagState, code);
    } else if (code >= 313 && code <= 315) {
      EscapeEntities(p, n, out.data(), &size,
                     code == 313   ? kEscapeMarkup
                     : code == 314 ? kEscapeQuotes
                                   : kEscapeAll);
    } else if (code == 321 || code == 322) {
      DecodeHtmlLine(p, n, out.data(), &size, mode, code);
      // A line left empty or holding only its line end is dropped.
      std::string got(reinterpret_cast<const char*>(out.data()), size);
      if (got == "\r" || got == "\n" || got == "\r\n") size = 0;
    } else if (code == 341) {
      StripCommentsLine(p, n, out.data(), &size, mode);
    } else {
      CleanMarkupLine(p, n, out.data(), &size, mode);
    }
    if (size >= kArea - 1) return false;
    expected->append(reinterpret_cast<const char*>(out.data()), size);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::EnterPrivateFolder();
  fuzz_support::ByteReader in{data, size};
  const CodeRow& row = kCodeTable[in.Byte() % std::size(kCodeTable)];
  if (!row.built) return 0;
  std::string input(in.Rest());
  fuzz_support::WriteFile(kIn, input);
  DispatchConversion(kIn, kOut, row.code);
  CheckOracle(row.code, input);
  // The whole-file converter against its line routine run line by line (on text without NUL
  // bytes, which some of the line loops cut lines at).
  std::string expected;
  if (input.find('\0') == std::string::npos && ConvertByLines(row.code, input, &expected) &&
      fuzz_support::ReadFile(kOut) != expected) {
    std::fprintf(stderr, "code %d\n", static_cast<int>(row.code));
    fuzz_support::Fail("a converter differs from its line routine run line by line");
  }
  return 0;
}
