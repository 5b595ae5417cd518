#include "desktop/app/setup.h"

#include <iostream>

#include "desktop/app/paths.h"
#include "desktop/engine_client/watchdog.h"
#include "desktop/store/pending_import.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"

namespace pivora::desktop::app {

SetupOptions program_setup_options(std::string engine_manifest) {
  SetupOptions options;
  options.data_dir = data_dir;
  options.resource_dir = engine_resource_dir;
  options.engine_manifest = std::move(engine_manifest);
  options.watchdog = engine_client::engine_watchdog;
  return options;
}

namespace {

std::expected<void, std::string> start_worker(std::function<void()> body) {
  auto thread = platform::start_thread("", kWorkerStackBytes, std::move(body));
  if (!thread) return std::unexpected(std::move(thread.error()));
  thread->detach();
  return {};
}

// The start-up overlay task: the overlay choices applied once, with the control lock held.
void apply_overlay_at_start(const AppState& state) try {
  std::lock_guard control(*state.control_lock);
  ControllerOverlaySettings overlay;
  {
    std::lock_guard settings(state.settings->lock);
    overlay = state.settings->value.controller_overlay;
  }
  if (auto failed = state.hooks->apply_overlay_settings(state, overlay)) {
    state.engine->push_log(std::move(*failed));
  }
} catch (const std::exception& e) {
  state.engine->push_log(std::string("overlay settings not applied: ") + e.what());
}

}  // namespace

std::expected<void, std::string> setup_app(platform::Shell& shell, const SetupOptions& options,
                                           Started& started) {
  auto dir = options.data_dir ? options.data_dir()
                              : std::expected<std::filesystem::path, std::string>(
                                    std::unexpected(std::string("no data directory")));
  if (!dir) return std::unexpected(std::move(dir.error()));
  const store::Store store(*dir);
  if (auto ready = store::ensure_store(store); !ready) {
    return std::unexpected(ready.error().render());
  }

  std::vector<std::string> warnings;
  if (auto rolled_back = store::discard_pending_game_import(store); !rolled_back) {
    warnings.push_back(rolled_back.error().render());
  }
  Settings settings;
  if (auto loaded = store::load_settings(store)) {
    settings = std::move(*loaded);
  } else {
    warnings.push_back(loaded.error().render());
    settings = Settings::default_record();
  }

  auto host = std::make_shared<ShellEngineHost>(shell);
  engine_client::EngineClient::Options engine_options;
  const auto resolved_dir = *dir;
  engine_options.paths.resource_dir = options.resource_dir;
  engine_options.paths.data_dir = [resolved_dir] {
    return std::expected<std::filesystem::path, std::string>(resolved_dir);
  };
  engine_options.paths.manifest = options.engine_manifest;
  engine_options.timing = options.timing;
  engine_options.host = host;
  engine_options.clock = options.clock;
  auto engine = engine_client::EngineClient::create(std::move(engine_options));
  started.host = host;
  started.engine = engine;

  AppState state(engine, store, std::move(warnings), std::move(settings), options.hooks);
  state.hooks->start_notice_window(shell, state);
  shell.manage(std::make_shared<AppState>(state.clone()));
  state.hooks->register_binding_windows(shell);

  {
    std::lock_guard lifecycle(engine->lifecycle());
    if (auto run = engine_client::start_engine(engine); !run) {
      engine->push_log(run.error());
      engine->set_status_message(run.error());
      // The window shows it once the front-end asks; a terminal shows it at once.
      std::cerr << "pivora: " << run.error() << std::endl;
    }
  }

  if (options.watchdog) {
    auto watched = start_worker([engine, body = options.watchdog] { body(engine); });
    if (!watched) return std::unexpected(std::move(watched.error()));
  }
  shell.runtime().spawn_blocking(
      [overlay_state = state.clone()] { apply_overlay_at_start(overlay_state); });
  state.hooks->start_policy_thread(std::move(state));
  return {};
}

}  // namespace pivora::desktop::app
