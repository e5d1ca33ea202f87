// Entity escaping (codes 313 to 315, and the pages). The capacity is tested before each input
// byte, and an entity is written only whole: one that does not fit in what is left ends the line.
#include <cstring>

#include "convert/core/cpu_blocks.h"
#include "convert/html/html_blocks.h"
#include "convert/html/tag_entities.h"

namespace {

constexpr unsigned char kNoReplacement = 0xFF;

// For each of the 32 flag sets, the row of kEscapeReplacements of each byte it replaces, or
// kNoReplacement; built from the listed rows.
constexpr auto kReplacementRow = [] {
  struct Table {
    unsigned char row[32][256];
  } t{};
  for (auto& rows : t.row) {
    for (auto& r : rows) r = kNoReplacement;
  }
  for (EscapeFlags flags = 0; flags < 32; ++flags) {
    for (unsigned char k = 0; k < sizeof kEscapeReplacements / sizeof kEscapeReplacements[0]; ++k) {
      const EscapeReplacement& r = kEscapeReplacements[k];
      if ((flags & r.bit) != 0) t.row[flags][r.character] = k;
    }
  }
  return t;
}();

}  // namespace

void EscapeEntities(const unsigned char* line, std::size_t length, unsigned char* out,
                    std::size_t* size, EscapeFlags flags) {
#if defined(ULVANE_SSE2_BLOCKS)
  if (UseBlocks()) {
    EscapeEntitiesBlocks(line, length, out, size, flags);
    return;
  }
#endif
  const std::size_t capacity = *size;
  const unsigned char* const rows = kReplacementRow.row[flags & 0x1F];
  std::size_t i = 0;
  std::size_t n = 0;
  for (; i < length && n < capacity; ++i) {
    const unsigned char row = rows[line[i]];
    if (row == kNoReplacement) {
      out[n++] = line[i];
      continue;
    }
    const EscapeReplacement& r = kEscapeReplacements[row];
    if (capacity - n < r.length) break;  // the entity would not fit whole
    std::memcpy(out + n, r.text, r.length);
    n += r.length;
  }
  *size = n;
}
