// Import of a 50 MiB MIRL data folder and a 50 MiB Lumeto data folder, each against one plain
// read of the same files measured in the same iteration: time and peak heap as ratios.
//   time_ratio  = import time / plain read time
//   peak_ratio  = peak heap during the import (the held list included) / peak heap of the read
// Export of the Lumeto folder's list, against a plain write of the same three files' bytes in
// the same iteration, flushed to the disk as the export flushes its files:
//   time_ratio      = export time / flushed plain write time
//   unflushed_ratio = export time / plain write time without the flushes
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "exchange/common/exchange_core.h"
#include "exchange/lumeto/lumeto_format.h"
#include "exchange/mirl/mirl_reader.h"
#include "platform/file.h"
#include "tests/exchange/exchange_fixtures.h"

// ---- Heap accounting: every operator new carries its size in a header.
namespace {
// gLive is the sum of the sizes asked for and not yet released, without the headers; gPeak is its
// highest value since Run last reset it. Both are constant-initialized, so allocations made by
// other static initializers before main are counted too.
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};
// The header is as wide as the strictest fundamental alignment, so the address behind it stays as
// aligned as the one malloc returned.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = n;
  std::size_t live = gLive.fetch_add(n) + n;
  std::size_t peak = gPeak.load();
  // A failed exchange loads the current gPeak into peak, so the loop ends once this thread has
  // stored its value or another has stored one at least as high.
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(raw) + kHeader;
}
// Takes only pointers from Allocate: it steps back over the header to find the size and the
// address malloc gave. Null must pass, as deleting a null pointer is allowed.
void Release(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kHeader;
  gLive.fetch_sub(*static_cast<std::size_t*>(raw));
  std::free(raw);
}
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The plain, array and sized forms are replaced together, since a pointer that Allocate moved past
// its header cannot go to a delete that frees it directly. The sized forms ignore their argument
// and use the header's size.
void* operator new(std::size_t n) {
  return Allocate(n);
}
void* operator new[](std::size_t n) {
  return Allocate(n);
}
void operator delete(void* p) noexcept {
  Release(p);
}
void operator delete[](void* p) noexcept {
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Release(p);
}

namespace {

using namespace fixtures;
constexpr std::size_t kTotal = 50u << 20;

// Texts of 40 to 4000 bytes, ASCII words with Shift-JIS double-byte characters and line ends.
std::string RandomText(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(40, 4000), pick(0, 15);
  std::string s;
  int n = length(rng);
  while (static_cast<int>(s.size()) < n) {
    // A k of 0 or 1 gives a line end, 2 to 5 two double-byte characters, 6 to 15 a letter from g
    // to p. Pieces are added whole, so a text can pass n by up to three bytes but never ends
    // inside a character.
    int k = pick(rng);
    if (k < 2)
      s += "\r\n";
    else if (k < 6)
      s += "\x93\xfa\x96\x7b";
    else
      s += static_cast<char>('a' + k);
  }
  return s;
}

std::filesystem::path BenchFolder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("ulvane-exchange-bench-" + std::to_string(std::random_device{}()) + name);
  std::filesystem::create_directories(dir);
  return dir;
}

struct Folder {
  std::filesystem::path dir;
  std::vector<std::string> files;  // full paths
  std::string path;                // what readDataFile gets
};

const Folder& MirlFolder() {
  static Folder f = [] {
    Folder out;
    out.dir = BenchFolder("-mirl");
    std::mt19937 rng(1);
    for (const char* name : {"history.dat", "regist.dat"}) {
      std::string bytes;
      int n = 0;
      while (bytes.size() < kTotal / 2) {
        if (n % 50 == 0 && n > 0) {
          bytes += MirlFolderEnd();
          bytes += MirlFolderStart("group");
        }
        bytes += MirlTextItem(n % 3 == 0 ? "named" : "", RandomText(rng));
        ++n;
      }
      out.files.push_back((out.dir / name).string());
      WriteBytes(out.files.back(), bytes);
    }
    out.path = out.files[0];
    return out;
  }();
  return f;
}

// The Lumeto folder's entries: the history's texts, and the titles and texts of the pairs, the
// first of them standing for the history folder.
struct LumetoEntries {
  std::vector<std::string> history, titles{"%ClipHistory"}, texts{""};
};

const LumetoEntries& LumetoData() {
  static LumetoEntries e = [] {
    LumetoEntries out;
    std::mt19937 rng(2);
    std::size_t size = 0;
    while (size < kTotal / 2) size += (out.history.emplace_back(RandomText(rng))).size() + 4;
    size = 0;
    while (size < kTotal / 2) {
      out.titles.push_back("title " + std::to_string(out.titles.size()));
      size += (out.texts.emplace_back(RandomText(rng))).size() + out.titles.back().size() + 8;
    }
    return out;
  }();
  return e;
}

const Folder& LumetoFolder() {
  static Folder f = [] {
    Folder out;
    out.dir = BenchFolder("-lumeto");
    const LumetoEntries& e = LumetoData();
    const std::pair<const char*, std::string> files[] = {{"clphistry.dat", LumetoFile(e.history)},
                                                         {"lmtitle.dat", LumetoFile(e.titles)},
                                                         {"lmtext.dat", LumetoFile(e.texts)}};
    for (const auto& [name, bytes] : files) {
      out.files.push_back((out.dir / name).string());
      WriteBytes(out.files.back(), bytes);
    }
    out.path = out.files[2];
    return out;
  }();
  return f;
}

