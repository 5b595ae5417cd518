/*
 * Plugs in a virtual Xbox 360 or DualShock 4 pad on ViGEmBus, waits until its game interface is
 * listed, and then feeds it pad states and motion. The variant held by VigemPad decides what each
 * call does, and its empty alternative stands for no pad. Buttons and sticks are written to the
 * device's named inputs and sent at once by resubmit, while motion is stored on the device and
 * leaves with a later flush or report. Bring-up reads the interface list before plugging and
 * compares later lists with it, so that order has to stay.
 */
#include "host/vigem_sink.h"

#include <algorithm>
#include <thread>

#include "tavix/hidmaestro/registry.h"
#include "tavix/virtual/vigem_client.h"

namespace pivora::host {
namespace {

namespace tv = tavix::virtual_devices;
using records::GamepadTarget;

SinkResult from_device(std::expected<void, std::string> result) {
  if (result) return {};
  return std::unexpected(Error(std::move(result.error())));
}

// Calls `f` with the pad's device (VirtualXbox or VirtualDS4), or returns `none` without a pad.
template <typename F, typename R>
R with_pad(VigemPad::Pad& pad, R none, F&& f) {
  if (auto* x = std::get_if<std::unique_ptr<tv::VirtualXbox>>(&pad)) return f(**x);
  if (auto* d = std::get_if<std::unique_ptr<tv::VirtualDS4>>(&pad)) return f(**d);
  return none;
}

tv::VirtualDS4* ds4_of(VigemPad::Pad& pad) {
  auto* d = std::get_if<std::unique_ptr<tv::VirtualDS4>>(&pad);
  return d ? d->get() : nullptr;
}

// Names are compared whole and without regard to ASCII letter case, so an id that is listed again
// in another case is not taken for a new device.
bool in_list(const std::vector<std::string>& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& b) {
    return tavix::hidmaestro::same_ascii_name(b, id);
  });
}

}  // namespace

tv::XInputPadState xinput_state_of(const records::PadState& s) {
  tv::XInputPadState x;
  x.buttons = s.buttons;
  x.touchpad_click = s.touchpad_click;
  x.left_trigger_pressed = s.left_trigger_pressed;
  x.right_trigger_pressed = s.right_trigger_pressed;
  x.left_trigger = s.left_trigger;
  x.right_trigger = s.right_trigger;
  x.left_x = s.left_x;
  x.left_y = s.left_y;
  x.right_x = s.right_x;
  x.right_y = s.right_y;
  return x;
}

void write_pad_state(tv::VirtualDevice& device, const records::PadState& state) {
  tv::visit_xinput_report(
      xinput_state_of(state),
      [&](std::string_view name, tavix::core::Signal v) { device.set_input(name, v); });
}

PadFeedback feedback_of_values(std::span<const tv::FeedbackValue> values,
                               const engine::VirtualFeedbackState& device) {
  // The reader asks for values by name. The first match in the polled list wins, and a name that
  // was not polled gives nullopt rather than zero.
  return read_rumble_feedback(
      [&](std::string_view name) -> std::optional<float> {
        for (const tv::FeedbackValue& v : values) {
          if (v.name == name) return v.value.as_f32();
        }
        return std::nullopt;
      },
      device);
}

VigemPad::VigemPad(VigemServices services, Pad pad, std::optional<protocol::GamepadStatus> status)
    : services_(std::move(services)), pad_(std::move(pad)), status_(std::move(status)) {
  // Health checks are spaced from construction until mark_ready sets the time again; without that
  // second setting, a bring-up of up to 2 s would count towards the first interval.
  last_check_ = clock().now();
}

platform::MonotonicClock& VigemPad::clock() const {
  return services_.clock ? *services_.clock : platform::system_monotonic_clock();
}

std::optional<PadFeedback> VigemPad::poll_feedback() {
  return with_pad(pad_, std::optional<PadFeedback>(), [](tv::VirtualDevice& device) {
    // The feedback is built from the polled values and an empty device state. Without a pad the
    // result is nullopt, which callers can tell from a pad whose motors are at rest.
    return std::optional<PadFeedback>(feedback_of_values(device.poll_feedback(), {}));
  });
}

