#include "engine/layers.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/utf8.h"
#include "engine/bindings.h"
#include "engine/profile_validation.h"
#include "engine/records/profile_io.h"

namespace pivora::engine {

namespace {

using nlohmann::json;

bool is_clear_marker(const json& v) {
  if (!v.is_object() || v.size() != 1) return false;
  const auto it = v.find("clear");
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// The profile as the overlay works on it: its JSON value with an empty layer list.
json base_value(const Profile& base) {
  json value = codec::RecordIo<Profile>::to_json_value(base);
  value["layers"] = json::array();
  return value;
}

std::expected<Profile, Error> overlay_onto(json value, const Profile& base,
                                           std::span<const std::uint32_t> active) {
  std::vector<Action> actions = base.actions;
  for (const std::uint32_t index : active) {
    if (index >= base.layers.size()) return std::unexpected(Error("配置层不存在"));
    const Layer& layer = base.layers[index];
    merge_overlay_value(value, layer.settings.get());
    if (!actions.empty() && (!layer.disabled_inputs.empty() || !layer.actions.empty())) {
      std::unordered_set<std::string> removed;
      for (const std::string& chord : layer.disabled_inputs)
        removed.insert(canonical_chord_key(chord));
      for (const Action& a : layer.actions) removed.insert(canonical_chord_key(a.input));
      std::erase_if(
          actions, [&](const Action& a) { return removed.contains(canonical_chord_key(a.input)); });
    }
    actions.insert(actions.end(), layer.actions.begin(), layer.actions.end());
  }
  json list = json::array();
  for (const Action& a : actions) list.push_back(codec::RecordIo<Action>::to_json_value(a));
  value["actions"] = std::move(list);
  auto profile = codec::RecordIo<Profile>::from_json_value(value);
  if (!profile) return std::unexpected(Error(std::move(profile.error().message)));
  return std::move(*profile);
}

constexpr std::string_view kAllowedSettings[] = {
    "gyro",        "input",          "feedback",         "touchpad",        "stick_mouse",
    "stick_zones", "stick_deadzone", "gamepad_bindings", "stick_rebound_ms"};

Check check_layer(const Profile& base, const Layer& layer,
                  std::unordered_set<std::string_view>& ids) {
  if (layer.exit_input && !parse_input_chord(*layer.exit_input)) {
    return refuse("关闭配置层输入无效");
  }
  const json& settings = layer.settings.get();
  const auto feedback = settings.find("feedback");
  if (feedback != settings.end() && feedback->is_object()) {
    const struct {
      std::string_view key;
      bool base;
    } routing[] = {{"dualsense_triggers", base.feedback.dualsense_triggers},
                   {"dualsense_speaker", base.feedback.dualsense_speaker},
                   {"dualsense_bt_haptics", base.feedback.dualsense_bt_haptics}};
    for (const auto& r : routing) {
      const auto it = feedback->find(r.key);
      if (it != feedback->end() && (!it->is_boolean() || it->get<bool>() != r.base)) {
        return refuse("DualSense feedback routing is a base-profile setting");
      }
    }
    const auto audio = feedback->find("audio_haptics_enabled");
    if (audio != feedback->end() &&
        (!audio->is_boolean() || audio->get<bool>() != base.feedback.audio_haptics_enabled)) {
      return refuse(
          "Audio haptics mode is a base-profile device setting; layers may change its gain");
    }
  }
  const float t = layer.activation_threshold;
  const float h = layer.activation_hysteresis;
  if (!in_range(t, 0.05f, 0.95f) || !in_range(h, 0.0f, 0.3f) || !(h < t)) {
    return refuse("配置层触发阈值或释放回差无效");
  }
  if (layer.id.empty() || layer.id.size() > 64 || !ids.insert(layer.id).second) {
    return refuse("配置层标识重复或无效");
  }
  if (codec::trim_white_space(layer.name).empty() || codec::count_scalars(layer.name) > 60) {
    return refuse("配置层名称需为 1–60 个字符");
  }
  if (!parse_input_chord(layer.input)) return refuse("配置层启用输入无效");
  for (const auto& [key, value] : settings.items()) {
    if (std::find(std::begin(kAllowedSettings), std::end(kAllowedSettings), key) ==
        std::end(kAllowedSettings)) {
      return refuse("配置层只能覆盖体感、摇杆和动作，不能改变输出设备");
    }
  }
  const auto bindings = settings.find("gamepad_bindings");
  if (bindings != settings.end() && !bindings->is_array())
    return refuse("配置层的手柄映射需为列表");
  if (layer.disabled_inputs.size() > 128 ||
      std::any_of(layer.disabled_inputs.begin(), layer.disabled_inputs.end(),
                  [](const std::string& chord) { return !parse_input_chord(chord); })) {
    return refuse("配置层禁用输入无效");
  }
  return {};
}

// Every part of the chord is above `level` (a chord that does not parse is never down).
bool chord_down(std::string_view chord, float level, const InputValueSource& engine) {
  const auto parts = parse_input_chord(chord);
  if (!parts) return false;
  for (std::string_view part : *parts) {
    if (!(engine.input_value(part) > level)) return false;
  }
  return true;
}

bool optional_chord_down(const std::optional<std::string>& chord, float level,
                         const InputValueSource& engine) {
  return chord && chord_down(*chord, level, engine);
}

}  // namespace

void merge_overlay_value(json& target, const json& overlay) {
  if (is_clear_marker(overlay)) {
    target = nullptr;
    return;
  }
  if (target.is_object() && overlay.is_object()) {
    for (const auto& [key, value] : overlay.items()) merge_overlay_value(target[key], value);
    return;
  }
  target = overlay;
}

std::expected<Profile, Error> apply_layer_overlay(const Profile& base,
                                                  std::span<const std::uint32_t> active) {
  return overlay_onto(base_value(base), base, active);
}

Check validate_layers(const Profile& profile) {
  if (profile.layer_reset_input && !parse_input_chord(*profile.layer_reset_input)) {
    return refuse("返回基础层输入无效");
  }
  const auto& layers = profile.layers;
  if (layers.empty()) return {};
  if (layers.size() > 8) return refuse("每个游戏配置最多支持 8 个配置层");
  std::size_t actions = profile.actions.size();
  for (const Layer& layer : layers) actions += layer.actions.size();
  if (actions > 128) return refuse("基础层与所有配置层合计最多 128 个动作");
  std::unordered_set<std::string_view> ids;
  for (const Layer& layer : layers) {
    if (auto r = check_layer(profile, layer, ids); !r) return r;
  }
  const json base = base_value(profile);
  std::vector<std::uint32_t> indices;
  const std::uint32_t combinations = (1u << layers.size()) - 1;
  for (std::uint32_t mask = 1; mask <= combinations; ++mask) {
    indices.clear();
    for (std::uint32_t i = 0; i < layers.size(); ++i) {
      if (mask & (1u << i)) indices.push_back(i);
    }
    auto effective = overlay_onto(base, profile, indices);
    if (!effective) return std::unexpected(std::move(effective.error()));
    if (auto r = validate_profile(*effective); !r) {
      std::string names;
      for (std::size_t k = 0; k < indices.size(); ++k) {
        if (k != 0) names += " + ";
        names += layers[indices[k]].name;
      }
      return std::unexpected(Error::wrap(fmt::format("配置层组合 {} 无效", names), r.error()));
    }
  }
  return {};
}

void update_active_layers(std::vector<LayerActivationState>& states, const Profile& profile,
                          bool keep_toggles, const InputValueSource& engine,
                          std::vector<std::uint32_t>& active) {
  active.clear();
  states.resize(profile.layers.size());
  const bool reset_down = optional_chord_down(profile.layer_reset_input, 0.5f, engine);
  for (std::size_t i = 0; i < profile.layers.size(); ++i) {
    const Layer& layer = profile.layers[i];
    LayerActivationState& state = states[i];
    const float level = state.held ? layer.activation_threshold - layer.activation_hysteresis
                                   : layer.activation_threshold;
    const bool held = chord_down(layer.input, level, engine);
    const bool exit_down = optional_chord_down(layer.exit_input, 0.5f, engine);
    state.held = held;
    if (exit_down || reset_down || (!keep_toggles && layer.activation_mode == LayerMode::toggle)) {
      state.switch_node = {};
      state.awaiting_release = held;
    }
    if (!held) state.awaiting_release = false;
    if (exit_down || reset_down || state.awaiting_release) continue;
    const bool on =
        layer.activation_mode == LayerMode::hold ? held : state.switch_node.feed_bool(held);
    if (on) active.push_back(static_cast<std::uint32_t>(i));
  }
}

}  // namespace pivora::engine
