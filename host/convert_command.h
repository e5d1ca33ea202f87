#pragma once

#include <CLI/CLI.hpp>

#include "host/plugin_host.h"

// Adds "convert" and "codes" to the command line.
void AddConvertCommands(CLI::App& app, HostOptions& options);
