/*
 * Takes a settings record through checks that need the profile files, then through comparisons
 * with the settings in force, and last through the overlay, the file and memory. The control lock
 * is held from start to end, while the settings lock is released around every overlay hook, so the
 * owned members are merged a second time after it. A refusal before the overlay step leaves
 * overlay, file and memory as they were.
 */
#include "desktop/commands/settings_save.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "desktop/notice/notice.h"
#include "desktop/store/library.h"
#include "desktop/store/settings_store.h"
#include "desktop/store/switching.h"
#include "engine/shortcut_rules.h"

namespace pivora::desktop::commands {

namespace {

// The members other commands change while the settings page is open.
void keep_owned_members(const Settings& current, Settings& settings) {
  settings.calibrations = current.calibrations;
  settings.motion_calibrations = current.motion_calibrations;
  settings.selected_profile = current.selected_profile;
  settings.device_path = current.device_path;
}

// Loads each profile only to learn whether it loads; the result is dropped. The rules are
// validated before their targets are loaded, so a rule error is reported ahead of a missing
// target.
std::expected<void, std::string> check_targets_load(const app::AppState& state,
                                                    const Settings& settings) {
  for (const SwitchTarget* target : {&settings.cursor_shown, &settings.cursor_hidden}) {
    // Other kinds of target, such as RestoreSwitch, name no profile and have nothing to load.
    if (const auto* profile = std::get_if<ProfileSwitch>(target)) {
      if (auto loaded = state.load_profile(profile->profile_id); !loaded) {
        return std::unexpected(loaded.error());
      }
    }
  }
  const auto rules = store::effective_shortcut_rules(settings);
  if (auto valid = engine::validate_shortcut_rules(rules); !valid) {
    return std::unexpected(valid.error().render());
  }
  std::set<std::string> loaded_targets;
  for (const auto& rule : rules) {
    // Rules often share a target: 64 rules for one profile load it once here.
    if (!loaded_targets.insert(rule.target).second) continue;
    if (auto loaded = state.load_profile(rule.target); !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  return {};
}

}  // namespace

std::expected<Settings, std::string> save_settings(const app::AppState& state, Settings settings) {
  std::lock_guard control(*state.control_lock);
  if (auto checked = check_targets_load(state, settings); !checked) {
    return std::unexpected(checked.error());
  }

  std::unique_lock lock(state.settings->lock);
  const Settings& current = state.settings->value;
  const bool display_sync_changed = settings.mouse_display_sync != current.mouse_display_sync;
  const bool output_changed = settings.output_backend != current.output_backend ||
                              settings.gamepad_backend != current.gamepad_backend ||
                              settings.auto_hide != current.auto_hide;
  if (display_sync_changed && state.engine_active()) {
    // Tested first, so a record that changes both display sync and the output gets this text.
    return std::unexpected(kStopBeforeDisplaySync);
  }
  if (output_changed && state.engine_active()) return std::unexpected(kStopBeforeBackendChange);
  settings.games = current.games;
  keep_owned_members(current, settings);
  const auto running = state.engine->snapshot().status.profile_id;
  // Must be worked out before memory is replaced: `current` refers to that same object and would
  // then show no difference.
  const bool switching_changed = store::switch_policy_changed(current, settings, running);
  if (auto valid = store::validate_settings(settings); !valid) {
    return std::unexpected(valid.error().render());
  }

  // A copy, since the value behind `current` can change once the lock is released.
  const ControllerOverlaySettings old_overlay = current.controller_overlay;
  const bool overlay_changed = settings.controller_overlay != old_overlay;
  if (overlay_changed) {
    // A hook may take the settings lock itself, which would deadlock if it were still held here.
    lock.unlock();
    if (auto failed = state.hooks->apply_overlay_settings(state, settings.controller_overlay)) {
      (void)state.hooks->apply_overlay_settings(state, old_overlay);
      return std::unexpected(std::move(*failed));
    }
    lock.lock();
    // They may have changed while the overlay was applied.
    keep_owned_members(state.settings->value, settings);
  }

  if (auto saved = state.save_settings(settings); !saved) {
    lock.unlock();
    if (overlay_changed) (void)state.hooks->apply_overlay_settings(state, old_overlay);
    return std::unexpected(saved.error());
  }
  state.settings->value = settings;
  if (!settings.overlay_enabled) notice::reset_configuration_notice(*state.notice);
  // A profile waiting to be returned to belongs to the old switching rules.
  if (switching_changed) {
    std::lock_guard hold(state.return_profile->lock);
    state.return_profile->value.reset();
  }
  return settings;
}

}  // namespace pivora::desktop::commands
