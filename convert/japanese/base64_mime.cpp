// Base64 encoding (416) and decoding (414), and MIME header decoding (413).
//
// Rules of this file: every routine tests the capacity before it writes; the decoder's state
// after any character is exactly the state the character-by-character rule gives, so the fast
// paths may stop and resume anywhere.
#include "convert/japanese/base64_mime.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "convert/core/byte_words.h"
#include "convert/core/filter_stream.h"
#include "convert/japanese/japanese_blocks.h"
#include "convert/japanese/kanji_code.h"

namespace {

// RFC 2045 base64 alphabet: value v is the character kAlphabet[v].
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kPad = '=';

// Direct-index table of character -> value, built from kAlphabet: 0-63 for the alphabet,
// kPadValue for "=", kSkipValue for every other byte.
constexpr unsigned char kPadValue = 0x40;
constexpr unsigned char kSkipValue = 0x80;
constexpr std::array<unsigned char, 256> kValues = [] {
  std::array<unsigned char, 256> table{};
  table.fill(kSkipValue);
  for (unsigned char v = 0; v < 64; ++v) table[static_cast<unsigned char>(kAlphabet[v])] = v;
  table[kPad] = kPadValue;
  return table;
}();

// Two characters for every 12-bit value, built from kAlphabet, so that a group of three bytes
// takes two look-ups.
constexpr std::array<std::array<unsigned char, 2>, 4096> kCharPairs = [] {
  std::array<std::array<unsigned char, 2>, 4096> table{};
  for (unsigned v = 0; v < 4096; ++v) {
    table[v][0] = static_cast<unsigned char>(kAlphabet[v >> 6]);
    table[v][1] = static_cast<unsigned char>(kAlphabet[v & 63]);
  }
  return table;
}();

// The decoding loop of DecodeBase64Text, without its checks: decodes characters of `chars` into
// `out` (room for `capacity` bytes) with the carried state until all are used or the output is
// full; returns the characters used and sets *size to the bytes written.
std::size_t DecodeBase64Chars(const unsigned char* chars, std::size_t count, unsigned char* out,
                              std::size_t capacity, std::size_t* size, Base64State& state) {
  std::size_t o = 0;
  unsigned bits = state.partialBits;
  unsigned filled = state.bitCount;
#if defined(ULVANE_SSE2_BLOCKS)
  const bool blocks = UseBlocks();
  const bool ssse3 = UseSsse3Blocks();
#endif
  std::size_t i = 0;
  while (i < count) {
    // Fast path, at a byte boundary: four alphabet characters give three bytes and leave the
    // state at zero, as the rule below does one character at a time.
    if (filled == 0) {
#if defined(ULVANE_SSE2_BLOCKS)
      if (count - i >= 16 && capacity - o >= 16 && blocks) {
        // The bytes written follow from the characters used (12 per 16), so o is no out-value.
        std::size_t used = japanese_blocks::DecodeBase64BlocksOfForm(chars + i, count - i, out + o,
                                                                     capacity - o, ssse3);
        i += used;
        o += used / 4 * 3;
      }
#endif
      while (count - i >= 4 && capacity - o >= 3) {
        unsigned v0 = kValues[chars[i]], v1 = kValues[chars[i + 1]];
        unsigned v2 = kValues[chars[i + 2]], v3 = kValues[chars[i + 3]];
        if ((v0 | v1 | v2 | v3) >= 64) {
          // The last group of a padded text, "xyz=" or "xy==": the rule writes the bytes its
          // characters complete and the "=" starts afresh, so the state stays at zero.
          if ((v0 | v1) >= 64 || v3 != kPadValue || (v2 >= 64 && v2 != kPadValue)) break;
          unsigned v = v0 << 18 | v1 << 12 | (v2 & 63) << 6;
          out[o] = static_cast<unsigned char>(v >> 16);
          if (v2 != kPadValue) out[o + 1] = static_cast<unsigned char>(v >> 8);
          o += v2 != kPadValue ? 2 : 1;
          i += 4;
          bits = 0;
          continue;
        }
        unsigned v = v0 << 18 | v1 << 12 | v2 << 6 | v3;
        out[o] = static_cast<unsigned char>(v >> 16);
        out[o + 1] = static_cast<unsigned char>(v >> 8);
        out[o + 2] = static_cast<unsigned char>(v);
        o += 3;
        i += 4;
      }
      if (i == count) break;
    }
    unsigned v = kValues[chars[i]];
    if (v == kPadValue) {
      // "=" drops the bits of an unfinished byte; decoding starts afresh.
      bits = 0;
      filled = 0;
    } else if (v < 64) {
      if (filled != 0) {
        // The byte is completed by the high 8 - filled bits of v.
        if (o == capacity) break;
        out[o++] = static_cast<unsigned char>(bits | v >> (filled - 2));
      }
      // filled runs 0, 6, 4, 2, 0; the unused low bits of v go to the top of the next byte.
      filled = filled + 6 < 8 ? filled + 6 : filled - 2;
      bits = (v << (8 - filled)) & 0xFF;
    }
    ++i;
  }
  *size = o;
  state.partialBits = static_cast<std::uint8_t>(bits);
  state.bitCount = static_cast<std::uint8_t>(filled);
  return i;
}

// --- MIME encoded words -----------------------------------------------------------------------

using jis::kEsc;
constexpr char kWordOpening[] = "=?ISO-2022-JP?B?";
constexpr std::size_t kWordOpeningLength = sizeof kWordOpening - 1;
// Characters decoded into the word area at a time: 6 bits each plus at most 6 carried bits
// give at most (6 x 1360 + 6) / 8 = 1020 bytes, which leave room for two held bytes.
constexpr std::size_t kWordChunkChars = 1360;
static_assert((6 * kWordChunkChars + 6) / 8 + 2 <= kWordAreaBytes);

// ASCII letters to lower case; every other byte unchanged.
constexpr unsigned char AsciiLower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 0x20) : c;
}

