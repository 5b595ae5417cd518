#pragma once

// The engine's full report of its state, carried by the "status" event: every record nested in
// it, in the key order of its wire form.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/record_io.h"
#include "codec/uuid.h"
#include "filters/filter_bank.h"
#include "protocol/run_config.h"
#include "records/input_device.h"
#include "records/profile.h"
#include "records/status_records.h"

namespace pivora::protocol {

using filters::FilterStatus;
using records::HapticStatus;
using records::HidGamepadSample;
using records::HidGamepadStats;
using records::MappingStatus;
using records::NavCommand;
using records::NavEvent;
using records::OutputPreview;
using records::VisibilityStatus;

struct GamepadStatus {
  records::GamepadTarget target = records::GamepadTarget::none;
  GamepadBackend backend = GamepadBackend::vigem;
  bool connected = false;
  std::optional<std::uint32_t> player_index{};
  // Motion samples dropped on the way to the virtual pad; left out when not counted.
  std::optional<std::uint64_t> sensor_queue_drops{};
  std::vector<std::string> protected_devices{};
  bool operator==(const GamepadStatus&) const = default;
};

struct DisplaySyncStatus {
  bool live = false;
  std::uint32_t frame_hz = 0;
  std::uint32_t reports_per_frame = 0;
  bool vrr = false;
  std::uint32_t fallback_hz = 0;  // used when no frame rate is known
  bool operator==(const DisplaySyncStatus&) const = default;
};

// Feedback relayed to the physical controller.
struct FeedbackStatus {
  bool active = false;
  bool awaiting_new_command = false;
  std::array<float, 2> rumble{};
  std::optional<std::array<float, 3>> lightbar;
  std::uint64_t forwarded = 0;
  std::optional<HapticStatus> haptics;
  bool operator==(const FeedbackStatus&) const = default;
};

enum class StickRegion : std::uint8_t { center, inner, outer };

struct PadRegionCapture {
  std::uint64_t serial = 0;
  std::vector<std::string> chord;
  bool operator==(const PadRegionCapture&) const = default;
};

struct TouchContact {
  bool active = false;
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const TouchContact&) const = default;
};

struct MotionTelemetry {
  std::vector<FilterStatus> filters;  // left out when empty
  std::array<float, 3> accel_g{};
  bool accel_fresh = false;
  std::array<float, 3> orientation{};
  std::optional<std::array<float, 4>> orientation_quat;
  std::array<float, 8> quantities{};
  float rotation_offset = 0.0f;
  bool rotation_taken = false;
  float measured_degrees = 0.0f;
  float measurement_peak = 0.0f;
  std::optional<std::string> measuring;
  std::optional<std::string> measurement_error;
  bool operator==(const MotionTelemetry&) const = default;
};

// The phases of a stick-curve probe, tagged by their own "phase" key.
struct CurveProbeWaitingForMark {
  bool operator==(const CurveProbeWaitingForMark&) const = default;
};
struct CurveProbeTiming {
  bool operator==(const CurveProbeTiming&) const = default;
};
struct CurveProbeFinished {
  double seconds = 0.0;
  bool operator==(const CurveProbeFinished&) const = default;
};
struct CurveProbeInterrupted {
  bool operator==(const CurveProbeInterrupted&) const = default;
};
using CurveProbePhase = std::variant<CurveProbeWaitingForMark, CurveProbeTiming, CurveProbeFinished,
                                     CurveProbeInterrupted>;

struct CurveProbeStatus {
  codec::Uuid session_id;
  std::uint8_t percent = 0;
  CurveProbePhase phase;
  bool operator==(const CurveProbeStatus&) const = default;
};

struct PadShortcutEvent {
  std::uint64_t serial = 0;
  std::uint64_t index = 0;  // position of the shortcut in "pad_shortcuts"
  bool operator==(const PadShortcutEvent&) const = default;
};

struct OutputStats {
  std::uint64_t queued = 0;
  std::uint64_t coalesced_motion = 0;
  std::uint64_t direct_motion_reports = 0;
  std::uint64_t mouse_reports = 0;
  std::uint64_t keyboard_reports = 0;
  std::uint64_t wait_total_us = 0;
  std::uint64_t wait_max_us = 0;
  std::uint64_t queue_max_us = 0;
  std::optional<HidGamepadStats> hid_gamepad;  // left out when absent
  bool operator==(const OutputStats&) const = default;
};

struct Stats {
  std::uint64_t gyro_events = 0;
  double gyro_hz = 0.0;
  std::uint64_t stale_events = 0;
  std::uint64_t invalid_timestamps = 0;
  std::uint64_t gaps = 0;
  std::uint64_t process_p99_us = 0;
  std::uint64_t queue_p99_us = 0;
  std::array<std::int64_t, 2> mouse_counts{};
  OutputStats output;
  bool operator==(const Stats&) const = default;
};

struct Status {
  std::string state;
  std::string message;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<records::InputDevice> device;
  bool emitting = false;
  bool binding_capture = false;
  std::vector<std::string> active_layers;
  std::vector<MappingStatus> mapping;
  VisibilityStatus visibility;
  std::optional<OutputBackend> output_backend;
  std::optional<GamepadStatus> output_gamepad;
  std::optional<DisplaySyncStatus> mouse_display_sync;  // left out when absent
  std::optional<OutputPreview> output_preview;          // left out when absent
  FeedbackStatus feedback;
  std::uint64_t revision = 0;
  std::uint64_t reconnects = 0;
  std::optional<std::string> reload_error;
  std::vector<bool> buttons;
  std::array<float, 6> axes{};
  std::array<float, 6> processed_axes{};
  std::array<StickRegion, 2> stick_regions{};
  PadRegionCapture pad_region_capture;
  PadRegionCapture pad_outer_capture;
  std::array<std::array<TouchContact, 2>, 2> touches{};
  std::array<float, 3> gyro{};
  float calibration_progress = 0.0f;
  MotionTelemetry motion;
  std::optional<CurveProbeStatus> curve_probe;  // left out when absent
  std::uint64_t input_serial = 0;
  std::vector<records::PadShortcut> pad_shortcuts;
  std::vector<PadShortcutEvent> pad_shortcut_events;
  std::uint64_t pad_shortcut_serial = 0;
  std::uint64_t pad_shortcut_baseline = 0;
  std::optional<std::string> last_input;
  std::vector<std::string> input_chord;
  bool ui_navigation = false;
  std::uint64_t navigation_serial = 0;
  std::vector<NavEvent> navigation_events;
  std::vector<NavCommand> navigation_held;
  Stats stats;
  bool operator==(const Status&) const = default;
};

// The status as one compact JSON object.
void write_status(std::string& out, const Status& status);

// Writes status after status of one stream, each as write_status writes it, keeping the text of
// every member whose value has stayed the same since the status before: most of a status stays
// while the controller moves, and the stream carries one every 66 ms.
class StatusWriter {
 public:
  StatusWriter();
  ~StatusWriter();
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  void write(std::string& out, const Status& status);

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace pivora::protocol

extern template struct pivora::codec::RecordIo<pivora::protocol::Status>;
extern template struct pivora::codec::RecordIo<pivora::filters::FilterStatus>;
