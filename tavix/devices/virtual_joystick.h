// SDL's virtual-joystick functions, looked up by name when a caller needs them (the self test):
// an SDL3 build may lack them without being unusable for real controllers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "tavix/devices/error.h"
#include "tavix/devices/sdl3_api.h"
#include "tavix/devices/sdl_library.h"

namespace tavix::devices {

struct VirtualJoystickApi {
  sdl::JoystickId (*SDL_AttachVirtualJoystick)(const sdl::VirtualJoystickDesc*) = nullptr;
  bool (*SDL_DetachVirtualJoystick)(sdl::JoystickId) = nullptr;
  sdl::Joystick* (*SDL_OpenJoystick)(sdl::JoystickId) = nullptr;
  void (*SDL_CloseJoystick)(sdl::Joystick*) = nullptr;
  bool (*SDL_SetJoystickVirtualButton)(sdl::Joystick*, int, bool) = nullptr;
  bool (*SDL_SetJoystickVirtualAxis)(sdl::Joystick*, int, std::int16_t) = nullptr;
  bool (*SDL_SendJoystickVirtualSensorData)(sdl::Joystick*, sdl::SensorType, std::uint64_t,
                                            const float*, int) = nullptr;
  bool (*SDL_SetJoystickVirtualTouchpad)(sdl::Joystick*, int, int, bool, float, float,
                                         float) = nullptr;
  void (*SDL_UpdateJoysticks)() = nullptr;
};

// A virtual gamepad with the 15 classic buttons and six axes (all masked in), and the given
// touchpads and sensors, which must outlive the attachment call.
sdl::VirtualJoystickDesc classic_gamepad_desc(
    const char* name, std::span<const sdl::VirtualJoystickTouchpadDesc> touchpads,
    std::span<const sdl::VirtualJoystickSensorDesc> sensors);

// Finds an exported symbol by name; the error is the system's text.
using SymbolLookup = std::function<std::expected<void*, std::string>(const char*)>;

// The lookup of the loaded SDL library.
SymbolLookup library_lookup(const SdlLibrary& library);

// Error: the lookup failure of the first function that cannot be resolved.
std::expected<VirtualJoystickApi, Error> resolve_virtual_joystick_api(const SymbolLookup& lookup);

}  // namespace tavix::devices
