#include "desktop/app/switch_targets.h"

#include <variant>

#include "desktop/store/library.h"

namespace pivora::desktop::app {

std::optional<std::string> resolve_switch_target(std::optional<std::string>& slot,
                                                 std::string_view current,
                                                 const SwitchTarget& target) {
  if (std::holds_alternative<NoSwitch>(target)) return std::nullopt;
  if (std::holds_alternative<RestoreSwitch>(target)) {
    std::optional<std::string> remembered = std::exchange(slot, std::nullopt);
    if (remembered && *remembered != current) return remembered;
    return std::nullopt;
  }
  const auto& profile = std::get<ProfileSwitch>(target).profile_id;
  if (profile == current) return std::nullopt;
  if (!slot) slot = std::string(current);
  return profile;
}

std::optional<std::string> cursor_switch_target(CursorChange change,
                                                std::optional<std::string>& return_profile,
                                                std::string_view current, const SwitchTarget& shown,
                                                const SwitchTarget& hidden) {
  if (change == CursorChange::none) return std::nullopt;
  return resolve_switch_target(return_profile, current,
                               change == CursorChange::shown ? shown : hidden);
}

bool game_lacks_profile(const std::optional<std::string>& game_id, SettingsCell& settings,
                        std::string_view profile_id) {
  if (!game_id) return false;
  std::lock_guard lock(settings.lock);
  for (const Game& game : settings.value.games) {
    if (game.id == *game_id && store::contains_profile(game, profile_id)) return false;
  }
  return true;
}

}  // namespace pivora::desktop::app
