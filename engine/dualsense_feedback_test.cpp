#include "engine/dualsense_feedback.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/sdl_input.h"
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
using tavix::devices::testing::stub_control;

constexpr char kPath[] =
    "\\\\?\\HID#VID_054C&PID_0CE6&MI_03#7&1#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// The environment variables of the physical-output switch, restored afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DualSenseFeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PIVORA_SKIP_WITHOUT_STUB_CONTROL();
    tavix::devices::testing::reset_stub();
    id_ = tavix::devices::testing::add_stub_pad(
        {{"vendor", 0x054C}, {"product", 0x0CE6}, {"effects", true}, {"path", kPath}});
    stub_control({{"cmd", "add_hid"}, {"path", kPath}});
    auto input = load_sdl(tavix::devices::testing::sdl_library_path(),
                          {.clock = &clock_, .device_nodes = nullptr});
    ASSERT_TRUE(input) << input.error().render();
    input_.emplace(std::move(*input));
    ASSERT_TRUE(input_->select_input(id_, false, false));
    stub_control({{"cmd", "clear_feedback_log"}});
  }
  void TearDown() override {
    input_.reset();
    tavix::devices::testing::reset_stub();
  }

  std::unique_ptr<DualSenseFeedback> feedback(bool bluetooth = false) {
    return std::make_unique<DualSenseFeedback>(input_->library().api, kPath, bluetooth, id_);
  }
  // The effect blocks and feature reports written since the last look.
  std::vector<std::vector<std::uint8_t>> taken(const char* call) {
    std::vector<std::vector<std::uint8_t>> out;
    const json log = stub_control({{"cmd", "feedback_log"}});
    for (const auto& e : log.at("entries")) {
      if (e.at("call") == call)
        out.push_back(platform::sim::hex_bytes(e.at("data").get<std::string>()));
    }
    return out;
  }
  std::vector<std::vector<std::uint8_t>> effects() {
    auto out = taken("effect");
    stub_control({{"cmd", "clear_feedback_log"}});
    return out;
  }
  // Waits until `count` feature reports have been logged.
  std::vector<std::vector<std::uint8_t>> features(std::size_t count) {
    (void)platform::testing::eventually([&] { return taken("hid_feature").size() >= count; });
    return taken("hid_feature");
  }

  // The selected pad as the device list shows a physical DualSense.
  InputDevice physical_dualsense() const {
    InputDevice device;
    device.id = id_;
    device.gamepad = true;
    device.origin = DeviceOrigin::Physical;
    device.vendor = 0x054C;
    device.product = 0x0CE6;
    device.path = kPath;
    return device;
  }
  // A device tree in `dir` where the pad's HID interface (instance `instance`) sits on `nodes`.
  static void write_tree(const std::filesystem::path& dir, json nodes, const char* instance) {
    json interfaces = json::array();
    if (instance != nullptr) {
      interfaces.push_back({{"path", kPath},
                            {"class", "{4D1E55B2-F16F-11CF-88CB-001111000030}"},
                            {"instance_id", instance},
                            {"present", true}});
    }
    tavix::devices::testing::write_device_table(
        dir, {{"nodes", std::move(nodes)}, {"interfaces", std::move(interfaces)}});
  }

  tavix::devices::testing::FakeClock clock_;
  std::optional<SdlInput> input_;
  std::uint32_t id_ = 0;
};

TriggerEffect effect(std::uint8_t mode, std::uint8_t first_param) {
  TriggerEffect t;
  t.kind = 1;
  t.mode = mode;
  t.params[0] = first_param;
  t.params[9] = 0xEE;
  return t;
}

TEST_F(DualSenseFeedbackTest, CallsThatWereNeverActiveWriteNothing) {
  auto fb = feedback();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(send_dualsense_effect(*fb, false, {effect(0x21, 1), effect(0x26, 2)}, {},
                                      {true, 1, 1, 1}, 1, 1.0f));
  }
  EXPECT_TRUE(effects().empty());
  EXPECT_TRUE(taken("hid_feature").empty());
}

