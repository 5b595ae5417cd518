/*
 * Checks the Bluetooth haptics code in three layers. The pure helpers are compared with values
 * worked out by hand or by a second checksum routine. The pipeline is driven one period at a time
 * with a fake clock and chunks of constant level, which makes drops, underruns and clipping
 * countable. The device tests use a stub SDL library whose log gives back the written reports, and
 * most of them run the worker body on the test's own thread, with a sleep callback that advances
 * the clock and sets the stop flag.
 */
#include "haptics/bluetooth_haptics.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <numeric>

#include "platform/sim/sim_state.h"
#include "platform/testing/fake_clock.h"
#include "tavix/devices/testing.h"

namespace pivora::haptics {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavix::devices::testing::stub_control;

constexpr char kPath[] =
    "\\\\?\\HID#{00001124-0000-1000-8000-00805f9b34fb}_VID&0002054c_PID&0ce6#9&1";

// A chunk of `frames` frames of one speaker value and one haptic value.
PcmChunk speaker_haptic_chunk(std::size_t frames, std::int16_t speaker, std::int16_t haptic,
                              MonoInstant at, std::uint64_t generation = 0) {
  PcmChunk c{{}, at, generation};
  for (std::size_t i = 0; i < frames; ++i) {
    // One frame is 8 bytes: speaker left and right, then haptic left and right, low byte first.
    // Going through uint16_t keeps the shift free of sign bits.
    for (const std::int16_t s : {speaker, speaker, haptic, haptic}) {
      c.bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
      c.bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
  }
  return c;
}

// Bit-by-bit CRC-32, independent of the zlib call under test. It returns the register without the
// final inversion, so that one call's result can seed the next; the caller inverts once at the
// end. The mask is all ones when the low bit is set.
std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0xFFFFFFFFu) {
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

TEST(BluetoothHaptics, ReportLayoutAndChecksum) {
  std::array<std::int8_t, 64> haptics{};
  for (std::size_t i = 0; i < haptics.size(); ++i) haptics[i] = static_cast<std::int8_t>(i - 32);
  std::array<std::uint8_t, 200> opus{};
  // Values 1 to 200 make an offset error visible: the packet's first byte must land at 79 and its
  // last at 278.
  std::iota(opus.begin(), opus.end(), std::uint8_t{1});
  const auto r = build_bt_audio_report(0x1A, haptics, opus);
  EXPECT_EQ((std::vector<std::uint8_t>(r.begin(), r.begin() + 13)),
            (std::vector<std::uint8_t>{0x36, 0xA0, 0x91, 0x07, 0xFE, 0x30, 0x30, 0x30, 0x30, 0x30,
                                       0x1A, 0x92, 0x40}));
  EXPECT_EQ(static_cast<std::int8_t>(r[13]), -32);
  EXPECT_EQ(static_cast<std::int8_t>(r[76]), 31);
  EXPECT_EQ(r[77], 0x93);
  EXPECT_EQ(r[78], 0xC8);
  EXPECT_EQ(r[79], 1);
  EXPECT_EQ(r[278], 200);
  EXPECT_TRUE(std::all_of(r.begin() + 279, r.begin() + 394, [](auto b) { return b == 0; }));
  const std::uint8_t header = 0xA2;
  const std::uint32_t crc = ~crc32_ieee(std::span(r).first(394), crc32_ieee(std::span(&header, 1)));
  // The top byte is widened first, since shifting it by 24 as an int could reach the sign bit.
  EXPECT_EQ(r[394] | (r[395] << 8) | (r[396] << 16) | (std::uint32_t{r[397]} << 24), crc);
}

TEST(BluetoothHaptics, HapticBytesAndTheResampler) {
  EXPECT_EQ(bt_haptic_byte(1.0f), 127);
  EXPECT_EQ(bt_haptic_byte(-1.0f), -128);
  EXPECT_EQ(bt_haptic_byte(0.5f), 64);
  // -0.004 * 128 is -0.512, which rounds away from zero to -1 where truncation would give 0.
  EXPECT_EQ(bt_haptic_byte(-0.004f), -1);
  EXPECT_EQ(bt_haptic_byte(0.0f), 0);

  std::array<StereoFrame, 512> constant;
  constant.fill({-1234, 777});
  for (const auto& f : resample_speaker(constant)) EXPECT_EQ(f, (StereoFrame{-1234, 777}));
  std::array<StereoFrame, 512> ramp;
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = {static_cast<std::int16_t>(15 * i), static_cast<std::int16_t>(-15 * int(i))};
  }
  const auto out = resample_speaker(ramp);
  // Frame k sits at 16k/15 input frames: 16 × k on this ramp, exactly.
  EXPECT_EQ(out[1], (StereoFrame{16, -16}));
  // The last output reads input frames 510 and 511 with u = 14: (7665 * 14 + 7650 * 1) / 15 =
  // 7664, which is 16 * 479.
  EXPECT_EQ(out[479], (StereoFrame{16 * 479, -16 * 479}));
}

TEST(BluetoothHaptics, TapsSumToOneAndPassDirectCurrent) {
  const auto taps = bt_filter_taps();
  EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-5);
  EXPECT_FLOAT_EQ(taps[0], taps[256]);
  EXPECT_GT(taps[128], taps[100]);

