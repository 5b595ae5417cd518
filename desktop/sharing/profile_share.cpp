/*
 * Moves share codes between profiles and the clipboard and previews what a code contains. Copying
 * prepares the profile, adds the game header, encodes the text and only then writes the clipboard,
 * so a failed step leaves the clipboard as it was. Reading back recognises the kind of code
 * without decoding it; decoding is left to the preview functions. Errors from the sharing code
 * carry causes, and only their top message is passed on.
 */
#include "desktop/sharing/profile_share.h"

#include "codec/record.h"
#include "codec/utf8.h"
#include "desktop/sharing/clipboard.h"
#include "protocol/protocol_tables.h"
#include "records/record_tables.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::sharing::SharedProfile> {
  using R = desktop::sharing::SharedProfile;
  static constexpr std::string_view type_name = "struct SharedProfile";
  static constexpr auto fields =
      std::make_tuple(field("game_name", &R::game_name),
                      required<ContentCodec<records::Profile>>("profile", &R::profile),
                      field("custom_filters", &R::custom_filters));
};

// Needed although nothing serialises this type alone: GameBundlePreview holds a list of them, and
// its spec relies on this one.
template <>
struct RecordSpec<desktop::sharing::GameBundleProfile> {
  using R = desktop::sharing::GameBundleProfile;
  static constexpr std::string_view type_name = "struct GameBundleProfile";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field<GamepadTargetCodec>("output", &R::output),
                      field("layers", &R::layers));
};

template <>
struct RecordSpec<desktop::sharing::GameBundlePreview> {
  using R = desktop::sharing::GameBundlePreview;
  static constexpr std::string_view type_name = "struct GameBundlePreview";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("profiles", &R::profiles),
      field("default_profile", &R::default_profile), field("use_game_rules", &R::use_game_rules),
      field("custom_filters", &R::custom_filters));
};

}  // namespace pivora::codec

// The instantiations stay below all the specs, since a specialisation must be declared before its
// first use.
template struct pivora::codec::RecordIo<pivora::desktop::sharing::SharedProfile>;
template struct pivora::codec::RecordIo<pivora::desktop::sharing::GameBundlePreview>;

namespace pivora::desktop::sharing {

namespace {

// Keeps the message and drops the causes beneath it; a value is moved through unchanged.
template <class T>
std::expected<T, std::string> outermost(std::expected<T, Error> result) {
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

constexpr std::string_view kBadCode = "配置码格式无效";
constexpr std::string_view kCodeTooLong = "配置码太长";

}  // namespace

std::expected<void, std::string> copy_profile_code(platform::Clipboard& clipboard,
                                                   records::Profile profile,
                                                   const std::optional<std::string>& game_name) {
  auto prepared = prepare_shared_profile(std::move(profile));
  if (!prepared) return std::unexpected(std::move(prepared.error().message));
  // The header goes in front of the prepared text and before encoding, so it travels inside the
  // code and counts towards the size that encode_share_code sees.
  auto text = prepend_game_header(prepared->text, game_name);
  if (!text) return std::unexpected(std::move(text.error().message));
  auto code = encode_share_code(kProfileCodec, *text);
  if (!code) return std::unexpected(std::move(code.error().message));
  return write_clipboard(clipboard, *code);
}

std::expected<void, std::string> copy_community_code(platform::Clipboard& clipboard,
                                                     std::string_view code) {
  // Nothing is trimmed here, unlike in read_profile_code: the text checked is exactly the text
  // written.
  if (!is_community_code(code)) return std::unexpected(std::string(kBadCode));
  return write_clipboard(clipboard, code);
}

std::expected<std::string, std::string> read_profile_code(platform::Clipboard& clipboard) {
  auto text = read_clipboard(clipboard);
  if (!text) return std::unexpected(std::move(text.error()));
  // `code` is a view into *text, so each return below copies it into a string of its own.
  const std::string_view code = codec::trim_white_space(*text);
  for (const ShareCodec* codec : {&kProfileCodec, &kGameCodec}) {
    if (!code.starts_with(codec->prefix)) continue;
    // The length is measured after trimming, so surrounding blanks do not count. A known prefix
    // settles the kind: an overlong code is reported as too long and is not tried as a community
    // code. A damaged body passes here and fails only when previewed.
    if (code.size() > codec->max_code_bytes()) return std::unexpected(std::string(kCodeTooLong));
    return std::string(code);
  }
  if (is_community_code(code)) return std::string(code);
  return std::unexpected(std::string(kNoCodeOnClipboard));
}

std::expected<SharedProfile, std::string> preview_shared_profile(const SharedSource& source) {
  return outermost(read_shared_source(source));
}

std::expected<GameBundlePreview, std::string> preview_shared_game(std::string_view code) {
  // Runs the full import reading, including its checks, and keeps just the preview. The ids made
  // on the way are discarded, so a later import of the same code gets different ones.
  auto game = read_game_code(code);
  if (!game) return std::unexpected(std::move(game.error().message));
  return std::move(game->preview);
}

std::string serialize_shared_profile(const SharedProfile& shared) {
  return codec::RecordIo<SharedProfile>::to_json_text(shared);
}

std::string serialize_game_preview(const GameBundlePreview& preview) {
  return codec::RecordIo<GameBundlePreview>::to_json_text(preview);
}

}  // namespace pivora::desktop::sharing
