// The output sink: the one way mapped output leaves the engine. A sink turns key and button
// names, relative mouse motion, wheel steps, a virtual gamepad state and motion-sensor data into
// input for the system and for games, and reports what it holds and what games sent back to its
// virtual gamepad. The output stage (output_stage.h) drives it with differences only.
//
// A sink is a pairing of two halves that backends implement separately: a keyboard-and-mouse
// output (`KeyMouseOutput`) and a pad output (`PadOutput`), each with its own health and release.
// Any keys go with any pad: the HIDMaestro keyboard and mouse with a ViGEm pad or the virtual
// DualSense, the desktop's input synthesis with either. The null halves serve sessions that
// observe.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error_chain.h"
#include "engine/engine.h"
#include "engine/feedback_relay.h"
#include "protocol/status.h"
#include "records/pad_state.h"
#include "records/status_records.h"

namespace pivora::host {

using Error = codec::Error;
using SinkResult = std::expected<void, Error>;

// The five mouse-button output names.
inline constexpr std::array<std::string_view, 5> kMouseButtonNames = {
    "mouse:left", "mouse:right", "mouse:middle", "mouse:x1", "mouse:x2"};
bool is_mouse_button_name(std::string_view name);

// Motion-sensor data for the virtual pad.
struct SensorReport {
  enum class Kind : std::uint8_t { Off = 0, Neutral = 1, Sample = 2 };
  Kind kind = Kind::Off;
  // With `Sample` only.
  std::uint64_t timestamp_ns = 0;
  std::array<float, 3> gyro{};
  std::array<float, 3> accel{};

  static SensorReport off() { return {}; }
  static SensorReport neutral() { return {Kind::Neutral}; }
  // Equal tags, and for `Sample` all seven values equal (floats by value).
  friend bool operator==(const SensorReport& a, const SensorReport& b) {
    if (a.kind != b.kind) return false;
    if (a.kind != Kind::Sample) return true;
    return a.timestamp_ns == b.timestamp_ns && a.gyro == b.gyro && a.accel == b.accel;
  }
};

// The sensor report an engine frame carries. Defined here, as the comparison above: the output
// stage asks for it on every frame it applies.
inline SensorReport sensor_report_of(const engine::OutputFrame& frame) {
  switch (frame.imu_kind) {
    case 1:
      return SensorReport::neutral();
    case 2:
      return {SensorReport::Kind::Sample, frame.imu_timestamp_ns, frame.imu_gyro, frame.imu_accel};
    default:
      return SensorReport::off();
  }
}

// Whether `report` is the frame's sensor report (sensor_report_of(frame) == report), told without
// building that report: a paced stage asks it of every frame that changes nothing.
[[gnu::always_inline]] inline bool sensor_report_is(const engine::OutputFrame& frame,
                                                    const SensorReport& report) {
  switch (frame.imu_kind) {
    case 1:
      return report.kind == SensorReport::Kind::Neutral;
    case 2:
      return report.kind == SensorReport::Kind::Sample &&
             report.timestamp_ns == frame.imu_timestamp_ns && report.gyro == frame.imu_gyro &&
             report.accel == frame.imu_accel;
    default:
      return report.kind == SensorReport::Kind::Off;
  }
}

// What a game sent the virtual DualSense since the last look, for a physical DualSense's effects:
// the raw trigger effects (mode and ten parameters; none when the game sent none), the rumble
// command of each output report (flags and motors, as `rumble_flags_of` packs them) and the
// host-request event (2 = none).
struct DualSenseOutput {
  std::optional<std::array<std::uint8_t, 11>> right_trigger;
  std::optional<std::array<std::uint8_t, 11>> left_trigger;
  std::vector<std::uint32_t> rumble;
  std::uint8_t host_request = 2;
  bool operator==(const DualSenseOutput&) const = default;
};

// What games sent to the virtual pad.
struct PadFeedback {
  struct Light {
    float r = 0.0f;  // 0..1
    float g = 0.0f;
    float b = 0.0f;
    bool operator==(const Light&) const = default;
  };
  float strong = 0.0f;  // rumble levels, 0..1
  float weak = 0.0f;
  std::optional<Light> light;
  // What the game sent the virtual DualSense beyond levels and light; absent for other pads.
  std::optional<DualSenseOutput> dualsense;
  // The device's own feedback fields, for the mixer.
  engine::VirtualFeedbackState device;
  bool operator==(const PadFeedback&) const = default;
};

// The feedback of a virtual device from its named feedback values ("rumble_strong",
// "rumble_weak", "lightbar_r", "lightbar_g", "lightbar_b"; `value` gives nothing for an absent
// one) and its stored feedback fields: levels clamped to 0..1 (0 when absent or not finite), the
// light only when all three channels are present.
PadFeedback read_rumble_feedback(const std::function<std::optional<float>(std::string_view)>& value,
                                 const engine::VirtualFeedbackState& device);

// The keyboard-and-mouse half of an output: key and mouse-button names, relative motion and
// wheel steps, with what it has sent for the preview and the counters of its path.
class KeyMouseOutput {
 public:
  virtual ~KeyMouseOutput() = default;

