// Throughput of the kanji code and width conversions on a 64 MiB Shift-JIS text built from real
// Japanese lines, against iconv and nkf doing the same conversion on the same file in the same
// run (as child processes, timed from start to exit), and against a plain copy of the file.
//
//   build/bench/japanese_bench
//
// After the usual table a summary prints MiB/s per converter and the ratios.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "convert/core/cpu_blocks.h"
#include "convert/core/filter_stream.h"
#include "convert/japanese/char_forms.h"
#include "convert/japanese/euc_line_ends.h"
#include "convert/japanese/kanji_code.h"
#include "sized_copy.h"

namespace {

namespace fs = std::filesystem;

// The text is filled to exactly this size, and Record and MiBPerSecond count it for every code.
// The rates for 124, 127 and 163 are therefore MiB of the Shift-JIS text, whatever the size of the
// EUC or JIS file read.
constexpr std::size_t kTextBytes = 64u << 20;

const char* const kLines[] = {
    "吾輩は猫である。名前はまだ無い。",
    "どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記"
    "憶している。",
    "吾輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生という人間中で一番獰悪な種"
    "族であったそうだ。",
    "春はあけぼの。やうやう白くなりゆく山ぎは、すこしあかりて、紫だちたる雲のほそくたなびきたる。",
    "夏は夜。月のころはさらなり、やみもなほ、ほたるの多く飛びちがひたる。",
    "国境の長いトンネルを抜けると雪国であった。夜の底が白くなった。信号所に汽車が止まった。",
    "「今日は良い天気ですね」と彼女は言った。",
    "お問い合わせ：東京都千代田区丸の内1丁目 TEL 03-1234-5678 (受付 9:00-17:00)",
    "ﾊﾝｶｸｶﾀｶﾅﾓﾏｼﾞｯﾃｲﾏｽ｡ｺﾁﾗﾊﾃｽﾄﾃﾞｽ｡",
    "カタカナ、ひらがな、漢字、ＡＢＣ、ａｂｃ、１２３、ヴァイオリンとがぎぐげご。",
    "価格は1,280円（税込）です。ご注文はお早めに！",
    "会議は午後三時から第二会議室で行います。資料は事前に配布いたします。",
    "The quick brown fox jumps over the lazy dog. 日本語と English の混在した行。",
    "",
};

struct Files {
  fs::path dir;
  fs::path sjis, euc, jis, out;
};

// Expects the literals to be UTF-8 in the compiled program. iconv lowers outLeft by each byte it
// writes, so the size minus outLeft is the length produced. The first line has 16 characters, 48
// bytes in UTF-8: the buffer has 112 bytes, 32 are written, outLeft ends at 80 and the string is
// cut to 32.
std::string ToShiftJis(const std::string& utf8) {
  iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
  std::string out(utf8.size() * 2 + 16, '\0');
  // iconv takes a non-const pointer for its input but only reads through it.
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

void WriteFile(const fs::path& path, const std::string& data) {
  // The temporary stream is destroyed at the end of this statement, so the file is complete and
  // closed when the function returns and a converter can open it at once. Binary mode keeps the CR
  // LF pairs as they are.
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The same text every run: lines drawn by a fixed-seed generator.
Files& BenchFiles() {
  // Built on the first call only; later calls return the same paths. main makes that first call,
  // so the building falls in no timed loop.
  static Files files = [] {
    Files f;
    std::random_device rd;
    // A random suffix keeps two runs at the same time out of each other's files.
    f.dir = fs::temp_directory_path() / ("japanese-bench-" + std::to_string(rd()));
    fs::create_directories(f.dir);
    f.sjis = f.dir / "text.sjis";
    f.euc = f.dir / "text.euc";
    f.jis = f.dir / "text.jis";
    f.out = f.dir / "out";
    std::vector<std::string> lines;
    for (const char* line : kLines) lines.push_back(ToShiftJis(line) + "\r\n");
    // The standard fixes the output of mt19937 but not that of the distributions, so drawing with
    // a plain remainder gives the same lines with any library.
    std::mt19937 random(20261222);
    std::string text;
    text.reserve(kTextBytes + 512);
    // Whole lines up to 64 MiB, then ASCII to fill it exactly.
    for (;;) {
      const std::string& line = lines[random() % lines.size()];
      // Two bytes stay reserved for the last CR LF. The loop ends at the first line that does not
      // fit, so the text never exceeds kTextBytes - 2 and the fill count below cannot wrap below
      // zero.
      if (text.size() + line.size() > kTextBytes - 2) break;
      text += line;
    }
    text.append(kTextBytes - 2 - text.size(), '.');
    text += "\r\n";
    WriteFile(f.sjis, text);
    // The reverse conversions read what the forward ones wrote: 124 and 163 get the output of 121,
    // and 127 that of 122.
    ConvertKanjiCode(f.sjis.c_str(), f.euc.c_str(), 121);
    ConvertKanjiCode(f.sjis.c_str(), f.jis.c_str(), 122);
    return f;
  }();
  return files;
}

const fs::path& InputFor(int code) {
  Files& f = BenchFiles();
  if (code == 124 || code == 163) return f.euc;
  if (code == 127) return f.jis;
  return f.sjis;
}

// Real seconds per run, by benchmark name, for the summary.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// Expects at least one run. Storing under the name replaces an earlier result, so with repeated
// benchmarks the summary shows the last repetition.
void Record(benchmark::State& state, const std::string& name, double seconds, int runs) {
  state.SetBytesProcessed(static_cast<std::int64_t>(kTextBytes) * runs);
  Seconds()[name] = seconds / runs;
}

// Our conversion, with its SSE2 kernels or, with `plain`, its plain rules alone.
void RunOurs(benchmark::State& state, bool plain) {
  auto code = static_cast<int>(state.range(0));
  // The setting outlasts the call, so it is put back after the loop; otherwise the benchmarks that
  // follow would run with the plain rules too.
  ForcePlainRules(plain);
  const Files& f = BenchFiles();
  const fs::path& in = InputFor(code);
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // 161 and 163 are tested first because they would also pass the test for 141 and above. What
    // remains below 141 is a kanji code conversion.
    bool ok = code == 161   ? ConvertToEucLf(in.c_str(), f.out.c_str())
              : code == 163 ? ConvertFromEucLf(in.c_str(), f.out.c_str())
              : code >= 141 ? ConvertCharacterForms(in.c_str(), f.out.c_str(), code)
                            : ConvertKanjiCode(in.c_str(), f.out.c_str(), code);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!ok) state.SkipWithError("conversion failed");
    total += took.count();
    ++runs;
  }
  ForcePlainRules(false);
  Record(state, (plain ? "plain/" : "ours/") + std::to_string(code), total, runs);
}

void BM_Ours(benchmark::State& state) {
  RunOurs(state, false);
}
// The plain rules in the same run, for the gain of the kernels.
void BM_OursPlain(benchmark::State& state) {
  RunOurs(state, true);
}

// A plain copy of the file through the same buffered streams.
void BM_Copy(benchmark::State& state) {
  const Files& f = BenchFiles();
  std::vector<unsigned char> block(1 << 16);
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Opening and closing are timed as well, since the converters get paths and do both
    // themselves. Closing also writes out what is still buffered.
    platform::Stream* in = platform::OpenStream(f.sjis.c_str(), "rb");
    platform::Stream* out = platform::OpenStream(f.out.c_str(), "wb");
    for (std::size_t n; (n = platform::ReadBytes(*in, block.data(), block.size())) > 0;) {
      platform::WriteBytes(*out, block.data(), n);
    }
    platform::CloseStream(in);
    platform::CloseStream(out);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    total += took.count();
    ++runs;
  }
  Record(state, "copy", total, runs);
}

