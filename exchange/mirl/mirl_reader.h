// The MIRL reader: "history.dat" and "regist.dat" of a MIRL data folder, read only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/common/data_file.h"
#include "exchange/common/exchange_core.h"

extern const ExchangeFormat kMirlFormat;

// Working-record kinds used only while reading, never left in an appended record.
inline constexpr std::uint8_t kindSkip = 0xFE;       // the data block just read is not text
inline constexpr std::uint8_t kindFolderEnd = 0xFF;  // a folder end was read

// A string field holds at most this many bytes; its buffer one more, for a terminating NUL.
inline constexpr std::size_t kMirlFieldMax = 65535;
inline constexpr std::size_t kMirlFieldBuffer = kMirlFieldMax + 1;

// Shift-JIS titles and options of the top folders.
inline constexpr char kMirlHistoryTitle[] = "\x40\x68\x97\x9a\x97\xf0";  // "@h" + rireki
inline constexpr char kMirlHistoryOptions[] = "count=200\r\nClassHistory=20\r\n";
inline constexpr char kMirlRegistTitle[] =  // "@t" + touroku aitemu
    "\x40\x74\x93\x6f\x98\x5e\x83\x41\x83\x43\x83\x65\x83\x80";
inline constexpr char kMirlFolderTitle[] = "\x83\x74\x83\x48\x83\x8b\x83\x5f";  // foruda

// Step 6 of readDataFile for RW_MIRL: both files of state.dataFolder into state.list.
void ReadMirl(ReadState& state);

// Appends the top folder, then reads `file` to its end. `parents` is the parent stack.
void readMirlFile(ReadState& state, DataFile& file, std::uint8_t topKind, const char* topTitle,
                  const char* topOptions, std::vector<std::int32_t>& parents);
// One record into `working`; false when the file cannot yield a complete record.
// `buffer` holds kMirlFieldBuffer bytes.
bool readMirlRecord(DataFile& file, EntryRecord& working, char* buffer);
// One string field into `buffer` (NUL-terminated, its length in `*length`); false when the file
// ends before the field does.
bool readMirlString(DataFile& file, char* buffer, std::size_t* length);

// The hex field's value: white space, a sign, "0x", hex digits; taken modulo 2^32; 0 without
// digits.
std::int32_t ParseMirlHex(std::string_view field);
// The size field's value: white space, a sign, decimal digits; saturated to the 64-bit range;
// 0 without digits.
std::int64_t ParseMirlDecimal(std::string_view field);
