#pragma once

// The profile-sharing bodies that need no application state: a profile or a community code to
// the clipboard, the code the clipboard holds, and the previews of a shared profile and of a game
// code. Each failure is the outermost message alone.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/records/arguments.h"
#include "desktop/sharing/game_code.h"
#include "desktop/sharing/share_code.h"
#include "pivora/platform/clipboard.h"
#include "records/profile.h"

namespace pivora::desktop::sharing {

inline constexpr char kNoCodeOnClipboard[] = "剪贴板中没有可识别的配置码";

// Prepared (custom filters off), headed with the game's name when it qualifies, encoded.
std::expected<void, std::string> copy_profile_code(platform::Clipboard& clipboard,
                                                   records::Profile profile,
                                                   const std::optional<std::string>& game_name);
// The code exactly as given, when it is a community code as given.
std::expected<void, std::string> copy_community_code(platform::Clipboard& clipboard,
                                                     std::string_view code);
// The clipboard's text trimmed when it is a profile code, a game code (neither decoded here) or
// a community code.
std::expected<std::string, std::string> read_profile_code(platform::Clipboard& clipboard);

std::expected<SharedProfile, std::string> preview_shared_profile(const SharedSource& source);
std::expected<GameBundlePreview, std::string> preview_shared_game(std::string_view code);

// The replies: {"game_name","profile","custom_filters"} and {"name","profiles" ({"name",
// "output","layers"}),"default_profile","use_game_rules","custom_filters"}.
std::string serialize_shared_profile(const SharedProfile& shared);
std::string serialize_game_preview(const GameBundlePreview& preview);

}  // namespace pivora::desktop::sharing
