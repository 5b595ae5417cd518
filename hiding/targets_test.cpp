#include "hiding/targets.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "hiding/testing/device_tree.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::hiding {
namespace {

using testing::DeviceTree;
using Ids = std::vector<std::string>;

constexpr char kTargetsGame[] = "HID_DEVICE_SYSTEM_GAME";
constexpr char kKeyboard[] = "HID_DEVICE_SYSTEM_KEYBOARD";
constexpr char kHub[] = "USB\\ROOT_HUB30\\4&3";
constexpr char kTargetsPad[] = "USB\\VID_045E&PID_0B13\\5&1";
constexpr char kPadGame[] = "HID\\VID_045E&PID_0B13&MI_00\\7&1";
constexpr char kContainer[] = "{11111111-2222-3333-4444-555555555555}";
constexpr char kOtherContainer[] = "{99999999-2222-3333-4444-555555555555}";
const std::string kGameInputId(64, 'a');

// The resolution's outcome: targets, nothing, or the refusal's text.
using Outcome = std::variant<Ids, std::monostate, std::string>;

Outcome resolve(const DeviceTree& tree, std::string_view path,
                std::optional<std::string> container = std::nullopt) {
  platform::testing::ScratchDir dir("targets");
  tree.write(dir.path());
  auto nodes = platform::open_device_nodes(dir.context());
  const auto r = resolve_hide_targets(*nodes, path, container);
  if (!r) return r.error().render();
  if (!*r) return std::monostate{};
  return **r;
}

// A wired pad: a USB device node under a hub, with its HID game interface.
DeviceTree wired_pad() {
  DeviceTree t;
  t.node(kHub, "").node(kTargetsPad, kHub, {}, {}, kContainer);
  t.node(kPadGame, kTargetsPad, {"HID\\VID_045E&PID_0B13&MI_00"}, {kTargetsGame}, kContainer)
      .hid(kPadGame);
  return t;
}

struct Row {
  const char* name;
  std::function<DeviceTree()> tree;
  std::string path;
  std::optional<std::string> container;
  Outcome expected;
};

TEST(HideTargets, OneRowPerRule) {
  const std::string pad_path = DeviceTree::hid_path(kPadGame);
  const std::string xinput_usb = "USB\\VID_045E&PID_0B13&MI_01\\7&2";
  const std::string xinput_hid = "HID\\VID_045E&PID_0B13&MI_01\\7&2";
  const Row rows[] = {
      {"a lone game interface", wired_pad, pad_path, {}, Ids{kPadGame}},
      {"companion XInput on a USB node",
       [&] {
         auto t = wired_pad();
         t.node(xinput_usb, kTargetsPad).xinput(xinput_usb);
         return t;
       },
       pad_path,
       {},
       Ids{kPadGame, xinput_usb}},
      {"companion XInput on a HID node adds the USB base",
       [&] {
         auto t = wired_pad();
         t.node(xinput_hid, kTargetsPad).xinput(xinput_hid);
         return t;
       },
       pad_path,
       {},
       Ids{kPadGame, xinput_hid, kTargetsPad}},
      {"the USB base shared with a keyboard",
       [&] {
         auto t = wired_pad();
         t.node(xinput_hid, kTargetsPad).xinput(xinput_hid);
         t.node("HID\\VID_045E&PID_0B13&MI_02\\7&3", kTargetsPad, {kKeyboard})
             .hid("HID\\VID_045E&PID_0B13&MI_02\\7&3");
         return t;
       },
       pad_path,
       {},
       std::string(
           "接收器共享键鼠或未知接口，自动隐藏 USB 基础节点可能影响其他输入；请手动配置隐藏规则")},
      {"the USB base shared with an interface of unknown use",
       [&] {
         auto t = wired_pad();
         t.node(xinput_hid, kTargetsPad).xinput(xinput_hid);
         t.node("HID\\VID_045E&PID_0B13&MI_02\\7&3", kTargetsPad)
             .hid("HID\\VID_045E&PID_0B13&MI_02\\7&3");
         return t;
       },
       pad_path,
       {},
       std::string(
           "接收器共享键鼠或未知接口，自动隐藏 USB 基础节点可能影响其他输入；请手动配置隐藏规则")},
      {"a GameInput-marked interface hides the whole receiver",
       [] {
         DeviceTree t;
         t.node(kHub, "").node("USB\\VID_045E&PID_02FE\\6&1", kHub);
         t.node("HID\\VID_045E&PID_02FE&IG_00\\8&1", "USB\\VID_045E&PID_02FE\\6&1")
             .hid("HID\\VID_045E&PID_02FE&IG_00\\8&1");
         t.node("HID\\VID_045E&PID_02FE&MI_02\\8&2", "USB\\VID_045E&PID_02FE\\6&1", {kKeyboard})
             .hid("HID\\VID_045E&PID_02FE&MI_02\\8&2");
         return t;
       },
       DeviceTree::hid_path("HID\\VID_045E&PID_02FE&IG_00\\8&1"),
       {},
       Ids{"USB\\VID_045E&PID_02FE\\6&1", "HID\\VID_045E&PID_02FE&IG_00\\8&1",
           "HID\\VID_045E&PID_02FE&MI_02\\8&2"}},
      {"a receiver with a virtual interface below it",
       [] {
         DeviceTree t;
         t.node("USB\\VID_045E&PID_02FE\\6&1", "");
         t.node("HID\\VID_045E&PID_02FE&IG_00\\8&1", "USB\\VID_045E&PID_02FE\\6&1")
             .hid("HID\\VID_045E&PID_02FE&IG_00\\8&1");
         t.node("HID\\HIDCLASS\\9", "USB\\VID_045E&PID_02FE\\6&1", {kTargetsGame})
             .hid("HID\\HIDCLASS\\9");
         return t;
       },
       DeviceTree::hid_path("HID\\VID_045E&PID_02FE&IG_00\\8&1"),
       {},
       std::string("实体手柄关联不明确，未自动隐藏")},
      {"two game interfaces under one base",
       [] {
         auto t = wired_pad();
         t.node("HID\\VID_045E&PID_0B13&MI_01\\7&2", kTargetsPad, {kTargetsGame})
             .hid("HID\\VID_045E&PID_0B13&MI_01\\7&2");
         return t;
       },
       pad_path,
       {},
       std::string("同一接收器存在多个游戏接口，无法安全地自动隐藏整个设备")},
      {"two XInput interfaces under one base",
       [&] {
         auto t = wired_pad();
         t.node(xinput_usb, kTargetsPad).xinput(xinput_usb);
         t.node("USB\\VID_045E&PID_0B13&MI_03\\7&4", kTargetsPad)
             .xinput("USB\\VID_045E&PID_0B13&MI_03\\7&4");
         return t;
       },
       pad_path,
       {},
       std::string(
           "同一接收器存在多个 XInput 手柄，无法可靠确定伴随接口；请使用更明确的接口或手动隐藏")},
      {"a keyboard interface",
       [] {
         DeviceTree t;
         t.node("HID\\VID_046D&PID_C52B&MI_00\\7&1", "", {kKeyboard})
             .hid("HID\\VID_046D&PID_C52B&MI_00\\7&1");
         return t;
       },
       DeviceTree::hid_path("HID\\VID_046D&PID_C52B&MI_00\\7&1"),
       {},
       std::string("该接口不是可确认的实体手柄接口，不能自动隐藏键盘或鼠标")},
      {"an interface of unknown use",
       [] {
         DeviceTree t;
         t.node("HID\\VID_1\\1", "").hid("HID\\VID_1\\1");
         return t;
       },
       DeviceTree::hid_path("HID\\VID_1\\1"),
       {},
       std::string("该接口不是可确认的实体手柄接口，不能自动隐藏键盘或鼠标")},
      {"a known non-game interface without a game sibling",
       [] {
         DeviceTree t;
         t.node("HID\\VID_1\\1", "", {}, {"HID_DEVICE_UP:FF00_U:0001"}).hid("HID\\VID_1\\1");
         return t;
       },
       DeviceTree::hid_path("HID\\VID_1\\1"),
       {},
       std::string("该接口没有可确认的实体游戏手柄关联")},
      {"a software device",
       [] {
         DeviceTree t;
         t.node("ROOT\\HIDMAESTRO\\0000", "")
             .node("HID\\VID_1\\1", "ROOT\\HIDMAESTRO\\0000", {kTargetsGame});
         t.hid("HID\\VID_1\\1");
         return t;
       },
       DeviceTree::hid_path("HID\\VID_1\\1"),
       {},
       std::string("虚拟手柄不能作为自动隐藏目标")},
      {"an instance HidHide cannot list",
       [] {
         DeviceTree t;
         t.node("ACPI\\PNP0C50\\1", "", {kTargetsGame}).hid("ACPI\\PNP0C50\\1");
         return t;
       },
       DeviceTree::hid_path("ACPI\\PNP0C50\\1"),
       {},
       std::string("该设备实例不支持自动隐藏，请选择可定位的实体 HID/XInput 接口")},
      {"Bluetooth: siblings through the device node, no USB node",
       [] {
         DeviceTree t;
         t.node("USB\\VID_8087&PID_0029\\5&1", "")
             .node("BTH\\MS_BTHBRB\\6&1", "USB\\VID_8087&PID_0029\\5&1");
         t.node("BTHENUM\\DEV_A0B1C2D3E4F5\\7&1", "BTH\\MS_BTHBRB\\6&1");
         t.node("HID\\{00001124}_VID&0002054C_PID&0CE6\\9&1", "BTHENUM\\DEV_A0B1C2D3E4F5\\7&1",
                {kTargetsGame})
             .hid("HID\\{00001124}_VID&0002054C_PID&0CE6\\9&1");
         t.node("HID\\{00001124}_VID&0002054C_PID&0CE6&COL02\\9&2",
                "BTHENUM\\DEV_A0B1C2D3E4F5\\7&1", {}, {"HID_DEVICE_UP:000C_U:0001"})
             .hid("HID\\{00001124}_VID&0002054C_PID&0CE6&COL02\\9&2");
         // Another Bluetooth pad on the same radio is not a sibling.
         t.node("BTHENUM\\DEV_FFFFFFFFFFFF\\7&2", "BTH\\MS_BTHBRB\\6&1");
         t.node("HID\\{00001124}_VID&0002057E\\9&3", "BTHENUM\\DEV_FFFFFFFFFFFF\\7&2",
                {kTargetsGame})
             .hid("HID\\{00001124}_VID&0002057E\\9&3");
         return t;
       },
       DeviceTree::hid_path("HID\\{00001124}_VID&0002054C_PID&0CE6\\9&1"),
       {},
       Ids{"HID\\{00001124}_VID&0002054C_PID&0CE6\\9&1"}},
      {"an interface no longer present",
       wired_pad,
       DeviceTree::hid_path("HID\\VID_9\\gone"),
       {},
       std::monostate{}},
      {"a path of 2,048 bytes is looked up",
       wired_pad,
       "\\\\?\\" + std::string(2044, 'x'),
       {},
       std::monostate{}},
      {"a path of 2,049 bytes",
       wired_pad,
       "\\\\?\\" + std::string(2045, 'x'),
       {},
       std::string(
           "所选接口没有可定位的 Windows 设备路径；请选择 HID/接管接口，或停止后关闭自动隐藏")},
      {"a drive-letter path",
       wired_pad,
       "C:\\pad",
       {},
       std::string(
           "所选接口没有可定位的 Windows 设备路径；请选择 HID/接管接口，或停止后关闭自动隐藏")},
      {"a path holding NUL",
       wired_pad,
       std::string("\\\\?\\a\0b", 7),
       {},
       std::string(
           "所选接口没有可定位的 Windows 设备路径；请选择 HID/接管接口，或停止后关闭自动隐藏")},
      {"GameInput: the container of the computer itself", wired_pad, kGameInputId,
       "{00000000-0000-0000-FFFF-FFFFFFFFFFFF}",
       std::string("无法确认此 GameInput 接口对应的 Windows 实体手柄。请改选 "
                   "HID/接管接口，或停止后关闭自动隐藏")},
      {"GameInput: no container",
       wired_pad,
       kGameInputId,
       {},
       std::string("无法确认此 GameInput 接口对应的 Windows 实体手柄。请改选 "
                   "HID/接管接口，或停止后关闭自动隐藏")},
      {"GameInput: a container nothing has", wired_pad, kGameInputId, kOtherContainer,
       std::string("无法确认此 GameInput 接口对应的 Windows 实体手柄。请改选 "
                   "HID/接管接口，或停止后关闭自动隐藏")},
      {"GameInput: the pad by its container, braces optional", wired_pad, kGameInputId,
       "11111111-2222-3333-4444-555555555555", Ids{kPadGame}},
      {"GameInput: a receiver by its marked interface",
       [] {
         DeviceTree t;
         t.node("USB\\VID_045E&PID_02FE\\6&1", "", {}, {}, kContainer);
         t.node("HID\\VID_045E&PID_02FE&IG_00\\8&1", "USB\\VID_045E&PID_02FE\\6&1")
             .hid("HID\\VID_045E&PID_02FE&IG_00\\8&1");
         return t;
       },
       std::string(64, 'F'), kContainer,
       Ids{"USB\\VID_045E&PID_02FE\\6&1", "HID\\VID_045E&PID_02FE&IG_00\\8&1"}},
      {"GameInput: game interfaces under two USB bases",
       [] {
         auto t = wired_pad();
         t.node("USB\\VID_054C&PID_0CE6\\5&2", "", {}, {}, kContainer);
         t.node("HID\\VID_054C&PID_0CE6&MI_03\\7&9", "USB\\VID_054C&PID_0CE6\\5&2", {kTargetsGame})
             .hid("HID\\VID_054C&PID_0CE6&MI_03\\7&9");
         return t;
       },
       kGameInputId, kContainer,
       std::string("此 GameInput 接口无法唯一定位到一个实体手柄或 USB 接收器。请改选 "
                   "HID/接管接口，或手动管理隐藏")},
      {"GameInput: two game interfaces of one device without a receiver marker",
       [] {
         auto t = wired_pad();
         t.node("HID\\VID_045E&PID_0B13&MI_01\\7&2", kTargetsPad, {kTargetsGame})
             .hid("HID\\VID_045E&PID_0B13&MI_01\\7&2");
         return t;
       },
       kGameInputId, kContainer,
       std::string("此 GameInput 接口无法唯一定位到一个实体手柄或 USB 接收器。请改选 "
                   "HID/接管接口，或手动管理隐藏")},
      {"GameInput: a target outside the container",
       [] {
         DeviceTree t;
         t.node("BTHENUM\\DEV_A0B1C2D3E4F5\\7&1", "");
         t.node("HID\\BT_PAD\\9&1", "BTHENUM\\DEV_A0B1C2D3E4F5\\7&1", {kTargetsGame}, {},
                kContainer)
             .hid("HID\\BT_PAD\\9&1");
         t.node("HID\\BT_PAD_XINPUT\\9&2", "BTHENUM\\DEV_A0B1C2D3E4F5\\7&1", {}, {},
                kOtherContainer)
             .xinput("HID\\BT_PAD_XINPUT\\9&2");
         return t;
       },
       kGameInputId, kContainer,
       std::string("此 GameInput 接口无法唯一定位到一个实体手柄或 USB 接收器。请改选 "
                   "HID/接管接口，或手动管理隐藏")},
      {"GameInput: a virtual pad in the container",
       [] {
         DeviceTree t;
         t.node("SWD\\PAD\\1", "", {}, {}, kContainer);
         t.node("HID\\VID_045E&PID_028E&IG_00\\pad", "SWD\\PAD\\1", {kTargetsGame}, {}, kContainer)
             .hid("HID\\VID_045E&PID_028E&IG_00\\pad");
         return t;
       },
       kGameInputId, kContainer, std::string("虚拟手柄不能作为自动隐藏目标")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(resolve(row.tree(), row.path, row.container), row.expected) << row.name;
  }
}

TEST(HideTargets, EightTargetsAtMost) {
  auto pad_with_games = [](int games) {
    auto t = wired_pad();
    t.node("USB\\VID_045E&PID_0B13&MI_09\\x", kTargetsPad)
        .xinput("USB\\VID_045E&PID_0B13&MI_09\\x");
    for (int i = 1; i < games; ++i) {
      const std::string id = "HID\\VID_045E&PID_0B13&MI_0" + std::to_string(i) + "\\7&1";
      t.node(id, kTargetsPad, {kTargetsGame}).hid(id);
    }
    return t;
  };
  const auto eight = resolve(pad_with_games(7), DeviceTree::hid_path(kPadGame));
  ASSERT_TRUE(std::holds_alternative<Ids>(eight));
  EXPECT_EQ(std::get<Ids>(eight).size(), 8u);
  EXPECT_EQ(resolve(pad_with_games(8), DeviceTree::hid_path(kPadGame)),
            Outcome(std::string("实体手柄关联不明确，未自动隐藏")));
}

}  // namespace
}  // namespace pivora::hiding
