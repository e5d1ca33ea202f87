// A byte filter: CR (0x0D) and LF (0x0A) never occur inside a Shift-JIS double-byte character,
// so lead and trail bytes need no pairing.
//
//   111  CR LF -> LF        112  CR LF -> CR      (a lone CR stays)
//   113  LF -> CR LF        114  LF -> CR         (an existing CR LF gets a second CR)
//   115  CR -> CR LF        116  CR -> LF         (an existing CR LF gets a second LF)
#include "convert/lines/line_ends.h"

#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/lines/lines_blocks.h"

using platform::GetByte;
using platform::PutByte;

namespace {

constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

#if defined(ULVANE_SSE2_BLOCKS)
// Room at the output's position for at most *size bytes: what is free in its buffer, at most
// kStreamBufferSize (*size is lowered to that), after a flush when less than 64 bytes are free.
// nullptr for a text stream.
unsigned char* OutputRoom(Stream& out, std::size_t* size) {
  std::size_t room = static_cast<std::size_t>(out.end - out.pos);
  if (room < 64) {
    if (platform::ReserveBytes(out, platform::kStreamBufferSize) == nullptr) return nullptr;
    room = static_cast<std::size_t>(out.end - out.pos);
  }
  if (room > platform::kStreamBufferSize) room = platform::kStreamBufferSize;
  if (*size > room) *size = room;
  return platform::ReserveBytes(out, *size);
}
#endif

// 111 and 112: each CR LF pair becomes `replacement`. Runs without CR are copied whole.
void ReplacePairs(Stream& in, Stream& out, unsigned char replacement) {
  while (platform::FillWindow(in)) {
    std::size_t avail = static_cast<std::size_t>(in.end - in.pos);
#if defined(ULVANE_SSE2_BLOCKS)
    if (avail >= 64 && UseBlocks()) {
      std::size_t room = avail;
      if (unsigned char* o = OutputRoom(out, &room)) {
        std::size_t written = 0;
        in.pos += DropPairByteBlocks(replacement == kCr, in.pos, avail, o, room, &written);
        platform::CommitBytes(out, written);
        avail = static_cast<std::size_t>(in.end - in.pos);
      }
    }
#endif
    const void* cr = std::memchr(in.pos, kCr, avail);
    std::size_t run = cr != nullptr
                          ? static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - in.pos)
                          : avail;
    platform::WriteBytes(out, in.pos, run);
    in.pos += run;
    if (cr == nullptr) continue;
    ++in.pos;  // the CR
    if (in.pos < in.end && *in.pos == kLf) {
      ++in.pos;
      PutByte(out, replacement);
      continue;
    }
    int next = GetByte(in);
    if (next == kLf) {
      PutByte(out, replacement);
    } else {
      // Not a pair: the CR stays and the next byte is examined on its own.
      PutByte(out, kCr);
      if (next >= 0) platform::UngetByte(in);
    }
  }
}

// 114 and 116: every `from` byte becomes `to`, byte for byte, so a window is one mapping loop
// (which the compiler turns into vector code) into the output buffer.
void MapByte(Stream& in, Stream& out, unsigned char from, unsigned char to) {
  while (platform::FillWindow(in)) {
    std::size_t avail = static_cast<std::size_t>(in.end - in.pos);
    const unsigned char* p = in.pos;
    unsigned char* o = platform::ReserveBytes(out, avail);
    for (std::size_t i = 0; i < avail; ++i) o[i] = p[i] == from ? to : p[i];
    platform::CommitBytes(out, avail);
    in.pos += avail;
  }
}

// 113 and 115: every `from` byte becomes `first` followed by `second`.
void ReplaceBytes(Stream& in, Stream& out, unsigned char from, unsigned char first,
                  unsigned char second) {
  while (platform::FillWindow(in)) {
    std::size_t avail = static_cast<std::size_t>(in.end - in.pos);
#if defined(ULVANE_SSE2_BLOCKS)
    if (avail >= 64 && UseBlocks()) {
      std::size_t room = avail * 2;
      if (unsigned char* o = OutputRoom(out, &room)) {
        std::size_t written = 0;
        bool after = first == from;  // CR -> CR LF adds after the CR, LF -> CR LF before the LF
        in.pos += InsertByteBlocks(in.pos, avail, o, room, &written, from, after ? second : first,
                                   after ? 1 : 0);
        platform::CommitBytes(out, written);
        avail = static_cast<std::size_t>(in.end - in.pos);
      }
    }
#endif
    const void* hit = std::memchr(in.pos, from, avail);
    std::size_t run =
        hit != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - in.pos)
                       : avail;
    platform::WriteBytes(out, in.pos, run);
    in.pos += run;
    if (hit == nullptr) continue;
    ++in.pos;
    PutByte(out, first);
    PutByte(out, second);
  }
}

}  // namespace

bool ConvertLineEnds(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  switch (code) {
    case 111:
      ReplacePairs(*in, *out, kLf);
      break;
    case 112:
      ReplacePairs(*in, *out, kCr);
      break;
    case 113:
      ReplaceBytes(*in, *out, kLf, kCr, kLf);
      break;
    case 114:
      MapByte(*in, *out, kLf, kCr);
      break;
    case 115:
      ReplaceBytes(*in, *out, kCr, kCr, kLf);
      break;
    case 116:
      MapByte(*in, *out, kCr, kLf);
      break;
    default:
      break;
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
