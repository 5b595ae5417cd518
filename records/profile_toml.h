#pragma once

// Profile text to a Profile: the entry point of every profile file and built-in profile text.

#include <expected>
#include <string>
#include <string_view>

#include "codec/error_chain.h"
#include "records/profile.h"
#include "records/profile_file.h"

namespace pivora::records {

using ProfileError = codec::Error;

// Reads profile TOML text into a Profile.
//   - text longer than kProfileSizeLimit: "配置文件超过 512 KB", and nothing is parsed;
//   - a text that is not a profile but whose root table has a "jsm" key: the message that
//     sends the user to the legacy import;
//   - any other fault: "配置格式错误" with the TOML reader's rendered error (line, column, the
//     marked source line and the message) as its cause.
// A profile that names a virtual gamepad and sets no gamepad_bindings gets that target's
// default bindings; a list that is set, even an empty one, stays as read.
std::expected<Profile, ProfileError> parse_profile_toml(std::string_view text);

}  // namespace pivora::records
