#include "host/plugin_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/file.h"

std::string PluginDirectory(const HostOptions& options) {
  if (!options.pluginDir.empty()) return options.pluginDir;
  std::string fromEnv = platform::GetEnvironment("ULVANE_PLUGINS");
  if (!fromEnv.empty()) return fromEnv;
  // An installed ulvane finds the plug-ins in lib/ulvane of its prefix, a built one beside it.
  std::string programDir = platform::DirectoryOf(platform::ExecutablePath());
  std::string installed = programDir + platform::PathSeparator() + ".." +
                          platform::PathSeparator() + "lib" + platform::PathSeparator() + "ulvane";
  if (platform::PathExists(installed.c_str())) return installed;
  return programDir;
}

platform::Library* LoadPlugin(const HostOptions& options, const std::string& name) {
  std::string path =
      PluginDirectory(options) + platform::PathSeparator() + name + platform::PluginSuffix();
  std::string error;
  platform::Library* library = platform::LoadPluginLibrary(path, &error);
  if (library == nullptr)
    std::cerr << "ulvane: cannot load plug-in " << path << ": " << error << "\n";
  return library;
}

bool ReadWholeInput(const std::string& path, std::string* data, std::string* error) {
  errno = 0;
  std::FILE* f = path.empty() || path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data->append(chunk, n);
  bool ok = !std::ferror(f);
  if (!ok) *error = std::strerror(errno);
  if (f != stdin) std::fclose(f);
  return ok;
}
