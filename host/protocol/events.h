#pragma once

// What the engine tells the desktop program: one compact JSON object per line, "type" first.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/uuid.h"
#include "engine/records/profile.h"
#include "host/protocol/lease.h"

namespace pivora::host {

inline constexpr std::uint32_t kProtocolVersion = 33;

// The result of a turn measurement, carried by the reply to "end_measure".
struct GameAngleMeasurement {
  std::string axis;
  float degrees = 0.0f;
  float peak = 0.0f;
  std::optional<std::string> error;
  engine::GyroOutput output = engine::GyroOutput::mouse;
  float scale = 0.0f;
};

enum class CalibrationControl : std::uint8_t { measure, apply, less, more, mode, back };

struct Hello {
  std::uint32_t protocol = kProtocolVersion;
  std::string version;
};
struct Reply {
  std::uint64_t id = 0;
  bool ok = false;
  std::optional<std::string> error;                 // null when absent
  std::optional<GameAngleMeasurement> measurement;  // left out when absent
};
struct DevicesEvent {
  std::vector<Device> devices;
};
struct CalibrationButton {
  codec::Uuid session_id;
  CalibrationControl button = CalibrationControl::measure;
};
struct CalibrationEvent {
  std::string device_path;
  std::array<float, 3> bias{};
  engine::SensorCalibration sensor;
};
struct Log {
  std::string message;
};

// The status snapshot joins these once its record exists; until then status lines are not
// written.
using Event = std::variant<Hello, Reply, DevicesEvent, CalibrationButton, CalibrationEvent, Log>;

// Appends the event's JSON text: nothing before it, no line feed after it.
void write_ipc_message(std::string& out, const Event& event);

}  // namespace pivora::host
