#include "tavix/virtual/hidmaestro_device.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pivora/platform/shared_objects.h"
#include "platform/testing/scratch_dir.h"

#include "platform/testing/fake_clock.h"

namespace tavix::virtual_devices {
namespace {

namespace pp = pivora::platform;
using namespace std::chrono_literals;

using pp::testing::FakeClock;

class HidMaestroDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { objects_ = pp::open_shared_objects(dir_.context()); }

  std::unique_ptr<HidMaestroDevice> make(std::string model_id, std::uint32_t index) {
    auto channels = hidmaestro::create_device_channels(*objects_, index, 1);
    auto ring = hidmaestro::create_output_ring(*objects_, index);
    EXPECT_TRUE(channels && ring);
    channels_.push_back(std::make_unique<hidmaestro::DeviceChannels>(std::move(*channels)));
    writer_ = std::move(*objects_->open_mapping(hidmaestro::output_ring_name(index),
                                                hidmaestro::kOutputRingSize));
    hidmaestro::DeviceModel model;
    model.id = std::move(model_id);
    model.offsets.right_motor = 3;
    model.offsets.left_motor = 4;
    auto input = hidmaestro::open_input_channel(*objects_, index);
    EXPECT_TRUE(input);
    return std::make_unique<HidMaestroDevice>(HidMaestroDevice::Setup{
        std::move(model), "hm.pad", "Pad", "ROOT\\HIDMAESTRO\\0001", std::move(*input),
        std::move(*ring),
        [this](std::string_view id) -> std::expected<void, std::string> {
          removed_.emplace_back(id);
          return {};
        },
        &clock_});
  }

  // Writes the driver's next output record into the ring.
  void driver_writes(std::uint8_t kind, std::vector<std::uint8_t> bytes) {
    auto b = writer_->bytes();
    ++written_;
    const std::size_t slot =
        8 + hidmaestro::kOutputSlotSize * ((written_ - 1) % hidmaestro::kOutputRingSlots);
    std::memcpy(b.data() + slot, &written_, 4);
    b[slot + 4] = kind;
    b[slot + 5] = 0;
    const auto n = static_cast<std::uint16_t>(bytes.size());
    std::memcpy(b.data() + slot + 6, &n, 2);
    std::memcpy(b.data() + slot + 8, bytes.data(), bytes.size());
    std::memcpy(b.data(), &written_, 4);
  }

  pp::testing::ScratchDir dir_{"hidmaestro_device"};
  std::unique_ptr<pp::SharedObjects> objects_;
  std::vector<std::unique_ptr<hidmaestro::DeviceChannels>> channels_;
  std::unique_ptr<pp::SharedMapping> writer_;
  std::uint32_t written_ = 0;
  std::vector<std::string> removed_;
  FakeClock clock_;
};

TEST_F(HidMaestroDeviceTest, XusbRumbleStopsByItselfAfterTheHold) {
  auto pad = make("xbox360", 3);
  ASSERT_TRUE(pad->xusb_mode());
  EXPECT_EQ(pad->inputs().size(), 25u);
  EXPECT_EQ(pad->feedback_outputs().size(), 2u);

  driver_writes(0, {0, 8, 100, 50, 2});
  auto fb = pad->poll_feedback();
  EXPECT_FLOAT_EQ(fb[0].value.as_f32(), 100 / 255.0f);
  EXPECT_FLOAT_EQ(fb[1].value.as_f32(), 50 / 255.0f);
  EXPECT_EQ(pad->feedback_sequence(), 1u);
  clock_.t += 899ms;
  EXPECT_FLOAT_EQ(pad->poll_feedback()[0].value.as_f32(), 100 / 255.0f);
  clock_.t += 1ms;
  fb = pad->poll_feedback();
  EXPECT_EQ(fb[0].value.as_f32(), 0.0f);
  EXPECT_EQ(pad->feedback_sequence(), 2u);
  EXPECT_EQ(pad->poll_feedback()[0].value.as_f32(), 0.0f);
  EXPECT_EQ(pad->feedback_sequence(), 2u) << "stopped once";

  // A zero record stops at once; other kinds and padded zero records are not rumble.
  driver_writes(0, {0, 8, 200, 0, 2});
  driver_writes(0, {0, 8, 0, 0, 2});
  EXPECT_EQ(pad->poll_feedback()[0].value.as_f32(), 0.0f);
  EXPECT_EQ(pad->feedback_sequence(), 4u);
  clock_.t += 2s;
  pad->poll_feedback();
  EXPECT_EQ(pad->feedback_sequence(), 4u) << "no timer left running";
  driver_writes(0, {0, 0, 0, 0, 2, 0, 0, 0, 0});
  driver_writes(0, {0, 8, 90, 90, 1});
  pad->poll_feedback();
  EXPECT_EQ(pad->feedback_sequence(), 4u);

  pad->set_rumble(0.5f, 0.25f);
  EXPECT_EQ(pad->feedback_sequence(), 5u);
  fb = pad->poll_feedback();
  EXPECT_FLOAT_EQ(fb[0].value.as_f32(), 0.5f);
  EXPECT_FLOAT_EQ(fb[1].value.as_f32(), 0.25f);
}

TEST_F(HidMaestroDeviceTest, HidModeReadsOutputReportsAndReleaseHandsTheNodeBack) {
  auto pad = make("dualsense", 4);
  EXPECT_FALSE(pad->xusb_mode());
  EXPECT_EQ(pad->inputs().size(), 43u);
  EXPECT_EQ(pad->feedback_outputs().size(), 21u);
  pad->set_rumble(0.5f, 0.25f);
  EXPECT_FLOAT_EQ(pad->poll_feedback()[0].value.as_f32(), 0.5f) << "no report in between";
  driver_writes(1, {0x03, 0, 255, 0});  // not an output report
  driver_writes(0, {0x03, 0, 51, 102});
  const auto fb = pad->poll_feedback();
  EXPECT_FLOAT_EQ(fb[0].value.as_f32(), 0.2f);
  EXPECT_FLOAT_EQ(fb[1].value.as_f32(), 0.4f);
  EXPECT_EQ(pad->feedback_sequence(), 2u);

  pad->set_input("btn_south", core::Signal::make_bool(true));
  pad->submit();
  EXPECT_TRUE(pad->is_connected());
  pad->release();
  EXPECT_FALSE(pad->is_connected());
  pad->submit();  // nothing to write to: does nothing
  pad.reset();
  EXPECT_TRUE(removed_.empty()) << "a released device leaves the node to its owner";

  auto other = make("dualshock4", 5);
  EXPECT_EQ(other->feedback_outputs().size(), 5u);
  EXPECT_EQ(other->inputs().size(), 40u);
  other.reset();
  EXPECT_EQ(removed_, std::vector<std::string>{"ROOT\\HIDMAESTRO\\0001"});
}

}  // namespace
}  // namespace tavix::virtual_devices
