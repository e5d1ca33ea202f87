// Rules of this file: every line routine tests the capacity before each step that emits, and a
// step emits only what fits. The carried MarkupMode and TagScanState are updated in place, so a
// tag or comment may begin on one line and end on a later one.
//
// All scans work on single bytes: no Shift-JIS trail byte (0x40-0x7E, 0x80-0xFC) equals one of
// the characters reacted to ("<", ">", "&", '"', "'", "=", "!", "-", space, tab, CR, LF). Only
// the case change must pair a lead byte with its trail byte, which may be an ASCII letter.
#include "convert/html/tag_entities.h"

#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/html/line_window.h"
#include "convert/html/markup_chars.h"

namespace {

// The scans over a kind of block are inlined into their callers, and those of SSE2 only into
// functions compiled for SSE2, so no call passes a vector: GCC's note on the vector calling
// convention of a 32-bit x86 build without SSE2 does not apply to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// True when the `count` bytes of `text` start at line[i] and lie within the line.
bool At(const unsigned char* line, std::size_t length, std::size_t i, const char* text,
        std::size_t count) {
  return length - i >= count && std::memcmp(line + i, text, count) == 0;
}

constexpr bool IsSpaceOrTab(unsigned char c) {
  return c == ' ' || c == '\t';
}

constexpr unsigned char ChangeCase(unsigned char c, std::int32_t code) {
  return code == 311 ? AsciiToUpper(c) : AsciiToLower(c);
}

// The replacements of EscapeEntities, in the order of their EscapeFlags bits. Each text is
// padded to eight bytes, so that one fixed-size copy writes it where the room allows.
struct Replacement {
  unsigned char character;
  EscapeFlags bit;
  char text[8];
  std::size_t length;
};
constexpr Replacement kReplacements[] = {
    {'<', kEscapeLess, "&lt;", 4},    {'>', kEscapeGreater, "&gt;", 4},
    {'&', kEscapeAmp, "&amp;", 5},    {'"', kEscapeQuote, "&quot;", 6},
    {' ', kEscapeSpace, "&nbsp;", 6},
};
constexpr unsigned char kNoReplacement = 0xFF;

// Direct index from a byte to its row of kReplacements, built from the listed rows.
constexpr auto kReplacementIndex = [] {
  struct Table {
    unsigned char row[256];
  } t{};
  for (auto& r : t.row) r = kNoReplacement;
  for (unsigned char k = 0; k < sizeof kReplacements / sizeof kReplacements[0]; ++k) {
    t.row[kReplacements[k].character] = k;
  }
  return t;
}();

// For each of the 32 flag sets, which bytes are replaced; built from the listed rows.
constexpr auto kReplacedUnder = [] {
  struct Table {
    bool replaced[32][256];
  } t{};
  for (EscapeFlags flags = 0; flags < 32; ++flags) {
    for (const Replacement& r : kReplacements)
      t.replaced[flags][r.character] = (flags & r.bit) != 0;
  }
  return t;
}();

// The tests that find the bytes replaced under `Flags`: byte c is replaced when, for one test,
// (c | set) == value. Two replaced bytes that differ in one bit share a test, with that bit
// set: no other byte passes it. Built from the listed rows.
template <EscapeFlags Flags>
constexpr auto kReplacedTests = [] {
  struct Tests {
    unsigned char set[5];
    unsigned char value[5];
    int count;
  } t{};
  bool taken[5] = {};
  constexpr int kRows = sizeof kReplacements / sizeof kReplacements[0];
  for (int k = 0; k < kRows; ++k) {
    if ((Flags & kReplacements[k].bit) == 0 || taken[k]) continue;
    const unsigned char c = kReplacements[k].character;
    unsigned char set = 0;
    for (int m = k + 1; m < kRows && set == 0; ++m) {
      const unsigned d = c ^ kReplacements[m].character;
      if ((Flags & kReplacements[m].bit) != 0 && !taken[m] && std::has_single_bit(d)) {
        set = static_cast<unsigned char>(d);
        taken[m] = true;
      }
    }
    t.set[t.count] = set;
    t.value[t.count] = static_cast<unsigned char>(c | set);
    ++t.count;
  }
  return t;
}();

// The marks of the bytes of `b` replaced under `Flags`.
template <class Blocks, EscapeFlags Flags>
[[gnu::always_inline]] inline typename Blocks::Marks ReplacedMarks(typename Blocks::Block b) {
  constexpr auto& tests = kReplacedTests<Flags>;
  if constexpr (tests.count == 0) return 0;
  typename Blocks::Block any =
      Blocks::Equal(Blocks::Or(b, Blocks::Splat(tests.set[0])), tests.value[0]);
  for (int k = 1; k < tests.count; ++k) {
    any =
        Blocks::Or(any, Blocks::Equal(Blocks::Or(b, Blocks::Splat(tests.set[k])), tests.value[k]));
  }
  return Blocks::MarksOf(any);
}

// For each byte under `Flags`, the eight bytes stored for it and how far the output advances:
// its entity or the byte itself, zero-padded, with the length in the last of the eight bytes
// (no entity is longer than seven). Built from the listed rows.
template <EscapeFlags Flags>
constexpr auto kByteOutputs = [] {
  struct Table {
    std::uint64_t output[256];
  } t{};
  for (int c = 0; c < 256; ++c) {
    unsigned char bytes[8] = {static_cast<unsigned char>(c)};
    std::size_t length = 1;
    for (const Replacement& r : kReplacements) {
      if ((Flags & r.bit) != 0 && r.character == c) {
        if (r.length > 7) throw "an entity longer than seven bytes";
        for (std::size_t k = 0; k < r.length; ++k) bytes[k] = static_cast<unsigned char>(r.text[k]);
        length = r.length;
      }
    }
    bytes[7] = static_cast<unsigned char>(length);
    std::uint64_t word = 0;
    for (int k = 0; k < 8; ++k) {
      const int shift = std::endian::native == std::endian::little ? 8 * k : 56 - 8 * k;
      word |= std::uint64_t{bytes[k]} << shift;
    }
    t.output[c] = word;
  }
  return t;
}();

// The output advance held in a kByteOutputs word.
constexpr std::size_t OutputAdvance(std::uint64_t word) {
  return static_cast<std::size_t>(std::endian::native == std::endian::little ? word >> 56
                                                                             : word & 0xFF);
}

// The widest output of one block: every byte replaced by an 8-byte store, then a block store.
template <class Blocks>
constexpr std::size_t kBlockOutputMax = Blocks::kBytes * 6 + Blocks::kBytes;

// Escapes whole blocks from line[i] to out[n] while two blocks of the line and kBlockOutputMax
// bytes of room lie ahead. Every mark of a block is handled from the one test: after each
// entity the bytes that follow are copied as a block read after it, and every entity fits.
template <class Blocks, EscapeFlags Flags>
[[gnu::always_inline]] inline void EscapeBlocks(const unsigned char* line, std::size_t length,
                                                unsigned char* out, std::size_t capacity,
                                                std::size_t& i, std::size_t& n) {
  constexpr std::size_t kBytes = Blocks::kBytes;
  const std::uint64_t* const outputs = kByteOutputs<Flags>.output;
  // Line byte k goes to shifted[k]: the output runs ahead of the line by what the entities so
  // far have added, never behind it, so `shifted` lies within the output.
  unsigned char* shifted = out + (n - i);
  while (length - i >= 2 * kBytes && capacity - n >= kBlockOutputMax<Blocks>) {
    const std::size_t base = i;
    const auto b = Blocks::Load(line + base);
    Blocks::Store(shifted + base, b);
    auto marks = ReplacedMarks<Blocks, Flags>(b);
    while (marks != 0) {
      const std::size_t at = base + Blocks::First(marks);
      const std::uint64_t word = outputs[line[at]];
      std::memcpy(shifted + at, &word, sizeof word);
      shifted += OutputAdvance(word) - 1;
      Blocks::Store(shifted + at + 1, Blocks::Load(line + at + 1));
      marks &= marks - 1;
    }
    i = base + kBytes;
    n = static_cast<std::size_t>(shifted - out) + i;
  }
}

// EscapeEntities for one flag set: by blocks of marks while they may, then a block at a time up
// to its first mark, where both the line and the room allow, and a byte at a time at the end.
template <class Blocks, EscapeFlags Flags>
[[gnu::always_inline]] inline void EscapeLineIn(const unsigned char* line, std::size_t length,
                                                unsigned char* out, std::size_t* size) {
  constexpr bool kScan = Blocks::kScan;
  constexpr std::size_t kBytes = Blocks::kBytes;
  const std::size_t capacity = *size;
  const bool* const replaced = kReplacedUnder.replaced[Flags];
  std::size_t i = 0;
  std::size_t n = 0;
  if constexpr (kScan) {
    EscapeBlocks<Blocks, Flags>(line, length, out, capacity, i, n);
  }
  while (i < length && n < capacity) {
    if (kScan && length - i >= kBytes && capacity - n >= kBytes) {
      const auto b = Blocks::Load(line + i);
      Blocks::Store(out + n, b);
      const auto marks = ReplacedMarks<Blocks, Flags>(b);
      if (marks == 0) {
        i += kBytes;
        n += kBytes;
        continue;
      }
      const std::size_t k = Blocks::First(marks);
      i += k;
      n += k;
    } else if (!replaced[line[i]]) {
      out[n++] = line[i++];
      continue;
    }
    // line[i] is replaced.
    const Replacement& r = kReplacements[kReplacementIndex.row[line[i]]];
    const std::size_t room = capacity - n;
    if (room < r.length) break;  // the entity would not fit whole
    if (room >= sizeof r.text) {
      std::memcpy(out + n, r.text, sizeof r.text);
    } else {
      std::memcpy(out + n, r.text, r.length);
    }
    n += r.length;
    ++i;
  }
  *size = n;
}

template <EscapeFlags Flags>
void EscapeLineWords(const unsigned char* line, std::size_t length, unsigned char* out,
                     std::size_t* size) {
  EscapeLineIn<WordBlocks, Flags>(line, length, out, size);
}

#if defined(ULVANE_SSE2_BLOCKS)
template <EscapeFlags Flags>
void EscapeLineSse2(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size) {
  EscapeLineIn<Sse2Blocks, Flags>(line, length, out, size);
}
#endif

// One escape routine per flag set, indexed by the flags: words, and SSE2 blocks where the
// build has them.
using EscapeRoutine = void (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t*);
template <std::size_t... Flags>
constexpr std::array<EscapeRoutine, sizeof...(Flags)> MakeWordEscapes(
    std::index_sequence<Flags...>) {
  return {&EscapeLineWords<static_cast<EscapeFlags>(Flags)>...};
}
constexpr auto kWordEscapes = MakeWordEscapes(std::make_index_sequence<32>{});
#if defined(ULVANE_SSE2_BLOCKS)
template <std::size_t... Flags>
constexpr std::array<EscapeRoutine, sizeof...(Flags)> MakeSse2Escapes(
    std::index_sequence<Flags...>) {
  return {&EscapeLineSse2<static_cast<EscapeFlags>(Flags)>...};
}
constexpr auto kSse2Escapes = MakeSse2Escapes(std::make_index_sequence<32>{});
#endif

// Whether the SSE2 routines run.
bool UseSse2() {
  return UseBlocks();
}

// The escape routines that run.
const std::array<EscapeRoutine, 32>& EscapeRoutines(bool sse2) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (sse2) return kSse2Escapes;
#endif
  return kWordEscapes;
}

