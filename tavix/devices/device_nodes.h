// Facts about controllers that SDL does not give, read from the device tree: which node sits
// behind an interface path, its container, whether it or a near parent is a HIDMaestro virtual
// device, and the names and USB ids of XInput devices. Every query answers "nothing" (an empty
// list or an absent value) rather than failing; callers take that as unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/device_nodes.h"

namespace tavix::devices {

using pivora::platform::DeviceNodes;
using pivora::platform::DevNode;
using pivora::platform::DevPropKey;
using pivora::platform::Guid;

enum class HidMaestroStatus : std::uint8_t { Own = 0, Foreign = 1, NotHidMaestro = 2 };

struct DevnodeInfo {
  std::string instance_id;
  // Friendly name, device description and bus-reported description, in that order, without
  // empty or repeated texts.
  std::vector<std::string> names;
  bool usb_ids_found = false;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  HidMaestroStatus hidmaestro = HidMaestroStatus::NotHidMaestro;
  friend bool operator==(const DevnodeInfo&, const DevnodeInfo&) = default;
};

std::vector<std::string> list_device_interfaces(DeviceNodes& nodes, const Guid& interface_class);
std::vector<DevnodeInfo> list_xusb_devices(DeviceNodes& nodes);
std::vector<DevnodeInfo> describe_interfaces(DeviceNodes& nodes,
                                             std::span<const std::string> interface_paths);
std::optional<std::string> interface_instance_id(DeviceNodes& nodes,
                                                 std::string_view interface_path);
std::optional<Guid> interface_container_id(DeviceNodes& nodes, std::string_view interface_path);
std::optional<Guid> devnode_container_id(DeviceNodes& nodes, std::string_view instance_id);
std::optional<DevNode> locate_devnode(DeviceNodes& nodes, std::string_view instance_id);
// Instance ids of the parent, grandparent, ... up to `count` of them.
std::vector<std::string> devnode_ancestors(DeviceNodes& nodes, std::string_view instance_id,
                                           std::size_t count);
std::vector<std::string> devnode_string_property(DeviceNodes& nodes, DevNode node,
                                                 const DevPropKey& key);
std::optional<DevnodeInfo> describe_devnode(DeviceNodes& nodes, std::string_view instance_id);
// The status of that node alone.
HidMaestroStatus hidmaestro_node_status(DeviceNodes& nodes, std::string_view instance_id);
// The status of the node or, failing that, of its three nearest parents.
HidMaestroStatus device_hidmaestro_status(DeviceNodes& nodes, std::string_view instance_id);

}  // namespace tavix::devices
