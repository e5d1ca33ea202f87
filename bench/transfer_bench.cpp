// Transfer encodings on 64 MiB of reproducible random data, each beside its command-line peer
// measured in the same run: 416 against "base64 -w0", 414 against "base64 -d", 411 against
// "uudecode", 412 against Python's quopri module (C code behind it), 413 without a peer, and a
// plain copy of the file. The decoders read the encoded form of the data (base64 wrapped at 76
// columns, uuencode lines of 45 bytes, quoted-printable of half ASCII and half 8-bit text in
// lines of 76, header lines of ISO-2022-JP encoded words between ASCII words). After the
// figures of Google Benchmark a table gives MiB/s of input and the speed ratios to the peer and
// to the copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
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
#include "convert/japanese/base64_mime.h"
#include "convert/japanese/transfer_text.h"

namespace {

// 64u << 20 is 67,108,864 bytes. MakeInputs writes eight bytes per step, so this has to stay a
// multiple of 8.
constexpr std::size_t kDataBytes = 64u << 20;

// Set once in main before the inputs are made; the file helpers and the peers' shell commands all
// work inside it.
std::filesystem::path g_dir;
// Seconds per run of each benchmark, by name.
std::map<std::string, double> g_seconds;

std::string PathOf(const char* name) {
  return (g_dir / name).string();
}

// Throws when the file is missing, so the inputs must stay on disk until PrintRatios has run.
std::uint64_t FileSize(const char* name) {
  return std::filesystem::file_size(g_dir / name);
}

void WriteFile(const char* name, const std::string& data) {
  std::ofstream out(g_dir / name, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The inputs: random bytes, their base64 in lines of 76 characters, and their uuencoding.
void MakeInputs() {
  // The seed is fixed and the standard defines the sequence of mt19937_64, so each run measures
  // the same bytes.
  std::mt19937_64 gen(20240416);
  std::string data(kDataBytes, '\0');
  for (std::size_t i = 0; i < data.size(); i += 8) {
    std::uint64_t v = gen();
    // Shifting takes the low byte first whatever the processor's byte order, which keeps data.bin
    // the same everywhere.
    for (int k = 0; k < 8; ++k) data[i + k] = static_cast<char>(v >> (8 * k));
  }
  WriteFile("data.bin", data);

  std::string b64;
  // A full line turns 57 bytes into 76 characters and an LF, 77 in all. The last line has 28
  // bytes, so 40 characters and an LF, which the spare 80 covers.
  b64.reserve(data.size() / 57 * 77 + 80);
  for (std::size_t i = 0; i < data.size(); i += 57) {
    std::size_t n = std::min<std::size_t>(57, data.size() - i);
    unsigned char line[80];
    // Passed by address as the room in `line` and used afterwards as the length to append, so it
    // is set afresh for each line.
    std::size_t size = sizeof line;
    EncodeBase64Block(reinterpret_cast<const unsigned char*>(data.data()) + i, n, line, &size);
    b64.append(reinterpret_cast<const char*>(line), size);
    b64 += '\n';
  }
  WriteFile("data.b64", b64);

  // uuencode: count character, groups of four characters of (value + 0x20), "`" for 0.
  auto uuChar = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 0x20); };
  std::string uue = "begin 644 data.bin\n";
  // 45 bytes become 60 characters, with the count character and the LF 62. The spare 64 holds the
  // begin line (19), the last line of 4 bytes (10) and the closing lines (6).
  uue.reserve(data.size() / 45 * 62 + 64);
  for (std::size_t i = 0; i < data.size(); i += 45) {
    std::size_t n = std::min<std::size_t>(45, data.size() - i);
    // A full line of 45 gives 0x2D + 0x20 = "M"; the last line of 4 bytes gives "$".
    uue += uuChar(static_cast<unsigned>(n));
    for (std::size_t g = 0; g < n; g += 3) {
      unsigned v = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        // Past the end of the line the group is filled with zero bytes. The last 4 bytes make two
        // groups, the second with one real byte; the count character tells the decoder where to
        // stop.
        v = v << 8 | (g + k < n ? static_cast<unsigned char>(data[i + g + k]) : 0u);
      }
      // Takes six bits at a time from the top: "Cat" is 0x436174, which splits into 16, 54, 5, 52
      // and gives "0V%T".
      for (int shift = 18; shift >= 0; shift -= 6) uue += uuChar(v >> shift & 63);
    }
    uue += '\n';
  }
  uue += "`\nend\n";
  WriteFile("data.uue", uue);

