// Input report encoding: a virtual gamepad's named inputs, normalised, become the model's input
// report or the XUSB companion's 14-byte input block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tavix/hidmaestro/hid_model.h"

namespace tavix::hidmaestro {

// The inputs a virtual gamepad can be given by name.
enum class PinInput : std::uint8_t {
  left_stick_x,
  left_stick_y,
  right_stick_x,
  right_stick_y,
  left_trigger,
  right_trigger,
  gyro_x,
  gyro_y,
  gyro_z,
  accel_x,
  accel_y,
  accel_z,
  touch1_x,
  touch1_y,
  touch2_x,
  touch2_y,
  dpad_up,
  dpad_down,
  dpad_left,
  dpad_right,
  touch1_active,
  touch2_active,
  // Buttons, in the order of their bits in PinState::buttons.
  btn_south,
  btn_east,
  btn_west,
  btn_north,
  btn_lb,
  btn_rb,
  btn_back,
  btn_start,
  btn_ls,
  btn_rs,
  btn_guide,
  btn_touchpad,
  btn_lt_dig,
  btn_rt_dig,
  btn_mute,
  btn_paddle_r1,
  btn_paddle_l1,
  btn_paddle_r2,
  btn_paddle_l2,
};

// The input an exact (lower-case) name stands for; none for any other name.
std::optional<PinInput> pin_input_from_name(std::string_view name);

// The state of a virtual gamepad's inputs, as last set.
struct PinState {
  float left_stick_x = 0, left_stick_y = 0, right_stick_x = 0, right_stick_y = 0;
  float left_trigger = 0, right_trigger = 0;
  std::uint32_t buttons = 0;
  float gyro_x = 0, gyro_y = 0, gyro_z = 0;
  float accel_x = 0, accel_y = 0, accel_z = 0;
  float touch1_x = 0, touch1_y = 0, touch2_x = 0, touch2_y = 0;
  bool dpad_up = false, dpad_down = false, dpad_left = false, dpad_right = false;
  bool touch1_active = false, touch2_active = false;

  // Analog inputs keep value unchanged; flags and buttons follow pressed. A digital trigger
  // pressed while its analog trigger is exactly 0 also pulls that trigger to 1.
  void set(PinInput input, float value, bool pressed);
  // The same by name; unknown names change nothing.
  void set_named(std::string_view name, float value, bool pressed);
};

inline constexpr std::uint32_t kPaddleButtons = 0x78000;  // bits 15 to 18

struct TouchPoint {
  float x = 0, y = 0;
  bool active = false;
};

struct NormalizedState {
  std::array<float, 4> sticks{};  // left x, left y, right x, right y; 0 to 1, 0 = up for y
  std::array<float, 2> triggers{};
  std::uint32_t buttons = 0;
  std::uint8_t hat = 0;  // 0 centred, 1 N, 2 NE, ... 8 NW
  // Re-oriented for the report: pitch, yaw, roll, accel x, accel y, accel z.
  std::array<float, 6> motion{};
  TouchPoint touch1, touch2;
};

// The XUSB companion's input block: seven little-endian 16-bit values.
struct GipData {
  std::array<std::uint8_t, 14> bytes{};
  friend bool operator==(const GipData&, const GipData&) = default;
};

NormalizedState normalize_gamepad_state(const PinState& state);

// Hat value of the four d-pad flags.
std::uint8_t hat_from_dpad(bool up, bool down, bool left, bool right);

// Writes one input report into a buffer of any length, never past its end. Allocates nothing.
void encode_input_report(const DeviceModel& model, const NormalizedState& state,
                         std::span<std::uint8_t> buffer);

// The report in a new buffer of the layout's report length.
std::vector<std::uint8_t> encode_report(const DeviceModel& model, const NormalizedState& state);

GipData gip_from_state(const NormalizedState& state);

}  // namespace tavix::hidmaestro
