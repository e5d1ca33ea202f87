#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host_os.h"

namespace platform {

namespace {

// What the signal handler removes: fixed storage, since it may only make system calls.
constexpr int kMaxInterruptPaths = 4;
char interruptPaths[kMaxInterruptPaths][PATH_MAX];
volatile std::sig_atomic_t interruptPathCount = 0;

void RemoveAndResignal(int signal) {
  for (int i = 0; i < interruptPathCount; ++i) {
    if (::unlink(interruptPaths[i]) != 0) ::rmdir(interruptPaths[i]);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

struct Library {
  void* handle;
};

Library* LoadPluginLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps the
  // plug-ins' equally named exports apart.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    if (error != nullptr) *error = ::dlerror();
    return nullptr;
  }
  return new Library{h};
}

void* FindExport(Library* library, const char* name) {
  return ::dlsym(library->handle, name);
}

void UnloadPluginLibrary(Library* library) {
  if (library == nullptr) return;
  ::dlclose(library->handle);
  delete library;
}

const char* PluginSuffix() {
  return ".so";
}
char PathSeparator() {
  return '/';
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // When the link cannot be read, the bare name comes back, which DirectoryOf turns into ".".
  if (n <= 0) return "ulvane";
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

bool ChangeDirectory(const std::string& path) {
  return ::chdir(path.c_str()) == 0;
}

std::string MakePrivateTempDirectory() {
  std::string base = GetEnvironment("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::string pattern = base + "/ulvane-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFlatDirectory(const std::string& path) {
  if (DIR* dir = ::opendir(path.c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      ::unlink((path + "/" + name).c_str());
    }
    ::closedir(dir);
  }
  // Fails when a subfolder is left, because unlink does not remove folders.
  return ::rmdir(path.c_str()) == 0;
}

std::string GetEnvironment(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

void AdviseLargePages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  // madvise takes whole pages: the ones that lie inside the buffer.
  auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void SetBinaryStdio() {}

std::uint64_t HeapBytesInUse() {
  struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

namespace {

struct ThreadCall {
  void (*fn)(void*);
  void* arg;
};

void* RunThreadCall(void* param) {
  auto* call = static_cast<ThreadCall*>(param);
  call->fn(call->arg);
  return nullptr;
}

}  // namespace

bool RunOnNewThread(std::size_t stackBytes, void (*fn)(void*), void* arg) {
  ThreadCall call{fn, arg};
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started = ::pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
                 ::pthread_create(&thread, &attr, RunThreadCall, &call) == 0;
  ::pthread_attr_destroy(&attr);
  if (started) ::pthread_join(thread, nullptr);
  return started;
}

void HoldInterrupts(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void RemoveOnInterrupt(const std::vector<std::string>& paths) {
  static bool installed = false;
  interruptPathCount = 0;
  int n = 0;
  for (const std::string& path : paths) {
    if (n == kMaxInterruptPaths || path.size() >= PATH_MAX) break;
    std::memcpy(interruptPaths[n], path.c_str(), path.size() + 1);
    ++n;
  }
  interruptPathCount = n;
  if (!installed && n > 0) {
    // A signal the process was started to ignore stays ignored.
    for (int signal : {SIGINT, SIGTERM}) {
      struct sigaction old = {};
      ::sigaction(signal, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;
      struct sigaction action = {};
      action.sa_handler = RemoveAndResignal;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
    installed = true;
  }
}

// The locale's character set from its name, as setlocale would pick it: LC_ALL, then LC_CTYPE,
// then LANG.
bool StandardOutputIsTerminal(bool* shiftJis) {
  if (!::isatty(STDOUT_FILENO)) return false;
  std::string locale = GetEnvironment("LC_ALL");
  if (locale.empty()) locale = GetEnvironment("LC_CTYPE");
  if (locale.empty()) locale = GetEnvironment("LANG");
  for (char& c : locale) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  *shiftJis = locale.find("sjis") != std::string::npos ||
              locale.find("shift_jis") != std::string::npos ||
              locale.find("932") != std::string::npos;
  return true;
}

}  // namespace platform
