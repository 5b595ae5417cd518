// What every haptic worker shares: the record through which the engine's tick, the audio side
// and the worker thread talk (`HapticShared`), the stream generation that every cut in the audio
// advances, the sink through which the game's haptic audio enters (`HapticSink`), and the
// worker's handle (`HapticWorker`) with its settings, status, identity and stop.
//
// The audio side never waits: a sink tries the lock once and drops its block when the lock is
// busy, so audio delivery is never delayed by the engine or the worker. Blocks are admitted only
// while the settings are fresh (applied within the last 100 ms), so audio flows only while the
// engine keeps asking for it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/error_chain.h"
#include "pivora/platform/timers.h"
#include "records/status_records.h"

namespace pivora::haptics {

using platform::MonoInstant;

// One accepted block of the 4-channel stream.
struct PcmChunk {
  std::vector<std::uint8_t> bytes;
  MonoInstant arrival{};     // when the sink was called
  std::uint64_t generation;  // the stream generation when it was queued
};

// The stream: 8-byte frames of four signed 16-bit little-endian samples at 48 kHz; bytes 4 to 7
// are the haptic pair. 384 bytes make a millisecond.
inline constexpr std::size_t kPcmFrameBytes = 8;
// The sample whose two bytes start at `p`.
inline std::int16_t pcm_sample(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
inline constexpr std::size_t kPcmBytesPerMs = 384;
// The most audio the queue holds: 40 ms.
inline constexpr std::size_t kHapticQueueLimitBytes = 15'360;
// Settings older than this stop the audio.
inline constexpr std::chrono::nanoseconds kHapticSettingsLifetime = std::chrono::milliseconds(100);

// The record a worker shares with its handle and its sinks. Every field below `lock` is read
// and written only while holding it; `clock` is fixed at creation.
struct HapticShared {
  explicit HapticShared(platform::MonotonicClock& c) : clock(&c), settings_time(c.now()) {}

  platform::MonotonicClock* clock;
  std::mutex lock;
  std::deque<PcmChunk> queue;
  std::string state = "starting";  // "starting", "streaming", "paused", "stopped", "error"
  std::optional<std::string> error;
  std::uint64_t received_frames = 0;
  std::uint64_t sent_packets = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t underrun_samples = 0;
  std::uint64_t clipped_samples = 0;
  std::uint64_t queued_ms = 0;
  std::optional<std::vector<std::uint8_t>> identity;
  MonoInstant settings_time;
  std::uint64_t queued_bytes = 0;
  std::array<float, 2> levels{};
  float gain = 1.0f;
  bool enabled = false;
};

// Advanced (outside the lock) whenever the audio stream is cut.
using HapticGeneration = std::atomic<std::uint64_t>;

struct WorkerShared {
  std::shared_ptr<HapticShared> shared;
  std::shared_ptr<HapticGeneration> generation;
};

// A fresh record ("starting", counters 0, gain 1, disabled, settings time now) and generation 0.
WorkerShared new_worker_status(
    platform::MonotonicClock& clock = platform::system_monotonic_clock());

// Admits one block of the stream into the worker's queue; never blocks (see the file comment).
void push_haptic_pcm(HapticShared& shared, HapticGeneration& generation,
                     std::span<const std::uint8_t> block);

// Accepts blocks for one worker; stays valid after the worker has stopped (its blocks are then
// refused, since stopping disables the record).
class HapticSink {
 public:
  explicit HapticSink(WorkerShared worker) : worker_(std::move(worker)) {}
  void operator()(std::span<const std::uint8_t> block) const {
    push_haptic_pcm(*worker_.shared, *worker_.generation, block);
  }

 private:
  WorkerShared worker_;
};

// The first 4 bytes of one frame with the arrival of its chunk.
struct TimedFrame {
  MonoInstant arrival{};
  std::array<std::uint8_t, 4> head{};
};

// Appends one record per whole `frame_size`-byte frame of `bytes` (at least 4) in order; a
// trailing partial frame is ignored.
void split_timed_frames(std::span<const std::uint8_t> bytes, std::size_t frame_size,
                        MonoInstant arrival, std::vector<TimedFrame>& out);

// What a worker thread is given.
struct HapticWorkerContext {
  WorkerShared worker;
  std::shared_ptr<std::atomic<bool>> stop;
};

class ApexBackend;
struct HapticTiming;

// The handle of one haptic worker thread. Dropping it stops the worker and ignores the result,
// so a worker never outlives its handle.
class HapticWorker {
 public:
  // Starts `body` on a thread named `thread_name`. Error: "Start haptic worker" with the
  // system's reason; no worker exists then.
  static std::expected<HapticWorker, codec::Error> spawn(
      std::string_view thread_name, WorkerShared worker,
      std::function<void(const HapticWorkerContext&)> body);

  // The APEX worker on the thread "apex-haptics", with the identity the device must report
  // (none: any).
  static std::expected<HapticWorker, codec::Error> start_apex(
      ApexBackend backend, std::optional<std::vector<std::uint8_t>> expected_identity);
  static std::expected<HapticWorker, codec::Error> start_apex(
      ApexBackend backend, std::optional<std::vector<std::uint8_t>> expected_identity,
      const HapticTiming& timing);

  HapticWorker(HapticWorker&&) noexcept = default;
  HapticWorker& operator=(HapticWorker&& other) noexcept;
  HapticWorker(const HapticWorker&) = delete;
  HapticWorker& operator=(const HapticWorker&) = delete;
  ~HapticWorker();

  // Called every tick: a toggled `enabled` drops the queued audio and cuts the stream; gain is
  // clamped to 0..2 and levels to 0..1 (non-finite values count as 0; levels are 0 while
  // disabled); the settings are stamped with the time.
  void apply_settings(bool enabled, float gain, std::array<float, 2> levels);
  void disable() { apply_settings(false, 0.0f, {0.0f, 0.0f}); }
  records::HapticStatus status() const;
  std::optional<std::vector<std::uint8_t>> identity() const;
  HapticSink pcm_sink() const { return HapticSink(context_.worker); }
  // Stops and joins the worker. Error: the worker's stored failure, or "Haptic worker failed"
  // when a fault escaped its thread.
  std::expected<void, codec::Error> stop();

  const WorkerShared& shared() const { return context_.worker; }

 private:
  HapticWorker(HapticWorkerContext context, std::shared_ptr<std::atomic<bool>> escaped,
               std::thread thread);

  HapticWorkerContext context_;
  std::shared_ptr<std::atomic<bool>> escaped_;  // a fault left the thread's body
  std::thread thread_;
};

// SDL_JOYSTICK_HIDAPI holds exactly "0", or PIVORA_DISABLE_PHYSICAL is present (empty too): the
// feedback paths that bypass SDL's gamepad functions stay off.
bool physical_output_disabled();

// A HID path must become a zero-terminated string: "Invalid HID path" naming the zero byte's
// position when it holds one.
std::optional<codec::Error> hid_path_error(std::string_view path);

// Settings applied to a record directly (what `HapticWorker::apply_settings` does).
void apply_haptic_settings(HapticShared& shared, HapticGeneration& generation, bool enabled,
                           float gain, std::array<float, 2> levels);
// The record's status fields, copied under its lock.
records::HapticStatus haptic_status(HapticShared& shared);

}  // namespace pivora::haptics
