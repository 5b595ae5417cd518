#include "hiding/inventory.h"

#include <algorithm>
#include <array>

#include "hiding/instance_ids.h"
#include "tavix/devices/device_nodes.h"

namespace pivora::hiding {
namespace {

constexpr std::array<std::string_view, 4> kGameIds = {
    "HID_DEVICE_SYSTEM_GAME", "HID_DEVICE_SYSTEM_JOYSTICK", "HID_DEVICE_UP:0001_U:0004",
    "HID_DEVICE_UP:0001_U:0005"};
constexpr std::array<std::string_view, 4> kKeyboardMouseIds = {
    "HID_DEVICE_SYSTEM_KEYBOARD", "HID_DEVICE_SYSTEM_MOUSE", "HID_DEVICE_UP:0001_U:0002",
    "HID_DEVICE_UP:0001_U:0006"};

bool contains_any(std::string_view upper_text, std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) {
    return upper_text.find(p) != std::string_view::npos;
  });
}

// The node's hardware ids, then its compatible ids, joined by spaces in ASCII upper case.
std::string id_text(platform::DeviceNodes& nodes, platform::DevNode node) {
  std::string text;
  for (const auto& key : {platform::kDeviceHardwareIds, platform::kDeviceCompatibleIds}) {
    for (const auto& id : tavix::devices::devnode_string_property(nodes, node, key)) {
      if (!text.empty()) text += ' ';
      text += id;
    }
  }
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

HideCandidate* find_candidate(std::vector<HideCandidate>& inventory, std::string_view id) {
  for (auto& c : inventory) {
    if (same_id(c.instance_id, id)) return &c;
  }
  return nullptr;
}

}  // namespace

bool HideCandidate::matches(std::string_view id) const {
  return same_id(instance_id, id) ||
         std::any_of(ancestors.begin(), ancestors.end(),
                     [&](const std::string& a) { return same_id(a, id); });
}

bool HideCandidate::is_virtual() const {
  return is_virtual_instance(instance_id) ||
         std::any_of(ancestors.begin(), ancestors.end(),
                     [](const std::string& a) { return is_virtual_instance(a); });
}

bool has_gameinput_marker(std::string_view id) {
  return contains_ci(id, "&IG_");
}

std::optional<std::string_view> base_device_id(const HideCandidate& candidate) {
  std::vector<std::string_view> chain{candidate.instance_id};
  chain.insert(chain.end(), candidate.ancestors.begin(), candidate.ancestors.end());
  const bool bluetooth = std::any_of(chain.begin(), chain.end(),
                                     [](std::string_view id) { return starts_with_ci(id, "BTH"); });
  for (const std::string_view id : chain) {
    if (bluetooth) {
      if (starts_with_ci(id, "BTHENUM\\DEV_") || starts_with_ci(id, "BTHLEDEVICE\\") ||
          starts_with_ci(id, "BTHLE\\DEV_")) {
        return id;
      }
    } else if (starts_with_ci(id, "USB\\VID_") && !contains_ci(id, "&MI_") &&
               !has_gameinput_marker(id)) {
      return id;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> usb_base_id(const HideCandidate& candidate) {
  const auto base = base_device_id(candidate);
  if (base && starts_with_ci(*base, "USB\\VID_")) return base;
  return std::nullopt;
}

std::vector<HideCandidate> list_hide_candidates(platform::DeviceNodes& nodes) {
  std::vector<HideCandidate> inventory;
  for (const auto& path :
       tavix::devices::list_device_interfaces(nodes, platform::kInterfaceClassHid)) {
    const auto id = tavix::devices::interface_instance_id(nodes, path);
    if (!id || find_candidate(inventory, *id) != nullptr) continue;
    const auto node = tavix::devices::locate_devnode(nodes, *id);
    if (!node) continue;
    const std::string text = id_text(nodes, *node);
    const bool game = contains_any(text, kGameIds);
    const bool keyboard_mouse = contains_any(text, kKeyboardMouseIds);
    const bool marker = has_gameinput_marker(*id);
    HideCandidate c;
    c.instance_id = *id;
    c.ancestors = tavix::devices::devnode_ancestors(nodes, *id, kMaxCandidateAncestors);
    c.is_game = keyboard_mouse ? game : game || marker;
    c.is_keyboard_mouse = keyboard_mouse;
    c.usage_known =
        keyboard_mouse || game || marker || text.find("HID_DEVICE_UP:") != std::string::npos;
    inventory.push_back(std::move(c));
  }
  for (const auto& xinput : tavix::devices::list_xusb_devices(nodes)) {
    if (HideCandidate* known = find_candidate(inventory, xinput.instance_id)) {
      known->is_game = true;
      known->is_xinput = true;
      continue;
    }
    HideCandidate c;
    c.instance_id = xinput.instance_id;
    c.ancestors =
        tavix::devices::devnode_ancestors(nodes, xinput.instance_id, kMaxCandidateAncestors);
    c.is_game = true;
    c.is_xinput = true;
    c.usage_known = true;
    inventory.push_back(std::move(c));
  }
  return inventory;
}

std::vector<HideCandidate> find_game_hid_interfaces(platform::DeviceNodes& nodes) {
  std::vector<HideCandidate> games = list_hide_candidates(nodes);
  std::erase_if(games, [](const HideCandidate& c) { return !c.is_game; });
  return games;
}

std::vector<std::string> virtual_candidate_ids(std::span<const HideCandidate> inventory) {
  std::vector<std::string> out;
  for (const auto& c : inventory) {
    if (c.is_virtual()) out.push_back(c.instance_id);
  }
  return out;
}

}  // namespace pivora::hiding
