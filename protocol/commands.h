#pragma once

// The requests the desktop program sends to the engine: one JSON object per line holding the
// request's "id" and, beside it, the command ("type" and the command's own keys).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/error.h"
#include "codec/uuid.h"
#include "protocol/run_config.h"
#include "records/profile.h"

namespace pivora::protocol {

using codec::Uuid;

struct Start {
  std::unique_ptr<RunConfig> config;
};
struct Navigate {
  std::string device_path;
};
struct Apply {
  std::string profile_id;
  std::unique_ptr<records::Profile> profile;
  std::string profile_file;
};
// The payload of Apply; command handling tells the two apart.
struct ApplyCursor {
  std::string profile_id;
  std::unique_ptr<records::Profile> profile;
  std::string profile_file;
};
struct Stop {};
struct RecoverVisibility {};
struct SetBindingCapture {
  bool active = false;
};
struct SetCalibrationControls {
  Uuid session_id;
  std::uint64_t expected_revision = 0;
  bool active = false;
};
struct StartCurveProbe {
  Uuid session_id;
  std::uint64_t expected_revision = 0;
  std::uint8_t percent = 0;  // range checked by command handling
};
struct MarkCurveProbe {
  Uuid session_id;
};
struct CancelCurveProbe {
  Uuid session_id;
};
struct SetPadShortcuts {
  std::vector<records::PadShortcut> bindings;
};
struct Scan {};
struct Calibrate {};
struct CalibrateFace {
  std::uint64_t axis = 0;
  bool positive = false;
};
struct SetSensorCalibration {
  std::unique_ptr<records::SensorCalibration> calibration;
};
struct BeginMeasure {
  std::string axis;
  std::optional<float> scale;
  std::optional<std::uint64_t> expected_revision;
};
struct TrialTurn {
  float scale = 0.0f;
  std::uint64_t expected_revision = 0;
};
struct EndMeasure {
  std::optional<std::uint64_t> expected_revision;
};
struct ResetPose {};
struct ResetFilters {};
struct Shutdown {};

// In wire order: the integer form of "type" is the index.
using Command =
    std::variant<Start, Navigate, Apply, ApplyCursor, Stop, RecoverVisibility, SetBindingCapture,
                 SetCalibrationControls, StartCurveProbe, MarkCurveProbe, CancelCurveProbe,
                 SetPadShortcuts, Scan, Calibrate, CalibrateFace, SetSensorCalibration,
                 BeginMeasure, TrialTurn, EndMeasure, ResetPose, ResetFilters, Shutdown>;

// The "type" of a command.
std::string_view command_name(const Command& command);

struct Request {
  std::uint64_t id = 0;
  Command command;
};

// Arrays and objects may nest this deep on a request or lease line, the line's object included.
inline constexpr std::size_t kLineMaxDepth = 127;

// One whole line (its line feed included) into a request. Errors carry the byte position.
std::expected<Request, codec::ReadError> decode_request(std::string_view line);

// The line a sender writes for a request: "id", "type", then the command's keys in order
// (absent optional values as null), no line feed.
void write_request(std::string& out, const Request& request);
void write_request(std::string& out, std::uint64_t id, const Command& command);

}  // namespace pivora::protocol