TEST_F(DualSenseFeedbackTest, TheFirstActiveCallRoutesAudioAndLaterOnesOnlyWhatChanged) {
  auto fb = feedback();
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 2, 1.0f));
  auto blocks = effects();
  ASSERT_EQ(blocks.size(), 1u);
  EffectsBlock expected{};
  expected[0] = 0xA0;
  expected[5] = 0x50;
  expected[7] = 0x30;
  EXPECT_EQ(blocks[0], std::vector<std::uint8_t>(expected.begin(), expected.end()));

  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 2, 1.0f));
  EXPECT_TRUE(effects().empty());

  // A right trigger effect; the left has no data.
  TriggerPair pair{effect(0x21, 7), TriggerEffect{2, 0x26, {}}};
  ASSERT_TRUE(send_dualsense_effect(*fb, true, pair, {}, {}, 2, 1.0f));
  blocks = effects();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][0], 0x04);
  EXPECT_EQ(blocks[0][10], 0x21);
  EXPECT_EQ(blocks[0][11], 7);
  EXPECT_EQ(blocks[0][20], 0xEE);
  EXPECT_EQ(blocks[0][21], 0);

  // A right pair kind of 2 carries nothing, whatever the left says.
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {TriggerEffect{2, 0, {}}, effect(0x26, 1)}, {}, {},
                                    2, 1.0f));
  EXPECT_TRUE(effects().empty());

  // Going inactive: "off" for the trigger left on, audio routed back, nothing for the left one.
  ASSERT_TRUE(send_dualsense_effect(*fb, false, {}, {}, {}, 2, 1.0f));
  blocks = effects();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][0], 0xA4);
  EXPECT_EQ(blocks[0][10], 5);
  EXPECT_EQ(blocks[0][11], 0);
  EXPECT_EQ(blocks[0][20], 0);
  EXPECT_EQ(blocks[0][5], 0);
  EXPECT_EQ(blocks[0][7], 0);
  ASSERT_TRUE(send_dualsense_effect(*fb, false, {}, {}, {}, 2, 1.0f));
  EXPECT_TRUE(effects().empty());

  // A trigger whose last mode was "off" or 0 gets nothing on going inactive.
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {effect(5, 0), effect(0, 0)}, {}, {}, 2, 1.0f));
  EXPECT_EQ(effects().size(), 1u);
  ASSERT_TRUE(send_dualsense_effect(*fb, false, {}, {}, {}, 2, 1.0f));
  blocks = effects();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][0], 0xA0);
}

TEST_F(DualSenseFeedbackTest, LightBarComponentsAreRoundedAndClamped) {
  auto fb = feedback();
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {true, 1.5f, -0.2f, 0.5f}, 2, 1.0f));
  auto blocks = effects();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][1], 0x04);
  EXPECT_EQ((std::vector<int>{blocks[0][44], blocks[0][45], blocks[0][46]}),
            (std::vector<int>{255, 0, 128}));
  // Written on every active call while enabled.
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {true, std::nanf(""), 0.0f, 2.0f}, 2, 1.0f));
  blocks = effects();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ((std::vector<int>{blocks[0][44], blocks[0][45], blocks[0][46]}),
            (std::vector<int>{0, 0, 255}));
}

TEST_F(DualSenseFeedbackTest, RumbleRecordsAreWrittenInOrderAndMergedIntoTheFullBlock) {
  auto fb = feedback();
  const RumbleRecord strong{0x0001, 200, 100};
  const RumbleRecord both[] = {strong, strong};
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, both, {}, 2, 1.0f));
  auto blocks = effects();
  ASSERT_EQ(blocks.size(), 3u);  // both records, then the full block
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(blocks[i][0], 0x01);
    EXPECT_EQ(blocks[i][2], 200);
    EXPECT_EQ(blocks[i][3], 100);
  }
  EXPECT_EQ(blocks[2][0], 0xA1);
  EXPECT_EQ(blocks[2][2], 200);
  EXPECT_EQ(blocks[2][3], 100);
  EXPECT_EQ(rumble_levels(*fb).strong, 100 / 255.0f);
  EXPECT_EQ(rumble_levels(*fb).weak, 200 / 255.0f);

  // A silent record with the high flags byte, then a repeat of it: only the first is written.
  const RumbleRecord quiet{0x0200, 0, 0};
  const RumbleRecord twice[] = {quiet, quiet};
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, twice, {}, 2, 1.0f));
  blocks = effects();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0][38], 0x02);
  EXPECT_EQ(rumble_levels(*fb).strong, 0.0f);

  // Inactive walks one silent record: written once, as it differs from the last.
  ASSERT_TRUE(send_dualsense_effect(*fb, false, {}, both, {}, 2, 1.0f));
  blocks = effects();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], std::vector<std::uint8_t>(kEffectsBlockSize, 0));
  EXPECT_EQ(blocks[1][0], 0xA0);

  const RumbleRecord flagged{0x0001, 255, 0};
  const RumbleRecord other_flag{0x0002, 255, 255};
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, std::span(&flagged, 1), {}, 2, 1.0f));
  EXPECT_EQ(rumble_levels(*fb).strong, 0.0f);
  EXPECT_EQ(rumble_levels(*fb).weak, 1.0f);
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, std::span(&other_flag, 1), {}, 2, 1.0f));
  EXPECT_EQ(rumble_levels(*fb).strong, 0.0f);
  EXPECT_EQ(rumble_levels(*fb).weak, 0.0f);
}

