// The eight exports of RW_MIRL and RW_Lumeto, cdecl with undecorated names, and the pointer
// types a host looks them up as.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/common/entry_model.h"
#include "platform/export.h"

ULVANE_EXPORT void ULVANE_CDECL initDLL();
ULVANE_EXPORT void ULVANE_CDECL endDLL();
ULVANE_EXPORT void ULVANE_CDECL getFormatName(char* buffer, std::uint32_t size);
ULVANE_EXPORT void ULVANE_CDECL getExtension(char* buffer, std::uint32_t size);
// isUnicode and convertMacro are one function under two names. The caller removes the arguments,
// so the host may pass convertMacro's arguments to a function that reads none.
ULVANE_EXPORT bool ULVANE_CDECL isUnicode() noexcept;
ULVANE_EXPORT bool ULVANE_CDECL convertMacro() noexcept;
ULVANE_EXPORT EntryList* ULVANE_CDECL readDataFile(std::string path);
ULVANE_EXPORT bool ULVANE_CDECL writeDataFile(std::string path, const EntryList* list);

using InitDllFn = void(ULVANE_CDECL*)();
using EndDllFn = void(ULVANE_CDECL*)();
using GetNameFn = void(ULVANE_CDECL*)(char*, std::uint32_t);
using IsUnicodeFn = bool(ULVANE_CDECL*)();
using ReadDataFileFn = EntryList*(ULVANE_CDECL*)(std::string);
using WriteDataFileFn = bool(ULVANE_CDECL*)(std::string, const EntryList*);
