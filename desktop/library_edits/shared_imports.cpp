/*
 * Brings shared profiles and games into the library and sends games out as codes. An import first
 * turns the shared text into a value with no lock held, then locks and stores it, so a damaged
 * text never reaches the store. The copy runs the other way: it builds a bundle from the library
 * under the locks, then checks, encodes and writes it with none held. Where both locks are needed,
 * control comes before settings. Errors from the layers below are cut down to their message.
 */
#include "desktop/library_edits/shared_imports.h"

#include <algorithm>
#include <mutex>

#include "codec/utf8.h"
#include "desktop/engine_client/error_texts.h"
#include "desktop/library_edits/adding.h"
#include "desktop/sharing/clipboard.h"
#include "desktop/sharing/game_code.h"
#include "desktop/sharing/share_code.h"
#include "desktop/store/library.h"
#include "desktop/store/pending_import.h"

namespace pivora::desktop::library_edits {

std::expected<ProfileEntry, std::string> import_shared_profile(
    const app::AppState& state, const SharedSource& source,
    const std::optional<std::string>& game_id, const std::optional<std::string>& new_game_name) {
  auto shared = sharing::read_shared_source(source);
  if (!shared) return std::unexpected(std::move(shared.error().message));
  std::lock_guard control(*state.control_lock);
  return add_new_profile(state, std::move(shared->profile), game_id, new_game_name);
}

std::expected<void, std::string> copy_game_code(const app::AppState& state,
                                                platform::Clipboard& clipboard,
                                                std::string_view game_id,
                                                const std::optional<ProfileEntry>& draft) {
  // Declared outside the block so that it outlives the locks; `game` leads into the settings and
  // must not be used once they are released.
  std::expected<GameBundle, sharing::Error> bundle;
  {
    std::lock_guard control(*state.control_lock);
    std::lock_guard hold(state.settings->lock);
    const auto& games = state.settings->value.games;
    const auto game = std::ranges::find(games, game_id, &Game::id);
    if (game == games.end()) return std::unexpected(store::kNoSuchGame);
    bundle = sharing::build_game_bundle(state.store, *game, draft);
  }
  if (!bundle) return std::unexpected(std::move(bundle.error().message));
  if (auto checked = sharing::check_game_bundle(*bundle); !checked) {
    return std::unexpected(std::move(checked.error().message));
  }
  auto code = sharing::encode_share_code(sharing::kGameCodec, bundle->serialize_json());
  if (!code) return std::unexpected(std::move(code.error().message));
  // The last step, so a copy refused earlier leaves the clipboard's text as it was.
  const auto written = sharing::write_clipboard(clipboard, *code);
  if (auto failed = engine_client::clipboard_write_error(!written)) {
    return std::unexpected(std::move(*failed));
  }
  return {};
}

std::expected<std::string, std::string> import_shared_game(const app::AppState& state,
                                                           std::string_view code,
                                                           std::string_view name) {
  auto imported = sharing::read_game_code(code);
  if (!imported) return std::unexpected(std::move(imported.error().message));
  // Replaced before the store sees the game, so the length and the clash with other names are
  // judged on the trimmed name.
  imported->game.name = std::string(codec::trim_white_space(name));
  // Copied now, because the game is moved away below and the id is the result.
  std::string id = imported->game.id;
  std::lock_guard control(*state.control_lock);
  std::lock_guard hold(state.settings->lock);
  // Works on the settings in memory themselves, which is why the settings lock is held as well.
  if (auto stored = store::commit_game_import(state.store, state.settings->value,
                                              std::move(imported->game), imported->profiles);
      !stored) {
    return std::unexpected(std::move(stored.error().message));
  }
  return id;
}

}  // namespace pivora::desktop::library_edits
