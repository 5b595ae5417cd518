#include "hidmaestro_output/helper_models.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace pivora::hidmaestro_output {

namespace {

// 8 modifier bits (E0-E7), a constant byte, 16 key usages of 8 bits: 18 bytes, no LED report.
constexpr std::string_view kKeyboard = R"json({
  "id": "hm-keyboard",
  "name": "Tavix Virtual Keyboard",
  "vendor": "Tavix",
  "vid": "0x1209",
  "pid": "0xF1E1",
  "productString": "Tavix Virtual Keyboard",
  "manufacturerString": "Tavix",
  "type": "keyboard",
  "connection": "usb",
  "functionMode": 0,
  "ownContainer": true,
  "inputReportSize": 18,
  "descriptor": "05010906a101050719e029e7150025017501950881029501750881030507190029ff150026ff00750895108100c0",
  "notes": "Own container and vendor 0x1209, so Windows never takes it for the built-in keyboard. A new product id whenever the report layout changes."
})json";

// 5 buttons and 3 constant bits, X and Y of 16 bits (-32767..32767), wheel and AC Pan of 8 bits
// (-127..127): 7 bytes, no feature reports.
constexpr std::string_view kMouse = R"json({
  "id": "hm-mouse",
  "name": "Tavix Virtual Mouse",
  "vendor": "Tavix",
  "vid": "0x1209",
  "pid": "0xF1E6",
  "productString": "Tavix Virtual Mouse",
  "manufacturerString": "Tavix",
  "type": "mouse",
  "connection": "usb",
  "functionMode": 0,
  "ownContainer": true,
  "inputReportSize": 7,
  "descriptor": "05010902a1010901a1000509190129051500250175019505810275039501810305010930093116018026ff7f75109502810609381581257f750895018106050c0a38021581257f750895018106c0c0",
  "notes": "Own container and vendor 0x1209, away from gamepad heuristics. A new product id whenever the report layout changes."
})json";

constexpr std::string_view kXbox360 = R"json({
  "id": "xbox360",
  "name": "Xbox 360 Controller",
  "vendor": "Microsoft",
  "vid": "0x045E",
  "pid": "0x02FF",
  "productString": "Controller (XBOX 360 For Windows)",
  "manufacturerString": "Microsoft",
  "type": "gamepad",
  "connection": "usb",
  "requiresXusbCompanion": true,
  "functionMode": 1,
  "inputReportSize": 12,
  "descriptor": "0600ff0901a101150026ff007508950c09018102c0",
  "notes": "Games read it through the XInput companion; the HID report is a vendor block."
})json";

// Report 0x01 (64 bytes with its id): sticks, hat, 14 buttons and a counter, triggers, then the
// vendor block with motion, touch and battery; output report 0x05 (32 bytes); the calibration
// and pairing features.
constexpr std::string_view kDualShock4 = R"json({
  "id": "dualshock-4-v2",
  "name": "DualShock 4 v2 (CUH-ZCT2)",
  "vendor": "Sony",
  "vid": "0x054C",
  "pid": "0x09CC",
  "productString": "Wireless Controller",
  "manufacturerString": "Sony Interactive Entertainment",
  "type": "gamepad",
  "connection": "usb",
  "inputReportSize": 64,
  "descriptor": "05010905a10185010930093109320935150026ff007508950481020939150025073500463b016514750495018142650005091901290e150025017501950e81020600ff0920750695018102050109330934150026ff007508950281020600ff09219536810285050922951f9102850209249524b10285a309259530b10285120926950fb102c0",
  "buttonMap": [1, 2, 0, 3, 4, 5, 8, 9, 10, 11, 12, 13, 6, 7],
  "triggerButtons": [6, 7],
  "axisMap": {"0x32": "rightStickX", "0x35": "rightStickY", "0x33": "leftTrigger", "0x34": "rightTrigger"},
  "extendedReport": {"reportId": 1, "size": 64, "fields": [
    {"byte": 13, "semantic": "gyroPitch", "type": "int16-le"},
    {"byte": 15, "semantic": "gyroYaw", "type": "int16-le"},
    {"byte": 17, "semantic": "gyroRoll", "type": "int16-le"},
    {"byte": 19, "semantic": "accelX", "type": "int16-le"},
    {"byte": 21, "semantic": "accelY", "type": "int16-le"},
    {"byte": 23, "semantic": "accelZ", "type": "int16-le"},
    {"byte": 30, "semantic": "batteryLevel", "type": "uint8"},
    {"byte": 35, "semantic": "touch1", "type": "touchpad-finger"},
    {"byte": 39, "semantic": "touch2", "type": "touchpad-finger"}
  ]},
  "extendedOutputReport": {"reportId": 5, "size": 32, "fields": [
    {"byte": 1, "semantic": "validFlag0"},
    {"byte": 4, "semantic": "rightMotor"},
    {"byte": 5, "semantic": "leftMotor"},
    {"bytes": "6-8", "semantic": "lightbar"}
  ]},
  "layout": "dualshock4",
  "notes": "Presented with the product id 0x05C4 (the first DualShock 4), which games know best."
})json";

}  // namespace

std::string_view keyboard_model_text() {
  return kKeyboard;
}
std::string_view mouse_model_text() {
  return kMouse;
}
std::string_view xbox360_model_text() {
  return kXbox360;
}
std::string_view dualshock4_model_text() {
  return kDualShock4;
}

std::expected<std::string_view, std::string> dualshock4_compat_model_text() {
  static std::once_flag once;
  static std::optional<std::string> text;
  static std::string failure;
  std::call_once(once, [] {
    nlohmann::json value = nlohmann::json::parse(kDualShock4, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
      failure = "DualShock 4 model text does not parse";
      return;
    }
    value["pid"] = "0x05C4";
    text = value.dump();
  });
  if (!text) return std::unexpected(failure);
  return std::string_view(*text);
}

std::expected<std::string_view, std::string> pad_model_text(records::GamepadTarget target) {
  switch (target) {
    case records::GamepadTarget::xbox_360:
      return xbox360_model_text();
    case records::GamepadTarget::dualshock_4:
      return dualshock4_compat_model_text();
    default:
      return std::unexpected("手柄输出类型无效");
  }
}

}  // namespace pivora::hidmaestro_output
