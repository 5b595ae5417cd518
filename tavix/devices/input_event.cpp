#include "tavix/devices/input_event.h"

#include <fmt/format.h>

#include <cstring>

namespace tavix::devices {

void InputEvent::write(std::size_t offset, const void* data, std::size_t size) {
  std::memcpy(bytes_.data() + offset, data, size);
}

float InputEvent::read_float(std::size_t offset) const {
  float v;
  std::memcpy(&v, bytes_.data() + offset, sizeof v);
  return v;
}

std::uint64_t InputEvent::read_u64(std::size_t offset) const {
  std::uint64_t v;
  std::memcpy(&v, bytes_.data() + offset, sizeof v);
  return v;
}

std::int16_t InputEvent::value() const {
  std::int16_t v;
  std::memcpy(&v, bytes_.data() + 2, sizeof v);
  return v;
}

std::uint64_t InputEvent::time_ns() const {
  switch (kind()) {
    case InputKind::Touch:
    case InputKind::Gyro:
    case InputKind::Accel:
      return read_u64(16);
    case InputKind::Button:
    case InputKind::Axis:
    case InputKind::Removed:
      return read_u64(8);
    default:
      return 0;
  }
}

InputEvent InputEvent::button(std::uint8_t index, bool down, std::uint64_t time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Button);
  e.bytes_[1] = index;
  e.bytes_[2] = down ? 1 : 0;
  e.write(8, &time_ns, 8);
  return e;
}

InputEvent InputEvent::axis(std::uint8_t index, std::int16_t value, std::uint64_t time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Axis);
  e.bytes_[1] = index;
  e.write(2, &value, 2);
  e.write(8, &time_ns, 8);
  return e;
}

InputEvent InputEvent::touch(std::uint8_t touchpad, std::uint8_t finger, bool down, float x,
                             float y, std::uint64_t time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Touch);
  e.bytes_[1] = touchpad;
  e.bytes_[2] = finger;
  e.bytes_[3] = down ? 1 : 0;
  e.write(4, &x, 4);
  e.write(8, &y, 4);
  e.write(16, &time_ns, 8);
  return e;
}

InputEvent InputEvent::sensor(InputKind kind, float x, float y, float z, std::uint64_t time_ns,
                              std::uint64_t sensor_time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(kind);
  e.write(4, &x, 4);
  e.write(8, &y, 4);
  e.write(12, &z, 4);
  e.write(16, &time_ns, 8);
  e.write(24, &sensor_time_ns, 8);
  return e;
}

InputEvent InputEvent::removed(std::uint64_t time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Removed);
  e.write(8, &time_ns, 8);
  return e;
}

InputEvent InputEvent::error(InputError code) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Error);
  e.bytes_[1] = static_cast<std::uint8_t>(code);
  return e;
}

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
