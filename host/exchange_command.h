#pragma once

#include <CLI/CLI.hpp>

#include "host/plugin_host.h"

// Adds "import", "export" and "migrate": the data-exchange plug-ins called as the host calls them.
void AddExchangeCommands(CLI::App& app, HostOptions& options);
