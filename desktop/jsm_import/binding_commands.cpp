// JoyShockMapper bindings to actions and gyro inputs.
#include <algorithm>
#include <array>

#include "desktop/jsm_import/conversion.h"
#include "engine/bindings.h"
#include "engine/keyboard_keys.h"

namespace pivora::desktop::jsm_import {

namespace {

using engine::Check;
using records::Profile;

constexpr std::size_t kMaxActions = 128;
constexpr std::string_view kFullPull = "已保留全拉绑定。请在扳机设置中启用该侧的全拉模式";

bool is_stick_direction(std::string_view part) {
  for (const std::string_view stick : {"left_stick_", "right_stick_"}) {
    if (!part.starts_with(stick)) continue;
    const std::string_view dir = part.substr(stick.size());
    if (dir == "up" || dir == "down" || dir == "left" || dir == "right") return true;
  }
  return false;
}

// The stick's zone inputs (its outer and inner ring and the ring's directions); a stick click is
// an ordinary button.
bool is_stick_zone(std::string_view part) {
  for (const std::string_view stick : {"left_stick_", "right_stick_"}) {
    if (!part.starts_with(stick)) continue;
    const std::string_view zone = part.substr(stick.size());
    if (zone.starts_with("outer") || zone.starts_with("inner")) return true;
  }
  return false;
}

struct Alias {
  std::string_view legacy;
  std::string_view output;
};

constexpr std::array kAliases{
    Alias{"LMOUSE", "mouse:left"},
    Alias{"RMOUSE", "mouse:right"},
    Alias{"MMOUSE", "mouse:middle"},
    Alias{"BMOUSE", "mouse:x1"},
    Alias{"XBUTTON1", "mouse:x1"},
    Alias{"FMOUSE", "mouse:x2"},
    Alias{"XBUTTON2", "mouse:x2"},
    Alias{"SCROLLUP", "wheel:up"},
    Alias{"SCROLLDOWN", "wheel:down"},
    Alias{"SCROLLLEFT", "wheel:left"},
    Alias{"SCROLLRIGHT", "wheel:right"},
    Alias{"LALT", "key:ALT"},
    Alias{"LCTRL", "key:CTRL"},
    Alias{"CONTROL", "key:CTRL"},
    Alias{"LCONTROL", "key:CTRL"},
    Alias{"RCONTROL", "key:RCTRL"},
    Alias{"LSHIFT", "key:SHIFT"},
    Alias{"LWIN", "key:WIN"},
    Alias{"WINDOWS", "key:WIN"},
    Alias{"LWINDOWS", "key:WIN"},
    Alias{"RWINDOWS", "key:RWIN"},
    Alias{"RETURN", "key:ENTER"},
    Alias{"ESCAPE", "key:ESC"},
    Alias{"DEL", "key:DELETE"},
    Alias{"PLUS", "key:EQUALS"},
    Alias{"QUOTE", "key:APOSTROPHE"},
    Alias{"BACKTICK", "key:GRAVE"},
    Alias{"OPENBRACKET", "key:LEFTBRACKET"},
    Alias{"CLOSEBRACKET", "key:RIGHTBRACKET"},
    Alias{"SCREENSHOT", "key:PRINTSCREEN"},
    Alias{"NUM_LOCK", "key:NUMLOCK"},
    Alias{"CAPS_LOCK", "key:CAPSLOCK"},
    Alias{"SCROLL_LOCK", "key:SCROLLLOCK"},
    Alias{"ADD", "key:NUMPADADD"},
    Alias{"SUBTRACT", "key:NUMPADSUBTRACT"},
    Alias{"SUBSTRACT", "key:NUMPADSUBTRACT"},
    Alias{"MULTIPLY", "key:NUMPADMULTIPLY"},
    Alias{"DIVIDE", "key:NUMPADDIVIDE"},
    Alias{"DECIMAL", "key:NUMPADDECIMAL"},
};

std::expected<std::string, Error> output_of(std::string_view token) {
  if (token.ends_with('\\')) token.remove_suffix(1);
  if (!token.empty() && (token.front() == '!' || token.front() == '"' || token.front() == '-' ||
                         token.front() == '^' || token.back() == '\'' || token.back() == '/' ||
                         token.back() == '+' || token.back() == '_')) {
    return refused("切换、瞬按、轻按、长按、释放或连发修饰符暂不能迁移");
  }
  if (token.size() == 2 && token[0] == 'N' && token[1] >= '0' && token[1] <= '9') {
    return std::string("key:NUMPAD") + token[1];
  }
  for (const auto& alias : kAliases) {
    if (alias.legacy == token) return std::string(alias.output);
  }
  if (engine::key_by_name(token)) return "key:" + std::string(token);
  return std::unexpected(Error("输出 " + std::string(token) + " 暂不支持（F12 保留为紧急停止）"));
}

std::expected<std::string, Error> outputs_of(std::string_view value) {
  const auto tokens = split_at_white_space(value);
  if (tokens.empty()) return refused("缺少输出");
  if (tokens.size() > 1 &&
      !std::all_of(tokens.begin(), tokens.end(), [](auto t) { return t.ends_with('\\'); })) {
    return refused("多个未标注的输出分别对应轻按和长按。请在动作映射中分开设置。");
  }
  std::vector<std::string> outputs;
  for (const auto token : tokens) {
    auto output = output_of(token);
    if (!output) return std::unexpected(output.error());
    if (std::find(outputs.begin(), outputs.end(), *output) == outputs.end()) {
      outputs.push_back(std::move(*output));
    }
  }
  std::string joined;
  for (const auto& output : outputs) {
    if (!joined.empty()) joined += '+';
    joined += output;
  }
  if (!engine::parse_output_chord(joined)) {
    return refused("输出组合需为最多 4 个成员、最多一个滚轮方向");
  }
  return joined;
}

bool gyro_gate_is_on_none(const Conversion& c) {
  const JsmAssignment* gate = c.setting("GYRO_GATE");
  return gate && gate->command == "GYRO_ON" && gate->value == "NONE";
}

// A gyro command bound to one input; nothing when the value is no gyro command.
std::optional<Check> gyro_binding(Conversion& c, std::string_view chord, std::string_view value) {
  while (value.ends_with('\\')) value.remove_suffix(1);
  if (value == "GYRO_OFF") {
    return try_change(c, [&](Profile& p) -> Check {
      if (p.gyro.pause_input) return refused("已有体感暂停按键，不能叠加此绑定");
      p.gyro.pause_input = std::string(chord);
      return {};
    });
  }
  if (value == "GYRO_ON" || value == "^GYRO_ON") {
    const bool allowed = gyro_gate_is_on_none(c) && c.gyro_enabled_after_sensitivity &&
                         !c.gyro_warning && c.profile.gyro.activation == "always";
    if (!allowed) {
      return refused("此绑定与基础体感开关冲突；仅能从 GYRO_ON=NONE 转为一个按住／切换开启键");
    }
    return try_change(c, [&](Profile& p) -> Check {
      p.gyro.enabled = true;
      p.gyro.activation = std::string(chord);
      p.gyro.activation_mode = value == "^GYRO_ON" ? records::GyroActivationMode::toggle
                                                   : records::GyroActivationMode::hold;
      return {};
    });
  }
  const bool horizontal = value == "GYRO_TRACK_X" || value == "GYRO_TRACKBALL";
  const bool vertical = value == "GYRO_TRACK_Y" || value == "GYRO_TRACKBALL";
  if (!horizontal && !vertical) return std::nullopt;
  return try_change(c, [&](Profile& p) -> Check {
    auto& trackball = p.gyro.motion.trackball;
    if ((horizontal && trackball.horizontal_input) || (vertical && trackball.vertical_input)) {
      return refused("同一轴只支持一个惯性体感按键");
    }
    if (horizontal) trackball.horizontal_input = std::string(chord);
    if (vertical) trackball.vertical_input = std::string(chord);
    return {};
  });
}

void convert_binding(Conversion& c, const JsmAssignment& a) {
  // The first pass records only names this reader accepts, with what it read.
  std::expected<JsmInput, Error> parsed = JsmInput{};
  const JsmInput* chord = a.chord ? &*a.chord : nullptr;
  if (chord == nullptr) {
    parsed = parse_jsm_chord(a.command);
    if (!parsed) {
      c.refuse(a.line, parsed.error());
      return;
    }
    chord = &*parsed;
  }
  const std::string& input = chord->input;
  if (a.value == "NONE") {
    c.set(a.line, "converted", "此自定义动作不绑定输出");
    return;
  }
  // A chord the reader accepted, so it always splits.
  const engine::ChordParts parts = engine::split_chord(input).value_or(engine::ChordParts{});
  const auto has_part = [&](std::string_view name) { return parts.contains(name); };
  if ((c.left_virtual_trigger &&
       (has_part("left_trigger_soft") || has_part("left_trigger_full"))) ||
      (c.right_virtual_trigger &&
       (has_part("right_trigger_soft") || has_part("right_trigger_full")))) {
    c.skip(a.line, "虚拟扳机透传模式下的绑定需要手动核对");
    return;
  }
  using Kind = records::JsmTriggerMode::Kind;
  const auto without_full = [](const records::JsmTriggerMode& mode, bool virtual_trigger) {
    return mode.kind == Kind::no_full || mode.kind == Kind::pad || virtual_trigger;
  };
  const bool full_pull =
      (has_part("left_trigger_full") &&
       without_full(c.profile.trigger_stages.left_mode, c.left_virtual_trigger)) ||
      (has_part("right_trigger_full") &&
       without_full(c.profile.trigger_stages.right_mode, c.right_virtual_trigger));

  if (parts.size() == 1) {
    if (auto gyro = gyro_binding(c, input, a.value)) {
      if (!*gyro) {
        c.refuse(a.line, gyro->error());
      } else if (full_pull) {
        c.set(a.line, "approximate", kFullPull);
      } else {
        c.set(a.line, "converted", "已转换");
      }
      return;
    }
  }
  if (const auto button = jsm_virtual_button_name(a.value);
      button && *button == input && c.profile.virtual_gamepad != records::GamepadTarget::none) {
    c.set(a.line, "converted", "已包含在标准虚拟手柄布局中");
    return;
  }
  auto outputs = outputs_of(a.value);
  if (!outputs) {
    c.refuse(a.line, outputs.error());
    return;
  }
  if (c.profile.actions.size() >= kMaxActions) {
    c.skip(a.line, "已达到每份配置 128 个动作的上限");
    return;
  }
  const bool stick_direction = std::any_of(parts.begin(), parts.end(), is_stick_direction);
  const bool stick_zone = std::any_of(parts.begin(), parts.end(), is_stick_zone);
  // A wheel output turns one notch per press; keys and mouse buttons are held while pressed.
  const bool wheel = outputs->find("wheel:") != std::string::npos;
  records::Action action;
  const auto named =
      c.action_names.find(std::pair<std::string_view, std::string_view>(a.command, a.value));
  action.name = named != c.action_names.end() ? named->second : a.command + " → " + a.value;
  action.input = input;
  action.output = std::move(*outputs);
  action.trigger = records::Trigger::down;
  action.toggle = false;
  action.threshold = stick_direction ? 0.0f : 0.5f;
  action.repeat_ms.reset();
  action.turbo_ms.reset();
  action.trigger_ms = 250;
  action.sustain = true;
  action.allow_simultaneous = false;
  action.chord_wait_ms = 80;
  c.profile.actions.push_back(std::move(action));

  if (full_pull) {
    c.set(a.line, "approximate", kFullPull);
  } else if (chord->together) {
    c.set(a.line, "approximate", "已转为同时按住组合，请核对按键顺序和同时按压的时间要求");
  } else if (stick_direction) {
    c.set(a.line, "approximate",
          "已使用八向重叠判定。斜向同时输出相邻两键，请核对输入死区和其他摇杆模式。");
  } else if (stick_zone) {
    c.set(a.line, "approximate", "已转为摇杆区域输入；区域边界需核验");
  } else if (input == "touchpad") {
    c.set(a.line, "approximate", "CAPTURE 已转为触摸板点按；其他手柄的 Capture 键请改选对应扩展键");
  } else if (wheel) {
    c.set(a.line, "converted", "已转换为按住输出；滚轮每次触发一格");
  } else {
    c.set(a.line, "converted", "已转换为按住输出");
  }
}

}  // namespace

void convert_bindings(Conversion& c) {
  std::vector<const JsmAssignment*> order;
  order.reserve(c.bindings.size());
  for (const auto& [_, a] : c.bindings) order.push_back(&a);
  std::sort(order.begin(), order.end(),
            [](const JsmAssignment* x, const JsmAssignment* y) { return x->line < y->line; });
  for (const JsmAssignment* a : order) convert_binding(c, *a);
}

}  // namespace pivora::desktop::jsm_import
