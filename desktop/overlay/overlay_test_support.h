// An application state for the overlay's tests: an engine client that never starts a process,
// on a clock the test moves, over a scratch data directory; and front-end files from a map.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "desktop/app/app_state.h"
#include "desktop/engine_client/engine_client.h"
#include "desktop/engine_client/readers.h"
#include "desktop/overlay/obs_protocol.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::overlay::testing {

inline constexpr char kObsPage[] = R"(<!doctype html><div id="obs-root"></div>)";
inline constexpr char kMainPage[] = "\n  <!doctype html><title>main</title>";

class OverlayState {
 public:
  OverlayState() : dir_("overlay") {
    engine_client::EngineClient::Options options;
    options.clock = &clock;
    engine = engine_client::EngineClient::create(std::move(options));
    Settings settings;
    settings.controller_overlay.obs_enabled = true;
    state = std::make_unique<app::AppState>(engine, store::Store(dir_.path()),
                                            std::vector<std::string>{}, settings);
    files = {{"obs.html", kObsPage},
             {"index.html", kMainPage},
             {"assets/app.js", "console.log(1)"},
             {"assets/style.css", " \n body{}"},
             {"assets/pad.glb", std::string("glTF\x02\x00\x00\x00", 8)},
             {"assets/font.woff2", "wOF2"},
             {"assets/icon.svg", "<svg/>"},
             {"assets/page.js", "\t<html>"}};
  }

  // The lookup as the application context does it: an unknown name gives the main page.
  ObsApp app() const {
    return ObsApp{state->clone(), [files = files](std::string_view path) {
                    const auto found = files.find(std::string(path));
                    if (found != files.end()) return std::optional<std::string>(found->second);
                    const auto main = files.find("index.html");
                    return main == files.end() ? std::nullopt
                                               : std::optional<std::string>(main->second);
                  }};
  }

  void change_overlay(const std::function<void(ControllerOverlaySettings&)>& change) {
    std::lock_guard lock(state->settings->lock);
    change(state->settings->value.controller_overlay);
  }

  // A status arriving now, as the engine's reader stores it.
  void status_arrives(const protocol::Status& status, bool ready = true) {
    engine_client::handle_engine_event(
        *engine, protocol::StatusEvent{std::make_unique<protocol::Status>(status)});
    engine->update_snapshot([&](EngineSnapshot& s) { s.engine_ready = ready; });
  }

  platform::testing::FakeClock clock;
  std::shared_ptr<engine_client::EngineClient> engine;
  std::unique_ptr<app::AppState> state;
  std::map<std::string, std::string> files;

 private:
  platform::testing::ScratchDir dir_;
};

}  // namespace pivora::desktop::overlay::testing
