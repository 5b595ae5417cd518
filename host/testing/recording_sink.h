// A sink for tests: records every call as one line of text ("set_key key:A down") and fails
// the operations a test names, with the error text it gives.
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
};

class RecordingSink final : public OutputSink {
 public:
  explicit RecordingSink(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}

  std::optional<PadFeedback> poll_feedback() override {
    record("poll_feedback");
    return log_->feedback;
  }
  std::optional<protocol::GamepadStatus> gamepad_status() override {
    record("gamepad_status");
    return log_->pad;
  }
  std::vector<std::string> protected_devices() override {
    record("protected_devices");
    return log_->devices;
  }
  SinkResult check_health() override { return call("check_health"); }
  SinkResult release_all() override { return call("release_all"); }
  protocol::OutputStats output_stats() override { return {}; }
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override {
    record("mouse_trace");
    return log_->trace;
  }
  records::KeyMousePreview key_mouse_preview() override {
    record("key_mouse_preview");
    return {};
  }
  SinkResult set_key(std::string_view name, bool down) override {
    const std::string line = fmt::format("set_key {} {}", name, down ? "down" : "up");
    if (log_->failures.contains(line)) {
      log_->calls.push_back(line);
      return std::unexpected(Error(log_->failures.at(line)));
    }
    return call("set_key", line);
  }
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) override {
    return call("move_mouse", fmt::format("move_mouse {} {}", dx, dy));
  }
  SinkResult idle_tick() override { return call("idle_tick"); }
  SinkResult submit_pad(const records::PadState& state) override {
    log_->last_pad = state;
    return call("submit_pad",
                state == records::PadState{}
                    ? std::string("submit_pad neutral")
                    : fmt::format("submit_pad buttons={} lx={}", state.buttons, state.left_x));
  }
  SinkResult submit_sensor(const SensorReport& report) override {
    return call("submit_sensor", fmt::format("submit_sensor {}", static_cast<int>(report.kind)));
  }
  SinkResult flush_pending_pad() override { return call("flush_pending_pad"); }
  SinkResult refresh_pad() override { return call("refresh_pad"); }
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) override {
    return call("scroll", fmt::format("scroll {} {}", horizontal, vertical));
  }

 private:
  void record(const std::string& line) { log_->calls.push_back(line); }
  SinkResult call(const std::string& op, const std::string& line = {}) {
    log_->calls.push_back(line.empty() ? op : line);
    if (const auto it = log_->failures.find(op); it != log_->failures.end()) {
      return std::unexpected(Error(it->second));
    }
    return {};
  }

  std::shared_ptr<SinkLog> log_;
};

}  // namespace pivora::host::testing
