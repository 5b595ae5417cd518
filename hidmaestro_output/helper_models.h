#pragma once

// The output helper's built-in HIDMaestro device models, compiled in as model texts: the
// keyboard and the mouse (software devices with a container of their own, vendor 0x1209), the
// Xbox 360 pad with its XInput companion and the DualShock 4 v2 pad.

#include <expected>
#include <string>
#include <string_view>

#include "records/profile.h"

namespace pivora::hidmaestro_output {

std::string_view keyboard_model_text();    // "hm-keyboard"
std::string_view mouse_model_text();       // "hm-mouse"
std::string_view xbox360_model_text();     // "xbox360"
std::string_view dualshock4_model_text();  // "dualshock-4-v2", product id 0x09CC

// The DualShock 4 model as the pad is presented: the same text with the product id 0x05C4. Made
// once, on first use; the failure's text when the compiled-in text cannot be rewritten.
std::expected<std::string_view, std::string> dualshock4_compat_model_text();

// The model text of a gamepad target: "xbox360" for xbox_360, the compatibility model for
// dualshock_4; none for the targets the helper presents no pad for.
std::expected<std::string_view, std::string> pad_model_text(records::GamepadTarget target);

}  // namespace pivora::hidmaestro_output
