#pragma once

// The commands that change, copy or restore stored profiles: a new profile from a built-in
// template or from the user's text, saving an edited profile (re-applied when the engine runs
// it), deleting one with every setting that names it repaired, exporting one to a file the user
// chose, and putting back the backup copy of a profile or of "settings.json". Each but the export
// holds the control lock throughout, so their changes to the store never interleave.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/context/chosen_paths.h"

namespace pivora::desktop::commands {

inline constexpr char kUnknownTemplate[] = "未知配置模板";
inline constexpr char kProfileInUse[] = "请先停止或切换配置，再删除正在使用的配置";
inline constexpr char kSaveAsToml[] = "请保存为 .toml 文件";
inline constexpr char kStopBeforeSettingsRestore[] = "请先停止映射或观察，再恢复本机设置备份";

// The template `key` (compared exactly) checked like any profile text and named `name` trimmed;
// the "shooter" and "adventure" actions take English names in an English interface. Stored
// under a new id, in the chosen game if any.
std::expected<ProfileEntry, std::string> create_profile(
    const app::AppState& state, std::string_view name, std::string_view template_key,
    const std::optional<std::string>& game_id, const std::optional<std::string>& new_game_name);

// The user's profile text, checked, stored under a new id with the name it carries; a game
// header line in it is only a comment, the target comes from the arguments.
std::expected<ProfileEntry, std::string> import_profile(
    const app::AppState& state, std::string_view content, const std::optional<std::string>& game_id,
    const std::optional<std::string>& new_game_name);

// Refused while a binding capture or a turn measurement runs; a failed re-apply of the running
// profile is the reply's warning, not a failure.
std::expected<app::SaveProfileReply, std::string> save_profile(const app::AppState& state,
                                                               const ProfileEntry& entry);

// Refused for the profile the active engine runs. The settings without the profile are saved
// before its files are removed; when the removal fails while the file still exists, the old
// settings are saved again, so the settings never lose a profile that stays on disk.
std::expected<void, std::string> delete_profile(const app::AppState& state, std::string_view id);

// The stored profile as profile text, led by a line naming its game, written to `path`. Only a
// path a save dialog gave this run is written to, so a page cannot overwrite an arbitrary file.
std::expected<void, std::string> export_profile(const app::AppState& state,
                                                const context::ChosenPaths& chosen,
                                                std::string_view id, std::string_view path);

// "settings" (whatever profile has that id): "settings.json.bak" restored and put in force, the
// overlay applied to match (its failure is the reply; the restored settings stay). Any other id:
// the profile's ".bak" put back, the replaced file kept as ".rejected".
std::expected<void, std::string> restore_backup(const app::AppState& state, std::string_view id);

// The part of the path's file name after its last dot; none without a dot.
std::optional<std::string_view> file_extension(std::string_view path);

}  // namespace pivora::desktop::commands