  // Quoted-printable: letters and spaces as they are, 8-bit bytes as "=XX", soft line breaks.
  const char* hex = "0123456789ABCDEF";
  std::string qp;
  qp.reserve(2 * data.size());
  std::size_t column = 0;
  // The loop ends on the size of the output, not of the data. Half of the bytes grow to three
  // characters, so about half of the random data is used; the modulo would wrap around if it ran
  // out.
  for (std::size_t i = 0; qp.size() < kDataBytes; ++i) {
    auto byte = static_cast<unsigned char>(data[i % data.size()]);
    char piece[3];
    std::size_t length = 1;
    // 0xE9 becomes "=E9". Bytes below 0x80 only ever yield a space or a small letter, so no bare
    // "=" needs escaping.
    if (byte & 0x80) {
      piece[0] = '=';
      piece[1] = hex[byte >> 4];
      piece[2] = hex[byte & 15];
      length = 3;
    } else {
      // Multiples of 8 become spaces, so 0x40 is a space, while 0x41 is 65, 65 % 26 = 13, the
      // letter "n".
      piece[0] = byte % 8 == 0 ? ' ' : static_cast<char>('a' + byte % 26);
    }
    // Column 76 is kept for the "=" of the soft break. At column 73 an "=XX" would end at 76, so
    // the break comes first and an escape is never split over two lines.
    if (column + length > 75) {
      qp += "=\n";
      column = 0;
    }
    qp.append(piece, length);
    column += length;
  }
  WriteFile("data.qp", qp);

  // MIME header lines: ASCII words and encoded words of ten kanji each in ISO-2022-JP.
  std::string mime;
  mime.reserve(kDataBytes + 256);
  for (std::size_t i = 0; mime.size() < kDataBytes; i += 20) {
    std::string jis = "\x1b$B";
    for (std::size_t k = 0; k < 20; k += 2) {
      // The first byte falls in 0x30 to 0x4F and the second in 0x21 to 0x7E, so no ESC can turn up
      // inside the two-byte text.
      jis +=
          static_cast<char>(0x30 + static_cast<unsigned char>(data[(i + k) % data.size()]) % 0x20);
      jis += static_cast<char>(0x21 +
                               static_cast<unsigned char>(data[(i + k + 1) % data.size()]) % 0x5E);
    }
    // Back to ASCII before the encoded word ends. The whole is 3 + 20 + 3 = 26 bytes, which base64
    // turns into 36 characters, within the 64 of `chars`.
    jis += "\x1b(B";
    unsigned char chars[64];
    std::size_t size = sizeof chars;
    EncodeBase64Block(reinterpret_cast<const unsigned char*>(jis.data()), jis.size(), chars, &size);
    mime += i % 3 == 0 ? "Subject: Re: " : " ";
    mime += "=?ISO-2022-JP?B?";
    mime.append(reinterpret_cast<const char*>(chars), size);
    mime += "?=";
    if (i % 3 == 2) mime += "\n";
  }
  WriteFile("data.mime", mime);
}

bool HaveProgram(const char* name) {
  // The name goes into a shell command unquoted, so callers pass plain program names. The shell's
  // own output is discarded and just its exit status counts.
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `body` once per iteration and records the mean seconds of one run under `name`.
template <typename Body>
void Measure(benchmark::State& state, const char* name, const char* input, Body body) {
  // Timed here as well as by the library, because PrintRatios takes its figures from g_seconds.
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok = body();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Returning before g_seconds is written keeps a failed converter out of the table and leaves
    // "-" for a failed peer.
    if (!ok) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FileSize(input)));
  // `name` is the key that PrintRatios looks up, so it must match the string in its pairs exactly.
  g_seconds[name] = total / static_cast<double>(state.iterations());
}

// `program` is what must be installed, `name` the key in g_seconds; they differ for "quopri -d",
// which needs python3. The measured time includes starting the shell and the program.
void MeasurePeer(benchmark::State& state, const char* name, const char* program, const char* input,
                 const std::string& command) {
  if (!HaveProgram(program)) {
    state.SkipWithError((std::string(program) + " not found").c_str());
    return;
  }
  // The commands use bare file names, so the shell first changes to the directory; the quotes keep
  // a path with spaces in one piece.
  std::string line = "cd '" + g_dir.string() + "' && " + command;
  Measure(state, name, input, [&] { return std::system(line.c_str()) == 0; });
}

