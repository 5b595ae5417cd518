#include "tavix/virtual/composite_dualsense.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scratch_dir.h"
#include "tavix/usbip/descriptors.h"
#include "tavix/usbip/vhci.h"
#include "tavix/virtual/dualsense_profile.h"

namespace tavix::virtual_devices {
namespace {

namespace pp = pivora::platform;
using core::Signal;

std::unique_ptr<CompositeDualSense> unserved() {
  auto device =
      CompositeDualSense::create_unserved("pivora.dualsense", dualsense_composite_profile());
  EXPECT_TRUE(device) << device.error();
  return std::move(*device);
}

TEST(CompositeDualSense, SerialOfTheId) {
  EXPECT_EQ(composite_serial("abc"), "TVA2190541574B");
  EXPECT_EQ(composite_serial("pivora.dualsense").size(), 14u);
  EXPECT_TRUE(composite_serial("").starts_with("TV"));
}

TEST(CompositeDualSense, TheBuiltInProfileServesAndEncodes) {
  auto set = usbip::DescriptorSet::from_profile(dualsense_composite_profile(), "TV0123456789AB");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->vendor_id(), 0x054C);
  EXPECT_EQ(set->product_id(), 0x0CE6);
  auto device = unserved();
  EXPECT_EQ(device->name(), "DualSense");
  EXPECT_EQ(device->inputs().size(), 43u);
  EXPECT_EQ(device->feedback_outputs().size(), 25u);
  device->submit();
  const auto r = device->report();
  ASSERT_EQ(r.size(), 64u);
  EXPECT_EQ(r[0], 0x01);
  EXPECT_EQ(r[54] & 0x18, 0x18);
  EXPECT_EQ(r[7], 0) << "the first report carries counter 0";
  device->submit();
  EXPECT_EQ(device->report()[7], 1);
  device->set_input("btn_south", Signal::make_bool(true));
  device->submit();
  EXPECT_NE(device->report()[8] & 0xF0, 0);
}

TEST(CompositeDualSense, TouchIdsNeverCollide) {
  auto device = unserved();
  const TouchContact on{true, 0.0f, 0.0f}, off{};
  device->set_touches(on, off);
  EXPECT_EQ(device->touch_ids()[0], 0);
  device->set_touches(on, TouchContact{true, 0.5f, 0.5f});
  EXPECT_EQ(device->touch_ids()[1], 1);
  // Contact 1 lifts and comes back while contact 2 stays: it takes the next id (2).
  device->set_touches(off, TouchContact{true, 0.5f, 0.5f});
  device->set_touches(on, TouchContact{true, 0.5f, 0.5f});
  EXPECT_EQ(device->touch_ids()[0], 2);
  // Run the ids round to where the next one equals contact 2's id: it is skipped.
  for (int i = 0; i < 126; ++i) {
    device->set_touches(off, TouchContact{true, 0.5f, 0.5f});
    device->set_touches(on, TouchContact{true, 0.5f, 0.5f});
  }
  EXPECT_EQ(device->touch_ids()[0], 0) << "ids wrap at 128";
  device->set_touches(off, TouchContact{true, 0.5f, 0.5f});
  device->set_touches(on, TouchContact{true, 0.5f, 0.5f});
  EXPECT_EQ(device->touch_ids()[0], 2) << "1 is contact 2's";
  device->submit();
  const auto r = device->report();
  EXPECT_EQ(r[33], 2) << "active: bit 7 clear, id in the low bits";
  EXPECT_EQ(r[37], 1);
  device->set_touches(off, off);
  device->submit();
  EXPECT_EQ(device->report()[33], 0x80 | 2) << "lifted: bit 7 set, the id kept";
}

TEST(CompositeDualSense, SensorStamps) {
  auto device = unserved();
  const auto stamp_in_report = [&] {
    const auto r = device->report();
    return std::uint32_t{r[28]} | (std::uint32_t{r[29]} << 8) | (std::uint32_t{r[30]} << 16) |
           (std::uint32_t{r[31]} << 24);
  };
  device->clear_motion(false);
  EXPECT_EQ(device->sensor_timestamp(), 0u) << "no motion yet: nothing happens";
  device->push_motion(1'000'000'000, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(device->sensor_timestamp(), 1u) << "the first sample restarts at 0, then steps 1";
  device->push_motion(1'004'000'000, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(device->sensor_timestamp(), 1u + 12000u) << "4 ms in units of 1/3 µs";
  device->push_motion(1'004'000'000, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(device->sensor_timestamp(), 12002u) << "an equal time steps 1";
  device->push_motion(1'100'000'000, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(device->sensor_timestamp(), 12003u) << "a gap over 50 ms steps 1";
  device->push_motion(1'000'000'000, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(device->sensor_timestamp(), 12004u) << "time going back steps 1";
  device->clear_motion(true);
  EXPECT_EQ(device->sensor_timestamp(), 12005u);
  device->push_motion(1'001'000'000, {0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(device->sensor_timestamp(), 12006u) << "after a held state a sample steps 1";
  device->submit();
  EXPECT_EQ(stamp_in_report(), 12006u);
  // The 32-bit stamp wraps.
  std::uint32_t before = device->sensor_timestamp();
  for (std::uint64_t t = 1'041'000'000;; t += 40'000'000) {
    device->push_motion(t, {0, 0, 0}, {0, 0, 1});
    if (device->sensor_timestamp() < before) break;
    ASSERT_EQ(device->sensor_timestamp() - before, 120'000u);
    before = device->sensor_timestamp();
  }
  EXPECT_EQ(device->sensor_timestamp(), static_cast<std::uint32_t>(before + 120'000u));
}

TEST(CompositeDualSense, HostRecordFilter) {
  using usbip::OutputReport;
  std::vector<std::uint8_t> request(22, 0);
  request[0] = 6, request[1] = 4, request[4] = 8;
  std::vector<std::uint8_t> bad_request = request;
  bad_request[21] = 1;
  struct Case {
    std::vector<OutputReport> records;
    std::size_t kept;
    std::uint8_t state, event;
  };
  const std::vector<std::uint8_t> confirm = {6, 2, 1, 1, 0};
  const Case cases[] = {
      {{{2, false, {1, 2, 3}}, {2, true, {1}}, {5, false, {1}}}, 1, 0, 2},
      {{{0x80, true, request}}, 0, 1, 2},
      {{{0x80, true, request}, {0x80, true, confirm}}, 0, 1, 1},
      {{{0x80, true, bad_request}}, 0, 0, 0},
      {{{0x80, true, request}, {0x80, true, {6, 2, 0, 1, 0}}}, 0, 1, 0},
      {{{0x80, true, request}, {0x80, true, {6, 2, 1, 1}}}, 0, 1, 2},  // too short
      {{{0x80, true, request}, {0x80, true, {6, 2, 2, 1, 0}}}, 0, 1, 2},
      {{{0x80, false, request}}, 0, 0, 2},  // not a feature report
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    HostRecordFilter f;
    std::vector<std::span<const std::uint8_t>> kept;
    f.filter(cases[i].records, kept);
    EXPECT_EQ(kept.size(), cases[i].kept) << i;
    EXPECT_EQ(f.request_state, cases[i].state) << i;
    EXPECT_EQ(f.request_event, cases[i].event) << i;
  }
}

TEST(CompositeDualSense, RumbleFlags) {
  std::vector<std::uint8_t> p38(38, 0), p48(48, 0);
  EXPECT_FALSE(rumble_flags_of(p38)) << "short, no rumble bits";
  EXPECT_EQ(rumble_flags_of(p48), 0u) << "long reports always count";
  p38[0] = 0x03, p38[2] = 0x10, p38[3] = 0x20;
  EXPECT_EQ(rumble_flags_of(p38), 0x20100003u);
  p48[0] = 0x01, p48[38] = 0x04, p48[2] = 0xFF;
  EXPECT_EQ(rumble_flags_of(p48), 0x00FF0401u);
  EXPECT_FALSE(rumble_flags_of(std::vector<std::uint8_t>{3, 0, 0}));
  EXPECT_EQ(rumble_flags_of(std::vector<std::uint8_t>{2, 0, 0, 0}), 2u);
}

TEST(CompositeDualSense, PollWithoutRecordsReportsTheEmptyHaptics) {
  auto device = unserved();
  const auto values = device->poll_feedback();
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(values[4].name, "hd_l_amp");
  EXPECT_EQ(values[4].value.as_f32(), 0.0f);
  EXPECT_EQ(values[7].name, "hd_r_freq");
  EXPECT_EQ(device->feedback_sequence(), 0u);
  EXPECT_EQ(device->take_host_request_event(), 2);
}

// The composite over the stand-in host controller and the process's USB/IP server.
class CompositeHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "platform-sim");
    nodes_ = pp::open_device_nodes(dir_.context());
    io_ = pp::open_device_io(dir_.context());
  }
  void install() {
    std::ofstream(dir_.path() / "platform-sim" / "device-nodes.json")
        << R"({"interfaces": [{"path": "\\\\?\\ROOT#USB#0000#{b4030c06-dc5f-4fcc-87eb-e5515a0935c0}", )"
        << R"("class": "{B4030C06-DC5F-4FCC-87EB-E5515A0935C0}", "present": true}]})";
  }
  CompositeDualSense::Host host() { return {nodes_, io_}; }

  pp::testing::ScratchDir dir_{"composite"};
  std::shared_ptr<pp::DeviceNodes> nodes_;
  std::shared_ptr<pp::DeviceIo> io_;
};

TEST_F(CompositeHostTest, RefusedWithoutTheHostController) {
  auto none =
      CompositeDualSense::create("pivora.dualsense", dualsense_composite_profile(), {}, host());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kVhciMissing);
  install();
  auto bad = CompositeDualSense::create("pivora.dualsense", "{}", {}, host());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid DualSense profile");
}

TEST_F(CompositeHostTest, AttachedUntilDropped) {
  install();
  auto device = CompositeDualSense::create("pivora.dualsense.test", dualsense_composite_profile(),
                                           {}, host());
  ASSERT_TRUE(device) << device.error();
  EXPECT_TRUE((*device)->is_connected());
  EXPECT_TRUE((*device)->is_usb_connected());
  (*device)->reset();
  device->reset();
  // Dropping detached port 1: the controller no longer knows it.
  auto again = usbip::vhci_detach(*nodes_, *io_, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().render(), "usbip-win2 detach failed: 0x00000490");
}

}  // namespace
}  // namespace tavix::virtual_devices
