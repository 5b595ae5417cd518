#include "engine/dualsense_relay.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/sim/audio_sim.h"
#include "platform/sim/sim_state.h"
#include "platform/testing/eventually.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/devices/testing.h"

namespace pivora::engine {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kContainer[] = "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}";
constexpr char kOtherContainer[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char kHidPath[] =
    "\\\\?\\HID#VID_054C&PID_0CE6&MI_03#7&1#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr char kQuadId[] = "{0.0.0.00000000}.{quad}";
constexpr char16_t kQuadId16[] = u"{0.0.0.00000000}.{quad}";

std::vector<std::uint8_t> block(std::size_t frames, std::int16_t speaker, std::int16_t haptic) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < frames; ++i) {
    for (const std::int16_t s : {speaker, speaker, haptic, haptic}) {
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
  }
  return out;
}

// A USB DualSense whose audio endpoints sit in its container (a stereo one first), and one
// four-channel endpoint of another device.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavix::devices::testing::write_device_table(
        dir.path(),
        {{"nodes",
          {{{"id", "USB\\VID_054C&PID_0CE6\\5&2"}, {"container_id", kContainer}},
           {{"id", "HID\\VID_054C&PID_0CE6&MI_03\\7&1"},
            {"parent", "USB\\VID_054C&PID_0CE6\\5&2"},
            {"container_id", kContainer}},
           {{"id", "SWD\\MMDEVAPI\\{0.0.0.00000000}.{stereo}"}, {"container_id", kContainer}},
           {{"id", "SWD\\MMDEVAPI\\{0.0.0.00000000}.{elsewhere}"},
            {"container_id", kOtherContainer}},
           {{"id", std::string("SWD\\MMDEVAPI\\") + kQuadId}, {"container_id", kContainer}}}},
         {"interfaces",
          {{{"path", kHidPath},
            {"class", "{4D1E55B2-F16F-11CF-88CB-001111000030}"},
            {"instance_id", "HID\\VID_054C&PID_0CE6&MI_03\\7&1"},
            {"present", true}}}}});
    endpoints({{{"id", "{0.0.0.00000000}.{elsewhere}"}, {"channels", 4}},
               {{"id", "{0.0.0.00000000}.{stereo}"}, {"channels", 2}},
               {{"id", kQuadId}, {"channels", 4}, {"buffer_frames", 960}}});
  }
  void endpoints(json list, json failures = json::object()) {
    std::filesystem::create_directories(platform::sim::sim_dir(dir.path()));
    for (auto& e : list) {
      if (e["id"] == kQuadId && !failures.empty()) e["failures"] = failures;
    }
    std::ofstream(platform::sim::audio_endpoints_path(dir.path())) << json{{"endpoints", list}};
  }
  RelayOptions options() {
    return {platform::open_device_nodes(dir.context()),
            platform::open_audio_system(dir.context(), &clock), &clock};
  }
  std::size_t written_frames() {
    std::ifstream in(platform::sim::written_frames_path(dir.path(), kQuadId16), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {}).size() / 8;
  }
  std::vector<std::uint8_t> written() {
    std::ifstream in(platform::sim::written_frames_path(dir.path(), kQuadId16), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Queues a block as an accepted push does. `push` itself drops a block whenever the worker
  // happens to hold the lock, which a loaded machine makes likely right after a settings change;
  // the tests that follow the audio through the worker must not depend on that timing.
  void feed(DualSenseRelay& relay, const std::vector<std::uint8_t>& bytes) {
    feedback::RelayControl& state = relay.state();
    {
      std::lock_guard lock(state.mutex);
      ASSERT_TRUE(state.active && !state.failure);
      state.queue.push_back({clock.now(), bytes});
      state.queued_bytes += bytes.size();
    }
    state.wake.notify_all();
  }
  // Waits (in real time) until the worker has written `frames` frames in all.
  bool wait_written(std::size_t frames) {
    (void)platform::testing::eventually([&] { return written_frames() >= frames; });
    return written_frames() == frames;
  }

  platform::testing::ScratchDir dir{"relay"};
  platform::testing::FakeClock clock;
};

TEST_F(RelayTest, PushKeepsAtMostFortyMillisecondsAndRefusesBadSizes) {
  feedback::RelayControl control;
  control.active = true;
  push_relay_pcm(control, clock, std::vector<std::uint8_t>(15361 - 1 + 8, 0));  // 15368 bytes
  push_relay_pcm(control, clock, std::vector<std::uint8_t>(12, 0));
  EXPECT_TRUE(control.queue.empty());
  push_relay_pcm(control, clock, std::vector<std::uint8_t>(10000, 1));
  push_relay_pcm(control, clock, std::vector<std::uint8_t>(10000, 2));
  ASSERT_EQ(control.queue.size(), 1u);
  EXPECT_EQ(control.queue.front().bytes[0], 2);
  EXPECT_EQ(control.queued_bytes, 10000u);
  push_relay_pcm(control, clock, std::vector<std::uint8_t>(5360, 3));
  EXPECT_EQ(control.queued_bytes, 15360u);

  // A zero-length block clears even while inactive and asks for a stream reset.
  control.active = false;
  push_relay_pcm(control, clock, std::vector<std::uint8_t>(8, 4));
  EXPECT_EQ(control.queue.size(), 2u);
  push_relay_pcm(control, clock, {});
  EXPECT_TRUE(control.queue.empty());
  EXPECT_EQ(control.queued_bytes, 0u);
  EXPECT_TRUE(control.reset);

  // A busy lock, a stopped or a failed relay drop the block.
  control.active = true;
  {
    std::lock_guard lock(control.mutex);
    std::thread([&] { push_relay_pcm(control, clock, std::vector<std::uint8_t>(8, 5)); }).join();
  }
  control.failure = platform::hresult(0x88890004);
  push_relay_pcm(control, clock, std::vector<std::uint8_t>(8, 5));
  EXPECT_TRUE(control.queue.empty());
}

TEST_F(RelayTest, TheEndpointInTheControllersContainerWithFourChannelsGetsTheAudio) {
  auto relay = DualSenseRelay::open(kHidPath, options());
  ASSERT_TRUE(relay) << relay.error().render();
  // Inactive: dropped.
  (*relay)->push(block(4, 1, 1));
  EXPECT_FALSE((*relay)->apply_settings(0.0f, true));
  feed(**relay, block(2, 1000, 20000));
  ASSERT_TRUE(wait_written(2));
  // Gain 0 silences the haptic pair only.
  EXPECT_EQ(written(), block(2, 1000, 0));
  EXPECT_FALSE((*relay)->apply_settings(0.5f, true));
  feed(**relay, block(1, -3, 20000));
  ASSERT_TRUE(wait_written(3));
  const auto all = written();
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 16, all.end()), block(1, -3, 10000));
}

