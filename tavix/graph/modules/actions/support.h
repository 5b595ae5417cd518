// Small questions that the compatibility node asks while it evaluates its bindings: the merged
// level of the bindings that drive one output, one of its macro ports, whether a trigger target
// goes straight to the virtual pad, and whether a target of a binding set of its own is held.
// None keeps state between calls or reports an error.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "tavix/core/node_params.h"
#include "tavix/graph/modules/jsm/names.h"

namespace tavix::graph {

// The larger of seed and every binding's level (its absolute value, capped at 1), skipping the
// bindings that give no level. level(id) returns std::optional<float>; a NaN on one side of a
// comparison yields the other side, so a NaN level never replaces a number.
template <class Ids, class Level>
float strongest_binding_level(float seed, const Ids& bindings, Level&& level) {
  float acc = seed;
  for (const auto& id : bindings) {
    const std::optional<float> l = level(id);
    if (!l) continue;
    float c = std::fabs(*l);
    if (c > 1.0f) c = 1.0f;
    if (std::isnan(acc) || c > acc) acc = c;
  }
  return acc;
}

// One element of the compatibility node's "_macro_ports": its name and pin.
struct MacroPortPin {
  std::string name;
  std::string pin;
  friend bool operator==(const MacroPortPin&, const MacroPortPin&) = default;
};

// An object whose "name" and "pin" are both strings; nothing for anything else.
std::optional<MacroPortPin> read_macro_port(const core::Json& element);

// Whether a binding target, by its kind byte, is a trigger whose pull goes straight to the
// virtual pad: "ZL" and "ZLF" with the left trigger in pad mode, "ZR" and "ZRF" with the right.
struct TriggerRoutedToPad {
  bool left_pad = false;
  bool right_pad = false;

  constexpr bool operator()(std::uint8_t kind) const {
    using jsm::JsmButton;
    if (kind == JsmButton::ZL || kind == JsmButton::ZLF) return left_pad;
    if (kind == JsmButton::ZR || kind == JsmButton::ZRF) return right_pad;
    return false;
  }
};

// Whether a target is held, for a binding set that reacts only to its own targets: false for a
// target outside the set (and for every target when the set is empty, without asking held);
// otherwise held(target). Refers to the set and the test it was made from; the caller keeps
// both alive while it asks.
template <class Set, class Held>
class ListedTargetHeld {
 public:
  ListedTargetHeld(const Set& set, const Held& held) : set_(&set), held_(&held) {}

  template <class Target>
  bool operator()(const Target& target) const {
    bool listed = false;
    for (const auto& t : *set_) {
      if (t == target) {
        listed = true;
        break;
      }
    }
    return listed && (*held_)(target);
  }

 private:
  const Set* set_;
  const Held* held_;
};

}  // namespace tavix::graph
