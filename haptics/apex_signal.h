// Turns the game's haptic audio (48,000 frames a second, in irregular blocks) into the APEX's
// motor samples (1,000 a second on each of two channels, 8 per packet): the haptic channel pair
// is low-pass filtered and every 48th filtered value kept, queued against the audio's arrival so
// that nothing older than 40 ms reaches the motors, mixed with two tones that stand for the
// rumble motors, and encoded as the payload of the haptic-samples command.
//
// The chain starts afresh whenever old or interrupted audio could join new: the stream
// generation moved, the worker woke more than 40 ms late, a chunk is older than 40 ms or came
// more than 40 ms after the one before, and every packet while not active.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "haptics/haptic_worker.h"

namespace pivora::haptics {

inline constexpr std::size_t kApexFilterTaps = 769;
inline constexpr std::size_t kApexDecimation = 48;
inline constexpr std::size_t kApexOutputQueue = 40;
inline constexpr std::size_t kApexPacketSamples = 8;

using ApexSamplePair = std::array<float, 2>;

struct ApexPacket {
  std::array<ApexSamplePair, kApexPacketSamples> pairs{};
  std::uint64_t dropped = 0;   // 8-byte audio frames discarded
  std::uint64_t underrun = 0;  // motor samples without audio
  std::uint64_t clipped = 0;   // channel values beyond full scale
};

// The payload of one haptic-samples command: 0x98, then per sample 0x80 and the two channels.
using ApexSamplePayload = std::array<std::uint8_t, 25>;

// The low-pass filter: a windowed ideal low-pass at 350 Hz, normalised to unit gain at 0 Hz.
const std::array<float, kApexFilterTaps>& apex_filter_taps();

// One channel value as a motor byte: -1 → 0x00, 0 → 0x80, 1 → 0xFF (halves away from zero);
// anything not finite → 0x80.
std::uint8_t encode_apex_sample(float v);
ApexSamplePayload encode_apex_packet(const std::array<ApexSamplePair, kApexPacketSamples>& pairs);

class ApexSignalConverter {
 public:
  // `generation`: the stream generation when streaming starts.
  explicit ApexSignalConverter(std::uint64_t generation);

  void reset();

  // One packet's 8 pairs from the chunks taken since the last packet (in queue order).
  // `deadline` is the instant this packet was due.
  ApexPacket packet_step(MonoInstant now, const std::deque<PcmChunk>& chunks, bool active,
                         float gain, std::array<float, 2> levels, std::uint64_t generation,
                         MonoInstant deadline);

  // Filtered samples waiting, which is also their milliseconds.
  std::size_t queued_output() const { return out_count_; }

 private:
  struct Queued {
    MonoInstant arrival{};
    ApexSamplePair pair{};
  };

  void feed(const PcmChunk& chunk, ApexPacket& packet);
  void push_output(MonoInstant arrival, ApexSamplePair pair, ApexPacket& packet);
  void pop_output() {
    out_head_ = (out_head_ + 1) % kApexOutputQueue;
    --out_count_;
  }

  const std::array<float, kApexFilterTaps>& taps_;
  std::array<std::uint8_t, 8> frame_{};
  std::size_t frame_fill_ = 0;
  std::array<ApexSamplePair, kApexFilterTaps> ring_{};
  std::size_t write_index_ = 0;
  std::size_t phase_ = 0;
  std::array<Queued, kApexOutputQueue> out_{};
  std::size_t out_head_ = 0;
  std::size_t out_count_ = 0;
  std::optional<MonoInstant> last_arrival_;
  std::uint64_t tone_counter_ = 0;
  std::uint64_t last_generation_;
};

}  // namespace pivora::haptics
