// Writes the iconv reference file of the Japanese tests: every conversion they compare with and
// its result, for a build of the tests that has no iconv.
//
//   iconv_reference <file>
#include <cstdio>

#include "tests/japanese/japanese_text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: iconv_reference <file>\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  japanese_test::RecordFile() = file;
  japanese_test::AskEveryReference();
  japanese_test::RecordFile() = nullptr;
  if (std::ferror(file) != 0 || std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
