/*
 * Checks the haptic analysis end to end by building byte streams from sample lists, feeding them
 * and comparing envelope, level and pitch with hand-worked values. The helpers write the same
 * four-channel layout that the decoder expects, so most tests cover decoding as well. The pitch
 * tests each meet or miss one of the conditions for a new estimate: a full ring, enough level,
 * some variation and a clear period.
 */
#include "tavix/core/haptic_pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavix::core {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Writes the low byte first, matching the decoder; going through uint16_t keeps the bit pattern of
// negative values.
void put_sample(std::vector<std::uint8_t>& out, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  out.push_back(static_cast<std::uint8_t>(u & 0xFF));
  out.push_back(static_cast<std::uint8_t>(u >> 8));
}

// Frames of four channels; the haptic channels are the third and fourth.
std::vector<std::uint8_t> frames(const std::vector<std::int16_t>& left,
                                 const std::vector<std::int16_t>& right) {
  std::vector<std::uint8_t> out;
  // The left list sets the frame count, so right must hold at least as many samples.
  for (std::size_t i = 0; i < left.size(); ++i) {
    put_sample(out, 1000);  // audio channels are ignored
    put_sample(out, -1000);
    put_sample(out, left[i]);
    put_sample(out, right[i]);
  }
  return out;
}

std::vector<std::int16_t> sine(double hz, double amplitude, std::size_t n) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::int16_t>(std::lround(
        amplitude * 32767.0 * std::sin(2.0 * kPi * hz * static_cast<double>(i) / 48000.0)));
  }
  return out;
}

TEST(HapticPcm, OnlyWholeFramesAreFed) {
  HapticPcm pcm;
  std::vector<std::uint8_t> bytes = frames({32767}, {0});
  bytes.pop_back();  // 7 bytes
  pcm.feed(bytes);
  EXPECT_EQ(pcm.left.filled(), 0u);
  EXPECT_EQ(pcm.left.envelope(), 0.0f);

  std::vector<std::uint8_t> twelve = frames({32767}, {-32768});
  // Four extra bytes make 12, which is one whole frame and a half, so each channel gains one
  // sample.
  twelve.insert(twelve.end(), {1, 2, 3, 4});
  pcm.feed(twelve);
  EXPECT_EQ(pcm.left.filled(), 1u);
  EXPECT_EQ(pcm.right.filled(), 1u);
}

TEST(HapticPcm, EnvelopeAttacksFastAndReleasesSlowly) {
  HapticPcm pcm;
  pcm.feed(frames({32767}, {-32768}));
  EXPECT_NEAR(pcm.left.envelope(), 0.5f, 1e-4f);
  EXPECT_NEAR(pcm.right.envelope(), 0.5f, 1e-6f);  // -32768 / 32768 is exactly -1
  const auto [l, r] = pcm.levels();
  EXPECT_NEAR(l, (0.5f - 0.02f) / 0.98f, 1e-4f);
  EXPECT_NEAR(r, (0.5f - 0.02f) / 0.98f, 1e-4f);
  pcm.feed(frames({0}, {0}));
  // One silent sample takes the envelope from 0.5 to about 0.49913.
  EXPECT_NEAR(pcm.left.envelope(), 0.5f * (1.0f - 0.00174f), 1e-4f);
}

TEST(HapticPcm, LevelIsZeroAtTheNoiseFloor) {
  HapticPcmChannel ch;
  EXPECT_EQ(ch.level(), 0.0f);
  ch.push(0.04f);  // env 0.02
  EXPECT_EQ(ch.level(), 0.0f);
}

TEST(HapticPcm, PitchNeedsAFullRing) {
  HapticPcm pcm;
  // One sample short of the 1024 needed, so the initial pitch stays although the level is already
  // above zero.
  const auto s = sine(200.0, 0.5, 1023);
  pcm.feed(frames(s, s));
  const HapticAnalysis a = pcm.analyze();
  EXPECT_FLOAT_EQ(a.left_pitch, 0.238f);
  EXPECT_FLOAT_EQ(a.right_pitch, 0.238f);
  EXPECT_GT(a.left_level, 0.0f);
}

TEST(HapticPcm, PitchOfA200HzSine) {
  HapticPcm pcm;
  // Twice the ring size, so every slot is overwritten once. The period is 48000 / 200 = 240
  // samples.
  const auto s = sine(200.0, 0.5, 2048);
  pcm.feed(frames(s, std::vector<std::int16_t>(s.size(), 0)));
  const HapticAnalysis a = pcm.analyze();
  EXPECT_NEAR(a.left_pitch, (200.0f - 80.0f) / 420.0f, 1e-4f);
  EXPECT_FLOAT_EQ(a.right_pitch, 0.238f);  // silent channel keeps its estimate
  EXPECT_EQ(a.right_level, 0.0f);
}

TEST(HapticPcm, PitchOfA400HzSine) {
  HapticPcm pcm;
  // A period of 120 samples also repeats at lags 240, 360, 480 and 600, yet the estimate must come
  // from 120.
  const auto s = sine(400.0, 0.8, 1024);
  pcm.feed(frames(s, s));
  EXPECT_NEAR(pcm.right.pitch_estimate(), (400.0f - 80.0f) / 420.0f, 1e-4f);
}

TEST(HapticPcm, ConstantSignalKeepsThePitch) {
  HapticPcm pcm;
  // The left level is well above the floor, so it is the lack of variation after removing the mean
  // that keeps the old pitch.
  pcm.feed(frames(std::vector<std::int16_t>(1024, 16000), std::vector<std::int16_t>(1024, 0)));
  EXPECT_GT(pcm.left.level(), 0.0f);
  EXPECT_FLOAT_EQ(pcm.left.pitch_estimate(), 0.238f);
}

TEST(HapticPcm, NoiseWithoutPeriodKeepsThePitch) {
  // A deterministic pseudo-random sequence has no lag with correlation of 0.5 or more.
  std::vector<std::int16_t> noise(1024);
  std::uint32_t x = 12345;
  for (auto& v : noise) {
    x = x * 1664525u + 1013904223u;
    // Takes 15 bits and centres them, giving -16384..16383.
    v = static_cast<std::int16_t>((x >> 16) & 0x7FFF) - 16384;
  }
  HapticPcm pcm;
  pcm.feed(frames(noise, noise));
  EXPECT_FLOAT_EQ(pcm.left.pitch_estimate(), 0.238f);
}

}  // namespace
}  // namespace tavix::core
