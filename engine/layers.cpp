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
#include "engine/record_names.h"
#include "records/profile_io.h"

namespace pivora::engine {

namespace {

using nlohmann::json;

bool is_clear_marker(const json& v) {
  if (!v.is_object() || v.size() != 1) return false;
  const auto it = v.find("clear");
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

// A layer's settings as the overlay and the layer rules use them: the profile sections it sets,
// each by its place in the profile's field table, in the settings' key order. A section value
// stays a JSON value: it is a partial section, merged into the base's one key by key, and may
// hold clear markers that no section record can hold.
struct LayerSettings {
  static constexpr std::size_t kOutside = static_cast<std::size_t>(-1);
  struct Section {
    std::string_view key;
    std::size_t field = kOutside;  // index in profile_field_keys(); kOutside: no profile key
    const json* value = nullptr;
  };
  bool clears_profile = false;  // the settings are one clear marker: the whole value goes
  std::vector<Section> sections;

  static LayerSettings read(const json& settings) {
    LayerSettings out;
    out.clears_profile = is_clear_marker(settings);
    const std::span<const std::string_view> keys = records::profile_field_keys();
    for (const auto& [key, value] : settings.items()) {
      const auto at = std::find(keys.begin(), keys.end(), key);
      out.sections.push_back(
          {key, at == keys.end() ? kOutside : std::size_t(at - keys.begin()), &value});
    }
    return out;
  }
  const json* find(std::string_view key) const {
    for (const Section& s : sections) {
      if (s.key == key) return s.value;
    }
    return nullptr;
  }
};

// The base of an overlay, prepared once for any number of overlays: the profile's JSON value,
// the profile without its layers and actions, and the canonical chord keys of the base actions,
// of each layer's actions and of what each layer switches off.
struct OverlayBase {
  json value;
  Profile profile;
  std::vector<std::string> action_keys;
  std::vector<std::vector<std::string>> layer_action_keys;
  std::vector<std::vector<std::string>> layer_removed;  // sorted
  std::vector<LayerSettings> layer_settings;
};

OverlayBase prepare_base(const Profile& base) {
  OverlayBase out{codec::RecordIo<Profile>::to_json_value(base), Profile{}, {}, {}, {}, {}};
  out.profile = base;
  out.profile.layers.clear();
  out.profile.actions.clear();
  for (const Action& a : base.actions) out.action_keys.push_back(canonical_chord_key(a.input));
  for (const Layer& layer : base.layers) {
    auto& keys = out.layer_action_keys.emplace_back();
    for (const Action& a : layer.actions) keys.push_back(canonical_chord_key(a.input));
    auto& removed = out.layer_removed.emplace_back(keys);
    for (const std::string& chord : layer.disabled_inputs)
      removed.push_back(canonical_chord_key(chord));
    std::sort(removed.begin(), removed.end());
    out.layer_settings.push_back(LayerSettings::read(layer.settings.get()));
  }
  return out;
}

// Layer actions replace base actions of the same chord; disabled inputs switch them off.
std::vector<Action> overlay_actions(const OverlayBase& b, const Profile& base,
                                    std::span<const std::uint32_t> active) {
  struct Entry {
    const Action* action;
    const std::string* key;
  };
  std::vector<Entry> work;
  work.reserve(base.actions.size());
  for (std::size_t i = 0; i < base.actions.size(); ++i)
    work.push_back({&base.actions[i], &b.action_keys[i]});
  for (const std::uint32_t index : active) {
    const auto& removed = b.layer_removed[index];
    if (!work.empty() && !removed.empty()) {
      std::erase_if(work, [&](const Entry& e) {
        return std::binary_search(removed.begin(), removed.end(), *e.key);
      });
    }
    const Layer& layer = base.layers[index];
    for (std::size_t i = 0; i < layer.actions.size(); ++i) {
      work.push_back({&layer.actions[i], &b.layer_action_keys[index][i]});
    }
  }
  std::vector<Action> actions;
  actions.reserve(work.size());
  for (const Entry& e : work) actions.push_back(*e.action);
  return actions;
}

// The whole profile value overlaid and read back: the form for settings that clear the whole
// profile value.
std::expected<Profile, Error> overlay_whole_value(const OverlayBase& b, const Profile& base,
                                                  std::span<const std::uint32_t> active) {
  json value = b.value;
  value["layers"] = json::array();
  for (const std::uint32_t index : active)
    merge_overlay_value(value, base.layers[index].settings.get());
  json list = json::array();
  for (const Action& a : overlay_actions(b, base, active)) {
    list.push_back(codec::RecordIo<Action>::to_json_value(a));
  }
  value["actions"] = std::move(list);
  auto profile = codec::RecordIo<Profile>::from_json_value(value);
  if (!profile) return std::unexpected(Error(std::move(profile.error().message)));
  profile->layers.clear();
  return std::move(*profile);
}

// The effective profile. Sections no active layer touches read back exactly as they were
// written, so only the touched ones are merged and read again (with the required keys, so the
// reader meets the same keys in the same order and fails with the same message as on the whole
// value); the others are copied from the base.
std::expected<Profile, Error> overlay_onto(const OverlayBase& b, const Profile& base,
                                           std::span<const std::uint32_t> active) {
  for (const std::uint32_t index : active) {
    if (index >= base.layers.size()) return std::unexpected(Error("配置层不存在"));
    if (b.layer_settings[index].clears_profile) return overlay_whole_value(b, base, active);
  }
  const std::span<const std::string_view> keys = records::profile_field_keys();
  std::vector<bool> field_touched(keys.size(), false);
  json touched = json::object();
  for (const std::uint32_t index : active) {
    for (const LayerSettings::Section& section : b.layer_settings[index].sections) {
      auto it = touched.find(section.key);
      if (it == touched.end()) {
        const auto from_base = b.value.find(section.key);
        it = touched.emplace(section.key, from_base == b.value.end() ? json(nullptr) : *from_base)
                 .first;
      }
      merge_overlay_value(*it, *section.value);
      if (section.field != LayerSettings::kOutside) field_touched[section.field] = true;
    }
  }
  Profile effective;
  if (touched.empty()) {
    effective = b.profile;
  } else {
    // The actions are set from the working list whatever the settings say.
    touched.erase("actions");
    for (const char* required : {"schema_version", "name"}) {
      if (!touched.contains(required)) touched[required] = b.value.at(required);
    }
    auto read = codec::RecordIo<Profile>::from_json_value(touched);
    if (!read) return std::unexpected(Error(std::move(read.error().message)));
    effective = std::move(*read);
    // The base profile has no layers and no actions, so copying every untouched section leaves
    // those two as the overlay sets them.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!field_touched[i]) copy_profile_field(effective, b.profile, i);
    }
    effective.layers.clear();
  }
  effective.actions = overlay_actions(b, base, active);
  return effective;
}

constexpr std::string_view kAllowedSettings[] = {
    "gyro",        "input",          "feedback",         "touchpad",        "stick_mouse",
    "stick_zones", "stick_deadzone", "gamepad_bindings", "stick_rebound_ms"};

Check check_layer(const Profile& base, const Layer& layer, const LayerSettings& settings,
                  std::unordered_set<std::string_view>& ids) {
  if (layer.exit_input && !parse_input_chord(*layer.exit_input)) {
    return refuse("关闭配置层输入无效");
  }
  const json* feedback = settings.find("feedback");
  if (feedback != nullptr && feedback->is_object()) {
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
  for (const LayerSettings::Section& section : settings.sections) {
    if (std::find(std::begin(kAllowedSettings), std::end(kAllowedSettings), section.key) ==
        std::end(kAllowedSettings)) {
      return refuse("配置层只能覆盖体感、摇杆和动作，不能改变输出设备");
    }
  }
  const json* bindings = settings.find("gamepad_bindings");
  if (bindings != nullptr && !bindings->is_array()) return refuse("配置层的手柄映射需为列表");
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
  return overlay_onto(prepare_base(base), base, active);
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
  const OverlayBase base = prepare_base(profile);
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (auto r = check_layer(profile, layers[i], base.layer_settings[i], ids); !r) return r;
  }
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
