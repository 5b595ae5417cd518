// Layer settings: any JSON value laid over a profile as the settings of one to three layers goes
// through the merge, the overlay of every combination and the whole validation without a crash;
// refusals carry a message, the base profile is never changed, and the overlay (which reads back
// only the sections the layers touch) gives what overlaying and reading back the whole profile
// value gives.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bindings.h"
#include "engine/layers.h"
#include "engine/profile_validation.h"
#include "records/profile_io.h"

namespace {

using namespace pivora::engine;
using nlohmann::json;

Profile base_profile() {
  Profile p;
  p.name = "fuzz";
  p.virtual_gamepad = GamepadTarget::xbox_360;
  p.stick_rebound_ms = 40;
  Action jump;
  jump.name = "jump";
  jump.input = "south";
  jump.output = "key:SPACE";
  Action crouch = jump;
  crouch.name = "crouch";
  crouch.input = "east + left_shoulder";
  crouch.output = "key:CTRL";
  p.actions = {jump, crouch};
  return p;
}

// The overlay as a whole-value operation: merge every layer into the profile's JSON value, set
// the recomputed actions, read the whole value back.
std::expected<Profile, std::string> whole_value_overlay(const Profile& base,
                                                        const std::vector<std::uint32_t>& active) {
  json value = pivora::codec::RecordIo<Profile>::to_json_value(base);
  value["layers"] = json::array();
  std::vector<Action> actions = base.actions;
  for (const std::uint32_t i : active) {
    if (i >= base.layers.size()) return std::unexpected("配置层不存在");
    const Layer& layer = base.layers[i];
    merge_overlay_value(value, layer.settings.get());
    std::vector<std::string> removed;
    for (const auto& chord : layer.disabled_inputs) removed.push_back(canonical_chord_key(chord));
    for (const auto& a : layer.actions) removed.push_back(canonical_chord_key(a.input));
    std::erase_if(actions, [&](const Action& a) {
      return std::find(removed.begin(), removed.end(), canonical_chord_key(a.input)) !=
             removed.end();
    });
    actions.insert(actions.end(), layer.actions.begin(), layer.actions.end());
  }
  json list = json::array();
  for (const Action& a : actions) list.push_back(pivora::codec::RecordIo<Action>::to_json_value(a));
  value["actions"] = std::move(list);
  auto read = pivora::codec::RecordIo<Profile>::from_json_value(value);
  if (!read) return std::unexpected(read.error().message);
  read->layers.clear();
  return std::move(*read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json value = json::parse(reinterpret_cast<const char*>(data),
                                 reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (value.is_discarded()) return 0;
  std::vector<json> settings;
  if (value.is_array()) {
    for (const json& item : value) {
      if (item.is_object() && settings.size() < 3) settings.push_back(item);
    }
  } else if (value.is_object()) {
    settings.push_back(value);
  }
  if (settings.empty()) return 0;

  Profile base = base_profile();
  for (std::size_t i = 0; i < settings.size(); ++i) {
    Layer layer;
    layer.id = "l" + std::to_string(i);
    layer.name = layer.id;
    layer.input = i == 0 ? "left_trigger" : "right_shoulder";
    layer.disabled_inputs = {"left_shoulder+east"};
    layer.settings = pivora::codec::JsonObject(settings[i]);
    base.layers.push_back(std::move(layer));
  }
  const json before = pivora::codec::RecordIo<Profile>::to_json_value(base);

  json merged = before;
  for (const json& s : settings) merge_overlay_value(merged, s);

  for (std::uint32_t mask = 0; mask < (1u << settings.size()); ++mask) {
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < settings.size(); ++i) {
      if (mask & (1u << i)) indices.push_back(i);
    }
    auto effective = apply_layer_overlay(base, indices);
    const auto reference = whole_value_overlay(base, indices);
    if (effective.has_value() != reference.has_value()) std::abort();
    if (!effective) {
      if (effective.error().message.empty()) std::abort();
      if (effective.error().message != reference.error()) std::abort();
      continue;
    }
    if (pivora::codec::RecordIo<Profile>::to_json_text(*effective) !=
        pivora::codec::RecordIo<Profile>::to_json_text(*reference)) {
      std::abort();
    }
    if (!effective->layers.empty()) std::abort();
    const auto checked = validate_profile(*effective);
    if (!checked && checked.error().message.empty()) std::abort();
  }
  const auto whole = validate_profile(base);
  if (!whole && whole.error().render().empty()) std::abort();
  if (pivora::codec::RecordIo<Profile>::to_json_value(base) != before) std::abort();
  return 0;
}