  // A constant haptic level settles at its own value once the ring is full.
  platform::testing::FakeClock clock;
  BtHapticsPipeline pipeline;
  BtPeriodInput in{clock.now(), {}, true, 1.0f, {0.0f, 0.0f}, 0};
  // 640 frames give 40 decimated samples, enough for the 32 of one period. The 257-entry ring is
  // full from the 17th sample on, so the last pair, at 62 and 63, shows the settled level of 16384
  // / 32768 = 0.5.
  in.chunks.push_back(speaker_haptic_chunk(16 * 40, 0, 16384, clock.now()));
  const auto out = pipeline.period(std::move(in), clock.now(), [] { return false; });
  EXPECT_EQ(out.underrun_samples, 0u);
  EXPECT_NEAR(out.haptics[62], 0.5f, 1e-4);
  EXPECT_NEAR(out.haptics[63], 0.5f, 1e-4);
}

TEST(BluetoothHaptics, PipelineDropsStaleOverflowingAndSupersededAudio) {
  platform::testing::FakeClock clock;
  const auto now = clock.now();
  auto run = [&](BtHapticsPipeline& p, std::vector<PcmChunk> chunks, bool fresh = true,
                 std::uint64_t generation = 0) {
    // The same instant serves as now and as the previous deadline in this helper, so the reset for
    // a late period plays no part.
    BtPeriodInput in{now, std::move(chunks), fresh, 1.0f, {0.0f, 0.0f}, generation};
    return p.period(std::move(in), now, [] { return false; });
  };
  {
    BtHapticsPipeline p;
    std::vector<PcmChunk> list;
    list.push_back(speaker_haptic_chunk(160, 0, 1000, now - 41ms));
    list.push_back(speaker_haptic_chunk(80, 0, 1000, now - 1ms, 7));  // another generation
    const auto out = run(p, std::move(list));
    // 160 frames from the chunk that is too old and 80 from the one of generation 7.
    EXPECT_EQ(out.dropped_frames, 240u);
    EXPECT_EQ(out.underrun_samples, 32u);
  }
  {
    BtHapticsPipeline p;
    std::vector<PcmChunk> list;
    list.push_back(speaker_haptic_chunk(16 * 130, 0, 1000, now));
    const auto out = run(p, std::move(list));
    EXPECT_EQ(out.dropped_frames, 160u);  // 130 decimated samples, 120 kept
    EXPECT_EQ(p.decimated_queued(), 120u - 32u);
  }
  {
    // A chunk exactly 40 ms old still plays; speaker frames come out as they went in.
    BtHapticsPipeline p;
    std::vector<PcmChunk> list;
    // The 600 frames exceed one period's 512, so the speaker output is filled to its end and 88
    // frames stay queued.
    list.push_back(speaker_haptic_chunk(600, 321, 0, now - 40ms));
    const auto out = run(p, std::move(list));
    EXPECT_EQ(out.dropped_frames, 0u);
    EXPECT_EQ(out.speaker[511], (StereoFrame{321, 321}));
    EXPECT_EQ(p.speaker_queued(), 88u);
  }
  {
    // Stale settings: silence, and the queues are emptied.
    BtHapticsPipeline p;
    std::vector<PcmChunk> list;
    list.push_back(speaker_haptic_chunk(600, 321, 5000, now));
    const auto out = run(p, std::move(list), false);
    EXPECT_EQ(out.speaker[0], (StereoFrame{0, 0}));
    EXPECT_TRUE(
        std::all_of(out.haptics.begin(), out.haptics.end(), [](float v) { return v == 0; }));
    EXPECT_EQ(p.speaker_queued(), 0u);
    EXPECT_EQ(p.decimated_queued(), 0u);
  }
  {
    // A cut while the chunks were processed silences the period.
    BtHapticsPipeline p;
    std::vector<PcmChunk> list;
    list.push_back(speaker_haptic_chunk(600, 321, 5000, now));
    // With both levels at 1 the tone alone would put about 0.26 at index 10, the left value of
    // sample 5, so the zero checked below can only come from the cut.
    BtPeriodInput in{now, std::move(list), true, 1.0f, {1.0f, 1.0f}, 0};
    const auto out = p.period(std::move(in), now, [] { return true; });
    EXPECT_EQ(out.speaker[0], (StereoFrame{0, 0}));
    EXPECT_EQ(out.haptics[10], 0.0f);
  }
}

