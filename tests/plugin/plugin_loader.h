// Loads a plug-in by name from the folder of the test program (or $ULVANE_PLUGINS), once per
// process, and finds its exports by name.
#pragma once

#include <string>

#include "platform/export.h"

// The address of export `name` of plug-in `plugin` ("reshaper", "RW_MIRL", "RW_Lumeto");
// fails the current test and returns nullptr when either is missing.
void* PluginExport(const std::string& plugin, const char* name);

template <typename Fn>
Fn PluginFunction(const std::string& plugin, const char* name) {
  return reinterpret_cast<Fn>(PluginExport(plugin, name));
}

// Whether the message box of this platform writes to standard error, where a test can read it.
#if defined(_WIN32)
inline constexpr bool kMessagesCapturable = false;
#else
inline constexpr bool kMessagesCapturable = true;
#endif

// i686 mingw unwinds with DWARF-2 tables that a static libgcc registers per module: a throw from
// a DLL would find no handler in the caller and end the process, so the Windows data-exchange
// exports report failures by result; elsewhere the file error or std::bad_alloc leaves the export.
#if defined(_WIN32)
inline constexpr bool kFailuresByResult = true;
#else
inline constexpr bool kFailuresByResult = false;
#endif
