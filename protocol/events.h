#pragma once

// What the engine tells the desktop program: one compact JSON object per line, "type" first.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/uuid.h"
#include "protocol/lease.h"
#include "protocol/status.h"
#include "records/profile.h"

namespace pivora::protocol {

inline constexpr std::uint32_t kProtocolVersion = 33;

using records::GameAngleMeasurement;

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
// The status snapshot, built whole by status reporting and moved to the writer.
struct StatusEvent {
  std::unique_ptr<Status> status;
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
  records::SensorCalibration sensor;
};
struct Log {
  std::string message;
};

using Event =
    std::variant<Hello, Reply, StatusEvent, DevicesEvent, CalibrationButton, CalibrationEvent, Log>;

// Appends the event's JSON text: nothing before it, no line feed after it.
void write_ipc_message(std::string& out, const Event& event);
// The same text, a status written by the stream's status writer.
void write_ipc_message(std::string& out, const Event& event, StatusWriter& statuses);

}  // namespace pivora::protocol