TEST_F(RelayTest, AChunkOlderThanFortyMillisecondsWhenItsTurnComesIsDroppedUnplayed) {
  auto relay = DualSenseRelay::open(kHidPath, options());
  ASSERT_TRUE(relay);
  feedback::RelayControl& state = (*relay)->state();
  {
    std::lock_guard lock(state.mutex);
    state.active = true;
    state.gain = 1.0f;
    state.queue.push_back({clock.now() - 41ms, block(10, 2, 2)});
    state.queue.push_back({clock.now() - 40ms, block(10, 3, 3)});
    state.queued_bytes = 160;
  }
  state.wake.notify_all();
  ASSERT_TRUE(wait_written(10));
  EXPECT_EQ(written(), block(10, 3, 3));
}

TEST_F(RelayTest, OpenFailures) {
  {
    auto missing = DualSenseRelay::open("\\\\?\\HID#unknown", options());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "无法定位实体 DualSense USB 音频设备");
  }
  {
    endpoints({{{"id", "{0.0.0.00000000}.{stereo}"}, {"channels", 2}}});
    auto stereo_only = DualSenseRelay::open(kHidPath, options());
    ASSERT_FALSE(stereo_only);
    EXPECT_EQ(stereo_only.error().render(),
              "未能打开所选 DualSense 的 USB 音频端点；原生握把触觉需要四声道 (0x80070490)");
  }
  {
    endpoints({{{"id", kQuadId}, {"channels", 4}}}, {{"Initialize", "0x8889000a"}});
    auto busy = DualSenseRelay::open(kHidPath, options());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().render(),
              "未能打开所选 DualSense 的 USB 音频端点；原生握把触觉需要四声道 (0x8889000a)");
  }
}

TEST_F(RelayTest, AWriteFailureIsRecordedAndEndsTheWorker) {
  endpoints({{{"id", kQuadId}, {"channels", 4}}},
            {{"GetCurrentPadding", {{"code", "0x88890004"}, {"after", 1}}}});
  auto relay = DualSenseRelay::open(kHidPath, options());
  ASSERT_TRUE(relay);
  EXPECT_FALSE((*relay)->apply_settings(1.0f, true));
  feed(**relay, block(1, 1, 1));
  ASSERT_TRUE(wait_written(1));
  feed(**relay, block(1, 1, 1));
  std::optional<platform::HResult> failure;
  (void)platform::testing::eventually([&] {
    failure = (*relay)->apply_settings(1.0f, true);
    return failure.has_value();
  });
  EXPECT_EQ(failure, platform::hresult(0x88890004));
}

TEST_F(RelayTest, GoingInactiveClearsTheQueueAndStopsTheStreamUntilAudioReturns) {
  auto relay = DualSenseRelay::open(kHidPath, options());
  ASSERT_TRUE(relay);
  (void)(*relay)->apply_settings(1.0f, true);
  feed(**relay, block(960, 1, 1));
  ASSERT_TRUE(wait_written(960));
  feed(**relay, block(5, 2, 2));
  (void)(*relay)->apply_settings(1.0f, false);
  (void)(*relay)->apply_settings(1.0f, true);
  // The reset emptied the endpoint's buffer: the next audio is written at once, and the
  // chunk queued before going inactive never is.
  feed(**relay, block(960, 3, 3));
  ASSERT_TRUE(wait_written(1920));
  const auto all = written();
  EXPECT_EQ(std::vector<std::uint8_t>(all.end() - 8, all.end()), block(1, 3, 3));
}

}  // namespace
}  // namespace pivora::engine
