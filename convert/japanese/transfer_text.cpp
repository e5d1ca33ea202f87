// uudecode (411) and quoted-printable decoding (412), one input line at a time.
//
// Rules of this file: the line routines test the capacity before every byte they write, and
// never read a line byte at or past `length`; characters a line lacks are given their value
// explicitly instead of being read from the buffer.
#include "convert/japanese/transfer_text.h"

#include <array>
#include <cstring>

#include "convert/core/byte_words.h"
#include "convert/core/filter_stream.h"
#include "convert/core/hex_digit.h"

namespace {

constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;

// --- hexadecimal digits ---------------------------------------------------------------------

// Direct-index table of HexDigitValue: the digit values of core's table, 0 for every other byte.
constexpr std::array<unsigned char, 256> kHexValues = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t c = 0; c < 256; ++c)
    table[c] = kHexDigitValues[c] == kNotHexDigit ? 0 : kHexDigitValues[c];
  return table;
}();

// Direct-index table of 16 x HexDigitValue, for the high digit of a pair.
constexpr std::array<unsigned char, 256> kHexHigh = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(kHexValues[c] << 4);
  return table;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kSixBits = kOnes * 0x3F;

// Offset of the first "=" among the eight bytes of `word`, 8 when there is none. The borrow of
// the zero-byte test can only mark bytes above the first real zero, so the lowest mark is exact.
std::size_t EqualsOffset(std::uint64_t word) {
  std::uint64_t x = word ^ (kOnes * '=');
  std::uint64_t marks = (x - kOnes) & ~x & (kOnes * 0x80);
  return marks == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
}

// --- uuencode -------------------------------------------------------------------------------

// uuencode character -> 6-bit value: (c - 0x20) mod 64, so both " " and "`" stand for 0.
constexpr unsigned UuValue(unsigned char c) {
  return (c - 0x20u) & 63u;
}

// The line "end" that closes uuencoded data (after a count-0 line, without an empty line in
// between). It cannot be a data line: its count "e" (5) would need two groups of characters.
bool IsUuEndLine(const unsigned char* line, std::size_t length) {
  if (length < 3 || std::memcmp(line, "end", 3) != 0) return false;
  for (std::size_t i = 3; i < length; ++i) {
    unsigned char c = line[i];
    if (c != kLf && c != kCr && c != ' ' && c != '\t') return false;
  }
  return true;
}

// A uuencoded line carries at most 63 bytes (its count character); the rest of the room lets
// the decoder store whole words.
constexpr std::size_t kUuLineRoom = 64 + 8;

void DecodeUuStream(Stream& in, Stream& out) {
  unsigned char line[kTransferLineBytes + 1];
  std::int32_t linesRead = 0;
  for (;;) {
    const unsigned char* data = nullptr;
    std::size_t length = platform::NextLine(in, line, sizeof line, &data);
    if (length == 0) break;
    ++LineCount;
    // The first line is the begin line, whatever it holds.
    if (++linesRead == 1) continue;
    if (data[0] == kCr || data[0] == kLf) break;
    if (IsUuEndLine(data, length)) break;
    std::size_t size = kUuLineRoom;
    unsigned char* room = platform::ReserveBytes(out, size);
    DecodeUuLine(data, length, room, &size);
    platform::CommitBytes(out, size);
  }
}

// --- quoted-printable -----------------------------------------------------------------------

