#pragma once

// The built-in profile templates laid down on the first start, in that order. Their texts are
// the TOML files of templates/, compiled in; each is read as a profile and stored as the writer
// writes it, so the comments stay here and the stored files hold every field.

#include <span>
#include <string_view>

namespace pivora::desktop::store {

struct ProfileTemplate {
  std::string_view id;
  std::string_view text;
};

// "gyro", "keyboard", "gamepad", "cursor", "blank".
std::span<const ProfileTemplate> builtin_templates();

}  // namespace pivora::desktop::store
