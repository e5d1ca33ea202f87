// The host's item record and list, shared in memory across the data-exchange exports.
// The host declares the same layout: the nine fields in this order, std::string strings and the
// standard list, built with the same compiler and standard library as the plug-ins.
#pragma once

#include <cstdint>
#include <list>
#include <string>

// Values of EntryRecord::kind. Folder and history are tested as bits (kind & 0x04, kind & 0x08).
inline constexpr std::uint8_t kindItem = 0x02;
inline constexpr std::uint8_t kindFolder = 0x04;
inline constexpr std::uint8_t kindHistory = 0x08;

// One folder or one text item. Strings are Shift-JIS and hold no NUL byte.
struct EntryRecord {
  std::uint8_t kind = 0;
  std::uint8_t reserved = 0;  // 0 in every record the plug-ins produce; never written to a file
  std::int32_t id = 0;
  std::int32_t parentId = -1;  // id of the containing folder; -1 at the top level
  std::int32_t numberA = 0;    // carried over from the source tool (MIRL's hex field)
  std::int32_t numberB = 0;    // the same value as numberA
  std::string title;
  std::string text;
  std::string options;  // folder settings: "key=value" lines, each ended by CR LF
};

// Records are appended at the end only; a folder stands before everything it contains.
using EntryList = std::list<EntryRecord>;