// The copy that writes as much as the code's converter writes (151 doubles every ASCII byte):
// that converter's I/O limit.
void BM_CopySized(benchmark::State& state) {
  auto code = static_cast<int>(state.range(0));
  const Files& f = BenchFiles();
  const fs::path& in = InputFor(code);
  // Worked out before the loop, so this extra conversion is not timed. It calls
  // ConvertCharacterForms whatever the code, so register only codes that RunOurs sends there, such
  // as 151.
  const double scale = OutputScale(in, f.out, [code](const char* from, const char* to) {
    return ConvertCharacterForms(from, to, code);
  });
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    CopyScaled(in.c_str(), f.out.c_str(), scale);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    total += took.count();
    ++runs;
  }
  Record(state, "sized/" + std::to_string(code), total, runs);
}

// The peer's command line for a code, or "" when it has no such conversion.
std::string PeerCommand(const std::string& peer, int code) {
  // Any peer name but iconv gets the nkf commands. The command has no file names, as BM_Peer adds
  // the redirections. Register a peer only for codes with a command here: with "" the shell would
  // have nothing but redirections to carry out, and the time would mean nothing.
  if (peer == "iconv") {
    switch (code) {
      case 121:
        return "iconv -f SHIFT_JIS -t EUC-JP";
      case 122:
        return "iconv -f SHIFT_JIS -t ISO-2022-JP-3";  // the form with ESC ( I katakana
      case 124:
        return "iconv -f EUC-JP -t SHIFT_JIS";
      case 127:
        return "iconv -f ISO-2022-JP-3 -t SHIFT_JIS";
      default:
        return "";
    }
  }
  switch (code) {  // nkf; -x keeps half-width katakana as they are
    case 121:
      return "nkf -S -e -x";
    case 122:
      return "nkf -S -j -x";
    case 124:
      return "nkf -E -s -x";
    case 127:
      return "nkf -J -s -x";
    case 152:  // full-width ASCII and katakana to half width, its nearest conversion
      return "nkf -S -s -x -Z4";
    default:
      return "";
  }
}

