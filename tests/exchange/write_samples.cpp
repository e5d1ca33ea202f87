// Writes the sample folders: write_exchange_samples SAMPLES_DIR (the repository's samples/).
#include <cstdio>
#include <filesystem>

#include "tests/exchange/exchange_fixtures.h"

// Makes each sample's folder under the given root before writing the file into it; an argument
// count other than one prints the usage and returns 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_exchange_samples SAMPLES_DIR\n");
    return 2;
  }
  std::filesystem::path root = argv[1];
  for (const fixtures::SampleFile& f : fixtures::SampleFiles()) {
    std::filesystem::create_directories(root / f.folder);
    fixtures::WriteBytes(root / f.folder / f.name, f.bytes);
  }
  return 0;
}
