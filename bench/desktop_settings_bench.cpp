// The settings file with a large game library (50 games, each with three profiles and its own
// switching rules) read from its text and written back in the file layout, as the desktop
// program loads and saves "settings.json". The time per iteration is the time per file.

#include <string>

#include <benchmark/benchmark.h>

#include "desktop/settings/settings.h"

namespace {

using namespace pivora::desktop;

Settings library_settings() {
  Settings s;
  for (int g = 0; g < 50; ++g) {
    Game game;
    game.id = "game-" + std::to_string(g);
    game.name = "游戏 " + std::to_string(g);
    for (int p = 0; p < 3; ++p)
      game.profile_ids.push_back(game.id + "-profile-" + std::to_string(p));
    game.default_profile = game.profile_ids[0];
    game.last_profile = game.profile_ids[1];
    game.use_game_rules = true;
    SwitchPolicy policy;
    policy.cursor_enabled = true;
    policy.cursor_debounce_ms = 200;
    policy.cursor_shown = ProfileSwitch{game.profile_ids[2]};
    policy.cursor_hidden = RestoreSwitch{};
    policy.shortcut_rules.push_back(
        {KeyboardTrigger{Shortcut{"F8", true, false, false}}, game.profile_ids[1], true});
    policy.shortcut_rules.push_back({GamepadTrigger{"back+start"}, game.profile_ids[2], false});
    game.switching = policy;
    s.games.push_back(std::move(game));
  }
  s.calibrations["pad"] = {0.01f, -0.02f, 0.003f};
  s.motion_calibrations["pad"].accel_offset = {0.01f, 0.02f, -0.03f};
  return s;
}

void BM_ReadSettingsFile(benchmark::State& state) {
  const std::string text = library_settings().serialize_json_pretty();
  for (auto _ : state) {
    auto settings = Settings::deserialize_json(text);
    if (!settings) state.SkipWithError(settings.error().c_str());
    benchmark::DoNotOptimize(settings);
  }
  state.counters["bytes_per_file"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadSettingsFile)->Unit(benchmark::kMicrosecond);

void BM_WriteSettingsFile(benchmark::State& state) {
  const Settings settings = library_settings();
  for (auto _ : state) {
    std::string text = settings.serialize_json_pretty();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteSettingsFile)->Unit(benchmark::kMicrosecond);

}  // namespace
