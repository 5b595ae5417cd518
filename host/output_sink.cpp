#include "host/output_sink.h"

#include <algorithm>
#include <cmath>

namespace pivora::host {

bool is_mouse_button_name(std::string_view name) {
  return std::find(kMouseButtonNames.begin(), kMouseButtonNames.end(), name) !=
         kMouseButtonNames.end();
}

bool operator==(const SensorReport& a, const SensorReport& b) {
  if (a.kind != b.kind) return false;
  if (a.kind != SensorReport::Kind::Sample) return true;
  return a.timestamp_ns == b.timestamp_ns && a.gyro == b.gyro && a.accel == b.accel;
}

SensorReport sensor_report_of(const engine::OutputFrame& frame) {
  switch (frame.imu_kind) {
    case 1:
      return SensorReport::neutral();
    case 2:
      return {SensorReport::Kind::Sample, frame.imu_timestamp_ns, frame.imu_gyro, frame.imu_accel};
    default:
      return SensorReport::off();
  }
}

namespace {

bool same_ascii_folded(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

float unit_level(std::optional<float> v) {
  return v && std::isfinite(*v) ? std::clamp(*v, 0.0f, 1.0f) : 0.0f;
}

}  // namespace

PadFeedback read_rumble_feedback(const std::function<std::optional<float>(std::string_view)>& value,
                                 const engine::VirtualFeedbackState& device) {
  PadFeedback feedback;
  feedback.strong = unit_level(value("rumble_strong"));
  feedback.weak = unit_level(value("rumble_weak"));
  const auto r = value("lightbar_r");
  const auto g = value("lightbar_g");
  const auto b = value("lightbar_b");
  if (r && g && b) feedback.light = PadFeedback::Light{unit_level(r), unit_level(g), unit_level(b)};
  feedback.device = device;
  return feedback;
}

SinkResult OutputSink::submit_sensor(const SensorReport& report) {
  if (report.kind == SensorReport::Kind::Off) return {};
  return std::unexpected(Error("Output sink does not support sensor passthrough"));
}

namespace {

class NullSink final : public OutputSink {
 public:
  std::optional<PadFeedback> poll_feedback() override { return std::nullopt; }
  std::optional<protocol::GamepadStatus> gamepad_status() override { return std::nullopt; }
  std::vector<std::string> protected_devices() override { return {}; }
  SinkResult check_health() override { return {}; }
  SinkResult release_all() override { return {}; }
  protocol::OutputStats output_stats() override { return {}; }
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override {
    return std::nullopt;
  }
  records::KeyMousePreview key_mouse_preview() override { return {}; }
  SinkResult set_key(std::string_view, bool) override { return {}; }
  SinkResult move_mouse(std::int32_t, std::int32_t) override { return {}; }
  SinkResult idle_tick() override { return {}; }
  SinkResult submit_pad(const records::PadState&) override { return {}; }
  SinkResult submit_sensor(const SensorReport&) override { return {}; }
  SinkResult flush_pending_pad() override { return {}; }
  SinkResult refresh_pad() override { return {}; }
  SinkResult scroll(std::int32_t, std::int32_t) override { return {}; }
};

}  // namespace

std::unique_ptr<OutputSink> make_null_sink() {
  return std::make_unique<NullSink>();
}

// --- GuardedSink ----------------------------------------------------------------------------

GuardedSink::GuardedSink(std::unique_ptr<OutputSink> inner) : inner_(std::move(inner)) {}

void GuardedSink::remember(SinkResult result) {
  if (!result && !remembered_) remembered_ = std::move(result.error());
}

SinkResult GuardedSink::take_remembered() {
  if (!remembered_) return {};
  Error e = std::move(*remembered_);
  remembered_.reset();
  return std::unexpected(std::move(e));
}

void GuardedSink::flush() {
  if (pad_pending_) {
    auto sent = inner_->submit_pad(pending_pad_);
    if (sent) pad_pending_ = false;
    remember(std::move(sent));
  }
  remember(inner_->check_health());
}

std::optional<PadFeedback> GuardedSink::poll_feedback() {
  return inner_->poll_feedback();
}
std::optional<protocol::GamepadStatus> GuardedSink::gamepad_status() {
  return inner_->gamepad_status();
}
std::vector<std::string> GuardedSink::protected_devices() {
  return inner_->protected_devices();
}

SinkResult GuardedSink::check_health() {
  flush();
  return take_remembered();
}

SinkResult GuardedSink::release_all() {
  pad_pending_ = false;
  remembered_.reset();
  return inner_->release_all();
}

protocol::OutputStats GuardedSink::output_stats() {
  return inner_->output_stats();
}
std::optional<std::vector<records::MouseTracePoint>> GuardedSink::mouse_trace() {
  return inner_->mouse_trace();
}
engine::KeyMousePreview GuardedSink::key_mouse_preview() {
  return inner_->key_mouse_preview();
}

SinkResult GuardedSink::set_key(std::string_view name, bool down) {
  if (!name.starts_with("key:") && !is_mouse_button_name(name)) {
    return std::unexpected(Error("Unsupported output button: " + std::string(name)));
  }
  return inner_->set_key(name, down);
}

SinkResult GuardedSink::move_mouse(std::int32_t dx, std::int32_t dy) {
  return inner_->move_mouse(dx, dy);
}
SinkResult GuardedSink::idle_tick() {
  return inner_->idle_tick();
}

SinkResult GuardedSink::submit_pad(const records::PadState& state) {
  pending_pad_ = state;
  pad_pending_ = true;
  flush();
  return take_remembered();
}

SinkResult GuardedSink::submit_sensor(const SensorReport& report) {
  return inner_->submit_sensor(report);
}
SinkResult GuardedSink::flush_pending_pad() {
  return inner_->flush_pending_pad();
}
SinkResult GuardedSink::refresh_pad() {
  return inner_->refresh_pad();
}

SinkResult GuardedSink::scroll(std::int32_t horizontal, std::int32_t vertical) {
  if (horizontal != 0 || vertical != 0) remember(inner_->scroll(horizontal, vertical));
  flush();
  return take_remembered();
}

// --- HidMaestroVigemSink --------------------------------------------------------------------

HidMaestroVigemSink::HidMaestroVigemSink(std::unique_ptr<OutputSink> key_mouse,
                                         std::unique_ptr<OutputSink> pad)
    : key_mouse_(std::move(key_mouse)), pad_(std::move(pad)) {}

std::optional<PadFeedback> HidMaestroVigemSink::poll_feedback() {
  return pad_->poll_feedback();
}
std::optional<protocol::GamepadStatus> HidMaestroVigemSink::gamepad_status() {
  return pad_->gamepad_status();
}

std::vector<std::string> HidMaestroVigemSink::protected_devices() {
  std::vector<std::string> devices = key_mouse_->protected_devices();
  for (std::string& id : pad_->protected_devices()) {
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&](const std::string& d) { return same_ascii_folded(d, id); });
    if (!known) devices.push_back(std::move(id));
  }
  return devices;
}

