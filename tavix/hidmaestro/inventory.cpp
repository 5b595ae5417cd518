// The inventory of HIDMaestro nodes: scan (phantoms and nodes of crashed processes included),
// status of one node, removal by instance id, and the output helper's index pick and stale
// sweep built on them.
#include <fmt/format.h>

#include "tavix/hidmaestro/driver_store.h"
#include "tavix/hidmaestro/orchestrator.h"
#include "tavix/hidmaestro/owners.h"
#include "tavix/hidmaestro/registry.h"

namespace tavix::hidmaestro {

namespace platform = pivora::platform;
using platform::LocateMode;

namespace {

constexpr std::string_view kEnum = "SYSTEM\\CurrentControlSet\\Enum";

void scan_group(Machine& m, std::string_view enumerator_key, std::string_view id_prefix,
                std::optional<bool> companion, std::vector<HidMaestroNode>& out) {
  for (const std::string& instance :
       list_subkeys(m.registry, fmt::format("{}\\{}", kEnum, enumerator_key))
           .value_or(std::vector<std::string>{})) {
    const std::string instance_id = fmt::format("{}\\{}", id_prefix, instance);
    if (!m.devices.locate(instance_id, LocateMode::Normal) &&
        !m.devices.locate(instance_id, LocateMode::Phantom)) {
      continue;
    }
    if (!is_hidmaestro_node(m, instance_id)) continue;
    HidMaestroNode node;
    node.instance_id = instance_id;
    const auto index =
        read_dword(m.registry, fmt::format("{}\\{}\\Device Parameters", kEnum, instance_id),
                   "ControllerIndex");
    node.controller_index = index ? static_cast<std::int32_t>(*index) : -1;
    const std::string key = controller_key_name(static_cast<std::uint32_t>(node.controller_index));
    node.vendor_id =
        static_cast<std::uint16_t>(read_dword(m.registry, key, "VendorId").value_or(0));
    node.product_id =
        static_cast<std::uint16_t>(read_dword(m.registry, key, "ProductId").value_or(0));
    node.device_id = read_string(m.registry, key, "PivoraDeviceId");
    node.companion = companion.value_or(false);
    out.push_back(std::move(node));
  }
}

// Removes the node through the class installer: `removed` when it cannot be located afterwards.
std::expected<bool, DeviceNodeError> remove_one(Machine& m, platform::DeviceInfoList& list,
                                                std::string_view instance_id) {
  if (list.open_device_info(instance_id) != 0) return true;
  if (const std::uint32_t r = list.remove_device(); r != 0) {
    return std::unexpected(DeviceNodeError::win32("SetupDiCallClassInstaller(DIF_REMOVE)", r));
  }
  return !m.devices.locate(instance_id, LocateMode::Normal).has_value();
}

std::optional<platform::DevNode> locate_any(Machine& m, std::string_view instance_id) {
  if (auto n = m.devices.locate(instance_id, LocateMode::Normal)) return *n;
  if (auto n = m.devices.locate(instance_id, LocateMode::Phantom)) return *n;
  return std::nullopt;
}

}  // namespace

std::vector<HidMaestroNode> scan_hidmaestro_nodes(Machine& m) {
  std::vector<HidMaestroNode> out;
  for (const std::string& device : list_subkeys(m.registry, fmt::format("{}\\ROOT", kEnum))
                                       .value_or(std::vector<std::string>{})) {
    // Windows lists the device-id keys as stored; only "System" exactly is the companion's.
    std::vector<HidMaestroNode> group;
    scan_group(m, fmt::format("ROOT\\{}", device), fmt::format("ROOT\\{}", device),
               device == "System", group);
    out.insert(out.end(), group.begin(), group.end());
  }
  scan_group(m, "SWD\\HIDMAESTRO", "SWD\\HIDMAESTRO", true, out);
  scan_group(m, "SWD\\HIDMAESTRO_KBM", "SWD\\HIDMAESTRO_KBM", false, out);
  return out;
}

bool is_hidmaestro_node(Machine& m, std::string_view instance_id) {
  const auto ids =
      read_multi_string(m.registry, fmt::format("{}\\{}", kEnum, instance_id), "HardwareID");
  if (!ids) return false;
  for (const auto& id : *ids) {
    if (id.find("HIDMaestro") != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> device_id_of_node(Machine& m, platform::DevNode node) {
  auto id = m.devices.device_id(node);
  if (!id) return std::nullopt;
  return std::move(*id);
}

DeviceNodeStatus device_node_status(Machine& m, std::string_view instance_id) {
  DeviceNodeStatus out;
  const auto node = m.devices.locate(instance_id, LocateMode::Normal);
  if (node) {
    if (const auto s = m.devices.status(*node)) {
      out.status_known = true;
      out.status = s->status;
      out.problem = s->problem;
      out.started = (s->status & platform::kDnStarted) != 0;
    }
    if (const auto inf = m.devices.property(*node, platform::kDeviceDriverInfPath);
        inf && inf->type == platform::DevPropValue::Type::String && !inf->strings.empty()) {
      out.driver_inf_path = inf->strings.front();
    }
    if (const auto child = m.devices.child(*node)) {
      const auto cs = m.devices.status(*child);
      if (cs && (cs->status & platform::kDnStarted) != 0) out.started = true;
    }
  }
  out.xinput_node = count_xusb_interfaces(m, instance_id);
  out.xinput_system = count_xusb_interfaces(m, std::nullopt);
  if (node) {
    if (const auto child = m.devices.child(*node)) {
      if (const auto child_id = device_id_of_node(m, *child)) {
        out.xinput_child = count_xusb_interfaces(m, *child_id);
      }
    }
  }
  return out;
}

std::expected<bool, DeviceNodeError> remove_device_node(Machine& m, std::string_view instance_id) {
  std::string upper(instance_id);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  if (upper.size() > 3 && upper.rfind("SWD\\", 0) == 0) {
    // A software device without its handle: pnputil removes it. Its outcome shows only in
    // whether the node can still be located.
    const auto pnputil = windows_root(m.processes) / "System32" / "pnputil.exe";
    (void)m.processes.run(pnputil,
                          {"/remove-device", std::string(instance_id), "/subtree", "/force"},
                          platform::ChildStreams::Discard);
    return !m.devices.locate(instance_id, LocateMode::Normal).has_value();
  }
  auto list = m.devices.create_info_list(std::nullopt);
  if (!list) return std::unexpected(DeviceNodeError::win32("SetupDiGetClassDevs", list.error()));
  const auto node = locate_any(m, instance_id);
  if (!node) return true;
  std::vector<std::string> children;
  for (auto child = m.devices.child(*node); child; child = m.devices.sibling(*child)) {
    if (auto id = device_id_of_node(m, *child)) children.push_back(std::move(*id));
  }
  for (const auto& child : children) (void)remove_one(m, **list, child);
  return remove_one(m, **list, instance_id);
}

std::optional<ClaimedIndex> claim_free_controller_index(Machine& m, NamedPipes& pipes) {
  const auto nodes = scan_hidmaestro_nodes(m);
  for (std::uint32_t index = 0; index < 4096; ++index) {
    const bool carried = std::any_of(nodes.begin(), nodes.end(), [&](const HidMaestroNode& n) {
      return n.controller_index == static_cast<std::int32_t>(index);
    });
    if (carried || owner_pipe_exists(pipes, index)) continue;
    if (auto claim = claim_controller_index(pipes, index)) {
      return ClaimedIndex{index, std::move(*claim)};
    }
  }
  return std::nullopt;
}

std::vector<std::string> sweep_stale_devices(Machine& m, NamedPipes& pipes) {
  std::vector<std::string> removed;
  for (const HidMaestroNode& node : scan_hidmaestro_nodes(m)) {
    const std::string identity = identity_of_instance(node.instance_id);
    if (!is_own_identity(identity)) continue;
    const auto index = static_cast<std::uint32_t>(node.controller_index);
    if (owner_pipe_exists(pipes, index)) continue;
    // A live process holds its claim: only nodes whose index can be claimed are stale.
    auto claim = claim_controller_index(pipes, index);
    if (!claim) continue;
    (void)remove_device_node(m, node.instance_id);
    delete_identity_key(m.registry, identity);
    removed.push_back(node.instance_id);
  }
  return removed;
}

}  // namespace tavix::hidmaestro