void BM_Copy(benchmark::State& state) {
  Measure(state, "Copy", "data.bin", [] {
    Stream* in = nullptr;
    Stream* out = nullptr;
    if (!OpenFilterStreams(PathOf("data.bin").c_str(), PathOf("copy.out").c_str(),
                           kOpenBinaryBinary, &in, &out))
      return false;
    static unsigned char block[kFilterBufferSize];
    // The last block may be short, so just the n bytes read are written; 0 ends the copy.
    for (std::size_t n; (n = platform::ReadBytes(*in, block, sizeof block)) > 0;) {
      platform::WriteBytes(*out, block, n);
    }
    CloseFilterStreams(in, out);
    return true;
  });
}
void BM_PeerCopy(benchmark::State& state) {
  MeasurePeer(state, "cp", "cp", "data.bin", "cp data.bin cp.out");
}

void BM_EncodeBase64(benchmark::State& state) {
  Measure(state, "EncodeBase64", "data.bin",
          [] { return EncodeBase64(PathOf("data.bin").c_str(), PathOf("encode.out").c_str()); });
}
void BM_PeerBase64Encode(benchmark::State& state) {
  // -w0 turns off line wrapping, so the peer too writes its output on one line.
  MeasurePeer(state, "base64 -w0", "base64", "data.bin", "base64 -w0 data.bin > peer-encode.out");
}

void BM_DecodeBase64(benchmark::State& state) {
  Measure(state, "DecodeBase64", "data.b64",
          [] { return DecodeBase64(PathOf("data.b64").c_str(), PathOf("decode.out").c_str()); });
}
// The plain rules in the same run, for the gain of the kernels.
void BM_DecodeBase64Plain(benchmark::State& state) {
  ForcePlainRules(true);
  Measure(state, "DecodeBase64Plain", "data.b64",
          [] { return DecodeBase64(PathOf("data.b64").c_str(), PathOf("decode.out").c_str()); });
  ForcePlainRules(false);
}
// The SSE2 kernel in the same run, for the gain of the SSSE3 form where the processor runs it.
void BM_DecodeBase64Sse2(benchmark::State& state) {
  ForceSse2Blocks(true);
  Measure(state, "DecodeBase64Sse2", "data.b64",
          [] { return DecodeBase64(PathOf("data.b64").c_str(), PathOf("decode.out").c_str()); });
  ForceSse2Blocks(false);
}
void BM_PeerBase64Decode(benchmark::State& state) {
  MeasurePeer(state, "base64 -d", "base64", "data.b64", "base64 -d data.b64 > peer-decode.out");
}

void BM_Uudecode(benchmark::State& state) {
  Measure(state, "Uudecode", "data.uue", [] {
    // DispatchConversion normally clears the counter; this call goes past it, so each iteration
    // starts from 0 here.
    LineCount = 0;
    return DecodeTransferText(PathOf("data.uue").c_str(), PathOf("uudecode.out").c_str(), 411);
  });
}
void BM_PeerUudecode(benchmark::State& state) {
  MeasurePeer(state, "uudecode", "uudecode", "data.uue", "uudecode -o peer-uudecode.out data.uue");
}

void BM_QuotedPrintable(benchmark::State& state) {
  Measure(state, "QuotedPrintable", "data.qp", [] {
    return DecodeTransferText(PathOf("data.qp").c_str(), PathOf("qp.out").c_str(), 412);
  });
}
void BM_PeerQuotedPrintable(benchmark::State& state) {
  // The Python program stands in single quotes for the shell, which leaves double quotes free for
  // its strings.
  MeasurePeer(state, "quopri -d", "python3", "data.qp",
              "python3 -c 'import quopri, sys; quopri.decode(open(\"data.qp\", \"rb\"), "
              "open(\"peer-qp.out\", \"wb\"))'");
}

void BM_MimeHeader(benchmark::State& state) {
  Measure(state, "MimeHeader", "data.mime",
          [] { return DecodeMimeHeader(PathOf("data.mime").c_str(), PathOf("mime.out").c_str()); });
}

