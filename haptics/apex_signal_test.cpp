#include "haptics/apex_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace pivora::haptics {
namespace {

using namespace std::chrono_literals;

// `frames` stream frames whose haptic pair is (a, b); channels 1 and 2 carry `noise`.
PcmChunk chunk(std::size_t frames, std::int16_t a, std::int16_t b, MonoInstant arrival,
               std::uint64_t generation = 0, std::uint8_t noise = 0) {
  PcmChunk c{{}, arrival, generation};
  for (std::size_t i = 0; i < frames; ++i) {
    const auto ua = static_cast<std::uint16_t>(a);
    const auto ub = static_cast<std::uint16_t>(b);
    c.bytes.insert(
        c.bytes.end(),
        {static_cast<std::uint8_t>(noise + i), noise, noise, static_cast<std::uint8_t>(noise * i),
         static_cast<std::uint8_t>(ua & 0xFF), static_cast<std::uint8_t>(ua >> 8),
         static_cast<std::uint8_t>(ub & 0xFF), static_cast<std::uint8_t>(ub >> 8)});
  }
  return c;
}

constexpr std::size_t kFramesPerPacket = 384;  // 8 ms

struct Stream {
  ApexSignalConverter converter{0};
  MonoInstant now{std::chrono::seconds(50)};

