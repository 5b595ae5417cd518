// `pivora`, the desktop program.
#include <memory>

#include "desktop/app/entry.h"
#include "desktop/commands/command_hooks.h"
#include "desktop/components/embedded_manifests.h"
#include "pivora/platform/processes.h"
#include "tavix/graph/modules/install_list.h"

int main() {
  using namespace pivora;
  // Ctrl-C and the system's request to end go through the loop's own exit, so the engine is
  // stopped the ordinary way. Set up first: the requests are blocked here and every thread
  // started later inherits that, the module install's own writer thread included (a thread that
  // did not block them would take a request and end the process at once).
  auto stop = std::make_shared<desktop::app::StopRelay>();
  // Peers of the page server, the engine's pipes and the windows all take descriptors: a session's
  // low default must not starve the program of them (the engine client's pipes for a restart
  // among them).
  (void)platform::raise_descriptor_limit();
  const bool stop_watched = platform::watch_stop_requests([stop] { stop->request(); }).has_value();
  // The motion previews tick the engine's motion graph in this process: the module registry is
  // filled before any thread that reads it starts, as the engine program does.
  tavix::graph::install_all_modules();
  auto options = desktop::app::program_entry_options(
      std::string(desktop::components::engine_integrity_manifest()));
  // The notice, the binding windows, the switching policy and the command surface take their
  // places in the program.
  options.setup.hooks = std::make_shared<desktop::commands::CommandHooks>(
      std::string(desktop::components::engine_integrity_manifest()),
      std::string(desktop::components::driver_installers_manifest()));
  if (stop_watched) options.stop = stop;
  return desktop::app::run_entry(std::move(options));
}
