// The shared state of a feedback worker (the audio-haptics worker and the DualSense relay
// worker) and the handle of a relay worker thread. Releasing the handle never fails: it stops
// and joins its thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// One block of relay audio: the instant it was pushed and its whole 8-byte frames.
struct RelayChunk {
  std::chrono::steady_clock::time_point pushed;
  std::vector<std::uint8_t> bytes;
};

// What a relay worker shares with its owner and its audio producer: one lock guards every field,
// and the condition variable wakes the worker for new audio, settings, a reset or the stop.
struct RelayControl {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop_requested = false;
  std::deque<RelayChunk> queue;
  std::size_t queued_bytes = 0;
  // Applied to the haptic channels.
  float gain = 0.0f;
  // Audio is accepted only while set.
  bool active = false;
  // The queue was cleared: the worker drops its current chunk and stops the stream.
  bool reset = false;
  // The result of the endpoint call that failed; once set the worker has ended.
  std::optional<std::int32_t> failure;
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
  // For the producers that feed the worker and may outlive this handle.
  const std::shared_ptr<RelayControl>& shared_control() const { return control_; }

 private:
  void release();

  std::shared_ptr<RelayControl> control_;
  std::thread thread_;
};

}  // namespace pivora::engine
