// The haptic workers' hot paths: one APEX packet (the signal step over 8 ms of the game's haptic
// audio, the encoding and the frame), one Bluetooth DualSense audio report (haptic bytes,
// resampling, Opus, checksum), and the engine's per-tick calls: on a worker (settings, then
// status) and on a physical DualSense with nothing new to send, which must not allocate.
// Reports the time per call; a tick that allocates fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>

#include "bench/steady_ticks.h"
#include "engine/dualsense_feedback.h"
#include "haptics/apex_protocol.h"
#include "haptics/apex_signal.h"
#include "haptics/bluetooth_haptics.h"
#include "haptics/haptic_worker.h"

namespace {

using namespace std::chrono_literals;
using namespace pivora::haptics;
using namespace pivora::engine;
using pivora::records::HapticStatus;

// 8 ms of stream (384 frames) with a 200 Hz tone on the haptic pair.
std::vector<std::uint8_t> tone_block(std::size_t first_frame) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < 384; ++i) {
    const double t = static_cast<double>(first_frame + i) / 48'000.0;
    const auto v =
        static_cast<std::uint16_t>(static_cast<std::int16_t>(12'000 * std::sin(t * 1256.6)));
    bytes.insert(
        bytes.end(),
        {0, 0, 0, 0, static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8),
         static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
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
    const ApexPacket packet = converter.packet_step(now, chunks, true, 1.0f, {0.3f, 0.6f}, 0, now);
    const ApexFrame frame = build_apex_frame(kApexHapticSamples, encode_apex_packet(packet.pairs));
    benchmark::DoNotOptimize(frame);
    sent += packet.underrun;
    now += 8ms;
  }
  state.counters["underrun"] = static_cast<double>(sent);
}
BENCHMARK(BM_ApexPacketStep);

// A worker whose thread only marks it streaming: the engine's side of the record is measured.
std::expected<HapticWorker, pivora::codec::Error> idle_worker(std::string_view name) {
  return HapticWorker::spawn(name, new_worker_status(), [](const HapticWorkerContext& c) {
    std::lock_guard lock(c.worker.shared->lock);
    c.worker.shared->state = "streaming";
  });
}

void BM_HapticWorkerTick(benchmark::State& state) {
  auto worker = idle_worker("haptics-bench");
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

// --- DualSense: the Bluetooth audio report and the unchanged effect tick ---------------------

// A HID write and gamepad effects that go nowhere: what is measured is the report's making.
int quiet_hid_write(tavix::devices::sdl::HidDevice*, const unsigned char*, std::size_t length) {
  return static_cast<int>(length);
}
tavix::devices::sdl::Gamepad* some_gamepad(tavix::devices::sdl::JoystickId) {
  static int pad = 0;
  return reinterpret_cast<tavix::devices::sdl::Gamepad*>(&pad);
}
bool accept_effect(tavix::devices::sdl::Gamepad*, const void*, int) {
  return true;
}

const tavix::devices::sdl::Api& quiet_api() {
  static const tavix::devices::sdl::Api api = [] {
    tavix::devices::sdl::Api a;
    a.SDL_hid_write = quiet_hid_write;
    a.SDL_GetGamepadFromID = some_gamepad;
    a.SDL_SendGamepadEffect = accept_effect;
    return a;
  }();
  return api;
}

// One Bluetooth report with its Opus packet, from audible haptics and a speaker tone
// (goal: at most 1 ms).
void BM_BluetoothReportWithOpus(benchmark::State& state) {
  auto encoder = BtOpusEncoder::create();
  if (!encoder) {
    state.SkipWithError("the Opus encoder cannot be made");
    return;
  }
  BtAudioDevice device{&quiet_api(), nullptr, std::move(*encoder)};
  // Sixteen periods of a 440 Hz speaker tone and a 100 Hz haptic tone, played in turn.
  constexpr std::size_t kPeriods = 16;
  std::vector<std::array<float, 2 * kBtHapticFrames>> haptics(kPeriods);
  std::vector<std::array<StereoFrame, kBtSpeakerFrames>> speaker(kPeriods);
  for (std::size_t p = 0; p < kPeriods; ++p) {
    for (std::size_t i = 0; i < kBtHapticFrames; ++i) {
      const double t = static_cast<double>(p * kBtHapticFrames + i) / 3000.0;
      haptics[p][2 * i] = haptics[p][2 * i + 1] = static_cast<float>(0.8 * std::sin(628.3 * t));
    }
    for (std::size_t i = 0; i < kBtSpeakerFrames; ++i) {
      const double t = static_cast<double>(p * kBtSpeakerFrames + i) / 48'000.0;
      const auto v = static_cast<std::int16_t>(8000 * std::sin(2764.6 * t));
      speaker[p][i] = {v, v};
    }
  }
  std::size_t p = 0;
  for (auto _ : state) {
    const auto written = write_bt_audio_report(device, haptics[p], speaker[p]);
    if (!written || !*written) {
      state.SkipWithError("the report was not written");
      return;
    }
    p = (p + 1) % kPeriods;
  }
}
BENCHMARK(BM_BluetoothReportWithOpus)->Unit(benchmark::kMicrosecond);

// Per tick: a DualSense effect call with nothing new to send, then the Bluetooth worker's
// settings and status (goal: at most 1 µs, no heap allocation).
void BM_DualSenseUnchangedTick(benchmark::State& state) {
  DualSenseFeedback feedback(quiet_api(), "bench", true, 1);
  auto worker = idle_worker("dualsense-bench");
  if (!worker) {
    state.SkipWithError("the worker did not start");
    return;
  }
  feedback.set_bt_haptics(std::move(*worker));
  HapticWorker& haptics = *feedback.bt_haptics();
  const TriggerPair triggers{};
  const LightbarColor light{};
  pivora::bench::measure_steady_ticks(state, [&] {
    auto sent = send_dualsense_effect(feedback, true, triggers, {}, light, 2, 1.0f);
    benchmark::DoNotOptimize(sent);
    const bool rumbling = feedback.last_rumble().packed() != 0;
    haptics.apply_settings(true, rumbling ? 0.0f : 1.0f, {0.0f, 0.0f});
    const HapticStatus status = haptics.status();
    benchmark::DoNotOptimize(status);
  });
}
BENCHMARK(BM_DualSenseUnchangedTick);

}  // namespace
