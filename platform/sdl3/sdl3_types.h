// The SDL3 types, constants and structure layouts that the stand-in exports through its C
// functions. Written from SDL3's documented public ABI (release 3.2 and later, x86-64); every
// size and offset is checked below so that code built against a real SDL3 sees the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using Uint8 = std::uint8_t;
using Uint16 = std::uint16_t;
using Uint32 = std::uint32_t;
using Uint64 = std::uint64_t;
using Sint16 = std::int16_t;

using SDL_JoystickID = Uint32;
using SDL_InitFlags = Uint32;
using SDL_PropertiesID = Uint32;

// C enums passed as int-sized parameters.
using SDL_SensorType = int;
using SDL_GamepadButton = int;
using SDL_GamepadAxis = int;
using SDL_JoystickConnectionState = int;

struct SDL_Gamepad;
struct SDL_Joystick;
struct SDL_hid_device;

struct SDL_CommonEvent {
  Uint32 type;
  Uint32 reserved;
  Uint64 timestamp;
};

struct SDL_GamepadDeviceEvent {
  Uint32 type;
  Uint32 reserved;
  Uint64 timestamp;
  SDL_JoystickID which;
};

struct SDL_JoyDeviceEvent {
  Uint32 type;
  Uint32 reserved;
  Uint64 timestamp;
  SDL_JoystickID which;
};

struct SDL_GamepadAxisEvent {
  Uint32 type;
  Uint32 reserved;
  Uint64 timestamp;
  SDL_JoystickID which;
  Uint8 axis;
  Uint8 padding1;
  Uint8 padding2;
  Uint8 padding3;
  Sint16 value;
  Uint16 padding4;
};

struct SDL_GamepadButtonEvent {
  Uint32 type;
  Uint32 reserved;
  Uint64 timestamp;
  SDL_JoystickID which;
  Uint8 button;
  bool down;
  Uint8 padding1;
  Uint8 padding2;
};

struct SDL_GamepadTouchpadEvent {
  Uint32 type;
  Uint32 reserved;
  Uint64 timestamp;
  SDL_JoystickID which;
  std::int32_t touchpad;
  std::int32_t finger;
  float x;
  float y;
  float pressure;
};

struct SDL_GamepadSensorEvent {
  Uint32 type;
  Uint32 reserved;
  Uint64 timestamp;
  SDL_JoystickID which;
  std::int32_t sensor;
  float data[3];
  Uint64 sensor_timestamp;
};

union SDL_Event {
  Uint32 type;
  SDL_CommonEvent common;
  SDL_JoyDeviceEvent jdevice;
  SDL_GamepadDeviceEvent gdevice;
  SDL_GamepadAxisEvent gaxis;
  SDL_GamepadButtonEvent gbutton;
  SDL_GamepadTouchpadEvent gtouchpad;
  SDL_GamepadSensorEvent gsensor;
  Uint8 padding[128];
};

using SDL_EventFilter = bool (*)(void* userdata, SDL_Event* event);

struct SDL_VirtualJoystickTouchpadDesc {
  Uint16 nfingers;
  Uint16 padding[3];
};

struct SDL_VirtualJoystickSensorDesc {
  SDL_SensorType type;
  float rate;
};

struct SDL_VirtualJoystickDesc {
  Uint32 version;
  Uint16 type;
  Uint16 padding;
  Uint16 vendor_id;
  Uint16 product_id;
  Uint16 naxes;
  Uint16 nbuttons;
  Uint16 nballs;
  Uint16 nhats;
  Uint16 ntouchpads;
  Uint16 nsensors;
  Uint16 padding2[2];
  Uint32 button_mask;
  Uint32 axis_mask;
  const char* name;
  const SDL_VirtualJoystickTouchpadDesc* touchpads;
  const SDL_VirtualJoystickSensorDesc* sensors;
  void* userdata;
  void (*Update)(void* userdata);
  void (*SetPlayerIndex)(void* userdata, int player_index);
  bool (*Rumble)(void* userdata, Uint16 low_frequency_rumble, Uint16 high_frequency_rumble);
  bool (*RumbleTriggers)(void* userdata, Uint16 left_rumble, Uint16 right_rumble);
  bool (*SetLED)(void* userdata, Uint8 red, Uint8 green, Uint8 blue);
  bool (*SendEffect)(void* userdata, const void* data, int size);
  bool (*SetSensorsEnabled)(void* userdata, bool enabled);
  void (*Cleanup)(void* userdata);
};

}  // extern "C"