// The entities DecodeHtmlLine decodes, tried in this order, compared ignoring ASCII case.
struct Entity {
  const char* text;  // lower case
  std::size_t length;
  unsigned char character;
};
constexpr Entity kEntities[] = {
    {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&nbsp;", 6, ' '}, {"&amp;", 5, '&'}, {"&quot;", 6, '"'},
};

constexpr unsigned char kNoEntity = 0xFF;

// Direct index from the byte after "&", in either case, to the one row of kEntities it can
// begin; built from the listed rows, whose second letters all differ, so the order in which
// the rows are tried never matters.
constexpr auto kEntityBySecond = [] {
  struct Table {
    unsigned char row[256];
  } t{};
  for (auto& r : t.row) r = kNoEntity;
  for (unsigned char k = 0; k < sizeof kEntities / sizeof kEntities[0]; ++k) {
    const auto second = static_cast<unsigned char>(kEntities[k].text[1]);
    if (t.row[second] != kNoEntity) throw "two entities share their second letter";
    t.row[second] = k;
    t.row[AsciiToUpper(second)] = k;
  }
  return t;
}();

// The entity of kEntities that starts at line[i] (an "&") and lies within the line, or nullptr.
const Entity* EntityAt(const unsigned char* line, std::size_t length, std::size_t i) {
  if (length - i < 2) return nullptr;
  const unsigned char row = kEntityBySecond.row[line[i + 1]];
  if (row == kNoEntity) return nullptr;
  const Entity& e = kEntities[row];
  if (length - i < e.length) return nullptr;
  for (std::size_t k = 2; k < e.length; ++k) {
    if (AsciiToLower(line[i + k]) != static_cast<unsigned char>(e.text[k])) return nullptr;
  }
  return &e;
}

// One step of the tag scan for a byte that is neither ">" nor part of a double-byte character.
// Returns the byte to emit.
constexpr unsigned char ScanTagByte(unsigned char c, TagScanState& state, std::int32_t code) {
  switch (state) {
    case TagScanState::BeforeName:
      if (!IsNameStart(c)) return c;
      state = TagScanState::InName;
      return ChangeCase(c, code);
    case TagScanState::InName:
      if (c == '=') {
        state = TagScanState::AfterEquals;
        return c;
      }
      if (IsSpaceOrTab(c)) {
        state = TagScanState::AfterName;
        return c;
      }
      return ChangeCase(c, code);
    case TagScanState::AfterName:
      if (c == '=') {
        state = TagScanState::AfterEquals;
        return c;
      }
      if (!IsNameStart(c)) return c;
      state = TagScanState::InName;
      return ChangeCase(c, code);
    case TagScanState::AfterEquals:
      if (IsSpaceOrTab(c)) return c;
      state = c == '"'    ? TagScanState::InDoubleQuoted
              : c == '\'' ? TagScanState::InSingleQuoted
                          : TagScanState::InBareValue;
      return c;
    case TagScanState::InBareValue:
      if (IsSpaceOrTab(c) || c == '\n' || c == '\r') state = TagScanState::BeforeName;
      return c;
    case TagScanState::InDoubleQuoted:
      if (c == '"') state = TagScanState::BeforeName;
      return c;
    case TagScanState::InSingleQuoted:
      if (c == '\'') state = TagScanState::BeforeName;
      return c;
  }
  return c;
}

// The tag scan as a table, one row per scan state and a column per byte: the state after the
// byte and the byte stored for it, for 311 and for 312. A state is a TagScanState, plain or just
// after a lead byte; after a lead byte a trail byte is passed over unchanged, so the table is
// the byte-by-byte scan with its pairing. Built from ScanTagByte.
constexpr std::size_t kTagStates = 7;
constexpr std::size_t kScanRows = 2 * kTagStates;
// The row of each TagScanState, plain and after a lead byte, and the state of each row.
constexpr std::size_t PlainRow(TagScanState state) {
  return static_cast<std::size_t>(state);
}
constexpr std::size_t LeadRow(TagScanState state) {
  return kTagStates + static_cast<std::size_t>(state);
}
constexpr TagScanState RowState(std::size_t row) {
  return static_cast<TagScanState>(row % kTagStates);
}

constexpr auto kTagScan = [] {
  struct Table {
    // The next row times 256 plus the byte stored, for 311 and for 312.
    std::uint16_t step[2][kScanRows * 256];
  } t{};
  for (std::size_t row = 0; row < kScanRows; ++row) {
    const bool afterLead = row >= kTagStates;
    for (int c = 0; c < 256; ++c) {
      const auto byte = static_cast<unsigned char>(c);
      const std::size_t k = row * 256 + byte;
      const TagScanState state = RowState(row);
      if (afterLead && IsSjisTrail(byte)) {
        const std::size_t next = PlainRow(state) * 256;
        t.step[0][k] = static_cast<std::uint16_t>(next + byte);
        t.step[1][k] = static_cast<std::uint16_t>(next + byte);
        continue;
      }
      TagScanState upper = state;
      TagScanState lower = state;
      const unsigned char upperByte = ScanTagByte(byte, upper, 311);
      const unsigned char lowerByte = ScanTagByte(byte, lower, 312);
      if (upper != lower) throw "the scan state depends on the letter case";
      const std::size_t next = (IsSjisLead(byte) ? LeadRow(upper) : PlainRow(upper)) * 256;
      t.step[0][k] = static_cast<std::uint16_t>(next + upperByte);
      t.step[1][k] = static_cast<std::uint16_t>(next + lowerByte);
    }
  }
  return t;
}();

// The tag scan two bytes a step: bytes that the byte table treats alike in every row (same next
// row, same case change) form one class, at most 16 of them, and a second table, composed of
// two steps of the first, gives for a row and the classes of two bytes the row after both and
// the xor that changes their case, for 311 and for 312. The row of a state is the same in both
// tables (row times 256), so a scan can switch between them.
constexpr std::size_t kMaxByteClasses = 16;

constexpr auto kTagPairs = [] {
  struct Table {
    unsigned char byteClass[256];              // class of each byte
    unsigned char classByte[kMaxByteClasses];  // one byte of each class
    std::size_t classes;
    std::uint16_t next[kScanRows * 256];        // row times 256, at row * 256 + first * 16 + second
    std::uint16_t xorMask[2][kScanRows * 256];  // xor of the two bytes as loaded, 311 and 312
  } t{};
  // Whether bytes a and b step alike from every row, for both codes.
  auto alike = [](unsigned char a, unsigned char b) {
    for (std::size_t code = 0; code < 2; ++code) {
      for (std::size_t row = 0; row < kScanRows; ++row) {
        const std::uint16_t ea = kTagScan.step[code][row * 256 + a];
        const std::uint16_t eb = kTagScan.step[code][row * 256 + b];
        if ((ea & 0xFF00u) != (eb & 0xFF00u) || ((ea ^ a) & 0xFFu) != ((eb ^ b) & 0xFFu)) {
          return false;
        }
      }
    }
    return true;
  };
  for (int c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    std::size_t k = 0;
    while (k < t.classes && !alike(t.classByte[k], byte)) ++k;
    if (k == t.classes) {
      if (t.classes == kMaxByteClasses) throw "more byte classes than a pair index holds";
      t.classByte[t.classes++] = byte;
    }
    t.byteClass[c] = static_cast<unsigned char>(k);
  }
  for (std::size_t row = 0; row < kScanRows; ++row) {
    for (std::size_t first = 0; first < t.classes; ++first) {
      for (std::size_t second = 0; second < t.classes; ++second) {
        const std::size_t at = row * 256 + first * 16 + second;
        const unsigned char a = t.classByte[first];
        const unsigned char b = t.classByte[second];
        for (std::size_t code = 0; code < 2; ++code) {
          const std::uint16_t ea = kTagScan.step[code][row * 256 + a];
          const std::uint16_t eb = kTagScan.step[code][(ea & 0xFF00u) + b];
          t.next[at] = static_cast<std::uint16_t>(eb & 0xFF00u);
          const unsigned xa = (ea ^ a) & 0xFFu;
          const unsigned xb = (eb ^ b) & 0xFFu;
          t.xorMask[code][at] = static_cast<std::uint16_t>(
              std::endian::native == std::endian::little ? xa | xb << 8 : xa << 8 | xb);
        }
      }
    }
  }
  return t;
}();

// The tag scan by blocks runs on x86-64 only: a 32-bit build lacks the registers for its eight
// table steps a block, and its two-byte loop alone measured faster there.
#if defined(ULVANE_SSE2_BLOCKS) && defined(__x86_64__)
// Sixteen bytes read from kLeadingBytes + 16 - n keep the first n bytes of a block (0 to 16).
constexpr unsigned char kLeadingBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The xor that changes the case of the pair of bytes at `q`, from the scan row, which it
// moves past them.
inline int PairXor(const unsigned char* q, std::size_t& row, const unsigned char* byteClass,
                   const std::uint16_t* xorMask) {
  const std::size_t at = row + (std::size_t{byteClass[q[0]]} << 4) + byteClass[q[1]];
  row = kTagPairs.next[at];
  return static_cast<int>(xorMask[at]);
}

// The tag scan over the `count` bytes at `p`, which whole blocks of the line cover, stored at
// `o`: eight pairs a block with no test between them, the xors from `count` on masked off, so
// a tag's length costs no loop exit that changes from tag to tag. The bytes past `count` are
// stored as they are.
inline void ScanTagBlocks(const unsigned char* p, std::size_t count, unsigned char* o,
                          std::size_t& row, const unsigned char* byteClass,
                          const std::uint16_t* xorMask) {
  for (std::size_t k = 0; k < count; k += 16) {
    const unsigned char* const q = p + k;
    __m128i x = _mm_cvtsi32_si128(PairXor(q, row, byteClass, xorMask));
    x = _mm_insert_epi16(x, PairXor(q + 2, row, byteClass, xorMask), 1);
    x = _mm_insert_epi16(x, PairXor(q + 4, row, byteClass, xorMask), 2);
    x = _mm_insert_epi16(x, PairXor(q + 6, row, byteClass, xorMask), 3);
    x = _mm_insert_epi16(x, PairXor(q + 8, row, byteClass, xorMask), 4);
    x = _mm_insert_epi16(x, PairXor(q + 10, row, byteClass, xorMask), 5);
    x = _mm_insert_epi16(x, PairXor(q + 12, row, byteClass, xorMask), 6);
    x = _mm_insert_epi16(x, PairXor(q + 14, row, byteClass, xorMask), 7);
    const std::size_t left = count - k < 16 ? count - k : 16;
    const __m128i keep =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeadingBytes + 16 - left));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k),
                     _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)),
                                   _mm_and_si128(x, keep)));
  }
}
#endif

