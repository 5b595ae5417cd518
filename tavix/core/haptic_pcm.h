// Turns the haptic channels of a DualSense audio stream (four 16-bit channels at 48 kHz, the
// third and fourth feeding the actuators) into amplitude levels and pitch estimates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace tavix::core {

class HapticPcmChannel {
 public:
  static constexpr std::size_t kRingSize = 1024;
  static constexpr float kInitialPitch = 0.238f;  // about 180 Hz on the 80..500 Hz scale

  HapticPcmChannel() = default;

  // Stores one sample (-1..1) and follows its amplitude: fast attack, slow release.
  void push(float sample);
  // 0 at or below the noise floor, else the envelope above it scaled to 0..1.
  float level() const;
  // The dominant pitch (0 = 80 Hz, 1 = 500 Hz) by autocorrelation over the full ring; keeps the
  // previous estimate when the ring is not full, too quiet, or has no clear period.
  float pitch_estimate();

  float pitch() const { return pitch_; }
  float envelope() const { return env_; }
  std::size_t filled() const { return filled_; }

 private:
  std::array<float, kRingSize> ring_{};
  std::size_t write_ = 0;
  std::size_t filled_ = 0;
  float pitch_ = kInitialPitch;
  float env_ = 0.0f;
};

struct HapticAnalysis {
  float left_level;
  float left_pitch;
  float right_level;
  float right_pitch;
};

class HapticPcm {
 public:
  HapticPcm() = default;

  // Frames of four little-endian signed 16-bit samples; the third goes to the left channel and
  // the fourth to the right. Only whole frames are used.
  void feed(std::span<const std::uint8_t> pcm);
  // (left level, right level)
  std::pair<float, float> levels() const { return {left.level(), right.level()}; }
  // Levels and pitch estimates of both channels.
  HapticAnalysis analyze();

  HapticPcmChannel left;
  HapticPcmChannel right;
};

}  // namespace tavix::core
