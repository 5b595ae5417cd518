/*
 * Runs the guarded path of the sink that joins a keyboard-and-mouse half to a pad half, and
 * supplies the do-nothing halves for sessions that observe. A guarded operation records failures
 * with `remember` as it goes, lets `flush` retry the pending pad state and check both halves, then
 * returns and clears the first failure through `take_remembered`. The pending pad state outlives
 * the operation, so a failed submission is retried by whichever guarded call flushes next.
 */
#include "host/output_sink.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace pivora::host {

bool is_mouse_button_name(std::string_view name) {
  return std::find(kMouseButtonNames.begin(), kMouseButtonNames.end(), name) !=
         kMouseButtonNames.end();
}

namespace {

bool same_ascii_folded(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes are compared first because `std::equal` reads as many characters from `b` as `a`
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

float unit_level(std::optional<float> v) {
  // The finite test comes before the clamp because `std::clamp` would pass NaN through. So 1.7
  // becomes 1, while infinity becomes 0.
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
  // A channel that is present but not finite still counts as present and contributes 0.
  if (r && g && b) feedback.light = PadFeedback::Light{unit_level(r), unit_level(g), unit_level(b)};
  feedback.device = device;
  return feedback;
}

SinkResult PadOutput::submit_sensor(const SensorReport& report) {
  // `Neutral` is refused along with `Sample`; a pad that takes either must override this.
  if (report.kind == SensorReport::Kind::Off) return {};
  return std::unexpected(Error("Output sink does not support sensor passthrough"));
}

namespace {

// The `OutputSink` constructor recognises this type and `NullPad` by `typeid` and then skips their
// ticks, and their health checks when unguarded. Behaviour added to those methods would not run in
// such a sink.
class NullKeys final : public KeyMouseOutput {
 public:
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
  SinkResult scroll(std::int32_t, std::int32_t) override { return {}; }
};

class NullPad final : public PadOutput {
 public:
  std::vector<std::string> protected_devices() override { return {}; }
  SinkResult check_health() override { return {}; }
  SinkResult release_all() override { return {}; }
  std::optional<PadFeedback> poll_feedback() override { return std::nullopt; }
  std::optional<protocol::GamepadStatus> gamepad_status() override { return std::nullopt; }
  SinkResult submit_pad(const records::PadState&) override { return {}; }
  // Overridden because the base class would refuse anything but `Off`.
  SinkResult submit_sensor(const SensorReport&) override { return {}; }
  SinkResult flush_pending_pad() override { return {}; }
  SinkResult refresh_pad() override { return {}; }
};

SinkResult first_of(SinkResult a, SinkResult b) {
  return a ? b : a;
}

}  // namespace

std::unique_ptr<KeyMouseOutput> make_null_keys() {
  return std::make_unique<NullKeys>();
}
std::unique_ptr<PadOutput> make_null_pad() {
  return std::make_unique<NullPad>();
}
std::unique_ptr<OutputSink> make_null_sink() {
  return std::make_unique<OutputSink>(make_null_keys(), make_null_pad());
}

// --- OutputSink -----------------------------------------------------------------------------

OutputSink::OutputSink(std::unique_ptr<KeyMouseOutput> keys, std::unique_ptr<PadOutput> pad,
                       Guard guard)
    : pad_(std::move(pad)),
      keys_(std::move(keys)),
      guard_(guard),
      null_halves_(typeid(*keys_) == typeid(NullKeys) && typeid(*pad_) == typeid(NullPad)) {}

OutputSink::~OutputSink() {
  keys_.reset();
  pad_.reset();
}

std::vector<std::string> OutputSink::protected_devices() {
  std::vector<std::string> devices = keys_->protected_devices();
  for (std::string& id : pad_->protected_devices()) {
    // The search covers pad ids already appended, so repeats within the pad's list collapse too;
    // the first spelling is kept.
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&](const std::string& d) { return same_ascii_folded(d, id); });
    if (!known) devices.push_back(std::move(id));
  }
  return devices;
}

void OutputSink::remember(SinkResult result) {
  if (!result && !remembered_) remembered_ = std::move(result.error());
}

SinkResult OutputSink::take_remembered() {
  if (!remembered_) return {};
  Error e = std::move(*remembered_);
  // Moving the error out leaves the optional engaged, so it needs this reset or the next operation
  // would report a failure again.
  remembered_.reset();
  return std::unexpected(std::move(e));
}

void OutputSink::flush() {
  if (pad_pending_) {
    auto sent = pad_->submit_pad(pending_pad_);
    // The state stays pending after a failure, and the health check below still runs.
    if (sent) pad_pending_ = false;
    remember(std::move(sent));
  }
  remember(health_of_both());
}

SinkResult OutputSink::guarded_check_health() {
  flush();
  return take_remembered();
}

SinkResult OutputSink::release_all() {
  // Dropped before the release, so that a later flush cannot send the old pad state again.
  pad_pending_ = false;
  remembered_.reset();
  auto first = keys_->release_all();
  // The pad's release is evaluated as an argument, so it runs even when the keys' release failed.
  return first_of(std::move(first), pad_->release_all());
}

protocol::OutputStats OutputSink::output_stats() {
  protocol::OutputStats stats = keys_->output_stats();
  stats.hid_gamepad = pad_->gamepad_stats();
  return stats;
}

SinkResult OutputSink::refuse_button(std::string_view name) {
  return std::unexpected(Error("Unsupported output button: " + std::string(name)));
}

SinkResult OutputSink::guarded_submit_pad(const records::PadState& state) {
  // Replaces an unsent older state: only the latest is retried.
  pending_pad_ = state;
  pad_pending_ = true;
  flush();
  return take_remembered();
}

SinkResult OutputSink::guarded_scroll(std::int32_t horizontal, std::int32_t vertical) {
  // Zero steps skip the wheel but still flush. A wheel failure is remembered first, so it is
  // reported ahead of a pad or health failure.
  if (horizontal != 0 || vertical != 0) remember(keys_->scroll(horizontal, vertical));
  flush();
  return take_remembered();
}

}  // namespace pivora::host