TEST_F(DualSenseFeedbackTest, AFailedWriteSkipsTheLaterStepsAndKeepsTheState) {
  auto fb = feedback();
  const RumbleRecord r{0x0001, 10, 20};
  input_->library().api.SDL_CloseGamepad(
      input_->library().api.SDL_GetGamepadFromID(id_));  // the lookup now finds nothing
  auto failed =
      send_dualsense_effect(*fb, true, {effect(0x21, 1), {}}, std::span(&r, 1), {}, 1, 1.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().render(), "DualSense 反馈写入失败，请检查实体手柄的 SDL HID 接口");
  EXPECT_EQ(fb->last_rumble().packed(), 0u);
  // No speaker test was started.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(taken("hid_feature").empty());
  // Without rumble the failure comes at the full block.
  failed = send_dualsense_effect(*fb, true, {effect(0x21, 1), {}}, {}, {}, 1, 1.0f);
  ASSERT_FALSE(failed);
  input_->library().api.SDL_OpenGamepad(id_);
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {effect(0x21, 1), {}}, {}, {}, 2, 1.0f));
  const auto blocks = effects();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back()[0], 0xA4);  // still the first active block
}

TEST_F(DualSenseFeedbackTest, TheSpeakerTestRunsOnlyWhileActiveAndRequestTwoLeavesIt) {
  auto fb = feedback();
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 2, 1.0f));
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(taken("hid_feature").empty());
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 1, 1.0f));
  auto reports = features(2);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(reports[0].begin(), reports[0].begin() + 6),
            (std::vector<std::uint8_t>{0x80, 0x06, 0x04, 0x00, 0x00, 0x08}));
  EXPECT_EQ(std::vector<std::uint8_t>(reports[1].begin(), reports[1].begin() + 6),
            (std::vector<std::uint8_t>{0x80, 0x06, 0x02, 0x01, 0x01, 0x00}));
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 2, 1.0f));
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 1, 1.0f));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(taken("hid_feature").size(), 2u);
  // Inactive, every request counts as off.
  ASSERT_TRUE(send_dualsense_effect(*fb, false, {}, {}, {}, 1, 1.0f));
  reports = features(3);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2][3], 0x00);
}

TEST_F(DualSenseFeedbackTest, DroppingTheFeedbackWhileTheTestIsOnSwitchesItOff) {
  {
    auto fb = feedback();
    ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 1, 1.0f));
    ASSERT_EQ(features(2).size(), 2u);
  }
  const auto reports = features(3);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2][2], 0x02);
  EXPECT_EQ(reports[2][3], 0x00);
}

TEST_F(DualSenseFeedbackTest, AFailedSpeakerTestIsReportedOnceAndRestartedByTheNextChange) {
  const std::string failing = std::string(kPath) + "-failing";
  stub_control({{"cmd", "add_hid"}, {"path", failing}, {"feature_result", 10}});
  auto fb = std::make_unique<DualSenseFeedback>(input_->library().api, failing, false, id_);
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 1, 1.0f));
  ASSERT_EQ(features(1).size(), 1u);  // the setup report failed: the test never went on
  // The ended worker's error comes with the next call, whatever it asks.
  std::expected<void, codec::Error> result;
  (void)platform::testing::eventually([&] {
    result = send_dualsense_effect(*fb, true, {}, {}, {}, 2, 1.0f);
    return !result;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().render(), "DualSense speaker test feature write failed (10)");
  // The state went back to off: the same request starts a new worker.
  ASSERT_TRUE(send_dualsense_effect(*fb, true, {}, {}, {}, 1, 1.0f));
  EXPECT_EQ(features(2).size(), 2u);

  ScopedEnv disabled("PIVORA_DISABLE_PHYSICAL", "");
  auto other = feedback();
  result = send_dualsense_effect(*other, true, {}, {}, {}, 1, 1.0f);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().render(), "Physical feedback disabled");
}

