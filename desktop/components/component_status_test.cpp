#include "desktop/components/component_status.h"

#include <gtest/gtest.h>

#include "desktop/components/recovery_rules.h"
#include "desktop/components/testing/component_fixture.h"
#include "desktop/components/testing/lease_holder.h"
#include "platform/testing/runtime_dir.h"

namespace pivora::desktop::components {
namespace {

using nlohmann::json;
using testing::ComponentFixture;

constexpr char kXbox[] = "HID\\VID_045E&PID_0B12&IG_00\\7&3";
constexpr char kXboxCompanion[] = "USB\\VID_045E&PID_0B12&MI_00\\6&2";
constexpr char kDualSense[] = "HID\\VID_054C&PID_0CE6&MI_03\\7&1";
constexpr char kDualSenseBase[] = "USB\\VID_054C&PID_0CE6\\5&2";

const json kNodes = json::parse(R"([
  {"id": "USB\\VID_045E&PID_0B12\\3&1"},
  {"id": "USB\\VID_045E&PID_0B12&MI_00\\6&2", "parent": "USB\\VID_045E&PID_0B12\\3&1"},
  {"id": "HID\\VID_045E&PID_0B12&IG_00\\7&3", "parent": "USB\\VID_045E&PID_0B12&MI_00\\6&2",
   "device_desc": "Xbox pad", "friendly_name": "Xbox Wireless"},
  {"id": "USB\\VID_054C&PID_0CE6\\5&2"},
  {"id": "HID\\VID_054C&PID_0CE6&MI_03\\7&1", "parent": "USB\\VID_054C&PID_0CE6\\5&2",
   "compatible_ids": ["HID_DEVICE_UP:0001_U:0005"], "device_desc": "DualSense"}
])");

class ComponentStatusTest : public ::testing::Test {
 protected:
  ComponentStatusTest() : f_("component_status"), runtime_(f_.data_dir()) {
    engine_ = f_.context().engine_executable().value();
    native_ = "\\Device" + std::filesystem::canonical(engine_).string();
    std::replace(native_.begin(), native_.end(), '/', '\\');
    f_.write_sim("device-nodes.json", {{"nodes", kNodes}});
  }
  void install_hidhide(bool active, bool inverse, std::vector<std::string> hidden,
                       std::vector<std::string> apps) {
    f_.install_cli();
    f_.write_sim("services.json", {{"services", {{{"name", "HidHide"}, {"state", "running"}}}}});
    f_.write_hidhide(active, inverse, hidden, apps);
  }
  void record(const RecoveryRules& rules) {
    ASSERT_TRUE(write_recovery_rules(f_.context(), rules).has_value());
  }
  ComponentStatus status(std::optional<records::VisibilityStatus> visibility = std::nullopt) {
    auto got = component_status(f_.context(), visibility);
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(ComponentStatus{});
  }

  ComponentFixture f_;
  platform::testing::RuntimeDir runtime_;
  std::filesystem::path engine_;
  std::string native_;
};

TEST_F(ComponentStatusTest, AFullStatusByteForByte) {
  install_hidhide(true, false, {kXboxCompanion, kDualSense}, {native_});
  f_.write_sim(
      "services.json",
      {{"services",
        {{{"name", "HidHide"}, {"state", "running"}}, {{"name", "ViGEmBus"}, {"state", 1}}}}});
  f_.write_sim("installer-products.json",
               {{"products",
                 {{{"code", "{11111111-2222-3333-4444-555555555555}"},
                   {"upgrade_codes", {"{8822CC70-E2A5-4CB7-8F14-E27101150A1D}"}},
                   {"name", "HidHide"}}}}});
  record({{{kDualSense, {kDualSense}}}, {}, {kDualSense, "HID\\GONE\\1"}});
  std::string engine_text = engine_.string();
  std::string escaped;
  for (const char c : engine_text) escaped += c == '/' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(status().serialize(),
            R"({"supported":true,"hidhide":{"status":"running","error":null},)"
            R"("vigem":{"status":"stopped","error":null},)"
            R"("hidmaestro":{"status":"missing","error":null},)"
            R"("usbip":{"status":"missing","error":null},)"
            R"("uninstallMethods":{"hidhide":"direct","vigem":"windows"},)"
            R"("cliAvailable":true,"controlAvailable":true,"hidhideSession":false,)"
            R"("cloakEnabled":true,"inverse":false,"engineAllowed":true,)"
            R"("enginePath":")" +
                escaped +
                R"(","hiddenCount":2,"managedCount":2,"devices":[)"
                R"({"id":"HID\\VID_045E&PID_0B12&IG_00\\7&3","name":"Xbox Wireless",)"
                R"("description":"Xbox Wireless","listed":true,"managed":false,)"
                R"("xinputAvailable":true,"sharedFunctions":0},)"
                R"({"id":"HID\\VID_054C&PID_0CE6&MI_03\\7&1","name":"DualSense",)"
                R"("description":"DualSense","listed":true,"managed":true,)"
                R"("xinputAvailable":false,"sharedFunctions":0}],"error":null})");
}