// Eight bytes of the opening sequence from `from` on, in lower case, first byte lowest; with
// `letters` set, the 0x20 bit of each letter instead.
constexpr std::uint64_t OpeningWord(std::size_t from, bool letters) {
  std::uint64_t word = 0;
  for (std::size_t k = 0; k < 8; ++k) {
    auto c = static_cast<unsigned char>(kWordOpening[from + k]);
    bool letter = AsciiLower(c) != c;
    std::uint64_t byte = letters ? (letter ? 0x20u : 0u) : AsciiLower(c);
    word |= byte << (8 * k);
  }
  return word;
}

// True when `p` starts with the opening sequence of a word, in any letter case: a byte with its
// 0x20 bit set is a given lower-case letter only when it is that letter in either case, so the
// letters are compared with the bit set and every other byte exactly. The caller guarantees
// kWordOpeningLength bytes.
bool IsWordOpening(const unsigned char* p) {
  static_assert(kWordOpeningLength == 16);
  return (LoadLittleEndian64(p) | OpeningWord(0, true)) == OpeningWord(0, false) &&
         (LoadLittleEndian64(p + 8) | OpeningWord(8, true)) == OpeningWord(8, false);
}

// Offset of the first byte `mark` among the eight bytes of `word` (first byte lowest), 8 when
// there is none. The borrow of the zero-byte test only marks bytes above its first real zero,
// so the lowest mark is exact.
template <unsigned char kMark>
std::size_t MarkOffset(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::uint64_t a = word ^ (kOnes * kMark);
  std::uint64_t marks = (a - kOnes) & ~a & (kOnes * 0x80);
  return marks == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
}

std::size_t WordTextEnd(const unsigned char* line, std::size_t i, std::size_t length) {
  std::size_t from = i;
#if defined(ULVANE_SSE2_BLOCKS)
  if (length - i >= 16 && UseBlocks()) {
    i += japanese_blocks::QuestionMarkBlocks(line + i, length - i);
  } else
#endif
  {
    std::size_t step = 8;
    while (step == 8 && length - i >= 8) {
      step = MarkOffset<'?'>(LoadLittleEndian64(line + i));
      i += step;
    }
    if (step == 8) {
      while (i < length && line[i] != '?') ++i;
    }
  }
  if (i < length && i > from && line[i - 1] == '=' && length - (i - 1) >= kWordOpeningLength &&
      IsWordOpening(line + i - 1))
    --i;
  return i;
}

// Length of the escape sequence begun but not finished at the end of `bytes` (ESC, or ESC and
// "$" or "("); 0 when there is none.
std::size_t UnfinishedEscapeTail(const unsigned char* bytes, std::size_t count) {
  if (count >= 1 && bytes[count - 1] == kEsc) return 1;
  if (count >= 2 && bytes[count - 2] == kEsc &&
      (bytes[count - 1] == '$' || bytes[count - 1] == '('))
    return 2;
  return 0;
}

