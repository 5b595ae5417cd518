#include "desktop/components/inventory.h"

#include <gtest/gtest.h>

#include "desktop/components/testing/component_fixture.h"
#include "pivora/platform/errors.h"

namespace pivora::desktop::components {
namespace {

using testing::ComponentFixture;

InventoryDevice pad(std::string path, std::string base = "", std::string description = "Pad") {
  InventoryDevice d;
  d.present = true;
  d.gaming_device = true;
  d.device_instance_path = std::move(path);
  d.base_container_device_instance_path = std::move(base);
  d.description = std::move(description);
  return d;
}

TEST(HidHideInventory, ReaderTable) {
  const struct {
    const char* text;
    std::string error;  // empty: reads
  } cases[] = {
      {R"([{"friendlyName":"A","devices":[{}],"extra":1}])", ""},
      {R"([{"friendlyName":"A","devices":[{"present":true,"unknown":[1]}]}])", ""},
      {R"([{"devices":[]}])", "missing field `friendlyName` at line 1 column 2"},
      {R"([{"friendlyName":"A"}])", "missing field `devices` at line 1 column 2"},
      {R"([{"friendlyName":"A","devices":[1]}])",
       "invalid type: integer `1`, expected struct InventoryDevice at line 1 column 33"},
      {R"([{"friendlyName":"A","devices":[{"present":true,"present":false}]}])",
       "duplicate field `present` at line 1 column 49"},
  };
  for (const auto& c : cases) {
    auto read = hidhide_inventory(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
  const auto defaults = hidhide_inventory(R"([{"friendlyName":"A","devices":[{}]}])");
  EXPECT_EQ(defaults->at(0).devices.at(0), InventoryDevice{});
}

TEST(IsUsablePhysical, Table) {
  auto absent = pad("HID\\VID_1\\1");
  absent.present = false;
  auto not_gaming = pad("HID\\VID_1\\1");
  not_gaming.gaming_device = false;
  const struct {
    const char* name;
    InventoryDevice device;
    bool usable;
  } cases[] = {
      {"a present game controller", pad("HID\\VID_1\\1", "USB\\VID_1\\0"), true},
      {"lower-case hid prefix", pad("hid\\vid_1\\1"), true},
      {"not present", absent, false},
      {"not a game controller", not_gaming, false},
      {"not a HID node", pad("USB\\VID_1\\1"), false},
      {"virtual in the path", pad("HID\\VirtualPad\\1"), false},
      {"ViGEm base container", pad("HID\\VID_1\\1", "USB\\VIGEM\\1"), false},
      {"HIDMaestro description", pad("HID\\VID_1\\1", "", "HidMaestro pad"), false},
      {"root-enumerated base container", pad("HID\\VID_1\\1", "root\\system\\0001"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_usable_physical(c.device), c.usable) << c.name;
}

TEST(FindInventoryDevice, Table) {
  auto gone = pad("HID\\VID_2\\1");
  gone.present = false;
  const std::vector<InventoryGroup> inventory = {
      {"Virtual", {pad("HID\\VID_9\\1", "", "virtual pad")}},
      {"Gone", {gone}},
      {"Pads", {pad("HID\\VID_3\\1", "", "first"), pad("HID\\VID_3\\1", "", "second")}},
  };
  EXPECT_EQ(find_inventory_device(inventory, "hid\\vid_3\\1")->description, "first");
  for (const char* path : {"HID\\VID_9\\1", "HID\\VID_2\\1", "HID\\VID_3\\", "HID\\VID_4\\1"}) {
    EXPECT_EQ(find_inventory_device(inventory, path).error(), kControllerGone) << path;
  }
}

TEST(HidePathsForDevice, Table) {
  auto xinput = pad("HID\\VID_1&IG_00\\1", "USB\\VID_1\\0");
  xinput.xusb_device_instance_path = "USB\\VID_1&IG_00\\9";
  auto same_companion = pad("HID\\VID_1\\1", "usb\\vid_1\\1");
  same_companion.xusb_device_instance_path = "hid\\vid_1\\1";
  auto bluetooth = pad("HID\\VID_1\\1", "BTHENUM\\X\\1");
  bluetooth.xusb_device_instance_path = "USB\\C\\1";
  using Paths = std::vector<std::string>;
  EXPECT_EQ(hide_paths_for_device(xinput, false).value(), Paths{"HID\\VID_1&IG_00\\1"});
  EXPECT_EQ(hide_paths_for_device(xinput, true).value(),
            (Paths{"HID\\VID_1&IG_00\\1", "USB\\VID_1&IG_00\\9", "USB\\VID_1\\0"}));
  EXPECT_EQ(hide_paths_for_device(same_companion, true).value(),
            (Paths{"HID\\VID_1\\1", "usb\\vid_1\\1"}));
  EXPECT_EQ(hide_paths_for_device(bluetooth, true).value(), (Paths{"HID\\VID_1\\1", "USB\\C\\1"}));
  EXPECT_EQ(hide_paths_for_device(pad("HID\\VID_1\\1"), true).error(), kNoCompanion);
}

nlohmann::json node(std::string id, std::string parent, nlohmann::json extra = {}) {
  nlohmann::json n = {{"id", std::move(id)}};
  if (!parent.empty()) n["parent"] = std::move(parent);
  if (extra.is_object()) n.update(extra);
  return n;
}

TEST(ClassifyHidDevices, OverTheDeviceTree) {
  ComponentFixture f("classify_hid_devices");
  nlohmann::json nodes = nlohmann::json::array();
  // An XInput pad: interface node, then the composite device.
  nodes.push_back(node("USB\\VID_045E&PID_0B12\\3&1", ""));
  nodes.push_back(node("USB\\VID_045E&PID_0B12&MI_00\\6&2", "USB\\VID_045E&PID_0B12\\3&1"));
  nodes.push_back(node("HID\\VID_045E&PID_0B12&IG_00\\7&3", "USB\\VID_045E&PID_0B12&MI_00\\6&2",
                       {{"device_desc", "Xbox pad"}, {"friendly_name", "Xbox Wireless"}}));
  // A DualSense by its game-pad usage, named by its description.
  nodes.push_back(node("USB\\VID_054C&PID_0CE6\\5&2", ""));
  nodes.push_back(node("HID\\VID_054C&PID_0CE6&MI_03\\7&1", "USB\\VID_054C&PID_0CE6\\5&2",
                       {{"compatible_ids", {"HID_DEVICE_UP:0001_U:0005", "HID_DEVICE"}},
                        {"device_desc", "HID-compliant game controller"}}));
  // A keyboard, and pads below ViGEm, HIDMaestro and a root-enumerated node.
  nodes.push_back(node("HID\\VID_1&PID_2\\1", "USB\\VID_1&PID_2\\1",
                       {{"compatible_ids", {"HID_DEVICE_SYSTEM_KEYBOARD"}}}));
  nodes.push_back(node("ROOT\\VIGEMBUS\\0000", ""));
  nodes.push_back(node("USB\\VID_045E&PID_028E\\vigem", "ROOT\\VIGEMBUS\\0000"));
  nodes.push_back(node("HID\\VID_045E&PID_028E&IG_00\\vigem&1", "USB\\VID_045E&PID_028E\\vigem"));
  nodes.push_back(node("SWD\\HidMaestro\\1", ""));
  nodes.push_back(node("HID\\HIDMAESTRO\\1", "SWD\\HidMaestro\\1",
                       {{"compatible_ids", {"HID_DEVICE_SYSTEM_GAME"}}}));
  // A joystick whose walk ends at an unknown parent: the last USB ancestor seen is the base.
  nodes.push_back(node("USB\\VID_7&MI_01\\1", "USB\\MISSING\\1"));
  nodes.push_back(node("HID\\VID_7&PID_1\\1", "USB\\VID_7&MI_01\\1",
                       {{"compatible_ids", {"HID_DEVICE_SYSTEM_JOYSTICK"}}}));
  f.write_sim("device-nodes.json", {{"nodes", nodes}});
  auto text = classify_hid_devices(*f.context().device_nodes);
  ASSERT_TRUE(text.has_value()) << text.error();
  auto inventory = hidhide_inventory(*text);
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  ASSERT_EQ(inventory->size(), 3u) << *text;

  const auto& xbox = (*inventory)[0];
  EXPECT_EQ(xbox.friendly_name, "Xbox Wireless");
  ASSERT_EQ(xbox.devices.size(), 1u);
  EXPECT_EQ(xbox.devices[0].description, "Xbox pad");
  EXPECT_EQ(xbox.devices[0].product, "Xbox Wireless");
  EXPECT_EQ(xbox.devices[0].xusb_device_instance_path, "USB\\VID_045E&PID_0B12&MI_00\\6&2");
  EXPECT_EQ(xbox.devices[0].base_container_device_instance_path, "USB\\VID_045E&PID_0B12\\3&1");
  EXPECT_TRUE(is_usable_physical(xbox.devices[0]));

  const auto& dualsense = (*inventory)[1].devices.at(0);
  EXPECT_EQ((*inventory)[1].friendly_name, "HID-compliant game controller");
  EXPECT_EQ(dualsense.xusb_device_instance_path, "");
  EXPECT_EQ(dualsense.base_container_device_instance_path, "USB\\VID_054C&PID_0CE6\\5&2");
  EXPECT_EQ(dualsense.base_container_device_count, 0u);

  EXPECT_EQ((*inventory)[2].devices.at(0).base_container_device_instance_path,
            "USB\\VID_7&MI_01\\1");
}

TEST(ClassifyHidDevices, TheWalkStopsAfterTwelveParents) {
  ComponentFixture f("classify_hid_devices");
  // Thirteen interface-like USB ancestors; a virtual root above the thirteenth is never reached.
  nlohmann::json nodes = nlohmann::json::array({node("ROOT\\SYSTEM\\0001", "")});
  std::string parent = "ROOT\\SYSTEM\\0001";
  for (int i = 13; i >= 1; --i) {
    const std::string id = "USB\\VID_1&MI_" + std::to_string(i) + "\\1";
    nodes.push_back(node(id, parent));
    parent = id;
  }
  nodes.push_back(node("HID\\VID_1&IG_00\\1", parent));
  f.write_sim("device-nodes.json", {{"nodes", nodes}});
  auto inventory = hidhide_inventory(classify_hid_devices(*f.context().device_nodes).value());
  ASSERT_EQ(inventory->size(), 1u);
  const auto& device = (*inventory)[0].devices.at(0);
  EXPECT_EQ(device.xusb_device_instance_path, "USB\\VID_1&MI_1\\1");
  EXPECT_EQ(device.base_container_device_instance_path, "USB\\VID_1&MI_12\\1");

  // Two ancestors fewer, and the root above is the twelfth parent: the pad is virtual.
  nodes.erase(nodes.begin() + 1, nodes.begin() + 3);
  nodes[1]["parent"] = "ROOT\\SYSTEM\\0001";
  f.write_sim("device-nodes.json", {{"nodes", nodes}});
  EXPECT_EQ(classify_hid_devices(*f.context().device_nodes).value(), "[]");
}

// A device tree whose HID class cannot be listed.
class FailingNodes final : public platform::DeviceNodes {
 public:
  explicit FailingNodes(platform::ClassMembersError error) : error_(error) {}
  std::vector<std::string> interface_list(const platform::Guid&) override { return {}; }
  std::optional<platform::DevPropValue> interface_property(std::string_view,
                                                           const platform::DevPropKey&) override {
    return std::nullopt;
  }
  std::optional<platform::DevNode> locate(std::string_view) override { return std::nullopt; }
  std::optional<platform::DevNode> parent(platform::DevNode) override { return std::nullopt; }
  std::optional<std::string> device_id(platform::DevNode) override { return std::nullopt; }
  std::optional<platform::DevPropValue> node_property(platform::DevNode,
                                                      const platform::DevPropKey&) override {
    return std::nullopt;
  }
  std::expected<std::vector<platform::DevNode>, platform::ClassMembersError> class_members(
      const platform::Guid&) override {
    return std::unexpected(error_);
  }

 private:
  platform::ClassMembersError error_;
};

TEST(ClassifyHidDevices, EnumerationErrors) {
  using Step = platform::ClassMembersError::Step;
  FailingNodes walking({Step::enumerate, 13});
  EXPECT_EQ(classify_hid_devices(walking).error(), "Windows device enumeration failed: 13");
  FailingNodes opening({Step::open, 5});
  EXPECT_EQ(classify_hid_devices(opening).error(), platform::windows_error_text(5));
}

TEST(ReadDeviceProperty, ListsJoinWithBlanksAndUnreadablePropertiesAreEmpty) {
  ComponentFixture f("read_device_property");
  f.write_sim("device-nodes.json",
              {{"nodes", {node("HID\\A\\1", "", {{"compatible_ids", {"ONE", "TWO"}}})}}});
  auto& nodes = *f.context().device_nodes;
  const auto n = nodes.locate("HID\\A\\1").value();
  EXPECT_EQ(read_device_property(nodes, n, platform::kDeviceCompatibleIds), "ONE TWO");
  EXPECT_EQ(read_device_property(nodes, n, platform::kDeviceFriendlyName), "");
}

}  // namespace
}  // namespace pivora::desktop::components
