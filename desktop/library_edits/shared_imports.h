#pragma once

// The sharing bodies that read or change the library: a shared profile imported as a new profile,
// a game of the library copied as a game code, and a game code imported as a new game. Decoding,
// preparing and checking happen before any lock is taken; each failure is the outermost message.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/records/arguments.h"
#include "pivora/platform/clipboard.h"

namespace pivora::desktop::library_edits {

// Stored with `add_new_profile` under the control lock; the game named in the shared text is not
// used, only `game_id` or `new_game_name`.
std::expected<ProfileEntry, std::string> import_shared_profile(
    const app::AppState& state, const SharedSource& source,
    const std::optional<std::string>& game_id, const std::optional<std::string>& new_game_name);

// The bundle is built under the control and settings locks, both released before it is prepared,
// encoded and written to the clipboard. `draft` stands in for the stored profile of its id.
std::expected<void, std::string> copy_game_code(const app::AppState& state,
                                                platform::Clipboard& clipboard,
                                                std::string_view game_id,
                                                const std::optional<ProfileEntry>& draft);

// The new game's id. Stored as one transaction under the control and settings locks, named
// `name` trimmed whatever the code called it.
std::expected<std::string, std::string> import_shared_game(const app::AppState& state,
                                                           std::string_view code,
                                                           std::string_view name);

}  // namespace pivora::desktop::library_edits
