// Layers: sets of overrides laid over the base profile while they are active. The engine never
// sees layers; it runs the effective profile computed here, and the runtime asks on each
// update which layers are active.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/profile_checks.h"
#include "engine/record_names.h"
#include "records/profile.h"
#include "tavix/graph/compute/compute_node.h"

namespace pivora::engine {

// The effective profile of `base` with the layers at `active` applied in that order (later
// ones win): settings merged into the profile's JSON value, actions replaced by chord and
// switched off, and the result read back with the profile reader. The result has no layers;
// `base` is never changed. An index outside the layer list: "配置层不存在".
std::expected<Profile, Error> apply_layer_overlay(const Profile& base,
                                                  std::span<const std::uint32_t> active);

// Merges `overlay` into `target`: a clear marker ({"clear": true} and nothing else) makes the
// target null; objects merge key by key; anything else (lists included) replaces the target,
// and an object that replaces a non-object is copied as it is.
void merge_overlay_value(nlohmann::json& target, const nlohmann::json& overlay);

// The layer rules (return-to-base input, counts, each layer's own fields and which settings it
// may override), then every combination of layers through validate_profile.
Check validate_layers(const Profile& profile);

// The current value of a named input as the running engine sees it (0 for unknown names).
class InputValueSource {
 public:
  virtual ~InputValueSource() = default;
  virtual float input_value(std::string_view name) const = 0;
};

// What the runtime keeps per layer between updates.
struct LayerActivationState {
  tavix::graph::compute::StandaloneNode switch_node;  // toggle layers only
  bool held = false;              // the activation chord was held at the last update
  bool awaiting_release = false;  // reset while held: off until the chord is released
};

// The ascending indices of the active layers, written into `active` (whose storage is reused,
// so a settled update allocates nothing). `states` follows the layer list; `keep_toggles` false
// switches every toggle layer off.
void update_active_layers(std::vector<LayerActivationState>& states, const Profile& profile,
                          bool keep_toggles, const InputValueSource& engine,
                          std::vector<std::uint32_t>& active);

}  // namespace pivora::engine
