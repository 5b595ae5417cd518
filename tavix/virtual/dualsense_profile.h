// The device profile of the virtual DualSense served over USB/IP: its identifiers and strings,
// HID report descriptor and report positions, and its USB audio and HID configuration.
#pragma once

#include <string_view>

namespace tavix::virtual_devices {

// The "dualsense-composite" profile text.
std::string_view dualsense_composite_profile();

}  // namespace tavix::virtual_devices
