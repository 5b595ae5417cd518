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

HidMaestroSink::HidMaestroSink(Parts parts, Session session)
    : parts_(std::move(parts)), session_(std::move(session)) {
  held_.reserve(64);
}

HidMaestroSink::~HidMaestroSink() {
  const auto stopped = parts_.worker ? parts_.worker->stop() : hm::VoidResult{};
  if (check_session()) {
    held_.clear();
    if (parts_.pad) {
      parts_.pad->device().reset();
      parts_.pad->submit_timed();
      parts_.pad.reset();
    }
  }
  if (!stopped && session_.shutdown) (void)session_.shutdown();
}

SinkResult HidMaestroSink::check_session() {
  return session_.heartbeat ? session_.heartbeat(parts_.session_token) : SinkResult{};
}

std::optional<PadFeedback> HidMaestroSink::poll_feedback() {
  if (!parts_.pad) return std::nullopt;
  return feedback_of_values(parts_.pad->device().poll_feedback(), {});
}

std::optional<protocol::GamepadStatus> HidMaestroSink::gamepad_status() {
  if (!parts_.pad) return std::nullopt;
  protocol::GamepadStatus status;
  status.target = parts_.target;
  status.backend = protocol::GamepadBackend::hid_maestro;
  status.connected = parts_.pad->device().is_connected();
  status.protected_devices = parts_.protected_ids;
  return status;
}

SinkResult HidMaestroSink::check_health() {
  if (auto session = check_session(); !session) return session;
  return as_sink_result(parts_.worker->check());
}

SinkResult HidMaestroSink::release_all() {
  SinkResult released = as_sink_result(parts_.worker->release_all());
  held_.clear();
  return released;
}

protocol::OutputStats HidMaestroSink::output_stats() {
  const hm::KeyMouseStats s = parts_.worker->stats();
  protocol::OutputStats out;
  out.queued = s.queued;
  out.coalesced_motion = s.coalesced_motion;
  out.direct_motion_reports = s.direct_motion_reports;
  out.mouse_reports = s.mouse_reports;
  out.keyboard_reports = s.keyboard_reports;
  out.wait_total_us = s.wait_total_us;
  out.wait_max_us = s.wait_max_us;
  out.queue_max_us = s.queue_max_us;
  if (parts_.pad) out.hid_gamepad = parts_.pad->stats();
  return out;
}

std::optional<std::vector<records::MouseTracePoint>> HidMaestroSink::mouse_trace() {
  return parts_.worker->mouse_trace();
}

engine::KeyMousePreview HidMaestroSink::key_mouse_preview() {
  return parts_.worker->preview();
}

SinkResult HidMaestroSink::set_key(std::string_view name, bool down) {
  if (auto session = check_session(); !session) return session;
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
  if (auto submitted = parts_.worker->submit(request); !submitted) {
    return std::unexpected(std::move(submitted.error()));
  }
  if (down) {
    held_.insert(at, std::string(name));
  } else {
    held_.erase(at);
  }
  return {};
}

SinkResult HidMaestroSink::move_mouse(std::int32_t dx, std::int32_t dy) {
  if (auto session = check_session(); !session) return session;
  return as_sink_result(parts_.worker->move_mouse(button_mask(), dx, dy));
}

SinkResult HidMaestroSink::idle_tick() {
  return as_sink_result(parts_.worker->idle_tick(button_mask()));
}

SinkResult HidMaestroSink::scroll(std::int32_t horizontal, std::int32_t vertical) {
  if (auto session = check_session(); !session) return session;
  return as_sink_result(
      parts_.worker->submit(hm::KeyMouseRequest::wheel(button_mask(), horizontal, vertical)));
}

SinkResult HidMaestroSink::submit_pad(const records::PadState& state) {
  if (auto session = check_session(); !session) return session;
  if (!parts_.pad) {
    if (state == records::PadState{}) return {};
    return std::unexpected(Error(kNoVirtualPad));
  }
  write_pad_state(parts_.pad->device(), state);
  parts_.pad->submit_timed();
  return {};
}

SinkResult HidMaestroSink::refresh_pad() {
  if (parts_.pad) parts_.pad->submit_timed();
  return {};
}

}  // namespace pivora::host
