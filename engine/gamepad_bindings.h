// How a gamepad binding drives the virtual controller: which outputs act as its buttons and
// which bindings route an analog stick or trigger straight through.
#pragma once

#include <optional>
#include <string_view>

#include "engine/records/profile.h"

namespace pivora::engine {

// The signal of a binding output that a virtual controller can press: its face, shoulder,
// stick-click, menu and d-pad buttons and the touchpad click (by input name), and the triggers
// only when the text is exactly "left_trigger" or "right_trigger". Nothing for anything else.
std::optional<std::string_view> digital_pad_output(std::string_view output);

// The binding feeds a virtual stick, or a virtual trigger from a physical trigger (input
// trimmed of white space, as chord parts are everywhere).
bool is_analog_binding(const GamepadBinding& binding);

}  // namespace pivora::engine
