// InputEvent: the 32-byte record through which every physical controller sample reaches the
// mapping engine. Its byte layout is fixed (the engine and the library share it):
//
//   kind 0 Button  byte 1 index 0-25, byte 2 down, bytes 8-15 event time
//   kind 1 Axis    byte 1 index 0-5, bytes 2-3 value (int16), bytes 8-15 event time
//   kind 2 Touch   byte 1 touchpad, byte 2 finger, byte 3 down, bytes 4-7 x, 8-11 y (float),
//                  bytes 16-23 event time
//   kind 3 Gyro,   bytes 4, 8, 12 x, y, z (float), bytes 16-23 event time,
//   kind 4 Accel   bytes 24-31 sensor time (the controller's clock, 0 when unknown)
//   kind 5 Removed bytes 8-15 event time
//   kind 6 Empty   nothing was waiting
//   kind 7 Error   byte 1 the error code; the queue cannot continue
//
// Integers and floats are stored in the machine's byte order; every byte a kind does not use is 0.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace tavix::devices {

enum class InputKind : std::uint8_t {
  Button = 0,
  Axis = 1,
  Touch = 2,
  Gyro = 3,
  Accel = 4,
  Removed = 5,
  Empty = 6,
  Error = 7,
};

enum class InputError : std::uint8_t { Overflow = 1 };

// The library's text of the overflow error.
inline constexpr char kRawQueueOverflowText[] =
    "Tavix raw input queue overflow; stop and release output";

// Everything but the rendering is defined here: the filter builds one for every sample SDL
// delivers and the engine reads each several times, and calls across files would cost more than
// the copies they make.
class InputEvent {
 public:
  constexpr InputEvent() { bytes_[0] = static_cast<std::uint8_t>(InputKind::Empty); }

  static InputEvent button(std::uint8_t index, bool down, std::uint64_t time_ns);
  static InputEvent axis(std::uint8_t index, std::int16_t value, std::uint64_t time_ns);
  static InputEvent touch(std::uint8_t touchpad, std::uint8_t finger, bool down, float x, float y,
                          std::uint64_t time_ns);
  static InputEvent sensor(InputKind kind, float x, float y, float z, std::uint64_t time_ns,
                           std::uint64_t sensor_time_ns);
  static InputEvent removed(std::uint64_t time_ns);
  static InputEvent empty() { return InputEvent(); }
  static InputEvent error(InputError code);

  InputKind kind() const { return static_cast<InputKind>(bytes_[0]); }
  // Button and axis index; touchpad index of a touch.
  std::uint8_t index() const { return bytes_[1]; }
  std::uint8_t touchpad() const { return bytes_[1]; }
  std::uint8_t finger() const { return bytes_[2]; }
  // Button: byte 2; touch: byte 3.
  bool down() const { return kind() == InputKind::Touch ? bytes_[3] != 0 : bytes_[2] != 0; }
  std::int16_t value() const {
    std::int16_t v;
    std::memcpy(&v, bytes_.data() + 2, sizeof v);
    return v;
  }
  float x() const { return read_float(4); }
  float y() const { return read_float(8); }
  float z() const { return read_float(12); }
  // The SDL event time in nanoseconds, wherever the kind keeps it.
  std::uint64_t time_ns() const {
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
  std::uint64_t sensor_time_ns() const { return read_u64(24); }
  InputError error_code() const { return static_cast<InputError>(bytes_[1]); }

  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }
  friend bool operator==(const InputEvent&, const InputEvent&) = default;

 private:
  float read_float(std::size_t offset) const {
    float v;
    std::memcpy(&v, bytes_.data() + offset, sizeof v);
    return v;
  }
  std::uint64_t read_u64(std::size_t offset) const {
    std::uint64_t v;
    std::memcpy(&v, bytes_.data() + offset, sizeof v);
    return v;
  }
  void write(std::size_t offset, const void* data, std::size_t size) {
    std::memcpy(bytes_.data() + offset, data, size);
  }

  std::array<std::uint8_t, 32> bytes_{};
};

static_assert(sizeof(InputEvent) == 32);

inline InputEvent InputEvent::button(std::uint8_t index, bool down, std::uint64_t time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Button);
  e.bytes_[1] = index;
  e.bytes_[2] = down ? 1 : 0;
  e.write(8, &time_ns, 8);
  return e;
}

inline InputEvent InputEvent::axis(std::uint8_t index, std::int16_t value, std::uint64_t time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Axis);
  e.bytes_[1] = index;
  e.write(2, &value, 2);
  e.write(8, &time_ns, 8);
  return e;
}

inline InputEvent InputEvent::touch(std::uint8_t touchpad, std::uint8_t finger, bool down, float x,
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

inline InputEvent InputEvent::sensor(InputKind kind, float x, float y, float z,
                                     std::uint64_t time_ns, std::uint64_t sensor_time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(kind);
  e.write(4, &x, 4);
  e.write(8, &y, 4);
  e.write(12, &z, 4);
  e.write(16, &time_ns, 8);
  e.write(24, &sensor_time_ns, 8);
  return e;
}

inline InputEvent InputEvent::removed(std::uint64_t time_ns) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Removed);
  e.write(8, &time_ns, 8);
  return e;
}

inline InputEvent InputEvent::error(InputError code) {
  InputEvent e;
  e.bytes_[0] = static_cast<std::uint8_t>(InputKind::Error);
  e.bytes_[1] = static_cast<std::uint8_t>(code);
  return e;
}

// A readable rendering for diagnostics, e.g. "Touch { touchpad: 0, finger: 0, down: 1, x: 0.5,
// y: 0.5, time_ns: 42 }".
std::string describe(const InputEvent& event);

}  // namespace tavix::devices
