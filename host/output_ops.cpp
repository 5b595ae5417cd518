#include "host/output_ops.h"

namespace pivora::host {

std::optional<GamepadStatus> output_gamepad_status(Runtime&) { return std::nullopt; }

std::array<float, 2> rumble_levels(Runtime&) { return {0.0f, 0.0f}; }

}  // namespace pivora::host
