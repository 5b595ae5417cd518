#include "host/hidmaestro_sink.h"
#include "host/vigem_sink.h"

#include <algorithm>

#include "engine/bindings.h"
#include "engine/keyboard_keys.h"

namespace pivora::host {

namespace hm = hidmaestro_output;

namespace {

// The keyboard report of the "key:" names of `held`, with `name` added (`down`) or left out:
// modifier keys as bits, the others as usages, the first sixteen of them in set order.
std::expected<hm::KeyboardReport, Error> keyboard_report(const std::vector<std::string>& held,
                                                         std::string_view name, bool down) {
  hm::KeyboardReport report{};
  std::size_t slot = 2;
  const auto add = [&](std::string_view key) -> SinkResult {
    if (!key.starts_with("key:")) return {};
    const engine::KeyboardKey* row = engine::key_for_output_name(key);
    if (row != nullptr && row->modifier != 0) {
      report[0] |= row->modifier;
      return {};
    }
    const auto usage = row != nullptr ? engine::hid_usage_of(*row) : std::nullopt;
    if (!usage) return std::unexpected(Error("Unsupported HID key: " + std::string(key.substr(4))));
    if (slot < report.size()) report[slot++] = *usage;
    return {};
  };
  bool placed = !down;
  for (const std::string& key : held) {
    if (!placed && name < key) {
      if (auto r = add(name); !r) return std::unexpected(std::move(r.error()));
      placed = true;
    }
    if (!down && key == name) continue;
    if (auto r = add(key); !r) return std::unexpected(std::move(r.error()));
  }
  if (!placed) {
    if (auto r = add(name); !r) return std::unexpected(std::move(r.error()));
  }
  return report;
}

SinkResult as_sink_result(hm::VoidResult r) {
  if (r) return {};
  return std::unexpected(std::move(r.error()));
}

}  // namespace

HidMaestroSession::HidMaestroSession(std::string token, Calls calls)
    : token_(std::move(token)), calls_(std::move(calls)) {}

HidMaestroSession::~HidMaestroSession() {
  if (shut_down_ && calls_.shutdown) (void)calls_.shutdown();
}

SinkResult HidMaestroSession::check() const {
  return calls_.heartbeat ? calls_.heartbeat(token_) : SinkResult{};
}

HidMaestroHalves hidmaestro_halves(HidMaestroParts parts, HidMaestroSession::Calls calls) {
  auto session =
      std::make_shared<HidMaestroSession>(std::move(parts.session_token), std::move(calls));
  HidMaestroHalves halves;
  halves.keys =
      std::make_unique<HidMaestroKeyMouse>(session, parts.protected_ids, std::move(parts.worker));
  halves.pad = std::make_unique<HidMaestroGamepad>(
      std::move(session), parts.target, std::move(parts.protected_ids), std::move(parts.pad));
  return halves;
}

// --- HidMaestroKeyMouse ---------------------------------------------------------------------

HidMaestroKeyMouse::HidMaestroKeyMouse(std::shared_ptr<HidMaestroSession> session,
                                       std::vector<std::string> protected_ids,
                                       std::unique_ptr<hm::KeyMouseWorker> worker)
    : session_(std::move(session)),
      protected_ids_(std::move(protected_ids)),
      worker_(std::move(worker)) {
  held_.reserve(64);
}

HidMaestroKeyMouse::~HidMaestroKeyMouse() {
  const auto stopped = worker_ ? worker_->stop() : hm::VoidResult{};
  if (!stopped) session_->shut_down_at_end();
}

SinkResult HidMaestroKeyMouse::check_health() {
  if (auto session = session_->check(); !session) return session;
  return as_sink_result(worker_->check());
}

SinkResult HidMaestroKeyMouse::release_all() {
  SinkResult released = as_sink_result(worker_->release_all());
  held_.clear();
  return released;
}

protocol::OutputStats HidMaestroKeyMouse::output_stats() {
  const hm::KeyMouseStats s = worker_->stats();
  protocol::OutputStats out;
  out.queued = s.queued;
  out.coalesced_motion = s.coalesced_motion;
  out.direct_motion_reports = s.direct_motion_reports;
  out.mouse_reports = s.mouse_reports;
  out.keyboard_reports = s.keyboard_reports;
  out.wait_total_us = s.wait_total_us;
  out.wait_max_us = s.wait_max_us;
  out.queue_max_us = s.queue_max_us;
  return out;
}

std::optional<std::vector<records::MouseTracePoint>> HidMaestroKeyMouse::mouse_trace() {
  return worker_->mouse_trace();
}

engine::KeyMousePreview HidMaestroKeyMouse::key_mouse_preview() {
  return worker_->preview();
}

SinkResult HidMaestroKeyMouse::set_key(std::string_view name, bool down) {
  if (auto session = session_->check(); !session) return session;
  if (!engine::is_output_key(name)) {
    return std::unexpected(Error("Unsupported HID binding: " + std::string(name)));
  }
  const auto at = std::lower_bound(held_.begin(), held_.end(), name);
  const bool is_held = at != held_.end() && *at == name;
  if (is_held == down) return {};
  hm::KeyMouseRequest request;
  if (name.starts_with("key:")) {
    auto report = keyboard_report(held_, name, down);
    if (!report) return std::unexpected(std::move(report.error()));
    request = hm::KeyMouseRequest::keys(*report);
  } else {
    const auto bit = static_cast<std::uint8_t>(1u << hm::mouse_button_bit(name));
    const std::uint8_t mask = button_mask();
    request = hm::KeyMouseRequest::mouse_buttons(down ? (mask | bit) : (mask & ~bit));
  }
  if (auto submitted = worker_->submit(request); !submitted) {
    return std::unexpected(std::move(submitted.error()));
  }
  if (down) {
    held_.insert(at, std::string(name));
  } else {
    held_.erase(at);
  }
  return {};
}

SinkResult HidMaestroKeyMouse::move_mouse(std::int32_t dx, std::int32_t dy) {
  if (auto session = session_->check(); !session) return session;
  return as_sink_result(worker_->move_mouse(button_mask(), dx, dy));
}

SinkResult HidMaestroKeyMouse::idle_tick() {
  return as_sink_result(worker_->idle_tick(button_mask()));
}

SinkResult HidMaestroKeyMouse::scroll(std::int32_t horizontal, std::int32_t vertical) {
  if (auto session = session_->check(); !session) return session;
  return as_sink_result(
      worker_->submit(hm::KeyMouseRequest::wheel(button_mask(), horizontal, vertical)));
}

// --- HidMaestroGamepad ----------------------------------------------------------------------

HidMaestroGamepad::HidMaestroGamepad(std::shared_ptr<HidMaestroSession> session,
                                     records::GamepadTarget target,
                                     std::vector<std::string> protected_ids,
                                     std::unique_ptr<hm::HidMaestroPad> pad)
    : session_(std::move(session)),
      target_(target),
      protected_ids_(std::move(protected_ids)),
      pad_(std::move(pad)) {}

HidMaestroGamepad::~HidMaestroGamepad() {
  if (pad_ && session_->check()) {
    pad_->device().reset();
    pad_->submit_timed();
  }
  pad_.reset();
}

std::vector<std::string> HidMaestroGamepad::protected_devices() {
  return pad_ ? protected_ids_ : std::vector<std::string>();
}

std::optional<PadFeedback> HidMaestroGamepad::poll_feedback() {
  if (!pad_) return std::nullopt;
  return feedback_of_values(pad_->device().poll_feedback(), {});
}

std::optional<protocol::GamepadStatus> HidMaestroGamepad::gamepad_status() {
  if (!pad_) return std::nullopt;
  protocol::GamepadStatus status;
  status.target = target_;
  status.backend = protocol::GamepadBackend::hid_maestro;
  status.connected = pad_->device().is_connected();
  status.protected_devices = protected_ids_;
  return status;
}

std::optional<records::HidGamepadStats> HidMaestroGamepad::gamepad_stats() {
  if (!pad_) return std::nullopt;
  return pad_->stats();
}

SinkResult HidMaestroGamepad::submit_pad(const records::PadState& state) {
  if (auto session = session_->check(); !session) return session;
  if (!pad_) {
    if (state == records::PadState{}) return {};
    return std::unexpected(Error(kNoVirtualPad));
  }
  write_pad_state(pad_->device(), state);
  pad_->submit_timed();
  return {};
}

SinkResult HidMaestroGamepad::refresh_pad() {
  if (pad_) pad_->submit_timed();
  return {};
}

}  // namespace pivora::host
