#include "host/dualsense_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "host/testing/recording_sink.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/virtual/dualsense_profile.h"

namespace pivora::host {
namespace {

namespace tv = tavix::virtual_devices;

struct Rig {
  Rig() {
    std::filesystem::create_directories(dir.path() / "platform-sim");
    std::ofstream(dir.path() / "platform-sim" / "device-nodes.json")
        << R"({"interfaces": [{"path": "\\\\?\\ROOT#USB#0000#{b4030c06-dc5f-4fcc-87eb-e5515a0935c0}", )"
        << R"("class": "{B4030C06-DC5F-4FCC-87EB-E5515A0935C0}", "present": true}]})";
    nodes = platform::open_device_nodes(dir.context());
    io = platform::open_device_io(dir.context());
  }
  std::unique_ptr<DualSenseSink> served() {
    auto device = tv::CompositeDualSense::create(
        "pivora.dualsense.sink", tv::dualsense_composite_profile(), {}, {nodes, io});
    EXPECT_TRUE(device) << device.error();
    return std::make_unique<DualSenseSink>(std::move(*device),
                                           std::vector<std::string>{"HID\\VID_054C&PID_0CE6\\A"},
                                           std::make_unique<testing::RecordingSink>(inner));
  }
  std::unique_ptr<DualSenseSink> unserved() {
    auto device = tv::CompositeDualSense::create_unserved("x", tv::dualsense_composite_profile());
    return std::make_unique<DualSenseSink>(std::move(*device), std::vector<std::string>{},
                                           std::make_unique<testing::RecordingSink>(inner));
  }

  platform::testing::ScratchDir dir{"dualsense_sink"};
  std::shared_ptr<platform::DeviceNodes> nodes;
  std::shared_ptr<platform::DeviceIo> io;
  std::shared_ptr<testing::SinkLog> inner = std::make_shared<testing::SinkLog>();
};

TEST(DualSenseSink, TouchScaling) {
  Rig rig;
  auto sink = rig.served();
  records::PadState state;
  state.touches[0] = std::array<std::int16_t, 2>{32767, 0};
  state.touches[1] = std::array<std::int16_t, 2>{-32768, -32768};
  ASSERT_TRUE(sink->submit_pad(state));
  const auto r = sink->device().report();
  // Touch 1 at x 1.0, y 0.0: report x 1919, y 540.
  EXPECT_EQ(r[34], 0x7F);
  EXPECT_EQ(r[35], 0xC7);
  EXPECT_EQ(r[36], 0x21);
  // Touch 2 at -1.0, -1.0: x 0, y 1079.
  EXPECT_EQ(r[38], 0x00);
  EXPECT_EQ(r[39], 0x70);
  EXPECT_EQ(r[40], 0x43);
  state.touches = {};
  state.mic_mute = true;
  ASSERT_TRUE(sink->submit_pad(state));
  EXPECT_EQ(sink->device().report()[33] & 0x80, 0x80) << "lifted";
}

TEST(DualSenseSink, StatusAndProtectedDevices) {
  Rig rig;
  auto sink = rig.served();
  rig.inner->devices = {"HID\\VID_054C&PID_0CE6\\a", "KEYBOARD"};
  auto status = sink->gamepad_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->target, records::GamepadTarget::dualsense);
  EXPECT_EQ(status->backend, protocol::GamepadBackend::usb_ip);
  EXPECT_TRUE(status->connected);
  EXPECT_FALSE(status->player_index);
  EXPECT_FALSE(status->sensor_queue_drops) << "no motion passthrough yet";
  EXPECT_EQ(status->protected_devices, std::vector<std::string>{"HID\\VID_054C&PID_0CE6\\A"});
  EXPECT_EQ(sink->protected_devices(),
            (std::vector<std::string>{"HID\\VID_054C&PID_0CE6\\a", "KEYBOARD"}))
      << "an id the inner sink lists in another letter case is not repeated";
  ASSERT_TRUE(sink->submit_sensor(SensorReport::off()));
  EXPECT_FALSE(sink->gamepad_status()->sensor_queue_drops);
  ASSERT_TRUE(sink->submit_sensor(SensorReport::neutral()));
  EXPECT_EQ(sink->gamepad_status()->sensor_queue_drops, 0u);
  EXPECT_TRUE(sink->check_health());
  EXPECT_TRUE(sink->refresh_pad());
  const auto feedback = sink->poll_feedback();
  ASSERT_TRUE(feedback);
  EXPECT_EQ(feedback->strong, 0.0f);
  EXPECT_FALSE(feedback->light);
  // Nothing from a game yet: no trigger effect, no rumble command, no host request.
  ASSERT_TRUE(feedback->dualsense);
  EXPECT_EQ(*feedback->dualsense, DualSenseOutput{});
}

TEST(DualSenseSink, HealthErrorOrder) {
  Rig rig;
  auto sink = rig.unserved();  // never connected over USB
  EXPECT_EQ(sink->check_health().error().message, kDualSenseConnectionLost);
  rig.inner->failures["check_health"] = "inner broke";
  EXPECT_EQ(sink->check_health().error().message, "inner broke");
  EXPECT_EQ(std::count(rig.inner->calls.begin(), rig.inner->calls.end(), "check_health"), 2);
  EXPECT_EQ(sink->submit_pad({}).error().message, kDualSenseConnectionLost);
  EXPECT_EQ(sink->refresh_pad().error().message, kDualSenseConnectionLost);
  EXPECT_TRUE(sink->submit_sensor(SensorReport::neutral())) << "motion never fails";
  EXPECT_TRUE(sink->flush_pending_pad());
}

}  // namespace
}  // namespace pivora::host
