// Every built whole-file converter through its streams, on any bytes, with the oracles the
// conversions promise: 121 then 124 gives valid Shift-JIS back, 416 then 414 gives any bytes
// back, 311 and 312 keep the length, every dump row of 213 is 79 bytes.
#include <cstdint>
#include <string>

#include "convert/core/code_table.h"
#include "convert/core/dispatch.h"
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
  return 0;
}
