// The cost of one host call: UlvanePlugIn converting a 4 KiB and a 1 MiB text (code 111), beside
// the bare cost of what every call must do anyway, writing the text to a temporary file and
// reading a file of the result's size back (the limit). The counter "x_limit" is the call's time
// divided by the limit's, both measured in this run.
//
//   build/release/bench/entry_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "convert/reshaper/plugin_entry.h"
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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

// Each iteration makes one call and then one round trip of the limit, so that both see the
// same state of a busy machine; the ratio is that of the medians.
void BM_HostCall(benchmark::State& state) {
  InTempFolder();
  std::string request = "111," + MakeText(static_cast<std::size_t>(state.range(0)));
  std::string text = request.substr(4);
  std::vector<char> out(request.size() + 1);
  std::vector<char> back(text.size() + 1);
  std::vector<double> calls, limits;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok = UlvanePlugIn(request.c_str(), out.data(), static_cast<std::int32_t>(out.size()));
    auto called = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out.data());
    TempFileRoundTrip(text, back);
    auto limited = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("conversion failed");
      break;
    }
    calls.push_back(std::chrono::duration<double>(called - start).count());
    limits.push_back(std::chrono::duration<double>(limited - called).count());
    state.SetIterationTime(calls.back());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["limit_us"] = Median(limits) * 1e6;
  state.counters["call_us"] = Median(calls) * 1e6;
  state.counters["x_limit"] = Median(calls) / Median(limits);
}

void BM_TempFileLimit(benchmark::State& state) {
  InTempFolder();
  std::string text = MakeText(static_cast<std::size_t>(state.range(0)));
  std::vector<char> back(text.size() + 1);
  for (auto _ : state) TempFileRoundTrip(text, back);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_TempFileLimit)->Arg(4 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_HostCall)->Arg(4 << 10)->Arg(1 << 20)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
