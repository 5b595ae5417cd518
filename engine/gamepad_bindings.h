// How a gamepad binding drives the virtual controller: which outputs act as its buttons and
// which bindings route an analog stick or trigger straight through.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// The signal of a binding output that a virtual controller can press: its face, shoulder,
// stick-click, menu and d-pad buttons and the touchpad click (by input name), and the triggers
// only when the text is exactly "left_trigger" or "right_trigger". Nothing for anything else.
std::optional<std::string_view> digital_pad_output(std::string_view output);

// The binding feeds a virtual stick, or a virtual trigger from a physical trigger (input
// trimmed of white space, as chord parts are everywhere).
bool is_analog_binding(const GamepadBinding& binding);

// The engine's action list: the profile's actions in file order, then one "pad:" action per
// gamepad binding that presses a pad button (analog pass-throughs are routed by the chord graph,
// and an Xbox 360 pad has no touchpad). A binding to anything else stops the program:
// validation refuses it first.
std::vector<Action> build_action_list(const Profile& profile);

}  // namespace pivora::engine
