// The haptic workers' hot paths: one APEX packet (the signal step over 8 ms of the game's haptic
// audio, the encoding and the frame), and the engine's per-tick calls on a worker (settings,
// then status), which must not allocate. Reports ns per call; a tick that allocates fails the
// benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>

#include "bench/steady_ticks.h"
#include "engine/haptics/apex_protocol.h"
#include "engine/haptics/apex_signal.h"
#include "engine/haptics/haptic_worker.h"

namespace {

using namespace std::chrono_literals;
using namespace pivora::engine;

// 8 ms of stream (384 frames) with a 200 Hz tone on the haptic pair.
std::vector<std::uint8_t> tone_block(std::size_t first_frame) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < 384; ++i) {
    const double t = static_cast<double>(first_frame + i) / 48'000.0;
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(12'000 * std::sin(t * 1256.6)));
    bytes.insert(bytes.end(), {0, 0, 0, 0, static_cast<std::uint8_t>(v & 0xFF),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF),
                               static_cast<std::uint8_t>(v >> 8)});
  }
  return bytes;
}

void BM_ApexPacketStep(benchmark::State& state) {
  ApexSignalConverter converter(0);
  std::deque<PcmChunk> chunks;
  chunks.push_back(PcmChunk{tone_block(0), {}, 0});
  MonoInstant now{std::chrono::seconds(10)};
  std::uint64_t sent = 0;
  for (auto _ : state) {
    chunks.front().arrival = now;
    const ApexPacket packet =
        converter.packet_step(now, chunks, true, 1.0f, {0.3f, 0.6f}, 0, now);
    const ApexFrame frame = build_apex_frame(kApexHapticSamples, encode_apex_packet(packet.pairs));
    benchmark::DoNotOptimize(frame);
    sent += packet.underrun;
    now += 8ms;
  }
  state.counters["underrun"] = static_cast<double>(sent);
}
BENCHMARK(BM_ApexPacketStep);

void BM_HapticWorkerTick(benchmark::State& state) {
  auto worker = HapticWorker::spawn("haptics-bench", new_worker_status(),
                                    [](const HapticWorkerContext& c) {
                                      std::lock_guard lock(c.worker.shared->lock);
                                      c.worker.shared->state = "streaming";
                                    });
  if (!worker) {
    state.SkipWithError("the worker did not start");
    return;
  }
  int n = 0;
  pivora::bench::measure_steady_ticks(state, [&] {
    const float level = static_cast<float>(++n % 256) / 255.0f;
    worker->apply_settings(true, 1.0f, {level, 1.0f - level});
    const HapticStatus status = worker->status();
    benchmark::DoNotOptimize(status);
  });
}
BENCHMARK(BM_HapticWorkerTick);

}  // namespace
