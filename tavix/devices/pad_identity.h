// Who a gamepad is: its kind from USB ids or name, the key of its pad id, and whether it is a
// virtual pad made by this program's HID driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavix::devices {

enum class PadKind : std::uint8_t {
  XInput = 0,
  Ds4 = 1,
  DualSense = 2,
  SwitchPro = 3,
  JoyCon2Left = 4,
  JoyCon2Right = 5,
  Generic = 6,
};

// "xinput", "ds4", "dualsense", "switch_pro", "joycon2_l", "joycon2_r", "generic".
std::string_view pad_kind_text(PadKind kind);

// Vendor and product are absent when SDL reports 0.
PadKind classify_pad(std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> product,
                     std::string_view name);

bool is_hidmaestro_pad(std::uint16_t vendor, std::uint16_t product, std::string_view name);

// The serial with everything but ASCII letters and digits removed and letters lower-cased;
// nothing when no usable character remains.
std::optional<std::string> pad_key_from_serial(std::string_view serial);

}  // namespace tavix::devices
