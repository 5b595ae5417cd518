#pragma once

// The game library inside the settings: games gain and lose profiles without breaking their
// defaults and own rules, a deleted profile leaves no reference behind, and the switching rules
// in force for a profile are its game's own or the global ones. Pure operations on a settings
// value; callers lock, check and save.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/settings/settings.h"

namespace pivora::desktop::store {

bool contains_profile(const Game& game, std::string_view id);
// Appends a new member; the first member becomes the default.
void add_profile(Game& game, std::string_view id);
// Drops the member; a default moves to the first member left, a last profile is cleared, the
// game's own rules lose what targets it.
void remove_profile(Game& game, std::string_view id);
// Keeps the rules that target one of `ids`; cursor targets naming another profile become none.
void retain_profiles(SwitchPolicy& policy, std::span<const std::string> ids);

// The first game holding the profile remembers it as its last one.
void set_last_profile(Settings& settings, std::string_view id);
// Removes every reference to the profile: its game, the selection (the game's last, else default
// profile, else none), the global cursor targets, the older shortcut target and the rules.
void remove_profile(Settings& settings, std::string_view id);

SwitchPolicy global_switch_policy(const Settings& settings);

struct EffectiveSwitchPolicy {
  std::optional<std::string> game_id;  // the game whose own rules are in force
  SwitchPolicy policy;
};
// The rules in force for the profile (the selected one when none is given).
EffectiveSwitchPolicy effective_switch_policy(const Settings& settings,
                                              const std::optional<std::string>& profile_id);
// Whether the change alters the rules in force (the confirmation delay alone does not).
bool switch_policy_changed(const Settings& before, const Settings& after,
                           const std::optional<std::string>& profile_id);

}  // namespace pivora::desktop::store
