/*
 * Turns a game with its profiles into a self-contained bundle, and a share code back into a game.
 * Inside a bundle, profiles are named by their position in the list, so no local id travels with
 * it; importing maps the positions to fresh ids. Imported text passes through decoding, parsing
 * and check_game_bundle before any id is made, and the finished game must also pass the settings
 * check.
 */
#include "desktop/sharing/game_code.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "codec/utf8.h"
#include "desktop/records/arguments.h"
#include "desktop/store/library.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"
#include "records/profile_toml.h"

namespace pivora::desktop::sharing {

namespace {

constexpr std::string_view kBadReference = "游戏引用的配置无效";
constexpr std::string_view kForeignTarget = "切换目标必须属于当前游戏";
constexpr std::string_view kBadBundle = "整组配置码格式无效";

std::unexpected<Error> fail(std::string_view message) {
  return std::unexpected(Error(std::string(message)));
}

// Rewrites every profile reference of the policy (the cursor targets naming a profile, then
// each rule's target); `map` gives the new text or nothing when the reference is refused.
template <class Map>
std::expected<void, Error> rewrite_references(SwitchPolicy& policy, Map map) {
  // Cursor targets of another kind stay as they are. A refusal partway leaves earlier references
  // already rewritten, so a caller must drop the policy on failure, as both callers here do by
  // returning the error.
  for (SwitchTarget* target : {&policy.cursor_shown, &policy.cursor_hidden}) {
    if (auto* profile = std::get_if<ProfileSwitch>(target)) {
      auto mapped = map(profile->profile_id);
      if (!mapped) return fail(kForeignTarget);
      profile->profile_id = std::move(*mapped);
    }
  }
  for (ShortcutRule& rule : policy.shortcut_rules) {
    auto mapped = map(rule.target);
    if (!mapped) return fail(kForeignTarget);
    rule.target = std::move(*mapped);
  }
  return {};
}

// An index reference: an optional "+", then ASCII digits only, below 2^64.
std::optional<std::uint64_t> read_index(std::string_view text) {
  // from_chars takes no plus sign, so one is removed by hand; "++1" still fails on the second.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both checks are needed: "12x" parses as 12 without an error but stops before the end, while
  // 2^64 reaches the end with a range error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// With profile ids a, b, c and default b, the bundle's default is 1 and a switch to c is written
// as "2". The draft stands in for the stored file of the profile with the same id; a draft whose
// id is not in the game's list has no effect.
std::expected<GameBundle, Error> build_game_bundle(const store::Store& store, const Game& game,
                                                   const std::optional<ProfileEntry>& draft) {
  const auto& ids = game.profile_ids;
  const auto index_of = [&](std::string_view id) -> std::optional<std::size_t> {
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(at - ids.begin());
  };
  const auto default_index = game.default_profile ? index_of(*game.default_profile) : std::nullopt;
  // Refuses a missing default as well as one outside the list, and so also a game without
  // profiles.
  if (!default_index) return fail(kBadReference);
  // The switching policy is copied here, so the rewrite below leaves the caller's game untouched.
  GameBundle bundle{game.name, {}, *default_index, game.use_game_rules, game.switching};
  const auto reference = [&](std::string_view id) -> std::optional<std::string> {
    const auto index = index_of(id);
    if (!index) return std::nullopt;
    return std::to_string(*index);
  };
  if (bundle.switching) {
    if (auto rewritten = rewrite_references(*bundle.switching, reference); !rewritten) {
      return std::unexpected(rewritten.error());
    }
  }
  std::uint64_t total = 0;
  for (const std::string& id : ids) {
    std::string text;
    if (draft && draft->id == id) {
      auto written = serialize_profile_toml(draft->profile);
      if (!written) return std::unexpected(Error(std::move(written.error())));
      text = std::move(*written);
    } else {
      auto path = store::profile_path(store, id);
      if (!path) return std::unexpected(path.error());
      auto read = records::read_text_file(*path);
      if (!read) return std::unexpected(store::file_error(read.error()));
      text = std::move(*read);
    }
    total += text.size();
    // The limit applies to the sum of all profile texts and is tested before each is added, so an
    // oversized game stops early. A sum exactly at the limit passes.
    if (total > kGameCodec.max_text_bytes) return fail(kGameCodec.limit_message);
    bundle.profiles.push_back(std::move(text));
  }
  return bundle;
}

// Changes the bundle as it checks it: each profile text is replaced by its prepared form, which is
// what an import then hands on. After an error the earlier profiles may already be replaced.
std::expected<GameBundlePreview, Error> check_game_bundle(GameBundle& bundle) {
  if (bundle.default_profile >= bundle.profiles.size()) return fail(kBadReference);
  GameBundlePreview preview{bundle.name, {}, bundle.default_profile, bundle.use_game_rules, 0};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < bundle.profiles.size(); ++i) {
    // The lambda joins parsing and preparing into one result, so an error from either gets the
    // same message with the profile's number, counted from 1.
    auto prepared = [&]() -> std::expected<PreparedProfile, Error> {
      auto profile = records::parse_profile_toml(bundle.profiles[i]);
      if (!profile) return std::unexpected(profile.error());
      return prepare_shared_profile(std::move(*profile));
    }();
    if (!prepared) {
      return fail(fmt::format("第 {} 份配置无效：{}", i + 1, prepared.error().render()));
    }
    // Counts the prepared text, since that is what the bundle keeps and its size may differ from
    // the received one.
    total += prepared->text.size();
    if (total > kGameCodec.max_text_bytes) return fail(kGameCodec.limit_message);
    bundle.profiles[i] = std::move(prepared->text);
    preview.profiles.push_back({prepared->profile.name, prepared->profile.virtual_gamepad,
                                prepared->profile.layers.size() + 1});
    preview.custom_filters += prepared->custom_filters;
  }
  return preview;
}

// The order matters: the ids must exist before the default and the switch targets can be mapped to
// them, and the game must be complete before it is validated.
std::expected<ImportedGame, Error> read_game_code(std::string_view code) {
  auto text = decode_share_code(kGameCodec, code);
  if (!text) return std::unexpected(text.error());
  auto bundle = GameBundle::deserialize_json(*text);
  if (!bundle) return std::unexpected(Error::wrap(std::string(kBadBundle), Error(bundle.error())));
  auto preview = check_game_bundle(*bundle);
  if (!preview) return std::unexpected(preview.error());

  auto game_id = store::new_random_id();
  if (!game_id) return std::unexpected(game_id.error());
  Game game;
  game.id = *game_id;
  for (std::size_t i = 0; i < bundle->profiles.size(); ++i) {
    // Ids follow bundle order: three profiles get the game id with -0, -1 and -2, so entry i here
    // belongs to text i in the returned profiles.
    game.profile_ids.push_back(fmt::format("{}-{}", game.id, i));
  }
  if (bundle->default_profile >= game.profile_ids.size()) return fail(kBadReference);
  game.default_profile = game.profile_ids[bundle->default_profile];
  if (bundle->switching) {
    const auto by_index = [&](std::string_view reference) -> std::optional<std::string> {
      const auto index = read_index(reference);
      // With three profiles "2" maps to the last one, and "3" is refused like text that is no
      // number.
      if (!index || *index >= game.profile_ids.size()) return std::nullopt;
      return game.profile_ids[*index];
    };
    if (auto rewritten = rewrite_references(*bundle->switching, by_index); !rewritten) {
      return std::unexpected(rewritten.error());
    }
  }
  game.name = std::string(codec::trim_white_space(bundle->name));
  game.use_game_rules = bundle->use_game_rules;
  game.switching = std::move(bundle->switching);

  // The settings check takes whole settings, so a copy of the game is put into default ones just
  // for this call; the original is still there to be moved into the result.
  Settings frame = Settings::default_record();
  frame.games.push_back(game);
  if (auto checked = store::validate_settings(frame); !checked) {
    return std::unexpected(checked.error());
  }
  return ImportedGame{std::move(game), std::move(bundle->profiles), std::move(*preview)};
}

}  // namespace pivora::desktop::sharing
