#include "hiding/inventory.h"

#include <gtest/gtest.h>

#include "hiding/testing/device_tree.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::hiding {
namespace {

using testing::DeviceTree;

constexpr char kGame[] = "HID_DEVICE_SYSTEM_GAME";

struct Inventory {
  platform::testing::ScratchDir dir{"visibility"};
  std::vector<HideCandidate> list(const DeviceTree& tree) {
    tree.write(dir.path());
    auto nodes = platform::open_device_nodes(dir.context());
    return list_hide_candidates(*nodes);
  }
};

TEST(Inventory, ClassifiesInterfacesByTheirIds) {
  DeviceTree tree;
  tree.node("USB\\ROOT_HUB30\\4&3", "")
      .node("USB\\VID_054C&PID_0CE6\\5&2", "USB\\ROOT_HUB30\\4&3")
      .node("HID\\VID_054C&PID_0CE6&MI_03\\7&1", "USB\\VID_054C&PID_0CE6\\5&2",
            {"HID\\VID_054C&PID_0CE6&MI_03"}, {"hid_device_system_game", "HID_DEVICE"})
      .hid("HID\\VID_054C&PID_0CE6&MI_03\\7&1")
      .hid("hid\\vid_054c&pid_0ce6&mi_03\\7&1")  // a second interface of the same node
      .node("HID\\VID_046D&PID_C52B&MI_00\\7&2", "", {}, {"HID_DEVICE_UP:0001_U:0006"})
      .hid("HID\\VID_046D&PID_C52B&MI_00\\7&2")
      // Keyboard and game ids together: a keyboard that is also a game interface.
      .node("HID\\VID_046D&PID_C52B&MI_01\\7&3", "", {"HID_DEVICE_SYSTEM_MOUSE", kGame})
      .hid("HID\\VID_046D&PID_C52B&MI_01\\7&3")
      // A keyboard behind a GameInput node is not a game interface.
      .node("HID\\VID_046D&PID_C52B&IG_02\\7&4", "", {"HID_DEVICE_SYSTEM_KEYBOARD"})
      .hid("HID\\VID_046D&PID_C52B&IG_02\\7&4")
      .node("HID\\VID_045E&PID_0B12&IG_00\\8&1", "", {"HID\\VID_045E&PID_0B12&IG_00"})
      .hid("HID\\VID_045E&PID_0B12&IG_00\\8&1")
      .node("HID\\VID_1111&PID_2222\\1", "", {}, {"HID_DEVICE"})
      .hid("HID\\VID_1111&PID_2222\\1")
      .node("HID\\VID_1111&PID_3333\\1", "", {}, {"HID_DEVICE_UP:FF00_U:0001"})
      .hid("HID\\VID_1111&PID_3333\\1")
      .hid("HID\\VID_9999&PID_0000\\gone");  // no node behind it
  const auto inventory = Inventory().list(tree);
  const struct {
    const char* id;
    bool game, keyboard_mouse, xinput, known;
  } rows[] = {
      {"HID\\VID_054C&PID_0CE6&MI_03\\7&1", true, false, false, true},
      {"HID\\VID_046D&PID_C52B&MI_00\\7&2", false, true, false, true},
      {"HID\\VID_046D&PID_C52B&MI_01\\7&3", true, true, false, true},
      {"HID\\VID_046D&PID_C52B&IG_02\\7&4", false, true, false, true},
      {"HID\\VID_045E&PID_0B12&IG_00\\8&1", true, false, false, true},
      {"HID\\VID_1111&PID_2222\\1", false, false, false, false},
      {"HID\\VID_1111&PID_3333\\1", false, false, false, true},
  };
  ASSERT_EQ(inventory.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& c = inventory[i];
    EXPECT_EQ(c.instance_id, rows[i].id);
    EXPECT_EQ(c.is_game, rows[i].game) << rows[i].id;
    EXPECT_EQ(c.is_keyboard_mouse, rows[i].keyboard_mouse) << rows[i].id;
    EXPECT_EQ(c.is_xinput, rows[i].xinput) << rows[i].id;
    EXPECT_EQ(c.usage_known, rows[i].known) << rows[i].id;
  }
  EXPECT_EQ(inventory[0].ancestors,
            (std::vector<std::string>{"USB\\VID_054C&PID_0CE6\\5&2", "USB\\ROOT_HUB30\\4&3"}));
}

TEST(Inventory, XInputInterfacesJoinOrFollowTheHidEntries) {
  DeviceTree tree;
  tree.node("USB\\VID_045E&PID_028E\\1", "")
      .node("HID\\VID_045E&PID_028E&IG_00\\2", "USB\\VID_045E&PID_028E\\1",
            {"HID_DEVICE_UP:0001_U:0006"})  // a keyboard id, made game by its XInput interface
      .hid("HID\\VID_045E&PID_028E&IG_00\\2")
      .xinput("hid\\vid_045e&pid_028e&ig_00\\2")
      .node("USB\\VID_045E&PID_028E&MI_00\\3", "USB\\VID_045E&PID_028E\\1")
      .xinput("USB\\VID_045E&PID_028E&MI_00\\3")
      .xinput("USB\\VID_0000&PID_0000\\gone");
  const auto inventory = Inventory().list(tree);
  ASSERT_EQ(inventory.size(), 2u);
  EXPECT_TRUE(inventory[0].is_game && inventory[0].is_xinput && inventory[0].is_keyboard_mouse);
  EXPECT_EQ(inventory[1].instance_id, "USB\\VID_045E&PID_028E&MI_00\\3");
  EXPECT_TRUE(inventory[1].is_game && inventory[1].is_xinput && inventory[1].usage_known);
  EXPECT_FALSE(inventory[1].is_keyboard_mouse);
  EXPECT_EQ(inventory[1].ancestors, std::vector<std::string>{"USB\\VID_045E&PID_028E\\1"});
}

TEST(Inventory, VirtualEntriesAndTheGameList) {
  DeviceTree tree;
  tree.node("ROOT\\SYSTEM\\0001", "")
      .node("USB\\VID_045E&PID_028E\\vigem&1", "ROOT\\SYSTEM\\0001")
      .node("HID\\VID_045E&PID_028E&IG_00\\pad&1", "USB\\VID_045E&PID_028E\\vigem&1")
      .hid("HID\\VID_045E&PID_028E&IG_00\\pad&1")
      .node("HID\\VID_054C&PID_0CE6&MI_03\\7&1", "", {kGame})
      .hid("HID\\VID_054C&PID_0CE6&MI_03\\7&1")
      .node("HID\\VID_046D&PID_C52B&MI_00\\7&2", "SWD\\DEVICE\\1", {"HID_DEVICE_SYSTEM_MOUSE"})
      .hid("HID\\VID_046D&PID_C52B&MI_00\\7&2");
  Inventory inv;
  const auto inventory = inv.list(tree);
  EXPECT_EQ(virtual_candidate_ids(inventory),
            (std::vector<std::string>{"HID\\VID_045E&PID_028E&IG_00\\pad&1"}));
  auto nodes = platform::open_device_nodes(inv.dir.context());
  std::vector<std::string> games;
  for (const auto& c : find_game_hid_interfaces(*nodes)) games.push_back(c.instance_id);
  EXPECT_EQ(games, (std::vector<std::string>{"HID\\VID_045E&PID_028E&IG_00\\pad&1",
                                             "HID\\VID_054C&PID_0CE6&MI_03\\7&1"}));
}

TEST(Inventory, KeepsSixteenAncestors) {
  DeviceTree tree;
  std::string parent;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "PCI\\NODE\\" + std::to_string(i);
    tree.node(id, parent);
    parent = id;
  }
  tree.node("HID\\VID_1\\1", parent, {kGame}).hid("HID\\VID_1\\1");
  const auto inventory = Inventory().list(tree);
  ASSERT_EQ(inventory.size(), 1u);
  ASSERT_EQ(inventory[0].ancestors.size(), 16u);
  EXPECT_EQ(inventory[0].ancestors.front(), "PCI\\NODE\\19");
  EXPECT_EQ(inventory[0].ancestors.back(), "PCI\\NODE\\4");
}