void BM_MimeHeaderPlain(benchmark::State& state) {
  ForcePlainRules(true);
  Measure(state, "MimeHeaderPlain", "data.mime",
          [] { return DecodeMimeHeader(PathOf("data.mime").c_str(), PathOf("mime.out").c_str()); });
  ForcePlainRules(false);
}

#define TRANSFER_BENCH(fn) \
  BENCHMARK(fn)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond)
TRANSFER_BENCH(BM_Copy);
TRANSFER_BENCH(BM_PeerCopy);
TRANSFER_BENCH(BM_EncodeBase64);
TRANSFER_BENCH(BM_PeerBase64Encode);
TRANSFER_BENCH(BM_DecodeBase64);
TRANSFER_BENCH(BM_DecodeBase64Sse2);
TRANSFER_BENCH(BM_DecodeBase64Plain);
TRANSFER_BENCH(BM_PeerBase64Decode);
TRANSFER_BENCH(BM_Uudecode);
TRANSFER_BENCH(BM_PeerUudecode);
TRANSFER_BENCH(BM_QuotedPrintable);
TRANSFER_BENCH(BM_PeerQuotedPrintable);
TRANSFER_BENCH(BM_MimeHeader);
TRANSFER_BENCH(BM_MimeHeaderPlain);

void PrintRatios() {
  struct Pair {
    const char* ours;
    const char* peer;
    const char* input;
  };
  const Pair pairs[] = {{"Copy", "cp", "data.bin"},
                        {"EncodeBase64", "base64 -w0", "data.bin"},
                        {"DecodeBase64", "base64 -d", "data.b64"},
                        {"Uudecode", "uudecode", "data.uue"},
                        {"QuotedPrintable", "quopri -d", "data.qp"},
                        {"MimeHeader", "-", "data.mime"}};
  auto mibPerSecond = [](const char* input, double seconds) {
    return static_cast<double>(FileSize(input)) / (1024.0 * 1024.0) / seconds;
  };
  auto copy = g_seconds.find("Copy");
  double copyRate = copy == g_seconds.end() ? 0 : mibPerSecond("data.bin", copy->second);
  std::printf("\n%-16s %10s   %-12s %10s   %10s %10s\n", "converter", "MiB/s", "peer", "MiB/s",
              "x peer", "x copy");
  for (const Pair& p : pairs) {
    auto ours = g_seconds.find(p.ours);
    auto peer = g_seconds.find(p.peer);
    if (ours == g_seconds.end()) continue;
    double oursRate = mibPerSecond(p.input, ours->second);
    char peerRate[32] = "-";
    char peerRatio[32] = "-";
    if (peer != g_seconds.end()) {
      double rate = mibPerSecond(p.input, peer->second);
      std::snprintf(peerRate, sizeof peerRate, "%.1f", rate);
      std::snprintf(peerRatio, sizeof peerRatio, "%.2fx", oursRate / rate);
    }
    char copyRatio[32] = "-";
    if (copyRate > 0) std::snprintf(copyRatio, sizeof copyRatio, "%.2fx", oursRate / copyRate);
    std::printf("%-16s %10.1f   %-12s %10s   %10s %10s\n", p.ours, oursRate, p.peer, peerRate,
                peerRatio, copyRatio);
  }
  std::printf(
      "(MiB/s of each converter's input; x peer above 1: ours is faster; x copy: the "
      "share of the plain copy's speed)\n");
  // The decoder's forms against each other: the kernel the processor runs, its SSE2 form, and
  // the plain rules.
  auto ours = g_seconds.find("DecodeBase64");
  for (const char* form : {"DecodeBase64Sse2", "DecodeBase64Plain"}) {
    auto other = g_seconds.find(form);
    if (ours == g_seconds.end() || other == g_seconds.end()) continue;
    std::printf("DecodeBase64 against %s: %.2fx\n", form, other->second / ours->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the library's own flags from argv, so whatever is left is unknown and ends the program
  // before a directory is created.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The random suffix keeps two runs at the same time out of each other's files.
  std::random_device rd;
  g_dir =
      std::filesystem::temp_directory_path() / ("ulvane-transfer-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(g_dir);
  MakeInputs();
  benchmark::RunSpecifiedBenchmarks();
  // Has to come before the directory is removed, since the rates need the sizes of the input
  // files.
  PrintRatios();
  benchmark::Shutdown();
  std::error_code ec;
  // With `ec` a failed removal does not throw, and the exit code stays 0.
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
