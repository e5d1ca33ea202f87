#include "convert/html/markup_chars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The word marks against the plain byte test, for every target byte and every byte beside
// targets and near-misses (one bit off, zero, 0x80, 0xFF) at every position of the word.
TEST(MarkupChars, WordMarksFlagExactlyTheEqualBytes) {
  for (unsigned target = 0; target < 256; ++target) {
    for (unsigned other = 0; other < 256; ++other) {
      const unsigned char pattern[8] = {static_cast<unsigned char>(other),
                                        static_cast<unsigned char>(target),
                                        static_cast<unsigned char>(other ^ 0x80),
                                        static_cast<unsigned char>(target ^ 1),
                                        static_cast<unsigned char>(target),
                                        0x00,
                                        0xFF,
                                        static_cast<unsigned char>(other)};
      for (std::size_t shift = 0; shift < 8; ++shift) {
        unsigned char bytes[sizeof(std::size_t)];
        for (std::size_t k = 0; k < sizeof bytes; ++k) bytes[k] = pattern[(k + shift) % 8];
        std::size_t word = 0;
        for (std::size_t k = sizeof bytes; k-- > 0;) word = (word << 8) | bytes[k];
        std::size_t expected = 0;
        for (std::size_t k = 0; k < sizeof bytes; ++k) {
          if (bytes[k] == target) expected |= std::size_t{0x80} << (8 * k);
        }
        ASSERT_EQ(WordMarksEqual(word, static_cast<unsigned char>(target)), expected)
            << "target " << target << " other " << other << " shift " << shift;
      }
    }
  }
}

// FindAnyOf and CopyUpToAnyOf of each kind of block, for "<" and "&".
using FindRoutine = const unsigned char* (*)(const unsigned char*, const unsigned char*);
using CopyRoutine = std::size_t (*)(const unsigned char*, const unsigned char*, unsigned char*,
                                    std::size_t);
struct BlockSearch {
  const char* name;
  FindRoutine find;
  CopyRoutine copy;
};

template <class Blocks>
const unsigned char* FindIn(const unsigned char* p, const unsigned char* end) {
  return FindAnyOfIn<Blocks, '<', '&'>(p, end);
}
template <class Blocks>
std::size_t CopyIn(const unsigned char* p, const unsigned char* end, unsigned char* out,
                   std::size_t room) {
  return CopyUpToAnyOfIn<Blocks, '<', '&'>(p, end, out, room);
}

const BlockSearch kBlockSearches[] = {
    {"Default", &FindAnyOf<'<', '&'>, &CopyUpToAnyOf<'<', '&'>},
    {"Words", &FindIn<WordBlocks>, &CopyIn<WordBlocks>},
#if defined(ULVANE_SSE2_BLOCKS)
    {"Sse2", &FindIn<Sse2Blocks>, &CopyIn<Sse2Blocks>},
#endif
};

class MarkupBlockSearch : public ::testing::TestWithParam<BlockSearch> {};

INSTANTIATE_TEST_SUITE_P(Blocks, MarkupBlockSearch, ::testing::ValuesIn(kBlockSearches),
                         [](const ::testing::TestParamInfo<BlockSearch>& info) {
                           return std::string(info.param.name);
                         });

// The search and the copy against a plain scan, from every start and with every room, on
// bytes where the searched ones lie at varied distances.
TEST_P(MarkupBlockSearch, MatchesAPlainScan) {
  const BlockSearch& routines = GetParam();
  std::vector<unsigned char> data(200);
  std::uint32_t seed = 3;
  for (auto& c : data) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = (seed >> 8) % 64;
    c = r == 0 ? '<' : r == 1 ? '&' : static_cast<unsigned char>(0x20 + (seed >> 16) % 0xE0);
  }
  const unsigned char* const end = data.data() + data.size();
  for (std::size_t start = 0; start <= data.size(); ++start) {
    std::size_t plain = start;
    while (plain < data.size() && data[plain] != '<' && data[plain] != '&') ++plain;
    const unsigned char* found = routines.find(data.data() + start, end);
    ASSERT_EQ(static_cast<std::size_t>(found - data.data()), plain);
    for (std::size_t room = 0; room <= 40; ++room) {
      std::vector<unsigned char> out(room + 16, 0xA5);
      const std::size_t copied = routines.copy(data.data() + start, end, out.data(), room);
      ASSERT_EQ(copied, std::min(plain - start, room)) << "start " << start << " room " << room;
      ASSERT_EQ(std::memcmp(out.data(), data.data() + start, copied), 0);
      for (std::size_t k = room; k < out.size(); ++k) ASSERT_EQ(out[k], 0xA5);
    }
  }
}

}  // namespace
