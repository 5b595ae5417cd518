#include "engine/input_device.h"

#include <gtest/gtest.h>

#include "engine/sdl_input.h"
#include "pivora/platform/device_nodes.h"
#include "platform/sim/device_nodes_sim.h"
#include "tavix/devices/testing.h"

namespace pivora::engine {
namespace {

using nlohmann::json;
namespace testing = tavix::devices::testing;

constexpr char kHidClass[] = "{4D1E55B2-F16F-11CF-88CB-001111000030}";

// One interface whose node sits on a chain of parents, nearest first.
json chain_table(const std::string& path, const std::vector<std::string>& chain) {
  json nodes = json::array();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    json n = {{"id", chain[i]}};
    if (i + 1 < chain.size()) n["parent"] = chain[i + 1];
    nodes.push_back(n);
  }
  return {{"nodes", nodes},
          {"interfaces", {{{"path", path}, {"class", kHidClass}, {"instance_id", chain[0]}}}}};
}

TEST(InputDevice, OriginFromTheNodeChain) {
  const auto dir = testing::fresh_dir("origin");
  auto nodes = pivora::platform::open_device_nodes(pivora::platform::Context(dir));
  const std::string path = "\\\\?\\HID#VID_054C&PID_0CE6#1";
  struct Case {
    const char* what;
    std::vector<std::string> chain;
    DeviceOrigin origin;
  };
  const Case cases[] = {
      {"bluetooth pad under a USB radio",
       {"HID\\{00001124}_VID&0002054C\\8&1", "BTHENUM\\{00001124}\\7&2", "BTH\\MS_BTHBRB\\6&3",
        "USB\\VID_8087&PID_0A2B\\5&4", "USB\\ROOT_HUB30\\4&5", "PCI\\VEN_8086&DEV_A36D\\3&6"},
       DeviceOrigin::Physical},
      {"the same chain cut before the root hub",
       {"HID\\{00001124}_VID&0002054C\\8&1", "BTHENUM\\{00001124}\\7&2", "BTH\\MS_BTHBRB\\6&3",
        "USB\\VID_8087&PID_0A2B\\5&4"},
       DeviceOrigin::Unknown},
      {"root hub but no system bus",
       {"HID\\VID_054C\\1", "USB\\ROOT_HUB30\\4&5"},
       DeviceOrigin::Unknown},
      {"HIDMaestro keyboard device above a root hub",
       {"HID\\X\\1", "SWD\\HIDMAESTRO_KBM\\1", "USB\\ROOT_HUB30\\4&5", "PCI\\VEN_1\\3&6"},
       DeviceOrigin::Virtual},
      {"ViGEm pad",
       {"HID\\X\\1", "ROOT\\VIGEMBUS\\0000", "ACPI\\PNP0A08\\0"},
       DeviceOrigin::Virtual},
      {"own virtual serial",
       {"HID\\X\\1", "USB\\VID_1209&PID_F1E1\\TV0123456789AB", "USB\\ROOT_HUB30\\4&5", "PCI\\V\\1"},
       DeviceOrigin::Virtual},
      {"13-character last component",
       {"HID\\X\\1", "USB\\VID_1209&PID_F1E1\\TV0123456789A", "USB\\ROOT_HUB30\\4&5", "PCI\\V\\1"},
       DeviceOrigin::Physical},
  };
  for (const Case& c : cases) {
    testing::write_device_table(dir, chain_table(path, c.chain));
    EXPECT_EQ(classify_origin(nodes.get(), path, false), c.origin) << c.what;
  }
  EXPECT_EQ(classify_origin(nodes.get(), "XInput#0", false), DeviceOrigin::Unknown);
  EXPECT_EQ(classify_origin(nodes.get(), "\\\\?\\hid#unknown", false), DeviceOrigin::Unknown);
  EXPECT_EQ(classify_origin(nodes.get(), "XInput#0", true), DeviceOrigin::Virtual);
  EXPECT_EQ(classify_origin(nullptr, path, false), DeviceOrigin::Unknown);
  std::filesystem::remove_all(dir);
}

TEST(InputDevice, AControllerPluggedIntoTheSimulatedMachineIsPhysical) {
  // The scripted pad that the demo plugs in: the automatic choice of a controller takes only
  // physical ones, so an unknown origin here leaves a new user without a controller.
  const auto dir = testing::fresh_dir("plugged");
  const std::string path =
      R"(\\?\HID#VID_054C&PID_0CE6&MI_03#8&2b1c53a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
  ASSERT_TRUE(pivora::platform::sim::plug_hid_controller(dir, path));
  // A second pad shares the host controller and root hub.
  ASSERT_TRUE(pivora::platform::sim::plug_hid_controller(
      dir,
      R"(\\?\HID#VID_054C&PID_09CC&MI_03#8&1d2e3f4&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"));
  auto nodes = pivora::platform::open_device_nodes(pivora::platform::Context(dir));
  EXPECT_EQ(classify_origin(nodes.get(), path, false), DeviceOrigin::Physical);
  std::filesystem::remove_all(dir);
}

TEST(InputDevice, Hex64Paths) {
  const std::string hex64(64, 'a');
  EXPECT_TRUE(is_hex64_path(hex64));
  EXPECT_TRUE(is_hex64_path(std::string(32, 'F') + std::string(32, '0')));
  EXPECT_FALSE(is_hex64_path(hex64.substr(1)));
  EXPECT_FALSE(is_hex64_path(hex64 + "a"));
  EXPECT_FALSE(is_hex64_path(hex64.substr(1) + "g"));
  EXPECT_FALSE(is_hex64_path(""));
}

TEST(InputDevice, ListCarriesSdlFactsOriginAndContainer) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  testing::stub_control({{"cmd", "reset"}});
  const std::string hex64(64, 'c');
  const auto kept = testing::add_stub_pad(
      {{"name", "Kept"}, {"path", hex64}, {"container_id", "{abc}"}, {"buttons", {0, 20, 25}}});
  const auto dropped = testing::add_stub_pad(
      {{"name", "Dropped"}, {"path", hex64 + "0"}, {"container_id", "{abc}"}});
  const auto stick =
      testing::add_stub_pad({{"name", "Stick"}, {"gamepad", false}, {"buttons", {0}}});
  const auto virt = testing::add_stub_pad({{"name", "Virtual"}, {"virtual", true}});
  testing::FakeClock clock;
  auto input = load_sdl(testing::sdl_library_path(), {.clock = &clock, .device_nodes = nullptr});
  ASSERT_TRUE(input.has_value()) << input.error().render();
  const auto list = input->list_devices();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 4u);
  const InputDevice& k = (*list)[0];
  EXPECT_EQ(k.id, kept);
  EXPECT_EQ(k.container_id, "{abc}");
  EXPECT_EQ(k.buttons, (std::vector<std::string>{"south", "touchpad", "misc6"}));
  EXPECT_EQ(k.origin, DeviceOrigin::Unknown);
  EXPECT_EQ((*list)[1].id, dropped);
  EXPECT_FALSE((*list)[1].container_id.has_value());
  const InputDevice& s = (*list)[2];
  EXPECT_EQ(s.id, stick);
  EXPECT_FALSE(s.gamepad);
  EXPECT_TRUE(s.buttons.empty());
  EXPECT_FALSE(s.open_error.has_value());
  EXPECT_EQ((*list)[3].id, virt);
  EXPECT_EQ((*list)[3].origin, DeviceOrigin::Virtual);
  EXPECT_EQ(device_origin_text((*list)[3].origin), "virtual");
  testing::stub_control({{"cmd", "reset"}});
}

}  // namespace
}  // namespace pivora::engine
