/*
 * Changes the profile store and keeps the settings that refer to it in step. Where several locks
 * are needed, the control lock is taken first, then the settings lock, then the return profile's
 * lock; the export takes only the settings lock. Settings are replaced in memory only after the
 * store has saved or restored them, under the settings lock, so other holders of that lock do not
 * see a half-made change. Typed store errors are rendered to text before they leave.
 */
#include "desktop/commands/profile_files.h"

#include <mutex>
#include <utility>

#include "codec/utf8.h"
#include "desktop/commands/profile_templates.h"
#include "desktop/engine_client/error_texts.h"
#include "desktop/library_edits/adding.h"
#include "desktop/notice/notice.h"
#include "desktop/records/arguments.h"
#include "desktop/sharing/share_code.h"
#include "desktop/store/library.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"
#include "engine/engine.h"

namespace pivora::desktop::commands {

namespace {

// Clears the value whichever profile it names. It takes its lock inside the settings lock when
// called from delete_profile.
void forget_return_profile(const app::AppState& state) {
  std::lock_guard hold(state.return_profile->lock);
  state.return_profile->value.reset();
}

// An engine that is not active counts as running nothing, and its snapshot is not consulted.
std::optional<std::string> running_profile(const app::AppState& state) {
  if (!state.engine_active()) return std::nullopt;
  return state.engine->snapshot().status.profile_id;
}

// The result points into `settings`, so it is valid only while that object lives unchanged:
// callers pass a local copy or hold the settings lock. The first game that lists the profile wins.
const Game* game_holding(const Settings& settings, std::string_view id) {
  for (const auto& game : settings.games) {
    if (store::contains_profile(game, id)) return &game;
  }
  return nullptr;
}

// The profile selected after `id` is deleted: the one the repaired settings select when it is
// stored, else a stored one of the deleted profile's game, else any other stored one, else none.
std::expected<std::string, std::string> next_selection(const app::AppState& state,
                                                       const Settings& current,
                                                       const Settings& repaired,
                                                       std::string_view id) {
  // The files of `id` are still on disk at this point, so the listing can contain it and the
  // searches below have to skip it.
  auto listed = store::list_profiles(state.store);
  if (!listed) return std::unexpected(listed.error().render());
  const auto& entries = listed->entries;
  for (const auto& entry : entries) {
    if (!repaired.selected_profile.empty() && entry.id == repaired.selected_profile &&
        entry.id != id) {
      return entry.id;
    }
  }
  std::optional<ProfileEntry> chosen;
  // Looks in the settings from before the repair, because the repaired ones no longer tie `id` to
  // its game. If a game holds A and B and A is deleted, a stored B is chosen.
  if (const Game* game = game_holding(current, id)) {
    for (const auto& entry : entries) {
      if (entry.id != id && store::contains_profile(*game, entry.id)) {
        chosen = entry;
        break;
      }
    }
  }
  chosen = engine_client::first_other_profile(std::move(chosen), entries, id);
  // An empty string stands for no selection.
  return chosen ? chosen->id : std::string();
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view path) {
  // The folder part is cut off first so that a dot in a folder name does not count: "a.b/profile"
  // has no extension. Both separators are recognised. "x.tar.toml" gives "toml", and "name." gives
  // an empty extension, which is different from none.
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

std::expected<ProfileEntry, std::string> create_profile(
    const app::AppState& state, std::string_view name, std::string_view template_key,
    const std::optional<std::string>& game_id, const std::optional<std::string>& new_game_name) {
  std::lock_guard control(*state.control_lock);
  const auto text = profile_template_text(template_key);
  if (!text) return std::unexpected(kUnknownTemplate);
  auto profile = engine::parse_and_check_profile(*text);
  if (!profile) return std::unexpected(profile.error().render());
  if (template_has_english_action_names(template_key)) {
    bool english = false;
    {
      // Locked only long enough to read the language; the lock is free again before the profile is
      // added below.
      std::lock_guard settings(state.settings->lock);
      english = state.settings->value.language == Language::en;
    }
    if (english) use_english_action_names(*profile);
  }
  // Replaces the template's own name.
  profile->name = std::string(codec::trim_white_space(name));
  return library_edits::add_new_profile(state, std::move(*profile), game_id, new_game_name);
}

std::expected<ProfileEntry, std::string> import_profile(
    const app::AppState& state, std::string_view content, const std::optional<std::string>& game_id,
    const std::optional<std::string>& new_game_name) {
  std::lock_guard control(*state.control_lock);
  auto profile = engine::parse_and_check_profile(content);
  if (!profile) return std::unexpected(profile.error().render());
  return library_edits::add_new_profile(state, std::move(*profile), game_id, new_game_name);
}

std::expected<app::SaveProfileReply, std::string> save_profile(const app::AppState& state,
                                                               const ProfileEntry& entry) {
  std::lock_guard control(*state.control_lock);
  return state.save_profile_checked(entry);
}

std::expected<void, std::string> delete_profile(const app::AppState& state, std::string_view id) {
  std::lock_guard control(*state.control_lock);
  // Checked under the control lock and before anything is written.
  if (const auto running = running_profile(state); running && *running == id) {
    return std::unexpected(kProfileInUse);
  }
  // Resolved before any change, so a refused id leaves everything as it was. The path is needed
  // again after a failed removal.
  auto path = state.profile_path(id);
  if (!path) return std::unexpected(path.error());

  // Held to the end, so the saved file, the value in memory and the possible way back are one step
  // for others that take this lock. `current` is the copy to go back to.
  std::lock_guard settings(state.settings->lock);
  const Settings current = state.settings->value;
  Settings repaired = current;
  store::remove_profile(repaired, id);
  // The selection is chosen anew only when the deleted profile was the selected one.
  if (current.selected_profile == id) {
    auto next = next_selection(state, current, repaired, id);
    if (!next) return std::unexpected(next.error());
    repaired.selected_profile = std::move(*next);
  }
  // Saved before the files go: if this fails, the profile is still stored and memory is unchanged.
  if (auto saved = state.save_settings(repaired); !saved) return saved;

  // Takes over the repaired settings in memory. It captures by reference and relies on the
  // settings lock held by this function, so it must be called before returning.
  auto install = [&] {
    state.settings->value = repaired;
    forget_return_profile(state);
  };
  auto removed = store::delete_profile_files(state.store, id);
  if (removed) {
    install();
    return {};
  }
  const std::string failure = removed.error().render();
  // Two levels: whether the question could be answered, and the answer. If it could not be
  // answered, the file is taken to be still there and the old settings are saved again.
  const auto still_there = store::path_exists(*path);
  if (still_there && !*still_there) {
    // Only the backup copy stayed: the profile is gone, so the saved settings are right.
    install();
    return std::unexpected(failure);
  }
  if (auto restored = state.save_settings(current); !restored) {
    // The file on disk names the profile no more; memory follows it.
    install();
    // Both texts are reported, as "removal failure (restore failure)".
    return std::unexpected(failure + " (" + restored.error() + ")");
  }
  // The old settings are on disk again and memory was never changed, so there is nothing to
  // install.
  return std::unexpected(failure);
}

std::expected<void, std::string> export_profile(const app::AppState& state,
                                                const context::ChosenPaths& chosen,
                                                std::string_view id, std::string_view path) {
  auto entry = state.load_profile(id);
  if (!entry) return std::unexpected(entry.error());
  // Compared by exact case, so "TOML" is refused, and so is a name without a dot.
  if (file_extension(path) != std::optional<std::string_view>("toml")) {
    return std::unexpected(kSaveAsToml);
  }
  // The write uses the destination returned here, not the `path` argument.
  auto destination = chosen.require(path, platform::ChosenKind::save);
  if (!destination) return std::unexpected(destination.error());
  auto text = serialize_profile_toml(entry->profile);
  if (!text) return std::unexpected(text.error());

  // Held through the write. A profile that no game lists leaves `game_name` empty.
  std::lock_guard settings(state.settings->lock);
  std::optional<std::string> game_name;
  if (const Game* game = game_holding(state.settings->value, id)) game_name = game->name;
  auto headed = sharing::prepend_game_header(*text, game_name);
  if (!headed) return std::unexpected(headed.error().render());
  if (auto written = state.store.write(*destination, *headed); !written) {
    return std::unexpected(written.error().render());
  }
  return {};
}

std::expected<void, std::string> restore_backup(const app::AppState& state, std::string_view id) {
  std::lock_guard control(*state.control_lock);
  // Any id but "settings" returns inside this branch, so the engine check and the overlay step
  // below apply to the settings alone.
  if (id != "settings") {
    auto restored = store::restore_profile_backup(state.store, id);
    if (!restored) return std::unexpected(restored.error().render());
    return {};
  }
  if (state.engine_active()) return std::unexpected(kStopBeforeSettingsRestore);
  // Copied out so that the overlay is applied after the settings lock is released; a hook that
  // takes that lock itself would otherwise block on it.
  ControllerOverlaySettings overlay;
  {
    std::lock_guard settings(state.settings->lock);
    auto restored = store::restore_settings_backup(state.store);
    if (!restored) return std::unexpected(restored.error().render());
    if (!restored->overlay_enabled) notice::reset_configuration_notice(*state.notice);
    // Has to come before the move on the next line, which leaves `restored` without its contents.
    overlay = restored->controller_overlay;
    state.settings->value = std::move(*restored);
  }
  // The hook returns a text on failure and nothing on success, so a true value here means it
  // failed.
  if (auto failed = state.hooks->apply_overlay_settings(state, overlay)) {
    return std::unexpected(std::move(*failed));
  }
  return {};
}

}  // namespace pivora::desktop::commands