TEST(Inventory, BaseNodes) {
  const struct {
    std::vector<std::string> chain;  // instance id, then ancestors
    std::optional<std::string> base;
    bool usb;
  } rows[] = {
      {{"HID\\VID_054C&PID_0CE6&MI_03\\7&1", "USB\\VID_054C&PID_0CE6&MI_03\\6&1",
        "USB\\VID_054C&PID_0CE6\\5&2", "USB\\ROOT_HUB30\\4&3"},
       "USB\\VID_054C&PID_0CE6\\5&2",
       true},
      {{"HID\\VID_045E&PID_0B12&IG_00\\8&1", "usb\\vid_045e&pid_0b12&ig_00\\7&1",
        "usb\\vid_045e&pid_0b12\\6&1"},
       "usb\\vid_045e&pid_0b12\\6&1",
       true},
      // Bluetooth: the device node, even with a USB radio further up.
      {{"HID\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C\\9&1",
        "BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C\\8&1",
        "BTHENUM\\DEV_A0B1C2D3E4F5\\7&1", "BTH\\MS_BTHBRB\\6&1", "USB\\VID_8087&PID_0029\\5&1"},
       "BTHENUM\\DEV_A0B1C2D3E4F5\\7&1",
       false},
      {{"HID\\{00001812-0000-1000-8000-00805F9B34FB}\\9&1", "BTHLEDEVICE\\{0000}_DEV_1\\8&1",
        "BTHLE\\DEV_0123456789AB\\7&1"},
       "BTHLEDEVICE\\{0000}_DEV_1\\8&1",
       false},
      // Bluetooth without a device node has no base, not the radio's USB node.
      {{"HID\\BT\\1", "BTH\\MS_BTHBRB\\6&1", "USB\\VID_8087&PID_0029\\5&1"}, std::nullopt, false},
      {{"HID\\VID_1\\1", "ACPI\\PNP0303\\1"}, std::nullopt, false},
  };
  for (const auto& r : rows) {
    HideCandidate c;
    c.instance_id = r.chain.front();
    c.ancestors.assign(r.chain.begin() + 1, r.chain.end());
    const auto base = base_device_id(c);
    EXPECT_EQ(base ? std::optional<std::string>(*base) : std::nullopt, r.base) << c.instance_id;
    EXPECT_EQ(usb_base_id(c).has_value(), r.usb) << c.instance_id;
  }
  HideCandidate c;
  c.instance_id = "HID\\A\\1";
  c.ancestors = {"USB\\B\\2"};
  EXPECT_TRUE(c.matches("usb\\b\\2"));
  EXPECT_TRUE(c.matches("hid\\a\\1"));
  EXPECT_FALSE(c.matches("USB\\B"));
}

}  // namespace
}  // namespace pivora::hiding
