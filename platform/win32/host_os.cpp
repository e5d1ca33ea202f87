#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host_os.h"

namespace platform {

namespace {

// What the console handler removes. It runs on a thread of its own while the main thread
// may still hold the files open; a file that cannot be deleted then stays.
constexpr int kMaxInterruptPaths = 4;
char interruptPaths[kMaxInterruptPaths][MAX_PATH + 1];
volatile LONG interruptPathCount = 0;

BOOL WINAPI RemoveOnConsoleEvent(DWORD) {
  for (LONG i = 0; i < interruptPathCount; ++i) {
    if (!::DeleteFileA(interruptPaths[i])) ::RemoveDirectoryA(interruptPaths[i]);
  }
  return FALSE;  // the default handler ends the process
}

}  // namespace

struct Library {
  HMODULE handle;
};

Library* LoadPluginLibrary(const std::string& path, std::string* error) {
  HMODULE h = ::LoadLibraryA(path.c_str());
  if (h == nullptr) {
    if (error != nullptr) *error = "LoadLibrary failed, error " + std::to_string(::GetLastError());
    return nullptr;
  }
  return new Library{h};
}

// Gives nullptr when the name is not exported. The address is valid only until UnloadPluginLibrary
// releases the module.
void* FindExport(Library* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(library->handle, name));
}

void UnloadPluginLibrary(Library* library) {
  if (library == nullptr) return;
  ::FreeLibrary(library->handle);
  delete library;
}

const char* PluginSuffix() {
  return ".dll";
}
char PathSeparator() {
  return '\\';
}

std::string ExecutablePath() {
  char buf[MAX_PATH + 1] = {0};
  DWORD n = ::GetModuleFileNameA(nullptr, buf, MAX_PATH);
  return std::string(buf, n);
}

std::string DirectoryOf(const std::string& path) {
  // Both separators count, so "C:\a/b.dll" gives "C:\a".
  std::size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  return path.substr(0, sep);
}

std::string CurrentDirectory() {
  char buf[MAX_PATH + 1] = {0};
  DWORD n = ::GetCurrentDirectoryA(MAX_PATH, buf);
  // For a path that does not fit, the call returns the size it needs, which is above MAX_PATH, and
  // the buffer holds no usable path.
  return n > 0 && n <= MAX_PATH ? std::string(buf, n) : std::string(".");
}

bool ChangeDirectory(const std::string& path) {
  return ::SetCurrentDirectoryA(path.c_str()) != 0;
}

std::string MakePrivateTempDirectory() {
  char base[MAX_PATH + 1] = {0};
  if (::GetTempPathA(MAX_PATH, base) == 0) return "";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string dir = std::string(base) + "ulvane-" + std::to_string(::GetCurrentProcessId()) +
                      "-" + std::to_string(::GetTickCount() + attempt);
    // CreateDirectoryA fails on an existing name, so success means the directory is new. Each
    // attempt adds one to the tick count to try another name.
    if (::CreateDirectoryA(dir.c_str(), nullptr)) return dir;
  }
  return "";
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool RemoveFlatDirectory(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA((path + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      // In a do-while loop, continue still runs FindNextFileA, so the scan moves on.
      if (name == "." || name == "..") continue;
      std::string file = path + "\\" + name;
      ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_ARCHIVE);
      ::DeleteFileA(file.c_str());
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
  }
  // A subdirectory is not removed by DeleteFileA, so it makes this call fail and the result false.
  return ::RemoveDirectoryA(path.c_str()) != 0;
}

std::string GetEnvironment(const char* name) {
  char buf[4096];
  DWORD n = ::GetEnvironmentVariableA(name, buf, sizeof buf);
  // An unset variable and one too long for the buffer both give an empty string.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

void HoldInterrupts(bool) {}

void RemoveOnInterrupt(const std::vector<std::string>& paths) {
  static bool installed = false;
  interruptPathCount = 0;
  LONG n = 0;
  for (const std::string& path : paths) {
    if (n == kMaxInterruptPaths || path.size() > MAX_PATH) break;
    std::memcpy(interruptPaths[n], path.c_str(), path.size() + 1);
    ++n;
  }
  interruptPathCount = n;
  if (!installed && n > 0) installed = ::SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE) != 0;
}

void AdviseLargePages(void*, std::size_t) {}

void SetBinaryStdio() {
  // Binary mode stops the C runtime from translating line ends and from ending input at 0x1A.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

std::uint64_t HeapBytesInUse() {
  _HEAPINFO entry;
  entry._pentry = nullptr;
  std::uint64_t used = 0;
  while (::_heapwalk(&entry) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) used += entry._size;
  return used;
}

namespace {

struct ThreadCall {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI RunThreadCall(LPVOID param) {
  auto* call = static_cast<ThreadCall*>(param);
  call->fn(call->arg);
  return 0;
}

}  // namespace

bool RunOnNewThread(std::size_t stackBytes, void (*fn)(void*), void* arg) {
  ThreadCall call{fn, arg};
  HANDLE thread = ::CreateThread(nullptr, stackBytes, RunThreadCall, &call,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return true;
}

bool StandardOutputIsTerminal(bool* shiftJis) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !::GetConsoleMode(out, &mode)) return false;
  *shiftJis = ::GetConsoleOutputCP() == 932;
  return true;
}

}  // namespace platform
