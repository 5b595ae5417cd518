// The engine's side of the HIDMaestro gamepad the output helper presents: the device that writes
// the pad's reports straight into the driver's input channel, and the timing of those
// submissions against the driver's acknowledgements, which the status shows so that a stalling
// driver can be told from a stalling engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "codec/error_chain.h"
#include "pivora/platform/shared_objects.h"
#include "pivora/platform/timers.h"
#include "records/profile.h"
#include "records/status_records.h"
#include "tavix/hidmaestro/channels.h"
#include "tavix/virtual/hidmaestro_device.h"

namespace pivora::hidmaestro_output {

// A fixed ring of samples that drops its oldest one when full; it never allocates once built.
template <std::size_t N>
class SampleRing {
 public:
  void push(const records::HidGamepadSample& sample) {
    items_[(start_ + count_) % N] = sample;
    if (count_ < N) {
      ++count_;
    } else {
      start_ = (start_ + 1) % N;
    }
  }
  std::vector<records::HidGamepadSample> list() const {
    std::vector<records::HidGamepadSample> out;
    out.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) out.push_back(items_[(start_ + i) % N]);
    return out;
  }

 private:
  std::array<records::HidGamepadSample, N> items_{};
  std::size_t start_ = 0;
  std::size_t count_ = 0;
};

// A call or gap of this length or more is a stall.
inline constexpr std::chrono::microseconds kPadStall{8000};
// Recent samples are kept at most this often.
inline constexpr std::chrono::milliseconds kPadSampleEvery{8};

class HidMaestroPad {
 public:
  // `ack`: the pad's acknowledgement channel, when it could be opened; `ds4`: the pad is a
  // DualShock 4, whose right stick the samples carry.
  HidMaestroPad(std::unique_ptr<tavix::virtual_devices::HidMaestroDevice> device,
                std::optional<tavix::hidmaestro::InputAckChannel> ack, bool ds4,
                platform::MonotonicClock* clock = nullptr);

  tavix::virtual_devices::HidMaestroDevice& device() { return *device_; }

  // Submits the pad's current input report and times it against the driver's progress.
  void submit_timed();

  records::HidGamepadStats stats() const;

 private:
  std::unique_ptr<tavix::virtual_devices::HidMaestroDevice> device_;
  std::optional<tavix::hidmaestro::InputAckChannel> ack_;
  bool ds4_;
  platform::MonotonicClock* clock_;

  std::uint64_t submitted_ = 0;
  std::uint64_t ack_observations_ = 0;
  std::uint64_t max_submit_gap_us_ = 0;
  std::uint64_t max_submit_call_us_ = 0;
  std::uint64_t max_ack_gap_us_ = 0;
  std::uint32_t max_pending_ = 0;
  std::optional<platform::MonoInstant> first_, last_submit_, last_recent_;
  platform::MonoInstant ack_changed_{};
  std::uint32_t last_acknowledged_ = 0;
  SampleRing<128> recent_, last_motion_;
  SampleRing<32> stalls_;
};

// The pad the helper presents for `target` at controller `index`, opened through `objects`: the
// built-in model of the target, its input channel, the output ring for the games' feedback and
// the acknowledgement channel for the statistics (each when it can be opened).
std::expected<std::unique_ptr<HidMaestroPad>, codec::Error> open_hidmaestro_pad(
    platform::SharedObjects& objects, records::GamepadTarget target, std::uint32_t index,
    platform::MonotonicClock* clock = nullptr);

}  // namespace pivora::hidmaestro_output
