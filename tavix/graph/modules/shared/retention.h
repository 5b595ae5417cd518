// Small steps that the modules run over their own lists every tick: filters that pick entries,
// maps that turn entries into numbers or texts, and retention steps that advance or prune a list
// in place. Every step keeps the order of what it keeps. The records belong to the calling
// modules; the templates need only the fields each step names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavix/core/area.h"
#include "tavix/core/busmap.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_frame.h"
#include "tavix/core/signal.h"
#include "tavix/graph/activation.h"

namespace tavix::graph {

// --- action and remapping modules ----------------------------------------------------------

// Positions in [start, end) whose entry's kind byte is 1, ascending.
template <class Entry, class KindOf>
std::vector<std::size_t> entry_indices_flagged(std::span<const Entry> entries, std::size_t start,
                                               std::size_t end, KindOf kind_of) {
  std::vector<std::size_t> out;
  end = std::min(end, entries.size());
  for (std::size_t i = start; i < end; ++i) {
    if (kind_of(entries[i]) == 1) out.push_back(i);
  }
  return out;
}

// Removes every name equal to a candidate whose position (below 32) has its mask bit set.
void drop_masked_names(std::vector<std::string>& names,
                       std::span<const std::string_view> candidates, std::uint32_t mask);

// One flag per position of [start, end): mask byte set and flag byte clear.
std::vector<bool> masked_clear_flags(std::size_t start, std::size_t end,
                                     std::span<const std::uint8_t> mask,
                                     std::span<const std::uint8_t> flags);

// --- motion, touch and area modules --------------------------------------------------------

// A motion-combiner link: the input it follows and that input's name when the link was made.
struct MotionLink {
  std::uint64_t input = 0;
  std::string name;
};

// Drops links to the node's own input, to inputs past the end or vacant, and to inputs that now
// bear another name (a missing name counts as the empty text).
void prune_stale_links(std::unordered_map<std::uint64_t, MotionLink>& links,
                       std::uint64_t own_index, std::span<const bool> input_vacant,
                       std::span<const std::optional<std::string>> input_names);

// 1 / max(x, floor) for each x; a NaN x counts as the floor.
std::vector<float> reciprocals_with_floor(std::span<const float> xs, float floor);

// The leading value when present, then each element times k.
std::vector<float> scaled_with_lead(std::optional<float> lead, std::span<const float> xs, float k);

// Keeps the records whose weight is greater than 0 (NaN dropped).
template <class Record, class WeightOf>
void keep_positive_weight(std::vector<Record>& records, WeightOf weight_of) {
  std::erase_if(records, [&](const Record& r) { return !(weight_of(r) > 0.0f); });
}

// The layout of a layer entry's "area_layout", or of the node's own "area_layout" for the entry
// the editor has loaded; an absent or invalid layout is the radial preset.
core::AreaLayout build_area_layout_from_entry(const core::Json& entry);
core::AreaLayout build_area_layout_from_params(const core::NodeParams& params);

// One layout per layer entry, in order; the entry at position base + i == own comes from the
// node's own parameters.
std::vector<core::AreaLayout> area_layouts_with_override(std::span<const core::Json> entries,
                                                         std::size_t base, std::size_t own,
                                                         const core::NodeParams& params);

// A binding's reference to its target record: direct (an index into the records), grouped (a
// group and an index within it) or none.
struct AreaPinRef {
  enum class Tag : std::uint8_t { Direct = 0, Grouped = 1, None = 2 };
  Tag tag = Tag::None;
  std::size_t index = 0;
  std::size_t inner = 0;
  friend bool operator==(const AreaPinRef&, const AreaPinRef&) = default;
};
// What the step reads of a target record: its leading optional value and two trailing flags.
struct AreaPinTarget {
  std::optional<float> value;
  std::uint8_t first_flag = 0;
  std::uint8_t second_flag = 0;
};
// The references whose target exists, holds a value, has its second flag clear and its first
// flag other than 1; references to nothing and out of range are skipped.
std::vector<AreaPinRef> live_pin_refs(std::span<const AreaPinRef> refs,
                                      std::span<const AreaPinTarget> records,
                                      std::span<const std::vector<AreaPinTarget>> groups);

// (name, signal) for each name whose slot in the bank holds a signal.
std::vector<std::pair<std::string_view, core::Signal>> set_pins_with_values(
    std::span<const std::string_view> names, const core::BusMap& bus, std::string_view bank);

// The shaping's verdict for each name, else the pin's own boolean reading.
std::vector<bool> named_inputs_pressed(std::span<const std::string_view> names,
                                       const core::PinFrame& frame, const InputShaping& shaping);

// --- compatibility node --------------------------------------------------------------------

struct QueuedTurn {
  std::optional<float> duration;  // the turn's own duration, seconds
  double start = 0.0;             // seconds
  float amount = 0.0f;            // degrees, signed
  float progress = 0.0f;          // eased progress 0..1
  float paid = 0.0f;              // degrees already paid out (rate mode)
};

struct FlickSettings {
  float max_turn_rate = 0.0f;  // degrees per second
  float flick_time = 0.0f;     // seconds
  float flick_time_exponent = 0.0f;
};

// Advances one queued turn; false when it has finished and leaves the queue. Rate mode adds to
// rate_out (degrees per second), eased mode to eased_out (scaled degrees).
bool advance_queued_flick(QueuedTurn& turn, double now, bool rate_mode, const FlickSettings& aim,
                          float dt, float scale, float& rate_out, float& eased_out);

struct NamedMacro {
  std::string_view name;
  std::uint8_t kind = 0;
};
// For each string element: an owned copy and the kind of the first macro of that name (5 when
// none has it); other elements skipped.
std::vector<std::pair<std::string, std::uint8_t>> macro_outs_with_kind(
    std::span<const core::Json> outs, std::span<const NamedMacro> macros);

// Positions, counted from start, of the entries whose active flag is clear.
template <class Entry, class ActiveOf>
std::vector<std::size_t> free_entry_positions(std::span<const Entry> entries, std::size_t start,
                                              ActiveOf active_of) {
  std::vector<std::size_t> out;
  for (std::size_t i = start; i < entries.size(); ++i) {
    if (!active_of(entries[i])) out.push_back(i - start);
  }
  return out;
}

// Targets of a target-state map (entries with `count` and `pressed`), in the map's order.
template <class Map>
std::vector<typename Map::key_type> targets_counted_twice(const Map& states) {
  std::vector<typename Map::key_type> out;
  for (const auto& [target, st] : states) {
    if (st.count >= 2) out.push_back(target);
  }
  return out;
}
template <class Map>
std::vector<typename Map::key_type> targets_pressed(const Map& states) {
  std::vector<typename Map::key_type> out;
  for (const auto& [target, st] : states) {
    if (st.pressed) out.push_back(target);
  }
  return out;
}

// The predicate of the pass over pending targets: true keeps the target pending.
template <class Target, class Map, class BindingTest, class PressTest, class KindOneBinding>
bool update_target_state(const Target& target, BindingTest&& bound, PressTest&& pressed_test,
                         std::vector<Target>& held, Map& states, KindOneBinding&& kind_one) {
  if (!bound(target)) return true;
  const bool pressed = pressed_test(target);
  if (!pressed) {
    std::erase(held, target);
  } else if (std::find(held.begin(), held.end(), target) == held.end() && kind_one(target)) {
    held.push_back(target);
  }
  states[target].pressed = pressed;
  return false;
}

// Drops the layers with nothing left to do: no holds, no active binding, nothing pending, and no
// state entry flagged or counting 1.
template <class Layer>
void prune_idle_layers(std::vector<Layer>& layers) {
  std::erase_if(layers, [](const Layer& l) {
    if (l.hold_count != 0) return false;
    for (const auto& b : l.bindings) {
      if (b.active) return false;
    }
    if (!l.pending.empty() || !l.pending_texts.empty()) return false;
    for (const auto& s : l.states) {
      if (s.flag || s.counter == 1) return false;
    }
    return true;
  });
}

// "first: second" for every item that holds a pair of texts.
template <class Item, class PairOf>
std::vector<std::string> named_values_text(std::span<const Item> items, PairOf pair_of) {
  std::vector<std::string> out;
  for (const Item& it : items) {
    if (const std::optional<std::pair<std::string_view, std::string_view>> p = pair_of(it)) {
      std::string text(p->first);
      text.append(": ").append(p->second);
      out.push_back(std::move(text));
    }
  }
  return out;
}

// The decimal text of each number plus one.
std::vector<std::string> one_based_numbers_text(std::span<const std::uint64_t> numbers);

template <class T>
void drop_target(std::vector<T>& targets, const T& target) {
  std::erase(targets, target);
}
template <class T>
void drop_binding(std::vector<T>& bindings, const T& binding) {
  std::erase(bindings, binding);
}
void drop_named_pairs(std::vector<std::pair<std::string, std::string>>& pairs,
                      std::string_view name);
void drop_name(std::vector<std::string>& names, std::string_view name);

// The first entry met whose key is "macro" or "macro#v2".
template <class Map>
auto find_macro_bank(Map& map) -> decltype(&*map.begin()) {
  for (auto& entry : map) {
    if (entry.first == "macro" || entry.first == "macro#v2") return &entry;
  }
  return nullptr;
}

}  // namespace tavix::graph
