// The Lumeto reader and writer: "clphistry.dat", "lmtitle.dat" and "lmtext.dat" of a Lumeto data
// folder. Each file is a little-endian 32-bit count and that many entries, each a 32-bit length
// and that many Shift-JIS bytes.
#pragma once

#include <string>

#include "exchange/common/data_file.h"
#include "exchange/common/exchange_core.h"

extern const ExchangeFormat kLumetoFormat;

inline constexpr char kLumetoHistoryTitle[] = "\x40\x72\x97\x9a\x97\xf0";  // "@r" + rireki
inline constexpr char kLumetoHistoryOptions[] = "count=50\r\n";
inline constexpr char kLumetoHistoryPairTitle[] = "%ClipHistory";

inline constexpr const char* kLumetoFileNames[3] = {"clphistry.dat", "lmtitle.dat", "lmtext.dat"};
// Suffixes of the temporaries written beside the three files, and of the old files while the new
// ones are moved into place.
inline constexpr char kLumetoNewSuffix[] = ".new";
inline constexpr char kLumetoOldSuffix[] = ".old";

// Step 6 of readDataFile for RW_Lumeto.
void ReadLumeto(ReadState& state);
// writeDataFile of RW_Lumeto: false without a history folder (no file touched); FileError when a
// file cannot be written, with the three old files left as they were. Holds the folder's lock
// and replaces the files as lumeto_folder.h describes.
bool WriteLumeto(const std::string& path, const EntryList* list);

// An entry's length; false when it is missing (fewer than 4 bytes left) or negative.
bool ReadLumetoLength(DataFile& file, std::int32_t* length);
// An entry's `length` bytes, or those present, kept up to their first NUL.
void ReadLumetoText(DataFile& file, std::int32_t length, std::string* text);
// Line feeds become backslash-n, then tabs are removed; carriage returns stay.
std::string LumetoTitle(const std::string& raw);
