// Strings put together from pieces, for tests that build names, lines and records.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace testing_support {

// The pieces one after another in a new string. Written as appends: `"literal" + std::string`
// inserts the literal at the front of the temporary, which GCC 12 reports as a possible
// overlapping copy (-Wrestrict) once inlined.
inline std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string joined;
  joined.reserve(size);
  for (std::string_view piece : pieces) joined += piece;
  return joined;
}

}  // namespace testing_support