// The tag scan of ChangeTagCase from `p`: every byte of the tag, its ">" too, is stored at
// out[k] for line byte line[k], as the table gives it.
// The tag ends at its first ">": no trail byte equals it. Over a run of lines, the scan also
// stops after each LF, where the next line would begin. Returns where the scan stopped: after
// the ">" when *closed, else after the LF or at the end.
template <class Blocks, bool OverLines>
[[gnu::always_inline]] inline const unsigned char* ScanTagInPlace(
    const unsigned char* line, const unsigned char* p, const unsigned char* end, unsigned char* out,
    TagScanState& tagState, std::int32_t code, bool* closed) {
  const std::size_t codeIndex = code == 311 ? 0 : 1;
  const std::uint16_t* const xorMask = kTagPairs.xorMask[codeIndex];
  const unsigned char* const byteClass = kTagPairs.byteClass;
  const unsigned char* stop = nullptr;
  if constexpr (OverLines) {
    stop = FindAnyOfIn<Blocks, '>', '\n'>(p, end);
  } else {
    stop = FindAnyOfIn<Blocks, '>'>(p, end);
  }
  const bool tagEnds = stop < end && *stop == '>';
  // The LF is scanned with the line it ends; the ">" is not scanned.
  const unsigned char* const gt = stop < end && !tagEnds ? stop + 1 : stop;
  std::size_t row = PlainRow(tagState) * 256;
  unsigned char* const o = out + (p - line);
  const auto count = static_cast<std::size_t>(gt - p);
#if defined(ULVANE_SSE2_BLOCKS) && defined(__x86_64__)
  if constexpr (std::is_same_v<Blocks, Sse2Blocks>) {
    if (tagEnds && static_cast<std::size_t>(end - p) >= ((count + 15) & ~std::size_t{15})) {
      ScanTagBlocks(p, count, o, row, byteClass, xorMask);
      o[count] = '>';
      *closed = true;
      return gt + 1;
    }
  }
#endif
  std::size_t k = 0;
  // Two bytes a step: the row is the only value carried from step to step, a load and an add.
  for (; count - k >= 2; k += 2) {
    const std::size_t at = row + (std::size_t{byteClass[p[k]]} << 4) + byteClass[p[k + 1]];
    row = kTagPairs.next[at];
    std::uint16_t pair;
    std::memcpy(&pair, p + k, 2);
    pair = static_cast<std::uint16_t>(pair ^ xorMask[at]);
    std::memcpy(o + k, &pair, 2);
  }
  if (k < count) {
    const std::uint16_t e = kTagScan.step[codeIndex][row + p[k]];
    o[k] = static_cast<unsigned char>(e);
    row = e & 0xFF00u;
  }
  tagState = RowState(row / 256);
  if (tagEnds) o[count] = '>';
  *closed = tagEnds;
  return tagEnds ? gt + 1 : gt;
}

