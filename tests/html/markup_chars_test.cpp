/*
 * Checks two delimiter searches and a bounded copy against byte-by-byte loops over one
 * pseudo-random buffer, once for each form of the routines. A start position fixes two expected
 * distances, to the nearest '<' or '&' and to the nearest '&' alone, and the copy is then tried
 * from there with rooms of 0 to 40 bytes.
 */
#include "convert/html/markup_chars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/forms.h"

namespace {

using testing_support::Form;
using testing_support::ScopedForm;

class MarkupSearch : public ::testing::TestWithParam<Form> {};

INSTANTIATE_TEST_SUITE_P(Forms, MarkupSearch, testing_support::kBothForms,
                         testing_support::FormName);

// The searches and the copy against a scan written here, from every start and with every
// room, on bytes where the searched ones lie at varied distances.
TEST_P(MarkupSearch, MatchesAPlainScan) {
  const ScopedForm form(GetParam());
  const bool blocks = UseBlocks();
  std::vector<unsigned char> data(200);
  std::uint32_t seed = 3;
  for (auto& c : data) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = (seed >> 8) % 64;
    // Two draws in 64 give a delimiter; the others spread over 0x20 to 0xFF.
    c = r == 0 ? '<' : r == 1 ? '&' : static_cast<unsigned char>(0x20 + (seed >> 16) % 0xE0);
  }
  const unsigned char* const end = data.data() + data.size();
  // The last start equals the size, an empty range for which both searches must answer the end.
  for (std::size_t start = 0; start <= data.size(); ++start) {
    std::size_t plain = start;
    while (plain < data.size() && data[plain] != '<' && data[plain] != '&') ++plain;
    std::size_t amp = start;
    while (amp < data.size() && data[amp] != '&') ++amp;
    const unsigned char* const from = data.data() + start;
    ASSERT_EQ(static_cast<std::size_t>(FindAnyOf<'<', '&'>(from, end, blocks) - data.data()),
              plain);
    ASSERT_EQ(static_cast<std::size_t>(FindByte(from, end, '&', blocks) - data.data()), amp);
    for (std::size_t room = 0; room <= 40; ++room) {
      // The 16 extra bytes keep 0xA5 unless the copy writes past its room.
      std::vector<unsigned char> out(room + 16, 0xA5);
      const std::size_t copied = CopyUpToAnyOf<'<', '&'>(from, end, out.data(), room, blocks);
      ASSERT_EQ(copied, std::min(plain - start, room)) << "start " << start << " room " << room;
      ASSERT_EQ(std::memcmp(out.data(), from, copied), 0);
      for (std::size_t k = room; k < out.size(); ++k) ASSERT_EQ(out[k], 0xA5);
    }
  }
}

}  // namespace
