// The engine's runtime state, owned by the runtime loop's thread and passed by exclusive
// reference to every step of a pass: the mapping session, the controller input, the outputs,
// the stored status and the timers of the loop.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codec/error_chain.h"
#include "codec/uuid.h"
#include "engine/dualsense_feedback.h"
#include "engine/engine.h"
#include "engine/feedback_relay.h"
#include "engine/layers.h"
#include "engine/navigation.h"
#include "engine/sdl_input.h"
#include "engine/shortcut_rules.h"
#include "engine/virtual_dualsense.h"
#include "haptics/haptic_worker.h"
#include "host/guardian.h"
#include "host/streams.h"
#include "host/tick_clock.h"
#include "pivora/platform/context.h"
#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/timers.h"
#include "protocol/run_config.h"
#include "protocol/status.h"
#include "records/profile.h"

namespace pivora::host {

using Error = codec::Error;
using platform::MonoInstant;

// The device-hiding lease client.
class VisibilityController {
 public:
  virtual ~VisibilityController() = default;
  // Hides the device: its status, nothing when the device is not present, or the failure.
  virtual std::expected<std::optional<records::VisibilityStatus>, Error> acquire(
      const std::string& device_path, const std::optional<std::string>& container) = 0;
  virtual std::expected<void, Error> preparing() = 0;
  virtual std::expected<void, Error> verify(const std::vector<std::string>& protected_devices,
                                            bool virtual_pad_expected) = 0;
  // A new status, or nothing when it did not change.
  virtual std::expected<std::optional<records::VisibilityStatus>, Error> poll() = 0;
  virtual std::expected<records::VisibilityStatus, Error> release() = 0;
  virtual std::expected<records::VisibilityStatus, Error> recover() = 0;
};

// A controller for a machine without device hiding: hiding is reported as requested and never
// active, and there is never anything to release or recover.
std::unique_ptr<VisibilityController> null_visibility_controller();

// Event ages and processing times: one counter per microsecond up to 4,096 µs.
class LatencyHistogram {
 public:
  // Inline: the input pass adds two readings for every event.
  void add(std::uint64_t ns) {
    const std::uint64_t us = (ns + 999) / 1000;
    ++counters_[us < counters_.size() ? us : counters_.size() - 1];
    ++count_;
    if (ns > max_ns_) max_ns_ = ns;
  }
  void clear();
  std::uint64_t p99() const { return percentile(99); }
  std::uint64_t p50() const { return percentile(50); }
  std::uint64_t count() const { return count_; }
  double max_us() const { return static_cast<double>(max_ns_) / 1000.0; }

