#pragma once

// The built-in profile templates. Their texts are the TOML files of templates/, compiled in, one
// copy each: five are laid down on the first start, each read as a profile and stored as the
// writer writes it, so the comments stay here and the stored files hold every field; new
// profiles start from any of the eight.

#include <span>
#include <string_view>

namespace pivora::desktop::store {

struct ProfileTemplate {
  std::string_view id;
  std::string_view text;
};

// "gyro", "keyboard", "gamepad", "cursor", "blank".
std::span<const ProfileTemplate> builtin_templates();
// Those five, then "gyro-gamepad", "adventure", "shooter".
std::span<const ProfileTemplate> profile_templates();

}  // namespace pivora::desktop::store
