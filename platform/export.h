// Export marker and calling convention of the plug-ins' entry points.
// The caller removes the arguments (cdecl) and the names stay undecorated.
#pragma once

#if defined(_WIN32)
#define ULVANE_CDECL __cdecl
#define ULVANE_EXPORT extern "C" __declspec(dllexport)
#else
#define ULVANE_CDECL
#define ULVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