 private:
  std::uint64_t percentile(std::uint64_t percent) const;
  // The totals ahead of the counters, so that an add of a few microseconds, as most handling
  // times are, touches one cache line rather than one at each end of 16 KB.
  std::uint64_t count_ = 0;
  std::uint64_t max_ns_ = 0;
  std::array<std::uint32_t, 4097> counters_{};
};

// The running session: its engine and what the configuration gave it.
struct MappingSession {
  engine::Engine engine;
  std::array<float, 3> bias{};
  records::SensorCalibration sensor_calibration;
  bool physical_dualsense = false;
};

enum class ProbePhase : std::uint8_t { waiting_for_mark, timing, finished, interrupted, none };

struct CurveProbe {
  ProbePhase phase = ProbePhase::none;
  double seconds = 0.0;
  codec::Uuid session_id;
  std::uint8_t percent = 0;
  std::uint64_t marked_at_ns = 0;
  bool running() const {
    return phase == ProbePhase::waiting_for_mark || phase == ProbePhase::timing;
  }
};

struct CalibrationOverlay {
  codec::Uuid session_id;
  std::uint64_t opened_at_ns = 0;
};

// Running sums of one sensor's samples during a calibration run.
struct SampleSums {
  std::uint64_t count = 0;
  std::array<double, 3> sum{};
  std::array<double, 3> sum_sq{};
};

inline constexpr std::uint8_t kFaceNegative = 0;
inline constexpr std::uint8_t kFacePositive = 1;
inline constexpr std::uint8_t kFaceNone = 2;

// A static calibration (face none) or the recording of one accelerometer face.
struct CalibrationRun {
  std::uint64_t axis = 0;  // 0 X, 1 Y, 2 Z
  std::uint8_t face = kFaceNone;
  SampleSums gyro;   // rad/s
  SampleSums accel;  // m/s²
  MonoInstant started{};
};

struct PendingReload {
  std::filesystem::path path;
  std::shared_ptr<const std::expected<records::Profile, std::string>> result;
};

class OutputStage;

// A device path with the identity that its last haptic worker found there: a later worker for
// the same path must find the same device.
struct RememberedHaptics {
  std::string path;
  std::vector<std::uint8_t> identity;
};

// What the loop needs from outside, resolved to concrete objects.
struct RuntimeEnvironment {
  // The process's platform, whose services output opens as it needs them.
  platform::Context platform;
  platform::MonotonicClock* clock = nullptr;
  engine::LoadOptions sdl_options{};
  std::function<bool()> f12_pressed{};
  // The desktop's keyboard and mouse that the legacy output synthesizes input on; the
  // platform's, opened when output is first built, when null.
  std::shared_ptr<platform::KeyboardMouse> keyboard_mouse{};
  // The timer of every sleep of the loop; an ordinary thread sleep when null. Tests give one
  // that moves a fake clock.
  std::unique_ptr<platform::HighResolutionTimer> timer{};
  // The display clock of display-synchronised output; the one following the platform's displays
  // when null.
  std::unique_ptr<DisplayClock> display{};
  // The program started as the output guardian; the running executable when empty. Tests that
  // run the loop in process name the built engine program.
  std::optional<std::filesystem::path> guardian_program{};
  // How long the guardian has to say it is ready; tests of a loaded machine give longer.
  std::chrono::milliseconds guardian_ready_timeout = kGuardianReadyTimeout;
};

// The process's monotonic clock, read as its platform object reads it (the standard library's
// steady clock, which is CLOCK_MONOTONIC on Linux).
inline MonoInstant system_clock_now() {
#if defined(__linux__)
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return MonoInstant(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
#else
  return std::chrono::steady_clock::now();
#endif
}

struct Runtime {
  Runtime(RuntimeEnvironment environment, std::filesystem::path sdl_path, EventSender events,
          std::shared_ptr<ProfileWatchTarget> watch_target,
          std::unique_ptr<VisibilityController> visibility);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // The loop's clock, read for every event the loop handles: the process's own clock is read
  // in place, without the calls through the clock's interface and the standard library.
  MonoInstant now() const { return on_system_clock ? system_clock_now() : env.clock->now(); }

  RuntimeEnvironment env;
  // Whether env.clock is the process's monotonic clock.
  const bool on_system_clock;
  // Whether the input step reads the engine's axes into the status once, after the last of the
  // events it hands the engine, rather than after each (see input_step); off only in tests that
  // hold the status to a reading after every event.
  bool spare_axis_readouts = true;
  // Set by the input step while it hands the engine its events, and by an event whose axes the
  // status has not yet read (see settle_processed_axes). Beside the clock's flag, which every
  // event reads, in the room after it, so that the members after them keep their places.
  bool axis_readout_deferred = false;
  bool axis_readout_owed = false;
  // Set by a stick or button event whose stick regions the status has not yet read, while it
  // owes the axes too (see settle_stick_regions).
  bool stick_regions_owed = false;
  std::unique_ptr<DisplayClock> display_clock;
  std::optional<CalibrationOverlay> calibration_overlay;
  std::optional<MappingSession> session;
  protocol::Status status;
  EventSender events;
  // The records the writer hands back for periodic statuses to be built into; none in tests
  // that run the loop without the writer.
  std::shared_ptr<StatusBoxes> status_boxes;
  // Declared before the stage, so that a runtime that is dropped lets the stage release what
  // it holds before the guardian's pipe closes.
  std::optional<GuardianLink> guardian;
  std::unique_ptr<OutputStage> output;
  // The haptics audio a game plays on the virtual DualSense, turned into rumble levels for a
  // physical DualSense that takes no effects of its own; present with such a virtual DualSense.
  std::shared_ptr<engine::DualSenseAudioRelay> dualsense_feedback;
  // What was last sent to the physical controller's rumble and light.
  engine::FeedbackRelayState feedback_state;
  // The game's feedback last taken from the sink, and a count of its changes.
  std::optional<PadFeedback> last_game_feedback;
  std::uint64_t game_feedback_serial = 0;
  std::optional<engine::SdlInput> input;
  // The physical controller's audio-haptics worker.
  std::optional<haptics::HapticWorker> haptic_worker;
  std::optional<RememberedHaptics> remembered_haptics;
  // The physical DualSense's effects, speaker test and audio (relayed to its USB audio endpoint
  // or its Bluetooth haptics), with a virtual DualSense whose profile routes any of them there.
  // Declared after the input, so that it is released while SDL still has the controller open.
  std::unique_ptr<engine::DualSenseFeedback> dualsense_relay;
  CurveProbe probe;
  std::optional<protocol::RunConfig> config;
  std::optional<PendingReload> pending_reload;
  std::filesystem::path sdl_path;
  std::vector<engine::RetiredEngine> retired_sessions;
  // The layers in force (indices into the base profile's layers), their activation trackers,
  // and the selection of the latest update, reused so that a settled update allocates nothing.
  std::vector<std::uint32_t> active_layers;
  std::vector<engine::LayerActivationState> layer_trackers;
  std::vector<std::uint32_t> layer_selection;
  // One detector per pad shortcut of the status's list, in the same order.
  std::vector<engine::PadShortcutState> shortcut_matchers;
  // Strings that left the status's "input_chord", kept with their storage for its next growth.
  std::vector<std::string> input_chord_spare;
  // The controller-driven navigation of the desktop's interface.
  engine::UiNavigator navigator;
  // Reused copy of the engine's output frame handed to the output stage.
  engine::OutputFrame frame_copy;
  MonoInstant next_scan{};
  MonoInstant last_publish{};
  MonoInstant last_output{};
  MonoInstant stats_since{};
  MonoInstant last_feedback{};
  // The SDL ticks an input step of this pass read without taking an event (0: none), which
  // the pass's output step uses instead of reading them again.
  std::uint64_t pass_sdl_ticks = 0;
  TickClock clock;
  std::optional<MonoInstant> capture_deadline;
  std::optional<CalibrationRun> static_calibration;
  // Pad buttons (bit per index) whose release the calibration overlay swallows.
  std::uint32_t swallowed_buttons = 0;
  std::shared_ptr<ProfileWatchTarget> profile_watch_target;
  std::unique_ptr<VisibilityController> visibility;
  std::uint64_t last_gyro_count = 0;
  // The flags every pass reads lie with its timers, ahead of the two large histograms.
  bool awaiting_neutral = false;
  bool priming = false;
  bool backlog_hold = false;
  bool measurement_interrupted = false;
  // Whether an event's handling starts at the reading that ended the one before it (see the
  // input step), and a pass's sleep counts from the reading that timed its last steps (see
  // run_pass); off only in tests that hold each to a reading of its own.
  bool share_handling_readings = true;
  // Whether a profile without layers spares the layers' update (see apply_layers); off only in
  // tests that hold it to the update it spares.
  bool spare_layerless_updates = true;
  LatencyHistogram process_latency;
  LatencyHistogram queue_latency;
};

// The stored status a runtime starts with: "idle", "引擎已就绪", 26 buttons up.
protocol::Status initial_status();

}  // namespace pivora::host