#if defined(ULVANE_SSE2_BLOCKS)
// The bytes ScanWindowInPlace looks at, in four blocks: bit k of a mark is byte k.
constexpr std::ptrdiff_t kWindowBytes = 64;

// Bit k set for every k from `from` on (0 to 63).
constexpr std::uint64_t BitsFrom(unsigned from) {
  return ~std::uint64_t{0} << from;
}

struct Window {
  __m128i block[4];
};

// Bit k for byte k of the window where the byte k of `selected` has its high bit set.
inline std::uint64_t WindowBits(const Window& selected) {
  std::uint64_t bits = 0;
  for (int k = 0; k < 4; ++k) {
    bits |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(selected.block[k]))}
            << (16 * k);
  }
  return bits;
}

// Bit k for byte k of the window equal to `byte`.
inline std::uint64_t BitsOf(const Window& w, char byte) {
  const __m128i v = _mm_set1_epi8(byte);
  Window equal;
  for (int k = 0; k < 4; ++k) equal.block[k] = _mm_cmpeq_epi8(w.block[k], v);
  return WindowBits(equal);
}

// Bit k for byte k of the 64 bytes at `p` equal to `byte`, or with AtMost not above it, for
// marks seldom needed: kept out of line, so that the compiler does not compute them before it
// knows they are.
template <bool AtMost>
[[gnu::noinline]] std::uint64_t LaterBitsOf(const unsigned char* p, char byte) {
  const __m128i v = _mm_set1_epi8(byte);
  Window selected;
  for (int k = 0; k < 4; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    selected.block[k] = _mm_cmpeq_epi8(AtMost ? _mm_min_epu8(b, v) : v, b);
  }
  return WindowBits(selected);
}

