#include <array>
#include <span>
#include <string_view>

#include "records/input_device.h"
#include "records/profile.h"
#include "records/profile_io.h"

namespace pivora::records {

bool JsmResponse::is_default() const {
  return !auto_calibrate_gyro && !mouse_x_axes && !mouse_y_axes && !smooth_time_ms &&
         !smooth_threshold_dps && !decay_smoothing && !one_euro && cutoff_recovery_dps == 0.0f &&
         right_undeadzone_inner == 0.0f && right_undeadzone_outer == 0.0f && right_unpower == 0.0f;
}

std::vector<float> default_stick_radial() {
  return std::vector<float>(72, 1.0f);
}

namespace {

constexpr auto kButtons = std::span(kGamepadButtonNames).first<15>();
constexpr std::array<std::string_view, 2> kSticks = {"left_stick", "right_stick"};
constexpr std::array<std::string_view, 2> kTriggers = {"left_trigger", "right_trigger"};
constexpr std::array<std::string_view, 1> kDualShock4 = {"touchpad"};

}  // namespace

const GamepadLayout& gamepad_layout() {
  static const GamepadLayout layout{kButtons, kSticks, kTriggers, kDualShock4};
  return layout;
}

std::vector<GamepadBinding> default_gamepad_bindings(GamepadTarget target) {
  std::vector<GamepadBinding> out;
  if (target == GamepadTarget::none) return out;
  auto add = [&](std::span<const std::string_view> names) {
    for (std::string_view name : names) {
      GamepadBinding b;
      b.input = std::string(name);
      b.output = std::string(name);
      out.push_back(std::move(b));
    }
  };
  const GamepadLayout& layout = gamepad_layout();
  add(layout.buttons);
  add(layout.sticks);
  add(layout.triggers);
  if (target == GamepadTarget::dualshock_4 || target == GamepadTarget::dualsense) {
    add(layout.dualshock_4);
  }
  return out;
}

}  // namespace pivora::records