// One plain read: every file of the folder whole into a buffer of its size, all held at once as
// the imported list holds all the texts.
std::size_t PlainRead(const Folder& f) {
  std::size_t total = 0;
  std::vector<std::string> held;
  for (const std::string& name : f.files) {
    platform::File* file = platform::OpenForReading(name.c_str(), platform::FileShare::Exclusive);
    std::uint64_t size = 0;
    platform::QueryFileSize(file, &size);
    std::string bytes(size, '\0');
    std::size_t done = 0;
    // A read may return fewer bytes than asked for, so the loop goes on from done until the size
    // is reached; zero or a negative result ends it.
    while (done < size) {
      std::ptrdiff_t n = platform::ReadFromFile(file, bytes.data() + done, size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    platform::CloseFile(file);
    benchmark::DoNotOptimize(bytes.data());
    total += done;
    held.push_back(std::move(bytes));
  }
  return total;
}

void Run(benchmark::State& state, const Folder& folder, const ExchangeFormat& format) {
  using Clock = std::chrono::steady_clock;
  double importSeconds = 0, readSeconds = 0, importPeak = 0, readPeak = 0;
  std::size_t bytes = 0, records = 0;
  for (auto _ : state) {
    // Peaks are taken above base, so heap that was in use before the iteration drops out.
    // PlainRead has freed its buffers when it returns, so the second reset starts the import from
    // the same level.
    std::size_t base = gLive.load();
    gPeak = base;
    auto t0 = Clock::now();
    bytes = PlainRead(folder);
    auto t1 = Clock::now();
    readPeak += static_cast<double>(gPeak.load() - base);

    gPeak = gLive.load();
    auto t2 = Clock::now();
    EntryList* list = ReadHeldList(format, folder.path);
    auto t3 = Clock::now();
    importPeak += static_cast<double>(gPeak.load() - base);
    // The size is taken while the list is still held; ending it comes after t3 and is not timed.
    records = list->size();
    EndHeldList();

    double seconds = std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(seconds);
    importSeconds += seconds;
    readSeconds += std::chrono::duration<double>(t1 - t0).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["records"] = static_cast<double>(records);
  state.counters["read_ms"] = benchmark::Counter(readSeconds * 1e3 / state.iterations());
  // Both sums cover the same iterations, so their quotient is the ratio of the means: 3 s of
  // import against 1.5 s of reading gives 2.
  state.counters["time_ratio"] = importSeconds / readSeconds;
  state.counters["peak_MiB"] = importPeak / state.iterations() / (1 << 20);
  state.counters["peak_ratio"] = importPeak / readPeak;
}

void BM_MirlImport(benchmark::State& state) {
  Run(state, MirlFolder(), kMirlFormat);
}
void BM_LumetoImport(benchmark::State& state) {
  Run(state, LumetoFolder(), kLumetoFormat);
}

// Writes each file's bytes whole, flushed to the disk or not; the seconds it took.
double PlainWrite(const std::filesystem::path& dir, const std::vector<std::string>& bytes,
                  bool flush) {
  auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string name = (dir / ("plain" + std::to_string(i) + ".dat")).string();
    platform::File* file = platform::OpenForWriting(name.c_str(), platform::FileShare::Exclusive);
    platform::WriteToFile(file, bytes[i].data(), bytes[i].size());
    if (flush) platform::FlushFile(file);
    platform::CloseFile(file);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LumetoExport(benchmark::State& state) {
  const LumetoEntries& e = LumetoData();
  EntryList list;
  list.push_back({kindHistory, 0, 1, -1, 0, 0, "H", "", ""});
  std::int32_t id = 2;
  for (const std::string& text : e.history)
    list.push_back({kindItem, 0, id++, 1, 0, 0, "", text, ""});
  for (std::size_t i = 1; i < e.titles.size(); ++i)
    list.push_back({kindItem, 0, id++, -1, 0, 0, e.titles[i], e.texts[i], ""});
  const std::vector<std::string> bytes = {LumetoFile(e.history), LumetoFile(e.titles),
                                          LumetoFile(e.texts)};
  std::filesystem::path dir = BenchFolder("-export");
  std::string path = (dir / "lmtext.dat").string();
  double exportSeconds = 0, flushedSeconds = 0, plainSeconds = 0;
  std::size_t total = 0;
  for (const std::string& b : bytes) total += b.size();
  for (auto _ : state) {
    flushedSeconds += PlainWrite(dir, bytes, true);
    plainSeconds += PlainWrite(dir, bytes, false);
    auto t0 = std::chrono::steady_clock::now();
    if (!WriteLumeto(path, &list)) state.SkipWithError("the export failed");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    exportSeconds += seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total) * state.iterations());
  state.counters["flushed_ms"] = benchmark::Counter(flushedSeconds * 1e3 / state.iterations());
  state.counters["time_ratio"] = exportSeconds / flushedSeconds;
  state.counters["unflushed_ratio"] = exportSeconds / plainSeconds;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_MirlImport)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LumetoImport)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LumetoExport)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  for (const Folder* f : {&MirlFolder(), &LumetoFolder()}) std::filesystem::remove_all(f->dir, ec);
  return 0;
}
