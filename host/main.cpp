// ulvane: loads the plug-ins by name and calls their exports as the host application does.
#include <CLI/CLI.hpp>

#include "host/convert_command.h"
#include "host/exchange_command.h"
#include "host/plugin_host.h"
#include "platform/host_os.h"
#include "ulvane_version.h"

int main(int argc, char** argv) {
  platform::SetBinaryStdio();
  HostOptions options;
  CLI::App app{"ulvane: run the Ulvane plug-ins from the command line"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "ulvane " ULVANE_VERSION);
  app.add_option(
      "--plugins", options.pluginDir,
      "Plug-in folder (default: $ULVANE_PLUGINS, else ../lib/ulvane, else this program's folder)");
  AddConvertCommands(app, options);
  AddExchangeCommands(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& done) {
    return done.get_exit_code();
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  return 0;
}
