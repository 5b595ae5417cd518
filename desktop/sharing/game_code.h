#pragma once

// Game codes: a whole game of the library (name, every profile's file text, the default, the
// game's own switching rules with profiles named by index) as one share code, and its reading
// into a new game with fresh ids: a random UUID for the game and "<UUID>-<index>" for its
// profiles, so a code names no file of its own choosing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/snapshot.h"
#include "desktop/settings/settings.h"
#include "desktop/sharing/share_code.h"
#include "desktop/store/store.h"

namespace pivora::desktop::sharing {

struct GameBundleProfile {
  std::string name;
  records::GamepadTarget output = records::GamepadTarget::none;
  std::uint64_t layers = 0;  // the base layer counts
  bool operator==(const GameBundleProfile&) const = default;
};

struct GameBundlePreview {
  std::string name;  // untrimmed
  std::vector<GameBundleProfile> profiles;
  std::uint64_t default_profile = 0;
  bool use_game_rules = false;
  std::uint64_t custom_filters = 0;  // switched off in all the profiles together
  bool operator==(const GameBundlePreview&) const = default;
};

struct ImportedGame {
  Game game;
  std::vector<std::string> profiles;  // prepared texts, one per game.profile_ids entry
  GameBundlePreview preview;
};

// The stored game as a bundle; `draft` stands in for its stored profile of the same id.
std::expected<GameBundle, Error> build_game_bundle(const store::Store& store, const Game& game,
                                                   const std::optional<ProfileEntry>& draft);
// Prepares every profile text in place (custom filters off) and previews the bundle.
std::expected<GameBundlePreview, Error> check_game_bundle(GameBundle& bundle);
// The code as pasted, into a new game checked by the settings rules. Reads and writes no file.
std::expected<ImportedGame, Error> read_game_code(std::string_view code);

}  // namespace pivora::desktop::sharing