// The 64 bits as bytes of the four blocks: 0xFF in byte k of the window for bit k, else 0.
inline Window BitsToBytes(std::uint64_t bits) {
  // Each byte of the bits spread over the eight bytes it stands for.
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&bits));
  const __m128i pairs = _mm_unpacklo_epi8(bytes, bytes);
  const __m128i low = _mm_unpacklo_epi16(pairs, pairs);
  const __m128i high = _mm_unpackhi_epi16(pairs, pairs);
  const __m128i select = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  Window w{{_mm_unpacklo_epi32(low, low), _mm_unpackhi_epi32(low, low),
            _mm_unpacklo_epi32(high, high), _mm_unpackhi_epi32(high, high)}};
  for (__m128i& b : w.block) b = _mm_cmpeq_epi8(_mm_and_si128(b, select), select);
  return w;
}

// The scan of ChangeTagCase over the 64 bytes at `p`, all of the line, from Text, as far as
// the bytes there are text or tags that close within them and hold no byte 0x80 or above and
// no LF: the names of such tags are found from bit marks of the window, and their letters
// changed by one xor a block. The window's bytes are stored at `o`, where the line's bytes go,
// whenever it takes any. Stops before a "<" that opens a comment or another tag; returns where
// it stopped, in Text, and sets *closed when a tag closed.
//
// In such a tag every letter outside values belongs to a name. A value begins at the first
// byte that is not a space or tab after a "=" that follows a name, and runs to its closing
// quote, or for a bare value to a space, tab or CR; after it, as after the "<", no name has
// begun, and a "=" there is passed over.
// Called once a window from the scan loop, whose locals it shares.
[[gnu::always_inline]] inline const unsigned char* ScanWindowInPlace(const unsigned char* p,
                                                                     unsigned char* o,
                                                                     std::int32_t code,
                                                                     bool* closed) {
  Window w;
  for (int k = 0; k < 4; ++k) {
    w.block[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
  }
  const std::uint64_t opens = BitsOf(w, '<');
  std::uint64_t names = 0;
  unsigned stop = kWindowBytes;
  if (opens != 0) {
    const std::uint64_t closes = BitsOf(w, '>');
    // Bytes 0x80 and above have their high bit set already; an LF is given it.
    const __m128i lf = _mm_set1_epi8('\n');
    Window marked;
    for (int k = 0; k < 4; ++k) {
      marked.block[k] = _mm_or_si128(w.block[k], _mm_cmpeq_epi8(w.block[k], lf));
    }
    const std::uint64_t unusual = WindowBits(marked);
    const std::uint64_t equals = BitsOf(w, '=');
    // Values are mostly in double quotes; the other ends are marked when a value first needs
    // them.
    const std::uint64_t doubleQuotes = equals != 0 ? BitsOf(w, '"') : 0;
    std::uint64_t singleQuotes = 0;
    // The bytes up to a space: the space, tab and CR that end a bare value, and control bytes
    // that a bare value passes over.
    std::uint64_t bareEnds = 0;
    bool singleQuotesMarked = false;
    bool bareEndsMarked = false;
    for (unsigned from = 0;;) {
      const std::uint64_t open = opens & BitsFrom(from);
      if (open == 0) break;
      const auto lt = static_cast<unsigned>(std::countr_zero(open));
      const std::uint64_t close = closes & BitsFrom(lt);
      // A "!" after the "<" lies before the ">", so a "-" after it lies within the window.
      if (close == 0 || (p[lt + 1] == '!' && p[lt + 2] == '-')) {
        stop = lt;
        break;
      }
      const auto gt = static_cast<unsigned>(std::countr_zero(close));
      const std::uint64_t tag = BitsFrom(lt) & ~BitsFrom(gt);
      if ((unusual & tag) != 0) {
        stop = lt;
        break;
      }
      *closed = true;
      if ((equals & tag) == 0) {
        names |= tag;
      } else {
        // From `at` on no name has begun; bytes that begin none are passed over, "=" too.
        for (unsigned at = lt + 1;;) {
          while (at < gt && !IsNameStart(p[at])) ++at;
          if (at == gt) break;
          const std::uint64_t equal = equals & tag & BitsFrom(at);
          if (equal == 0) {
            names |= tag & BitsFrom(at);
            break;
          }
          const auto e = static_cast<unsigned>(std::countr_zero(equal));
          names |= BitsFrom(at) & ~BitsFrom(e);
          unsigned v = e + 1;
          while (v < gt && IsSpaceOrTab(p[v])) ++v;
          if (v == gt) break;
          const std::uint64_t after = tag & BitsFrom(v + 1);
          std::uint64_t end = 0;
          if (p[v] == '"') {
            end = doubleQuotes & after;
          } else if (p[v] == '\'') {
            if (!singleQuotesMarked) {
              singleQuotes = LaterBitsOf<false>(p, '\'');
              singleQuotesMarked = true;
            }
            end = singleQuotes & after;
          } else {
            if (!bareEndsMarked) {
              bareEnds = LaterBitsOf<true>(p, ' ');
              bareEndsMarked = true;
            }
            end = bareEnds & after;
            while (end != 0 && !IsAnyOf<' ', '\t', '\r'>(p[std::countr_zero(end)])) {
              end &= end - 1;
            }
          }
          if (end == 0) break;
          at = static_cast<unsigned>(std::countr_zero(end)) + 1;
        }
      }
      if (gt + 1 == kWindowBytes) break;
      from = gt + 1;
    }
  }
  if (names != 0) {
    // The letters of the other case change: 'a' to 'z' for 311, 'A' to 'Z' for 312.
    const __m128i from = _mm_set1_epi8(static_cast<char>(128 - (code == 311 ? 'a' : 'A')));
    const __m128i below = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i flip = _mm_set1_epi8(0x20);
    const Window inNames = BitsToBytes(names);
    for (int k = 0; k < 4; ++k) {
      const __m128i b = w.block[k];
      const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(b, from), below);
      const __m128i change = _mm_and_si128(_mm_and_si128(letter, inNames.block[k]), flip);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), _mm_xor_si128(b, change));
    }
  } else if (stop != 0) {
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), w.block[k]);
    }
  }
  return p + stop;
}
#endif

