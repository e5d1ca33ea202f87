// What the host program needs of the operating system beyond files: loading plug-ins,
// its own location, private working folders and binary standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A loaded plug-in; opaque.
struct Library;

// Loads the shared library at `path`; nullptr with a reason in `error` when it fails.
Library* LoadPluginLibrary(const std::string& path, std::string* error);
// The address of the export `name`, or nullptr.
void* FindExport(Library* library, const char* name);
void UnloadPluginLibrary(Library* library);
// ".so" or ".dll".
const char* PluginSuffix();
char PathSeparator();

std::string ExecutablePath();
std::string DirectoryOf(const std::string& path);
std::string CurrentDirectory();
bool ChangeDirectory(const std::string& path);
// A new, empty folder of this process's own under the system's temporary folder; "" on failure.
std::string MakePrivateTempDirectory();
// Whether `path` names a folder (a link to one counts).
bool IsDirectory(const std::string& path);
// Removes the files directly inside `path`, then the folder itself.
bool RemoveFlatDirectory(const std::string& path);
std::string GetEnvironment(const char* name);
// Paths removed, in this order, when SIGINT or SIGTERM (on Windows Ctrl+C, Ctrl+Break or the
// console closing) ends the process: files, then the folder they were in. An empty list removes
// nothing. At most four paths are kept; each replaces the list before.
void RemoveOnInterrupt(const std::vector<std::string>& paths);
// While held, SIGINT and SIGTERM wait and are acted on at the release, so that a path made and
// listed for RemoveOnInterrupt in between is never left behind. Nothing on Windows, whose
// console handler runs on a thread of its own.
void HoldInterrupts(bool hold);
// Asks the system to back a large buffer with large pages, which saves most of the page faults
// of its first touch; a hint only (nothing on Windows or where the system has none).
void AdviseLargePages(void* data, std::size_t size);
// Standard input and output carry bytes unchanged (no line-end translation).
void SetBinaryStdio();
// Whether standard output is a terminal; `*shiftJis` tells whether it shows Shift-JIS (a locale
// or console code page of 932) rather than some other character set.
bool StandardOutputIsTerminal(bool* shiftJis);

// Runs fn(arg) on a new thread of the system's own with a stack of `stackBytes` bytes, as a
// host's worker thread would call a plug-in, and waits for it to end; false when none starts.
bool RunOnNewThread(std::size_t stackBytes, void (*fn)(void*), void* arg);

// Bytes of the C runtime's heap that the process holds: blocks handed out and not yet freed. On
// Windows only the heap's own blocks count, not the large ones the system maps apart.
std::uint64_t HeapBytesInUse();

}  // namespace platform