namespace sdl3_stub {

inline constexpr SDL_InitFlags kInitJoystick = 0x200;
inline constexpr SDL_InitFlags kInitHaptic = 0x1000;
inline constexpr SDL_InitFlags kInitGamepad = 0x2000;
inline constexpr SDL_InitFlags kInitEvents = 0x4000;
inline constexpr SDL_InitFlags kInitSensor = 0x8000;

inline constexpr Uint32 kEventJoystickAxisMotion = 0x600;
inline constexpr Uint32 kEventJoystickButtonDown = 0x603;
inline constexpr Uint32 kEventJoystickButtonUp = 0x604;
inline constexpr Uint32 kEventJoystickAdded = 0x605;
inline constexpr Uint32 kEventJoystickRemoved = 0x606;
inline constexpr Uint32 kEventJoystickUpdateComplete = 0x608;
inline constexpr Uint32 kEventGamepadAxisMotion = 0x650;
inline constexpr Uint32 kEventGamepadButtonDown = 0x651;
inline constexpr Uint32 kEventGamepadButtonUp = 0x652;
inline constexpr Uint32 kEventGamepadAdded = 0x653;
inline constexpr Uint32 kEventGamepadRemoved = 0x654;
inline constexpr Uint32 kEventGamepadTouchpadDown = 0x656;
inline constexpr Uint32 kEventGamepadTouchpadMotion = 0x657;
inline constexpr Uint32 kEventGamepadTouchpadUp = 0x658;
inline constexpr Uint32 kEventGamepadSensorUpdate = 0x659;
inline constexpr Uint32 kEventGamepadUpdateComplete = 0x65a;
inline constexpr Uint32 kEventGamepadSteamHandleUpdated = 0x65b;

inline constexpr int kSensorAccel = 1;
inline constexpr int kSensorGyro = 2;
inline constexpr int kSensorAccelL = 3;
inline constexpr int kSensorGyroL = 4;
inline constexpr int kSensorAccelR = 5;
inline constexpr int kSensorGyroR = 6;

inline constexpr Uint16 kJoystickTypeGamepad = 1;

inline constexpr int kConnectionInvalid = -1;
inline constexpr int kConnectionUnknown = 0;
inline constexpr int kConnectionWired = 1;
inline constexpr int kConnectionWireless = 2;

inline constexpr int kGamepadButtonCount = 26;
inline constexpr int kGamepadAxisCount = 6;
inline constexpr int kGamepadAxisLeftTrigger = 4;
inline constexpr int kGamepadAxisRightTrigger = 5;

inline constexpr char kPropCapRumble[] = "SDL.joystick.cap.rumble";
inline constexpr char kPropCapRgbLed[] = "SDL.joystick.cap.rgb_led";
inline constexpr char kPropCapTriggerRumble[] = "SDL.joystick.cap.trigger_rumble";
// Read by callers that know the Windows container of a device; a real SDL3 may not provide it.
inline constexpr char kPropContainerId[] = "SDL.joystick.container_id";

}  // namespace sdl3_stub

