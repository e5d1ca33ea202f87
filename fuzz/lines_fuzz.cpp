// The line routines of the line and byte converters, line after line with small and odd
// capacities and guard bytes behind every output area. Oracles: a dump row is 79 bytes and a cut
// row is its prefix; hexadecimal decoding gives the pairs of digits of a plain reference, as many
// as fit; tab expansion continued over fresh areas gives the plain expansion; compression never
// lengthens a line; blankness matches a plain reference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/lines/hex_dump.h"
#include "convert/lines/line_filters.h"
#include "convert/lines/tabs.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzz_support::ByteReader;
using fuzz_support::CheckProduced;
using fuzz_support::Fail;
using fuzz_support::GuardedArea;
using fuzz_support::MakeGuardedArea;

constexpr std::int32_t kWidths[3] = {2, 4, 8};

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void FuzzDumpRows(ByteReader& in) {
  std::uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) offset = offset << 8 | in.Byte();
  while (in.size > 0) {
    std::size_t count = 1 + in.Byte() % 20;  // 17 to 20: more than a row, the rest ignored
    std::size_t capacity = fuzz_support::NextCapacity(in) % 130;
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes) b = in.Byte();
    char full[kDumpRowBufferSize];
    std::size_t fullLength = FormatDumpRow(bytes.data(), count, full, sizeof full, offset);
    if (fullLength != kDumpRowBytes || full[kDumpRowBytes] != 0 || full[kDumpRowBytes - 1] != '\n')
      Fail("a dump row is not 79 bytes ending in LF");
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t length = FormatDumpRow(
        bytes.data(), count, reinterpret_cast<char*>(area.bytes.data()), capacity, offset);
    CheckProduced(area, length);
    if (capacity > 0) {
      if (length >= capacity || area.bytes[length] != 0) Fail("a cut dump row is not terminated");
      if (length != (capacity - 1 < kDumpRowBytes ? capacity - 1 : kDumpRowBytes) ||
          std::memcmp(area.bytes.data(), full, length) != 0)
        Fail("a cut dump row is not the prefix of the row");
    } else if (length != 0) {
      Fail("a dump row in no space has a length");
    }
    offset += 16;
  }
}

void FuzzHexDigits(ByteReader& in) {
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    std::string expected;
    int high = -1;
    for (unsigned char c : line) {
      int d = HexValue(c);
      if (d < 0) continue;
      if (high < 0) {
        high = d;
      } else {
        expected += static_cast<char>(high * 16 + d);
        high = -1;
      }
    }
    if (expected.size() > capacity) expected.resize(capacity);
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    DecodeHexDigits(line.data(), line.size(), area.bytes.data(), &size);
    CheckProduced(area, size);
    if (size != expected.size() || std::memcmp(area.bytes.data(), expected.data(), size) != 0)
      Fail("hexadecimal decoding differs from the plain pairing");
  }
}

void FuzzTabs(ByteReader& in) {
  const std::int32_t width = kWidths[in.Byte() % 3];
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;

    // Compression: never longer than the line or the capacity.
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    CompressTabLine(line.data(), line.size(), area.bytes.data(), &size, width);
    CheckProduced(area, size);
    if (size > line.size()) Fail("tab compression lengthened a line");

    // Expansion continued over fresh areas.
    std::string expected;
    for (unsigned char c : line) {
      if (c == '\t') {
        expected.append(static_cast<std::size_t>(width) - expected.size() % width, ' ');
      } else {
        expected += static_cast<char>(c);
      }
    }
    // Fresh areas of this capacity, at least 1 so that it moves on, and large enough that a
    // long line takes no more than a few hundred calls.
    std::size_t step = std::max({capacity, std::size_t{1}, expected.size() / 256});
    std::string got;
    TabExpansion state;
    GuardedArea part = MakeGuardedArea(step);  // one area for every call: the guard stays
    while (state.next < line.size() || state.spacesLeft > 0) {
      std::size_t partSize = step;
      ExpandTabLine(line.data(), line.size(), part.bytes.data(), &partSize, state, width);
      CheckProduced(part, partSize);
      if (partSize == 0) Fail("tab expansion made no progress with room left");
      got.append(reinterpret_cast<const char*>(part.bytes.data()), partSize);
      if (got.size() > expected.size()) Fail("tab expansion produced too much");
    }
    if (got != expected) Fail("tab expansion differs from the plain expansion");
  }
}

void FuzzLineFilters(ByteReader& in) {
  std::vector<unsigned char> line;
  SemicolonLine state;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    bool blank = true;
    for (unsigned char c : line) blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    if (IsBlankLine(line.data(), line.size()) != blank) Fail("blankness differs from reference");

    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    StripSemicolonLine(line.data(), line.size(), area.bytes.data(), &size, state);
    CheckProduced(area, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in{data, size};
  switch (in.Byte() % 4) {
    case 0:
      FuzzDumpRows(in);
      break;
    case 1:
      FuzzHexDigits(in);
      break;
    case 2:
      FuzzTabs(in);
      break;
    default:
      FuzzLineFilters(in);
      break;
  }
  return 0;
}