  // One packet due now, with the given chunks; time then moves on by a packet.
  ApexPacket step(std::deque<PcmChunk> chunks, bool active = true, float gain = 1.0f,
                  std::array<float, 2> levels = {0.0f, 0.0f}, std::uint64_t generation = 0) {
    ApexPacket p = converter.packet_step(now, chunks, active, gain, levels, generation, now);
    now += 8ms;
    return p;
  }
  ApexPacket steady(std::int16_t a, std::int16_t b, float gain = 1.0f) {
    return step({chunk(kFramesPerPacket, a, b, now)}, true, gain);
  }
};

TEST(ApexSignal, FilterHasUnitGainAndIsSymmetric) {
  const auto& taps = apex_filter_taps();
  float sum = 0.0f;
  for (float t : taps) sum += t;
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  for (std::size_t i = 0; i < taps.size(); ++i) EXPECT_EQ(taps[i], taps[768 - i]) << i;
  EXPECT_EQ(*std::max_element(taps.begin(), taps.end()), taps[384]);
}

TEST(ApexSignal, EncodingTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::uint8_t> cases[] = {
      {0.0f, 0x80}, {1.0f, 0xFF},  {-1.0f, 0x00}, {0.5f, 191}, {-0.5f, 64},
      {2.0f, 0xFF}, {-7.0f, 0x00}, {nan, 0x80},   {inf, 0x80}, {-inf, 0x80},
  };
  for (const auto& [v, byte] : cases) EXPECT_EQ(encode_apex_sample(v), byte) << v;
  std::array<ApexSamplePair, 8> pairs{};
  pairs[7] = {1.0f, -1.0f};
  const ApexSamplePayload payload = encode_apex_packet(pairs);
  EXPECT_EQ(payload[0], 0x98);
  EXPECT_EQ(payload[1], 0x80);
  EXPECT_EQ(payload[2], 0x80);
  EXPECT_EQ(payload[22], 0x80);
  EXPECT_EQ(payload[23], 0xFF);
  EXPECT_EQ(payload[24], 0x00);
}

TEST(ApexSignal, ConstantInputSettlesToItsLevel) {
  Stream s;
  ApexPacket p;
  for (int i = 0; i < 8; ++i) p = s.steady(16'384, 16'384);
  for (const ApexSamplePair& pair : p.pairs) {
    EXPECT_NEAR(pair[0], 0.5f, 1e-4f);
    EXPECT_NEAR(pair[1], 0.5f, 1e-4f);
    EXPECT_EQ(encode_apex_sample(pair[0]), 191);
  }
  EXPECT_EQ(p.underrun + p.dropped + p.clipped, 0u);
  EXPECT_EQ(s.converter.queued_output(), 0u);
}

TEST(ApexSignal, OnlyTheHapticPairMatters) {
  Stream quiet;
  Stream noisy;
  for (int i = 0; i < 4; ++i) {
    const ApexPacket a = quiet.step({chunk(kFramesPerPacket, 1'000, -3'000, quiet.now)});
    const ApexPacket b = noisy.step({chunk(kFramesPerPacket, 1'000, -3'000, noisy.now, 0, 0x5C)});
    EXPECT_EQ(a.pairs, b.pairs);
  }
}

TEST(ApexSignal, TonesWithoutAudioCountUnderruns) {
  Stream s;
  for (int packet = 0; packet < 2; ++packet) {
    const ApexPacket p = s.step({}, true, 1.0f, {1.0f, 1.0f});
    EXPECT_EQ(p.underrun, 8u);
    for (std::size_t k = 0; k < 8; ++k) {
      const double t = static_cast<double>(packet * 8 + k) / 1000.0;
      EXPECT_FLOAT_EQ(p.pairs[k][0],
                      static_cast<float>(std::sin(t * 80.0 * 2.0 * std::numbers::pi)) * 0.35f);
      EXPECT_FLOAT_EQ(p.pairs[k][1],
                      static_cast<float>(std::sin(t * 160.0 * 2.0 * std::numbers::pi)) * 0.35f);
    }
  }
}

TEST(ApexSignal, FullScaleWithGainTwoClips) {
  Stream s;
  ApexPacket p;
  for (int i = 0; i < 8; ++i) p = s.steady(32'767, -32'768, 2.0f);
  EXPECT_EQ(p.clipped, 16u);
  for (const ApexSamplePair& pair : p.pairs) {
    EXPECT_EQ(encode_apex_sample(pair[0]), 0xFF);
    EXPECT_EQ(encode_apex_sample(pair[1]), 0x00);
  }
}

TEST(ApexSignal, StaleOrSupersededChunksAreDroppedWhole) {
  Stream s;
  // 41 ms old: discarded and counted; 40 ms old: used.
  ApexPacket p = s.step({chunk(96, 16'384, 0, s.now - 41ms)});
  EXPECT_EQ(p.dropped, 96u);
  EXPECT_EQ(p.underrun, 8u);
  p = s.step({chunk(96, 16'384, 0, s.now - 40ms)});
  EXPECT_EQ(p.dropped, 0u);
  EXPECT_EQ(p.underrun, 6u) << "two filtered samples came from the chunk";
  // A chunk of an older generation than the current one.
  p = s.step({chunk(96, 16'384, 0, s.now, 3)}, true, 1.0f, {0.0f, 0.0f}, 4);
  EXPECT_EQ(p.dropped, 96u);
  EXPECT_EQ(p.underrun, 8u);
}

TEST(ApexSignal, QueueKeepsFortyMillisecondsAndCountsWhatItTrims) {
  Stream s;
  // 18 filtered samples, 8 of them played: 10 left.
  s.step({chunk(18 * 48, 0, 0, s.now)});
  EXPECT_EQ(s.converter.queued_output(), 10u);
  // 15,360 bytes make 40 more: the 10 oldest go.
  const ApexPacket p = s.step({chunk(1'920, 0, 0, s.now)});
  EXPECT_EQ(p.dropped, 480u);
  EXPECT_EQ(s.converter.queued_output(), 32u);
}

TEST(ApexSignal, StartsAfreshWhenInactiveLateOrCut) {
  Stream s;
  s.step({chunk(18 * 48, 16'384, 16'384, s.now)});
  EXPECT_EQ(s.converter.queued_output(), 10u);
  // Not active: silent and cleared.
  ApexPacket p = s.step({chunk(48, 16'384, 16'384, s.now)}, false, 1.0f, {1.0f, 1.0f});
  for (const ApexSamplePair& pair : p.pairs) EXPECT_EQ(pair, (ApexSamplePair{0.0f, 0.0f}));
  EXPECT_EQ(p.underrun + p.clipped, 0u);
  EXPECT_EQ(s.converter.queued_output(), 0u);

  // When activity returns the filter starts from a cleared ring: the first output after
  // 48 frames is only the newest taps' share of the input.
  p = s.step({chunk(48, 16'384, 16'384, s.now)});
  const auto& taps = apex_filter_taps();
  float expected = 0.0f;
  for (std::size_t j = 0; j < 721; ++j) expected += taps[j] * 0.0f;
  for (std::size_t j = 721; j < 769; ++j) expected += taps[j] * 0.5f;
  EXPECT_FLOAT_EQ(p.pairs[0][0], expected);
  EXPECT_EQ(p.underrun, 7u);

  // Woken more than 40 ms after the packet was due: what was queued is forgotten.
  s.step({chunk(18 * 48, 16'384, 16'384, s.now)});
  ASSERT_GT(s.converter.queued_output(), 0u);
  std::deque<PcmChunk> none;
  p = s.converter.packet_step(s.now + 41ms, none, true, 1.0f, {0.0f, 0.0f}, 0, s.now);
  EXPECT_EQ(p.underrun, 8u);
  // A new generation does the same.
  s.now += 50ms;
  s.step({chunk(18 * 48, 16'384, 16'384, s.now)});
  p = s.step({}, true, 1.0f, {0.0f, 0.0f}, 1);
  EXPECT_EQ(p.underrun, 8u);
}

TEST(ApexSignal, AGapBetweenChunksRestartsTheFilter) {
  Stream a;
  Stream b;
  // Both see the same last chunk; one saw an earlier chunk 41 ms before it, which must not
  // leak into the filter.
  a.now += 41ms;
  b.step({chunk(48, 32'000, 32'000, b.now)});  // its 1 sample is played at once
  b.now = a.now;
  const ApexPacket pa = a.step({chunk(kFramesPerPacket, 1'000, 1'000, a.now)});
  // b's earlier chunk came 41 ms before this one.
  const ApexPacket pb = b.step({chunk(kFramesPerPacket, 1'000, 1'000, b.now)});
  EXPECT_EQ(pa.pairs, pb.pairs);
}

}  // namespace
}  // namespace pivora::haptics