static_assert(sizeof(bool) == 1);
static_assert(sizeof(SDL_Event) == 128);
static_assert(sizeof(SDL_CommonEvent) == 16);
static_assert(offsetof(SDL_CommonEvent, type) == 0);
static_assert(offsetof(SDL_CommonEvent, reserved) == 4);
static_assert(offsetof(SDL_CommonEvent, timestamp) == 8);
static_assert(sizeof(SDL_GamepadDeviceEvent) == 24);
static_assert(offsetof(SDL_GamepadDeviceEvent, which) == 16);
static_assert(sizeof(SDL_GamepadAxisEvent) == 32);
static_assert(offsetof(SDL_GamepadAxisEvent, which) == 16);
static_assert(offsetof(SDL_GamepadAxisEvent, axis) == 20);
static_assert(offsetof(SDL_GamepadAxisEvent, value) == 24);
static_assert(sizeof(SDL_GamepadButtonEvent) == 24);
static_assert(offsetof(SDL_GamepadButtonEvent, which) == 16);
static_assert(offsetof(SDL_GamepadButtonEvent, button) == 20);
static_assert(offsetof(SDL_GamepadButtonEvent, down) == 21);
static_assert(sizeof(SDL_GamepadTouchpadEvent) == 40);
static_assert(offsetof(SDL_GamepadTouchpadEvent, which) == 16);
static_assert(offsetof(SDL_GamepadTouchpadEvent, touchpad) == 20);
static_assert(offsetof(SDL_GamepadTouchpadEvent, finger) == 24);
static_assert(offsetof(SDL_GamepadTouchpadEvent, x) == 28);
static_assert(offsetof(SDL_GamepadTouchpadEvent, y) == 32);
static_assert(offsetof(SDL_GamepadTouchpadEvent, pressure) == 36);
static_assert(sizeof(SDL_GamepadSensorEvent) == 48);
static_assert(offsetof(SDL_GamepadSensorEvent, which) == 16);
static_assert(offsetof(SDL_GamepadSensorEvent, sensor) == 20);
static_assert(offsetof(SDL_GamepadSensorEvent, data) == 24);
static_assert(sizeof(SDL_GamepadSensorEvent::data) == 12);
static_assert(offsetof(SDL_GamepadSensorEvent, sensor_timestamp) == 40);
static_assert(sizeof(SDL_JoyDeviceEvent) == 24);
static_assert(offsetof(SDL_JoyDeviceEvent, which) == 16);
static_assert(sizeof(SDL_VirtualJoystickDesc) == 136);
static_assert(offsetof(SDL_VirtualJoystickDesc, version) == 0);
static_assert(offsetof(SDL_VirtualJoystickDesc, type) == 4);
static_assert(offsetof(SDL_VirtualJoystickDesc, vendor_id) == 8);
static_assert(offsetof(SDL_VirtualJoystickDesc, product_id) == 10);
static_assert(offsetof(SDL_VirtualJoystickDesc, naxes) == 12);
static_assert(offsetof(SDL_VirtualJoystickDesc, nbuttons) == 14);
static_assert(offsetof(SDL_VirtualJoystickDesc, nballs) == 16);
static_assert(offsetof(SDL_VirtualJoystickDesc, nhats) == 18);
static_assert(offsetof(SDL_VirtualJoystickDesc, ntouchpads) == 20);
static_assert(offsetof(SDL_VirtualJoystickDesc, nsensors) == 22);
static_assert(offsetof(SDL_VirtualJoystickDesc, button_mask) == 28);
static_assert(offsetof(SDL_VirtualJoystickDesc, axis_mask) == 32);
static_assert(offsetof(SDL_VirtualJoystickDesc, name) == 40);
static_assert(offsetof(SDL_VirtualJoystickDesc, touchpads) == 48);
static_assert(offsetof(SDL_VirtualJoystickDesc, sensors) == 56);
static_assert(offsetof(SDL_VirtualJoystickDesc, userdata) == 64);
static_assert(offsetof(SDL_VirtualJoystickDesc, Update) == 72);
static_assert(offsetof(SDL_VirtualJoystickDesc, SetPlayerIndex) == 80);
static_assert(offsetof(SDL_VirtualJoystickDesc, Rumble) == 88);
static_assert(offsetof(SDL_VirtualJoystickDesc, RumbleTriggers) == 96);
static_assert(offsetof(SDL_VirtualJoystickDesc, SetLED) == 104);
static_assert(offsetof(SDL_VirtualJoystickDesc, SendEffect) == 112);
static_assert(offsetof(SDL_VirtualJoystickDesc, SetSensorsEnabled) == 120);
static_assert(offsetof(SDL_VirtualJoystickDesc, Cleanup) == 128);
static_assert(sizeof(SDL_VirtualJoystickTouchpadDesc) == 8);
static_assert(offsetof(SDL_VirtualJoystickTouchpadDesc, nfingers) == 0);
static_assert(sizeof(SDL_VirtualJoystickSensorDesc) == 8);
static_assert(offsetof(SDL_VirtualJoystickSensorDesc, type) == 0);
static_assert(offsetof(SDL_VirtualJoystickSensorDesc, rate) == 4);
