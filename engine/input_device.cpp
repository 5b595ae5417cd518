#include "engine/input_device.h"

#include <algorithm>

#include "pivora/platform/device_nodes.h"
#include "tavix/core/own_virtual.h"

namespace pivora::engine {
namespace {

// Buffer sizes of the node walk, in characters including the NUL: longer ids read as failures.
constexpr std::size_t kInstanceIdChars = 200;
constexpr std::size_t kNodeIdChars = 200;
constexpr int kWalkNodes = 16;

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool is_hex64_path(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

DeviceOrigin classify_origin(pivora::platform::DeviceNodes* nodes, std::string_view path,
                             bool sdl_virtual) {
  using pivora::platform::DevPropValue;
  if (sdl_virtual) return DeviceOrigin::Virtual;
  if (path.size() < 4 || !path.starts_with("\\\\?\\") || nodes == nullptr) {
    return DeviceOrigin::Unknown;
  }
  const auto id = nodes->interface_property(path, pivora::platform::kDeviceInstanceId);
  if (!id || id->type != DevPropValue::Type::String || id->strings.empty()) {
    return DeviceOrigin::Unknown;
  }
  const std::string instance = id->strings.front().substr(0, id->strings.front().find('\0'));
  if (instance.size() >= kInstanceIdChars) return DeviceOrigin::Unknown;
  auto node = nodes->locate(instance);
  if (!node) return DeviceOrigin::Unknown;

  bool root_hub = false;
  bool system_bus = false;
  for (int i = 0; i < kWalkNodes && node; ++i) {
    const auto node_id = nodes->device_id(*node);
    if (!node_id || node_id->size() >= kNodeIdChars) break;
    const std::string upper = ascii_upper(*node_id);
    if (upper.size() >= 4) {
      if (upper.starts_with("USB\\")) {
        const auto slash = upper.rfind('\\');
        if (tavix::core::is_own_virtual_serial(std::string_view(upper).substr(slash + 1))) {
          return DeviceOrigin::Virtual;
        }
      }
      for (const std::string_view prefix :
           {"ROOT\\VIGEMBUS\\", "ROOT\\HIDMAESTRO\\", "ROOT\\HIDCLASS\\", "SWD\\HIDMAESTRO\\",
            "SWD\\HIDMAESTRO_KBM\\"}) {
        if (upper.starts_with(prefix)) return DeviceOrigin::Virtual;
      }
      if (upper.starts_with("USB\\ROOT_HUB")) root_hub = true;
      if (upper.starts_with("PCI\\") || upper.starts_with("ACPI\\")) system_bus = true;
    }
    node = nodes->parent(*node);
  }
  return root_hub && system_bus ? DeviceOrigin::Physical : DeviceOrigin::Unknown;
}

std::expected<std::vector<InputDevice>, tavix::devices::Error> list_input_devices(
    tavix::devices::SdlSession& session, pivora::platform::DeviceNodes* nodes) {
  auto joysticks = session.list_joysticks();
  if (!joysticks) return std::unexpected(joysticks.error());
  std::vector<InputDevice> out;
  out.reserve(joysticks->size());
  for (auto& j : *joysticks) {
    InputDevice d;
    d.id = j.id;
    d.name = std::move(j.name);
    d.vendor = j.vendor;
    d.product = j.product;
    d.origin = classify_origin(nodes, j.path, j.is_virtual);
    if (is_hex64_path(j.path)) d.container_id = std::move(j.container_id);
    d.path = std::move(j.path);
    d.gyro = j.gyro;
    d.gamepad = j.gamepad;
    d.accelerometer = j.accelerometer;
    d.touchpads = j.touchpads;
    d.rumble = j.rumble;
    d.lightbar = j.lightbar;
    for (const std::uint8_t b : j.buttons) {
      if (b < 26) d.buttons.emplace_back(gamepad_button_name(b));
    }
    d.open_error = std::move(j.open_error);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace pivora::engine
