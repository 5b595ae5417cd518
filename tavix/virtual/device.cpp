#include "tavix/virtual/device.h"

#include <array>
#include <vector>

namespace tavix::virtual_devices {
namespace {

constexpr PortKind N = PortKind::Number;
constexpr PortKind B = PortKind::Button;
constexpr PortKind V = PortKind::Vector;

// Which lists a name belongs to, and its label in the Xbox 360 list and in the others.
enum Lists : std::uint8_t { X = 1, F = 2, D = 4, E = 8 };

struct Row {
  std::uint8_t lists;
  std::string_view name;
  std::string_view xbox_label;
  std::string_view pad_label;  // DualShock 4 and DualSense lists; empty: the Xbox 360 label
  PortKind kind;
  std::string_view dualsense_label = {};  // DualSense lists only, when it differs again
};

// Every input name in the order of the DualSense Edge list; the shorter lists are subsequences.
constexpr Row kRows[] = {
    {X | F | D | E, "left_stick", "Left Stick", {}, V},
    {X | F | D | E, "right_stick", "Right Stick", {}, V},
    {X | F | D | E, "dpad", "D-Pad", {}, V},
    {X | F | D | E, "left_stick_x", "L.Stick X", {}, N},
    {X | F | D | E, "left_stick_y", "L.Stick Y", {}, N},
    {X | F | D | E, "right_stick_x", "R.Stick X", {}, N},
    {X | F | D | E, "right_stick_y", "R.Stick Y", {}, N},
    {X | F | D | E, "left_trigger", "L.Trigger (LT)", "L2 / LT (analog)", N},
    {X | F | D | E, "right_trigger", "R.Trigger (RT)", "R2 / RT (analog)", N},
    {D | E, "dpad_x", "D-Pad X", {}, N},
    {D | E, "dpad_y", "D-Pad Y", {}, N},
    {X | F | D | E, "btn_south", "A", "South (Cross/X)", B},
    {X | F | D | E, "btn_east", "B", "East (Circle/O)", B},
    {X | F | D | E, "btn_west", "X", "West (Square)", B},
    {X | F | D | E, "btn_north", "Y", "North (Triangle)", B},
    {X | F | D | E, "btn_lb", "LB", "LB / L1", B},
    {X | F | D | E, "btn_rb", "RB", "RB / R1", B},
    {F | D | E, "btn_lt_dig", "LT digital / L2", {}, B},
    {F | D | E, "btn_rt_dig", "RT digital / R2", {}, B},
    {X | F | D | E, "btn_ls", "LS (L.Stick Click)", {}, B},
    {X | F | D | E, "btn_rs", "RS (R.Stick Click)", {}, B},
    {X | F | D | E, "btn_start", "Start / Menu", "Start / Options", B},
    {X | F | D | E, "btn_back", "Back / View", "Back / Share", B, "Back / Create"},
    {X | F | D | E, "btn_guide", "Guide / Xbox", "Guide / PS", B},
    {F | D | E, "btn_touchpad", "Touchpad Click", {}, B},
    {D | E, "btn_mute", "Mute", {}, B},
    {X | F | D | E, "dpad_up", "D-Pad Up", {}, B},
    {X | F | D | E, "dpad_down", "D-Pad Down", {}, B},
    {X | F | D | E, "dpad_left", "D-Pad Left", {}, B},
    {X | F | D | E, "dpad_right", "D-Pad Right", {}, B},
    {F | D | E, "gyro_x", "Gyro X", {}, N},
    {F | D | E, "gyro_y", "Gyro Y", {}, N},
    {F | D | E, "gyro_z", "Gyro Z", {}, N},
    {F | D | E, "accel_x", "Accel X", {}, N},
    {F | D | E, "accel_y", "Accel Y", {}, N},
    {F | D | E, "accel_z", "Accel Z", {}, N},
    {F | D | E, "touch1_x", "Touch 1 X", {}, N},
    {F | D | E, "touch1_y", "Touch 1 Y", {}, N},
    {F | D | E, "touch1_active", "Touch 1 Active", {}, B},
    {F | D | E, "touch2_x", "Touch 2 X", {}, N},
    {F | D | E, "touch2_y", "Touch 2 Y", {}, N},
    {F | D | E, "touch2_active", "Touch 2 Active", {}, B},
    {E, "btn_paddle_l1", "Left Back Button", {}, B},
    {E, "btn_paddle_r1", "Right Back Button", {}, B},
    {E, "btn_paddle_l2", "Left Fn", {}, B},
    {E, "btn_paddle_r2", "Right Fn", {}, B},
    {X | F | D | E, "automap_in", "Auto-Map", {}, PortKind::AutoMap},
};

std::vector<PortDescriptor> build_list(Lists list) {
  std::vector<PortDescriptor> out;
  for (const Row& r : kRows) {
    if ((r.lists & list) == 0) continue;
    std::string_view label = r.xbox_label;
    if (list != X && !r.pad_label.empty()) label = r.pad_label;
    if ((list == D || list == E) && !r.dualsense_label.empty()) label = r.dualsense_label;
    out.push_back({r.name, label, r.kind});
  }
  return out;
}

constexpr PortDescriptor kRumble[] = {
    {"rumble_strong", "Rumble Strong (large motor)", N},
    {"rumble_weak", "Rumble Weak (small motor)", N},
};

constexpr PortDescriptor kComposite[] = {
    {"rumble_strong", "Rumble Strong", N},
    {"rumble_weak", "Rumble Weak", N},
    {"lightbar_r", "Lightbar R", N},
    {"lightbar_g", "Lightbar G", N},
    {"lightbar_b", "Lightbar B", N},
    {"player_led", "Player LED", N},
    {"mic_led", "Mic LED", N},
    {"trigger_r_mode", "R.Trigger Mode", N},
    {"trigger_r_start", "R.Trigger Start", N},
    {"trigger_r_end", "R.Trigger End", N},
    {"trigger_r_strength", "R.Trigger Strength", N},
    {"trigger_r_freq", "R.Trigger Freq", N},
    {"trigger_r_strength2", "R.Trigger Strength 2", N},
    {"trigger_r_period", "R.Trigger Period", N},
    {"trigger_l_mode", "L.Trigger Mode", N},
    {"trigger_l_start", "L.Trigger Start", N},
    {"trigger_l_end", "L.Trigger End", N},
    {"trigger_l_strength", "L.Trigger Strength", N},
    {"trigger_l_freq", "L.Trigger Freq", N},
    {"trigger_l_strength2", "L.Trigger Strength 2", N},
    {"trigger_l_period", "L.Trigger Period", N},
    {"hd_l_amp", "HD Haptic L: Amplitude", N},
    {"hd_l_freq", "HD Haptic L: Frequency", N},
    {"hd_r_amp", "HD Haptic R: Amplitude", N},
    {"hd_r_freq", "HD Haptic R: Frequency", N},
};

}  // namespace

std::span<const PortDescriptor> xbox360_inputs() {
  static const std::vector<PortDescriptor> list = build_list(X);
  return list;
}
std::span<const PortDescriptor> ds4_inputs() {
  static const std::vector<PortDescriptor> list = build_list(F);
  return list;
}
std::span<const PortDescriptor> dualsense_inputs() {
  static const std::vector<PortDescriptor> list = build_list(D);
  return list;
}
std::span<const PortDescriptor> dualsense_edge_inputs() {
  static const std::vector<PortDescriptor> list = build_list(E);
  return list;
}

std::span<const PortDescriptor> rumble_feedback() { return kRumble; }
std::span<const PortDescriptor> pad_feedback() { return std::span(kComposite).first(5); }
std::span<const PortDescriptor> dualsense_feedback() { return std::span(kComposite).first(21); }
std::span<const PortDescriptor> composite_feedback() { return kComposite; }

std::span<const PortDescriptor> inputs_for_model(std::string_view model_id) {
  if (model_id.find("dualsense-edge") != std::string_view::npos) return dualsense_edge_inputs();
  if (model_id.find("dualsense") != std::string_view::npos) return dualsense_inputs();
  return ds4_inputs();
}

void write_named_input(hidmaestro::PinState& pins, std::string_view name, core::Signal value) {
  if (value.is_vec2()) {
    const core::Vec2 v = value.vec2_value();
    if (name == "dpad") {
      pins.set_named("dpad_left", 0.0f, v.x < -0.5f);
      pins.set_named("dpad_right", 0.0f, v.x > 0.5f);
      pins.set_named("dpad_up", 0.0f, v.y > 0.5f);
      pins.set_named("dpad_down", 0.0f, v.y < -0.5f);
      return;
    }
    if (name == "left_stick") {
      pins.set_named("left_stick_x", v.x, true);
      pins.set_named("left_stick_y", v.y, true);
      return;
    }
    if (name == "right_stick") {
      pins.set_named("right_stick_x", v.x, true);
      pins.set_named("right_stick_y", v.y, true);
      return;
    }
  }
  pins.set_named(name, value.as_f32(), value.as_bool());
}

}  // namespace tavix::virtual_devices
