// ulvane: loads the plug-ins by name and calls their exports as the host application does.
#include <CLI/CLI.hpp>

#include "host/convert_command.h"
#include "host/exchange_command.h"
#include "host/plugin_host.h"
#include "platform/host_os.h"

int main(int argc, char** argv) {
  platform::SetBinaryStdio();
  HostOptions options;
  CLI::App app{"ulvane: run the Ulvane plug-ins from the command line"};
  app.require_subcommand(1);
  app.add_option("--plugins", options.pluginDir,
                 "Plug-in folder (default: $ULVANE_PLUGINS, else the folder of this program)");
  AddConvertCommands(app, options);
  AddExchangeCommands(app, options);
  try {
    // Parsing also runs the chosen command, whose callback throws its exit code.
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& done) {
    // RuntimeError derives from ParseError, so its handler has to come first.
    return done.get_exit_code();
  } catch (const CLI::ParseError& e) {
    // Prints the help or error text; --help gives 0, and other parse errors become 2.
    int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  return 0;
}