void BM_Peer(benchmark::State& state, const std::string& peer) {
  auto code = static_cast<int>(state.range(0));
  const Files& f = BenchFiles();
  std::string command =
      PeerCommand(peer, code) + " < '" + InputFor(code).string() + "' > '" + f.out.string() + "'";
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (status != 0) state.SkipWithError(("failed: " + command).c_str());
    // The benchmark's own table uses this time, as the peers are registered with UseManualTime;
    // the summary uses the total.
    state.SetIterationTime(took.count());
    total += took.count();
    ++runs;
  }
  Record(state, peer + "/" + std::to_string(code), total, runs);
}

void BM_Iconv(benchmark::State& state) {
  BM_Peer(state, "iconv");
}
void BM_Nkf(benchmark::State& state) {
  BM_Peer(state, "nkf");
}

// A fixed count, which the summary also prints as the number of runs behind each mean.
constexpr int kRuns = 5;

BENCHMARK(BM_Copy)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopySized)->Arg(151)->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
// Every code measured, with the kernels and with the plain rules forced.
void OurCodes(benchmark::internal::Benchmark* b) {
  // PrintSummary has the same list; a code added only here is measured but gets no row there.
  for (int code : {121, 122, 124, 127, 141, 143, 151, 152, 155, 161, 163}) b->Arg(code);
  b->Iterations(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Ours)->Apply(OurCodes);
BENCHMARK(BM_OursPlain)->Apply(OurCodes);
BENCHMARK(BM_Iconv)
    ->Arg(121)
    ->Arg(122)
    ->Arg(124)
    ->Arg(127)
    ->Iterations(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nkf)
    ->Arg(121)
    ->Arg(122)
    ->Arg(124)
    ->Arg(127)
    ->Arg(152)
    ->Iterations(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double MiBPerSecond(double seconds) {
  return seconds > 0 ? static_cast<double>(kTextBytes) / (1 << 20) / seconds : 0;
}

void PrintSummary() {
  const auto& s = Seconds();
  // A benchmark that was filtered out has no entry and gives 0, which the helpers below print as
  // "-".
  auto find = [&](const std::string& name) {
    auto it = s.find(name);
    return it == s.end() ? 0.0 : it->second;
  };
  double copy = find("copy");
  std::printf(
      "\n64 MiB Shift-JIS text (its EUC form for 124 and 163, JIS for 127), mean of %d runs\n",
      kRuns);
  std::printf("plain copy: %.0f MiB/s\n", MiBPerSecond(copy));
  std::printf("%-5s %10s %10s %10s %12s %12s %12s\n", "code", "ours", "iconv", "nkf", "ours/iconv",
              "ours/nkf", "ours/copy");
  for (int code : {121, 122, 124, 127, 141, 143, 151, 152, 155, 161, 163}) {
    double ours = find("ours/" + std::to_string(code));
    double iconv = find("iconv/" + std::to_string(code));
    double nkf = find("nkf/" + std::to_string(code));
    auto cell = [](double seconds) {
      return seconds > 0 ? std::to_string(static_cast<int>(MiBPerSecond(seconds))) : "-";
    };
    auto ratio = [&](double peer) {
      char text[32];
      if (peer <= 0 || ours <= 0) return std::string("-");
      // These are times, so the peer's goes on top: 0.4 s against our 0.1 s gives 4.00x. With a
      // copy time of 0.05 s the same division gives 0.50x, half the copy's speed.
      std::snprintf(text, sizeof text, "%.2fx", peer / ours);
      return std::string(text);
    };
    std::printf("%-5d %10s %10s %10s %12s %12s %12s\n", code, cell(ours).c_str(),
                cell(iconv).c_str(), cell(nkf).c_str(), ratio(iconv).c_str(), ratio(nkf).c_str(),
                ratio(copy).c_str());
  }
  std::printf(
      "(MiB/s; a ratio above 1 means ours is faster; ours/copy is the share of copy "
      "speed reached)\n");
  // Printed only when both 151 benchmarks ran, which also keeps the divisor above zero.
  if (double sized = find("sized/151"); sized > 0 && find("ours/151") > 0) {
    std::printf("151 against a copy of its sizes (%.0f MiB/s): %.2fx\n", MiBPerSecond(sized),
                sized / find("ours/151"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken its own flags out of argv, so whatever is left is unknown. Stopping here
  // comes before any file is made.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchFiles();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  std::error_code ec;
  // With an error code the removal does not throw, so a folder that cannot be deleted does not
  // change the exit status.
  fs::remove_all(BenchFiles().dir, ec);
  return 0;
}
