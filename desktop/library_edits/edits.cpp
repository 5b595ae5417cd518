/*
 * Applies one library edit to a copy of the settings and commits that copy only once it has been
 * saved. The entry point takes the locks, makes the copy and dispatches on the edit's variant; the
 * helpers change the copy through references into its games and hand back an error text when they
 * refuse. Because a refusal drops the whole copy, a helper may stop halfway without undoing its
 * work. After the save, the rules before and after are compared for the engine's active profile,
 * and memory takes the copy last.
 */
#include "desktop/library_edits/edits.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "codec/utf8.h"
#include "desktop/store/library.h"
#include "pivora/platform/files.h"

namespace pivora::desktop::library_edits {

namespace {

using Outcome = std::expected<void, std::string>;

// The pointer leads into `settings.games`, so it holds only until that vector grows or loses an
// element.
std::expected<Game*, std::string> find_game(Settings& settings, std::string_view id) {
  const auto game = std::ranges::find(settings.games, id, &Game::id);
  if (game == settings.games.end()) return std::unexpected(store::kNoSuchGame);
  return &*game;
}

// Whether the profile's file can be opened: moving a profile whose file is gone would file a
// name the library cannot load.
Outcome check_profile_file(const app::AppState& state, std::string_view id) {
  auto path = state.profile_path(id);
  if (!path) return std::unexpected(path.error());
  // Opened as the store reads it: a named pipe or a link in its place cannot be loaded either.
  auto opened = platform::open_regular_file(*path);
  if (!opened) {
    const std::error_code& error = opened.error();
    // This error carries the path, as in "<path>: Not a regular file (named pipe)"; others carry
    // the system's number, as in "No such file or directory (os error 2)".
    if (error.category() == platform::not_regular_file_category()) {
      return std::unexpected(path->string() + ": " + error.message());
    }
    return std::unexpected(fmt::format("{} (os error {})", error.message(), error.value()));
  }
  return {};
}

Outcome move_profiles(const app::AppState& state, Settings& settings, const MoveProfiles& move) {
  if (move.profile_ids.empty()) return std::unexpected(kSelectProfilesFirst);
  auto target = store::resolve_target_game(settings, move.game_id, move.new_game_name);
  if (!target) return std::unexpected(target.error().message);
  for (const std::string& id : move.profile_ids) {
    if (auto usable = check_profile_file(state, id); !usable) return usable;
    // An empty target means the profile leaves every game. With A (a, b) and B (c), moving b and
    // then a to B leaves A empty and B as (c, b, a).
    for (Game& game : settings.games) {
      if (*target && game.id == **target) {
        store::add_profile(game, id);
      } else if (store::contains_profile(game, id)) {
        store::remove_profile(game, id);
      }
    }
    // Runs after the regrouping, so the game that now holds the selection is the one to remember
    // it.
    if (settings.selected_profile == id) store::set_last_profile(settings, id);
  }
  return {};
}

Outcome enable_rules(Settings& settings, const EnableGameRules& edit) {
  SwitchPolicy global = store::global_switch_policy(settings);
  auto game = find_game(settings, edit.id);
  if (!game) return std::unexpected(game.error());
  Game& found = **game;
  // The global rules are copied only when the game stores none: switching off keeps the stored
  // rules, and switching on again finds them.
  if (edit.enabled && !found.switching) {
    store::retain_profiles(global, found.profile_ids);
    found.switching = std::move(global);
  }
  found.use_game_rules = edit.enabled;
  return {};
}

Outcome apply_edit(const app::AppState& state, Settings& settings, const LibraryEdit& edit) {
  return std::visit(
      [&](const auto& change) -> Outcome {
        using T = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<T, MoveProfiles>) {
          return move_profiles(state, settings, change);
        } else if constexpr (std::is_same_v<T, EnableGameRules>) {
          return enable_rules(settings, change);
        } else {
          auto game = find_game(settings, change.id);
          if (!game) return std::unexpected(game.error());
          Game& found = **game;
          if constexpr (std::is_same_v<T, RenameGame>) {
            found.name = std::string(codec::trim_white_space(change.name));
          } else if constexpr (std::is_same_v<T, SetDefaultProfile>) {
            found.default_profile = change.profile_id;
          } else if constexpr (std::is_same_v<T, SetGameRules>) {
            if (!found.use_game_rules) return std::unexpected(kEnableGameRulesFirst);
            found.switching = change.switching;
          } else {
            // A variant added to `LibraryEdit` without a branch of its own stops the build here.
            static_assert(std::is_same_v<T, UngroupGame>);
            // Compares with `change.id`, not `found.id`: the erase moves later games down over
            // `found`, which would change the compared id midway.
            std::erase_if(settings.games, [&](const Game& g) { return g.id == change.id; });
          }
          return {};
        }
      },
      edit);
}

}  // namespace

std::expected<Settings, std::string> edit_game_library(const app::AppState& state,
                                                       const LibraryEdit& edit) {
  std::lock_guard control(*state.control_lock);
  std::lock_guard hold(state.settings->lock);
  Settings changed = state.settings->value;
  if (auto applied = apply_edit(state, changed, edit); !applied) {
    return std::unexpected(applied.error());
  }
  // Names and references are checked here too: a blank or taken name passes `apply_edit` and is
  // refused by the save.
  if (auto saved = state.save_settings(changed); !saved) return std::unexpected(saved.error());
  // The engine-state lock is taken and released inside snapshot(), before the next lock.
  const auto active = state.engine->snapshot().status.profile_id;
  // Needs the old settings, so it comes before the assignment below.
  if (store::switch_policy_changed(state.settings->value, changed, active)) {
    std::lock_guard forget(state.return_profile->lock);
    state.return_profile->value.reset();
  }
  state.settings->value = changed;
  return changed;
}

}  // namespace pivora::desktop::library_edits