TEST_F(ComponentStatusTest, HidHideMissingStillCountsRecordedPaths) {
  record({{}, {}, {"HID\\A\\1", "HID\\B\\1"}});
  const auto got = status();
  EXPECT_EQ(got.hidhide, (ComponentState{"missing", std::nullopt}));
  EXPECT_FALSE(got.cli_available);
  EXPECT_FALSE(got.control_available);
  EXPECT_TRUE(got.devices.empty());
  EXPECT_EQ(got.managed_count, 2u);
  EXPECT_EQ(got.uninstall_methods, UninstallMethods{});
}

TEST_F(ComponentStatusTest, InverseModeNeverAllowsTheEngine) {
  install_hidhide(true, true, {}, {native_});
  const auto got = status();
  EXPECT_EQ(got.hidhide.status, "configuration");
  EXPECT_TRUE(got.inverse);
  EXPECT_TRUE(got.control_available);
  EXPECT_FALSE(got.engine_allowed);
}

TEST_F(ComponentStatusTest, AnEngineSessionReadsNoDriverState) {
  install_hidhide(true, false, {kDualSense}, {native_});
  const auto got = status(records::VisibilityStatus{true, true, {kDualSense}, std::nullopt});
  EXPECT_EQ(got.hidhide.status, "running");
  EXPECT_TRUE(got.hidhide_session);
  EXPECT_FALSE(got.control_available);
  EXPECT_FALSE(got.cloak_enabled);
  EXPECT_FALSE(got.engine_allowed);
  EXPECT_EQ(got.hidden_count, 0u);
  EXPECT_TRUE(got.devices.empty());
  // Another holder of the mapping lease is a session too.
  testing::LeaseHolder holder(f_.data_dir());
  const auto busy = status();
  EXPECT_EQ(busy.hidhide.status, "busy");
  EXPECT_TRUE(busy.hidhide_session);
  EXPECT_FALSE(busy.control_available);
}

TEST_F(ComponentStatusTest, ACompanionAloneOnTheListIsListed) {
  install_hidhide(false, false, {"usb\\vid_045e&pid_0b12&mi_00\\6&2"}, {});
  const auto got = status();
  ASSERT_EQ(got.devices.size(), 2u);
  EXPECT_TRUE(got.devices[0].listed);
  EXPECT_FALSE(got.devices[1].listed);
  EXPECT_FALSE(got.engine_allowed);
  // A base container on the list marks its controller too.
  install_hidhide(false, false, {kDualSenseBase}, {});
  EXPECT_TRUE(status().devices.at(1).listed);
}

TEST_F(ComponentStatusTest, AFailingEnumerationKeepsTheRest) {
  install_hidhide(true, false, {}, {native_});
  f_.write_sim("faults.json", {{"SetupDiEnumDeviceInfo", 1167}});
  const auto got = status();
  EXPECT_EQ(got.error, "Windows device enumeration failed: 1167");
  EXPECT_TRUE(got.devices.empty());
  EXPECT_TRUE(got.control_available);
  EXPECT_TRUE(got.engine_allowed);
}

TEST_F(ComponentStatusTest, OnlyThePathAndTheRulesFailTheCall) {
  testing::write_file(f_.data_dir() / kRecoveryRulesFile, "{\"apps\":1}");
  EXPECT_EQ(component_status(f_.context(), std::nullopt).error().rfind(kRecoveryRulesUnreadable, 0),
            0u);
  f_.context().engine_executable = []() -> PathResult<std::filesystem::path> {
    return std::unexpected("no resource folder");
  };
  EXPECT_EQ(component_status(f_.context(), std::nullopt).error(), "no resource folder");
}

}  // namespace
}  // namespace pivora::desktop::components