std::vector<std::string> VigemPad::protected_devices() {
  return status_ ? status_->protected_devices : std::vector<std::string>();
}

SinkResult VigemPad::resubmit() {
  if (auto* x = std::get_if<std::unique_ptr<tv::VirtualXbox>>(&pad_)) {
    return from_device((*x)->submit_report());
  }
  if (auto* d = ds4_of(pad_)) return from_device(d->submit_report());
  return {};
}

void VigemPad::mark_ready(protocol::GamepadStatus status) {
  status_ = std::move(status);
  last_check_ = clock().now();
}

// A failed check returns before `last_check_` is updated, so the next call tries again at once
// instead of waiting another second. Resending the report comes first, because its failure shows
// that the pad no longer accepts input.
SinkResult VigemPad::check_health() {
  if (std::holds_alternative<std::monostate>(pad_)) return {};
  const platform::MonoInstant now = clock().now();
  if (now - last_check_ < std::chrono::seconds(1)) return {};
  if (auto sent = resubmit(); !sent) return sent;
  if (auto* x = std::get_if<std::unique_ptr<tv::VirtualXbox>>(&pad_)) {
    const std::optional<std::uint32_t> index = (*x)->user_index();
    if (!index) return std::unexpected(Error(kVigemSlotError));
    // Refreshes the player slot that gamepad_status reports, in case it has changed since the
    // bring-up.
    if (status_) status_->player_index = *index;
  }
  // Reads the clock again, so the second counts from the end of the check and not from its start.
  last_check_ = clock().now();
  return {};
}

SinkResult VigemPad::submit_pad(const records::PadState& state) {
  if (std::holds_alternative<std::monostate>(pad_)) {
    // The neutral state asks nothing of a missing pad and succeeds, so a caller can release
    // everything without knowing whether a pad exists. Any other state is an error.
    if (state == records::PadState{}) return {};
    return std::unexpected(Error("Virtual gamepad was not enabled"));
  }
  with_pad(pad_, 0, [&](tv::VirtualDevice& device) {
    write_pad_state(device, state);
    return 0;
  });
  return resubmit();
}

SinkResult VigemPad::submit_sensor(const SensorReport& report) {
  tv::VirtualDS4* ds4 = ds4_of(pad_);
  if (!ds4) {
    // Turning motion off is accepted without a DualShock 4; neutral and sample reports are
    // refused, since there is nowhere to put them.
    if (report.kind == SensorReport::Kind::Off) return {};
    return std::unexpected(Error("DS4 sensor reports require a ViGEm DS4 target"));
  }
  switch (report.kind) {
    case SensorReport::Kind::Off:
      ds4->push_motion(std::nullopt);
      break;
    case SensorReport::Kind::Neutral:
      // Neutral differs from Off in the hold that follows: the stored sample is dropped first,
      // then the resting motion is made due for the next flush. Nothing is sent from this method.
      ds4->push_motion(std::nullopt);
      ds4->hold_motion();
      break;
    case SensorReport::Kind::Sample:
      ds4->push_motion(tv::Ds4MotionSample{report.timestamp_ns, report.gyro[0], report.gyro[1],
                                           report.gyro[2], report.accel[0], report.accel[1],
                                           report.accel[2]});
      break;
  }
  return {};
}

SinkResult VigemPad::flush_pending_pad() {
  // Sends a report if motion is due and otherwise succeeds without sending. An Xbox pad has no
  // motion, so it also succeeds.
  if (auto* d = ds4_of(pad_)) return from_device(d->flush_motion());
  return {};
}

SinkResult VigemPad::refresh_pad() {
  // Unlike the flush, this sends the current DualShock 4 report whether or not motion is due.
  if (auto* d = ds4_of(pad_)) return from_device(d->submit_report());
  return {};
}

std::expected<void, Error> probe_vigem_bus(platform::VigemDriver& driver) {
  auto bus = tv::open_vigem_bus(driver);
  if (!bus) return std::unexpected(tv::vigem_unavailable_error(bus.error()));
  return {};
}

