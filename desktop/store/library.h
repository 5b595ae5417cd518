#pragma once

// The game library inside the settings: games gain and lose profiles without breaking their
// defaults and own rules, a deleted profile leaves no reference behind, and the switching rules
// in force for a profile are its game's own or the global ones. Pure operations on a settings
// value; callers lock, check and save.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/settings/settings.h"
#include "desktop/store/store.h"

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

// A fresh id for a new profile or game: a random version-4 UUID, lower-case and hyphenated (36
// characters). Never compared with the ids in use: 122 random bits do not meet.
std::expected<std::string, Error> new_random_id();

inline constexpr char kNoSuchGame[] = "游戏不存在";
inline constexpr char kChooseOneTarget[] = "请选择一个目标游戏";

// The game a new or moved profile goes to: none when neither is given, the game with `game_id`,
// or a new game named `new_game_name` (trimmed, empty, no rules of its own) appended to the
// library. The new game's name is checked when the settings are.
std::expected<std::optional<std::string>, Error> resolve_target_game(
    Settings& settings, const std::optional<std::string>& game_id,
    const std::optional<std::string>& new_game_name);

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
