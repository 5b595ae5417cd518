// Whatever device path and container the input layer hands over, resolving the hiding targets
// over the fixture device trees gives targets, nothing, or one of the resolution's own refusals;
// never a crash, and every target returned may stand on HidHide's device list.
//
// Input: one byte choosing the tree, one choosing how the path is made (an interface of the
// tree, that interface's path mutated, or the bytes as they are; with or without a container),
// then the path and the container text separated by a line feed.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hiding/instance_ids.h"
#include "hiding/targets.h"
#include "hiding/testing/device_tree.h"

namespace {

using pivora::hiding::testing::DeviceTree;

constexpr char kGame[] = "HID_DEVICE_SYSTEM_GAME";
constexpr char kKeyboard[] = "HID_DEVICE_SYSTEM_KEYBOARD";
constexpr char kContainer[] = "{11111111-2222-3333-4444-555555555555}";

// A machine with a wired pad and its XInput companion, a receiver with a GameInput interface and
// a keyboard, a Bluetooth pad, a virtual pad and a keyboard.
DeviceTree desk() {
  DeviceTree t;
  t.node("USB\\ROOT_HUB30\\4&3", "")
      .node("USB\\VID_045E&PID_0B13\\5&1", "USB\\ROOT_HUB30\\4&3", {}, {}, kContainer)
      .node("HID\\VID_045E&PID_0B13&MI_00\\7&1", "USB\\VID_045E&PID_0B13\\5&1", {}, {kGame},
            kContainer)
      .hid("HID\\VID_045E&PID_0B13&MI_00\\7&1")
      .node("HID\\VID_045E&PID_0B13&MI_01\\7&2", "USB\\VID_045E&PID_0B13\\5&1", {}, {}, kContainer)
      .xinput("HID\\VID_045E&PID_0B13&MI_01\\7&2")
      .node("USB\\VID_045E&PID_02FE\\6&1", "USB\\ROOT_HUB30\\4&3", {}, {},
            "{22222222-2222-3333-4444-555555555555}")
      .node("HID\\VID_045E&PID_02FE&IG_00\\8&1", "USB\\VID_045E&PID_02FE\\6&1")
      .hid("HID\\VID_045E&PID_02FE&IG_00\\8&1")
      .node("HID\\VID_045E&PID_02FE&MI_02\\8&2", "USB\\VID_045E&PID_02FE\\6&1", {kKeyboard})
      .hid("HID\\VID_045E&PID_02FE&MI_02\\8&2")
      .node("BTHENUM\\DEV_A0B1C2D3E4F5\\7&1", "")
      .node("HID\\{00001124}_VID&0002054C\\9&1", "BTHENUM\\DEV_A0B1C2D3E4F5\\7&1", {kGame})
      .hid("HID\\{00001124}_VID&0002054C\\9&1")
      .node("ROOT\\SYSTEM\\0001", "")
      .node("HID\\VID_045E&PID_028E&IG_00\\vigem&1", "ROOT\\SYSTEM\\0001", {kGame})
      .hid("HID\\VID_045E&PID_028E&IG_00\\vigem&1")
      .node("HID\\VID_046D&PID_C52B&MI_00\\7&9", "", {kKeyboard})
      .hid("HID\\VID_046D&PID_C52B&MI_00\\7&9");
  return t;
}

// Pathological trees: a parent cycle, ids at HidHide's length limit, many interfaces under one
// receiver, an interface whose node is missing.
DeviceTree odd() {
  DeviceTree t;
  const std::string long_id = "HID\\" + std::string(252, 'A');
  t.node("USB\\VID_1111&PID_2222\\A", "USB\\VID_1111&PID_2222\\B")
      .node("USB\\VID_1111&PID_2222\\B", "USB\\VID_1111&PID_2222\\A")
      .node("HID\\VID_1111&PID_2222&IG_00\\1", "USB\\VID_1111&PID_2222\\A", {kGame})
      .hid("HID\\VID_1111&PID_2222&IG_00\\1")
      .node(long_id, "USB\\VID_1111&PID_2222\\A", {kGame})
      .hid(long_id)
      .hid("HID\\MISSING\\1");
  for (int i = 0; i < 12; ++i) {
    const std::string id = "HID\\VID_3333&PID_4444&MI_0" + std::to_string(i) + "\\1";
    t.node(id, "USB\\VID_3333&PID_4444\\1", {kGame}).xinput(id);
  }
  t.node("USB\\VID_3333&PID_4444\\1", "", {}, {}, kContainer);
  return t;
}

struct Tree {
  std::filesystem::path dir;
  std::unique_ptr<pivora::platform::DeviceNodes> nodes;
  std::vector<std::string> paths;
};

// The trees' folders are removed when the process ends. An exit handler registered while the
// list was being made ran after the list itself was destroyed, and removed nothing.
struct Trees {
  std::vector<Tree> all;
  Trees() {
    int n = 0;
    for (const DeviceTree& t : {desk(), odd()}) {
      Tree tree;
      tree.dir = std::filesystem::temp_directory_path() /
                 ("pivora_targets_fuzz_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
      t.write(tree.dir);
      tree.nodes = pivora::platform::open_device_nodes(pivora::platform::Context(tree.dir));
      for (const auto& i : t.table()["interfaces"]) tree.paths.push_back(i["path"]);
      all.push_back(std::move(tree));
    }
  }
  Trees(const Trees&) = delete;
  Trees& operator=(const Trees&) = delete;
  ~Trees() {
    for (auto& tree : all) {
      tree.nodes.reset();
      std::error_code ec;
      std::filesystem::remove_all(tree.dir, ec);
    }
  }
};

std::vector<Tree>& trees() {
  static Trees made;
  return made.all;
}

const std::set<std::string> kRefusals = {
    "无法确认此 GameInput 接口对应的 Windows 实体手柄。请改选 HID/接管接口，或停止后关闭自动隐藏",
    "此 GameInput 接口无法唯一定位到一个实体手柄或 USB 接收器。请改选 HID/接管接口，或手动管理隐藏",
    "虚拟手柄不能作为自动隐藏目标",
    "所选接口没有可定位的 Windows 设备路径；请选择 HID/接管接口，或停止后关闭自动隐藏",
    "该设备实例不支持自动隐藏，请选择可定位的实体 HID/XInput 接口",
    "该接口不是可确认的实体手柄接口，不能自动隐藏键盘或鼠标",
    "同一接收器存在多个 XInput 手柄，无法可靠确定伴随接口；请使用更明确的接口或手动隐藏",
    "同一接收器存在多个游戏接口，无法安全地自动隐藏整个设备",
    "该接口没有可确认的实体游戏手柄关联",
    "接收器共享键鼠或未知接口，自动隐藏 USB 基础节点可能影响其他输入；请手动配置隐藏规则",
    "实体手柄关联不明确，未自动隐藏",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Tree& tree = trees()[data[0] % trees().size()];
  const std::uint8_t mode = data[1];
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto split = rest.find('\n');
  std::string path = rest.substr(0, split);
  std::optional<std::string> container;
  if ((mode & 1) != 0 && split != std::string::npos) container = rest.substr(split + 1);
  switch ((mode >> 1) % 3) {
    case 0:  // an interface of the tree, by the first byte of the path text
      path = tree.paths[path.empty() ? 0 : static_cast<std::uint8_t>(path[0]) % tree.paths.size()];
      break;
    case 1:  // that interface's path with the text spliced in
      path = tree.paths[mode % tree.paths.size()].substr(0, path.size()) + path;
      break;
    default:
      break;
  }
  const auto r = pivora::hiding::resolve_hide_targets(*tree.nodes, path, container);
  if (!r) {
    if (!r.error().causes.empty() || !kRefusals.contains(r.error().message)) std::abort();
    return 0;
  }
  if (!*r) return 0;
  if ((*r)->empty()) std::abort();
  for (const auto& target : **r) {
    if (!pivora::hiding::is_hideable_instance(target)) std::abort();
  }
  return 0;
}
