#include "desktop/components/inventory.h"

#include <algorithm>
#include <array>

#include "codec/upper_case.h"
#include "codec/utf16.h"
#include "pivora/platform/device_setup.h"
#include "pivora/platform/errors.h"

namespace pivora::desktop::components {

namespace {

// The walk up from a HID node stops after this many parents.
constexpr int kMaxParents = 12;
// A property is read into a buffer of 32,768 bytes.
constexpr std::size_t kPropertyUnits = 32768 / 2;

// Texts that mark a reported device as virtual (its path, base container or description).
constexpr std::array<std::string_view, 4> kVirtualMarkers = {"VIGEM", "VIRTUAL", "HIDMAESTRO",
                                                             "ROOT\\"};

constexpr std::array<std::string_view, 4> kGameControllerIds = {
    "HID_DEVICE_SYSTEM_GAME", "HID_DEVICE_SYSTEM_JOYSTICK", "HID_DEVICE_UP:0001_U:0004",
    "HID_DEVICE_UP:0001_U:0005"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool equal_ignore_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::expected<std::vector<InventoryGroup>, std::string> hidhide_inventory(std::string_view text) {
  return read_inventory(text);
}

bool is_usable_physical(const InventoryDevice& device) {
  if (!device.present || !device.gaming_device) return false;
  if (!starts_with(codec::to_upper_full(device.device_instance_path), "HID\\")) return false;
  const std::string marked =
      codec::to_upper_full(device.device_instance_path + " " +
                           device.base_container_device_instance_path + " " + device.description);
  return !std::any_of(kVirtualMarkers.begin(), kVirtualMarkers.end(),
                      [&](std::string_view marker) { return contains(marked, marker); });
}

std::expected<InventoryDevice, std::string> find_inventory_device(
    const std::vector<InventoryGroup>& inventory, std::string_view path) {
  for (const InventoryGroup& group : inventory) {
    for (const InventoryDevice& device : group.devices) {
      if (is_usable_physical(device) &&
          equal_ignore_ascii_case(device.device_instance_path, path)) {
        return device;
      }
    }
  }
  return std::unexpected(kControllerGone);
}

std::expected<std::vector<std::string>, std::string> hide_paths_for_device(
    const InventoryDevice& device, bool companion) {
  std::vector<std::string> paths = {device.device_instance_path};
  if (!companion) return paths;
  if (device.xusb_device_instance_path.empty()) return std::unexpected(kNoCompanion);
  const auto add = [&](const std::string& path) {
    if (std::none_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return equal_ignore_ascii_case(p, path); })) {
      paths.push_back(path);
    }
  };
  add(device.xusb_device_instance_path);
  if (starts_with(codec::to_upper_full(device.base_container_device_instance_path), "USB\\")) {
    add(device.base_container_device_instance_path);
  }
  return paths;
}

std::string read_device_property(platform::DeviceNodes& nodes, platform::DevNode node,
                                 const platform::DevPropKey& key) {
  const auto value = nodes.node_property(node, key);
  if (!value || (value->type != platform::DevPropValue::Type::String &&
                 value->type != platform::DevPropValue::Type::StringList)) {
    return {};
  }
  // As the registry property holds it: the items NUL-separated, cut to the buffer's size, the
  // NULs at both ends dropped and the ones between items read as blanks.
  std::vector<char16_t> units;
  for (const std::string& item : value->strings) {
    codec::append_utf16(units, item);
    units.push_back(0);
  }
  if (units.size() > kPropertyUnits) units.resize(kPropertyUnits);
  std::string text = codec::utf8_from_utf16_lossy(units);
  const auto first = text.find_first_not_of('\0');
  if (first == std::string::npos) return {};
  text = text.substr(first, text.find_last_not_of('\0') - first + 1);
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

std::expected<std::string, std::string> classify_hid_devices(platform::DeviceNodes& nodes) {
  const auto members = nodes.class_members(platform::kDevClassHidClass);
  if (!members) {
    if (members.error().step == platform::ClassMembersError::Step::open) {
      return std::unexpected(platform::windows_error_text(members.error().code));
    }
    return std::unexpected("Windows device enumeration failed: " +
                           std::to_string(members.error().code));
  }
  std::vector<InventoryGroup> groups;
  for (const platform::DevNode member : *members) {
    const auto id = nodes.device_id(member);
    if (!id) continue;
    const std::string upper_id = codec::to_upper_full(*id);
    if (!starts_with(upper_id, "HID\\")) continue;
    const bool xinput = contains(upper_id, "&IG_");
    if (!xinput) {
      const std::string compatible =
          codec::to_upper_full(read_device_property(nodes, member, platform::kDeviceCompatibleIds));
      if (std::none_of(kGameControllerIds.begin(), kGameControllerIds.end(),
                       [&](std::string_view wanted) { return contains(compatible, wanted); })) {
        continue;
      }
    }
    const std::string description =
        read_device_property(nodes, member, platform::kDeviceDeviceDesc);
    const std::string friendly = read_device_property(nodes, member, platform::kDeviceFriendlyName);
    const std::string name = friendly.empty() ? description : friendly;

    std::string companion;
    std::string base_container;
    bool is_virtual = false;
    platform::DevNode current = member;
    for (int step = 0; step < kMaxParents; ++step) {
      const auto parent = nodes.parent(current);
      if (!parent) break;
      const auto parent_id = nodes.device_id(*parent);
      if (!parent_id) break;
      const std::string upper = codec::to_upper_full(*parent_id);
      if (contains(upper, "VIGEM") || contains(upper, "HIDMAESTRO") ||
          starts_with(upper, "ROOT\\")) {
        is_virtual = true;
        break;
      }
      if (starts_with(upper, "USB\\VID_")) {
        if (xinput && companion.empty()) companion = *parent_id;
        base_container = *parent_id;
        if (!contains(upper, "&MI_") && !contains(upper, "&IG_")) break;
      }
      current = *parent;
    }
    if (is_virtual) continue;
    InventoryDevice device;
    device.present = true;
    device.gaming_device = true;
    device.description = description;
    device.product = name;
    device.device_instance_path = *id;
    device.xusb_device_instance_path = companion;
    device.base_container_device_instance_path = base_container;
    groups.push_back(InventoryGroup{name, {std::move(device)}});
  }
  return serialize_inventory_json(groups);
}

}  // namespace pivora::desktop::components
