#include "platform/sim/hidhide_sim.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scratch_dir.h"

namespace pivora::platform::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kReadWrite = kGenericRead | kGenericWrite;
constexpr std::uint32_t kShare = kShareRead | kShareWrite;

class HidHideSim : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "platform-sim");
    io_ = open_device_io(Context(dir_));
  }
  void write_state(const std::string& json) { std::ofstream(hidhide_state_path(dir_)) << json; }

  testing::ScratchDir scratch_{"hidhide_sim"};
  const std::filesystem::path& dir_ = scratch_.path();
  std::unique_ptr<DeviceIo> io_;
};

TEST_F(HidHideSim, ExistsOnlyWhenInstalled) {
  EXPECT_EQ(io_->open("\\\\.\\HidHide", kGenericRead, kShare).error(), kErrorFileNotFound);
  write_state(R"({"installed": false})");
  EXPECT_EQ(io_->open("\\\\.\\HidHide", kGenericRead, kShare).error(), kErrorFileNotFound);
  write_state(R"({"installed": true})");
  EXPECT_TRUE(io_->open("\\\\.\\hidhide", kGenericRead, kShare).has_value());
}

TEST_F(HidHideSim, Controls) {
  write_state(R"({"installed": true, "active": true, "hidden_devices": ["A"]})");
  auto device = io_->open("\\\\.\\HidHide", kReadWrite, kShare);
  ASSERT_TRUE(device.has_value());
  DeviceHandle& d = **device;
  // The size query answers "more data" with the size; a large enough buffer gets the list.
  EXPECT_EQ(d.control_sized(0x80016008, {}, {}), (ControlResult{kErrorMoreData, 6}));
  Bytes out(8, 0xEE);
  EXPECT_EQ(d.control(0x80016008, {}, out), 6u);
  EXPECT_EQ(out, (Bytes{'A', 0, 0, 0, 0, 0, 0xEE, 0xEE}));
  Bytes flag(1);
  EXPECT_EQ(d.control(0x80016010, {}, flag), 1u);
  EXPECT_EQ(flag[0], 1);
  EXPECT_EQ(d.control(0x80016018, {}, flag), 1u);
  EXPECT_EQ(flag[0], 0);
  // Writes.
  const Bytes list = {'X', 0, 0, 0, 'Y', 0, 0, 0, 0, 0};
  EXPECT_EQ(d.control(0x80016004, list, {}), 0u);
  EXPECT_EQ(d.control_sized(0x80016000, {}, {}), (ControlResult{kErrorMoreData, 10}));
  const Bytes off = {0};
  EXPECT_EQ(d.control(0x80016014, off, {}), 0u);
  EXPECT_EQ(d.control(0x80016010, {}, flag), 1u);
  EXPECT_EQ(flag[0], 0);
  // Refusals.
  EXPECT_EQ(d.control(0x80016014, Bytes{2}, {}).error(), kErrorInvalidParameter);
  EXPECT_EQ(d.control(0x8001600C, Bytes{'X', 0}, {}).error(), kErrorInvalidParameter);
  EXPECT_EQ(d.control(0x80016010, {}, {}).error(), kErrorInsufficientBuffer);
  EXPECT_EQ(d.control(0x80016020, {}, {}).error(), kErrorInvalidFunction);
  // One holder at a time.
  EXPECT_EQ(io_->open("\\\\.\\HidHide", kGenericRead, kShare).error(), kErrorSharingViolation);
  device->reset();
  auto reader = io_->open("\\\\.\\HidHide", kGenericRead, kShare);
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ((*reader)->control(0x80016014, off, {}).error(), kErrorAccessDenied);
}

TEST_F(HidHideSim, FaultKnobsRefuseWritesAndFailReadsAndSurviveWrites) {
  write_state(R"({"installed": true, "hidden_devices": ["A"],
                  "faults": {"refuse_writes": ["device_list", "active"], "fail_reads": ["inverse"]}})");
  auto device = io_->open("\\\\.\\HidHide", kReadWrite, kShare);
  ASSERT_TRUE(device.has_value());
  DeviceHandle& d = **device;
  Bytes flag(1);
  EXPECT_EQ(d.control(0x80016018, {}, flag).error(), kErrorGenFailure);
  EXPECT_EQ(d.control(0x80016010, {}, flag), 1u);
  EXPECT_EQ(d.control(0x8001600C, Bytes{'X', 0, 0, 0}, {}).error(), kErrorAccessDenied);
  EXPECT_EQ(d.control(0x80016014, Bytes{1}, {}).error(), kErrorAccessDenied);
  EXPECT_EQ(d.control(0x80016004, Bytes{'X', 0, 0, 0}, {}), 0u);  // applications still written
  Bytes out(16);
  EXPECT_EQ(d.control(0x80016008, {}, out), 6u);  // the list is unchanged
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(d.control(0x8001600C, Bytes{'X', 0, 0, 0}, {}).error(), kErrorAccessDenied);
}

}  // namespace
}  // namespace pivora::platform::sim