// Stores the byte at `p` and those after it up to one of `Bytes` at `o` as they are, by blocks
// where the line allows; returns where it stopped.
template <class Blocks, unsigned char... Bytes>
[[gnu::always_inline]] inline const unsigned char* PassUpTo(const unsigned char* p,
                                                            const unsigned char* end,
                                                            unsigned char* o) {
  *o = *p;
  const auto rest = static_cast<std::size_t>(end - p - 1);
  return p + 1 + CopyUpToAnyOfIn<Blocks, Bytes...>(p + 1, end, o + 1, rest);
}

// ChangeTagCase where the room holds the whole line: the case change keeps every byte in its
// place, so each step stores the bytes it passes where they lie, by blocks, the names changed.
// OverLines takes a run of whole lines, each begun as ChangeTagCase would begin it.
template <class Blocks, bool OverLines>
[[gnu::always_inline]] inline void ChangeTagCaseIn(const unsigned char* line, std::size_t length,
                                                   unsigned char* out, MarkupMode& carriedMode,
                                                   TagScanState& carriedTag, std::int32_t code) {
  MarkupMode mode = carriedMode;
  TagScanState tagState = carriedTag;
  const unsigned char* const end = line + length;
  const unsigned char* p = line;
  auto at = [&](const char* text) { return end - p >= 3 && std::memcmp(p, text, 3) == 0; };
  // Passes the three bytes at p, stored as they are.
  auto pass3 = [&] {
    std::memcpy(out + (p - line), p, 3);
    p += 3;
  };
  while (p < end) {
    if (at("<!-")) {
      pass3();
      mode = MarkupMode::Comment;
      continue;
    }
    switch (mode) {
      case MarkupMode::Comment:
        if (at("-->")) {
          pass3();
          mode = MarkupMode::Text;
        } else {
          // Only a "<" or a "-" can begin what ends or reopens the comment.
          p = PassUpTo<Blocks, '<', '-'>(p, end, out + (p - line));
        }
        break;
      case MarkupMode::Text:
      default:
        // The window scan works on 64-bit marks, which a 32-bit build keeps in register pairs:
        // there it runs slower than the block searches alone, so only x86-64 takes it.
#if defined(ULVANE_SSE2_BLOCKS) && defined(__x86_64__)
        if constexpr (std::is_same_v<Blocks, Sse2Blocks>) {
          if (end - p >= kWindowBytes) {
            bool closed = false;
            const unsigned char* const stop = ScanWindowInPlace(p, out + (p - line), code, &closed);
            if (closed) tagState = TagScanState::BeforeName;
            if (stop != p) {
              p = stop;
              break;
            }
          }
        }
#endif
        if (*p != '<') {
          p = PassUpTo<Blocks, '<'>(p, end, out + (p - line));
          break;
        }
        mode = MarkupMode::Tag;
        tagState = TagScanState::BeforeName;
        [[fallthrough]];
      case MarkupMode::Tag: {
        bool closed = false;
        p = ScanTagInPlace<Blocks, OverLines>(line, p, end, out, tagState, code, &closed);
        if (closed) {
          mode = MarkupMode::Text;
          tagState = TagScanState::BeforeName;
        }
        break;
      }
    }
  }
  carriedMode = mode;
  carriedTag = tagState;
}