TEST(BluetoothHaptics, TonesFollowTheLevelsAndClippingIsCounted) {
  platform::testing::FakeClock clock;
  BtHapticsPipeline p;
  // No chunks and a gain of 2: the expected tone is still sin * 0.35, which shows that gain leaves
  // the tones alone. Its peak of 0.35 cannot clip.
  BtPeriodInput in{clock.now(), {}, true, 2.0f, {1.0f, 0.0f}, 0};
  auto out = p.period(std::move(in), clock.now(), [] { return false; });
  EXPECT_EQ(out.underrun_samples, 32u);
  EXPECT_EQ(out.haptics[0], 0.0f);  // phase 0
  EXPECT_NEAR(out.haptics[2], std::sin(2 * std::numbers::pi * 80 / 3000.0) * 0.35, 1e-6);
  EXPECT_EQ(out.haptics[3], 0.0f);
  EXPECT_EQ(out.clipped_samples, 0u);

  // A full-scale haptic at gain 2 exceeds full scale on both channels.
  BtPeriodInput loud{clock.now(), {}, true, 2.0f, {0.0f, 0.0f}, 0};
  // 4800 frames make 300 samples, of which the newest 120 are kept. The 17 samples during which
  // the ring fills are among those dropped, so all 32 pairs sit near 2.0 and each channel clips:
  // 64.
  loud.chunks.push_back(speaker_haptic_chunk(16 * 300, 0, 32767, clock.now()));
  out = p.period(std::move(loud), clock.now(), [] { return false; });
  EXPECT_EQ(out.clipped_samples, 64u);
  EXPECT_EQ(out.haptics[63], 1.0f);
}

// Gives each test a stub library with one HID device at kPath, and resets it before and after so
// that no log entries carry over.
class BluetoothDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    PIVORA_SKIP_WITHOUT_STUB_CONTROL();
    tavix::devices::testing::reset_stub();
    stub_control({{"cmd", "add_hid"}, {"path", kPath}});
  }
  void TearDown() override { tavix::devices::testing::reset_stub(); }
  std::vector<std::vector<std::uint8_t>> writes() {
    std::vector<std::vector<std::uint8_t>> out;
    const json log = stub_control({{"cmd", "feedback_log"}});
    for (const auto& e : log.at("entries")) {
      if (e.at("call") == "hid_write")
        out.push_back(platform::sim::hex_bytes(e.at("data").get<std::string>()));
    }
    return out;
  }
  const tavix::devices::sdl::Api& sdl() { return tavix::devices::testing::stub_library().api; }
};

