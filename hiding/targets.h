// Turning the controller the user selected (a HID interface path, or a GameInput id with its
// container) into the device instances HidHide must hide so that no other interface of the same
// controller stays visible, refusing, with what to do instead, whenever that would be ambiguous
// or would hide a keyboard, a mouse or a virtual device. Nothing here changes any system state.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error_chain.h"
#include "hiding/inventory.h"
#include "pivora/platform/device_nodes.h"

namespace pivora::hiding {

// The most targets a HID or XInput selection resolves to.
inline constexpr std::size_t kMaxInstanceTargets = 8;
inline constexpr std::size_t kMaxDevicePathBytes = 2048;

// The instance ids to hide; nothing when the device is not (or no longer) present.
using TargetsResult = std::expected<std::optional<std::vector<std::string>>, codec::Error>;

TargetsResult resolve_hide_targets(platform::DeviceNodes& nodes, std::string_view device_path,
                                   const std::optional<std::string>& gameinput_container);

TargetsResult resolve_instance_targets(std::string_view instance_id,
                                       std::span<const HideCandidate> inventory);

// A whole USB receiver: its base node and every interface below it.
std::expected<std::vector<std::string>, codec::Error> receiver_targets(
    std::string_view base, std::span<const HideCandidate> inventory);

}  // namespace pivora::hiding
