// The sink of the virtual DualSense target: the pad state, touchpad and motion go into the
// composite USB device served over USB/IP, and what games send it comes back as feedback. Keys
// and mouse go through an inner sink without pad.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/output_sink.h"
#include "tavix/virtual/composite_dualsense.h"

namespace pivora::host {

inline constexpr char kDualSenseConnectionLost[] = "Virtual DualSense USB connection lost";

class DualSenseSink final : public OutputSink {
 public:
  // `interfaces`: the device's own HID interfaces, left visible by hiding.
  DualSenseSink(std::unique_ptr<tavix::virtual_devices::CompositeDualSense> device,
                std::vector<std::string> interfaces, std::unique_ptr<OutputSink> inner);

  std::optional<PadFeedback> poll_feedback() override;
  std::optional<protocol::GamepadStatus> gamepad_status() override;
  std::vector<std::string> protected_devices() override;
  SinkResult check_health() override;
  SinkResult release_all() override { return inner_->release_all(); }
  protocol::OutputStats output_stats() override { return inner_->output_stats(); }
  std::optional<std::vector<records::MouseTracePoint>> mouse_trace() override {
    return inner_->mouse_trace();
  }
  records::KeyMousePreview key_mouse_preview() override { return inner_->key_mouse_preview(); }
  SinkResult set_key(std::string_view name, bool down) override {
    return inner_->set_key(name, down);
  }
  SinkResult move_mouse(std::int32_t dx, std::int32_t dy) override {
    return inner_->move_mouse(dx, dy);
  }
  SinkResult idle_tick() override { return inner_->idle_tick(); }
  SinkResult submit_pad(const records::PadState& state) override;
  SinkResult submit_sensor(const SensorReport& report) override;
  SinkResult flush_pending_pad() override { return {}; }
  SinkResult refresh_pad() override;
  SinkResult scroll(std::int32_t horizontal, std::int32_t vertical) override {
    return inner_->scroll(horizontal, vertical);
  }

  tavix::virtual_devices::CompositeDualSense& device() { return *device_; }

 private:
  SinkResult usb_check() const;

  std::unique_ptr<tavix::virtual_devices::CompositeDualSense> device_;
  std::vector<std::string> interfaces_;
  std::unique_ptr<OutputSink> inner_;
  bool motion_used_ = false;
  std::vector<std::uint32_t> rumble_flags_;
};

}  // namespace pivora::host