  // Device instance ids of the virtual devices this half created (hiding leaves them visible).
  virtual std::vector<std::string> protected_devices() = 0;
  // Fails when the backend no longer works; called before every frame.
  virtual SinkResult check_health() = 0;
  // Backend-level release: queued output dropped, every key and button the backend holds let go.
  virtual SinkResult release_all() = 0;
  // The counters of the keyboard and mouse path (no gamepad statistics).
  virtual protocol::OutputStats output_stats() = 0;
  // The half's own trace of the motion it sent; absent when it keeps none.
  virtual std::optional<std::vector<records::MouseTracePoint>> mouse_trace() = 0;
  virtual records::KeyMousePreview key_mouse_preview() = 0;
  // Presses or releases a key ("key:" name) or one of the five mouse buttons.
  virtual SinkResult set_key(std::string_view name, bool down) = 0;
  virtual SinkResult move_mouse(std::int32_t dx, std::int32_t dy) = 0;
  // An output tick without mouse motion.
  virtual SinkResult idle_tick() = 0;
  // Wheel steps; positive vertical is up, positive horizontal is right.
  virtual SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) = 0;
};

// The virtual-pad half of an output: the pad state and motion data in, what games sent the pad
// out.
class PadOutput {
 public:
  virtual ~PadOutput() = default;

  // Device instance ids of the virtual devices this half created (hiding leaves them visible).
  virtual std::vector<std::string> protected_devices() = 0;
  // Fails when the pad no longer works; called before every frame.
  virtual SinkResult check_health() = 0;
  // Backend-level release of the pad (the stage brings the pad itself to rest).
  virtual SinkResult release_all() = 0;
  // Feedback games sent to the virtual pad; absent without a virtual pad.
  virtual std::optional<PadFeedback> poll_feedback() = 0;
  // The virtual pad for the status message; absent without a virtual pad.
  virtual std::optional<protocol::GamepadStatus> gamepad_status() = 0;
  // The submission statistics of a HID gamepad; absent for other pads.
  virtual std::optional<records::HidGamepadStats> gamepad_stats() { return std::nullopt; }
  virtual SinkResult submit_pad(const records::PadState& state) = 0;
  // Pads without motion sensors take only `Off`.
  virtual SinkResult submit_sensor(const SensorReport& report);
  // Sends a pad report that is due and not yet sent.
  virtual SinkResult flush_pending_pad() = 0;
  // Periodic resubmission of the current pad state.
  virtual SinkResult refresh_pad() = 0;
};

// The one way mapped output leaves the engine: a keyboard-and-mouse half paired with a pad half.
// Key and mouse operations go to the first, pad operations to the second; the devices to protect
// are the keys' followed by the pad's that differ from them (ASCII case ignored); health and
// release run both halves, keys first, even when the first fails, and report the first error.
//
// Guarded (every session with output): only key and mouse-button names reach the keys, a pad
// state that failed to go out is sent again at the next flush (before every health check and
// after every scroll), and each operation reports the first failure of its halves.
class OutputSink final {
 public:
  enum class Guard : bool { off, on };

