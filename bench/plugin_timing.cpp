// Times UlvanePlugIn on one input file, called as the host calls it, so that two 32-bit Windows
// builds of reshaper can be compared under Wine in the same run (bench/wine-timing.sh). Prints
// the best of ROUNDS calls in milliseconds; each call includes its two temporary files.
//
//   plugin_timing.exe CODE FILE [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/host_os.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: plugin_timing CODE FILE [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::ifstream in(argv[2], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string request = std::string(argv[1]) + "," + text;

  std::string dir = platform::DirectoryOf(platform::ExecutablePath());
  std::string error;
  platform::Library* library = platform::LoadPluginLibrary(
      dir + platform::PathSeparator() + "reshaper" + platform::PluginSuffix(), &error);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  using EntryFn = bool(ULVANE_CDECL*)(const char*, char*, std::int32_t);
  auto entry = reinterpret_cast<EntryFn>(platform::FindExport(library, "UlvanePlugIn"));
  std::string work = platform::MakePrivateTempDirectory();
  if (entry == nullptr || work.empty() || !platform::ChangeDirectory(work)) return 1;

  // Sized as the host program sizes it.
  std::vector<char> out(8 * request.size() + 65536);
  double best = 1e30;
  bool ok = true;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    ok &= entry(request.c_str(), out.data(), static_cast<std::int32_t>(out.size()));
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  platform::ChangeDirectory(dir);
  platform::RemoveFlatDirectory(work);
  std::printf("%.2f\n", best);
  return ok ? 0 : 1;
}
