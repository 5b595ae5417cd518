#include "tavix/devices/virtual_joystick.h"

namespace tavix::devices {

sdl::VirtualJoystickDesc classic_gamepad_desc(
    const char* name, std::span<const sdl::VirtualJoystickTouchpadDesc> touchpads,
    std::span<const sdl::VirtualJoystickSensorDesc> sensors) {
  sdl::VirtualJoystickDesc desc{};
  desc.version = sizeof(sdl::VirtualJoystickDesc);
  desc.type = sdl::kJoystickTypeGamepad;
  desc.naxes = 6;
  desc.axis_mask = 0x3F;
  desc.nbuttons = 15;
  desc.button_mask = 0x7FFF;
  desc.ntouchpads = static_cast<std::uint16_t>(touchpads.size());
  desc.touchpads = touchpads.empty() ? nullptr : touchpads.data();
  desc.nsensors = static_cast<std::uint16_t>(sensors.size());
  desc.sensors = sensors.empty() ? nullptr : sensors.data();
  desc.name = name;
  return desc;
}

SymbolLookup library_lookup(const SdlLibrary& library) {
  return [&library](const char* name) { return library.module->symbol(name); };
}

std::expected<VirtualJoystickApi, Error> resolve_virtual_joystick_api(const SymbolLookup& lookup) {
  VirtualJoystickApi api;
#define TAVIX_RESOLVE(name)                                           \
  {                                                                   \
    auto address = lookup(#name);                                     \
    if (!address) return std::unexpected(Error{address.error(), {}}); \
    api.name = reinterpret_cast<decltype(api.name)>(*address);        \
  }
  TAVIX_RESOLVE(SDL_AttachVirtualJoystick)
  TAVIX_RESOLVE(SDL_DetachVirtualJoystick)
  TAVIX_RESOLVE(SDL_OpenJoystick)
  TAVIX_RESOLVE(SDL_CloseJoystick)
  TAVIX_RESOLVE(SDL_SetJoystickVirtualButton)
  TAVIX_RESOLVE(SDL_SetJoystickVirtualAxis)
  TAVIX_RESOLVE(SDL_SendJoystickVirtualSensorData)
  TAVIX_RESOLVE(SDL_SetJoystickVirtualTouchpad)
  TAVIX_RESOLVE(SDL_UpdateJoysticks)
#undef TAVIX_RESOLVE
  return api;
}

}  // namespace tavix::devices
