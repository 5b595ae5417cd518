#include "records/profile_toml.h"

#include "codec/toml_reader.h"
#include "records/profile_io.h"

namespace pivora::records {

namespace {

constexpr const char* kTooLarge = "配置文件超过 512 KB";
constexpr const char* kFormatError = "配置格式错误";
constexpr const char* kLegacyConfig =
    "这份旧版配置需要转换。请在「导入文本配置」中选择此 TOML 文件。";

ProfileError format_error(const codec::ReadError& error, std::string_view text) {
  return ProfileError{kFormatError, {codec::render_toml_error(error, text)}};
}

}  // namespace

std::expected<Profile, ProfileError> parse_profile_toml(std::string_view text) {
  if (text.size() > kProfileSizeLimit) return std::unexpected(ProfileError{kTooLarge, {}});
  auto root = codec::parse_toml(text);
  // Text that is no TOML at all cannot be an old configuration either.
  if (!root) return std::unexpected(format_error(root.error(), text));
  auto profile = codec::RecordIo<Profile>::from_toml(*root);
  if (!profile) {
    // "jsm" is no Profile key, so an old configuration always fails the read first; the
    // parsed document is the generic table the old format is recognised by.
    if (root->find("jsm") != nullptr) return std::unexpected(ProfileError{kLegacyConfig, {}});
    return std::unexpected(format_error(profile.error(), text));
  }
  if (profile->virtual_gamepad != GamepadTarget::none && !profile->gamepad_bindings) {
    profile->gamepad_bindings = default_gamepad_bindings(profile->virtual_gamepad);
  }
  return std::move(*profile);
}

}  // namespace pivora::records
