// ulvane: loads the plug-ins by name and calls their exports as the host application does.
#include <CLI/CLI.hpp>
#include <csignal>

#include "host/convert_command.h"
#include "host/exchange_command.h"
#include "host/output.h"
#include "host/plugin_host.h"
#include "platform/host_os.h"
#include "ulvane_version.h"

int main(int argc, char** argv) {
  platform::SetBinaryStdio();
#ifdef SIGPIPE
  // A closed pipe is a write error that the commands report, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  HostOptions options;
  CLI::App app{"ulvane: run the Ulvane plug-ins from the command line"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "ulvane " ULVANE_VERSION);
  app.add_option(
      "--plugins", options.pluginDir,
      "Plug-in folder (default: $ULVANE_PLUGINS, else ../lib/ulvane, else this program's folder)");
  AddConvertCommands(app, options);
  AddExchangeCommands(app, options);
  int rc = 0;
  try {
    app.parse(argc, argv);
  } catch (const CLI::RuntimeError& done) {
    rc = done.get_exit_code();
  } catch (const CLI::ParseError& e) {
    rc = app.exit(e) == 0 ? 0 : 2;
  }
  if (!FinishStandardOutput() && rc == 0) rc = 1;
  return rc;
}
