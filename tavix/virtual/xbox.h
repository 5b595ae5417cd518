// An Xbox 360 pad plugged into ViGEmBus: its 12-byte report built from named inputs, its XInput
// player slot, and the rumble the game sends, read by a notification thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tavix/virtual/device.h"
#include "tavix/virtual/vigem_client.h"

namespace tavix::virtual_devices {

inline constexpr std::uint16_t kXboxDpadUp = 0x0001, kXboxDpadDown = 0x0002,
                               kXboxDpadLeft = 0x0004, kXboxDpadRight = 0x0008;

class VirtualXbox final : public VirtualDevice {
 public:
  // Opens the bus, plugs a target in (serials 1 to 65,534) and waits until it is ready. Any
  // failure gives an unconnected pad; nothing is reported. `index` n names it
  // "virtual.xinput.<n+1>".
  static std::unique_ptr<VirtualXbox> create(pivora::platform::VigemDriver& driver,
                                             std::optional<std::uint32_t> index = std::nullopt);
  ~VirtualXbox() override;

  std::string_view id() const override { return id_; }
  std::string_view name() const override { return name_; }
  std::span<const PortDescriptor> inputs() const override { return xbox360_inputs(); }
  void set_input(std::string_view port, core::Signal value) override;
  void submit() override { (void)submit_report(); }
  void reset() override;
  bool is_connected() const override { return target_ != nullptr; }
  std::span<const PortDescriptor> feedback_outputs() const override { return rumble_feedback(); }
  std::uint64_t feedback_sequence() const override { return sequence_; }
  std::span<const FeedbackValue> poll_feedback() override;

  // "ViGEm Xbox target is disconnected", or "ViGEm Xbox report: " and the bus error.
  std::expected<void, std::string> submit_report();
  // The XInput player slot, 0 to 3; none when there is none.
  std::optional<std::uint32_t> user_index();

  // The report as it would be sent now: buttons, triggers, sticks (little-endian).
  std::array<std::uint8_t, 12> report() const;
  std::uint32_t serial() const { return target_ ? target_->serial() : 0; }

 private:
  struct Feedback {
    std::mutex lock;
    std::uint64_t count = 0;
    std::uint8_t large = 0, small = 0;
  };

  VirtualXbox(std::optional<std::uint32_t> index);
  void start_notifications();

  std::string id_, name_;
  std::unique_ptr<VigemTarget> target_;
  std::shared_ptr<Feedback> feedback_ = std::make_shared<Feedback>();
  std::shared_ptr<pivora::platform::VigemBus> listener_;
  std::thread thread_;
  std::uint64_t sequence_ = 0;
  std::int16_t lx_ = 0, ly_ = 0, rx_ = 0, ry_ = 0;
  std::uint16_t buttons_ = 0;
  std::uint8_t lt_ = 0, rt_ = 0;
  std::array<FeedbackValue, 2> polled_{};
};

}  // namespace tavix::virtual_devices
