#pragma once

// The legacy import's two bodies: the preview converts the chosen JoyShockMapper files (or one
// older profile file that carries them) and hands back the line-by-line report; the import
// converts them again and stores the profile as a new one, optionally inside a game, once the
// engine accepts it and no measurement or binding capture runs, stopping a mapping that drives
// outputs first.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/jsm_import/records.h"

namespace pivora::desktop::commands {

inline constexpr char kNothingToMigrate[] = "没有可迁移的设置，请查看逐行报告";
inline constexpr char kFinishTurnMeasurement[] = "请先结束转角测量";

// Takes no lock and changes nothing.
std::expected<jsm_import::JsmConversion, std::string> preview_jsm(
    std::span<const jsm_import::JsmFile> files);

// Holds the control lock throughout. A failure before the mapping is stopped changes nothing; one
// after it leaves the mapping stopped and nothing stored.
std::expected<ProfileEntry, std::string> import_jsm(
    const app::AppState& state, std::span<const jsm_import::JsmFile> files, std::string_view name,
    const std::optional<std::string>& game_id, const std::optional<std::string>& new_game_name);

}  // namespace pivora::desktop::commands
