// EUC conversion with line-end change (codes 161 and 163): Shift-JIS with CR LF line ends to
// EUC with LF line ends and back, in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

// Line routines. `size` is in-out: the capacity on entry, the bytes produced on return.
// `pendingLead` (0: none) is a lead byte still waiting for its second byte, carried from line
// to line. False with FilterStatus -1 when output was dropped because it did not fit, -3 when
// an argument is missing.

// Shift-JIS -> EUC as ConvertKanjiCode does for 121, every CR dropped.
bool ShiftJisLineToEuc(const unsigned char* line, std::size_t length, unsigned char* out,
                       std::size_t* size, std::uint8_t* pendingLead);
// EUC -> Shift-JIS as ConvertKanjiCode does for 124, a CR written before every LF.
bool EucLineToShiftJis(const unsigned char* line, std::size_t length, unsigned char* out,
                       std::size_t* size, std::uint8_t* pendingLead);

// Whole-file converters: 161 and 163.
bool ConvertToEucLf(const char* inputName, const char* outputName);
bool ConvertFromEucLf(const char* inputName, const char* outputName);
