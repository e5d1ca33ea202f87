// The whole entry on random requests and sizes: never past `out`, never a cut result, a true
// result always a terminated string inside `out`, and never more than `size` bytes on disk.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/reshaper/code_table.h"
#include "convert/reshaper/plugin_entry.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/message_box.h"

// Messages would only slow the run down.
void platform::ShowMessage(const char*) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::EnterPrivateFolder();
  fuzz_support::ByteReader in{data, size};
  std::uint8_t how = in.Byte();
  // Output sizes from tiny to roomy, negative now and then.
  std::int32_t outSize = static_cast<std::int32_t>(in.Byte()) * 64 + in.Byte();
  if (how & 0x80) outSize = -outSize;
  std::string request;
  if (how & 1) {
    // A well-formed request for a listed code, so the converters get exercised.
    const CodeRow& row = kCodeTable[in.Byte() % std::size(kCodeTable)];
    request = std::to_string(row.code) + ",";
  }
  request.append(in.Rest());
  request = request.substr(0, std::strlen(request.c_str()));

  // Exactly `outSize` bytes, so that the address sanitizer sees any write past them.
  std::vector<char> out(outSize > 0 ? static_cast<std::size_t>(outSize) : 1, 'Z');
  std::remove("convTempOut.$$$");  // a file left by an earlier call is not this one's
  bool ok = UlvanePlugIn(request.c_str(), out.data(), outSize);
  if (outSize <= 0 && (ok || out[0] != 'Z'))
    fuzz_support::Fail("an output area of no size was used");
  if (ok && std::memchr(out.data(), 0, out.size()) == nullptr)
    fuzz_support::Fail("unterminated result");
  if (!ok && outSize > 0 && out[0] != 0) fuzz_support::Fail("false with a text left in out");
  if (!ok && outSize > 0 &&
      fuzz_support::ReadFile("convTempOut.$$$").size() > static_cast<std::size_t>(outSize))
    fuzz_support::Fail("more output on disk than the buffer takes");
  return 0;
}
