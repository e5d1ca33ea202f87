// Throughput of the HTML line filters on a 32 MiB document: tag-name case change (311),
// escaping (313, and 315 with quotes and spaces), HTML to text (321), comment removal (341), markup
// clean-up (342) and the link list (353), against a plain copy of the file through the same streams
// and, for 321, against `w3m -dump` run on the same file in the same run; each filter also with
// its plain rules instead of its SSE2 kernels. Prints MiB/s and ratios.
//
//   build-<name>/bench/html_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/html/link_list.h"
#include "convert/html/markup_removal.h"
#include "convert/html/tag_entities.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDocumentBytes = 32u << 20;

fs::path WorkDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "ulvane-html-bench";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A reproducible Shift-JIS HTML document with CR LF line ends: paragraphs of text, entities
// and double-byte characters, tags with attributes, style attributes and comments, some of
// which span lines.
std::string MakeDocument() {
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1664525u + 1013904223u;  // the Numerical Recipes LCG
    return (seed >> 8) % range;
  };
  static const char* const kPieces[] = {
      "<p class=\"body\">",
      "</p>",
      "<a href=\"page.html\" target=_top>",
      "</a>",
      "<span style='color:red'>",
      "</span>",
      "<img src=pic.gif alt=\"\">",
      "<!-- a comment -->",
      "&amp;",
      "&lt;tag&gt;",
      "&nbsp;",
      "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8e\x9a",  // double-byte text
      "plain text with some words ",
      "a < b & c > d \"quoted\" ",
      "<td align=center>",
      "<br>",
  };
  constexpr std::uint32_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
  std::string doc = "<html>\r\n<head><title>bench</title></head>\r\n<body>\r\n";
  doc.reserve(kDocumentBytes + 4096);
  while (doc.size() < kDocumentBytes) {
    if (next(40) == 0) doc += "<!-- a comment\r\nover two lines -->";
    const std::uint32_t pieces = 3 + next(10);
    for (std::uint32_t k = 0; k < pieces; ++k) doc += kPieces[next(kPieceCount)];
    doc += "\r\n";
  }
  doc += "</body>\r\n</html>\r\n";
  return doc;
}

const fs::path& InputFile() {
  static const fs::path file = [] {
    fs::path f = WorkDir() / "in.html";
    std::ofstream(f, std::ios::binary) << MakeDocument();
    return f;
  }();
  return file;
}

// Seconds per iteration of each benchmark, for the ratios.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

double MiBPerSecond(double seconds) {
  return static_cast<double>(fs::file_size(InputFile())) / (1 << 20) / seconds;
}

template <typename Run>
void Measure(benchmark::State& state, const char* name, Run run) {
  const std::string in = InputFile().string();
  const std::string out = (WorkDir() / "out.bin").string();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!run(in.c_str(), out.c_str())) {
      state.SkipWithError("conversion failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perIteration = total / static_cast<double>(state.iterations());
  Seconds()[name] = perIteration;
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * fs::file_size(InputFile())));
  state.counters["MiB/s"] = MiBPerSecond(perIteration);
  if (auto copy = Seconds().find("copy"); copy != Seconds().end() && name != copy->first) {
    state.counters["vs_copy"] = copy->second / perIteration;
  }
}

// The reference: the file copied through the same buffered binary streams.
bool PlainCopy(const char* in, const char* out) {
  Stream* input = nullptr;
  Stream* output = nullptr;
  if (!OpenFilterStreams(in, out, kOpenBinaryBinary, &input, &output)) return false;
  for (std::size_t n; (n = platform::ReadBytes(*input, StageBuffer, sizeof StageBuffer)) > 0;) {
    platform::WriteBytes(*output, StageBuffer, n);
  }
  CloseFilterStreams(input, output);
  return true;
}

void BM_PlainCopy(benchmark::State& state) {
  Measure(state, "copy", PlainCopy);
}

// One filter of this program's codes.
bool RunFilter(std::int32_t code, const char* in, const char* out) {
  switch (code) {
    case 311:
    case 313:
    case 315:
      return ConvertHtmlLines(in, out, code) == 1;
    case 321:
      return ConvertHtmlToText(in, out, code) == 1;
    case 341:
      return ConvertStripComments(in, out) == 1;
    case 342:
      return ConvertCleanMarkup(in, out) == 1;
    default:
      return ConvertLinkList(in, out, code) == 1;
  }
}

// A filter with its SSE2 kernels where the build has them, or with its plain rules ("p" after
// the code in the summary).
void BM_Filter(benchmark::State& state, std::int32_t code, bool plain) {
  ForcePlainRules(plain);
  const std::string name = std::to_string(code) + (plain ? "p" : "");
  Measure(state, name.c_str(),
          [code](const char* in, const char* out) { return RunFilter(code, in, out); });
  ForcePlainRules(false);
  if (auto w3m = Seconds().find("w3m"); code == 321 && !plain && w3m != Seconds().end()) {
    state.counters["vs_w3m"] = w3m->second / Seconds()["321"];
  }
}

void BM_W3mDump(benchmark::State& state) {
  if (std::system("command -v w3m > /dev/null 2>&1") != 0) {
    state.SkipWithError("w3m not found on PATH");
    return;
  }
  Measure(state, "w3m", [](const char* in, const char* out) {
    const std::string command = std::string("w3m -dump -T text/html -I Shift_JIS -O Shift_JIS '") +
                                in + "' > '" + out + "'";
    return std::system(command.c_str()) == 0;
  });
}

// Registered in this order, so the references are measured before the filters.
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_W3mDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Filter, CaseChange311, 311, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, Escape313, 313, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, Escape315, 315, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, ToText321, 321, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, StripComments341, 341, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, CleanMarkup342, 342, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, LinkList353, 353, false)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same filters with their plain rules, for the gain of each kernel in the same run.
BENCHMARK_CAPTURE(BM_Filter, CaseChange311Plain, 311, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, Escape313Plain, 313, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, Escape315Plain, 315, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, ToText321Plain, 321, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, StripComments341Plain, 341, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, CleanMarkup342Plain, 342, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Filter, LinkList353Plain, 353, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("document: %.1f MiB of HTML\n",
              static_cast<double>(fs::file_size(InputFile())) / (1 << 20));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The summary: each measured run in MiB/s, and its speed relative to the references.
  const auto& s = Seconds();
  std::printf("\n%-6s %10s %10s %10s\n", "run", "MiB/s", "x copy", "x w3m");
  for (const auto& [name, seconds] : s) {
    std::printf("%-6s %10.1f", name.c_str(), MiBPerSecond(seconds));
    if (s.count("copy") != 0) {
      std::printf(" %10.3f", s.at("copy") / seconds);
    } else {
      std::printf(" %10s", "-");
    }
    if (name == "321" && s.count("w3m") != 0) std::printf(" %10.2f", s.at("w3m") / seconds);
    std::printf("\n");
  }
  std::error_code ec;
  fs::remove_all(WorkDir(), ec);
  return 0;
}