// ChangeTagCaseIn by words, and by SSE2 blocks and windows where the build has them.
template <bool OverLines>
void ChangeTagCaseByWords(const unsigned char* line, std::size_t length, unsigned char* out,
                          MarkupMode& mode, TagScanState& tagState, std::int32_t code) {
  ChangeTagCaseIn<WordBlocks, OverLines>(line, length, out, mode, tagState, code);
}
#if defined(ULVANE_SSE2_BLOCKS)
template <bool OverLines>
void ChangeTagCaseBySse2(const unsigned char* line, std::size_t length, unsigned char* out,
                         MarkupMode& mode, TagScanState& tagState, std::int32_t code) {
  ChangeTagCaseIn<Sse2Blocks, OverLines>(line, length, out, mode, tagState, code);
}
#endif

template <bool OverLines>
void ChangeTagCaseInPlace(const unsigned char* line, std::size_t length, unsigned char* out,
                          MarkupMode& mode, TagScanState& tagState, std::int32_t code, bool sse2) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (sse2) {
    ChangeTagCaseBySse2<OverLines>(line, length, out, mode, tagState, code);
    return;
  }
#endif
  ChangeTagCaseByWords<OverLines>(line, length, out, mode, tagState, code);
}

// DecodeHtmlLine over a kind of block.
template <class Blocks>
[[gnu::always_inline]] inline void DecodeHtmlLineIn(const unsigned char* line, std::size_t length,
                                                    unsigned char* out, std::size_t* size,
                                                    MarkupMode& mode, std::int32_t code) {
  const std::size_t capacity = *size;
  std::size_t i = 0;
  std::size_t n = 0;
  char word[kTagWordMax + 1];
  while (i < length && n < capacity) {
    if (At(line, length, i, "<!-", 3)) mode = MarkupMode::Comment;
    switch (mode) {
      case MarkupMode::Comment:
        if (At(line, length, i, "-->", 3)) {
          i += 3;
          mode = MarkupMode::Text;
        } else {
          // Nothing before the next "-" can end the comment.
          const void* dash = std::memchr(line + i + 1, '-', length - i - 1);
          i = dash != nullptr ? static_cast<const unsigned char*>(dash) - line : length;
        }
        break;
      case MarkupMode::Text:
      default:
        if (line[i] != '<') {
          // Text and entities up to the next "<", which goes back to the comment test.
          for (;;) {
            const std::size_t k =
                CopyUpToAnyOfIn<Blocks, '<', '&'>(line + i, line + length, out + n, capacity - n);
            n += k;
            i += k;
            if (i == length || n == capacity || line[i] == '<') break;
            const Entity* e = EntityAt(line, length, i);
            out[n++] = e != nullptr ? e->character : line[i];
            i += e != nullptr ? e->length : 1;
          }
          break;
        }
        if (code == 322) {
          ReadTagWord(line + i + 1, line + length, word, ">");
          if (WordIs(word, "br")) {
            if (capacity - n < 2) {
              *size = n;
              return;
            }
            out[n++] = '\r';
            out[n++] = '\n';
          }
        }
        mode = MarkupMode::Tag;
        ++i;
        // The tag goes on here unless the line or the room ends or a comment opens.
        if (i == length || n == capacity || At(line, length, i, "<!-", 3)) break;
        [[fallthrough]];
      case MarkupMode::Tag:
        if (line[i] != '>') {
          // Bytes before the next ">" or "<" (a possible comment) are skipped at once; a "<"
          // goes back to the comment test.
          i = static_cast<std::size_t>(FindAnyOfIn<Blocks, '>', '<'>(line + i + 1, line + length) -
                                       line);
          if (i == length || line[i] == '<') break;
        }
        mode = MarkupMode::Text;
        ++i;
        break;
    }
  }
  *size = n;
}

void DecodeHtmlLineByWords(const unsigned char* line, std::size_t length, unsigned char* out,
                           std::size_t* size, MarkupMode& mode, std::int32_t code) {
  DecodeHtmlLineIn<WordBlocks>(line, length, out, size, mode, code);
}
#if defined(ULVANE_SSE2_BLOCKS)
void DecodeHtmlLineBySse2(const unsigned char* line, std::size_t length, unsigned char* out,
                          std::size_t* size, MarkupMode& mode, std::int32_t code) {
  DecodeHtmlLineIn<Sse2Blocks>(line, length, out, size, mode, code);
}
#endif

#pragma GCC diagnostic pop

}  // namespace

