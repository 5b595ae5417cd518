/*
 * Prepares a complete changed copy of the settings, checks it, writes the profile file, saves the
 * settings and only then replaces the settings in memory. An error at any step therefore leaves
 * the in-memory settings as they were. Duplicating loads the source, finds its game and hands the
 * copy to the same routine.
 */
#include "desktop/library_edits/adding.h"

#include <algorithm>
#include <mutex>

#include "codec/utf8.h"
#include "desktop/store/library.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"

namespace pivora::desktop::library_edits {

std::expected<ProfileEntry, std::string> add_new_profile(
    const app::AppState& state, records::Profile profile, const std::optional<std::string>& game_id,
    const std::optional<std::string>& new_game_name) {
  auto id = store::new_random_id();
  if (!id) return std::unexpected(id.error().message);
  ProfileEntry entry{std::move(*id), std::move(profile)};
  if (!game_id && !new_game_name) {
    if (auto written = state.write_profile(entry); !written) {
      return std::unexpected(written.error());
    }
    return entry;
  }

  std::lock_guard hold(state.settings->lock);
  // Work happens on a copy, so each early return below needs no undo in memory.
  Settings changed = state.settings->value;
  auto target = store::resolve_target_game(changed, game_id, new_game_name);
  if (!target) return std::unexpected(target.error().message);
  const auto game = std::ranges::find(changed.games, target->value_or(""), &Game::id);
  if (game == changed.games.end()) return std::unexpected(store::kNoSuchGame);
  store::add_profile(*game, entry.id);
  // Checked before the first write, so refused settings leave no profile file behind.
  if (auto checked = store::validate_settings(changed); !checked) {
    return std::unexpected(checked.error().render());
  }
  // The file goes first: saved settings should not name a profile that has no file.
  if (auto written = state.write_profile(entry); !written) return std::unexpected(written.error());
  if (auto saved = state.save_settings(changed); !saved) {
    auto removed = store::delete_profile_files(state.store, entry.id);
    if (!removed) return std::unexpected(saved.error() + " (" + removed.error().render() + ")");
    return std::unexpected(saved.error());
  }
  state.settings->value = std::move(changed);
  return entry;
}

std::expected<ProfileEntry, std::string> duplicate_profile(const app::AppState& state,
                                                           std::string_view id,
                                                           std::string_view name,
                                                           std::optional<records::Profile> draft) {
  std::lock_guard control(*state.control_lock);
  auto source = state.load_profile(id);
  if (!source) return std::unexpected(source.error());
  records::Profile copy = draft ? std::move(*draft) : std::move(source->profile);
  std::optional<std::string> game_id;
  {
    // The scope releases the settings lock before add_new_profile takes it again; holding it
    // across that call would lock the same mutex twice on one thread.
    std::lock_guard hold(state.settings->lock);
    const auto& games = state.settings->value.games;
    const auto game =
        std::ranges::find_if(games, [&](const Game& g) { return store::contains_profile(g, id); });
    if (game != games.end()) game_id = game->id;
  }
  // Replaces the name the draft or the source carried.
  copy.name = std::string(codec::trim_white_space(name));
  return add_new_profile(state, std::move(copy), game_id, std::nullopt);
}

}  // namespace pivora::desktop::library_edits