TEST_F(BluetoothDevice, AnAudibleReportCarriesA200ByteOpusPacketAndSilenceIsSentOnce) {
  auto encoder = BtOpusEncoder::create();
  ASSERT_TRUE(encoder) << encoder.error().render();
  BtAudioDevice device{&sdl(), sdl().SDL_hid_open_path(kPath), std::move(*encoder)};
  ASSERT_NE(device.hid, nullptr);
  std::array<float, 64> haptics{};
  haptics[0] = 1.0f;
  std::array<StereoFrame, 512> speaker{};
  for (std::size_t i = 0; i < speaker.size(); ++i) {
    const auto v =
        static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
    speaker[i] = {v, v};
  }
  // These take sequence numbers 0 to 2 and the silent report takes 3. The second silent call
  // writes nothing and uses no number, which leaves the counter at 4.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(write_bt_audio_report(device, haptics, speaker), true);
  const std::array<float, 64> quiet{};
  const std::array<StereoFrame, 512> silence{};
  EXPECT_EQ(write_bt_audio_report(device, quiet, silence), true);
  EXPECT_EQ(write_bt_audio_report(device, quiet, silence), false);
  EXPECT_EQ(device.sequence, 4);
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].size(), kBtAudioReportSize);
  EXPECT_EQ(sent[2][10], 2);
  EXPECT_EQ(sent[2][13], 127);

  int code = 0;
  // One decoder takes the packets in the order sent, as a stream; each must yield 480 frames per
  // channel.
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &code);
  ASSERT_EQ(code, OPUS_OK);
  std::array<opus_int16, 2 * 960> pcm{};
  for (const auto& report : sent) {
    EXPECT_EQ(opus_decode(decoder, report.data() + 79, 200, pcm.data(), 960, 0), 480);
  }
  opus_decoder_destroy(decoder);

  // After the silent report the next audible one starts again with the sequence it kept.
  ASSERT_EQ(write_bt_audio_report(device, haptics, speaker), true);
  EXPECT_EQ(writes().back()[10], 4);
  sdl().SDL_hid_close(device.hid);
}

TEST_F(BluetoothDevice, AShortWriteFails) {
  stub_control({{"cmd", "add_hid"}, {"path", "short"}, {"write_result", 100}});
  auto encoder = BtOpusEncoder::create();
  ASSERT_TRUE(encoder);
  BtAudioDevice device{&sdl(), sdl().SDL_hid_open_path("short"), std::move(*encoder)};
  std::array<float, 64> haptics{};
  // Something audible is needed: with last_audible still false, a silent call would return before
  // reaching the write.
  haptics[5] = 0.5f;
  const std::array<StereoFrame, 512> silence{};
  const auto result = write_bt_audio_report(device, haptics, silence);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().render(), "DualSense Bluetooth haptic report write failed (100)");
  EXPECT_EQ(device.sequence, 0);
  sdl().SDL_hid_close(device.hid);
}

// The worker on fake time: each sleep lands on its deadline (one of them 25 ms late), and the
// worker is stopped after a few periods.
TEST_F(BluetoothDevice, TheWorkerPacesItsReportsAndRebasesALateDeadline) {
  platform::testing::FakeClock clock;
  std::atomic<bool> stop{false};
  std::vector<MonoInstant> deadlines;
  // The null timer factory makes the worker use this callback for each sleep. The callback runs at
  // the end of a period, so setting stop in the sixth call ends the loop after six reports. The
  // third call overshoots by 25 ms.
  HapticTiming timing{&clock, nullptr, [&](MonoInstant deadline) {
                        deadlines.push_back(deadline);
                        clock.t = deadline + (deadlines.size() == 3 ? 25ms : 0ms);
                        if (deadlines.size() == 6) stop = true;
                      }};
  WorkerShared worker = new_worker_status(clock);
  apply_haptic_settings(*worker.shared, *worker.generation, true, 1.0f, {0.5f, 0.5f});
  const auto start = clock.now();
  auto encoder = BtOpusEncoder::create();
  ASSERT_TRUE(encoder);
  run_bt_haptics(kPath, sdl(), std::move(*encoder), stop, worker, timing);
  ASSERT_EQ(deadlines.size(), 6u);
  EXPECT_EQ(deadlines[0] - start, kBtReportPeriod);
  EXPECT_EQ(deadlines[2] - deadlines[1], kBtReportPeriod);
  // The third sleep woke 25 ms late: the next deadline counts from then.
  EXPECT_EQ(deadlines[3] - (deadlines[2] + 25ms), kBtReportPeriod);
  EXPECT_EQ(deadlines[4] - deadlines[3], kBtReportPeriod);

  const auto status = haptic_status(*worker.shared);
  EXPECT_EQ(status.state, "stopped");
  EXPECT_FALSE(status.error);
  // The tones made every period audible (the settings went stale only after 100 ms), then one
  // silent report closed the stream.
  EXPECT_EQ(status.sent_packets, 6u);
  // One more than sent_packets, because the closing silent report is written after the loop, where
  // no counter is updated.
  EXPECT_EQ(writes().size(), 7u);
  EXPECT_EQ(status.underrun_samples, 6u * 32u);
}

