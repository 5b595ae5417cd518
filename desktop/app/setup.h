#pragma once

// The set-up step the shell runs once on its loop thread when the loop starts: the data
// directory and the profile store, the roll-back of an unfinished game import, the settings, the
// application state around a new engine client, the engine started under its lifecycle lock, and
// the background work (notice window, watchdog, the overlay task, policy). Only a data directory
// that cannot be resolved or a profile store that cannot be prepared stop the program; every
// other failure is recorded and start-up goes on.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "desktop/app/app_state.h"
#include "desktop/app/engine_host.h"
#include "desktop/engine_client/engine_client.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::app {

// Stack of the notice, watchdog and policy threads.
inline constexpr std::size_t kWorkerStackBytes = 2u << 20;

struct SetupOptions {
  std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
  std::function<std::expected<std::filesystem::path, std::string>()> resource_dir;
  // The engine integrity manifest `tessel` is checked against before every start.
  std::string engine_manifest;
  engine_client::Timing timing;
  platform::MonotonicClock* clock = nullptr;  // the system's when null
  std::shared_ptr<AppHooks> hooks;            // do-nothing hooks when null
  // The watchdog thread's body.
  std::function<void(std::shared_ptr<engine_client::EngineClient>)> watchdog;
};

// What set-up made that the exit handler needs.
struct Started {
  std::shared_ptr<ShellEngineHost> host;
  std::shared_ptr<engine_client::EngineClient> engine;
};

// The program's own options: its data directory, "resources" beside it, the manifest compiled
// into it, the system clock and the engine watchdog.
SetupOptions program_setup_options(std::string engine_manifest);

std::expected<void, std::string> setup_app(platform::Shell& shell, const SetupOptions& options,
                                           Started& started);

}  // namespace pivora::desktop::app
