// The output sink: the one way mapped output leaves the engine. A sink turns key and button
// names, relative mouse motion, wheel steps, a virtual gamepad state and motion-sensor data into
// input for the system and for games, and reports what it holds and what games sent back to its
// virtual gamepad. The output stage (output_stage.h) drives it with differences only.
//
// Besides the interface, this holds the sinks that only guard or combine others: the null sink
// of sessions that observe, `GuardedSink` around every sink of a session with output, and
// `HidMaestroVigemSink`, which sends keys and mouse through one sink and the pad through another.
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
  friend bool operator==(const SensorReport& a, const SensorReport& b);
};

// The sensor report an engine frame carries.
SensorReport sensor_report_of(const engine::OutputFrame& frame);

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

// The interface of an output backend: sixteen operations, in this order.
class OutputSink {
 public:
  virtual ~OutputSink() = default;

  // Feedback games sent to the virtual pad; absent without a virtual pad.
  virtual std::optional<PadFeedback> poll_feedback() = 0;
  // The virtual pad for the status message; absent without a virtual pad.
  virtual std::optional<protocol::GamepadStatus> gamepad_status() = 0;
  // Device instance ids of the virtual devices the sink created (hiding leaves them visible).
  virtual std::vector<std::string> protected_devices() = 0;
  // Fails when the backend no longer works; called before every frame.
  virtual SinkResult check_health() = 0;
  // Backend-level release: queued output dropped, everything the backend holds let go.
  virtual SinkResult release_all() = 0;
  virtual protocol::OutputStats output_stats() = 0;
  // The sink's own trace of the motion it sent; absent when it keeps none.
  virtual std::optional<std::vector<records::MouseTracePoint>> mouse_trace() = 0;
  virtual records::KeyMousePreview key_mouse_preview() = 0;
  // Presses or releases a key ("key:" name) or one of the five mouse buttons.
  virtual SinkResult set_key(std::string_view name, bool down) = 0;
  virtual SinkResult move_mouse(std::int32_t dx, std::int32_t dy) = 0;
  // An output tick without mouse motion.
  virtual SinkResult idle_tick() = 0;
  virtual SinkResult submit_pad(const records::PadState& state) = 0;
  // Sinks without a motion-capable pad take only `Off`.
  virtual SinkResult submit_sensor(const SensorReport& report);
  // Sends a pad report that is due and not yet sent.
  virtual SinkResult flush_pending_pad() = 0;
  // Periodic resubmission of the current pad state.
  virtual SinkResult refresh_pad() = 0;
  // Wheel steps; positive vertical is up, positive horizontal is right.
  virtual SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) = 0;
};

// The sink of sessions that only observe: holds nothing, sends nothing, every call succeeds.
std::unique_ptr<OutputSink> make_null_sink();

// Guards the sink of a session with output: only key and mouse-button names reach it, a pad
// state that failed to go out is sent again at the next flush (before every health check and
// after every scroll), and each operation reports the first failure of the inner sink.
class GuardedSink final : public OutputSink {
 public:
  explicit GuardedSink(std::unique_ptr<OutputSink> inner);

  OutputSink& inner() { return *inner_; }

  std::optional<PadFeedback> poll_feedback() override;
  std::optional<protocol::GamepadStatus> gamepad_status() override;
  std::vector<std::string> protected_devices() override;
  SinkResult check_health() override;
  SinkResult release_all() override;
  protocol::OutputStats output_stats() override;
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override;
  records::KeyMousePreview key_mouse_preview() override;
  SinkResult set_key(std::string_view name, bool down) override;
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) override;
  SinkResult idle_tick() override;
  SinkResult submit_pad(const records::PadState& state) override;
  SinkResult submit_sensor(const SensorReport& report) override;
  SinkResult flush_pending_pad() override;
  SinkResult refresh_pad() override;
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) override;

 private:
  // Keeps the first failure of the running operation.
  void remember(SinkResult result);
  SinkResult take_remembered();
  void flush();

  std::unique_ptr<OutputSink> inner_;
  records::PadState pending_pad_;
  bool pad_pending_ = false;
  std::optional<Error> remembered_;
};

// Keys and mouse through one sink, the virtual pad through another.
class HidMaestroVigemSink final : public OutputSink {
 public:
  HidMaestroVigemSink(std::unique_ptr<OutputSink> key_mouse, std::unique_ptr<OutputSink> pad);

  std::optional<PadFeedback> poll_feedback() override;
  std::optional<protocol::GamepadStatus> gamepad_status() override;
  // The key-and-mouse sink's devices, then the pad sink's that differ from them (ASCII case
  // ignored).
  std::vector<std::string> protected_devices() override;
  // Both halves always run; the first error is returned.
  SinkResult check_health() override;
  SinkResult release_all() override;
  protocol::OutputStats output_stats() override;
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override;
  records::KeyMousePreview key_mouse_preview() override;
  SinkResult set_key(std::string_view name, bool down) override;
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) override;
  SinkResult idle_tick() override;
  SinkResult submit_pad(const records::PadState& state) override;
  SinkResult submit_sensor(const SensorReport& report) override;
  SinkResult flush_pending_pad() override;
  SinkResult refresh_pad() override;
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) override;

 private:
  std::unique_ptr<OutputSink> key_mouse_;
  std::unique_ptr<OutputSink> pad_;
};

}  // namespace pivora::host
