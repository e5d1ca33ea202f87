// The stream framework every converter shares: opening the two streams of a conversion,
// the FilterStatus record, the static line buffers and the per-conversion line counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "platform/stream.h"

using platform::Stream;

inline constexpr std::size_t kFilterBufferSize = 16384;
// A line read holds at most this many bytes, its LF included; the buffer keeps the terminator.
inline constexpr std::size_t kMaxLineBytes = kFilterBufferSize - 1;

// The line just read from the input.
extern unsigned char LineBuffer[kFilterBufferSize];
// The converted form of that line.
extern unsigned char OutputBuffer[kFilterBufferSize];
// A second output area for two-stage conversions.
extern unsigned char StageBuffer[kFilterBufferSize];
// Input lines read by the current conversion; 0 at the start of every dispatch.
extern std::int32_t LineCount;

// FilterStatus values.
inline constexpr std::int32_t kStatusOk = 0;
inline constexpr std::int32_t kStatusLineFull = -1;
inline constexpr std::int32_t kStatusCodeStopped = -2;
inline constexpr std::int32_t kStatusNoInput = -3;
inline constexpr std::int32_t kStatusNoConverter = -11;
inline constexpr std::int32_t kStatusInputOpen = -21;
inline constexpr std::int32_t kStatusOutputOpen = -31;

// Open modes; only the low byte is looked at.
inline constexpr std::int32_t kOpenTextText = 0;
inline constexpr std::int32_t kOpenTextBinary = 2;
inline constexpr std::int32_t kOpenBinaryBinary = 3;

// Records `status` as the FilterStatus; true exactly when it is 0.
bool SetFilterStatus(std::int32_t status);
// The FilterStatus most recently recorded.
std::int32_t FilterStatus();

// Opens `inputName` for reading and `outputName` for writing (created or truncated) in `mode`.
// True with both streams open and FilterStatus 0; false with FilterStatus -21 (the output is
// not touched) or -31 (the input is closed again), and no stream left open.
bool OpenFilterStreams(const char* inputName, const char* outputName, std::int32_t mode,
                       Stream** input, Stream** output);

// Closes both streams of a conversion, and records whether the output is whole: every byte
// read, every byte given to the output stored within its limit, and both files closed cleanly.
void CloseFilterStreams(Stream* input, Stream* output);

// The output of one conversion, around its dispatch: Begin sets the most bytes its file may take
// (kept from the next OpenFilterStreams on, until End); End answers whether a conversion closed
// its streams since Begin with its output whole, and lifts the limit again. Converters are not
// told: their results stay as they are, and only the caller of the dispatch looks.
void BeginFilterOutput(std::uint64_t maxBytes);
bool EndFilterOutput();

// Reads the time stamps (any may be null) and the size (low 32 bits) of a file opened without
// sharing. False with FilterStatus -21 and the outputs untouched when it cannot be opened.
bool QueryFileInfo(const char* name, platform::FileTime* creation, platform::FileTime* lastAccess,
                   platform::FileTime* lastWrite, std::uint32_t* size);

// Reads one line of at most kMaxLineBytes bytes into LineBuffer; its length in bytes, 0 at the
// end of the input.
inline std::size_t ReadFilterLine(Stream* input) {
  return platform::ReadLine(*input, LineBuffer, kFilterBufferSize);
}