void ChangeTagCase(const unsigned char* line, std::size_t length, unsigned char* out,
                   std::size_t* size, MarkupMode& mode, TagScanState& tagState, std::int32_t code) {
  const std::size_t capacity = *size;
  if (capacity >= length) {
    ChangeTagCaseInPlace<false>(line, length, out, mode, tagState, code, UseSse2());
    *size = length;
    return;
  }
  std::size_t i = 0;
  std::size_t n = 0;
  // Copies up to `count` bytes unchanged, as many as the capacity allows.
  auto copy = [&](std::size_t count) {
    if (count > capacity - n) count = capacity - n;
    std::memcpy(out + n, line + i, count);
    n += count;
    i += count;
  };
  while (i < length && n < capacity) {
    if (At(line, length, i, "<!-", 3)) {
      copy(3);
      mode = MarkupMode::Comment;
      continue;
    }
    switch (mode) {
      case MarkupMode::Comment:
        if (At(line, length, i, "-->", 3)) {
          copy(3);
          mode = MarkupMode::Text;
        } else {
          copy(1);
        }
        break;
      case MarkupMode::Text:
      default:
        if (line[i] != '<') {
          // A run of text up to the next "<" passes unchanged.
          const void* lt = std::memchr(line + i, '<', length - i);
          copy(lt != nullptr ? static_cast<const unsigned char*>(lt) - (line + i) : length - i);
          break;
        }
        mode = MarkupMode::Tag;
        tagState = TagScanState::BeforeName;
        [[fallthrough]];
      case MarkupMode::Tag:
        // The tag scan runs to ">" or the end of the line; it does not look for comments.
        while (i < length && n < capacity) {
          unsigned char c = line[i];
          if (c == '>') {
            out[n++] = c;
            ++i;
            mode = MarkupMode::Text;
            tagState = TagScanState::BeforeName;
            break;
          }
          if (IsSjisLead(c) && length - i >= 2 && IsSjisTrail(line[i + 1])) {
            // A double-byte character is never case-changed; it continues a name or begins a
            // bare value like any other byte that is not a name start.
            if (capacity - n < 2) {
              *size = n;
              return;
            }
            if (tagState == TagScanState::AfterEquals) tagState = TagScanState::InBareValue;
            copy(2);
            continue;
          }
          out[n++] = ScanTagByte(c, tagState, code);
          ++i;
        }
        break;
    }
  }
  *size = n;
}

void EscapeEntities(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, EscapeFlags flags) {
  EscapeRoutines(UseSse2())[flags & 0x1F](line, length, out, size);
}

void DecodeHtmlLine(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, MarkupMode& mode, std::int32_t code) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (UseSse2()) {
    DecodeHtmlLineBySse2(line, length, out, size, mode, code);
    return;
  }
#endif
  DecodeHtmlLineByWords(line, length, out, size, mode, code);
}

const unsigned char* ReadTagWord(const unsigned char* start, const unsigned char* end, char* word,
                                 const char* stopSet) {
  const unsigned char* p = start;
  while (p < end && (IsSpaceOrTab(*p) || *p == '\n')) ++p;
  std::size_t k = 0;
  while (p < end && k < kTagWordMax) {
    unsigned char c = *p;
    if (c == 0 || IsSpaceOrTab(c) || c == '\n') break;
    const char* stop = stopSet;
    while (*stop != 0 && static_cast<unsigned char>(*stop) != c) ++stop;
    if (*stop != 0) break;
    word[k++] = static_cast<char>(c);
    ++p;
  }
  word[k] = 0;
  return p;
}

bool WordIs(const char* word, const char* name) {
  for (;; ++word, ++name) {
    unsigned char a = AsciiToLower(static_cast<unsigned char>(*word));
    unsigned char b = AsciiToLower(static_cast<unsigned char>(*name));
    if (a != b) return false;
    if (a == 0) return true;
  }
}

std::int32_t ConvertHtmlLines(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return -1;
  const EscapeFlags flags = code == 313 ? kEscapeMarkup : code == 314 ? kEscapeQuotes : kEscapeAll;
  MarkupMode mode = MarkupMode::Text;
  TagScanState tagState = TagScanState::BeforeName;
  const bool caseChange = code == 311 || code == 312;
  // Lines are taken in runs: the case change keeps each byte in place, carries its state and
  // begins each line of a run as it would begin the line alone, and escaping looks at no line
  // end, so a run of whole lines comes out as its lines one after another would, as long as it
  // fits the area. Escapes grow a byte to at most six.
  const std::size_t runLimit = caseChange ? kMaxLineBytes : kFilterBufferSize / 6;
  const bool sse2 = UseSse2();
  const EscapeRoutine escape = EscapeRoutines(sse2)[flags];
  const unsigned char* line = nullptr;
  for (std::size_t length; (length = NextFilterLines(*in, &line, runLimit)) > 0;) {
    unsigned char* area = LineOutputArea(*out);
    std::size_t size = kFilterBufferSize;
    if (caseChange) {
      // A run is at most kMaxLineBytes long, so the area holds it whole.
      ChangeTagCaseInPlace<true>(line, length, area, mode, tagState, code, sse2);
      size = length;
    } else {
      escape(line, length, area, &size);
    }
    EmitLineOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}

std::int32_t ConvertHtmlToText(const char* inputName, const char* outputName, std::int32_t code) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return -1;
  MarkupMode mode = MarkupMode::Text;
  const unsigned char* line = nullptr;
  for (std::size_t length; (length = NextFilterLine(*in, &line)) > 0;) {
    unsigned char* area = LineOutputArea(*out);
    std::size_t size = kFilterBufferSize;
    DecodeHtmlLine(line, length, area, &size, mode, code);
    // A line left empty or holding only its line end is dropped.
    const bool onlyLineEnd = (size == 1 && (area[0] == '\r' || area[0] == '\n')) ||
                             (size == 2 && area[0] == '\r' && area[1] == '\n');
    if (size > 0 && !onlyLineEnd) EmitLineOutput(*out, area, size);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk) ? 1 : 0;
}