// Decodes the whole units of `count` bytes into `out` (room for `count` bytes: the output never
// runs ahead of the input, so no step tests the room): bytes other than "=", soft breaks "=" LF
// and escapes "=" with two characters. Stops at an "=" that the bytes end before its unit is
// whole (the last one or two bytes). Returns the bytes used; *produced is the bytes written.
std::size_t DecodeQuotedRun(const unsigned char* in, std::size_t count, unsigned char* out,
                            std::size_t* produced) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i + 3 <= count) {
    if (in[i] == '=') {
      unsigned char high = in[i + 1];
      if (high == kLf) {
        i += 2;  // soft line break
        continue;
      }
      out[o++] = static_cast<unsigned char>(kHexHigh[high] | kHexValues[in[i + 2]]);
      i += 3;
      continue;
    }
    // One byte between escapes is the usual case in encoded Japanese text.
    out[o++] = in[i++];
    if (in[i] == '=') continue;
    // A longer run: eight bytes a step, copied whole, the run's end found in the word.
    while (count - i >= 8) {
      std::uint64_t word = LoadLittleEndian64(in + i);
      std::memcpy(out + o, &word, 8);
      std::size_t run = EqualsOffset(word);
      i += run;
      o += run;
      if (run < 8) break;
    }
    if (count - i < 8) {
      while (i + 3 <= count && in[i] != '=') out[o++] = in[i++];
    }
  }
  // The last bytes: whole units only.
  while (i < count) {
    if (in[i] != '=') {
      out[o++] = in[i++];
    } else if (i + 1 < count && in[i + 1] == kLf) {
      i += 2;
    } else {
      break;
    }
  }
  *produced = o;
  return i;
}

// The input is decoded from its window in place, as one text: how the lines are cut into reads
// cannot change the bytes, since an escape or soft break cut by a read is completed by the next.
void DecodeQuotedStream(Stream& in, Stream& out) {
  unsigned char unit[3];  // an escape or soft break begun at the end of the window
  std::size_t held = 0;
  while (platform::FillWindow(in)) {
    if (held > 0) {
      unit[held++] = *in.pos++;
      if (held < 3 && unit[1] != kLf) continue;
      unsigned char byte[sizeof unit];
      std::size_t size = sizeof byte;
      DecodeQuotedLine(unit, held, byte, &size);
      platform::WriteBytes(out, byte, size);
      held = 0;
      continue;
    }
    std::size_t count = static_cast<std::size_t>(in.end - in.pos);
    if (count > platform::kStreamBufferSize) count = platform::kStreamBufferSize;
    unsigned char* room = platform::ReserveBytes(out, count);
    std::size_t size = 0;
    std::size_t used = DecodeQuotedRun(in.pos, count, room, &size);
    platform::CommitBytes(out, size);
    in.pos += used;
    if (used < count) {
      held = count - used;
      std::memcpy(unit, in.pos, held);
      in.pos += held;
    }
  }
  // At the end of the input an "=" is a soft break and a missing second digit counts as 0.
  if (held > 0) {
    unsigned char byte[sizeof unit];
    std::size_t size = sizeof byte;
    DecodeQuotedLine(unit, held, byte, &size);
    platform::WriteBytes(out, byte, size);
  }
}

}  // namespace

unsigned char HexDigitValue(unsigned char c) {
  return kHexValues[c];
}

unsigned char HexPairValue(unsigned char high, unsigned char low) {
  // byte = 16 x high + low
  return static_cast<unsigned char>(HexDigitValue(high) << 4 | HexDigitValue(low));
}

