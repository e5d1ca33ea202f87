// Line-end conversions on a 64 MiB Shift-JIS text with CR LF line ends, generated the same way
// on every run: 111 (CR LF -> LF) against `tr -d "\r"` and 116 (CR -> LF) against
// `tr "\r" "\n"` (the text has no lone CR, so each pair gives the same bytes), and every code
// against a plain copy through the same streams, the I/O limit. Prints MiB/s and ratios.
//
//   build-*/bench/line_ends_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "convert/core/filter_stream.h"
#include "convert/lines/line_ends.h"

namespace {

constexpr std::size_t kInputBytes = 64u << 20;

std::filesystem::path gDir;
std::string gInput;   // the generated text
std::string gOutput;  // where every run writes

// xorshift64: the same text on every machine and every run.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  std::uint32_t Next(std::uint32_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>((state >> 32) % bound);
  }
};

// Lines of 0 to 80 bytes of ASCII words and double-byte characters, each ended by CR LF.
std::string GenerateText(std::size_t size) {
  static const char* const kKanji[] = {"\x88\x9f", "\x83\x5c", "\x82\xa0", "\x95\x7c"};
  Random random;
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    std::size_t end = text.size() + random.Next(80);
    while (text.size() < end) {
      if (random.Next(3) == 0) {
        text += kKanji[random.Next(4)];
      } else {
        text += static_cast<char>(random.Next(6) == 0 ? ' ' : 'a' + random.Next(26));
      }
    }
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The I/O limit: the input copied in blocks through the filter streams.
bool CopyBlocks(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  for (std::size_t n; (n = platform::ReadBytes(*in, LineBuffer, kFilterBufferSize)) > 0;) {
    platform::WriteBytes(*out, LineBuffer, n);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}
// Output bytes per input byte: how much more than the input a filter has to write.
void CountOutput(benchmark::State& state) {
  state.counters["out/in"] =
      static_cast<double>(std::filesystem::file_size(gOutput)) / static_cast<double>(kInputBytes);
}

void RunFilter(benchmark::State& state, const std::function<bool(const char*, const char*)>& f) {
  for (auto _ : state) {
    if (!f(gInput.c_str(), gOutput.c_str())) state.SkipWithError("the filter failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputBytes));
  CountOutput(state);
}

// `command` reads "$IN" and writes "$OUT"; run by the shell in the C locale.
void RunPeer(benchmark::State& state, const std::string& command) {
  const std::string line =
      "LC_ALL=C IN='" + gInput + "' OUT='" + gOutput + "' sh -c '" + command + "' > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(line.c_str()) != 0) state.SkipWithError(("peer failed: " + command).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputBytes));
  CountOutput(state);
}

// Runs the filter and its peer once more and says whether their outputs are the same bytes.
void SamePeerOutput(const char* label, const std::function<bool(const char*, const char*)>& f,
                    const std::string& command) {
  f(gInput.c_str(), gOutput.c_str());
  std::string ours = ReadAll(gOutput);
  const std::string line =
      "LC_ALL=C IN='" + gInput + "' OUT='" + gOutput + "' sh -c '" + command + "' > /dev/null 2>&1";
  bool ran = std::system(line.c_str()) == 0;
  std::printf("%s: %s\n", label,
              !ran                       ? "peer failed"
              : ours == ReadAll(gOutput) ? "same output"
                                         : "outputs differ");
}

// Keeps the seconds per iteration of every benchmark, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      seconds_[run.run_name.function_name] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  void PrintRatios() const {
    struct Row {
      const char* ours;
      const char* reference;
      const char* label;
    };
    const Row rows[] = {
        {"CrLfToLf", "PeerTrDeleteCr", "111 vs tr -d CR"},
        {"CrLfToLf", "CopyBlocks", "111 vs block copy"},
        {"CrLfToCr", "CopyBlocks", "112 vs block copy"},
        {"LfToCrLf", "CopyBlocks", "113 vs block copy"},
        {"LfToCr", "CopyBlocks", "114 vs block copy"},
        {"CrToCrLf", "CopyBlocks", "115 vs block copy"},
        {"CrToLf", "PeerTrCrToLf", "116 vs tr CR LF"},
        {"CrToLf", "CopyBlocks", "116 vs block copy"},
    };
    std::printf("\n%-26s %12s %12s %8s\n", "ratio (time / time)", "MiB/s", "ref MiB/s", "speed-up");
    for (const Row& row : rows) {
      auto ours = seconds_.find(row.ours);
      auto reference = seconds_.find(row.reference);
      if (ours == seconds_.end() || reference == seconds_.end()) continue;
      const double mib = static_cast<double>(kInputBytes) / (1 << 20);
      std::printf("%-26s %12.1f %12.1f %7.2fx\n", row.label, mib / ours->second,
                  mib / reference->second, reference->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

void Register(const char* name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name, body)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::random_device seed;
  gDir =
      std::filesystem::temp_directory_path() / ("ulvane-line-ends-bench-" + std::to_string(seed()));
  std::filesystem::create_directories(gDir);
  gInput = (gDir / "text.txt").string();
  gOutput = (gDir / "out.txt").string();
  {
    std::string text = GenerateText(kInputBytes);
    std::ofstream(gInput, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  Register("CopyBlocks", [](benchmark::State& s) { RunFilter(s, CopyBlocks); });
  const struct {
    const char* name;
    std::int32_t code;
  } codes[] = {{"CrLfToLf", 111}, {"CrLfToCr", 112}, {"LfToCrLf", 113},
               {"LfToCr", 114},   {"CrToCrLf", 115}, {"CrToLf", 116}};
  for (const auto& c : codes) {
    const std::int32_t code = c.code;
    Register(c.name, [code](benchmark::State& s) {
      RunFilter(s,
                [code](const char* in, const char* out) { return ConvertLineEnds(in, out, code); });
    });
  }
  Register("PeerTrDeleteCr",
           [](benchmark::State& s) { RunPeer(s, "tr -d \"\\r\" < \"$IN\" > \"$OUT\""); });
  Register("PeerTrCrToLf",
           [](benchmark::State& s) { RunPeer(s, "tr \"\\r\" \"\\n\" < \"$IN\" > \"$OUT\""); });

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  SamePeerOutput(
      "111 and tr -d CR",
      [](const char* in, const char* out) { return ConvertLineEnds(in, out, 111); },
      "tr -d \"\\r\" < \"$IN\" > \"$OUT\"");
  SamePeerOutput(
      "116 and tr CR LF",
      [](const char* in, const char* out) { return ConvertLineEnds(in, out, 116); },
      "tr \"\\r\" \"\\n\" < \"$IN\" > \"$OUT\"");
  benchmark::Shutdown();
  std::filesystem::remove_all(gDir);
  return 0;
}
