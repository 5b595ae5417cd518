// The input device list: every joystick SDL knows, described from SDL's data and, for whether it
// is a physically attached controller or a virtual one, from the device tree.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/record_names.h"
#include "records/input_device.h"
#include "tavix/devices/error.h"
#include "tavix/devices/sdl_session.h"

namespace pivora::platform {
class DeviceNodes;
}

namespace pivora::engine {

// Exactly 64 ASCII hexadecimal digits.
bool is_hex64_path(std::string_view text);

// Where a joystick comes from: SDL's virtual flag first, then the device nodes above its
// interface path. Without device nodes a non-virtual joystick is of unknown origin.
DeviceOrigin classify_origin(pivora::platform::DeviceNodes* nodes, std::string_view path,
                             bool sdl_virtual);

// Errors: "SDL unavailable", or SDL's error text when it cannot list its joysticks.
std::expected<std::vector<InputDevice>, tavix::devices::Error> list_input_devices(
    tavix::devices::SdlSession& session, pivora::platform::DeviceNodes* nodes);

}  // namespace pivora::engine
