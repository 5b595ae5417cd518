// The engine's handle of one HIDMaestro gamepad: input reports written straight into the
// driver's input channel, the games' output reports read back from the output ring. The
// Xbox 360 model goes out as the XUSB companion's block and reports only rumble; every other
// model is a HID gamepad whose output reports are interpreted for rumble, light and triggers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pivora/platform/timers.h"
#include "tavix/hidmaestro/channels.h"
#include "tavix/virtual/device.h"
#include "tavix/virtual/output_reports.h"

namespace tavix::virtual_devices {

// Asks the driver helper to remove a device node; the error's text on failure.
using NodeRemover = std::function<std::expected<void, std::string>(std::string_view instance_id)>;

// XUSB rumble that is not renewed stops by itself after this long.
inline constexpr std::chrono::nanoseconds kXusbRumbleHold{900'000'000};

class HidMaestroDevice final : public VirtualDevice {
 public:
  struct Setup {
    hidmaestro::DeviceModel model;
    std::string id, name;
    std::optional<std::string> instance_id;  // set while this object must remove the node
    hidmaestro::InputChannel input;
    std::optional<hidmaestro::OutputRing> output;
    NodeRemover remove_node;
    pivora::platform::MonotonicClock* clock = nullptr;  // the system clock when null
  };
  explicit HidMaestroDevice(Setup setup);
  ~HidMaestroDevice() override;

  std::string_view id() const override { return id_; }
  std::string_view name() const override { return name_; }
  std::span<const PortDescriptor> inputs() const override;
  void set_input(std::string_view port, core::Signal value) override;
  void submit() override;
  void reset() override;
  bool is_connected() const override { return input_.has_value(); }
  std::span<const PortDescriptor> feedback_outputs() const override;
  std::uint64_t feedback_sequence() const override { return sequence_; }
  std::span<const FeedbackValue> poll_feedback() override;
  void set_rumble(float large, float small) override;
  void release() override;

  bool xusb_mode() const { return xusb_; }
  // The sequence of the last report published on the input channel; none once closed.
  std::optional<std::uint32_t> input_sequence() const {
    return input_ ? std::optional(input_->local_sequence()) : std::nullopt;
  }
  std::span<const std::uint8_t> report_buffer() const { return report_; }

 private:
  hidmaestro::DeviceModel model_;
  bool xusb_ = false;
  std::string id_, name_;
  std::optional<std::string> instance_id_;
  std::optional<hidmaestro::InputChannel> input_;
  std::optional<hidmaestro::OutputRing> output_;
  NodeRemover remove_node_;
  pivora::platform::MonotonicClock* clock_;
  std::vector<std::uint8_t> report_;
  hidmaestro::PinState pins_;
  OutputFeedback feedback_;
  RumblePair rumble_;
  std::optional<pivora::platform::MonoInstant> last_rumble_;
  std::uint64_t sequence_ = 0;
  // Output reports taken in one poll, kept to reuse their storage.
  std::vector<hidmaestro::OutputReport> taken_;
  std::vector<std::span<const std::uint8_t>> taken_spans_;
  std::array<FeedbackValue, 2> xusb_values_{};
};

}  // namespace tavix::virtual_devices
