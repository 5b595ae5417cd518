// A DualShock 4 plugged into ViGEmBus: its plain 9-byte report, or the 63-byte extended report
// that carries motion (with its time-stamp counter), built from named inputs and motion samples;
// rumble and light bar colour from the game, read by a notification thread of its own.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "tavix/virtual/device.h"
#include "tavix/virtual/vigem_client.h"

namespace tavix::virtual_devices {

struct Ds4MotionSample {
  std::uint64_t timestamp_ns = 0;
  float gyro_x = 0, gyro_y = 0, gyro_z = 0;     // degrees per second
  float accel_x = 0, accel_y = 0, accel_z = 0;  // g
};

inline constexpr std::size_t kDs4PlainRequest = 20;
inline constexpr std::size_t kDs4ExtendedRequest = 71;

class VirtualDS4 final : public VirtualDevice {
 public:
  // Opens the bus and plugs a target in (serials 1 to 65,535); any failure gives an unconnected
  // pad, nothing reported. `index` n names it "virtual.ds4.<n+1>".
  static std::unique_ptr<VirtualDS4> create(pivora::platform::VigemDriver& driver,
                                            std::optional<std::uint32_t> index = std::nullopt);
  ~VirtualDS4() override;

  std::string_view id() const override { return id_; }
  std::string_view name() const override { return name_; }
  std::span<const PortDescriptor> inputs() const override { return ds4_inputs(); }
  void set_input(std::string_view port, core::Signal value) override;
  void submit() override { (void)submit_report(); }
  void reset() override;
  bool is_connected() const override { return target_ != nullptr; }
  std::span<const PortDescriptor> feedback_outputs() const override { return pad_feedback(); }
  std::uint64_t feedback_sequence() const override { return sequence_; }
  std::span<const FeedbackValue> poll_feedback() override;

  // "ViGEm DS4 target is disconnected", "ViGEm DS4 report: ..." or "ViGEm DS4 extended motion
  // report: ... . Use ViGEmBus 1.17 or later."
  std::expected<void, std::string> submit_report();
  // Submits only when an extended report is due.
  std::expected<void, std::string> flush_motion();
  // A fresh sample, or none when samples stopped (the last gravity direction is then held).
  void push_motion(const std::optional<Ds4MotionSample>& sample);
  // Keeps the extended report going without a sample.
  void hold_motion();

  // The request as the next submit would send it; returns its length (20 or 71).
  std::size_t encode_request(std::span<std::uint8_t, kDs4ExtendedRequest> out) const;
  std::uint16_t report_counter() const { return counter_; }
  std::uint32_t serial() const { return target_ ? target_->serial() : 0; }

 private:
  struct Feedback {
    std::mutex lock;
    bool stop = false;
    std::uint64_t count = 0;
    std::uint8_t large = 0, small = 0, red = 0, green = 0, blue = 0;
  };

  explicit VirtualDS4(std::optional<std::uint32_t> index);
  void start_notifications();
  void rest_from_latest();
  std::uint16_t button_word() const;

  std::string id_, name_;
  std::unique_ptr<VigemTarget> target_;
  std::shared_ptr<Feedback> feedback_ = std::make_shared<Feedback>();
  std::shared_ptr<pivora::platform::VigemBus> listener_;
  std::thread thread_;
  std::uint64_t sequence_ = 0;
  bool up_ = false, right_ = false, down_ = false, left_ = false;
  std::uint16_t buttons_ = 0;
  std::uint8_t special_ = 0;
  std::array<std::uint8_t, 4> sticks_{0x80, 0x80, 0x80, 0x80};
  std::uint8_t l2_ = 0, r2_ = 0;
  std::array<float, 6> motion_inputs_{};
  std::optional<Ds4MotionSample> latest_;
  std::array<float, 3> gravity_{0.0f, 0.0f, 1.0f};
  std::uint16_t counter_ = 25597;
  bool extended_sent_ = false;
  bool extended_due_ = false;
  std::array<FeedbackValue, 5> polled_{};
};

}  // namespace tavix::virtual_devices