using jis::kRunClose;
using jis::kRunOpen;

// True when one of the `count` bytes of `p` is a shift byte.
bool HasJisShiftPlain(const unsigned char* p, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (p[i] == kEsc || p[i] == kRunOpen || p[i] == kRunClose) return true;
  }
  return false;
}

bool HasJisShift(const unsigned char* p, std::size_t count) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (count >= 16 && UseBlocks()) return japanese_blocks::HasJisShiftBlocks(p, count);
#endif
  return HasJisShiftPlain(p, count);
}

// The output of one line of 413.
struct WordOutput {
  unsigned char* out;
  std::size_t capacity;
  std::size_t used = 0;
};

// Decodes `count` characters of a word's text and converts the bytes from JIS into `output`.
// `closing`: the word ends here, so nothing is held back for a later part of it. False when
// the output is full.
bool DecodeWordText(const unsigned char* chars, std::size_t count, bool closing,
                    EncodedWordState& state, WordOutput& output) {
  unsigned char area[kWordAreaBytes];
  std::size_t used = 0;
  do {
    std::size_t take = count - used < kWordChunkChars ? count - used : kWordChunkChars;
    std::size_t filled = state.heldCount;
    area[0] = state.held[0];  // both, whether held or not: no call for a copy of 0-2 bytes
    area[1] = state.held[1];
    state.heldCount = 0;
    if (take > 0) {
      std::size_t produced = 0;
      DecodeBase64Chars(chars + used, take, area + filled, sizeof area - filled, &produced,
                        state.base64);
      filled += produced;
      used += take;
    }
    // An escape sequence cut at the end of a part is completed by the next part of the word.
    if (!(closing && used == count)) {
      std::size_t tail = UnfinishedEscapeTail(area, filled);
      filled -= tail;
      std::memcpy(state.held, area + filled, tail);
      state.heldCount = static_cast<std::uint8_t>(tail);
    }
    if (filled > 0 && area[0] != kEsc && state.kanji.mode == KanjiMode::SingleByte &&
        !HasJisShift(area, filled)) {
      // Bytes the JIS conversion copies unchanged, as for the plain lines; the conversion keeps
      // one byte of its output free, and so does the copy.
      std::size_t room = output.capacity - output.used;
      std::size_t copied = std::min(filled, room > 0 ? room - 1 : 0);
      std::memcpy(output.out + output.used, area, copied);
      output.used += copied;
      if (copied < filled) return false;
    } else if (filled > 0) {
      std::size_t size = output.capacity - output.used;
      bool fits = ConvertFromJis(area, filled, output.out + output.used, &size, 127,
                                 &state.kanji.mode, &state.kanji.pendingLead);
      output.used += size;
      if (!fits) return false;
    }
  } while (used < count);
  return true;
}

}  // namespace

bool EncodeBase64Block(const unsigned char* bytes, std::size_t count, unsigned char* out,
                       std::size_t* size) {
  std::size_t capacity = *size;
  std::size_t o = 0;
  std::size_t i = 0;
  // 3 x 8 bits -> 4 x 6 bits, first bits first:
  //   v = b0 << 16 | b1 << 8 | b2;  characters v >> 18, v >> 12, v >> 6, v (6 bits each)
  // Two groups a step: eight bytes read as one big-endian number, of which the first six are
  // the groups (so the step needs two bytes more than it uses), four character pairs out.
  std::size_t steps = std::min(count >= 8 ? (count - 2) / 6 : 0, capacity / 8);
  for (std::size_t g = 0; g < steps; ++g) {
    std::uint64_t x = LoadBigEndian64(bytes + i) >> 16;
    std::memcpy(out + o, kCharPairs[x >> 36].data(), 2);
    std::memcpy(out + o + 2, kCharPairs[x >> 24 & 4095].data(), 2);
    std::memcpy(out + o + 4, kCharPairs[x >> 12 & 4095].data(), 2);
    std::memcpy(out + o + 6, kCharPairs[x & 4095].data(), 2);
    i += 6;
    o += 8;
  }
  while (count - i >= 3 && capacity - o >= 4) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    std::memcpy(out + o, kCharPairs[v >> 12].data(), 2);
    std::memcpy(out + o + 2, kCharPairs[v & 4095].data(), 2);
    i += 3;
    o += 4;
  }
  // A last group of two bytes gives three characters and "=", of one byte two and "==".
  std::size_t left = count - i;
  if (left > 0 && left < 3 && capacity - o >= 4) {
    unsigned v = bytes[i] << 16 | (left == 2 ? bytes[i + 1] << 8 : 0u);
    out[o] = static_cast<unsigned char>(kAlphabet[v >> 18]);
    out[o + 1] = static_cast<unsigned char>(kAlphabet[v >> 12 & 63]);
    out[o + 2] = left == 2 ? static_cast<unsigned char>(kAlphabet[v >> 6 & 63]) : kPad;
    out[o + 3] = kPad;
    i = count;
    o += 4;
  }
  *size = o;
  return i == count;
}

