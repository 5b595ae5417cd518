/*
 * Stores an imported game so that it either becomes part of the library as a whole or can be
 * undone. A commit first clears any earlier unfinished import, makes its checks, and writes the
 * manifest before the first profile file. Moving the manifest over the settings file is the step
 * that completes the import; the caller's settings change only after it. Roll-back reads the
 * manifest from disk, so it works the same after a failed commit as on a later start.
 */
#include "desktop/store/pending_import.h"

#include <fmt/format.h>

#include "codec/uuid.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"

namespace pivora::desktop::store {

namespace {

constexpr std::string_view kInvalidManifest = "Invalid game import manifest";

std::unexpected<Error> fail(std::string_view message) {
  return std::unexpected(Error(std::string(message)));
}

// The profile files, the backup, then the move that completes the import.
std::expected<void, Error> write_game_import_files(const Store& store, const Game& game,
                                                   const std::vector<std::string>& texts) {
  // Needs at least as many profile ids as texts, which the commit has checked. A failure stops
  // here and leaves earlier files for the caller to roll back.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto path = profile_path(store, game.profile_ids[i]);
    if (!path) return std::unexpected(path.error());
    if (auto saved = store.write(*path, texts[i]); !saved) return std::unexpected(saved.error());
  }
  // Must come before the move, which replaces the settings file the backup is taken from.
  if (auto backup = backup_settings_file(store); !backup) return backup;
  if (auto moved = store.files().replace(store.pending_import(), store.settings_file()); !moved) {
    return std::unexpected(file_error(moved.error()));
  }
  return {};
}

}  // namespace

std::expected<void, Error> check_imported_ids(const Game& game) {
  const auto uuid = codec::parse_uuid(game.id);
  if (!uuid) return fail(codec::uuid_parse_failure(game.id));
  if (game.profile_ids.empty()) return fail(kInvalidManifest);
  // The id may be in another form the parser takes, but members must match the formatted one
  // exactly. Comparing with the index also rules out gaps, duplicates and another order: the
  // second member has to end in "-1".
  const std::string base = codec::format_uuid(*uuid);
  for (std::size_t i = 0; i < game.profile_ids.size(); ++i) {
    if (game.profile_ids[i] != fmt::format("{}-{}", base, i)) return fail(kInvalidManifest);
  }
  return {};
}

std::expected<std::optional<Game>, Error> read_pending_game_import(const Store& store) {
  auto exists = path_exists(store.pending_import());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::nullopt;
  auto text = records::read_text_file(store.pending_import());
  if (!text) return std::unexpected(file_error(text.error()));
  auto settings = settings_from_json(*text);
  if (!settings) return std::unexpected(settings.error());
  if (settings->games.empty()) return fail("Missing game import manifest");
  // The commit appends the imported game, so it is the last one in the manifest.
  Game game = std::move(settings->games.back());
  if (auto checked = check_imported_ids(game); !checked) return std::unexpected(checked.error());
  return game;
}

std::expected<void, Error> discard_pending_game_import(const Store& store) {
  auto pending = read_pending_game_import(store);
  if (!pending) return std::unexpected(pending.error());
  // Tests the inner optional: no manifest means there is nothing to undo.
  if (!*pending) return {};
  for (const std::string& id : (*pending)->profile_ids) {
    auto path = profile_path(store, id);
    if (!path) return std::unexpected(path.error());
    auto removed = store.files().remove(*path);
    if (!removed && removed.error().code != std::errc::no_such_file_or_directory) {
      return std::unexpected(file_error(removed.error()));
    }
  }
  // Last, because the manifest is the only list of the staged files. If deleting one of them
  // fails, it stays and a later call can try again.
  if (auto removed = store.remove(store.pending_import()); !removed)
    return std::unexpected(removed.error());
  return {};
}

std::expected<void, Error> commit_game_import(const Store& store, Settings& settings, Game game,
                                              const std::vector<std::string>& texts) {
  // Writing a new manifest over an old one would lose track of the files the old one names.
  if (auto discarded = discard_pending_game_import(store); !discarded) return discarded;
  if (auto checked = check_imported_ids(game); !checked) return checked;
  if (texts.size() != game.profile_ids.size()) return fail("Missing game profiles");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto path = profile_path(store, game.profile_ids[i]);
    if (!path) return std::unexpected(path.error());
    auto exists = path_exists(*path);
    if (!exists) return std::unexpected(exists.error());
    // Roll-back deletes each file the manifest names, so a file that was there before must be
    // refused here, or a failed import would delete it.
    if (*exists) return fail("Imported profile ID already exists");
    if (texts[i].size() > records::kProfileSizeLimit) return fail("配置文件超过 512 KB");
  }
  // Work goes on in a copy, so an early return leaves the caller's settings alone.
  Settings next = settings;
  next.games.push_back(std::move(game));
  auto text = to_checked_json(next);
  if (!text) return std::unexpected(text.error());
  if (auto kept = keep_rejected_settings(store); !kept) return kept;
  if (auto saved = store.write(store.pending_import(), *text); !saved)
    return std::unexpected(saved.error());
  if (auto written = write_game_import_files(store, next.games.back(), texts); !written) {
    if (auto rolled_back = discard_pending_game_import(store); !rolled_back) {
      // Both messages are kept, the write error first and the roll-back error in parentheses.
      return fail(fmt::format("{} ({})", written.error().render(), rolled_back.error().render()));
    }
    return written;
  }
  settings = std::move(next);
  return {};
}

}  // namespace pivora::desktop::store
