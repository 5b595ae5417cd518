#include "hidmaestro_output/helper_devices.h"

#include <gtest/gtest.h>

#include "hidmaestro_output/helper_models.h"
#include "hidmaestro_output/testing/helper_sims.h"
#include "tavix/hidmaestro/registry.h"

namespace pivora::hidmaestro_output {
namespace {

namespace hm = tavix::hidmaestro;
using namespace std::chrono_literals;

class HelperDevicesTest : public testing::HelperSims {};

TEST_F(HelperDevicesTest, BuiltInModelsParse) {
  struct Case {
    std::string_view text;
    std::string_view id;
    std::uint16_t vid, pid;
    std::uint64_t report_size;
  };
  const Case cases[] = {
      {keyboard_model_text(), "hm-keyboard", 0x1209, 0xF1E1, 18},
      {mouse_model_text(), "hm-mouse", 0x1209, 0xF1E6, 7},
      {xbox360_model_text(), "xbox360", 0x045E, 0x02FF, 12},
      {dualshock4_model_text(), "dualshock-4-v2", 0x054C, 0x09CC, 64},
      {*dualshock4_compat_model_text(), "dualshock-4-v2", 0x054C, 0x05C4, 64},
  };
  for (const Case& c : cases) {
    auto model = hm::parse_model_profile(c.text);
    ASSERT_TRUE(model.has_value()) << c.id << ": " << model.error().display();
    EXPECT_EQ(model->id, c.id);
    EXPECT_EQ(model->vid, c.vid);
    EXPECT_EQ(model->pid, c.pid);
    EXPECT_EQ(model->input_report_size, c.report_size);
    // The descriptors lay out the reports they are said to carry.
    EXPECT_EQ((model->layout.total_bits + 7) / 8 + (model->layout.report_id != 0 ? 1 : 0),
              c.report_size)
        << c.id;
  }
  EXPECT_EQ(dualshock4_compat_model_text()->data(), dualshock4_compat_model_text()->data());
  EXPECT_EQ(pad_model_text(records::GamepadTarget::dualsense).error(), "手柄输出类型无效");
}

TEST_F(HelperDevicesTest, KeyboardMousePadLifeCycle) {
  HelperDevices devices;
  ASSERT_TRUE(create_keyboard_and_mouse(services_, devices));
  ASSERT_TRUE(configure_pad(services_, devices, records::GamepadTarget::xbox_360));
  const records::output_helper::Devices d = describe_devices(devices);
  EXPECT_EQ(d.keyboard, 0u);
  EXPECT_EQ(d.mouse, 1u);
  EXPECT_EQ(d.pad, 2u);
  ASSERT_EQ(d.protected_devices.size(), 4u);
  EXPECT_TRUE(d.protected_devices[0].starts_with("SWD\\HIDMAESTRO_KBM\\PV"));
  EXPECT_TRUE(d.protected_devices[1].starts_with("SWD\\HIDMAESTRO_KBM\\PV"));
  EXPECT_EQ(d.protected_devices[2], devices.pad->instance_id());
  EXPECT_EQ(d.protected_devices[3], *devices.pad->companion_instance_id());
  EXPECT_EQ(xinput_checks_, std::vector<std::string>{d.protected_devices[3]});
  EXPECT_EQ(devices.keyboard->model().name, "Pivora Virtual Keyboard");
  EXPECT_EQ(devices.mouse->model().product_string, "Pivora Virtual Mouse");
  EXPECT_EQ(devices.pad->model().name, "Xbox 360 Controller");
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(hm::owner_pipe_exists(*pipes_, i)) << i;
  EXPECT_EQ(identity_keys().size(), 3u);
  for (const auto& id : d.protected_devices) EXPECT_TRUE(node_present(id)) << id;

  devices.release();
  for (const auto& id : d.protected_devices) EXPECT_FALSE(node_present(id)) << id;
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_FALSE(hm::owner_pipe_exists(*pipes_, i)) << i;
  EXPECT_EQ(identity_keys().size(), 0u);
  // Each device's last report is its neutral one.
  EXPECT_EQ(driver_.last_report(0), std::vector<std::uint8_t>(18, 0));
  EXPECT_EQ(driver_.last_report(1), std::vector<std::uint8_t>(7, 0));
}

TEST_F(HelperDevicesTest, IndexSkipsUsedAndLiveIndices) {
  HelperDevices devices;
  ASSERT_TRUE(create_keyboard_and_mouse(services_, devices));
  // Another HIDMaestro client holds index 2.
  auto other =
      platform::open_named_pipes(dir_.context())->create_admin_pipe("HIDMaestroOwner2", "");
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(configure_pad(services_, devices, records::GamepadTarget::dualshock_4));
  EXPECT_EQ(devices.pad->index(), 3u);
  // Presented with the first DualShock 4's product id.
  EXPECT_EQ(devices.pad->model().pid, 0x05C4);
  EXPECT_EQ(hm::read_dword(*registry_, hm::controller_key_name(3), "ProductId"), 0x05C4u);
  EXPECT_FALSE(devices.pad->companion_instance_id().has_value());
}

TEST_F(HelperDevicesTest, NoIndexLeft) {
  auto other = platform::open_named_pipes(dir_.context());
  std::vector<std::unique_ptr<platform::PipeHandle>> held;
  for (std::uint32_t i = 0; i < 4096; ++i) {
    auto pipe = other->create_admin_pipe("HIDMaestroOwner" + std::to_string(i), "");
    ASSERT_TRUE(pipe.has_value());
    held.push_back(std::move(*pipe));
  }
  HelperDevices devices;
  auto created = create_keyboard_and_mouse(services_, devices);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().render(), "没有可用的 HIDMaestro 控制器索引");
  EXPECT_EQ(identity_keys().size(), 0u);
}

TEST_F(HelperDevicesTest, ReconfiguringThePad) {
  HelperDevices devices;
  ASSERT_TRUE(create_keyboard_and_mouse(services_, devices));
  ASSERT_TRUE(configure_pad(services_, devices, records::GamepadTarget::xbox_360));
  const std::string first = devices.pad->instance_id();
  const std::string first_companion = *devices.pad->companion_instance_id();
  // The same target again: the old pad goes before the new one is made.
  ASSERT_TRUE(configure_pad(services_, devices, records::GamepadTarget::xbox_360));
  EXPECT_NE(devices.pad->instance_id(), first);
  EXPECT_FALSE(node_present(first));
  EXPECT_FALSE(node_present(first_companion));
  EXPECT_EQ(devices.pad_target, records::GamepadTarget::xbox_360);
  // None and DualSense leave no pad.
  for (records::GamepadTarget target :
       {records::GamepadTarget::none, records::GamepadTarget::dualsense}) {
    ASSERT_TRUE(configure_pad(services_, devices, records::GamepadTarget::dualshock_4));
    const std::string pad = devices.pad->instance_id();
    ASSERT_TRUE(configure_pad(services_, devices, target));
    EXPECT_EQ(devices.pad, nullptr);
    EXPECT_FALSE(node_present(pad));
    const records::output_helper::Devices d = describe_devices(devices);
    EXPECT_EQ(d.pad, std::nullopt);
    EXPECT_EQ(d.protected_devices.size(), 2u);
  }
}

TEST_F(HelperDevicesTest, FailedCreationLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    records::GamepadTarget target;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"driver reports configuration errors",
       [&] {
         driver_.knobs.hid_error = 7;
         driver_.knobs.xinput_error = 2;
       },
       records::GamepadTarget::xbox_360, "HIDMaestro 配置失败：HID 7 / XInput 2"},
      {"driver never serves", [&] { driver_.knobs.serve = false; },
       records::GamepadTarget::dualshock_4, "HIDMaestro 驱动未完成版本握手或输出释放保护未就绪"},
      {"no main package",
       [&] { std::filesystem::remove(dir_.path() / "platform-sim/windows/INF/oem3.inf"); },
       records::GamepadTarget::dualshock_4, "Missing HIDMaestro INF"},
      {"no companion package",
       [&] { std::filesystem::remove(dir_.path() / "platform-sim/windows/INF/oem4.inf"); },
       records::GamepadTarget::xbox_360, "Missing XInput companion INF"},
      {"device node refused", [&] { faults(R"({"SetupDiCreateDeviceInfoW": 5})"); },
       records::GamepadTarget::dualshock_4, "SetupDiCreateDeviceInfoW failed (err 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    faults("{}");
    driver_.knobs.serve = true;
    driver_.knobs.hid_error = 0;
    driver_.knobs.xinput_error = 0;
    c.arrange();
    ASSERT_TRUE(driver_.settle());
    HelperDevices devices;
    auto configured = configure_pad(services_, devices, c.target);
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().render(), c.error);
    EXPECT_EQ(devices.pad, nullptr);
    EXPECT_EQ(identity_keys().size(), 0u);
    EXPECT_FALSE(hm::owner_pipe_exists(*pipes_, 0));
    EXPECT_TRUE(hm::scan_hidmaestro_nodes(machine_).empty());
    // The index is free again.
    EXPECT_TRUE(hm::claim_controller_index(*pipes_, 0).has_value());
  }
}

}  // namespace
}  // namespace pivora::hidmaestro_output