  OutputSink(std::unique_ptr<KeyMouseOutput> keys, std::unique_ptr<PadOutput> pad,
             Guard guard = Guard::off);
  // The keys go first, so nothing stays pressed while the pad is taken down.
  ~OutputSink();
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  KeyMouseOutput& keys() { return *keys_; }
  PadOutput& pad() { return *pad_; }

  std::optional<PadFeedback> poll_feedback() { return pad_->poll_feedback(); }
  std::optional<protocol::GamepadStatus> gamepad_status() { return pad_->gamepad_status(); }
  std::vector<std::string> protected_devices();
  SinkResult check_health() {
    if (healthy_unasked()) return {};
    if (guard_ == Guard::off) return health_of_both();
    return guarded_check_health();
  }
  // The null halves never fail and an unguarded sink has nothing to flush first: the sink of a
  // session that observes needs no health check before each of its frames.
  bool healthy_unasked() const { return null_halves_ && guard_ == Guard::off; }
  SinkResult release_all();
  // The keys' counters with the pad's HID gamepad statistics.
  protocol::OutputStats output_stats();
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() {
    return keys_->mouse_trace();
  }
  records::KeyMousePreview key_mouse_preview() { return keys_->key_mouse_preview(); }
  SinkResult set_key(std::string_view name, bool down) {
    if (guard_ == Guard::on && !name.starts_with("key:") && !is_mouse_button_name(name)) {
      return refuse_button(name);
    }
    return keys_->set_key(name, down);
  }
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) { return keys_->move_mouse(dx, dy); }
  // The null halves' ticks do nothing and never fail: a sink of two is not asked for them, which
  // spares the output tick of an observing session two calls and the halves' cache lines.
  SinkResult idle_tick() { return null_halves_ ? SinkResult{} : keys_->idle_tick(); }
  SinkResult submit_pad(const records::PadState& state) {
    if (guard_ == Guard::off) return pad_->submit_pad(state);
    return guarded_submit_pad(state);
  }
  SinkResult submit_sensor(const SensorReport& report) { return pad_->submit_sensor(report); }
  SinkResult flush_pending_pad() { return pad_->flush_pending_pad(); }
  SinkResult refresh_pad() { return null_halves_ ? SinkResult{} : pad_->refresh_pad(); }
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) {
    if (guard_ == Guard::off) return keys_->scroll(horizontal, vertical);
    return guarded_scroll(horizontal, vertical);
  }

 private:
  // Both halves' health, keys first; the first error.
  SinkResult health_of_both() {
    SinkResult first = keys_->check_health();
    if (first) return pad_->check_health();
    (void)pad_->check_health();
    return first;
  }
  static SinkResult refuse_button(std::string_view name);
  SinkResult guarded_check_health();
  SinkResult guarded_submit_pad(const records::PadState& state);
  SinkResult guarded_scroll(std::int32_t horizontal, std::int32_t vertical);
  // Keeps the first failure of the running guarded operation.
  void remember(SinkResult result);
  SinkResult take_remembered();
  // The pending pad state, then the health of both halves.
  void flush();

  std::unique_ptr<PadOutput> pad_;
  std::unique_ptr<KeyMouseOutput> keys_;
  Guard guard_;
  // Both halves are the null ones.
  bool null_halves_;
  records::PadState pending_pad_;
  bool pad_pending_ = false;
  std::optional<Error> remembered_;
};

// Keys and a pad that hold nothing, send nothing and accept every call.
std::unique_ptr<KeyMouseOutput> make_null_keys();
std::unique_ptr<PadOutput> make_null_pad();
// The sink of sessions that only observe: both halves null, unguarded.
std::unique_ptr<OutputSink> make_null_sink();

}  // namespace pivora::host
