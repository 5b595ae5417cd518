#include "platform/sim/device_nodes_sim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace pivora::platform {
namespace {

class SimDeviceNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pivora_device_nodes_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(std::random_device{}()));
    std::filesystem::remove_all(dir_);
    nodes_ = open_device_nodes(Context(dir_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write_table(const std::string& text) {
    const auto path = sim::device_table_path(dir_);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
  }

  std::filesystem::path dir_;
  std::unique_ptr<DeviceNodes> nodes_;
};

constexpr char kTable[] = R"({
  "nodes": [
    {"id": "HID\\VID_054C&PID_0CE6&MI_03\\7&1", "parent": "USB\\VID_054C&PID_0CE6\\5&2",
     "hardware_ids": ["HID\\VID_054C&PID_0CE6&MI_03", ""], "friendly_name": "Pad",
     "container_id": "{8c7ed206-3f8a-4827-b3ab-ae9e1faefc6c}"},
    {"id": "USB\\VID_054C&PID_0CE6\\5&2", "parent": "USB\\ROOT_HUB30\\4&3",
     "device_desc": "USB Composite Device"},
    {"id": "USB\\ROOT_HUB30\\4&3"}
  ],
  "interfaces": [
    {"path": "\\\\?\\xusb#1", "class": "{EC87F1E3-C13B-4100-B5F7-8B84D54260CB}",
     "instance_id": "HID\\VID_054C&PID_0CE6&MI_03\\7&1"},
    {"path": "\\\\?\\xusb#gone", "class": "{EC87F1E3-C13B-4100-B5F7-8B84D54260CB}",
     "instance_id": "USB\\X\\1", "present": false},
    {"path": "\\\\?\\other#1", "class": "{4D1E55B2-F16F-11CF-88CB-001111000030}",
     "instance_id": "USB\\X\\2"}
  ]
})";

TEST_F(SimDeviceNodesTest, WalksTheTreeAndReadsProperties) {
  write_table(kTable);
  const auto node = nodes_->locate("hid\\vid_054c&pid_0ce6&mi_03\\7&1");  // any letter case
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(nodes_->device_id(*node), "HID\\VID_054C&PID_0CE6&MI_03\\7&1");

  const auto parent = nodes_->parent(*node);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(nodes_->device_id(*parent), "USB\\VID_054C&PID_0CE6\\5&2");
  const auto hub = nodes_->parent(*parent);
  ASSERT_TRUE(hub.has_value());
  EXPECT_FALSE(nodes_->parent(*hub).has_value());

  const auto ids = nodes_->node_property(*node, kDeviceHardwareIds);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->type, DevPropValue::Type::StringList);
  EXPECT_EQ(ids->strings, std::vector<std::string>{"HID\\VID_054C&PID_0CE6&MI_03"});

  const auto container = nodes_->node_property(*node, kDeviceContainerId);
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ(container->type, DevPropValue::Type::Guid);
  EXPECT_EQ(format_guid(container->guid), "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}");

  EXPECT_EQ(nodes_->node_property(*node, kDeviceFriendlyName)->strings[0], "Pad");
  EXPECT_FALSE(nodes_->node_property(*node, kDeviceDeviceDesc).has_value());
  EXPECT_FALSE(nodes_->locate("USB\\NOPE\\1").has_value());
  EXPECT_FALSE(nodes_->device_id(0).has_value());
  EXPECT_FALSE(nodes_->device_id(99).has_value());
}

TEST_F(SimDeviceNodesTest, ListsPresentInterfacesOfOneClass) {
  write_table(kTable);
  EXPECT_EQ(nodes_->interface_list(kInterfaceClassXusb), std::vector<std::string>{"\\\\?\\xusb#1"});
  const auto id = nodes_->interface_property("\\\\?\\XUSB#1", kDeviceInstanceId);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->strings[0], "HID\\VID_054C&PID_0CE6&MI_03\\7&1");
  EXPECT_FALSE(nodes_->interface_property("\\\\?\\none", kDeviceInstanceId).has_value());
}

TEST_F(SimDeviceNodesTest, MissingOrBrokenTableIsAnEmptyTreeAndChangesAreSeen) {
  EXPECT_TRUE(nodes_->interface_list(kInterfaceClassXusb).empty());
  write_table("{\"nodes\": [ {\"id\": 5} ]}");
  EXPECT_FALSE(nodes_->locate("5").has_value());
  write_table("not json at all, and longer than before");
  EXPECT_TRUE(nodes_->interface_list(kInterfaceClassXusb).empty());
  write_table(kTable);
  EXPECT_TRUE(nodes_->locate("USB\\ROOT_HUB30\\4&3").has_value());
}

TEST(Guid, ParsesAndFormats) {
  const auto g = parse_guid("EC87F1E3-C13B-4100-B5F7-8B84D54260CB");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(*g, kInterfaceClassXusb);
  EXPECT_EQ(format_guid(*g), "{EC87F1E3-C13B-4100-B5F7-8B84D54260CB}");
  for (const char* bad :
       {"", "{EC87F1E3-C13B-4100-B5F7-8B84D54260C}", "{EC87F1E3-C13B-4100-B5F7-8B84D54260CG}",
        "EC87F1E3xC13B-4100-B5F7-8B84D54260CB"}) {
    EXPECT_FALSE(parse_guid(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace pivora::platform