TEST(DualSenseSpeakerTest, ReportsAndChecksums) {
  const auto usb_on = speaker_test_report(false, true, false);
  EXPECT_EQ(std::vector<std::uint8_t>(usb_on.begin() + 60, usb_on.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  const auto bt_on = speaker_test_report(false, true, true);
  const auto bt_off = speaker_test_report(false, false, true);
  EXPECT_TRUE(std::equal(usb_on.begin(), usb_on.begin() + 60, bt_on.begin()));
  EXPECT_NE(std::vector<std::uint8_t>(bt_on.begin() + 60, bt_on.end()),
            std::vector<std::uint8_t>(bt_off.begin() + 60, bt_off.end()));
  // CRC-32 of 0x53 followed by the first 60 bytes of the setup report, little-endian.
  const auto setup = speaker_test_report(true, false, true);
  std::uint32_t crc = 0xFFFFFFFFu;
  auto feed = [&](std::uint8_t b) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  };
  feed(0x53);
  for (int i = 0; i < 60; ++i) feed(setup[i]);
  crc = ~crc;
  EXPECT_EQ(setup[60] | (setup[61] << 8) | (setup[62] << 16) | (std::uint32_t{setup[63]} << 24),
            crc);
}

TEST(DualSenseSpeakerTest, RequestsWaitingTogetherCollapseToTheLast) {
  SpeakerTestChannel channel;
  ASSERT_TRUE(channel.send(1));
  ASSERT_TRUE(channel.send(0));
  ASSERT_TRUE(channel.send(1));
  EXPECT_EQ(channel.receive_latest(), 1);
  channel.send(0);
  channel.close_sender();
  EXPECT_EQ(channel.receive_latest(), 0);  // what was sent before the close still arrives
  EXPECT_EQ(channel.receive_latest(), std::nullopt);
  channel.close_receiver();
  EXPECT_FALSE(channel.send(1));
}

TEST_F(DualSenseFeedbackTest, TheWorkerAppliesOnlyTheLastOfWaitingRequests) {
  SpeakerTestChannel channel;
  channel.send(1);
  channel.send(0);
  channel.send(1);
  channel.close_sender();
  ASSERT_TRUE(run_speaker_test_worker(channel, kPath, false, input_->library().api));
  const auto reports = taken("hid_feature");
  // Setup and on, then off once the channel closed.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0][2], 0x04);
  EXPECT_EQ(reports[1][3], 0x01);
  EXPECT_EQ(reports[2][3], 0x00);

  SpeakerTestChannel nowhere;
  nowhere.close_sender();
  const auto missing =
      run_speaker_test_worker(nowhere, "\\\\?\\HID#missing", false, input_->library().api);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().render(), "Cannot open selected DualSense for speaker test");
}

TEST_F(DualSenseFeedbackTest, OpeningRefusesOtherControllersAndUnknownConnections) {
  platform::testing::ScratchDir dir("dualsense_open");
  write_tree(dir.path(), json::array(), nullptr);
  DualSenseOptions options{&input_->library().api, platform::open_device_nodes(dir.context()),
                           platform::open_audio_system(dir.context()), nullptr};
  InputDevice device = physical_dualsense();
  device.product = 0x0DF2;  // the Edge
  for (auto change :
       {+[](InputDevice& d) { d.gamepad = false; },
        +[](InputDevice& d) { d.origin = DeviceOrigin::Virtual; },
        +[](InputDevice& d) { d.origin = DeviceOrigin::Unknown; },
        +[](InputDevice& d) { d.vendor = 0x054D; }, +[](InputDevice& d) { d.product = 0x09CC; }}) {
    InputDevice other = device;
    change(other);
    const auto refused = open_dualsense_feedback(other, options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().render(), "此反馈功能需要选择实体 PS5 DualSense 手柄");
  }
  const auto unknown = open_dualsense_feedback(device, options);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().render(), "无法识别所选 DualSense 的连接方式");
}

