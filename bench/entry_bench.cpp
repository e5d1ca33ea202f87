// The cost of one host call: UlvanePlugIn converting a 4 KiB and a 1 MiB text (code 111), beside
// the bare cost of what every call must do anyway, writing the text to a temporary file and
// reading a file of the result's size back (the limit). The counter "x_limit" is the call's time
// divided by the limit's, both measured in this run.
//
//   build/release/bench/entry_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "convert/core/plugin_entry.h"
#include "platform/file.h"

namespace {

std::string MakeText(std::size_t size) {
  std::string text;
  std::uint32_t x = 12345;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    if ((x >> 16) % 40 == 0) {
      text += "\r\n";
    } else if ((x >> 16) % 3 == 0) {
      text += "\x82\xa0";
    } else {
      text += static_cast<char>('a' + (x >> 16) % 26);
    }
  }
  text.resize(size);
  text[0] = 'x';
  return text;
}

void WriteAndReadBack(const char* name, const char* data, std::size_t size,
                      std::vector<char>& back) {
  platform::File* f = platform::OpenForWriting(name, platform::FileShare::Shared);
  platform::WriteToFile(f, data, size);
  platform::CloseFile(f);
  f = platform::OpenForReading(name, platform::FileShare::Shared);
  std::uint64_t length = 0;
  platform::QueryFileSize(f, &length);
  platform::ReadFromFile(f, back.data(), static_cast<std::size_t>(length));
  platform::CloseFile(f);
}

// The two temporary files of one call, written and read once each, then deleted.
void TempFileRoundTrip(const std::string& text, std::vector<char>& back) {
  WriteAndReadBack("limitIn.tmp", text.data(), text.size(), back);
  WriteAndReadBack("limitOut.tmp", back.data(), text.size(), back);
  platform::DeleteFileAt("limitIn.tmp");
  platform::DeleteFileAt("limitOut.tmp");
}

double LimitSeconds(const std::string& text) {
  static std::map<std::size_t, double> measured;
  auto it = measured.find(text.size());
  if (it != measured.end()) return it->second;
  std::vector<char> back(text.size() + 1);
  int rounds = text.size() > 100000 ? 200 : 3000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) TempFileRoundTrip(text, back);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
  measured[text.size()] = seconds;
  return seconds;
}

void InTempFolder() {
  static bool done = false;
  if (done) return;
  auto dir = std::filesystem::temp_directory_path() /
             ("ulvane-entry-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  done = true;
}

void BM_HostCall(benchmark::State& state) {
  InTempFolder();
  std::string request = "111," + MakeText(static_cast<std::size_t>(state.range(0)));
  std::vector<char> out(request.size() + 1);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!UlvanePlugIn(request.c_str(), out.data(), static_cast<std::int32_t>(out.size()))) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  double perCall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                   static_cast<double>(state.iterations());
  double limit = LimitSeconds(request.substr(4));
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["limit_us"] = limit * 1e6;
  state.counters["x_limit"] = perCall / limit;
}

void BM_TempFileLimit(benchmark::State& state) {
  InTempFolder();
  std::string text = MakeText(static_cast<std::size_t>(state.range(0)));
  std::vector<char> back(text.size() + 1);
  for (auto _ : state) TempFileRoundTrip(text, back);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_TempFileLimit)->Arg(4 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_HostCall)->Arg(4 << 10)->Arg(1 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
