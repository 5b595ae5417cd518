// This program's own declarations of the SDL3 types, constants, event codes and structure
// layouts it uses, matching SDL3's public ABI (3.2 and later, x86-64), and the table of SDL3
// functions resolved by name from the library the user names. Nothing else in the program
// depends on SDL's headers; the layouts are checked below byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>

namespace pivora::platform {
class SharedLibrary;
}

namespace tavix::devices::sdl {

using JoystickId = std::uint32_t;  // 0 is invalid
using InitFlags = std::uint32_t;
using PropertiesId = std::uint32_t;
// C enums, int-sized when passed as parameters.
using SensorType = int;
using GamepadButton = int;
using GamepadAxis = int;
using ConnectionState = int;

struct Gamepad;  // opaque
struct Joystick;
struct HidDevice;

inline constexpr InitFlags kInitJoystick = 0x200;
inline constexpr InitFlags kInitHaptic = 0x1000;
inline constexpr InitFlags kInitGamepad = 0x2000;
inline constexpr InitFlags kInitEvents = 0x4000;
inline constexpr InitFlags kInitSensor = 0x8000;

inline constexpr std::uint32_t kEventJoystickAxisMotion = 0x600;
inline constexpr std::uint32_t kEventJoystickUpdateComplete = 0x608;
inline constexpr std::uint32_t kEventGamepadAxisMotion = 0x650;
inline constexpr std::uint32_t kEventGamepadButtonDown = 0x651;
inline constexpr std::uint32_t kEventGamepadButtonUp = 0x652;
inline constexpr std::uint32_t kEventGamepadAdded = 0x653;
inline constexpr std::uint32_t kEventGamepadRemoved = 0x654;
inline constexpr std::uint32_t kEventGamepadTouchpadDown = 0x656;
inline constexpr std::uint32_t kEventGamepadTouchpadMotion = 0x657;
inline constexpr std::uint32_t kEventGamepadTouchpadUp = 0x658;
inline constexpr std::uint32_t kEventGamepadSensorUpdate = 0x659;
inline constexpr std::uint32_t kEventGamepadUpdateComplete = 0x65a;
inline constexpr std::uint32_t kEventGamepadSteamHandleUpdated = 0x65b;

inline constexpr SensorType kSensorAccel = 1;
inline constexpr SensorType kSensorGyro = 2;

inline constexpr std::uint16_t kJoystickTypeGamepad = 1;

inline constexpr ConnectionState kConnectionInvalid = -1;
inline constexpr ConnectionState kConnectionUnknown = 0;
inline constexpr ConnectionState kConnectionWired = 1;
inline constexpr ConnectionState kConnectionWireless = 2;

inline constexpr int kGamepadButtonCount = 26;
inline constexpr int kGamepadAxisCount = 6;

inline constexpr char kHintJoystickAllowBackgroundEvents[] = "SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS";
inline constexpr char kPropCapRumble[] = "SDL.joystick.cap.rumble";
inline constexpr char kPropCapRgbLed[] = "SDL.joystick.cap.rgb_led";
inline constexpr char kPropContainerId[] = "SDL.joystick.container_id";

struct CommonEvent {
  std::uint32_t type;
  std::uint32_t reserved;
  std::uint64_t timestamp;
};

struct GamepadDeviceEvent {
  std::uint32_t type;
  std::uint32_t reserved;
  std::uint64_t timestamp;
  JoystickId which;
};

struct GamepadAxisEvent {
  std::uint32_t type;
  std::uint32_t reserved;
  std::uint64_t timestamp;
  JoystickId which;
  std::uint8_t axis;
  std::uint8_t padding1;
  std::uint8_t padding2;
  std::uint8_t padding3;
  std::int16_t value;
  std::uint16_t padding4;
};

struct GamepadButtonEvent {
  std::uint32_t type;
  std::uint32_t reserved;
  std::uint64_t timestamp;
  JoystickId which;
  std::uint8_t button;
  bool down;
  std::uint8_t padding1;
  std::uint8_t padding2;
};

struct GamepadTouchpadEvent {
  std::uint32_t type;
  std::uint32_t reserved;
  std::uint64_t timestamp;
  JoystickId which;
  std::int32_t touchpad;
  std::int32_t finger;
  float x;
  float y;
  float pressure;
};

struct GamepadSensorEvent {
  std::uint32_t type;
  std::uint32_t reserved;
  std::uint64_t timestamp;
  JoystickId which;
  std::int32_t sensor;
  float data[3];
  std::uint64_t sensor_timestamp;
};

struct JoyDeviceEvent {
  std::uint32_t type;
  std::uint32_t reserved;
  std::uint64_t timestamp;
  JoystickId which;
};

union Event {
  std::uint32_t type;
  CommonEvent common;
  JoyDeviceEvent jdevice;
  GamepadDeviceEvent gdevice;
  GamepadAxisEvent gaxis;
  GamepadButtonEvent gbutton;
  GamepadTouchpadEvent gtouchpad;
  GamepadSensorEvent gsensor;
  std::uint8_t padding[128];
};

using EventFilter = bool (*)(void* userdata, Event* event);

struct VirtualJoystickTouchpadDesc {
  std::uint16_t nfingers;
  std::uint16_t padding[3];
};

struct VirtualJoystickSensorDesc {
  SensorType type;
  float rate;
};

struct VirtualJoystickDesc {
  std::uint32_t version;  // sizeof(VirtualJoystickDesc)
  std::uint16_t type;
  std::uint16_t padding;
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  std::uint16_t naxes;
  std::uint16_t nbuttons;
  std::uint16_t nballs;
  std::uint16_t nhats;
  std::uint16_t ntouchpads;
  std::uint16_t nsensors;
  std::uint16_t padding2[2];
  std::uint32_t button_mask;
  std::uint32_t axis_mask;
  const char* name;
  const VirtualJoystickTouchpadDesc* touchpads;
  const VirtualJoystickSensorDesc* sensors;
  void* userdata;
  void (*Update)(void* userdata);
  void (*SetPlayerIndex)(void* userdata, int player_index);
  bool (*Rumble)(void* userdata, std::uint16_t low, std::uint16_t high);
  bool (*RumbleTriggers)(void* userdata, std::uint16_t left, std::uint16_t right);
  bool (*SetLED)(void* userdata, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  bool (*SendEffect)(void* userdata, const void* data, int size);
  bool (*SetSensorsEnabled)(void* userdata, bool enabled);
  void (*Cleanup)(void* userdata);
};

static_assert(sizeof(bool) == 1);
static_assert(sizeof(Event) == 128);
static_assert(sizeof(CommonEvent) == 16);
static_assert(offsetof(CommonEvent, type) == 0);
static_assert(offsetof(CommonEvent, reserved) == 4);
static_assert(offsetof(CommonEvent, timestamp) == 8);
static_assert(sizeof(GamepadDeviceEvent) == 24);
static_assert(offsetof(GamepadDeviceEvent, which) == 16);
static_assert(sizeof(GamepadAxisEvent) == 32);
static_assert(offsetof(GamepadAxisEvent, which) == 16);
static_assert(offsetof(GamepadAxisEvent, axis) == 20);
static_assert(offsetof(GamepadAxisEvent, value) == 24);
static_assert(sizeof(GamepadButtonEvent) == 24);
static_assert(offsetof(GamepadButtonEvent, which) == 16);
static_assert(offsetof(GamepadButtonEvent, button) == 20);
static_assert(offsetof(GamepadButtonEvent, down) == 21);
static_assert(sizeof(GamepadTouchpadEvent) == 40);
static_assert(offsetof(GamepadTouchpadEvent, which) == 16);
static_assert(offsetof(GamepadTouchpadEvent, touchpad) == 20);
static_assert(offsetof(GamepadTouchpadEvent, finger) == 24);
static_assert(offsetof(GamepadTouchpadEvent, x) == 28);
static_assert(offsetof(GamepadTouchpadEvent, y) == 32);
static_assert(offsetof(GamepadTouchpadEvent, pressure) == 36);
static_assert(sizeof(GamepadSensorEvent) == 48);
static_assert(offsetof(GamepadSensorEvent, which) == 16);
static_assert(offsetof(GamepadSensorEvent, sensor) == 20);
static_assert(offsetof(GamepadSensorEvent, data) == 24);
static_assert(sizeof(GamepadSensorEvent::data) == 12);
static_assert(offsetof(GamepadSensorEvent, sensor_timestamp) == 40);
static_assert(sizeof(JoyDeviceEvent) == 24);
static_assert(offsetof(JoyDeviceEvent, which) == 16);
static_assert(sizeof(VirtualJoystickDesc) == 136);
static_assert(offsetof(VirtualJoystickDesc, version) == 0);
static_assert(offsetof(VirtualJoystickDesc, type) == 4);
static_assert(offsetof(VirtualJoystickDesc, vendor_id) == 8);
static_assert(offsetof(VirtualJoystickDesc, product_id) == 10);
static_assert(offsetof(VirtualJoystickDesc, naxes) == 12);
static_assert(offsetof(VirtualJoystickDesc, nbuttons) == 14);
static_assert(offsetof(VirtualJoystickDesc, nballs) == 16);
static_assert(offsetof(VirtualJoystickDesc, nhats) == 18);
static_assert(offsetof(VirtualJoystickDesc, ntouchpads) == 20);
static_assert(offsetof(VirtualJoystickDesc, nsensors) == 22);
static_assert(offsetof(VirtualJoystickDesc, button_mask) == 28);
static_assert(offsetof(VirtualJoystickDesc, axis_mask) == 32);
static_assert(offsetof(VirtualJoystickDesc, name) == 40);
static_assert(offsetof(VirtualJoystickDesc, touchpads) == 48);
static_assert(offsetof(VirtualJoystickDesc, sensors) == 56);
static_assert(offsetof(VirtualJoystickDesc, userdata) == 64);
static_assert(offsetof(VirtualJoystickDesc, Update) == 72);
static_assert(offsetof(VirtualJoystickDesc, SetPlayerIndex) == 80);
static_assert(offsetof(VirtualJoystickDesc, Rumble) == 88);
static_assert(offsetof(VirtualJoystickDesc, RumbleTriggers) == 96);
static_assert(offsetof(VirtualJoystickDesc, SetLED) == 104);
static_assert(offsetof(VirtualJoystickDesc, SendEffect) == 112);
static_assert(offsetof(VirtualJoystickDesc, SetSensorsEnabled) == 120);
static_assert(offsetof(VirtualJoystickDesc, Cleanup) == 128);
static_assert(sizeof(VirtualJoystickTouchpadDesc) == 8);
static_assert(offsetof(VirtualJoystickTouchpadDesc, nfingers) == 0);
static_assert(sizeof(VirtualJoystickSensorDesc) == 8);
static_assert(offsetof(VirtualJoystickSensorDesc, type) == 0);
static_assert(offsetof(VirtualJoystickSensorDesc, rate) == 4);

// The functions (name, C signature) the input session, the device list and feedback call. All of
// them exist in every SDL3 from 3.2 on, so a library lacking one is not a usable SDL3.
#define TAVIX_SDL_FUNCTIONS(X)                                                             \
  X(SDL_SetHint, bool(const char*, const char*))                                           \
  X(SDL_Init, bool(InitFlags))                                                             \
  X(SDL_InitSubSystem, bool(InitFlags))                                                    \
  X(SDL_QuitSubSystem, void(InitFlags))                                                    \
  X(SDL_Quit, void())                                                                      \
  X(SDL_GetError, const char*())                                                           \
  X(SDL_GetTicksNS, std::uint64_t())                                                       \
  X(SDL_free, void(void*))                                                                 \
  X(SDL_SetGamepadEventsEnabled, void(bool))                                               \
  X(SDL_SetEventEnabled, void(std::uint32_t, bool))                                        \
  X(SDL_SetEventFilter, void(EventFilter, void*))                                          \
  X(SDL_FlushEvents, void(std::uint32_t, std::uint32_t))                                   \
  X(SDL_UpdateGamepads, void())                                                            \
  X(SDL_GetGamepads, JoystickId*(int*))                                                    \
  X(SDL_OpenGamepad, Gamepad*(JoystickId))                                                 \
  X(SDL_CloseGamepad, void(Gamepad*))                                                      \
  X(SDL_GetGamepadVendor, std::uint16_t(Gamepad*))                                         \
  X(SDL_GetGamepadProduct, std::uint16_t(Gamepad*))                                        \
  X(SDL_GetGamepadName, const char*(Gamepad*))                                             \
  X(SDL_GetGamepadSerial, const char*(Gamepad*))                                           \
  X(SDL_GetGamepadPath, const char*(Gamepad*))                                             \
  X(SDL_GetGamepadConnectionState, ConnectionState(Gamepad*))                              \
  X(SDL_GamepadConnected, bool(Gamepad*))                                                  \
  X(SDL_GamepadHasSensor, bool(Gamepad*, SensorType))                                      \
  X(SDL_GetNumGamepadTouchpads, int(Gamepad*))                                             \
  X(SDL_GamepadHasButton, bool(Gamepad*, GamepadButton))                                   \
  X(SDL_GetGamepadProperties, PropertiesId(Gamepad*))                                      \
  X(SDL_GetBooleanProperty, bool(PropertiesId, const char*, bool))                         \
  X(SDL_GetStringProperty, const char*(PropertiesId, const char*, const char*))            \
  X(SDL_GetGamepadButton, bool(Gamepad*, GamepadButton))                                   \
  X(SDL_GetGamepadAxis, std::int16_t(Gamepad*, GamepadAxis))                               \
  X(SDL_GetGamepadTouchpadFinger, bool(Gamepad*, int, int, bool*, float*, float*, float*)) \
  X(SDL_SetGamepadSensorEnabled, bool(Gamepad*, SensorType, bool))                         \
  X(SDL_GamepadSensorEnabled, bool(Gamepad*, SensorType))                                  \
  X(SDL_GetGamepadSensorData, bool(Gamepad*, SensorType, float*, int))                     \
  X(SDL_GetJoysticks, JoystickId*(int*))                                                   \
  X(SDL_IsGamepad, bool(JoystickId))                                                       \
  X(SDL_GetJoystickNameForID, const char*(JoystickId))                                     \
  X(SDL_GetJoystickPathForID, const char*(JoystickId))                                     \
  X(SDL_GetJoystickVendorForID, std::uint16_t(JoystickId))                                 \
  X(SDL_GetJoystickProductForID, std::uint16_t(JoystickId))                                \
  X(SDL_IsJoystickVirtual, bool(JoystickId))                                               \
  X(SDL_RumbleGamepad, bool(Gamepad*, std::uint16_t, std::uint16_t, std::uint32_t))        \
  X(SDL_SetGamepadLED, bool(Gamepad*, std::uint8_t, std::uint8_t, std::uint8_t))           \
  X(SDL_GetGamepadFromID, Gamepad*(JoystickId))                                            \
  X(SDL_SendGamepadEffect, bool(Gamepad*, const void*, int))                               \
  X(SDL_hid_open_path, HidDevice*(const char*))                                            \
  X(SDL_hid_close, int(HidDevice*))                                                        \
  X(SDL_hid_write, int(HidDevice*, const unsigned char*, std::size_t))                     \
  X(SDL_hid_read_timeout, int(HidDevice*, unsigned char*, std::size_t, int))               \
  X(SDL_hid_get_report_descriptor, int(HidDevice*, unsigned char*, std::size_t))           \
  X(SDL_hid_send_feature_report, int(HidDevice*, const unsigned char*, std::size_t))

struct Api {
#define TAVIX_SDL_MEMBER(name, ...) std::add_pointer_t<__VA_ARGS__> name = nullptr;
  TAVIX_SDL_FUNCTIONS(TAVIX_SDL_MEMBER)
#undef TAVIX_SDL_MEMBER
};

// Resolves every function of the table by name. Error: the lookup failure of the first missing
// function, naming it.
std::expected<Api, std::string> bind_api(const pivora::platform::SharedLibrary& library);

// SDL's current error text as UTF-8: SDL_GetError's bytes with every ill-formed sequence
// replaced by U+FFFD; empty when SDL gives none.
std::string error_text(const Api& api);

}  // namespace tavix::devices::sdl
