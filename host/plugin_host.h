// What the host program shares between its commands: where plug-ins are found and how they load.
#pragma once

#include <string>

#include "platform/host_os.h"

struct HostOptions {
  std::string pluginDir;  // --plugins; empty: ULVANE_PLUGINS, then the executable's folder
};

// The folder plug-ins are loaded from.
std::string PluginDirectory(const HostOptions& options);

// Loads the plug-in `name` (without suffix) from the plug-in folder; nullptr with a message on
// standard error when it cannot be loaded.
platform::Library* LoadPlugin(const HostOptions& options, const std::string& name);

// Reads a whole file, or standard input for "-" or ""; false with the system's reason in
// `error` when it cannot be read.
bool ReadWholeInput(const std::string& path, std::string* data, std::string* error);
