// The handle of a relay worker thread and what a relay worker shares with its owner. Releasing
// the handle never fails: it stops and joins its thread. (The haptic workers' shared record is in
// haptics/haptic_worker.h.)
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

namespace pivora::feedback {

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

}  // namespace pivora::feedback
