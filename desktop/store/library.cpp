/*
 * Edits the games and profile references held in a settings value and works out which switching
 * rules apply to a profile. Deleting a profile runs in two stages: the game drops the member and
 * repairs its own default, last profile and rules, then the settings read what the game has left
 * to choose the new selection and clear the global targets. The policy lookups copy rules out and
 * change nothing. A new game is added only once its id exists, so an error leaves the settings as
 * they were.
 */
#include "desktop/store/library.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "codec/utf8.h"
#include "codec/uuid.h"
#include "desktop/store/switching.h"
#include "pivora/platform/random.h"

namespace pivora::desktop::store {

namespace {

// Targets of the other kinds hold no profile id; get_if yields null for them and they stay as they
// are.
void clear_target(SwitchTarget& target, std::string_view id) {
  const auto* profile = std::get_if<ProfileSwitch>(&target);
  if (profile != nullptr && profile->profile_id == id) target = NoSwitch{};
}

}  // namespace

bool contains_profile(const Game& game, std::string_view id) {
  return std::find(game.profile_ids.begin(), game.profile_ids.end(), id) != game.profile_ids.end();
}

// Keeps the member list free of duplicates: adding a member again changes nothing, not even the
// default.
void add_profile(Game& game, std::string_view id) {
  if (contains_profile(game, id)) return;
  game.profile_ids.emplace_back(id);
  if (!game.default_profile) game.default_profile = std::string(id);
}

// The id is a view, so it must not point into the game's own strings, which change while it is
// still being compared.
void remove_profile(Game& game, std::string_view id) {
  std::erase(game.profile_ids, id);
  // Runs after the erase, so front() is a member that stays: {a, b, c} with default a becomes {b,
  // c} with default b.
  if (game.default_profile == id) {
    game.default_profile = game.profile_ids.empty()
                               ? std::nullopt
                               : std::optional<std::string>(game.profile_ids.front());
  }
  if (game.last_profile == id) game.last_profile.reset();
  if (game.switching) retain_profiles(*game.switching, game.profile_ids);
}

void retain_profiles(SwitchPolicy& policy, std::span<const std::string> ids) {
  const auto kept = [&](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::erase_if(policy.shortcut_rules,
                [&](const ShortcutRule& rule) { return !kept(rule.target); });
  // Pointers let one loop edit both fields in place. With no ids at all, both profile targets
  // become none and the rule list empties, while the enabled flag and the delay keep their values.
  for (SwitchTarget* target : {&policy.cursor_shown, &policy.cursor_hidden}) {
    const auto* profile = std::get_if<ProfileSwitch>(target);
    if (profile != nullptr && !kept(profile->profile_id)) *target = NoSwitch{};
  }
}

void set_last_profile(Settings& settings, std::string_view id) {
  for (Game& game : settings.games) {
    if (contains_profile(game, id)) {
      game.last_profile = std::string(id);
      return;
    }
  }
}

void remove_profile(Settings& settings, std::string_view id) {
  std::optional<std::string> replacement;
  for (Game& game : settings.games) {
    if (!contains_profile(game, id)) continue;
    remove_profile(game, id);
    // Read after the member is gone, so a last profile still set names another one. With {a, b, c}
    // and last c, removing b gives c; with last b it was just cleared, and default a is used.
    replacement = game.last_profile ? game.last_profile : game.default_profile;
    break;
  }
  if (settings.selected_profile == id) settings.selected_profile = replacement.value_or("");
  clear_target(settings.cursor_shown, id);
  clear_target(settings.cursor_hidden, id);
  if (settings.shortcut_profile == id) settings.shortcut_profile.reset();
  if (settings.shortcut_rules) {
    std::erase_if(*settings.shortcut_rules,
                  [&](const ShortcutRule& rule) { return rule.target == id; });
  }
}

SwitchPolicy global_switch_policy(const Settings& settings) {
  // Filled by position: the two cursor targets have the same type, so swapping them would still
  // compile.
  return SwitchPolicy{settings.cursor_enabled, settings.cursor_debounce_ms, settings.cursor_shown,
                      settings.cursor_hidden, effective_shortcut_rules(settings)};
}

EffectiveSwitchPolicy effective_switch_policy(const Settings& settings,
                                              const std::optional<std::string>& profile_id) {
  const std::string& profile = profile_id ? *profile_id : settings.selected_profile;
  for (const Game& game : settings.games) {
    // A game with its own rules switched off is passed over. The first one with them on that holds
    // the profile settles the search, even when it has no policy stored.
    if (!game.use_game_rules || !contains_profile(game, profile)) continue;
    if (game.switching) return {game.id, *game.switching};
    break;
  }
  return {std::nullopt, global_switch_policy(settings)};
}

bool switch_policy_changed(const Settings& before, const Settings& after,
                           const std::optional<std::string>& profile_id) {
  // Without a profile id each side uses its own selected profile, so a changed selection counts
  // only if it leads to other rules or another game.
  const EffectiveSwitchPolicy a = effective_switch_policy(before, profile_id);
  const EffectiveSwitchPolicy b = effective_switch_policy(after, profile_id);
  // Every compared part is compared whole; the delay before a cursor change is left out.
  return a.game_id != b.game_id || a.policy.cursor_enabled != b.policy.cursor_enabled ||
         a.policy.cursor_shown != b.policy.cursor_shown ||
         a.policy.cursor_hidden != b.policy.cursor_hidden ||
         a.policy.shortcut_rules != b.policy.shortcut_rules;
}

std::expected<std::string, Error> new_random_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (const std::uint32_t status = platform::system_random(bytes); status != 0) {
    return std::unexpected(Error(fmt::format("The system's random generator failed ({})", status)));
  }
  return codec::format_uuid(codec::uuid_v4(bytes));
}

std::expected<std::optional<std::string>, Error> resolve_target_game(
    Settings& settings, const std::optional<std::string>& game_id,
    const std::optional<std::string>& new_game_name) {
  if (game_id && new_game_name) return std::unexpected(Error(kChooseOneTarget));
  if (game_id) {
    const bool known =
        std::ranges::any_of(settings.games, [&](const Game& game) { return game.id == *game_id; });
    if (!known) return std::unexpected(Error(kNoSuchGame));
    return game_id;
  }
  if (!new_game_name) return std::nullopt;
  auto id = new_random_id();
  if (!id) return std::unexpected(std::move(id.error()));
  Game game;
  // Copied, because the same id is moved out as the result below.
  game.id = *id;
  game.name = std::string(codec::trim_white_space(*new_game_name));
  settings.games.push_back(std::move(game));
  return std::move(*id);
}

}  // namespace pivora::desktop::store
