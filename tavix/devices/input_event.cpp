#include "tavix/devices/input_event.h"

#include <fmt/format.h>

namespace tavix::devices {

std::string describe(const InputEvent& e) {
  switch (e.kind()) {
    case InputKind::Button:
      return fmt::format("Button {{ index: {}, down: {}, time_ns: {} }}", e.index(),
                         e.down() ? 1 : 0, e.time_ns());
    case InputKind::Axis:
      return fmt::format("Axis {{ index: {}, value: {}, time_ns: {} }}", e.index(), e.value(),
                         e.time_ns());
    case InputKind::Touch:
      return fmt::format(
          "Touch {{ touchpad: {}, finger: {}, down: {}, x: {}, y: {}, time_ns: {} }}", e.touchpad(),
          e.finger(), e.down() ? 1 : 0, e.x(), e.y(), e.time_ns());
    case InputKind::Gyro:
    case InputKind::Accel:
      return fmt::format("{} {{ x: {}, y: {}, z: {}, time_ns: {}, sensor_time_ns: {} }}",
                         e.kind() == InputKind::Gyro ? "Gyro" : "Accel", e.x(), e.y(), e.z(),
                         e.time_ns(), e.sensor_time_ns());
    case InputKind::Removed:
      return fmt::format("Removed {{ time_ns: {} }}", e.time_ns());
    case InputKind::Empty:
      return "Empty";
    case InputKind::Error:
      return fmt::format("Error {{ code: {} }}", static_cast<int>(e.error_code()));
  }
  return fmt::format("Unknown {{ kind: {} }}", static_cast<int>(e.kind()));
}

}  // namespace tavix::devices
