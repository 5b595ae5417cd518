#pragma once

// The profile texts new profiles start from, found by their template key, and the English names
// the actions of the "shooter" and "adventure" templates take when the interface is in English.

#include <optional>
#include <string>
#include <string_view>

#include "records/profile.h"

namespace pivora::desktop::commands {

// The text of the template `key`, compared byte for byte ("Gyro" and "gyro " are no keys).
std::optional<std::string_view> profile_template_text(std::string_view key);

// The English name of a template action's Chinese name; none for a name the table lacks.
std::optional<std::string> english_action_name(std::string_view name);

// Whether the template's actions take English names in an English interface.
bool template_has_english_action_names(std::string_view key);

// Gives the profile's actions their English names where the table has them; the profile's own
// name and every other field stay as they are.
void use_english_action_names(records::Profile& profile);

}  // namespace pivora::desktop::commands
