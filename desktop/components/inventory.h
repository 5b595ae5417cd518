#pragma once

// The game-controller inventory that links the controller the user picks to the device nodes
// HidHide hides: its JSON form (as HidHide's client prints it), the same inventory found here
// through the HID setup class when the client cannot give it, the test that keeps virtual pads
// (the engine's own among them) out of every list, the lookup of the selected controller and the
// instance paths hiding it takes, its XInput companion node included.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/hidhide_texts.h"
#include "pivora/platform/device_nodes.h"

namespace pivora::desktop::components {

inline constexpr char kControllerGone[] =
    "The selected physical controller is no longer available. Refresh devices.";
inline constexpr char kNoCompanion[] =
    "This device has no identified XInput companion node. Use the standard hide option.";

// The JSON inventory array, or the reader's message with its position.
std::expected<std::vector<InventoryGroup>, std::string> hidhide_inventory(std::string_view text);

// The present game controllers of this machine, one group each, as compact JSON text; the
// system's text when the HID class cannot be listed, "Windows device enumeration failed: " and
// the code when walking it fails.
std::expected<std::string, std::string> classify_hid_devices(platform::DeviceNodes& nodes);

// A text property of a node, a list's items joined by blanks; empty when it cannot be read.
std::string read_device_property(platform::DeviceNodes& nodes, platform::DevNode node,
                                 const platform::DevPropKey& key);

// Present, a game controller, a HID node and nothing that marks it virtual.
bool is_usable_physical(const InventoryDevice& device);

// The first usable device whose instance path is `path` (ASCII letter case ignored).
std::expected<InventoryDevice, std::string> find_inventory_device(
    const std::vector<InventoryGroup>& inventory, std::string_view path);

// The device's instance path, with `companion` also its XInput companion node and a USB base
// container, each once.
std::expected<std::vector<std::string>, std::string> hide_paths_for_device(
    const InventoryDevice& device, bool companion);

// Equal ignoring ASCII letter case (and so of equal length).
bool equal_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace pivora::desktop::components
