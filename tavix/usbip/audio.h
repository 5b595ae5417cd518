// Isochronous audio of an exported device: submitted URBs complete at the pace of real time (a
// URB of n packets takes n milliseconds), OUT audio goes to the owner's sink, IN URBs are
// answered with silence, and the alternate settings and audio-control values the host reads and
// writes are kept here. A worker thread ("usbip-audio") completes the URBs as they fall due.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <vector>

#include "pivora/platform/timers.h"
#include "tavix/usbip/descriptors.h"
#include "tavix/usbip/protocol.h"

namespace tavix::usbip {

using Instant = pivora::platform::MonoInstant;

// A connection may keep this many isochronous URBs waiting; one more ends it.
inline constexpr std::size_t kMaxPendingIsoUrbs = 64;

struct IsoUrb {
  std::vector<IsoPacket> packets;
  std::vector<std::uint8_t> out_data;
  bool has_out_data = false;
  Instant deadline{};  // the arrival time until the URB is submitted
  std::uint64_t generation = 0;
  std::uint32_t seqnum = 0;
  std::uint32_t transfer_buffer_length = 0;
  std::uint32_t start_frame = 0;
  bool in = false;
  std::uint8_t interface_number = 0;
  std::uint8_t alt_setting = 0;
};

// Receives a due URB: IN with `data` of silence, OUT without data (empty span), and the per-packet
// length.
using IsoCompletion =
    std::function<void(const IsoUrb& urb, std::span<const std::uint8_t> data, std::uint32_t)>;
// OUT audio of one URB (the packets' payloads joined); an empty slice means "discard what you
// buffered": the stream restarted or stopped, or a URB's audio was refused.
using AudioSink = std::function<void(std::span<const std::uint8_t>)>;

// A control answer: 1 or 2 bytes.
struct ControlValue {
  std::array<std::uint8_t, 2> bytes{};
  std::uint8_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// The pacing wait of the worker: sleeps on the platform's wakeable timer (high resolution) and
// ends early when new work arrives.
class PacingTimer {
 public:
  explicit PacingTimer(std::unique_ptr<pivora::platform::WakeableTimer> timer)
      : timer_(std::move(timer)) {}
  void wait(std::chrono::nanoseconds duration);
  void wake();

 private:
  std::unique_ptr<pivora::platform::WakeableTimer> timer_;
};

class AudioStreams {
 public:
  struct Options {
    // The clock pacing reads; the process's monotonic clock when null.
    pivora::platform::MonotonicClock* clock = nullptr;
    // Tests drive service() themselves and start no worker.
    bool start_worker = true;
  };

  AudioStreams(const std::vector<StreamRecord>& streams,
               const std::vector<AudioControlRecord>& controls, IsoCompletion completion,
               Options options);
  ~AudioStreams();
  AudioStreams(const AudioStreams&) = delete;
  AudioStreams& operator=(const AudioStreams&) = delete;

  // Takes a new URB; false when kMaxPendingIsoUrbs are already waiting (the URB is not taken).
  bool submit(IsoUrb urb);
  bool unlink(std::uint32_t seqnum);
  // Forgets every pending URB (never answered) and tells the sink to discard.
  void reset();
  void stop_interface(std::uint8_t interface_number);
  void set_interface(std::uint8_t interface_number, std::uint8_t alt_setting);
  std::uint8_t current_alt_setting(std::uint8_t interface_number);
  std::optional<ControlValue> get_control(std::uint8_t request, std::uint8_t unit,
                                          std::uint8_t selector, std::uint8_t channel,
                                          std::uint16_t w_length);
  bool set_control(std::uint8_t unit, std::uint8_t selector, std::uint8_t channel,
                   std::span<const std::uint8_t> data);
  void set_audio_sink(AudioSink sink);

  // One pass of the worker at `now`: the fallback of auto-activated interfaces and the completion
  // of every URB due by then. Returns the earliest deadline still pending.
  std::optional<Instant> service(Instant now);

  std::size_t pending_count();
  std::uint32_t in_bytes_per_ms() const { return in_bytes_per_ms_; }

 private:
  using ControlKey = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;
  struct Range {
    std::int16_t min = 0;
    std::int16_t max = 0;
    std::int16_t res = 0;
  };

  void run_worker();
  void complete(IsoUrb& urb);

  pivora::platform::MonotonicClock& clock_;
  IsoCompletion completion_;
  Instant epoch_;
  std::uint32_t in_bytes_per_ms_ = 0;
  bool has_out_stream_ = false;
  std::uint8_t out_interface_ = 0;

  std::mutex state_mutex_;
  std::vector<IsoUrb> pending_;
  std::uint64_t generation_ = 0;
  std::array<std::optional<Instant>, 2> next_due_{};  // OUT, IN
  std::map<std::uint8_t, std::uint8_t> alt_settings_;
  std::set<std::uint8_t> explicitly_set_;
  std::set<std::uint8_t> auto_activated_;
  std::map<std::uint8_t, Instant> last_urb_time_;
  std::set<std::uint8_t> units_;
  std::map<ControlKey, std::int16_t> current_;
  std::map<ControlKey, Range> ranges_;
  std::optional<Instant> housekeeping_;

  std::mutex sink_mutex_;
  AudioSink sink_;

  // Worker-side buffers, reused from pass to pass.
  std::vector<IsoUrb> due_;
  std::vector<std::uint8_t> scratch_;

  std::atomic<bool> stop_{false};
  std::unique_ptr<PacingTimer> timer_;
  std::thread worker_;
};

}  // namespace tavix::usbip
