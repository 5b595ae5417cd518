#include "haptics/apex_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pivora::haptics {

namespace {

using namespace std::chrono_literals;

constexpr auto kStale = 40ms;
constexpr float kSampleScale = 1.0f / 32768.0f;
constexpr float kToneLevel = 0.35f;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::array<float, kApexFilterTaps> design_taps() {
  std::array<float, kApexFilterTaps> taps{};
  constexpr double half = (kApexFilterTaps - 1) / 2.0;
  constexpr double span = kApexFilterTaps - 1;
  for (std::size_t i = 0; i < kApexFilterTaps; ++i) {
    const double x = static_cast<double>(i) - half;
    const double h = x == 0.0 ? 700.0 / 48'000.0
                              : std::sin(x * 2199.114857512855 / 48'000.0) / (x * std::numbers::pi);
    const double w = 0.42 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / span) +
                     0.08 * std::cos(2.0 * kTwoPi * static_cast<double>(i) / span);
    taps[i] = static_cast<float>(h * w);
  }
  float sum = 0.0f;
  for (float t : taps) sum += t;
  for (float& t : taps) t /= sum;
  return taps;
}

}  // namespace

const std::array<float, kApexFilterTaps>& apex_filter_taps() {
  static const std::array<float, kApexFilterTaps> taps = design_taps();
  return taps;
}

std::uint8_t encode_apex_sample(float v) {
  if (!std::isfinite(v)) return 0x80;
  const double scaled = std::round((std::clamp(static_cast<double>(v), -1.0, 1.0) + 1.0) * 127.5);
  return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}

ApexSamplePayload encode_apex_packet(const std::array<ApexSamplePair, kApexPacketSamples>& pairs) {
  ApexSamplePayload payload{};
  payload[0] = 0x98;
  for (std::size_t k = 0; k < kApexPacketSamples; ++k) {
    payload[1 + 3 * k] = 0x80;
    payload[2 + 3 * k] = encode_apex_sample(pairs[k][0]);
    payload[3 + 3 * k] = encode_apex_sample(pairs[k][1]);
  }
  return payload;
}

ApexSignalConverter::ApexSignalConverter(std::uint64_t generation)
    : taps_(apex_filter_taps()), last_generation_(generation) {
  reset();
}

void ApexSignalConverter::reset() {
  frame_fill_ = 0;
  ring_.fill({0.0f, 0.0f});
  write_index_ = 0;
  phase_ = 0;
  out_head_ = 0;
  out_count_ = 0;
  last_arrival_.reset();
  tone_counter_ = 0;
}

void ApexSignalConverter::push_output(MonoInstant arrival, ApexSamplePair pair,
                                      ApexPacket& packet) {
  // A full queue loses its oldest entry: the same as trimming to 40 after the chunk.
  if (out_count_ == kApexOutputQueue) {
    pop_output();
    packet.dropped += kApexDecimation;
  }
  out_[(out_head_ + out_count_) % kApexOutputQueue] = Queued{arrival, pair};
  ++out_count_;
}

void ApexSignalConverter::feed(const PcmChunk& chunk, ApexPacket& packet) {
  for (std::uint8_t byte : chunk.bytes) {
    frame_[frame_fill_++] = byte;
    if (frame_fill_ < frame_.size()) continue;
    frame_fill_ = 0;
    ring_[write_index_] = {pcm_sample(&frame_[4]) * kSampleScale,
                           pcm_sample(&frame_[6]) * kSampleScale};
    write_index_ = (write_index_ + 1) % kApexFilterTaps;
    if (++phase_ < kApexDecimation) continue;
    phase_ = 0;
    // Tap 0 meets the oldest stored pair, the last tap the newest.
    ApexSamplePair sum{0.0f, 0.0f};
    const std::size_t first_run = kApexFilterTaps - write_index_;
    for (std::size_t j = 0; j < first_run; ++j) {
      sum[0] += taps_[j] * ring_[write_index_ + j][0];
      sum[1] += taps_[j] * ring_[write_index_ + j][1];
    }
    for (std::size_t j = first_run; j < kApexFilterTaps; ++j) {
      sum[0] += taps_[j] * ring_[j - first_run][0];
      sum[1] += taps_[j] * ring_[j - first_run][1];
    }
    push_output(chunk.arrival, sum, packet);
  }
}

ApexPacket ApexSignalConverter::packet_step(MonoInstant now, const std::deque<PcmChunk>& chunks,
                                            bool active, float gain, std::array<float, 2> levels,
                                            std::uint64_t generation, MonoInstant deadline) {
  ApexPacket packet;
  if (generation != last_generation_ || now - deadline > kStale) {
    reset();
    last_generation_ = generation;
  }
  for (const PcmChunk& chunk : chunks) {
    const std::uint64_t frames = chunk.bytes.size() / kPcmFrameBytes;
    if (chunk.generation != generation) {
      packet.dropped += frames;
      continue;
    }
    if (now - chunk.arrival > kStale) {
      reset();
      packet.dropped += frames;
      continue;
    }
    if (last_arrival_ && chunk.arrival - *last_arrival_ > kStale) reset();
    last_arrival_ = chunk.arrival;
    feed(chunk, packet);
  }
  if (!active) {
    reset();
    return packet;
  }
  while (out_count_ > 0 && now - out_[out_head_].arrival > kStale) pop_output();
  for (ApexSamplePair& out : packet.pairs) {
    ApexSamplePair pair{0.0f, 0.0f};
    if (out_count_ > 0) {
      pair = out_[out_head_].pair;
      pop_output();
    } else {
      ++packet.underrun;
    }
    const double t = static_cast<double>(tone_counter_) / 1000.0;
    const ApexSamplePair tone{static_cast<float>(std::sin(t * 80.0 * kTwoPi)),
                              static_cast<float>(std::sin(t * 160.0 * kTwoPi))};
    for (std::size_t c = 0; c < 2; ++c) {
      float v = tone[c] * (levels[c] * kToneLevel) + pair[c] * gain;
      if (std::abs(v) > 1.0f) ++packet.clipped;
      out[c] = std::clamp(v, -1.0f, 1.0f);
    }
    ++tone_counter_;
  }
  return packet;
}

}  // namespace pivora::haptics
