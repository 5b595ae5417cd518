// Layer settings: any JSON value laid over a profile as the settings of one to three layers goes
// through the merge, the overlay of every combination and the whole validation without a crash;
// refusals carry a message, and the base profile is never changed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/layers.h"
#include "engine/profile_validation.h"
#include "engine/records/profile_io.h"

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
    if (!effective) {
      if (effective.error().message.empty()) std::abort();
      continue;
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
