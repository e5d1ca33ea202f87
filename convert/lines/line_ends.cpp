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

inline unsigned FirstBit(unsigned mask) {
  return static_cast<unsigned>(__builtin_ctz(mask));
}

inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(unsigned char* o, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
}

// The block paths take sixteen input bytes a step and store them whole; a line end in the block
// is mended by a second store of the bytes after it, one place down or up, at its position.
// Stores past the block's own output land inside `room` and are overwritten by the next step.
// The first line end of a block costs no branch, so the step does not wait for its search.
// Each returns the input bytes consumed and sets *written; they stop well before the end of
// the input (`avail`) and of the output area (`room`), and the byte path does the rest.

// 111 and 112: one byte of each CR LF pair goes, the CR (the pair becomes LF) or, with
// kDropLf, the LF (the pair becomes CR). The input advances sixteen bytes a step whatever the
// block holds, so the loads of the next steps never wait for this one's search.
template <bool kDropLf>
std::size_t DropPairBytesBlocks(const unsigned char* p, std::size_t avail, unsigned char* o,
                                std::size_t room, std::size_t* written) {
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCr));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLf));
  std::size_t i = 0;
  std::size_t w = 0;
  unsigned crBefore = 0;  // kDropLf: the previous block ended with a CR
  while (i + 34 <= avail && w + 34 <= room) {
    __m128i a = Load(p + i);
    unsigned gone = 0;  // block positions of the bytes that go
    if (kDropLf) {
      auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, cr)));
      auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, lf)));
      gone = lfs & ((crs << 1) | crBefore);
      crBefore = crs >> 15;
    } else {
      gone = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(Load(p + i + 1), lf))));
    }
    Store(o + w, a);
    unsigned q = FirstBit(gone | 0x10000u);  // 16 when nothing goes
    Store(o + w + q, Load(p + i + q + 1));
    unsigned dropped = (0u - gone) >> 31;  // 1 when a byte goes; no branch to mispredict
    if (__builtin_expect((gone & (gone - 1)) != 0, 0)) {  // lines shorter than the block
      for (unsigned rest = gone & (gone - 1); rest != 0; rest &= rest - 1) {
        unsigned at = FirstBit(rest);
        Store(o + w + at - dropped, Load(p + i + at + 1));
        ++dropped;
      }
    }
    i += 16;
    w += 16 - dropped;
  }
  // The LF of a pair whose CR ended the last block goes too.
  if (kDropLf && crBefore != 0 && p[i] == kLf) ++i;
  *written = w;
  return i;
}

// 113 and 115: `extra` goes in before each `from` byte (after 0: LF becomes CR LF) or after it
// (after 1: CR becomes CR LF).
std::size_t InsertBytesBlocks(const unsigned char* p, std::size_t avail, unsigned char* o,
                              std::size_t room, std::size_t* written, unsigned char from,
                              unsigned char extra, unsigned after) {
  const __m128i match = _mm_set1_epi8(static_cast<char>(from));
  std::size_t i = 0;
  std::size_t w = 0;
  while (i + 33 <= avail && w + 64 <= room) {
    __m128i a = Load(p + i);
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, match)));
    Store(o + w, a);
    // q: the block position before which `extra` goes (16 + after when the block has none).
    unsigned q = FirstBit(hits | 0x10000u) + after;
    Store(o + w + q + 1, Load(p + i + q));
    o[w + q] = extra;
    unsigned added = (0u - hits) >> 31;
    if (__builtin_expect((hits & (hits - 1)) != 0, 0)) {
      for (unsigned rest = hits & (hits - 1); rest != 0; rest &= rest - 1) {
        unsigned at = FirstBit(rest) + after;
        Store(o + w + at + added + 1, Load(p + i + at));
        o[w + at + added] = extra;
        ++added;
      }
    }
    i += 16;
    w += 16 + added;
  }
  *written = w;
  return i;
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
        in.pos += replacement == kLf ? DropPairBytesBlocks<false>(in.pos, avail, o, room, &written)
                                     : DropPairBytesBlocks<true>(in.pos, avail, o, room, &written);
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
        in.pos += InsertBytesBlocks(in.pos, avail, o, room, &written, from, after ? second : first,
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
