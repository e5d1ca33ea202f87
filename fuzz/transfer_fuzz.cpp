// The line routines of the transfer encodings, with small and odd capacities and guard bytes
// behind every output area: uudecode and quoted-printable lines, base64 blocks both ways and the
// MIME encoded words with their state carried from line to line. Oracles: a cut uu or
// quoted-printable line is the prefix of the roomy one; an encoded block is whole groups, the
// prefix of the roomy encoding, and decodes back to its bytes; base64 decoding in two parts with
// the carried state gives what decoding at once gives; base64 decoding and the encoded words give
// the same bytes and state in the plain rules as with the SSE2 kernels.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/core/cpu_blocks.h"
#include "convert/japanese/base64_mime.h"
#include "convert/japanese/transfer_text.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzz_support::ByteReader;
using fuzz_support::CheckProduced;
using fuzz_support::Fail;
using fuzz_support::GuardedArea;
using fuzz_support::MakeGuardedArea;

using LineDecoder = bool (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t*);

std::string Bytes(const GuardedArea& area, std::size_t size) {
  return {reinterpret_cast<const char*>(area.bytes.data()), size};
}

void FuzzLineDecoder(ByteReader& in, LineDecoder decode) {
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    if (line.size() > kTransferLineBytes) line.resize(kTransferLineBytes);
    GuardedArea roomy = MakeGuardedArea(kTransferWorkBytes);
    std::size_t roomySize = kTransferWorkBytes;
    if (!decode(line.data(), line.size(), roomy.bytes.data(), &roomySize))
      Fail("a line did not fit the work area");
    CheckProduced(roomy, roomySize);

    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    bool fitted = decode(line.data(), line.size(), area.bytes.data(), &size);
    CheckProduced(area, size);
    std::size_t expected = roomySize < capacity ? roomySize : capacity;
    if (size != expected || Bytes(area, size) != Bytes(roomy, size))
      Fail("a cut line is not the prefix of the whole line");
    if (fitted != (roomySize <= capacity)) Fail("a cut line reported the wrong result");
  }
}

std::string DecodeBase64(const std::string& chars, Base64State& state) {
  if (chars.empty()) return {};
  std::size_t capacity = chars.size();  // at least what the characters can give
  GuardedArea area = MakeGuardedArea(capacity);
  std::size_t size = capacity;
  if (!DecodeBase64Text(reinterpret_cast<const unsigned char*>(chars.data()), chars.size(),
                        area.bytes.data(), &size, &state.partialBits, &state.bitCount))
    Fail("base64 decoding did not fit an area as large as its characters");
  CheckProduced(area, size);
  return Bytes(area, size);
}

void FuzzBase64(ByteReader& in) {
  std::size_t capacity = fuzz_support::NextCapacity(in);
  std::size_t cut = in.Byte();
  std::string bytes(in.Rest());
  if (bytes.size() > 4 * kBase64BlockBytes) bytes.resize(4 * kBase64BlockBytes);

  // Encoding: whole groups of the roomy encoding, and back.
  const std::size_t full = (bytes.size() + 2) / 3 * 4;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  GuardedArea roomy = MakeGuardedArea(full);
  std::size_t roomySize = full;
  if (!EncodeBase64Block(data, bytes.size(), roomy.bytes.data(), &roomySize) || roomySize != full)
    Fail("a base64 block did not fill its groups");
  CheckProduced(roomy, roomySize);
  GuardedArea area = MakeGuardedArea(capacity);
  std::size_t size = capacity;
  bool fitted = EncodeBase64Block(data, bytes.size(), area.bytes.data(), &size);
  CheckProduced(area, size);
  std::size_t expected = capacity < full ? capacity / 4 * 4 : full;
  if (size != expected || Bytes(area, size) != Bytes(roomy, size))
    Fail("a cut base64 block is not whole groups of the whole block");
  if (fitted != (full <= capacity)) Fail("a cut base64 block reported the wrong result");
  Base64State state;
  if (DecodeBase64(Bytes(roomy, roomySize), state) != bytes)
    Fail("base64 decoding did not give the encoded bytes back");

  // Decoding any characters: in two parts with the carried state as at once, and in a small
  // area never past it.
  Base64State whole;
  std::string once = DecodeBase64(bytes, whole);
  if (cut > bytes.size()) cut = bytes.size();
  Base64State parts;
  std::string twice = DecodeBase64(bytes.substr(0, cut), parts);
  twice += DecodeBase64(bytes.substr(cut), parts);
  if (twice != once || parts.bitCount != whole.bitCount || parts.partialBits != whole.partialBits)
    Fail("base64 decoding in parts differs from decoding at once");
  // The plain rules, and the SSE2 form of the kernel, give what the kernel the processor runs
  // gives.
  auto sameWith = [&](void (*force)(bool)) {
    force(true);
    Base64State state;
    std::string text = DecodeBase64(bytes, state);
    force(false);
    return text == once && state.bitCount == whole.bitCount &&
           state.partialBits == whole.partialBits;
  };
  if (!sameWith(ForcePlainRules))
    Fail("base64 decoding differs between the kernels and the plain rules");
  if (!sameWith(ForceSse2Blocks))
    Fail("base64 decoding differs between the SSSE3 and the SSE2 kernel");
  if (!bytes.empty()) {
    GuardedArea small = MakeGuardedArea(capacity);
    std::size_t smallSize = capacity;
    Base64State smallState;
    DecodeBase64Text(data, bytes.size(), small.bytes.data(), &smallSize, &smallState.partialBits,
                     &smallState.bitCount);
    CheckProduced(small, smallSize);
    if (Bytes(small, smallSize) != once.substr(0, smallSize))
      Fail("base64 decoding into a small area is not the prefix");
  }
}

void FuzzEncodedWords(ByteReader& in) {
  EncodedWordState state;
  EncodedWordState plainState;
  std::vector<unsigned char> line;
  while (true) {
    std::size_t capacity = fuzz_support::NextCapacity(in);
    if (!fuzz_support::NextLine(in, line)) break;
    GuardedArea area = MakeGuardedArea(capacity);
    std::size_t size = capacity;
    bool ok = DecodeEncodedWords(line.data(), line.size(), area.bytes.data(), &size, state);
    CheckProduced(area, size);
    GuardedArea plain = MakeGuardedArea(capacity);
    std::size_t plainSize = capacity;
    ForcePlainRules(true);
    bool plainOk =
        DecodeEncodedWords(line.data(), line.size(), plain.bytes.data(), &plainSize, plainState);
    ForcePlainRules(false);
    if (ok != plainOk || Bytes(area, size) != Bytes(plain, plainSize) ||
        state.insideWord != plainState.insideWord ||
        state.base64.bitCount != plainState.base64.bitCount ||
        state.base64.partialBits != plainState.base64.partialBits ||
        state.kanji.mode != plainState.kanji.mode ||
        state.kanji.pendingLead != plainState.kanji.pendingLead ||
        state.heldCount != plainState.heldCount ||
        std::memcmp(state.held, plainState.held, sizeof state.held) != 0)
      Fail("the encoded words differ between the kernels and the plain rules");
    if (state.heldCount > 2 || state.base64.bitCount > 6)
      Fail("the encoded-word state is out of its range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader in{data, size};
  switch (in.Byte() % 4) {
    case 0:
      FuzzLineDecoder(in, DecodeUuLine);
      break;
    case 1:
      FuzzLineDecoder(in, DecodeQuotedLine);
      break;
    case 2:
      FuzzBase64(in);
      break;
    default:
      FuzzEncodedWords(in);
      break;
  }
  return 0;
}
