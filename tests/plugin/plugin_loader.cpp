/*
 * Resolves plug-in exports for the tests: the first request for a plug-in loads its library, later
 * ones reuse the stored handle, and failures are recorded in the running test.
 */
#include "tests/plugin/plugin_loader.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/host_os.h"

void* PluginExport(const std::string& plugin, const char* name) {
  // Loaded once and kept for the whole process, as the host keeps them.
  static auto& loaded = *new std::map<std::string, platform::Library*>;
  // A new key starts as nullptr, and a failed load leaves it so; the next call tries again.
  platform::Library*& library = loaded[plugin];
  if (library == nullptr) {
    std::string dir = platform::GetEnvironment("ULVANE_PLUGINS");
    if (dir.empty()) dir = platform::DirectoryOf(platform::ExecutablePath());
    std::string path = dir + platform::PathSeparator() + plugin + platform::PluginSuffix();
    std::string error;
    library = platform::LoadPluginLibrary(path, &error);
    if (library == nullptr) {
      ADD_FAILURE() << "cannot load " << path << ": " << error;
      return nullptr;
    }
  }
  void* fn = platform::FindExport(library, name);
  if (fn == nullptr) ADD_FAILURE() << plugin << " has no export " << name;
  return fn;
}