// Settings applied once go stale after 100 ms: the worker pauses, sends one silent report after
// the audible ones and then nothing, keeping its sequence.
TEST_F(BluetoothDevice, StaleSettingsPauseTheWorkerAndSilenceIsSentOnce) {
  platform::testing::FakeClock clock;
  std::atomic<bool> stop{false};
  WorkerShared worker = new_worker_status(clock);
  std::vector<std::string> states;
  // Each sleep comes after the period has published its state, so states[n] belongs to period n,
  // counted from 0.
  HapticTiming timing{&clock, nullptr, [&](MonoInstant deadline) {
                        states.push_back(haptic_status(*worker.shared).state);
                        clock.t = deadline;
                        if (states.size() == 11) stop = true;
                      }};
  apply_haptic_settings(*worker.shared, *worker.generation, true, 1.0f, {0.0f, 1.0f});
  auto encoder = BtOpusEncoder::create();
  ASSERT_TRUE(encoder);
  run_bt_haptics(kPath, sdl(), std::move(*encoder), stop, worker, timing);
  // Periods start every 10.667 ms: the tenth, at 96 ms, is the last within 100 ms.
  ASSERT_EQ(states.size(), 11u);
  EXPECT_EQ(states[9], "streaming");
  EXPECT_EQ(states[10], "paused");
  const auto sent = writes();
  // Ten audible reports and the silent one of the paused period. The closing call adds none, since
  // the last report written was already silent.
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent[10][10], 10) << "the silent report continues the sequence";
  EXPECT_TRUE(std::all_of(sent[10].begin() + 13, sent[10].begin() + 77,
                          [](std::uint8_t b) { return b == 0; }));
  // The left tone's level was 0: only the right channel moved.
  EXPECT_EQ(sent[0][13 + 2], 0);
  EXPECT_NE(sent[0][13 + 3], 0);
  // Here the silent report was sent inside the loop, so it is counted.
  EXPECT_EQ(haptic_status(*worker.shared).sent_packets, 11u);
}

TEST_F(BluetoothDevice, AWorkerThatCannotOpenTheDeviceEndsInError) {
  platform::testing::FakeClock clock;
  std::atomic<bool> stop{false};
  // The sleep does nothing, as the worker returns before its loop when the device cannot be
  // opened.
  HapticTiming timing{&clock, nullptr, [](MonoInstant) {}};
  WorkerShared worker = new_worker_status(clock);
  auto encoder = BtOpusEncoder::create();
  ASSERT_TRUE(encoder);
  run_bt_haptics("\\\\?\\HID#missing", sdl(), std::move(*encoder), stop, worker, timing);
  const auto status = haptic_status(*worker.shared);
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.error, "Cannot open selected Bluetooth DualSense for waveform output");
}

TEST_F(BluetoothDevice, StartingIsRefusedWhilePhysicalOutputIsOff) {
  const char* old = std::getenv("SDL_JOYSTICK_HIDAPI");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // run.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
  const auto refused = start_bt_haptics(kPath, sdl(), system_haptic_timing());
  // The variable is restored before the first assertion, so a failing check cannot leave physical
  // output switched off for later tests.
  if (saved) {
    ::setenv("SDL_JOYSTICK_HIDAPI", saved->c_str(), 1);
  } else {
    ::unsetenv("SDL_JOYSTICK_HIDAPI");
  }
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().render(), "Physical haptics disabled");

  auto worker = start_bt_haptics(kPath, sdl(), system_haptic_timing());
  ASSERT_TRUE(worker) << worker.error().render();
  EXPECT_TRUE(worker->stop());
  EXPECT_EQ(worker->status().state, "stopped");
}

}  // namespace
}  // namespace pivora::haptics
