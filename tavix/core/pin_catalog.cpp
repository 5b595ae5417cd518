#include "tavix/core/pin_catalog.h"

#include <algorithm>
#include <array>

namespace tavix::core {
namespace {

constexpr std::array<DevicePin, kDevicePinCount> kDevicePins = {{
    {"left_stick", "Left Stick", PinKind::Vec2},
    {"right_stick", "Right Stick", PinKind::Vec2},
    {"dpad", "D-Pad", PinKind::Vec2},
    {"left_stick_x", "L.Stick X", PinKind::Number},
    {"left_stick_y", "L.Stick Y", PinKind::Number},
    {"right_stick_x", "R.Stick X", PinKind::Number},
    {"right_stick_y", "R.Stick Y", PinKind::Number},
    {"left_trigger", "Left Trigger (analog)", PinKind::Number},
    {"right_trigger", "Right Trigger (analog)", PinKind::Number},
    {"dpad_x", "D-Pad X", PinKind::Number},
    {"dpad_y", "D-Pad Y", PinKind::Number},
    {"gyro_x", "Gyro X (roll)", PinKind::Number},
    {"gyro_y", "Gyro Y (pitch)", PinKind::Number},
    {"gyro_z", "Gyro Z (yaw)", PinKind::Number},
    {"accel_x", "Accel X", PinKind::Number},
    {"accel_y", "Accel Y", PinKind::Number},
    {"accel_z", "Accel Z", PinKind::Number},
    {"orientation", "Orientation (absolute)", PinKind::Orientation},
    {"optical_motion", "Mouse Sensor XY", PinKind::Vec2},
    {"optical_x", "Mouse Sensor X", PinKind::Number},
    {"optical_y", "Mouse Sensor Y", PinKind::Number},
    {"optical_contact", "Mouse Sensor Contact", PinKind::Bool},
    {"optical_distance", "Mouse Sensor Distance", PinKind::Number},
    {"btn_south", "South", PinKind::Bool},
    {"btn_east", "East", PinKind::Bool},
    {"btn_west", "West", PinKind::Bool},
    {"btn_north", "North", PinKind::Bool},
    {"btn_lb", "LB", PinKind::Bool},
    {"btn_rb", "RB", PinKind::Bool},
    {"btn_lt_dig", "LT (dig)", PinKind::Bool},
    {"btn_rt_dig", "RT (dig)", PinKind::Bool},
    {"btn_ls", "L.Stick Click", PinKind::Bool},
    {"btn_rs", "R.Stick Click", PinKind::Bool},
    {"btn_start", "Start", PinKind::Bool},
    {"btn_back", "Back", PinKind::Bool},
    {"btn_guide", "Guide", PinKind::Bool},
    {"btn_capture", "Capture", PinKind::Bool},
    {"btn_mute", "Mute", PinKind::Bool},
    {"btn_touchpad", "Touchpad Click", PinKind::Bool},
    {"touch1_x", "Touch 1 X", PinKind::Number},
    {"touch1_y", "Touch 1 Y", PinKind::Number},
    {"touch1_active", "Touch 1 Active", PinKind::Bool},
    {"touch2_x", "Touch 2 X", PinKind::Number},
    {"touch2_y", "Touch 2 Y", PinKind::Number},
    {"touch2_active", "Touch 2 Active", PinKind::Bool},
    {"dpad_up", "D-Pad Up", PinKind::Bool},
    {"dpad_down", "D-Pad Down", PinKind::Bool},
    {"dpad_left", "D-Pad Left", PinKind::Bool},
    {"dpad_right", "D-Pad Right", PinKind::Bool},
    {"btn_c", "C (GameChat)", PinKind::Bool},
    {"btn_paddle_l1", "Paddle L1", PinKind::Bool},
    {"btn_paddle_r1", "Paddle R1", PinKind::Bool},
    {"btn_paddle_l2", "Paddle L2", PinKind::Bool},
    {"btn_paddle_r2", "Paddle R2", PinKind::Bool},
    {"btn_misc1", "Misc 1", PinKind::Bool},
    {"btn_misc2", "Misc 2", PinKind::Bool},
    {"btn_misc3", "Misc 3", PinKind::Bool},
    {"btn_misc4", "Misc 4", PinKind::Bool},
    {"btn_misc5", "Misc 5", PinKind::Bool},
    {"btn_misc6", "Misc 6", PinKind::Bool},
    {"key_escape", "Key: Escape", PinKind::Bool},
    {"key_shift", "Key: Shift", PinKind::Bool},
    {"key_ctrl", "Key: Ctrl", PinKind::Bool},
    {"key_alt", "Key: Alt", PinKind::Bool},
    {"key_win", "Key: Win", PinKind::Bool},
    {"mouse_left", "Mouse: LMB", PinKind::Bool},
    {"mouse_right", "Mouse: RMB", PinKind::Bool},
    {"mouse_middle", "Mouse: MMB", PinKind::Bool},
    {"mouse_back", "Mouse: Back", PinKind::Bool},
    {"mouse_forward", "Mouse: Forward", PinKind::Bool},
    {"scroll_up", "Mouse: Scroll Up", PinKind::Bool},
    {"scroll_down", "Mouse: Scroll Down", PinKind::Bool},
    {"scroll_left", "Mouse: Scroll Left", PinKind::Bool},
    {"scroll_right", "Mouse: Scroll Right", PinKind::Bool},
    {"scroll_y", "Mouse: Scroll Y (rate)", PinKind::Number},
    {"scroll_x", "Mouse: Scroll X (rate)", PinKind::Number},
    {"mouse", "Mouse: XY (delta)", PinKind::Vec2},
    {"mouse_x", "Mouse: X (delta)", PinKind::Number},
    {"mouse_y", "Mouse: Y (delta)", PinKind::Number},
    {"mouse_move", "Mouse: XY (move)", PinKind::Vec2},
    {"mouse_move_x", "Mouse: X (move)", PinKind::Number},
    {"mouse_move_y", "Mouse: Y (move)", PinKind::Number},
    {"trackpad_scroll_y", "Mouse: Smooth Scroll Y (rate)", PinKind::Number},
    {"trackpad_scroll_x", "Mouse: Smooth Scroll X (rate)", PinKind::Number},
    {"scroll_move_y", "Mouse: Scroll Y (move)", PinKind::Number},
    {"scroll_move_x", "Mouse: Scroll X (move)", PinKind::Number},
    {"touch1_pressure", "Touch 1 Pressure", PinKind::Number},
    {"touch2_pressure", "Touch 2 Pressure", PinKind::Number},
}};

// The stick directions and touchpad zones, named pins with fixed ids right after the device pins.
constexpr std::array<std::string_view, 15> kDirectionAndZonePins = {
    "left_stick_up",  "left_stick_down",  "left_stick_left",  "left_stick_right",
    "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right",
    "touchpad_left",  "touchpad_center",  "touchpad_right",   "touchpad_any",
    "touch_left",     "touch_center",     "touch_right",
};

constexpr std::array<std::string_view, 24> kImuDirectionPins = {
    "imu_gyro_pitch",      "imu_gyro_pitch_up",  "imu_gyro_pitch_down", "imu_gyro_yaw",
    "imu_gyro_yaw_left",   "imu_gyro_yaw_right", "imu_gyro_roll",       "imu_gyro_roll_left",
    "imu_gyro_roll_right", "imu_accel_ud",       "imu_accel_up",        "imu_accel_down",
    "imu_accel_lr",        "imu_accel_left",     "imu_accel_right",     "imu_accel_fb",
    "imu_accel_forward",   "imu_accel_backward", "imu_tilt_pitch",      "imu_tilt_up",
    "imu_tilt_down",       "imu_tilt_roll",      "imu_tilt_left",       "imu_tilt_right",
};

constexpr std::string_view kConsumedPrefix = "__consumed__:";

// Pins that stand in for one another when a device offers only one of the pair.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAliasPairs = {{
    {"btn_capture", "btn_mute"},
    {"btn_lt_dig", "left_trigger"},
    {"btn_rt_dig", "right_trigger"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kDigitalTriggerSources = {{
    {"btn_lt_dig", "left_trigger"},
    {"btn_rt_dig", "right_trigger"},
}};

}  // namespace

PinCatalog build_pin_catalog() {
  PinCatalog catalog;
  catalog.names.reserve(kCatalogSize);
  catalog.ids.reserve(kCatalogSize);
  auto add = [&](std::string name) {
    const auto id = static_cast<PinId>(catalog.names.size());
    catalog.ids.emplace(name, id);
    catalog.names.push_back(std::move(name));
  };
  auto add_unique = [&](std::string_view name) {
    if (!catalog.ids.contains(name)) add(std::string(name));
  };
  for (const DevicePin& pin : kDevicePins) add(std::string(pin.name));
  for (std::string_view name : kDirectionAndZonePins) add_unique(name);
  for (std::string_view name : kImuDirectionPins) add_unique(name);
  catalog.consumed_base = static_cast<PinId>(catalog.names.size());
  for (const DevicePin& pin : kDevicePins) {
    std::string name(kConsumedPrefix);
    name += pin.name;
    add(std::move(name));
  }
  catalog.build_lookup();
  return catalog;
}

namespace {

template <class S>
std::vector<std::pair<std::string, std::string>> pair_pins(std::span<const S> requested,
                                                           std::span<const S> offered) {
  std::vector<std::pair<std::string, std::string>> result;
  if (offered.empty()) return result;
  std::vector<bool> used(offered.size(), false);
  auto find_offered = [&](std::string_view name) -> std::ptrdiff_t {
    auto it = std::find_if(offered.begin(), offered.end(),
                           [&](const S& o) { return std::string_view(o) == name; });
    return it == offered.end() ? -1 : it - offered.begin();
  };
  for (const S& r : requested) {
    const auto i = find_offered(r);
    if (i >= 0 && !used[static_cast<std::size_t>(i)]) {
      used[static_cast<std::size_t>(i)] = true;
      result.emplace_back(std::string(r), std::string(r));
    }
  }
  for (const S& r : requested) {
    const std::string_view name(r);
    for (const auto& [a, b] : kAliasPairs) {
      std::string_view partner;
      if (name == a) {
        partner = b;
      } else if (name == b) {
        partner = a;
      } else {
        continue;
      }
      const auto i = find_offered(partner);
      if (i >= 0 && !used[static_cast<std::size_t>(i)]) {
        used[static_cast<std::size_t>(i)] = true;
        result.emplace_back(std::string(name), std::string(partner));
      }
    }
  }
  for (const auto& [digital, analog] : kDigitalTriggerSources) {
    const bool is_requested = std::any_of(requested.begin(), requested.end(), [&](const S& r) {
      return std::string_view(r) == digital;
    });
    if (!is_requested || find_offered(analog) < 0) continue;
    const bool present = std::any_of(result.begin(), result.end(), [&](const auto& p) {
      return p.first == digital && p.second == analog;
    });
    if (!present) result.emplace_back(std::string(digital), std::string(analog));
  }
  return result;
}

}  // namespace

void PinCatalog::build_lookup() {
  static_assert(kCatalogSize * 2 <= kLookupSize, "the lookup table must stay under half full");
  lookup_.fill({});
  for (std::size_t id = 0; id < names.size(); ++id) {
    const std::uint64_t h = quick_hash(names[id]);
    std::size_t i = h & (kLookupSize - 1);
    while (lookup_[i].id_plus_one != 0) i = (i + 1) & (kLookupSize - 1);
    lookup_[i] = {static_cast<std::uint32_t>(id + 1), static_cast<std::uint32_t>(h >> 32)};
  }
}

std::span<const DevicePin, kDevicePinCount> device_pins() {
  return kDevicePins;
}

const DevicePin* find_device_pin(std::string_view name) {
  const auto id = pin_catalog().index_of(name);
  if (!id || *id >= kDevicePinCount) return nullptr;
  return &kDevicePins[*id];
}

Signal pin_neutral_value(std::string_view name) {
  const auto id = pin_catalog().index_of(name);
  return id ? pin_neutral_value(*id) : Signal::make_float(0.0f);
}

Signal pin_neutral_value(PinId id) {
  if (id >= kDevicePinCount) return Signal::make_float(0.0f);
  switch (kDevicePins[id].kind) {
    case PinKind::Bool:
      return Signal::make_bool(false);
    case PinKind::Vec2:
      return Signal::make_vec2(0.0f, 0.0f);
    case PinKind::Int:
      return Signal::make_int(0);
    case PinKind::Number:
    case PinKind::Orientation:
      break;
  }
  return Signal::make_float(0.0f);
}

std::vector<std::pair<std::string, std::string>> pair_offered_pins(
    std::span<const std::string_view> requested, std::span<const std::string_view> offered) {
  return pair_pins(requested, offered);
}

std::vector<std::pair<std::string, std::string>> pair_offered_pins(
    std::span<const std::string> requested, std::span<const std::string> offered) {
  return pair_pins(requested, offered);
}

}  // namespace tavix::core
