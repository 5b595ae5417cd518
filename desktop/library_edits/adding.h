#pragma once

// Bringing a profile into the store: every way in (a template, a file, a share code, legacy
// files, a duplicate) ends in `add_new_profile`, which gives the profile a fresh id, writes its
// file and files it under the chosen game, all or nothing.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "records/profile.h"

namespace pivora::desktop::library_edits {

// Without a target game only the file is written and the settings are not touched. With one, the
// settings lock is held across the profile write and the settings save; a failed save removes the
// file again ("<save error> (<removal error>)" when that fails too). The caller holds the control
// lock.
std::expected<ProfileEntry, std::string> add_new_profile(
    const app::AppState& state, records::Profile profile, const std::optional<std::string>& game_id,
    const std::optional<std::string>& new_game_name);

// A copy of the stored profile `id` (or of the editor's unsaved `draft` of it, though the stored
// one must still load) named `name` trimmed, added at the end of the source's game.
std::expected<ProfileEntry, std::string> duplicate_profile(const app::AppState& state,
                                                           std::string_view id,
                                                           std::string_view name,
                                                           std::optional<records::Profile> draft);

}  // namespace pivora::desktop::library_edits
