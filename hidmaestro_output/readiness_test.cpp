#include "hidmaestro_output/readiness.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scratch_dir.h"

namespace pivora::hidmaestro_output {
namespace {

namespace hm = tavix::hidmaestro;
using Kind = DriverState::Kind;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

class DriverReadiness : public ::testing::Test {
 protected:
  void package(const std::string& folder) {
    std::filesystem::create_directories(store_.store_folder() / folder);
  }
  void inf(const std::string& name, std::string_view text) {
    std::filesystem::create_directories(store_.inf_folder());
    std::ofstream(store_.inf_folder() / name, std::ios::binary) << text;
  }
  void both_packages() {
    package("hidmaestro.inf_amd64_1");
    package("hidmaestro_xusb.inf_amd64_2");
  }
  std::string expected() { return *hm::inf_driver_version(bundled_driver_inf()); }

  platform::testing::ScratchDir dir_{"driver_readiness"};
  hm::DriverStore store_{dir_.path() / "windows"};
};

TEST_F(DriverReadiness, TheFourStates) {
  EXPECT_EQ(hidmaestro_driver_state(store_), (DriverState{Kind::missing, std::nullopt}));
  EXPECT_EQ(ensure_hidmaestro_driver_ready(store_).error().message, kDriverMissing);

  package("hidmaestro_xusb.inf_amd64_2");
  EXPECT_EQ(hidmaestro_driver_state(store_), (DriverState{Kind::partial, kDriverPartial}));
  EXPECT_EQ(ensure_hidmaestro_driver_ready(store_).error().message, kDriverPartial);

  package("hidmaestro.inf_amd64_1");
  inf("oem3.inf", "; HIDMaestro\nDriverVer=01/01/2025," + expected() + "\n");
  inf("oem4.inf", "; HIDMaestro HMXInput.dll\nDriverVer=01/01/2025,0.0.0.1\n");
  const DriverState incompatible = hidmaestro_driver_state(store_);
  EXPECT_EQ(incompatible.kind, Kind::incompatible);
  const std::string mismatch = "HIDMaestro 驱动版本不匹配（需要 " + expected() +
                               "，检测到 0.0.0.1）；请使用对应版本，避免影响其他应用";
  EXPECT_EQ(incompatible.message, mismatch) << "the companion's version is named";
  EXPECT_EQ(ensure_hidmaestro_driver_ready(store_).error().message, mismatch);

  inf("oem4.inf", "; HIDMaestro HMXInput.dll\ndriverver = 02/02/2025, " + expected() + " ; ok\n");
  EXPECT_EQ(hidmaestro_driver_state(store_), (DriverState{Kind::running, std::nullopt}));
  EXPECT_TRUE(ensure_hidmaestro_driver_ready(store_));
  EXPECT_EQ(driver_state_name(Kind::incompatible), "incompatible");
}

TEST_F(DriverReadiness, VersionChecks) {
  both_packages();
  struct Case {
    std::string main_inf;  // empty: not published
    std::string bundled;
    std::string error;  // empty: passes
  };
  const std::string right = "; HIDMaestro\nDriverVer=01/01/2025,1.2.3.4\n";
  const Case cases[] = {
      {right, "DriverVer=05/05/2025,1.2.3.4", ""},
      {right, "no version here", "Invalid bundled driver version"},
      {"", "DriverVer=05/05/2025,1.2.3.4", "HIDMaestro 驱动 INF 缺失"},
      {"; HIDMaestro without a version\n", "DriverVer=05/05/2025,1.2.3.4",
       "无法读取 HIDMaestro 驱动版本"},
      {right, "DriverVer=05/05/2025,1.2.3.40",
       "HIDMaestro 驱动版本不匹配（需要 1.2.3.40，检测到 "
       "1.2.3.4）；请使用对应版本，避免影响其他应用"},
  };
  inf("oem9.inf", "; HIDMaestro xusbmode\nDriverVer=01/01/2025,1.2.3.4\n");
  for (const Case& c : cases) {
    std::filesystem::remove(store_.inf_folder() / "oem3.inf");
    if (!c.main_inf.empty()) inf("oem3.inf", c.main_inf);
    const auto r = check_driver_version(store_, bytes(c.bundled));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.bundled;
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  std::filesystem::remove(store_.inf_folder() / "oem9.inf");
  EXPECT_EQ(check_driver_version(store_, bytes("DriverVer=05/05/2025,1.2.3.4")).error().message,
            "HIDMaestro 驱动 INF 缺失")
      << "the companion's file is needed too";
}

TEST(XInputReadiness, CompanionNodeStates) {
  struct Case {
    bool started;
    std::uint32_t problem;
    std::uint64_t own, children;
    const char* error;  // null: ready
  };
  const Case cases[] = {
      {true, 0, 1, 0, nullptr},
      {true, 0, 0, 2, nullptr},
      {true, 0, 0, 0,
       "虚拟 Xbox 的 XInput 接口未就绪：started=true，problem=0，本设备接口=0，子设备接口=0；"
       "请检查 HIDMaestro XInput 组件"},
      {false, 0, 1, 1,
       "虚拟 Xbox 的 XInput 接口未就绪：started=false，problem=0，本设备接口=1，子设备接口=1；"
       "请检查 HIDMaestro XInput 组件"},
      {true, 28, 1, 0,
       "虚拟 Xbox 的 XInput 接口未就绪：started=true，problem=28，本设备接口=1，子设备接口=0；"
       "请检查 HIDMaestro XInput 组件"},
  };
  for (const Case& c : cases) {
    hm::DeviceNodeStatus status;
    status.started = c.started;
    status.problem = c.problem;
    status.xinput_node = c.own;
    status.xinput_child = c.children;
    const auto r = check_xinput_ready(status);
    if (c.error == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace pivora::hidmaestro_output
