/*
 * Carries pad states and motion reports to an emulated DualSense and brings the game's feedback
 * back from it. Pad writes and reposts first check the USB connection and fail with
 * kDualSenseConnectionLost when it is gone, while motion reports skip that check. The first motion
 * report other than Off also makes the status include the sensor queue's drops from then on.
 */
#include "host/dualsense_sink.h"

#include <tuple>

#include "host/vigem_sink.h"

namespace pivora::host {

namespace tv = tavix::virtual_devices;

DualSensePad::DualSensePad(std::unique_ptr<tv::CompositeDualSense> device,
                           std::vector<std::string> interfaces)
    : device_(std::move(device)), interfaces_(std::move(interfaces)) {
  rumble_flags_.reserve(tavix::usbip::kMaxOutputReports);
}

SinkResult DualSensePad::usb_check() const {
  if (device_->is_usb_connected()) return {};
  return std::unexpected(Error(kDualSenseConnectionLost));
}

std::optional<PadFeedback> DualSensePad::poll_feedback() {
  const std::span<const tv::FeedbackValue> values = device_->poll_feedback();
  // The game's last rumble report: its motor bytes and its flags, for the mixer.
  engine::VirtualFeedbackState state;
  device_->take_rumble_flags(rumble_flags_);
  if (!rumble_flags_.empty()) {
    // Only the newest word feeds the mixer. For example, 0x80400403 gives motor bytes 0x80 and
    // 0x40, flags 0x03 and a pending rumble, as bit 0x400 is set. With no report the state keeps
    // its defaults.
    const std::uint32_t last = rumble_flags_.back();
    state.motors = {static_cast<std::uint8_t>(last >> 24), static_cast<std::uint8_t>(last >> 16)};
    state.flags = static_cast<std::uint8_t>(last & 0xFF);
    state.rumble_pending = (last & 0x400) != 0;
  }
  PadFeedback feedback = feedback_of_values(values, state);
  DualSenseOutput& out = feedback.dualsense.emplace();
  // The right trigger comes first in the pair; swapping the two would cross the effects.
  std::tie(out.right_trigger, out.left_trigger) = device_->take_trigger_effects();
  // Every word is passed on here, including those before the last.
  out.rumble.assign(rumble_flags_.begin(), rumble_flags_.end());
  out.host_request = device_->take_host_request_event();
  return feedback;
}

std::optional<protocol::GamepadStatus> DualSensePad::gamepad_status() {
  protocol::GamepadStatus status;
  status.target = records::GamepadTarget::dualsense;
  status.backend = protocol::GamepadBackend::usb_ip;
  status.connected = device_->is_usb_connected();
  if (motion_used_) status.sensor_queue_drops = device_->sensor_queue_drops();
  status.protected_devices = interfaces_;
  return status;
}

SinkResult DualSensePad::submit_pad(const records::PadState& s) {
  if (auto usb = usb_check(); !usb) return usb;
  write_pad_state(*device_, s);
  device_->set_input("btn_mute", tavix::core::Signal::make_bool(s.mic_mute));
  // A missing touch becomes a default contact, so a lifted finger reaches the device too.
  const auto contact = [](const std::optional<std::array<std::int16_t, 2>>& t) {
    if (!t) return tv::TouchContact{};
    return tv::TouchContact{true, tv::xinput_axis((*t)[0]), tv::xinput_axis((*t)[1])};
  };
  device_->set_touches(contact(s.touches[0]), contact(s.touches[1]));
  // Submitting comes last, once buttons, mute and touches are all set.
  device_->submit();
  return {};
}

SinkResult DualSensePad::submit_sensor(const SensorReport& report) {
  switch (report.kind) {
    case SensorReport::Kind::Off:
      // Off leaves motion_used_ as it is, so drops stay in the status after earlier motion.
      device_->clear_motion(false);
      break;
    case SensorReport::Kind::Neutral:
      motion_used_ = true;
      device_->clear_motion(true);
      break;
    case SensorReport::Kind::Sample:
      motion_used_ = true;
      device_->push_motion(report.timestamp_ns, report.gyro, report.accel);
      break;
  }
  return {};
}

SinkResult DualSensePad::refresh_pad() {
  if (auto usb = usb_check(); !usb) return usb;
  device_->repost();
  return {};
}

}  // namespace pivora::host
