// The relay of a game's 4-channel audio to a USB DualSense's own audio endpoint: speaker sound
// and the voice-coil haptics reach the player's controller. A bounded queue of timestamped PCM
// chunks, fed by the virtual DualSense's audio thread without ever waiting, and the worker
// "dualsense-speaker" that writes them to the endpoint, scaling the haptic pair by the gain.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "codec/error_chain.h"
#include "feedback/feedback_workers.h"
#include "pivora/platform/audio.h"
#include "pivora/platform/device_nodes.h"
#include "pivora/platform/timers.h"

namespace pivora::engine {

// 40 ms of 48 kHz 8-byte frames: the most audio the relay holds.
inline constexpr std::size_t kRelayQueueLimit = 15360;
inline constexpr std::chrono::milliseconds kRelayMaxAge{40};

struct RelayOptions {
  std::shared_ptr<platform::DeviceNodes> nodes;
  // The audio service the worker opens the endpoint through.
  std::shared_ptr<platform::AudioSystem> audio;
  // The process's monotonic clock when null; it must outlive the relay.
  platform::MonotonicClock* clock = nullptr;
};

// Admits one block of audio (see DualSenseRelay::push); never waits except for a zero-length
// block, which clears the queue.
void push_relay_pcm(feedback::RelayControl& control, platform::MonotonicClock& clock,
                    std::span<const std::uint8_t> bytes);

// Frees every queued chunk and tells the worker to drop its current one and stop the stream.
// The caller holds the lock.
void clear_pending_chunks(feedback::RelayControl& control);

// The sink that the virtual DualSense's audio thread calls; it keeps the relay's state alive.
class RelaySink {
 public:
  RelaySink(std::shared_ptr<feedback::RelayControl> control, platform::MonotonicClock& clock)
      : control_(std::move(control)), clock_(&clock) {}
  void operator()(std::span<const std::uint8_t> bytes) const {
    push_relay_pcm(*control_, *clock_, bytes);
  }

 private:
  std::shared_ptr<feedback::RelayControl> control_;
  platform::MonotonicClock* clock_;
};

class DualSenseRelay {
 public:
  // Finds the endpoint in the container of the controller behind `hid_path` and starts the
  // worker; returns once the endpoint is open. Errors: "无法定位实体 DualSense USB 音频设备",
  // "未能打开所选 DualSense 的 USB 音频端点；原生握把触觉需要四声道 (0x...)", the thread's error.
  static std::expected<std::unique_ptr<DualSenseRelay>, codec::Error> open(
      std::string_view hid_path, const RelayOptions& options);

  void push(std::span<const std::uint8_t> bytes) const {
    push_relay_pcm(worker_.control(), *clock_, bytes);
  }
  RelaySink sink() const { return RelaySink(worker_.shared_control(), *clock_); }
  feedback::RelayControl& state() { return worker_.control(); }

  // The tick's settings: the haptic gain and whether audio is wanted (going inactive clears the
  // queue). Returns the failure the worker recorded, if any.
  std::optional<platform::HResult> apply_settings(float gain, bool active);

  // Dropping the relay stops its worker and waits for it.
  DualSenseRelay(feedback::RelayWorker worker, platform::MonotonicClock& clock)
      : worker_(std::move(worker)), clock_(&clock) {}

 private:
  mutable feedback::RelayWorker worker_;
  platform::MonotonicClock* clock_;
};

// The worker's body: opens the endpoint whose container is `container`, reports the result
// through `ready`, then writes the queued chunks until stopped or failed.
void run_relay_worker(feedback::RelayControl& control,
                      const std::function<void(platform::HResult)>& ready,
                      const RelayOptions& options, const platform::Guid& container);

}  // namespace pivora::engine
