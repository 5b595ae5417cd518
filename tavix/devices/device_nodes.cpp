#include "tavix/devices/device_nodes.h"

#include <algorithm>

namespace tavix::devices {
namespace {

using pivora::platform::DevPropValue;

// Sizes of the buffers the configuration manager fills, in wide characters including the
// terminating NUL: longer values do not fit and read as nothing.
constexpr std::size_t kInstanceIdChars = 512;
constexpr std::size_t kPropertyChars = 1024;

constexpr Guid kNoContainer{
    0x00000000, 0x0000, 0x0000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Texts end at their first NUL, as the wide-character buffers they come from do.
std::string to_first_nul(const std::string& s) {
  return s.substr(0, s.find('\0'));
}

std::string_view last_component(std::string_view id) {
  const auto slash = id.rfind('\\');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

bool is_hex4(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
         });
}

std::uint16_t hex4(std::string_view s) {
  std::uint16_t v = 0;
  for (const char c : s)
    v = static_cast<std::uint16_t>(v * 16 + (c <= '9' ? c - '0' : c - 'A' + 10));
  return v;
}

}  // namespace

std::vector<std::string> list_device_interfaces(DeviceNodes& nodes, const Guid& interface_class) {
  std::vector<std::string> out;
  for (const auto& path : nodes.interface_list(interface_class)) {
    if (!path.empty()) out.push_back(path);
  }
  return out;
}

std::optional<std::string> interface_instance_id(DeviceNodes& nodes,
                                                 std::string_view interface_path) {
  const auto value = nodes.interface_property(interface_path, pivora::platform::kDeviceInstanceId);
  if (!value || value->type != DevPropValue::Type::String || value->strings.empty()) {
    return std::nullopt;
  }
  std::string id = to_first_nul(value->strings.front());
  if (id.size() >= kInstanceIdChars) return std::nullopt;
  return id;
}

std::optional<DevNode> locate_devnode(DeviceNodes& nodes, std::string_view instance_id) {
  return nodes.locate(instance_id);
}

std::optional<Guid> devnode_container_id(DeviceNodes& nodes, std::string_view instance_id) {
  const auto node = nodes.locate(instance_id);
  if (!node) return std::nullopt;
  const auto value = nodes.node_property(*node, pivora::platform::kDeviceContainerId);
  if (!value || value->type != DevPropValue::Type::Guid || value->guid == kNoContainer) {
    return std::nullopt;
  }
  return value->guid;
}

std::optional<Guid> interface_container_id(DeviceNodes& nodes, std::string_view interface_path) {
  const auto id = interface_instance_id(nodes, interface_path);
  if (!id) return std::nullopt;
  return devnode_container_id(nodes, *id);
}

std::vector<std::string> devnode_string_property(DeviceNodes& nodes, DevNode node,
                                                 const DevPropKey& key) {
  const auto value = nodes.node_property(node, key);
  if (!value || (value->type != DevPropValue::Type::String &&
                 value->type != DevPropValue::Type::StringList)) {
    return {};
  }
  std::size_t chars = 1;  // the list's closing NUL
  std::vector<std::string> out;
  for (const auto& s : value->strings) {
    chars += s.size() + 1;
    std::string text = to_first_nul(s);
    if (!text.empty()) out.push_back(std::move(text));
  }
  if (chars > kPropertyChars) return {};
  return out;
}

std::vector<std::string> devnode_ancestors(DeviceNodes& nodes, std::string_view instance_id,
                                           std::size_t count) {
  std::vector<std::string> out;
  auto node = nodes.locate(instance_id);
  if (!node) return out;
  for (std::size_t i = 0; i < count; ++i) {
    node = nodes.parent(*node);
    if (!node) break;
    const auto id = nodes.device_id(*node);
    if (!id || id->size() >= kInstanceIdChars) break;
    out.push_back(*id);
  }
  return out;
}

HidMaestroStatus hidmaestro_node_status(DeviceNodes& nodes, std::string_view instance_id) {
  const std::string upper = ascii_upper(instance_id);
  bool hidmaestro = upper.starts_with("SWD\\HIDMAESTRO");
  if (!hidmaestro && upper.starts_with("ROOT\\")) {
    const auto node = nodes.locate(instance_id);
    if (!node) return HidMaestroStatus::NotHidMaestro;
    for (const auto& hw :
         devnode_string_property(nodes, *node, pivora::platform::kDeviceHardwareIds)) {
      if (ascii_upper(hw).find("HIDMAESTRO") != std::string::npos) hidmaestro = true;
    }
  }
  if (!hidmaestro) return HidMaestroStatus::NotHidMaestro;
  // This program names its own nodes with a "TV" serial as the last component.
  const std::string_view last = last_component(instance_id);
  const bool own =
      last.size() > 2 && (last[0] == 'T' || last[0] == 't') && (last[1] == 'V' || last[1] == 'v');
  return own ? HidMaestroStatus::Own : HidMaestroStatus::Foreign;
}

HidMaestroStatus device_hidmaestro_status(DeviceNodes& nodes, std::string_view instance_id) {
  const HidMaestroStatus self = hidmaestro_node_status(nodes, instance_id);
  if (self != HidMaestroStatus::NotHidMaestro) return self;
  for (const auto& ancestor : devnode_ancestors(nodes, instance_id, 3)) {
    const HidMaestroStatus status = hidmaestro_node_status(nodes, ancestor);
    if (status != HidMaestroStatus::NotHidMaestro) return status;
  }
  return HidMaestroStatus::NotHidMaestro;
}

std::optional<DevnodeInfo> describe_devnode(DeviceNodes& nodes, std::string_view instance_id) {
  const auto node = nodes.locate(instance_id);
  if (!node) return std::nullopt;
  DevnodeInfo info;
  info.instance_id = std::string(instance_id);
  for (const auto& key :
       {pivora::platform::kDeviceFriendlyName, pivora::platform::kDeviceDeviceDesc,
        pivora::platform::kDeviceBusReportedDeviceDesc}) {
    for (auto& name : devnode_string_property(nodes, *node, key)) {
      if (std::find(info.names.begin(), info.names.end(), name) == info.names.end()) {
        info.names.push_back(std::move(name));
      }
    }
  }
  info.hidmaestro = device_hidmaestro_status(nodes, instance_id);
  for (const auto& hw :
       devnode_string_property(nodes, *node, pivora::platform::kDeviceHardwareIds)) {
    const std::string upper = ascii_upper(hw);
    const auto vid = upper.find("VID_");
    if (vid == std::string::npos) continue;
    const std::string_view rest = std::string_view(upper).substr(vid + 4);
    if (rest.size() >= 13 && is_hex4(rest.substr(0, 4)) && rest.substr(4, 5) == "&PID_" &&
        is_hex4(rest.substr(9, 4))) {
      info.usb_ids_found = true;
      info.vendor_id = hex4(rest.substr(0, 4));
      info.product_id = hex4(rest.substr(9, 4));
      break;
    }
  }
  return info;
}

std::vector<DevnodeInfo> describe_interfaces(DeviceNodes& nodes,
                                             std::span<const std::string> interface_paths) {
  std::vector<DevnodeInfo> out;
  for (const auto& path : interface_paths) {
    const auto id = interface_instance_id(nodes, path);
    if (!id) continue;
    if (auto info = describe_devnode(nodes, *id)) out.push_back(std::move(*info));
  }
  return out;
}

std::vector<DevnodeInfo> list_xusb_devices(DeviceNodes& nodes) {
  const auto paths = list_device_interfaces(nodes, pivora::platform::kInterfaceClassXusb);
  return describe_interfaces(nodes, paths);
}

}  // namespace tavix::devices
