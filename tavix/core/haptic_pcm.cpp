/*
 * Keeps a running envelope and a ring of recent samples per haptic channel, then derives a level
 * and a pitch from them. Feeding decodes interleaved frames and pushes one sample into each
 * channel; analysis reads the level from the envelope and searches the ring for a period. Pitch
 * needs 1024 pushed samples, and until then the stored estimate is returned.
 */
#include "tavix/core/haptic_pcm.h"

#include <algorithm>
#include <cmath>

namespace tavix::core {
namespace {

constexpr float kNoiseFloor = 0.02f;
constexpr float kAttack = 0.5f;
constexpr float kRelease = 0.00174f;
constexpr float kMinPitchLevel = 0.002f;
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kMinCorrelation = 0.5f;
// Lags 96..600 at 48 kHz span 500 Hz down to 80 Hz, the actuators' useful range.
constexpr std::size_t kMinLag = 96;
constexpr std::size_t kMaxLag = 600;
constexpr float kSampleRate = 48000.0f;
constexpr float kLowHz = 80.0f;
constexpr float kSpanHz = 420.0f;

}  // namespace

void HapticPcmChannel::push(float sample) {
  ring_[write_] = sample;
  write_ = (write_ + 1) % kRingSize;
  filled_ = std::min(filled_ + 1, kRingSize);
  const float mag = std::fabs(sample);
  // A full-scale sample after silence lifts the envelope to 0.5 and a second to 0.75, while a zero
  // sample removes only 0.174 % of it.
  const float c = mag > env_ ? kAttack : kRelease;
  env_ += c * (mag - env_);
}

float HapticPcmChannel::level() const {
  if (env_ <= kNoiseFloor) return 0.0f;
  return std::clamp((env_ - kNoiseFloor) / (1.0f - kNoiseFloor), 0.0f, 1.0f);
}

float HapticPcmChannel::pitch_estimate() {
  if (env_ <= kNoiseFloor || level() < kMinPitchLevel || filled_ < kRingSize) return pitch_;

  std::array<float, kRingSize> v;
  float sum = 0.0f;
  for (std::size_t i = 0; i < kRingSize; ++i) {
    // With the ring full, write_ points at the oldest sample, so v runs from oldest to newest.
    v[i] = ring_[(write_ + i) % kRingSize];
    sum += v[i];
  }
  const float mean = sum * (1.0f / static_cast<float>(kRingSize));
  float energy = 0.0f;
  for (float& s : v) {
    // A constant offset would correlate at every lag, so it is removed first.
    s -= mean;
    energy += s * s;
  }
  if (energy <= kEpsilon) return pitch_;

  float best_rho = 0.0f;
  std::size_t best_lag = 0;
  for (std::size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
    float a = 0.0f;
    float e0 = 0.0f;
    float e1 = 0.0f;
    for (std::size_t m = 0; m + lag < kRingSize; ++m) {
      a += v[m] * v[m + lag];
      e0 += v[m] * v[m];
      e1 += v[m + lag] * v[m + lag];
    }
    // Longer lags compare fewer pairs (928 at lag 96, 424 at lag 600); dividing by both segments'
    // energy keeps their scores comparable.
    const float d = std::sqrt(e0 * e1);
    const float rho = d > kEpsilon ? a / d : 0.0f;
    if (rho > best_rho) {
      best_rho = rho;
      best_lag = lag;
    }
  }
  if (best_lag != 0 && best_rho >= kMinCorrelation) {
    // Lag 240 gives 200 Hz, stored as 120 / 420 = 0.286.
    const float hz = kSampleRate / static_cast<float>(best_lag);
    pitch_ = std::clamp((hz - kLowHz) / kSpanHz, 0.0f, 1.0f);
  }
  return pitch_;
}

void HapticPcm::feed(std::span<const std::uint8_t> pcm) {
  auto sample_at = [&](std::size_t offset) {
    const auto raw = static_cast<std::uint16_t>(pcm[offset] | (pcm[offset + 1] << 8));
    return static_cast<float>(static_cast<std::int16_t>(raw)) / 32768.0f;
  };
  // Trailing bytes are dropped, not carried into the next call.
  for (std::size_t frame = 0; frame + 8 <= pcm.size(); frame += 8) {
    left.push(sample_at(frame + 4));
    right.push(sample_at(frame + 6));
  }
}

HapticAnalysis HapticPcm::analyze() {
  HapticAnalysis out;
  out.left_level = left.level();
  out.left_pitch = left.pitch_estimate();
  out.right_level = right.level();
  out.right_pitch = right.pitch_estimate();
  return out;
}

}  // namespace tavix::core
