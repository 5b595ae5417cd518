#pragma once

// Records of the mapping engine and its helpers that travel in the engine's status message and
// in helper replies: per-action mapping state, interface navigation events, turn measurements,
// the output preview with its traces, and the hiding state of the physical controller.
//
//   codec::RecordIo<MappingStatus>::to_json_text(s)      compact JSON text, keys in table order
//   codec::RecordIo<VisibilityStatus>::from_json_text(t) strict JSON text
//
// The helper-message readers of buffered content are in helper_messages.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/record_io.h"
#include "records/pad_state.h"
#include "records/profile.h"

namespace pivora::records {

// A haptic worker: its state, its counters and its last failure.
struct HapticStatus {
  std::string state;
  std::uint64_t received_frames = 0;
  std::uint64_t sent_packets = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t underrun_samples = 0;
  std::uint64_t clipped_samples = 0;
  std::uint64_t queued_ms = 0;
  std::optional<std::string> error;
  bool operator==(const HapticStatus&) const = default;
};

// One mapped action as the status shows it.
struct MappingStatus {
  std::string name;
  std::string input;
  std::string output;
  Trigger trigger = Trigger::down;
  bool active = false;
  bool latched = false;
  std::string reason;  // the action's state label, "idle" when none was set
  bool operator==(const MappingStatus&) const = default;
};

// Commands of the on-controller interface navigation, in their numbered order.
enum class NavCommand : std::uint8_t {
  up,
  down,
  left,
  right,
  confirm,
  back,
  edit,
  save,
  sidebar,
  menu,
  previous_zone,
  next_zone,
};

struct NavEvent {
  std::uint64_t serial = 0;
  NavCommand command = NavCommand::up;
  bool operator==(const NavEvent&) const = default;
};

// The result of a turn measurement.
struct GameAngleMeasurement {
  std::string axis;
  float degrees = 0.0f;
  float peak = 0.0f;
  std::optional<std::string> error;  // why the measurement failed
  GyroOutput output = GyroOutput::mouse;
  float scale = 0.0f;
  bool operator==(const GameAngleMeasurement&) const = default;
};

// Output preview: what the engine actually sends, for the front-end to draw.

struct MouseTracePoint {
  std::uint64_t sequence = 0;
  std::uint64_t time_ms = 0;               // bucketed time of the point
  std::array<std::int64_t, 2> position{};  // x, y at that time
  std::uint64_t age_ms = 0;                // filled only in snapshots
  bool operator==(const MouseTracePoint&) const = default;
};

// One change of the keyboard and mouse output: a key or button edge or a wheel movement.
struct ButtonChange {
  std::string name;
  bool down = false;
  bool operator==(const ButtonChange&) const = default;
};
struct WheelChange {
  std::array<std::int32_t, 2> delta{};  // horizontal, vertical
  bool operator==(const WheelChange&) const = default;
};
// In wire order: an integer "kind" on buffered content is the index.
using KeyMouseChange = std::variant<ButtonChange, WheelChange>;

// A change with its age; written flat: "age_ms", then the change's "kind" and members.
struct KeyMouseEvent {
  std::uint64_t age_ms = 0;
  KeyMouseChange change;
  bool operator==(const KeyMouseEvent&) const = default;
};

struct KeyMousePreview {
  std::vector<std::string> held;  // names of the keys and buttons held
  std::vector<KeyMouseEvent> recent;
  bool operator==(const KeyMousePreview&) const = default;
};

struct PadTracePoint {
  std::uint64_t sequence = 0;
  std::uint64_t time_ms = 0;
  std::array<std::int16_t, 4> axes{};  // left_x, left_y, right_x, right_y
  bool operator==(const PadTracePoint&) const = default;
};

struct OutputPreview {
  std::uint64_t generation = 0;  // renewed when the preview is reset
  std::vector<MouseTracePoint> mouse;
  KeyMousePreview key_mouse;
  std::optional<PadState> pad;
  std::vector<PadTracePoint> pad_trace;
  std::uint64_t pad_time_ms = 0;
  std::uint64_t sample_ms = 0;
  bool operator==(const OutputPreview&) const = default;
};

// One report submission to the virtual gamepad.
struct HidGamepadSample {
  std::uint64_t elapsed_us = 0;
  std::uint32_t submitted_seq = 0;
  std::optional<std::uint32_t> acknowledged_seq;
  std::optional<std::uint32_t> pending_reports;
  std::optional<std::uint64_t> since_ack_progress_us;
  std::optional<std::uint64_t> ack_observation_gap_us;
  std::uint64_t submit_gap_us = 0;
  std::uint64_t submit_call_us = 0;
  std::optional<std::array<std::uint8_t, 2>> ds4_right_stick;
  bool operator==(const HidGamepadSample&) const = default;
};

struct HidGamepadStats {
  bool ack_available = false;
  std::optional<std::array<std::uint16_t, 2>> hid_identity;
  std::uint64_t submitted_reports = 0;
  std::uint64_t ack_observations = 0;
  std::uint64_t max_submit_gap_us = 0;
  std::uint64_t max_submit_call_us = 0;
  std::uint64_t max_ack_gap_us = 0;
  std::uint32_t max_pending_reports = 0;
  std::vector<HidGamepadSample> recent;
  std::vector<HidGamepadSample> last_motion;
  std::vector<HidGamepadSample> stalls;
  bool operator==(const HidGamepadStats&) const = default;
};

// The hiding state of the physical controller.
struct VisibilityStatus {
  bool requested = false;
  bool active = false;
  std::vector<std::string> hidden_paths;
  std::optional<std::string> error;
  bool operator==(const VisibilityStatus&) const = default;
};

}  // namespace pivora::records

#define PIVORA_STATUS_RECORDS(X) \
  X(MappingStatus)               \
  X(NavEvent)                    \
  X(GameAngleMeasurement)        \
  X(MouseTracePoint)             \
  X(KeyMousePreview)             \
  X(PadTracePoint)               \
  X(OutputPreview)               \
  X(VisibilityStatus)

#define PIVORA_EXTERN_STATUS_RECORD_IO(R) \
  extern template struct pivora::codec::RecordIo<pivora::records::R>;
PIVORA_STATUS_RECORDS(PIVORA_EXTERN_STATUS_RECORD_IO)
#undef PIVORA_EXTERN_STATUS_RECORD_IO
