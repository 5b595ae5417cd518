// Keyboard and mouse of the desktop session: the state of a key as the whole desktop sees it
// (not only this process's windows), and synthesized input as Windows takes it: one keyboard or
// mouse record per call, keys named by virtual-key code or scan code.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pivora/platform/context.h"

namespace pivora::platform {

// Virtual-key codes as Windows numbers them.
inline constexpr std::uint16_t kVirtualKeyF12 = 0x7B;
// Either key of a modifier pair, and the two Windows keys.
inline constexpr std::uint16_t kVirtualKeyShift = 0x10;
inline constexpr std::uint16_t kVirtualKeyControl = 0x11;
inline constexpr std::uint16_t kVirtualKeyMenu = 0x12;
inline constexpr std::uint16_t kVirtualKeyLeftWin = 0x5B;
inline constexpr std::uint16_t kVirtualKeyRightWin = 0x5C;

// Flags of a keyboard record.
inline constexpr std::uint32_t kKeyEventExtendedKey = 0x0001;
inline constexpr std::uint32_t kKeyEventKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyEventScanCode = 0x0008;

// Flags of a mouse record.
inline constexpr std::uint32_t kMouseEventMove = 0x0001;
inline constexpr std::uint32_t kMouseEventLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseEventLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseEventRightDown = 0x0008;
inline constexpr std::uint32_t kMouseEventRightUp = 0x0010;
inline constexpr std::uint32_t kMouseEventMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseEventMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseEventXDown = 0x0080;
inline constexpr std::uint32_t kMouseEventXUp = 0x0100;
inline constexpr std::uint32_t kMouseEventWheel = 0x0800;
inline constexpr std::uint32_t kMouseEventHWheel = 0x1000;
inline constexpr std::uint32_t kMouseEventMoveNoCoalesce = 0x2000;

// One wheel step in a mouse record's data.
inline constexpr std::int32_t kWheelDelta = 120;

struct KeyboardInput {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const KeyboardInput&, const KeyboardInput&) = default;
};

struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t data = 0;  // wheel amount, or which X button (1 or 2)
  std::uint32_t flags = 0;
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

using InputRecord = std::variant<KeyboardInput, MouseInput>;

class KeyboardMouse {
 public:
  virtual ~KeyboardMouse() = default;
  // Whether the key is held down right now, desktop-wide. Cheap enough for every loop pass.
  virtual bool key_down(std::uint16_t virtual_key) = 0;
  // Injects one record. A record the system did not take fails with the system's last error
  // code (the call then reports 0 of 1 records sent).
  virtual std::expected<void, std::uint32_t> send_input(const InputRecord& record) = 0;
  // The scan code of a virtual key on the current layout; 0 when the key has none.
  virtual std::uint16_t scan_code(std::uint16_t virtual_key) = 0;
  // Whether the mouse cursor is showing; none when the system cannot tell.
  virtual std::optional<bool> cursor_showing() = 0;
};

// On Linux the desktop is the stand-in's under the data directory's platform-sim/: the keys a
// person holds in keyboard.json, every injected record appended to input-log.jsonl and the keys and
// buttons that injected input holds in input-held.json, both changed under one file lock so that
// every process sees one desktop. A key is down when either file holds it, as injected keys are
// down for every program on Windows. The cursor shows unless cursor.json says otherwise.
std::unique_ptr<KeyboardMouse> open_keyboard_mouse(const Context& platform);

}  // namespace pivora::platform
