// The SSE2 kernels of the HTML converters; their plain rules are in the converters' files.
#include "convert/html/html_blocks.h"

#if defined(ULVANE_SSE2_BLOCKS)

#include <array>
#include <cstring>
#include <utility>

#include "convert/html/markup_chars.h"
#include "convert/html/tag_entities.h"

namespace {

constexpr bool IsSpaceOrTab(unsigned char c) {
  return c == ' ' || c == '\t';
}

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
  constexpr int kRows = sizeof kEscapeReplacements / sizeof kEscapeReplacements[0];
  for (int k = 0; k < kRows; ++k) {
    if ((Flags & kEscapeReplacements[k].bit) == 0 || taken[k]) continue;
    const unsigned char c = kEscapeReplacements[k].character;
    unsigned char set = 0;
    for (int m = k + 1; m < kRows && set == 0; ++m) {
      const unsigned d = c ^ kEscapeReplacements[m].character;
      if ((Flags & kEscapeReplacements[m].bit) != 0 && !taken[m] && std::has_single_bit(d)) {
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

// The marks of the bytes of `b` replaced under `Flags`: bit k for byte k.
template <EscapeFlags Flags>
[[gnu::always_inline]] inline std::uint32_t ReplacedMarks(__m128i b) {
  constexpr auto& tests = kReplacedTests<Flags>;
  if constexpr (tests.count == 0) return 0;
  __m128i any = _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(static_cast<char>(tests.set[0]))),
                               _mm_set1_epi8(static_cast<char>(tests.value[0])));
  for (int k = 1; k < tests.count; ++k) {
    const __m128i set = _mm_set1_epi8(static_cast<char>(tests.set[k]));
    const __m128i value = _mm_set1_epi8(static_cast<char>(tests.value[k]));
    any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_or_si128(b, set), value));
  }
  return static_cast<std::uint32_t>(_mm_movemask_epi8(any));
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
    for (const EscapeReplacement& r : kEscapeReplacements) {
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
constexpr std::size_t kBlockOutputMax = 16 * 6 + 16;

// Escapes whole blocks from line[i] to out[n] while two blocks of the line and kBlockOutputMax
// bytes of room lie ahead. Every mark of a block is handled from the one test: after each
// entity the bytes that follow are copied as a block read after it, and every entity fits.
template <EscapeFlags Flags>
[[gnu::always_inline]] inline void EscapeBlocks(const unsigned char* line, std::size_t length,
                                                unsigned char* out, std::size_t capacity,
                                                std::size_t& i, std::size_t& n) {
  const std::uint64_t* const outputs = kByteOutputs<Flags>.output;
  // Line byte k goes to shifted[k]: the output runs ahead of the line by what the entities so
  // far have added, never behind it, so `shifted` lies within the output.
  unsigned char* shifted = out + (n - i);
  while (length - i >= 32 && capacity - n >= kBlockOutputMax) {
    const std::size_t base = i;
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + base));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(shifted + base), b);
    std::uint32_t marks = ReplacedMarks<Flags>(b);
    while (marks != 0) {
      const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(marks));
      const std::uint64_t word = outputs[line[at]];
      std::memcpy(shifted + at, &word, sizeof word);
      shifted += OutputAdvance(word) - 1;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(shifted + at + 1),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + at + 1)));
      marks &= marks - 1;
    }
    i = base + 16;
    n = static_cast<std::size_t>(shifted - out) + i;
  }
}

// For each of the 32 flag sets, which bytes are replaced; built from the listed rows.
constexpr auto kReplacedUnder = [] {
  struct Table {
    bool replaced[32][256];
  } t{};
  for (EscapeFlags flags = 0; flags < 32; ++flags) {
    for (const EscapeReplacement& r : kEscapeReplacements)
      t.replaced[flags][r.character] = (flags & r.bit) != 0;
  }
  return t;
}();

// The escape of a line for one flag set: by blocks of marks while they may, then a block at a
// time up to its first mark, where both the line and the room allow, and a byte at a time at
// the end, where an entity is written only whole.
template <EscapeFlags Flags>
void EscapeLineBlocks(const unsigned char* line, std::size_t length, unsigned char* out,
                      std::size_t* size) {
  const std::size_t capacity = *size;
  const bool* const replaced = kReplacedUnder.replaced[Flags];
  std::size_t i = 0;
  std::size_t n = 0;
  EscapeBlocks<Flags>(line, length, out, capacity, i, n);
  while (i < length && n < capacity) {
    if (length - i >= 16 && capacity - n >= 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), b);
      const std::uint32_t marks = ReplacedMarks<Flags>(b);
      if (marks == 0) {
        i += 16;
        n += 16;
        continue;
      }
      const auto k = static_cast<std::size_t>(std::countr_zero(marks));
      i += k;
      n += k;
    } else if (!replaced[line[i]]) {
      out[n++] = line[i++];
      continue;
    }
    // line[i] is replaced.
    const std::uint64_t word = kByteOutputs<Flags>.output[line[i]];
    const std::size_t advance = OutputAdvance(word);
    const std::size_t room = capacity - n;
    if (room < advance) break;  // the entity would not fit whole
    std::memcpy(out + n, &word, room >= sizeof word ? sizeof word : advance);
    n += advance;
    ++i;
  }
  *size = n;
}

// One kernel per flag set, indexed by the flags.
using EscapeKernel = void (*)(const unsigned char*, std::size_t, unsigned char*, std::size_t*);
template <std::size_t... Flags>
constexpr std::array<EscapeKernel, sizeof...(Flags)> MakeEscapeKernels(
    std::index_sequence<Flags...>) {
  return {&EscapeLineBlocks<static_cast<EscapeFlags>(Flags)>...};
}
constexpr auto kEscapeKernels = MakeEscapeKernels(std::make_index_sequence<32>{});

}  // namespace

std::size_t ChangeTagCaseWindow(const unsigned char* p, unsigned char* o, std::int32_t code,
                                bool* closed) {
  return static_cast<std::size_t>(ScanWindowInPlace(p, o, code, closed) - p);
}

void EscapeEntitiesBlocks(const unsigned char* line, std::size_t length, unsigned char* out,
                          std::size_t* size, std::uint32_t flags) {
  kEscapeKernels[flags & 0x1F](line, length, out, size);
}

#endif
