#include "tavix/devices/pad_identity.h"

#include <algorithm>

namespace tavix::devices {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string_view pad_kind_text(PadKind kind) {
  switch (kind) {
    case PadKind::XInput:
      return "xinput";
    case PadKind::Ds4:
      return "ds4";
    case PadKind::DualSense:
      return "dualsense";
    case PadKind::SwitchPro:
      return "switch_pro";
    case PadKind::JoyCon2Left:
      return "joycon2_l";
    case PadKind::JoyCon2Right:
      return "joycon2_r";
    case PadKind::Generic:
      return "generic";
  }
  return "generic";
}

PadKind classify_pad(std::optional<std::uint16_t> vendor, std::optional<std::uint16_t> product,
                     std::string_view name) {
  if (vendor && product) {
    const std::uint16_t p = *product;
    switch (*vendor) {
      case 0x045E:
        return PadKind::XInput;
      case 0x054C:
        if (p == 0x05C4 || p == 0x09CC || p == 0x0BA0) return PadKind::Ds4;
        if (p == 0x0CE6 || p == 0x0DF2) return PadKind::DualSense;
        break;  // other Sony products are told by name
      case 0x057E:
        if (p == 0x2066 || p == 0x2070) return PadKind::JoyCon2Right;
        if (p == 0x2067 || p == 0x2071) return PadKind::JoyCon2Left;
        return PadKind::SwitchPro;
      default:
        break;
    }
  } else if (vendor && *vendor == 0x057E) {
    return PadKind::SwitchPro;
  }
  const std::string lower = ascii_lower(name);
  if (contains(lower, "dualsense")) return PadKind::DualSense;
  if (contains(lower, "dualshock") ||
      (contains(lower, "wireless controller") && contains(lower, "sony"))) {
    return PadKind::Ds4;
  }
  if (contains(lower, "pro controller")) return PadKind::SwitchPro;
  if (contains(lower, "xbox") || contains(lower, "xinput") || contains(lower, "microsoft")) {
    return PadKind::XInput;
  }
  return PadKind::Generic;
}

bool is_hidmaestro_pad(std::uint16_t vendor, std::uint16_t product, std::string_view name) {
  return (vendor == 0x045E && product == 0x02FF) || contains(ascii_lower(name), "hidmaestro");
}

std::optional<std::string> pad_key_from_serial(std::string_view serial) {
  std::string key;
  for (const char c : serial) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
      key.push_back(c);
    else if (c >= 'A' && c <= 'Z')
      key.push_back(static_cast<char>(c - 'A' + 'a'));
  }
  if (key.empty()) return std::nullopt;
  return key;
}

}  // namespace tavix::devices
