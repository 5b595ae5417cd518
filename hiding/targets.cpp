#include "hiding/targets.h"

#include <algorithm>

#include "hiding/instance_ids.h"
#include "tavix/devices/device_nodes.h"

namespace pivora::hiding {
namespace {

constexpr char kGameInputUnknown[] =
    "无法确认此 GameInput 接口对应的 Windows 实体手柄。请改选 HID/接管接口，或停止后关闭自动隐藏";
constexpr char kGameInputAmbiguous[] =
    "此 GameInput 接口无法唯一定位到一个实体手柄或 USB 接收器。请改选 HID/接管接口，或手动管理隐藏";
constexpr char kVirtualTarget[] = "虚拟手柄不能作为自动隐藏目标";
constexpr char kNoDevicePath[] =
    "所选接口没有可定位的 Windows 设备路径；请选择 HID/接管接口，或停止后关闭自动隐藏";
constexpr char kNotHideable[] = "该设备实例不支持自动隐藏，请选择可定位的实体 HID/XInput 接口";
constexpr char kNotGamepad[] = "该接口不是可确认的实体手柄接口，不能自动隐藏键盘或鼠标";
constexpr char kManyXInput[] =
    "同一接收器存在多个 XInput 手柄，无法可靠确定伴随接口；请使用更明确的接口或手动隐藏";
constexpr char kManyGame[] = "同一接收器存在多个游戏接口，无法安全地自动隐藏整个设备";
constexpr char kNoGame[] = "该接口没有可确认的实体游戏手柄关联";
constexpr char kSharedReceiver[] =
    "接收器共享键鼠或未知接口，自动隐藏 USB 基础节点可能影响其他输入；请手动配置隐藏规则";
constexpr char kUnclear[] = "实体手柄关联不明确，未自动隐藏";

constexpr platform::Guid kNoContainer{
    0x00000000, 0x0000, 0x0000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

std::unexpected<codec::Error> refuse(const char* text) {
  return std::unexpected(codec::Error(text));
}

void add_once(std::vector<std::string>& list, std::string_view id) {
  if (std::none_of(list.begin(), list.end(),
                   [&](const std::string& e) { return same_id(e, id); })) {
    list.emplace_back(id);
  }
}

bool is_gameinput_device_id(std::string_view path) {
  return path.size() == 64 && std::all_of(path.begin(), path.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A candidate whose presence means the whole USB receiver is one controller.
bool marks_receiver(const HideCandidate& c) {
  return c.is_xinput || (c.is_game && has_gameinput_marker(c.instance_id));
}

bool same_base(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b) {
  return a && b && same_id(*a, *b);
}

TargetsResult resolve_gameinput(platform::DeviceNodes& nodes,
                                const std::optional<std::string>& container_text) {
  const auto container =
      container_text ? platform::parse_guid(*container_text) : std::optional<platform::Guid>();
  if (!container || *container == platform::Guid{} || *container == kNoContainer) {
    return refuse(kGameInputUnknown);
  }
  const auto inventory = list_hide_candidates(nodes);
  auto has_container = [&](std::string_view id) {
    return tavix::devices::devnode_container_id(nodes, id) == container;
  };
  std::vector<const HideCandidate*> selected;
  for (const auto& c : inventory) {
    if (!c.is_game) continue;
    const auto base = usb_base_id(c);
    if (has_container(c.instance_id) || (base && has_container(*base))) selected.push_back(&c);
  }
  if (selected.empty()) return refuse(kGameInputUnknown);
  if (std::any_of(selected.begin(), selected.end(),
                  [](const HideCandidate* c) { return c->is_virtual(); })) {
    return refuse(kVirtualTarget);
  }
  if (const auto base = usb_base_id(*selected.front())) {
    for (const HideCandidate* c : selected) {
      if (!same_base(usb_base_id(*c), base)) return refuse(kGameInputAmbiguous);
    }
    for (const auto& c : inventory) {
      if (marks_receiver(c) && same_base(usb_base_id(c), base)) {
        return receiver_targets(*base, inventory);
      }
    }
  }
  if (selected.size() != 1) return refuse(kGameInputAmbiguous);
  auto targets = resolve_instance_targets(selected.front()->instance_id, inventory);
  if (targets && *targets) {
    for (const auto& id : **targets) {
      if (!has_container(id)) return refuse(kGameInputAmbiguous);
    }
  }
  return targets;
}

}  // namespace

std::expected<std::vector<std::string>, codec::Error> receiver_targets(
    std::string_view base, std::span<const HideCandidate> inventory) {
  if (!is_hideable_instance(base)) return refuse(kUnclear);
  std::vector<std::string> targets{std::string(base)};
  for (const auto& c : inventory) {
    const auto b = usb_base_id(c);
    if (!b || !same_id(*b, base)) continue;
    if (c.is_virtual() || !is_hideable_instance(c.instance_id)) return refuse(kUnclear);
    add_once(targets, c.instance_id);
  }
  return targets;
}

TargetsResult resolve_instance_targets(std::string_view instance_id,
                                       std::span<const HideCandidate> inventory) {
  const auto selected_it = std::find_if(inventory.begin(), inventory.end(), [&](const auto& c) {
    return same_id(c.instance_id, instance_id);
  });
  if (selected_it == inventory.end()) return std::nullopt;
  const HideCandidate& selected = *selected_it;
  if (selected.is_virtual()) return refuse(kVirtualTarget);
  if (!is_hideable_instance(selected.instance_id)) return refuse(kNotHideable);
  if (selected.is_keyboard_mouse || !selected.usage_known) return refuse(kNotGamepad);
  const auto usb_base = usb_base_id(selected);
  if (usb_base && marks_receiver(selected)) {
    auto targets = receiver_targets(*usb_base, inventory);
    if (!targets) return std::unexpected(targets.error());
    return std::move(*targets);
  }

  const auto base = base_device_id(selected);
  std::vector<const HideCandidate*> siblings;
  if (base) {
    for (const auto& c : inventory) {
      if (!c.is_virtual() && same_base(base_device_id(c), base)) siblings.push_back(&c);
    }
  }
  std::vector<const HideCandidate*> xinput;
  std::size_t games = 0;
  for (const HideCandidate* s : siblings) {
    if (s->is_xinput) {
      xinput.push_back(s);
    } else if (s->is_game) {
      ++games;
    }
  }
  if (xinput.size() >= 2) return refuse(kManyXInput);
  if (xinput.empty() && games >= 2) return refuse(kManyGame);
  if (xinput.empty() && games == 0 && !selected.is_game) return refuse(kNoGame);

  std::vector<std::string> targets{selected.instance_id};
  for (const HideCandidate* s : siblings) {
    if (s->is_game || s->is_xinput) add_once(targets, s->instance_id);
  }
  if (xinput.size() == 1 && usb_base) {
    const std::string_view companion = starts_with_ci(xinput.front()->instance_id, "USB\\")
                                           ? std::string_view(xinput.front()->instance_id)
                                           : *usb_base;
    for (const HideCandidate* s : siblings) {
      if (s->matches(companion) && (s->is_keyboard_mouse || !s->usage_known)) {
        return refuse(kSharedReceiver);
      }
    }
    add_once(targets, companion);
  }
  if (targets.size() > kMaxInstanceTargets ||
      !std::all_of(targets.begin(), targets.end(),
                   [](const std::string& t) { return is_hideable_instance(t); })) {
    return refuse(kUnclear);
  }
  return targets;
}

TargetsResult resolve_hide_targets(platform::DeviceNodes& nodes, std::string_view device_path,
                                   const std::optional<std::string>& gameinput_container) {
  if (is_gameinput_device_id(device_path)) return resolve_gameinput(nodes, gameinput_container);
  if (device_path.size() < 4 || device_path.size() > kMaxDevicePathBytes ||
      device_path.find('\0') != std::string_view::npos || !device_path.starts_with("\\\\?\\")) {
    return refuse(kNoDevicePath);
  }
  const auto id = tavix::devices::interface_instance_id(nodes, device_path);
  if (!id) return std::nullopt;
  return resolve_instance_targets(*id, list_hide_candidates(nodes));
}

}  // namespace pivora::hiding
