// Reading a fixture folder through a format and describing the records relative to the id base.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/common/exchange_core.h"
#include "platform/file.h"

namespace fixtures {

// The id base readDataFile takes from `path`: its creation time in seconds.
inline std::int32_t IdBaseOf(const std::string& path) {
  platform::File* f = platform::OpenForReading(path.c_str(), platform::FileShare::Shared);
  if (f == nullptr) return 0;
  platform::FileTime created = 0;
  platform::QueryFileTimes(f, &created, nullptr, nullptr);
  platform::CloseFile(f);
  return static_cast<std::int32_t>(platform::FileTimeToUnixSeconds(created));
}

struct Imported {
  bool opened = false;
  std::int32_t base = 0;
  std::vector<EntryRecord> records;
};

inline Imported ReadFolder(const ExchangeFormat& format, const std::string& path) {
  Imported out;
  out.base = IdBaseOf(path);
  EntryList* list = ReadHeldList(format, path);
  out.opened = list != nullptr;
  if (list != nullptr) out.records.assign(list->begin(), list->end());
  EndHeldList();
  return out;
}

// "kind id<parent title|text" with ids relative to the base ("-" for -1), for whole-list checks.
inline std::string Describe(const EntryRecord& r, std::int32_t base) {
  auto rel = [base](std::int32_t id) {
    return id == -1 ? std::string("-") : std::to_string(id - base);
  };
  char kind[8];
  std::snprintf(kind, sizeof kind, "%02X", r.kind);
  return std::string(kind) + " " + rel(r.id) + "<" + rel(r.parentId) + " " + r.title + "|" + r.text;
}

inline std::vector<std::string> DescribeAll(const Imported& imported) {
  std::vector<std::string> lines;
  for (const EntryRecord& r : imported.records) lines.push_back(Describe(r, imported.base));
  return lines;
}

}  // namespace fixtures