std::expected<std::unique_ptr<VigemPad>, Error> create_vigem_gamepad(records::GamepadTarget target,
                                                                     VigemServices services) {
  // Returns before the driver is touched, so `services.driver` may be null for this target. The
  // other targets dereference it.
  if (target == records::GamepadTarget::none) {
    return std::make_unique<VigemPad>(std::move(services), VigemPad::Pad{}, std::nullopt);
  }
  platform::MonotonicClock& clock =
      services.clock ? *services.clock : platform::system_monotonic_clock();
  // Comes before the DualSense refusal, so with the bus missing that target reports the bus error
  // instead.
  if (auto probed = probe_vigem_bus(*services.driver); !probed) {
    return std::unexpected(std::move(probed.error()));
  }
  if (target == records::GamepadTarget::dualsense) {
    return std::unexpected(Error("DualSense requires the USB/IP backend"));
  }
  // Must be read before the pad is plugged in. Taken later, it could already contain the new pad's
  // interface, which would then count as old, and the wait below would run into its timeout.
  const std::vector<std::string> baseline = services.virtual_game_interfaces();

  protocol::GamepadStatus status;
  status.target = target;
  status.backend = protocol::GamepadBackend::vigem;
  status.connected = true;
  VigemPad::Pad pad;
  if (target == records::GamepadTarget::xbox_360) {
    pad = tv::VirtualXbox::create(*services.driver);
  } else {
    pad = tv::VirtualDS4::create(*services.driver);
  }
  const bool plugged =
      with_pad(pad, false, [](tv::VirtualDevice& device) { return device.is_connected(); });
  if (!plugged) return std::unexpected(Error("创建 ViGEm 虚拟手柄失败，请检查 ViGEmBus 状态"));

  // Neutral, its motion state included (a DualShock 4 also rests at the stick value 0x7F).
  with_pad(pad, 0, [](tv::VirtualDevice& device) {
    device.reset();
    return 0;
  });
  // The sink owns the pad from here, so that any failure below drops (and unplugs) it.
  auto sink = std::make_unique<VigemPad>(services, std::move(pad), std::nullopt);
  if (auto sent = sink->resubmit(); !sent) return std::unexpected(std::move(sent.error()));

  if (auto* x = std::get_if<std::unique_ptr<tv::VirtualXbox>>(&sink->pad())) {
    const std::optional<std::uint32_t> index = (*x)->user_index();
    if (!index) return std::unexpected(Error(kVigemSlotError));
    status.player_index = *index;
  }

  const platform::MonoInstant deadline = clock.now() + kVigemEnumerationWait;
  for (;;) {
    for (const std::string& id : services.virtual_game_interfaces()) {
      // The first test leaves out devices that were there before, and the second keeps an id that
      // is listed twice from being stored twice.
      if (!in_list(baseline, id) && !in_list(status.protected_devices, id)) {
        status.protected_devices.push_back(id);
      }
    }
    // Stops at the first look that finds something new, with all new ids of that look collected;
    // interfaces that appear later are not added.
    if (!status.protected_devices.empty()) break;
    // Checked after a look, so the inventory is read at least once and once more after the last
    // pause. The wait can exceed 2 s by about one 20 ms pause.
    if (clock.now() >= deadline) return std::unexpected(Error(kVigemEnumerationTimeout));
    if (services.sleep) {
      services.sleep(std::chrono::milliseconds(20));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  sink->mark_ready(std::move(status));
  return sink;
}

std::expected<std::unique_ptr<OutputSink>, Error> create_vigem_pad(records::GamepadTarget target,
                                                                   VigemServices services) {
  // Built first because it reads `services`, which is moved into the pad's bring-up on the next
  // line.
  auto keys = std::make_unique<KeyMouseSink>(services.desktop, services.preview_clock);
  auto pad = create_vigem_gamepad(target, std::move(services));
  if (!pad) return std::unexpected(std::move(pad.error()));
  return std::make_unique<OutputSink>(std::move(keys), std::move(*pad));
}

}  // namespace pivora::host