TEST_F(DualSenseFeedbackTest, AUsbDualSenseRelaysItsAudioWhileActive) {
  platform::testing::ScratchDir dir("dualsense_usb");
  const char* container = "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}";
  write_tree(dir.path(),
             {{{"id", "USB\\VID_054C&PID_0CE6\\5&2"}, {"container_id", container}},
              {{"id", "HID\\VID_054C&PID_0CE6&MI_03\\7&1"},
               {"parent", "usb\\vid_054c&pid_0ce6\\5&2"},
               {"container_id", container}},
              {{"id", "SWD\\MMDEVAPI\\{0.0.0.00000000}.{pad}"}, {"container_id", container}}},
             "HID\\VID_054C&PID_0CE6&MI_03\\7&1");
  std::ofstream(platform::sim::audio_endpoints_path(dir.path()))
      << R"({"endpoints": [{"id": "{0.0.0.00000000}.{pad}", "channels": 4}]})";
  platform::testing::FakeClock clock;
  DualSenseOptions options{&input_->library().api, platform::open_device_nodes(dir.context()),
                           platform::open_audio_system(dir.context(), &clock), &clock};
  auto fb = open_dualsense_feedback(physical_dualsense(), options);
  ASSERT_TRUE(fb) << fb.error().render();
  EXPECT_FALSE((*fb)->is_bluetooth());
  auto sink = audio_sink(**fb);
  ASSERT_TRUE(sink);
  const std::vector<std::uint8_t> frame{1, 0, 2, 0, 0x10, 0x27, 0xF0, 0xD8};  // 10000, -10000
  (*sink)(frame);                                                             // inactive: dropped
  ASSERT_TRUE(send_dualsense_effect(**fb, true, {}, {}, {}, 2, 0.5f));
  (*sink)(frame);
  const auto out = platform::sim::written_frames_path(dir.path(), u"{0.0.0.00000000}.{pad}");
  std::vector<std::uint8_t> written;
  (void)platform::testing::eventually([&] {
    std::ifstream in(out, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), {});
    return !written.empty();
  });
  EXPECT_EQ(written, (std::vector<std::uint8_t>{1, 0, 2, 0, 0x88, 0x13, 0x78, 0xEC}));  // ±5000
}

TEST_F(DualSenseFeedbackTest, ABluetoothDualSenseFeedsItsHapticsWorker) {
  platform::testing::ScratchDir dir("dualsense_bt");
  // The parent is named in lower case: the connection is found whatever the case.
  const char* hid = "HID\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C_PID&0CE6\\9&1";
  const char* bth = "BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C_PID&0CE6\\8&1";
  const char* parent = "bthenum\\{00001124-0000-1000-8000-00805f9b34fb}_vid&0002054c_pid&0ce6\\8&1";
  write_tree(dir.path(), {{{"id", bth}}, {{"id", hid}, {"parent", parent}}}, hid);
  // The worker sleeps for real, but its settings' age is read on the test's clock.
  platform::testing::FakeClock clock;
  haptics::HapticTiming timing = haptics::system_haptic_timing();
  timing.clock = &clock;
  DualSenseOptions options{&input_->library().api, platform::open_device_nodes(dir.context()),
                           platform::open_audio_system(dir.context()), &clock, timing};
  auto fb = open_dualsense_feedback(physical_dualsense(), options);
  ASSERT_TRUE(fb) << fb.error().render();
  EXPECT_TRUE((*fb)->is_bluetooth());
  EXPECT_EQ((*fb)->relay(), nullptr);
  haptics::HapticWorker* worker = (*fb)->bt_haptics();
  ASSERT_NE(worker, nullptr);
  const haptics::WorkerShared shared = worker->shared();
  auto sink = audio_sink(**fb);
  ASSERT_TRUE(sink);

  const std::vector<std::uint8_t> frames(64, 1);
  ASSERT_TRUE(send_dualsense_effect(**fb, true, {}, {}, {}, 2, 1.0f));
  worker->apply_settings(true, 1.0f, {0.0f, 0.0f});
  (*sink)(frames);
  EXPECT_EQ(worker->status().received_frames, 8u);
  // Going inactive switches the worker off: audio is refused at the door.
  ASSERT_TRUE(send_dualsense_effect(**fb, false, {}, {}, {}, 2, 1.0f));
  (*sink)(frames);
  EXPECT_EQ(worker->status().received_frames, 8u);
  {
    std::lock_guard lock(shared.shared->lock);
    EXPECT_FALSE(shared.shared->enabled);
  }
  // Dropping the feedback stops the worker.
  fb->reset();
  EXPECT_EQ(haptics::haptic_status(*shared.shared).state, "stopped");
}

}  // namespace
}  // namespace pivora::engine
