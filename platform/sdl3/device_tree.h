// The scripted controller as the system's device tree shows a controller plugged into a USB
// port: a HID game controller on a USB device, below a root hub on a PCI host controller. The
// stand-in keeps that tree under the data directory (the device-node stand-in of platform/sim),
// so that programs find the scripted controller as physically attached, as they find a real one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/sdl3/script.h"

namespace sdl3_stub {

// The device instance behind a HID interface path: "\\?\HID#VID_1&PID_2&MI_03#8&2b#{class}" is
// the interface of "HID\VID_1&PID_2&MI_03\8&2b". None for any other kind of path.
std::optional<std::string> hid_instance_of(std::string_view path);

// Adds the controller's nodes and HID interface to the device tree of the data directory that
// PIVORA_DATA_DIR names, unless the tree knows its HID node already. Nothing happens without an
// absolute data directory or for a path that is no HID interface.
void present_in_device_tree(const ScriptDevice& device);

}  // namespace sdl3_stub