namespace {
SinkResult first_of(SinkResult a, SinkResult b) {
  return a ? b : a;
}
}  // namespace

SinkResult HidMaestroVigemSink::check_health() {
  auto first = key_mouse_->check_health();
  return first_of(std::move(first), pad_->check_health());
}

SinkResult HidMaestroVigemSink::release_all() {
  auto first = key_mouse_->release_all();
  return first_of(std::move(first), pad_->release_all());
}

protocol::OutputStats HidMaestroVigemSink::output_stats() {
  return key_mouse_->output_stats();
}
std::optional<std::vector<records::MouseTracePoint>> HidMaestroVigemSink::mouse_trace() {
  return key_mouse_->mouse_trace();
}
engine::KeyMousePreview HidMaestroVigemSink::key_mouse_preview() {
  return key_mouse_->key_mouse_preview();
}
SinkResult HidMaestroVigemSink::set_key(std::string_view name, bool down) {
  return key_mouse_->set_key(name, down);
}
SinkResult HidMaestroVigemSink::move_mouse(std::int32_t dx, std::int32_t dy) {
  return key_mouse_->move_mouse(dx, dy);
}
SinkResult HidMaestroVigemSink::idle_tick() {
  return key_mouse_->idle_tick();
}
SinkResult HidMaestroVigemSink::submit_pad(const records::PadState& state) {
  return pad_->submit_pad(state);
}
SinkResult HidMaestroVigemSink::submit_sensor(const SensorReport& report) {
  return pad_->submit_sensor(report);
}
SinkResult HidMaestroVigemSink::flush_pending_pad() {
  return pad_->flush_pending_pad();
}
SinkResult HidMaestroVigemSink::refresh_pad() {
  return pad_->refresh_pad();
}
SinkResult HidMaestroVigemSink::scroll(std::int32_t horizontal, std::int32_t vertical) {
  return key_mouse_->scroll(horizontal, vertical);
}

}  // namespace pivora::host
