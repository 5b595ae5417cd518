// The pad output of the virtual DualSense target: the pad state, touchpad and motion go into the
// composite USB device served over USB/IP, and what games send it comes back as feedback. The
// DualSense carries no keyboard or mouse; the backend's keys are paired with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/output_sink.h"
#include "tavix/virtual/composite_dualsense.h"

namespace pivora::host {

inline constexpr char kDualSenseConnectionLost[] = "Virtual DualSense USB connection lost";

class DualSensePad final : public PadOutput {
 public:
  // `interfaces`: the device's own HID interfaces, left visible by hiding.
  DualSensePad(std::unique_ptr<tavix::virtual_devices::CompositeDualSense> device,
               std::vector<std::string> interfaces);

  std::vector<std::string> protected_devices() override { return interfaces_; }
  // Fails once the device is no longer imported over USB/IP.
  SinkResult check_health() override { return usb_check(); }
  // The stage brings the pad itself to rest.
  SinkResult release_all() override { return {}; }
  std::optional<PadFeedback> poll_feedback() override;
  std::optional<protocol::GamepadStatus> gamepad_status() override;
  SinkResult submit_pad(const records::PadState& state) override;
  SinkResult submit_sensor(const SensorReport& report) override;
  SinkResult flush_pending_pad() override { return {}; }
  SinkResult refresh_pad() override;

  tavix::virtual_devices::CompositeDualSense& device() { return *device_; }

 private:
  SinkResult usb_check() const;

  std::unique_ptr<tavix::virtual_devices::CompositeDualSense> device_;
  std::vector<std::string> interfaces_;
  bool motion_used_ = false;
  std::vector<std::uint32_t> rumble_flags_;
};

}  // namespace pivora::host
