/*
 * Opens and closes the stream pair of a conversion, keeping status, output limit and outcome in
 * process-wide variables, so conversions must not overlap. BeginFilterOutput sets the limit,
 * OpenFilterStreams applies it to the output, CloseFilterStreams records the outcome and
 * EndFilterOutput hands it back. The outcome is separate from the status, which closing leaves
 * alone.
 */
#include "convert/core/filter_stream.h"

unsigned char LineBuffer[kFilterBufferSize];
unsigned char OutputBuffer[kFilterBufferSize];
unsigned char StageBuffer[kFilterBufferSize];
std::int32_t LineCount = 0;

namespace {
std::int32_t gFilterStatus = 0;
// The limit of the output streams opened, and whether the last conversion's output was whole.
std::uint64_t gOutputLimit = UINT64_MAX;
bool gOutputWhole = false;
}  // namespace

bool SetFilterStatus(std::int32_t status) {
  gFilterStatus = status;
  return status == 0;
}

std::int32_t FilterStatus() {
  return gFilterStatus;
}

bool OpenFilterStreams(const char* inputName, const char* outputName, std::int32_t mode,
                       Stream** input, Stream** output) {
  *input = nullptr;
  *output = nullptr;
  // Bit 0 of the low byte makes the input binary, bit 1 the output.
  std::int32_t low = mode & 0xFF;
  // Mode 2 gives "rt" and "wb"; mode 3 gives "rb" and "wb".
  char inMode[3] = {'r', (low & 1) != 0 ? 'b' : 't', 0};
  char outMode[3] = {'w', (low & 2) != 0 ? 'b' : 't', 0};
  Stream* in = platform::OpenStream(inputName, inMode);
  if (in == nullptr) {
    SetFilterStatus(kStatusInputOpen);
    return false;
  }
  Stream* out = platform::OpenStream(outputName, outMode);
  if (out == nullptr) {
    platform::CloseStream(in);
    SetFilterStatus(kStatusOutputOpen);
    return false;
  }
  platform::LimitStreamOutput(*out, gOutputLimit);
  *input = in;
  *output = out;
  SetFilterStatus(kStatusOk);
  return true;
}

void CloseFilterStreams(Stream* input, Stream* output) {
  // Both closes run before their results are combined; joined in one && expression, a failed input
  // close would leave the output open.
  bool inputWhole = platform::CloseStream(input);
  bool outputWhole = platform::CloseStream(output);
  gOutputWhole = inputWhole && outputWhole;
}

void BeginFilterOutput(std::uint64_t maxBytes) {
  gOutputLimit = maxBytes;
  // Cleared so that a conversion that fails to open its streams cannot inherit the previous one's
  // success.
  gOutputWhole = false;
}

bool EndFilterOutput() {
  gOutputLimit = UINT64_MAX;
  // Copied before the reset, so a second call without a new conversion answers false.
  bool whole = gOutputWhole;
  gOutputWhole = false;
  return whole;
}

bool QueryFileInfo(const char* name, platform::FileTime* creation, platform::FileTime* lastAccess,
                   platform::FileTime* lastWrite, std::uint32_t* size) {
  platform::File* file = platform::OpenForReading(name, platform::FileShare::Exclusive);
  if (file == nullptr) {
    SetFilterStatus(kStatusInputOpen);
    return false;
  }
  platform::FileTime c = 0, a = 0, w = 0;
  std::uint64_t bytes = 0;
  platform::QueryFileTimes(file, &c, &a, &w);
  platform::QueryFileSize(file, &bytes);
  platform::CloseFile(file);
  if (creation != nullptr) *creation = c;
  if (lastAccess != nullptr) *lastAccess = a;
  if (lastWrite != nullptr) *lastWrite = w;
  // A file of 4 GiB plus 5 bytes reports 5.
  if (size != nullptr) *size = static_cast<std::uint32_t>(bytes);
  return SetFilterStatus(kStatusOk);
}
