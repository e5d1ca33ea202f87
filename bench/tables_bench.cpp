// HTML tables to separated text (code 331) at 10^4, 10^5 and 10^6 cells, for flat tables,
// tables nested two levels, one chain nested as deep as half the cells, and a page-like table
// of two cells a row with attributes, Shift-JIS text, links and comments. Each run also
// copies the same document through the same text streams, the I/O floor, and prints the ratio.
//
// Counters: ns/cell (time of one conversion per td cell), copy_ns/cell and x_copy (the ratio),
// MiB/s and copy_MiB/s (document bytes a second through each),
// peakB/cell: the peak of heap bytes in use during one conversion, above what was in use before
// it, per cell. It is counted by the replaced global operator new and delete of this program,
// the aligned forms included.
//
//   build-*/bench/tables_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "convert/core/filter_stream.h"
#include "convert/html/html_pages.h"
#include "convert/html/html_tables.h"

namespace {

// Heap bytes in use and their peak. Every block carries its size in a header in front of it.
std::size_t gInUse = 0;
std::size_t gPeak = 0;
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* CountedAlloc(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  gInUse += size;
  if (gInUse > gPeak) gPeak = gInUse;
  return static_cast<char*>(block) + kHeader;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  gInUse -= *static_cast<std::size_t*>(block);
  std::free(block);
}

// Blocks of a stated alignment, as polymorphic memory resources ask for: the header takes a
// whole alignment step, so the block after it keeps the alignment.
void* CountedAlignedAlloc(std::size_t size, std::align_val_t alignment) {
  const auto step = std::max(static_cast<std::size_t>(alignment), kHeader);
  void* block = std::aligned_alloc(step, (size + 2 * step - 1) / step * step);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  gInUse += size;
  if (gInUse > gPeak) gPeak = gInUse;
  return static_cast<char*>(block) + step;
}

void CountedAlignedFree(void* p, std::align_val_t alignment) {
  if (p == nullptr) return;
  const auto step = std::max(static_cast<std::size_t>(alignment), kHeader);
  void* block = static_cast<char*>(p) - step;
  gInUse -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment) {
  void* p = CountedAlignedAlloc(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return CountedAlignedAlloc(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return CountedAlignedAlloc(size, alignment);
}
void operator delete(void* p, std::align_val_t alignment) noexcept {
  CountedAlignedFree(p, alignment);
}
void operator delete[](void* p, std::align_val_t alignment) noexcept {
  CountedAlignedFree(p, alignment);
}
void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept {
  CountedAlignedFree(p, alignment);
}
void operator delete[](void* p, std::size_t, std::align_val_t alignment) noexcept {
  CountedAlignedFree(p, alignment);
}
void operator delete(void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  CountedAlignedFree(p, alignment);
}
void operator delete[](void* p, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  CountedAlignedFree(p, alignment);
}

void* operator new(std::size_t size) {
  void* p = CountedAlloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAlloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAlloc(size);
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}

namespace {

enum class Shape { Flat, Nested, Deep, Page };

// A document of about `cells` td cells and the exact count.
std::string MakeDocument(Shape shape, std::int64_t cells, std::int64_t* made) {
  std::string out = "<html><body>\r\n";
  std::int64_t n = 0;
  switch (shape) {
    case Shape::Flat:
      // Rows of 100 cells.
      out += "<table border=\"1\">\r\n";
      while (n < cells) {
        out += "<tr>";
        for (int c = 0; c < 100 && n < cells; ++c, ++n)
          out += "<td>c" + std::to_string(n) + "</td>";
        out += "</tr>\r\n";
      }
      out += "</table>\r\n";
      break;
    case Shape::Nested:
      // Rows of 20 cells, each holding a 2 x 2 table: 5 cells a holder.
      out += "<table>\r\n";
      while (n < cells) {
        out += "<tr>";
        for (int c = 0; c < 20 && n < cells; ++c, n += 5) {
          const std::string k = std::to_string(n);
          out += "<td><table><tr><td>a" + k + "<td>b" + k + "<tr><td>c" + k + "<td>d" + k +
                 "</table></td>";
        }
        out += "</tr>\r\n";
      }
      out += "</table>\r\n";
      break;
    case Shape::Page: {
      // Rows of two cells as pages write them: attributes, Shift-JIS text with an entity, a link
      // and an image in the second cell, a comment between rows.
      static const char* const kTexts[] = {
          "\x91\x53\x8a\x70\x82\xcc\x89\x70\x90\x94\x8e\x9a\x82\xc6\x94\xbc\x8a\x70",
          "\x83\x4e\x83\x8a\x83\x62\x83\x76\x83\x7b\x81\x5b\x83\x68\x82\xcc\x97\x9a\x97\xf0",
          "\x82\xd0\x82\xe7\x82\xaa\x82\xc8\x82\xc6\x83\x4a\x83\x5e\x83\x4a\x83\x69"};
      out += "<TABLE>\r\n";
      for (; n < cells; n += 2) {
        const std::string k = std::to_string(n);
        out += std::string("<TR><TD CLASS=\"c\">") + kTexts[n / 2 % 3] + " &amp; more " + k +
               "</TD><TD><A HREF=\"p" + k + ".html\">link</A> <IMG SRC=\"i" + k +
               ".png\" STYLE=\"x\"></TD></TR>\r\n<!-- note -->\r\n";
      }
      out += "</TABLE>\r\n";
      break;
    }
    case Shape::Deep: {
      // Every level: a text cell, then the next level in a second cell.
      std::int64_t levels = 0;
      for (; n + 2 <= cells; n += 2, ++levels) {
        out += "<table><tr><td>L" + std::to_string(levels) + "</td><td>";
      }
      for (std::int64_t k = 0; k < levels; ++k) out += "</td></tr></table>";
      break;
    }
  }
  *made = n;
  return out + "</body></html>\r\n";
}

// The I/O floor: every byte copied through the same text streams.
bool CopyText(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenTextText, &in, &out)) return false;
  for (int c = platform::GetByte(*in); c >= 0; c = platform::GetByte(*in)) {
    platform::PutByte(*out, static_cast<unsigned char>(c));
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

double SecondsOf(bool (*run)(const char*, const char*), const char* in, const char* out) {
  const auto start = std::chrono::steady_clock::now();
  if (!run(in, out)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool ConvertCsv(const char* in, const char* out) {
  return ConvertHtmlTables(in, out, 331) == 1;
}

void BM_Tables(benchmark::State& state, Shape shape) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tables_bench";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.htm").string();
  const std::string out = (dir / "out.txt").string();
  std::int64_t cells = 0;
  const std::string document = MakeDocument(shape, state.range(0), &cells);
  { std::ofstream(in, std::ios::binary) << document; }
  double convertSeconds = 0;
  double copySeconds = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = gInUse;
    gPeak = before;
    const double seconds = SecondsOf(ConvertCsv, in.c_str(), out.c_str());
    if (seconds < 0) state.SkipWithError("the conversion failed");
    peak = std::max(peak, gPeak - before);
    convertSeconds += seconds;
    copySeconds += SecondsOf(CopyText, in.c_str(), out.c_str());
  }
  const double runs = static_cast<double>(state.iterations());
  const double perCell = 1e9 / static_cast<double>(cells) / runs;
  state.counters["cells"] = static_cast<double>(cells);
  state.counters["ns/cell"] = convertSeconds * perCell;
  state.counters["copy_ns/cell"] = copySeconds * perCell;
  state.counters["x_copy"] = copySeconds > 0 ? convertSeconds / copySeconds : 0;
  state.counters["peakB/cell"] = static_cast<double>(peak) / static_cast<double>(cells);
  const double mebibytes = static_cast<double>(document.size()) * runs / (1024.0 * 1024.0);
  state.counters["MiB/s"] = convertSeconds > 0 ? mebibytes / convertSeconds : 0;
  state.counters["copy_MiB/s"] = copySeconds > 0 ? mebibytes / copySeconds : 0;
  std::filesystem::remove_all(dir);
}

// Text made into pages: 332 and 334 on lines of five comma- or tab-separated cells, 325 and 326
// on the same lines, beside the copy of the same file; Comma332Quoted on the same cells each in
// double quotes, as some spreadsheets export them. MiB/s, copy_MiB/s and x_copy as above.
enum class PageCode : std::int32_t { Comma = 332, Tab = 334, Pre = 325, Lines = 326 };

bool ConvertPage(PageCode code, const char* in, const char* out) {
  switch (code) {
    case PageCode::Comma:
    case PageCode::Tab:
      return ConvertDelimitedToTable(in, out, static_cast<std::int32_t>(code)) == 1;
    case PageCode::Pre:
      return ConvertTextToPrePage(in, out) == 1;
    case PageCode::Lines:
      return ConvertTextToLinePage(in, out) == 1;
  }
  return false;
}

void BM_Pages(benchmark::State& state, PageCode code, bool quoted = false) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tables_bench_pages";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.txt").string();
  const std::string out = (dir / "out.htm").string();
  const char separator = code == PageCode::Comma ? ',' : '\t';
  std::string text;
  const auto bytes = static_cast<std::size_t>(state.range(0));
  for (std::size_t n = 0; text.size() < bytes; ++n) {
    for (int cell = 0; cell < 5; ++cell) {
      if (cell > 0) text += separator;
      // Shift-JIS words and plain ASCII, with markup characters that 325 and 326 escape.
      static const char* const kCells[] = {"\x91\x53\x8a\x70\x82\xcc\x89\x70\x90\x94\x8e\x9a",
                                           "Plain ASCII words 12345",
                                           "a<b & c>d \x83\x4e\x83\x8a\x83\x62\x83\x76"};
      const char* const cellText = kCells[(n + static_cast<std::size_t>(cell)) % 3];
      if (quoted) text += '"';
      text += cellText;
      if (quoted) text += '"';
    }
    text += "\r\n";
  }
  { std::ofstream(in, std::ios::binary) << text; }
  double convertSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!ConvertPage(code, in.c_str(), out.c_str())) state.SkipWithError("the conversion failed");
    convertSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    copySeconds += SecondsOf(CopyText, in.c_str(), out.c_str());
  }
  const double mebibytes = static_cast<double>(text.size()) *
                           static_cast<double>(state.iterations()) / (1024.0 * 1024.0);
  state.counters["MiB/s"] = convertSeconds > 0 ? mebibytes / convertSeconds : 0;
  state.counters["copy_MiB/s"] = copySeconds > 0 ? mebibytes / copySeconds : 0;
  state.counters["x_copy"] = copySeconds > 0 ? convertSeconds / copySeconds : 0;
  std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_Pages, Comma332, PageCode::Comma)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pages, Comma332Quoted, PageCode::Comma, true)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pages, Tab334, PageCode::Tab)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pages, Pre325, PageCode::Pre)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pages, Lines326, PageCode::Lines)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Tables, Flat, Shape::Flat)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tables, Nested, Shape::Nested)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tables, Deep, Shape::Deep)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tables, Page, Shape::Page)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