bool DecodeUuLine(const unsigned char* line, std::size_t length, unsigned char* out,
                  std::size_t* size) {
  std::size_t capacity = *size;
  *size = 0;
  if (line == nullptr || length == 0) return true;
  // Groups start at 1, 5, 9, ... for as long as one starts before `length`; the line end
  // counts, so the last group may reach into it or past the end of the line.
  std::size_t groups = (length - 1 + 3) / 4;
  std::size_t count = UuValue(line[0]);
  std::size_t wanted = count < groups * 3 ? count : groups * 3;
  std::size_t produce = wanted < capacity ? wanted : capacity;
  // The line end and the characters after it stand for 0, like the spaces an encoder or a
  // mail gateway may have stripped from the end of the line.
  std::size_t dataEnd = line[length - 1] == kLf ? length - 1 : length;

  std::size_t o = 0;
  std::size_t at = 1;  // start of the current group
  // Two whole groups a step from one 8-byte load, while there is room to store two words.
  while (produce - o >= 6 && capacity - o >= 8 && at + 8 <= dataEnd) {
    // (c - 0x20) mod 64 == ((c mod 64) + 0x20) mod 64, which no byte carries out of.
    std::uint64_t v = ((LoadLittleEndian64(line + at) & kSixBits) + kOnes * 0x20) & kSixBits;
    // Neighbouring values merged: 12 bits in every 16-bit lane, then 24 in every 32-bit lane.
    v = (v & 0x003F003F003F003Fu) << 6 | (v >> 8 & 0x003F003F003F003Fu);
    v = (v & 0x00000FFF00000FFFu) << 12 | (v >> 16 & 0x00000FFF00000FFFu);
    StoreBigEndian32(out + o, static_cast<std::uint32_t>(v) << 8);
    StoreBigEndian32(out + o + 3, static_cast<std::uint32_t>(v >> 32) << 8);
    o += 6;
    at += 8;
  }
  // Whole groups inside the data: the plain path.
  while (produce - o >= 3 && at + 4 <= dataEnd) {
    // 4 x 6 bits -> 3 x 8 bits, first value in the high bits:
    //   b0 = v0 << 2 | v1 >> 4,  b1 = v1 << 4 | v2 >> 2,  b2 = v2 << 6 | v3
    unsigned v = UuValue(line[at]) << 18 | UuValue(line[at + 1]) << 12 |
                 UuValue(line[at + 2]) << 6 | UuValue(line[at + 3]);
    out[o] = static_cast<unsigned char>(v >> 16);
    out[o + 1] = static_cast<unsigned char>(v >> 8);
    out[o + 2] = static_cast<unsigned char>(v);
    o += 3;
    at += 4;
  }
  // The rest, byte by byte, with missing characters as 0.
  while (o < produce) {
    unsigned v = 0;
    for (std::size_t k = at; k < at + 4; ++k) v = v << 6 | (k < dataEnd ? UuValue(line[k]) : 0u);
    for (int shift = 16; shift >= 0 && o < produce; shift -= 8) {
      out[o++] = static_cast<unsigned char>(v >> shift);
    }
    at += 4;
  }
  *size = o;
  return produce == wanted;
}

bool DecodeQuotedLine(const unsigned char* line, std::size_t length, unsigned char* out,
                      std::size_t* size) {
  std::size_t capacity = *size;
  std::size_t o = 0;
  std::size_t i = 0;
  // Fast path when the whole line fits: the checked loop below only finishes its last bytes.
  if (capacity >= length) i = DecodeQuotedRun(line, length, out, &o);
  while (i < length) {
    // Copy the run up to the next "=": a short run byte by byte (an escape right after an
    // escape, the usual case in encoded Japanese text, has none), a long one in one step.
    std::size_t end = length - i > 16 ? i + 16 : length;
    std::size_t j = i;
    while (j < end && line[j] != '=') ++j;
    if (j == end && j < length) {
      const void* found = std::memchr(line + j, '=', length - j);
      j = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - line)
                : length;
    }
    std::size_t run = j - i;
    if (run > capacity - o) {
      std::memcpy(out + o, line + i, capacity - o);
      *size = capacity;
      return false;
    }
    if (run <= 16) {
      for (std::size_t k = 0; k < run; ++k) out[o + k] = line[i + k];
    } else {
      std::memcpy(out + o, line + i, run);
    }
    o += run;
    i += run;
    if (i == length) break;
    // line[i] is "=".
    if (i + 1 == length) {
      i += 1;  // soft line break as the last byte of the input
    } else if (line[i + 1] == kLf) {
      i += 2;  // soft line break: "=" and the line end are dropped
    } else {
      if (o == capacity) {
        *size = o;
        return false;
      }
      // Any two characters give a byte; a missing second one counts as 0.
      unsigned char low = i + 2 < length ? line[i + 2] : '0';
      out[o++] = HexPairValue(line[i + 1], low);
      i += 3;
    }
  }
  *size = o;
  return true;
}

bool DecodeTransferText(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextBinary, &in, &out)) return false;
  switch (code) {
    case 411:
      DecodeUuStream(*in, *out);
      break;
    case 412:
      DecodeQuotedStream(*in, *out);
      break;
    default:
      break;
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
