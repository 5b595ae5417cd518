// The report writer of the virtual keyboard and mouse: publishes their input reports on the
// devices' shared-memory channels and follows the driver's acknowledgements, so that a report
// that must not overtake the previous one (a key after a click, a release after a press) waits
// for it. One writer serves both devices, so the order holds across them. The writer's lock is
// taken for every write and acknowledgement wait; it is what the worker thread and the sink's
// direct mouse path share.
//
// The channels and the helper process are reached through two small ports, so the worker and
// the sink run in tests on fake channels.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "codec/error_chain.h"
#include "tavix/hidmaestro/channels.h"

namespace pivora::hidmaestro_output {

using VoidResult = std::expected<void, codec::Error>;

inline constexpr char kHelperStopped[] = "HIDMaestro 输出辅助进程已停止";
inline constexpr char kReportNotAcknowledged[] =
    "HIDMaestro 未确认键鼠报告，已暂停输出；请检查驱动和设备状态";
inline constexpr std::chrono::milliseconds kAckTimeout{50};

// Keyboard: modifier bits (usages 0xE0..0xE7), a zero byte, 16 key usages (0 = empty).
using KeyboardReport = std::array<std::uint8_t, 18>;
// Mouse: buttons (bit 0 left .. bit 4 x2), X and Y signed 16-bit little-endian, the vertical
// wheel and the horizontal wheel (AC Pan) signed 8-bit.
using MouseReport = std::array<std::uint8_t, 7>;

MouseReport make_mouse_report(std::uint8_t buttons, std::int16_t dx, std::int16_t dy,
                              std::int8_t wheel = 0, std::int8_t pan = 0);
std::int16_t mouse_report_x(const MouseReport& r);
std::int16_t mouse_report_y(const MouseReport& r);

// One device's report path to the driver.
class ReportPort {
 public:
  virtual ~ReportPort() = default;
  virtual void publish(std::span<const std::uint8_t> report) = 0;
  // True once the driver has taken the last published report; waits at most `timeout` (zero
  // only looks).
  virtual bool wait_for_ack(std::chrono::milliseconds timeout) = 0;
};

// Whether the output helper process that owns the devices has ended.
class HelperWatch {
 public:
  virtual ~HelperWatch() = default;
  virtual bool exited() = 0;
};

// The port over a device's input channel and its acknowledgement channel.
class ChannelReportPort final : public ReportPort {
 public:
  ChannelReportPort(tavix::hidmaestro::InputChannel input, tavix::hidmaestro::InputAckChannel ack)
      : input_(std::move(input)), ack_(std::move(ack)) {}
  void publish(std::span<const std::uint8_t> report) override { input_.publish_report(report); }
  bool wait_for_ack(std::chrono::milliseconds timeout) override {
    return ack_.wait_for_ack(input_, timeout);
  }

 private:
  tavix::hidmaestro::InputChannel input_;
  tavix::hidmaestro::InputAckChannel ack_;
};

enum class KeyMouseDevice : std::uint8_t { keyboard, mouse };

// 0: publish and go on; 1: wait for the previous report's acknowledgement, publish, wait for
// this one's; 2: publish and wait for this one's.
enum class WaitMode : std::uint8_t { publish = 0, ordered = 1, acknowledged = 2 };

class KeyMouseReportWriter {
 public:
  KeyMouseReportWriter(std::unique_ptr<ReportPort> keyboard, std::unique_ptr<ReportPort> mouse,
                       std::unique_ptr<HelperWatch> helper);

  // Every other member is called with this held.
  std::mutex& mutex() { return mutex_; }

  // True when no acknowledgement is awaited or the driver has caught up.
  bool is_idle();
  VoidResult write(KeyMouseDevice device, std::span<const std::uint8_t> report, WaitMode mode);
  // The first half of an ordered write alone.
  VoidResult wait_acknowledged();

 private:
  ReportPort& port(KeyMouseDevice device) {
    return device == KeyMouseDevice::keyboard ? *keyboard_ : *mouse_;
  }
  VoidResult await_current();

  std::mutex mutex_;
  std::unique_ptr<ReportPort> keyboard_;
  std::unique_ptr<ReportPort> mouse_;
  std::unique_ptr<HelperWatch> helper_;
  // The device whose last published report is not yet acknowledged.
  std::optional<KeyMouseDevice> awaiting_;
};

}  // namespace pivora::hidmaestro_output
