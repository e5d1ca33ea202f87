// Line and byte filters on a 64 MiB text generated the same way on every run, against the
// tools that do the same job (run as child processes on the same file) and against a plain
// copy through the same streams, which is the I/O limit; each of our filters also with its plain
// rules forced ("Plain/..."), against which its SSE2 kernels are measured. Prints MiB/s and,
// at the end, ratios.
// The text's only CR bytes are those of its CR LF line ends, so 111 and `tr -d "\r"`, and 116
// and `tr "\r" "\n"`, give the same bytes.
//
//   build-*/bench/lines_bench [--benchmark_filter=...]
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

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/lines/hex_dump.h"
#include "convert/lines/line_ends.h"
#include "convert/lines/line_filters.h"
#include "convert/lines/source_comments.h"
#include "convert/lines/tabs.h"
#include "sized_copy.h"

namespace {

// Times the filters over one shared input file and sets them beside reference runs on that same
// file. main writes the text once and registers the benchmarks as closures, which the library
// later calls and which go through RunFilter for functions in this process or RunPeer for shell
// commands. The runs share gInput and overwrite gOutput, so they must go one after another, and an
// output has to be read before the next run starts. RatioReporter gathers the times as they are
// reported, and PrintRatios joins them by benchmark name. Rates count these input bytes, whatever
// the output size.
constexpr std::size_t kInputBytes = 64u << 20;

std::filesystem::path gDir;
std::string gInput;   // the generated text
std::string gOutput;  // where every run writes

// xorshift64: the same text on every machine and every run.
struct Random {
  // Must not be zero: shifts and xors of zero give zero, so the sequence would never leave it.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  // Gives 0 to bound - 1 from the upper half of the state; bound must not be zero. Each call
  // advances the state, so adding, dropping or reordering a call in GenerateText changes all the
  // text after it.
  std::uint32_t Next(std::uint32_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::uint32_t>((state >> 32) % bound);
  }
};

// Source-like Shift-JIS text: indented lines of words, tabs and double-byte characters, CR LF
// line ends, and about one line in five blank (empty, or only spaces and tabs).
std::string GenerateText(std::size_t size) {
  static const char* const kKanji[] = {"\x88\x9f", "\x83\x5c", "\x82\xa0", "\x95\x7c"};
  Random random;
  std::string text;
  // The spare 256 bytes cover the last line, which may start at size - 1. The longest line is 3
  // tabs, 10 words of 8 bytes with a separator each, and CR LF: 3 + 90 + 2 = 95 bytes, so the
  // string never reallocates.
  text.reserve(size + 256);
  while (text.size() < size) {
    std::uint32_t kind = random.Next(10);
    // Kinds 0 and 1 of 10 give the blank lines, with 0 to 5 blanks before the line end.
    if (kind < 2) {
      std::uint32_t blanks = random.Next(6);
      for (std::uint32_t i = 0; i < blanks; ++i) text += random.Next(2) ? ' ' : '\t';
    } else {
      std::uint32_t indent = random.Next(4);
      for (std::uint32_t i = 0; i < indent; ++i) text += '\t';
      std::uint32_t words = 1 + random.Next(10);
      for (std::uint32_t w = 0; w < words; ++w) {
        if (random.Next(6) == 0) {
          for (std::uint32_t k = 1 + random.Next(4); k > 0; --k) text += kKanji[random.Next(4)];
        } else {
          for (std::uint32_t k = 1 + random.Next(8); k > 0; --k) {
            text += static_cast<char>('a' + random.Next(26));
          }
        }
        // The separator follows the last word too, so lines with words end in a space or tab
        // before their CR LF.
        text += random.Next(4) == 0 ? '\t' : ' ';
      }
    }
    text += "\r\n";
  }
  // Cuts the overshoot so that the file has exactly the size the rates are computed from. The cut
  // can fall anywhere in the last line, even inside a double-byte character or between CR and LF.
  text.resize(size);
  return text;
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps CR LF as it is, which a byte comparison needs. A file that can't be opened
  // reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The I/O limit: the input copied in blocks, or line by line, through the filter streams.
bool CopyBlocks(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  // A read of zero bytes ends the loop, and a short block is written at its own length n.
  for (std::size_t n; (n = platform::ReadBytes(*in, LineBuffer, kFilterBufferSize)) > 0;) {
    platform::WriteBytes(*out, LineBuffer, n);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

bool CopyLines(const char* inputName, const char* outputName) {
  Stream* in = nullptr;
  Stream* out = nullptr;
  if (!OpenFilterStreams(inputName, outputName, kOpenBinaryBinary, &in, &out)) return false;
  // Zero means the end of the input here, so the copy relies on the length of an empty line still
  // counting its line end.
  for (std::size_t n = ReadFilterLine(in); n > 0; n = ReadFilterLine(in)) {
    platform::WriteBytes(*out, LineBuffer, n);
  }
  CloseFilterStreams(in, out);
  return SetFilterStatus(kStatusOk);
}

// Output bytes per input byte: how much more than the input a filter has to write.
void CountOutput(benchmark::State& state) {
  // Takes the size of the file the last iteration left, so it must run before anything else writes
  // gOutput. Equal sizes give 1.0, and an output of five times the input gives 5.0.
  state.counters["out/in"] =
      static_cast<double>(std::filesystem::file_size(gOutput)) / static_cast<double>(kInputBytes);
}

void RunFilter(benchmark::State& state, const std::function<bool(const char*, const char*)>& f) {
  for (auto _ : state) {
    // Opening and closing the files are part of the measured time. A failure marks the run as an
    // error, and ReportRuns then keeps it out of the ratios.
    if (!f(gInput.c_str(), gOutput.c_str())) state.SkipWithError("the filter failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputBytes));
  CountOutput(state);
}

// `command` reads "$IN" and writes "$OUT"; run by the shell in the C locale.
void RunPeer(benchmark::State& state, const std::string& command) {
  // The single quotes stop the outer shell from expanding $IN and $OUT, leaving that to the inner
  // sh, which gets them from its environment. Neither the command nor the paths may therefore
  // contain a single quote. The measured time includes starting the shells.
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
  // Has to be read before the peer runs, because the peer writes to the same file.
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
      // Aggregates such as means and medians are reported as runs too, and the type check leaves
      // them out. The iteration check guards the division below.
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      // The function name is the name as registered, without suffixes such as the iteration count,
      // so it matches the strings in PrintRatios. With repetitions, the last one replaces those
      // before it.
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
        {"ExpandTabs8", "PeerExpand8", "174-176 vs expand -t 8"},
        {"ExpandTabs8", "CopyLines", "174-176 vs line copy"},
        {"RemoveBlankLines", "PeerGrepBlank", "211 vs grep -v blank"},
        {"RemoveBlankLines", "CopyLines", "211 vs line copy"},
        {"DumpHex", "PeerXxd", "213 vs xxd"},
        {"DumpHex", "PeerHexdumpC", "213 vs hexdump -C"},
        {"DumpHex", "CopyBlocks", "213 vs block copy"},
        {"DumpHex", "CopySized/DumpHex", "213 vs copy of its sizes"},
        {"ExpandTabs8", "CopySized/ExpandTabs8", "174-176 vs copy of its sizes"},
        {"CompressTabs8", "PeerUnexpand8", "171-173 vs unexpand -a -t 8"},
        {"CompressTabs8", "CopyLines", "171-173 vs line copy"},
        {"StripSemicolons", "CopyLines", "221 vs line copy"},
        {"StripComments", "CopyLines", "231 vs line copy"},
        {"LineComments", "CopyLines", "232 vs line copy"},
        {"DecodeHex", "CopyLines", "212 vs line copy"},
        {"DecodeHex", "CopyBlocks", "212 vs block copy"},
        {"CrLfToLf", "PeerTrDeleteCr", "111 vs tr -d CR"},
        {"CrLfToLf", "CopyBlocks", "111 vs block copy"},
        {"CrLfToCr", "CopyBlocks", "112 vs block copy"},
        {"LfToCrLf", "CopyBlocks", "113 vs block copy"},
        {"LfToCr", "CopyBlocks", "114 vs block copy"},
        {"CrToCrLf", "CopyBlocks", "115 vs block copy"},
        {"CrToLf", "PeerTrCrToLf", "116 vs tr CR LF"},
        {"CrToLf", "CopyBlocks", "116 vs block copy"},
        {"CrLfToLf", "Plain/CrLfToLf", "111 kernel vs plain"},
        {"CrLfToCr", "Plain/CrLfToCr", "112 kernel vs plain"},
        {"LfToCrLf", "Plain/LfToCrLf", "113 kernel vs plain"},
        {"CrToCrLf", "Plain/CrToCrLf", "115 kernel vs plain"},
        {"CompressTabs8", "Plain/CompressTabs8", "171-173 kernel vs plain"},
        {"ExpandTabs8", "Plain/ExpandTabs8", "174-176 kernel vs plain"},
        {"RemoveBlankLines", "Plain/RemoveBlankLines", "211 kernel vs plain"},
        {"DecodeHex", "Plain/DecodeHex", "212 kernel vs plain"},
        {"DumpHex", "Plain/DumpHex", "213 kernel vs plain"},
        {"StripSemicolons", "Plain/StripSemicolons", "221 kernel vs plain"},
        {"StripComments", "Plain/StripComments", "231 kernel vs plain"},
        {"LineComments", "Plain/LineComments", "232 kernel vs plain"},
    };
    std::printf("\n%-30s %12s %12s %8s\n", "ratio (time / time)", "MiB/s", "ref MiB/s", "speed-up");
    for (const Row& row : rows) {
      auto ours = seconds_.find(row.ours);
      auto reference = seconds_.find(row.reference);
      if (ours == seconds_.end() || reference == seconds_.end()) continue;
      const double mib = static_cast<double>(kInputBytes) / (1 << 20);
      std::printf("%-30s %12.1f %12.1f %7.2fx\n", row.label, mib / ours->second,
                  mib / reference->second, reference->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

void Register(const std::string& name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), body)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
}

// One of our filters twice: as it runs (its SSE2 kernels where the build has them) and, as
// "Plain/<name>", with the plain rules forced, so that each kernel's gain is measured in the
// same run.
void RegisterForms(const std::string& name, std::function<bool(const char*, const char*)> f) {
  Register(name, [f](benchmark::State& s) { RunFilter(s, f); });
  Register("Plain/" + name, [f](benchmark::State& s) {
    ForcePlainRules(true);
    RunFilter(s, f);
    ForcePlainRules(false);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::random_device seed;
  gDir = std::filesystem::temp_directory_path() / ("ulvane-lines-bench-" + std::to_string(seed()));
  std::filesystem::create_directories(gDir);
  gInput = (gDir / "text.txt").string();
  gOutput = (gDir / "out.txt").string();
  {
    std::string text = GenerateText(kInputBytes);
    std::ofstream(gInput, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  Register("CopyBlocks", [](benchmark::State& s) { RunFilter(s, CopyBlocks); });
  // The copy that writes as much as 213 and 174-176 write: their I/O limit.
  const struct {
    const char* name;
    bool (*convert)(const char*, const char*);
  } sized[] = {{"CopySized/DumpHex", DumpHex},
               {"CopySized/ExpandTabs8",
                [](const char* in, const char* out) { return ExpandTabsToSpaces(in, out, 8); }}};
  for (const auto& c : sized) {
    const double scale = OutputScale(gInput, gOutput, c.convert);
    Register(c.name, [scale](benchmark::State& s) {
      RunFilter(s, [scale](const char* in, const char* out) { return CopyScaled(in, out, scale); });
    });
  }
  Register("CopyLines", [](benchmark::State& s) { RunFilter(s, CopyLines); });
  RegisterForms("ExpandTabs8",
                [](const char* in, const char* out) { return ExpandTabsToSpaces(in, out, 8); });
  Register("PeerExpand8",
           [](benchmark::State& s) { RunPeer(s, "expand -t 8 \"$IN\" > \"$OUT\""); });
  RegisterForms("CompressTabs8",
                [](const char* in, const char* out) { return CompressSpacesToTabs(in, out, 8); });
  Register("PeerUnexpand8",
           [](benchmark::State& s) { RunPeer(s, "unexpand -a -t 8 \"$IN\" > \"$OUT\""); });
  RegisterForms("RemoveBlankLines", RemoveBlankLines);
  Register("PeerGrepBlank", [](benchmark::State& s) {
    RunPeer(s, "grep -v \"^[[:space:]]*\\$\" \"$IN\" > \"$OUT\"");
  });
  RegisterForms("StripSemicolons", StripSemicolonComments);
  RegisterForms("StripComments", StripSourceComments);
  RegisterForms("LineComments", ConvertLineComments);
  RegisterForms("DumpHex", DumpHex);
  Register("PeerXxd", [](benchmark::State& s) { RunPeer(s, "xxd \"$IN\" > \"$OUT\""); });
  Register("PeerHexdumpC",
           [](benchmark::State& s) { RunPeer(s, "hexdump -C \"$IN\" > \"$OUT\""); });
  RegisterForms("DecodeHex", DecodeHexText);
  const struct {
    const char* name;
    std::int32_t code;
  } lineEnds[] = {{"CrLfToLf", 111}, {"CrLfToCr", 112}, {"LfToCrLf", 113},
                  {"LfToCr", 114},   {"CrToCrLf", 115}, {"CrToLf", 116}};
  for (const auto& c : lineEnds) {
    const std::int32_t code = c.code;
    RegisterForms(
        c.name, [code](const char* in, const char* out) { return ConvertLineEnds(in, out, code); });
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
  SamePeerOutput(
      "174 (width 8) and expand -t 8",
      [](const char* in, const char* out) { return ExpandTabsToSpaces(in, out, 8); },
      "expand -t 8 \"$IN\" > \"$OUT\"");
  SamePeerOutput(
      "173 (width 8) and unexpand -a -t 8",
      [](const char* in, const char* out) { return CompressSpacesToTabs(in, out, 8); },
      "unexpand -a -t 8 \"$IN\" > \"$OUT\"");
  SamePeerOutput("211 and grep -v blank", RemoveBlankLines,
                 "grep -v \"^[[:space:]]*\\$\" \"$IN\" > \"$OUT\"");
  benchmark::Shutdown();
  std::filesystem::remove_all(gDir);
  return 0;
}
