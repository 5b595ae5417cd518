// The physical DualSense's speaker test, switched on and off through vendor feature reports by
// the worker "dualsense-speaker-test", which opens the controller's HID device apart from SDL's
// gamepad and applies the requests the tick sends it over a channel (on, off), the latest first.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "codec/error_chain.h"
#include "tavix/devices/sdl3_api.h"

namespace pivora::engine {

inline constexpr std::size_t kSpeakerTestReportSize = 64;

// The 64-byte feature report 0x80: the setup report, or the switch report for `on`. Over
// Bluetooth its last four bytes carry the checksum the controller expects.
std::array<std::uint8_t, kSpeakerTestReportSize> speaker_test_report(bool setup, bool on,
                                                                     bool bluetooth);

// The unbounded channel of one-byte requests (0 off, 1 on) from the tick to the worker.
class SpeakerTestChannel {
 public:
  // False when the worker has gone.
  bool send(std::uint8_t request);
  // Waits for a request and returns the last of those waiting; none once the sending side is
  // closed and nothing is left.
  std::optional<std::uint8_t> receive_latest();
  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::uint8_t> requests_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The worker's body: switches the test as asked until the channel closes or a feature write
// fails, then switches it off if it is on and closes the device. Errors: "Cannot open selected
// DualSense for speaker test", "DualSense speaker test feature write failed (N)".
std::expected<void, codec::Error> run_speaker_test_worker(SpeakerTestChannel& channel,
                                                          const std::string& path,
                                                          bool is_bluetooth,
                                                          const tavix::devices::sdl::Api& sdl);

// The tick's link to a running speaker test worker.
class SpeakerTestWorker {
 public:
  // Starts the thread. Error: "Start DualSense speaker test worker" with the cause.
  static std::expected<std::unique_ptr<SpeakerTestWorker>, codec::Error> start(
      std::string path, bool is_bluetooth, const tavix::devices::sdl::Api& sdl);
  // Closes the channel and lets the thread switch the test off and end by itself.
  ~SpeakerTestWorker();

  bool finished() const { return outcome_->finished.load(); }
  // Waits for the thread: its error, or "Speaker test worker stopped" when it failed
  // unexpectedly.
  std::expected<void, codec::Error> join();
  // Error: "DualSense speaker test worker unavailable" when the worker has gone.
  std::expected<void, codec::Error> send(std::uint8_t request);

  struct Outcome {
    std::atomic<bool> finished{false};
    bool unexpected = false;
    std::optional<codec::Error> error;
  };

  SpeakerTestWorker(std::shared_ptr<SpeakerTestChannel> channel, std::shared_ptr<Outcome> outcome,
                    std::thread thread)
      : channel_(std::move(channel)), outcome_(std::move(outcome)), thread_(std::move(thread)) {}

 private:
  std::shared_ptr<SpeakerTestChannel> channel_;
  std::shared_ptr<Outcome> outcome_;
  std::thread thread_;
};

}  // namespace pivora::engine
