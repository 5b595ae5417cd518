#pragma once

// The profile an automatic switch goes to: a configured target resolved against the profile the
// engine runs and the remembered return profile, the cursor's targets, and the check that a
// game's own rules stay inside that game.

#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/settings/settings.h"

namespace pivora::desktop::app {

// What the cursor's visibility did since it was last confirmed.
enum class CursorChange { none, shown, hidden };

// None: nothing, the slot unchanged. Restore: the remembered profile when it differs from the
// current one; the slot is emptied either way. A profile: that profile unless it is the current
// one, remembering the current profile when nothing was remembered.
std::optional<std::string> resolve_switch_target(std::optional<std::string>& slot,
                                                 std::string_view current,
                                                 const SwitchTarget& target);

// The target configured for the cursor's new state, resolved as above; none without a change.
std::optional<std::string> cursor_switch_target(CursorChange change,
                                                std::optional<std::string>& return_profile,
                                                std::string_view current, const SwitchTarget& shown,
                                                const SwitchTarget& hidden);

// Whether a switch must stay out: a game's rules are in force (a game id) and no game with that
// id lists the profile. Takes the settings lock.
bool game_lacks_profile(const std::optional<std::string>& game_id, SettingsCell& settings,
                        std::string_view profile_id);

}  // namespace pivora::desktop::app
