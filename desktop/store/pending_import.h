#pragma once

// A game imported from a game code is stored as one transaction: the complete new settings go to
// "pending-game-import.json" first, then the game's profile files, then that file moves over
// "settings.json". A manifest found later means an unfinished import, rolled back by deleting the
// files it names and then the manifest.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/settings.h"
#include "desktop/store/store.h"

namespace pivora::desktop::store {

// The game's id is a UUID and profile i is "<the UUID, lower-case and hyphenated>-<i>"; at least
// one profile. Only such ids reach the file system from a code or a manifest.
std::expected<void, Error> check_imported_ids(const Game& game);

// The last game of the manifest, none without a manifest.
std::expected<std::optional<Game>, Error> read_pending_game_import(const Store& store);

// Deletes the pending import's profile files (missing ones are no failure), then the manifest.
std::expected<void, Error> discard_pending_game_import(const Store& store);

// Stores `game` with its profile texts (one per profile id) as the last game of `settings`; on
// success `settings` is the new record, on failure it and the files are as they were.
std::expected<void, Error> commit_game_import(const Store& store, Settings& settings, Game game,
                                              const std::vector<std::string>& texts);

}  // namespace pivora::desktop::store
