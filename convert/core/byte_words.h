// Byte strings read and written as machine words in a fixed byte order, whatever the
// processor's own: the word scans of the converters rely on where each byte lands.
#pragma once

#include <cstdint>
#include <cstring>

// Eight bytes in memory order: the first byte is the lowest of the word.
inline std::uint64_t LoadLittleEndian64(const unsigned char* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

// Eight bytes in memory order: the first byte is the highest of the word.
inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  return x;
}

// The four bytes of `v`, its highest first.
inline void StoreBigEndian32(unsigned char* p, std::uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, sizeof v);
}
