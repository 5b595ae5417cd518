// Outputs for tests: each records every call as one line of text ("set_key key:A down") and
// fails the operations a test names, with the error text it gives. `recording_sink` pairs the
// two over one log, which then reads as the calls of one sink.
#pragma once

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/output_sink.h"

namespace pivora::host::testing {

struct SinkLog {
  std::vector<std::string> calls;
  // Operation name (or "set_key key:A down", tried first) → error message.
  std::map<std::string, std::string> failures;
  std::optional<std::vector<records::MouseTracePoint>> trace;
  std::optional<protocol::GamepadStatus> pad;
  // What poll_feedback gives (the game's feedback to the virtual pad).
  std::optional<PadFeedback> feedback;
  std::vector<std::string> devices;
  // The pad state of the last submit_pad call, failed or not.
  std::optional<records::PadState> last_pad;

  void record(const std::string& line) { calls.push_back(line); }
  SinkResult call(const std::string& op, const std::string& line = {}) {
    calls.push_back(line.empty() ? op : line);
    if (const auto it = failures.find(op); it != failures.end()) {
      return std::unexpected(Error(it->second));
    }
    return {};
  }
};

class RecordingKeyMouse final : public KeyMouseOutput {
 public:
  explicit RecordingKeyMouse(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}

  std::vector<std::string> protected_devices() override {
    log_->record("protected_devices");
    return log_->devices;
  }
  SinkResult check_health() override { return log_->call("check_health"); }
  SinkResult release_all() override { return log_->call("release_all"); }
  protocol::OutputStats output_stats() override { return {}; }
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override {
    log_->record("mouse_trace");
    return log_->trace;
  }
  records::KeyMousePreview key_mouse_preview() override {
    log_->record("key_mouse_preview");
    return {};
  }
  SinkResult set_key(std::string_view name, bool down) override {
    const std::string line = fmt::format("set_key {} {}", name, down ? "down" : "up");
    if (log_->failures.contains(line)) {
      log_->record(line);
      return std::unexpected(Error(log_->failures.at(line)));
    }
    return log_->call("set_key", line);
  }
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) override {
    return log_->call("move_mouse", fmt::format("move_mouse {} {}", dx, dy));
  }
  SinkResult idle_tick() override { return log_->call("idle_tick"); }
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) override {
    return log_->call("scroll", fmt::format("scroll {} {}", horizontal, vertical));
  }

 private:
  std::shared_ptr<SinkLog> log_;
};

class RecordingPad final : public PadOutput {
 public:
  // `own_calls` off: the calls both halves have (devices, health, release) are left to the
  // keys, so that a log shared with them records each such call of the pair once.
  explicit RecordingPad(std::shared_ptr<SinkLog> log, bool own_calls = true)
      : log_(std::move(log)), own_calls_(own_calls) {}

  std::vector<std::string> protected_devices() override {
    if (!own_calls_) return {};
    log_->record("protected_devices");
    return log_->devices;
  }
  SinkResult check_health() override { return own_calls_ ? log_->call("check_health") : ok(); }
  SinkResult release_all() override { return own_calls_ ? log_->call("release_all") : ok(); }
  std::optional<PadFeedback> poll_feedback() override {
    log_->record("poll_feedback");
    return log_->feedback;
  }
  std::optional<protocol::GamepadStatus> gamepad_status() override {
    log_->record("gamepad_status");
    return log_->pad;
  }
  SinkResult submit_pad(const records::PadState& state) override {
    log_->last_pad = state;
    return log_->call("submit_pad", state == records::PadState{}
                                        ? std::string("submit_pad neutral")
                                        : fmt::format("submit_pad buttons={} lx={}", state.buttons,
                                                      state.left_x));
  }
  SinkResult submit_sensor(const SensorReport& report) override {
    return log_->call("submit_sensor",
                      fmt::format("submit_sensor {}", static_cast<int>(report.kind)));
  }
  SinkResult flush_pending_pad() override { return log_->call("flush_pending_pad"); }
  SinkResult refresh_pad() override { return log_->call("refresh_pad"); }

 private:
  static SinkResult ok() { return {}; }

  std::shared_ptr<SinkLog> log_;
  bool own_calls_;
};

// Both recorders over one log; guarded as the sink of a session with output when asked.
inline std::unique_ptr<OutputSink> recording_sink(
    std::shared_ptr<SinkLog> log, OutputSink::Guard guard = OutputSink::Guard::off) {
  return std::make_unique<OutputSink>(std::make_unique<RecordingKeyMouse>(log),
                                      std::make_unique<RecordingPad>(log, false), guard);
}

}  // namespace pivora::host::testing
