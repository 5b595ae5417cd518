// The shared state of a feedback worker (the audio-haptics worker and the DualSense relay
// workers), the handle of a relay worker thread and the relay's link to the physical DualSense.
// Releasing them never fails: the handle stops and joins its thread, and the link switches off
// any adaptive-trigger effect the controller still plays.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/error_chain.h"

namespace pivora::engine {

// One feedback worker's status, as created.
struct WorkerStatus {
  std::string state = "starting";
  std::optional<std::string> error;
  // The counters the haptics status reports.
  std::uint64_t received_frames = 0;
  std::uint64_t sent_packets = 0;
  std::uint64_t dropped_frames = 0;
  std::uint64_t underrun_samples = 0;
  std::uint64_t clipped_samples = 0;
  std::uint64_t queued_ms = 0;
  // Owned by the worker.
  std::vector<std::string> list;
  std::optional<std::string> detail;
  std::chrono::steady_clock::time_point created;
  std::uint64_t counter_a = 0;
  std::uint64_t counter_b = 0;
  float gain = 1.0f;
  bool flag = false;
};

// The status behind the lock that the worker thread and its owner share.
struct LockedWorkerStatus {
  std::mutex mutex;
  WorkerStatus status;
};

struct WorkerShared {
  std::shared_ptr<LockedWorkerStatus> status;
  // Read and set from both sides without the lock.
  std::shared_ptr<std::atomic<bool>> flag;
};

// A fresh status ("starting", counters 0, gain 1, created now) and a clear flag.
WorkerShared new_worker_status();

// The stop request a relay worker waits on.
struct RelayControl {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop_requested = false;
};

// The owner's handle of one DualSense relay worker thread. Dropping it asks the worker to stop,
// wakes it and waits for its thread to end.
class RelayWorker {
 public:
  // Starts `body` on its own thread; a fault that escapes the body ends the thread quietly.
  static RelayWorker spawn(std::function<void(RelayControl&)> body);
  RelayWorker(std::shared_ptr<RelayControl> control, std::thread thread);
  RelayWorker(RelayWorker&&) noexcept = default;
  RelayWorker& operator=(RelayWorker&& other) noexcept;
  RelayWorker(const RelayWorker&) = delete;
  RelayWorker& operator=(const RelayWorker&) = delete;
  ~RelayWorker() { release(); }

  RelayControl& control() { return *control_; }

 private:
  void release();

  std::shared_ptr<RelayControl> control_;
  std::thread thread_;
};

// A trigger's effect block of the DualSense output report: the mode byte and ten parameters.
using TriggerEffect = std::array<std::uint8_t, 11>;

// What the relay writes to the physical DualSense; an absent trigger effect means none.
struct DualSenseEffect {
  std::optional<TriggerEffect> left_trigger;
  std::optional<TriggerEffect> right_trigger;
};

using DualSenseEffectSender = std::function<std::expected<void, codec::Error>(const DualSenseEffect&)>;

// The relay's link to the physical DualSense with the workers that feed it. Dropping it ends
// the workers first, then sends the controller one effect without trigger effects.
class DualSenseRelay {
 public:
  explicit DualSenseRelay(DualSenseEffectSender send_effect);
  DualSenseRelay(const DualSenseRelay&) = delete;
  DualSenseRelay& operator=(const DualSenseRelay&) = delete;
  ~DualSenseRelay();

  void add_worker(RelayWorker worker) { workers_.push_back(std::move(worker)); }
  const DualSenseEffectSender& sender() const { return send_effect_; }

 private:
  void release();

  DualSenseEffectSender send_effect_;
  std::vector<RelayWorker> workers_;
};

}  // namespace pivora::engine
