#include "tavix/devices/device_nodes.h"

#include <gtest/gtest.h>

#include "tavix/devices/testing.h"

namespace tavix::devices {
namespace {

using nlohmann::json;

class DeviceNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_dir("nodes");
    testing::write_device_table(dir_, table());
    nodes_ = pivora::platform::open_device_nodes(pivora::platform::Context(dir_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static json node(const char* id, const char* parent, json extra = json::object()) {
    json n = {{"id", id}};
    if (parent != nullptr) n["parent"] = parent;
    n.update(extra);
    return n;
  }

  static json table() {
    return {
        {"nodes",
         {node("HID\\VID_054C&PID_0CE6&MI_03\\7&1", "USB\\VID_054C&PID_0CE6\\5&2",
               {{"hardware_ids", {"HID\\VID_054C", "HID\\VID_054C&PID_0CE6&MI_03"}},
                {"friendly_name", "DualSense"},
                {"device_desc", "DualSense"},
                {"bus_reported_device_desc", "Wireless Controller"},
                {"container_id", "{00000000-0000-0000-FFFF-FFFFFFFFFFFF}"}}),
          node("USB\\VID_054C&PID_0CE6\\5&2", "USB\\ROOT_HUB30\\4&3",
               {{"container_id", "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}"}}),
          node("USB\\ROOT_HUB30\\4&3", "PCI\\VEN_8086\\3&1"), node("PCI\\VEN_8086\\3&1", nullptr),
          // A HIDMaestro pad: the HID node's grandparent is the own software device.
          node("HID\\HIDMAESTRO\\9&1", "HID\\MID\\9&0"),
          node("HID\\MID\\9&0", "SWD\\HIDMAESTRO\\TV0123456789AB"),
          node("SWD\\HIDMAESTRO\\TV0123456789AB", nullptr),
          // Four levels down from a foreign HIDMaestro node: too far to count.
          node("HID\\DEEP\\1", "HID\\DEEP\\2"), node("HID\\DEEP\\2", "HID\\DEEP\\3"),
          node("HID\\DEEP\\3", "HID\\DEEP\\4"), node("HID\\DEEP\\4", "SWD\\HIDMAESTRO\\1&ABC"),
          node("SWD\\HIDMAESTRO\\1&ABC", nullptr),
          node("ROOT\\HIDCLASS\\0000", nullptr, {{"hardware_ids", {"root\\hidmaestro_pad"}}}),
          node("ROOT\\HIDCLASS\\0001", nullptr, {{"hardware_ids", {"root\\other"}}})}},
        {"interfaces",
         {{{"path", "\\\\?\\xusb#1"},
           {"class", "{EC87F1E3-C13B-4100-B5F7-8B84D54260CB}"},
           {"instance_id", "HID\\VID_054C&PID_0CE6&MI_03\\7&1"}},
          {{"path", "\\\\?\\xusb#dangling"},
           {"class", "{EC87F1E3-C13B-4100-B5F7-8B84D54260CB}"},
           {"instance_id", "HID\\NOWHERE\\1"}},
          {{"path", "\\\\?\\hid#usb"},
           {"class", "{4D1E55B2-F16F-11CF-88CB-001111000030}"},
           {"instance_id", "USB\\VID_054C&PID_0CE6\\5&2"}}}}};
  }

  std::filesystem::path dir_;
  std::unique_ptr<DeviceNodes> nodes_;
};

TEST_F(DeviceNodesTest, HidMaestroStatusOfNodesAndTheirNearParents) {
  struct Case {
    const char* id;
    HidMaestroStatus node;
    HidMaestroStatus device;
  };
  const Case cases[] = {
      {"SWD\\HIDMAESTRO\\TV0123456789AB", HidMaestroStatus::Own, HidMaestroStatus::Own},
      {"swd\\hidmaestro\\tv01", HidMaestroStatus::Own, HidMaestroStatus::Own},
      {"SWD\\HIDMAESTRO\\1&ABC", HidMaestroStatus::Foreign, HidMaestroStatus::Foreign},
      {"ROOT\\HIDCLASS\\0000", HidMaestroStatus::Foreign, HidMaestroStatus::Foreign},
      {"ROOT\\HIDCLASS\\0001", HidMaestroStatus::NotHidMaestro, HidMaestroStatus::NotHidMaestro},
      {"ROOT\\HIDCLASS\\9999", HidMaestroStatus::NotHidMaestro, HidMaestroStatus::NotHidMaestro},
      {"HID\\HIDMAESTRO\\9&1", HidMaestroStatus::NotHidMaestro, HidMaestroStatus::Own},
      {"HID\\DEEP\\1", HidMaestroStatus::NotHidMaestro, HidMaestroStatus::NotHidMaestro},
      {"HID\\DEEP\\2", HidMaestroStatus::NotHidMaestro, HidMaestroStatus::Foreign},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hidmaestro_node_status(*nodes_, c.id), c.node) << c.id;
    EXPECT_EQ(device_hidmaestro_status(*nodes_, c.id), c.device) << c.id;
  }
}

TEST_F(DeviceNodesTest, ContainersAncestorsAndDescriptions) {
  EXPECT_FALSE(devnode_container_id(*nodes_, "HID\\VID_054C&PID_0CE6&MI_03\\7&1").has_value())
      << "the no-container value reads as absent";
  const auto container = interface_container_id(*nodes_, "\\\\?\\hid#usb");
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ(pivora::platform::format_guid(*container), "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}");
  EXPECT_EQ(interface_instance_id(*nodes_, "\\\\?\\xusb#1"), "HID\\VID_054C&PID_0CE6&MI_03\\7&1");
  EXPECT_FALSE(interface_instance_id(*nodes_, "\\\\?\\none").has_value());

  EXPECT_EQ(devnode_ancestors(*nodes_, "HID\\VID_054C&PID_0CE6&MI_03\\7&1", 2),
            (std::vector<std::string>{"USB\\VID_054C&PID_0CE6\\5&2", "USB\\ROOT_HUB30\\4&3"}));
  EXPECT_EQ(devnode_ancestors(*nodes_, "HID\\VID_054C&PID_0CE6&MI_03\\7&1", 9).size(), 3u);
  EXPECT_TRUE(devnode_ancestors(*nodes_, "HID\\NOWHERE\\1", 3).empty());

  const auto info = describe_devnode(*nodes_, "HID\\VID_054C&PID_0CE6&MI_03\\7&1");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->names, (std::vector<std::string>{"DualSense", "Wireless Controller"}));
  EXPECT_TRUE(info->usb_ids_found) << "found in the second hardware id, the first has no PID";
  EXPECT_EQ(info->vendor_id, 0x054C);
  EXPECT_EQ(info->product_id, 0x0CE6);
  EXPECT_EQ(info->hidmaestro, HidMaestroStatus::NotHidMaestro);
  const auto plain = describe_devnode(*nodes_, "PCI\\VEN_8086\\3&1");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->usb_ids_found);
  EXPECT_TRUE(plain->names.empty());

  const auto xusb = list_xusb_devices(*nodes_);
  ASSERT_EQ(xusb.size(), 1u) << "the dangling interface has no node";
  EXPECT_EQ(xusb[0], *info);
}

}  // namespace
}  // namespace tavix::devices
