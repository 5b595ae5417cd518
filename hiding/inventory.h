// The inventory of device instances that hiding is about: every present HID interface's node
// and every XInput interface's node, with up to 16 ancestors and what the node's ids say it is.
// It serves both to resolve a selected controller into what must be hidden and to recognise the
// virtual devices this program (or another) created. It is rebuilt on every call, so it always
// reflects devices that appeared or vanished.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/device_nodes.h"

namespace pivora::hiding {

inline constexpr std::size_t kMaxCandidateAncestors = 16;

struct HideCandidate {
  std::string instance_id;
  std::vector<std::string> ancestors;  // parent first
  bool is_game = false;
  bool is_keyboard_mouse = false;
  bool is_xinput = false;
  bool usage_known = false;

  // The instance id or one of the ancestors equals the id.
  bool matches(std::string_view id) const;
  // The instance or one of its ancestors is a virtual device.
  bool is_virtual() const;
  friend bool operator==(const HideCandidate&, const HideCandidate&) = default;
};

std::vector<HideCandidate> list_hide_candidates(platform::DeviceNodes& nodes);

// The game-controller entries of the inventory (HID game interfaces and XInput interfaces).
std::vector<HideCandidate> find_game_hid_interfaces(platform::DeviceNodes& nodes);

// The instance ids of the virtual candidates, in inventory order.
std::vector<std::string> virtual_candidate_ids(std::span<const HideCandidate> inventory);

// The node that stands for the whole physical device: the Bluetooth device node for a Bluetooth
// device, else the USB device node (not an interface "&MI_" or GameInput "&IG_" node).
std::optional<std::string_view> base_device_id(const HideCandidate& candidate);
// The base node when it is a USB device node.
std::optional<std::string_view> usb_base_id(const HideCandidate& candidate);
bool has_gameinput_marker(std::string_view id);

}  // namespace pivora::hiding