bool DecodeBase64Text(const unsigned char* chars, std::size_t count, unsigned char* out,
                      std::size_t* size, std::uint8_t* partialBits, std::uint8_t* bitCount) {
  if (chars == nullptr || count == 0 || out == nullptr || size == nullptr ||
      partialBits == nullptr || bitCount == nullptr) {
    if (size != nullptr) *size = 0;
    return SetFilterStatus(kStatusNoInput);
  }
  Base64State state{*partialBits, *bitCount};
  std::size_t used = DecodeBase64Chars(chars, count, out, *size, size, state);
  *partialBits = state.partialBits;
  *bitCount = state.bitCount;
  return SetFilterStatus(used == count ? kStatusOk : kStatusCodeStopped);
}

// Both conversions work on the input stream's window in place and write into the output
// stream's buffer: the text is the same whatever the pieces, since a piece of the encoder is a
// whole number of 3-byte groups and the decoder carries its bits from piece to piece.
bool EncodeBase64(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  constexpr std::size_t kMostBytes = platform::kStreamBufferSize / 4 * 3;  // 4 characters per 3
  while (platform::FillWindow(*in)) {
    std::size_t take = static_cast<std::size_t>(in->end - in->pos) / 3 * 3;
    if (take > kMostBytes) take = kMostBytes;
    if (take == 0) {
      // One or two bytes left in the window: their group is gathered across the refill; fewer
      // than three bytes only at the end of the input, where the group is padded.
      unsigned char group[3];
      std::size_t count = platform::ReadBytes(*in, group, sizeof group);
      unsigned char chars[4];
      std::size_t size = sizeof chars;
      EncodeBase64Block(group, count, chars, &size);
      platform::WriteBytes(*out, chars, size);
      continue;
    }
    std::size_t size = take / 3 * 4;
    unsigned char* room = platform::ReserveBytes(*out, size);
    EncodeBase64Block(in->pos, take, room, &size);
    platform::CommitBytes(*out, size);
    in->pos += take;
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool DecodeBase64(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  Base64State state;
  while (platform::FillWindow(*in)) {
    // Three bytes come of four characters, so room for as many bytes as characters suffices.
    std::size_t count = static_cast<std::size_t>(in->end - in->pos);
    std::size_t size = count;
    unsigned char* room = platform::ReserveBytes(*out, size);
    DecodeBase64Text(in->pos, count, room, &size, &state.partialBits, &state.bitCount);
    platform::CommitBytes(*out, size);
    in->pos += count;
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool DecodeEncodedWords(const unsigned char* line, std::size_t length, unsigned char* out,
                        std::size_t* size, EncodedWordState& state) {
  WordOutput output{out, *size};
  std::size_t textStart = 0;  // where the current word's text starts on this line
  bool fits = true;
  std::size_t i = 0;
  while (i < length && fits) {
    // Outside a word only "=" can open one: the bytes before it are copied at once.
    if (!state.insideWord && line[i] != '=') {
      // A run of one byte, as the space between two words or the LF after the last, is copied
      // without a search.
      if (i + 1 == length || line[i + 1] == '=') {
        if (output.used == output.capacity) {
          fits = false;
          break;
        }
        output.out[output.used++] = line[i++];
        continue;
      }
      // A run of a few bytes, as a header's name: searched and copied eight bytes at a time.
      if (length - i >= 16 && output.capacity - output.used >= 16) {
        std::uint64_t first = LoadLittleEndian64(line + i);
        std::uint64_t second = LoadLittleEndian64(line + i + 8);
        std::size_t run = MarkOffset<'='>(first);
        if (run == 8) run += MarkOffset<'='>(second);
        if (run < 16) {
          std::memcpy(output.out + output.used, line + i, 16);
          output.used += run;
          i += run;
          continue;
        }
      }
      const void* next = std::memchr(line + i, '=', length - i);
      std::size_t run =
          next != nullptr
              ? static_cast<std::size_t>(static_cast<const unsigned char*>(next) - (line + i))
              : length - i;
      std::size_t room = output.capacity - output.used;
      if (run > room) {
        std::memcpy(output.out + output.used, line + i, room);
        output.used += room;
        fits = false;
        break;
      }
      std::memcpy(output.out + output.used, line + i, run);
      output.used += run;
      i += run;
      continue;
    }
    // Inside a word only a "?" matters: "?=" closes the word and an opening, which starts with
    // "=?", ends it; every other byte, "=" of the padding included, is its text.
    if (state.insideWord && line[i] != '?' &&
        !(line[i] == '=' && i + 1 < length && line[i + 1] == '?')) {
      i = WordTextEnd(line, i + 1, length);
      continue;
    }
    if (length - i >= kWordOpeningLength && IsWordOpening(line + i)) {
      // A word opened while another is open ends the other first; base64 starts afresh.
      if (state.insideWord)
        fits = DecodeWordText(line + textStart, i - textStart, true, state, output);
      state.insideWord = true;
      state.base64 = Base64State{};
      i += kWordOpeningLength;
      textStart = i;
      // The usual word, closed on its line: its text runs to the first "?", which with an "="
      // after it closes the word unless an opening starts just before it.
      std::size_t end = WordTextEnd(line, i, length);
      if (fits && end + 1 < length && line[end] == '?' && line[end + 1] == '=') {
        fits = DecodeWordText(line + textStart, end - textStart, true, state, output);
        state.insideWord = false;
        end += 2;
      }
      i = end;
    } else if (state.insideWord && line[i] == '?' && i + 1 < length && line[i + 1] == '=') {
      fits = DecodeWordText(line + textStart, i - textStart, true, state, output);
      state.insideWord = false;
      i += 2;
    } else if (state.insideWord) {
      ++i;  // part of the word's text
    } else {
      if (output.used == output.capacity) {
        fits = false;
        break;
      }
      output.out[output.used++] = line[i++];
    }
  }
  // The word goes on with the next line: decode what this line holds of it.
  if (fits && state.insideWord && i > textStart) {
    fits = DecodeWordText(line + textStart, i - textStart, false, state, output);
  }
  *size = output.used;
  return SetFilterStatus(fits ? kStatusOk : kStatusCodeStopped);
}

bool DecodeMimeHeader(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  KanjiState plain;  // for the JIS text outside the words
  EncodedWordState words;
  const unsigned char* line = nullptr;
  for (std::size_t length;
       (length = platform::NextLine(*in, LineBuffer, kFilterBufferSize, &line)) > 0;) {
    // A line with no shift byte, read in the single-byte mode, comes out of the JIS conversion
    // as it went in: that mode writes every other byte unchanged, whatever its value, and
    // nothing but a shift byte changes the mode or the pending lead, which stay as they are.
    // The line (at most kMaxLineBytes) always fits the conversion's output, so it is never cut.
    const unsigned char* text = line;
    std::size_t textLength = length;
    if (plain.mode != KanjiMode::SingleByte || HasJisShift(line, length)) {
      textLength = kFilterBufferSize;
      ConvertFromJis(line, length, OutputBuffer, &textLength, 127, &plain.mode, &plain.pendingLead);
      text = OutputBuffer;
    }
    std::size_t size = kFilterBufferSize;
    unsigned char* room = platform::ReserveBytes(*out, size);
    DecodeEncodedWords(text, textLength, room, &size, words);
    platform::CommitBytes(*out, size);
  }
  // An escape sequence held for a word that never went on is written as the bytes it is.
  if (words.heldCount > 0) {
    std::size_t size = kFilterBufferSize;
    ConvertFromJis(words.held, words.heldCount, StageBuffer, &size, 127, &words.kanji.mode,
                   &words.kanji.pendingLead);
    platform::WriteBytes(*out, StageBuffer, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
