/*
 * Builds an engine graph out of source and sink nodes and runs its ticks, with the left or right
 * stick hidden from a tick when asked. Sample values live in a map keyed by bank and pin, and the
 * helper classes remember addresses of its entries so that repeated ticks skip the key lookups.
 * One class mirrors one sample map into another and notes what it wrote; another uses such notes
 * to work out which watched pins changed. A layout number ties the remembered addresses to a map's
 * set of entries: when the number, the map or another recorded condition differs, the addresses
 * are gathered again and everything counts as changed.
 */
#include "engine/engine_graph.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <optional>
#include <string>

#include "tavix/core/node_params.h"
#include "tavix/graph/changed_tick.h"
#include "tavix/graph/incremental_tick.h"
#include "tavix/graph/tick.h"

namespace pivora::engine {

EngineGraph build_engine_graph(std::vector<graph::Node> nodes) {
  EngineGraph g;
  g.graph = graph::Graph::from_nodes(std::move(nodes));
  restart_engine_graph(g);
  return g;
}

// The graph itself is kept, while node states and evaluation state start afresh. The flag is set
// after the assignment, which would otherwise overwrite it.
void restart_engine_graph(EngineGraph& g) {
  g.states.clear();
  g.eval = graph::EvalState{};
  g.eval.capture_disabled = true;
}

graph::Node source_node(std::span<const std::string_view> pins) {
  graph::Node n = graph::Node::create(0, "device.source", pins.size());
  n.outputs.assign(pins.begin(), pins.end());
  // The count is only ever raised here: it never ends up below the number of pins, and a larger
  // count set by create stays.
  n.output_count = std::max<std::uint64_t>(n.output_count, pins.size());
  n.key = std::string(kSelectedBank);
  n.params.emplace("deadzone", tavix::core::Json(0.0));
  return n;
}

graph::Node sink_node(std::uint64_t id, std::string_view device,
                      std::span<const std::string_view> pins,
                      std::vector<std::vector<graph::WireSource>> wiring) {
  graph::Node n = graph::Node::create(id, "device.sink", 0);
  n.key = std::string(device);
  n.self_sink = true;
  auto binding = graph::make_box<graph::DeviceBinding>();
  binding->device = std::string(device);
  binding->pins.assign(pins.begin(), pins.end());
  binding->wiring = std::move(wiring);
  n.binding = std::move(binding);
  return n;
}

// The value is zeroed but keeps its kind for the kinds named here, and Empty stays Empty. Any
// other kind comes back as a float zero. A Quat gets four zeros, which is not the identity
// rotation.
tavix::core::Signal zero_of_kind(tavix::core::Signal s) {
  using tavix::core::Signal;
  using tavix::core::SignalKind;
  switch (s.kind()) {
    case SignalKind::Bool:
      return Signal::make_bool(false);
    case SignalKind::Vec2:
      return Signal::make_vec2(0.0f, 0.0f);
    case SignalKind::Quat:
      return Signal::make_quat(0.0f, 0.0f, 0.0f, 0.0f);
    case SignalKind::Int:
      return Signal::make_int(0);
    case SignalKind::Empty:
      return s;
    default:
      return Signal::make_float(0.0f);
  }
}

// Overwrites the hidden stick's samples in the caller's map, ticks, then puts the saved values
// back, so the map must not be read elsewhere during the call. With `changed` set, the tick is
// also told which samples changed; without it, the overload that takes no change set runs.
static void tick_hiding_stick(EngineGraph& graph, graph::InputSamples& inputs, std::uint64_t layout,
                              std::optional<graph::ChangedSamples> changed, HiddenStick hidden,
                              float dt) {
  const auto tick = [&] {
    if (changed) {
      graph::eval_graph_tick(graph.graph, graph.states, inputs, layout, *changed, dt, graph.eval);
    } else {
      graph::eval_graph_tick(graph.graph, graph.states, inputs, layout, dt, graph.eval);
    }
  };
  static constexpr std::array<std::string_view, 7> kLeft = {
      "left_stick",       "left_stick_x",  "left_stick_y",   "left_stick_left",
      "left_stick_right", "left_stick_up", "left_stick_down"};
  static constexpr std::array<std::string_view, 7> kRight = {
      "right_stick",       "right_stick_x",  "right_stick_y",   "right_stick_left",
      "right_stick_right", "right_stick_up", "right_stick_down"};
  if (hidden == HiddenStick::none) {
    tick();
    return;
  }
  const auto& names = hidden == HiddenStick::left ? kLeft : kRight;
  std::array<std::optional<tavix::core::Signal>, 7> saved;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = inputs.find(tavix::core::PinKeyView{kSelectedBank, names[i]});
    // A pin the map lacks is skipped rather than added, and its empty slot in `saved` makes the
    // restore loop skip it too.
    if (it == inputs.end()) continue;
    saved[i] = it->second;
    it->second = zero_of_kind(it->second);
  }
  // Only values change while the stick is hidden: the layout holds, and so do the values' places.
  tick();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!saved[i]) continue;
    // Looked up again instead of keeping the iterator from before the tick, so an entry that has
    // gone by now is put back with its old value.
    auto it = inputs.find(tavix::core::PinKeyView{kSelectedBank, names[i]});
    if (it != inputs.end()) {
      it->second = *saved[i];
    } else {
      inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, names[i]), *saved[i]);
    }
  }
}

void tick_graph_masking_stick(EngineGraph& graph, graph::InputSamples& inputs, HiddenStick hidden,
                              float dt) {
  // Layout 0 is a number MapLayout::next does not hand out, as its counter starts at 1.
  tick_graph_masking_stick(graph, inputs, 0, hidden, dt);
}

void tick_graph_masking_stick(EngineGraph& graph, graph::InputSamples& inputs, std::uint64_t layout,
                              HiddenStick hidden, float dt) {
  tick_hiding_stick(graph, inputs, layout, std::nullopt, hidden, dt);
}

void tick_graph_told_changes(EngineGraph& graph, graph::InputSamples& inputs, std::uint64_t layout,
                             graph::ChangedSamples changed, HiddenStick hidden, float dt) {
  if (hidden == HiddenStick::none) {
    graph::eval_graph_tick(graph.graph, graph.states, inputs, layout, changed, dt, graph.eval);
    return;
  }
  tick_hiding_stick(graph, inputs, layout, std::optional(changed), hidden, dt);
}

// Returns true when no watched value differs from the one remembered by the previous call. The
// differences are left in `changed_` as entries and in `places_` as positions in `pins`, and the
// remembered values are brought up to date on the way. `written` may be null, which leads to a
// comparison of every watched entry.
bool TickInputs::compare(const graph::InputSamples& map, std::uint64_t layout, HiddenStick hidden,
                         std::span<const std::string_view> pins, const MapWrites* written) {
  if (!holds(map, layout, hidden, pins)) return watch(map, layout, hidden, pins);
  // Entries are neither added nor dropped under one layout: those found last time are all.
  if (written == nullptr || written->all() || !watched_unique_) return compare_all();
  // The last call left every watched value as the entry held it: only an entry written since
  // can differ. Each is found by its place; those that changed are taken in the order of `pins`,
  // as the comparison of all takes them.
  const std::span<const Watched> watched(watched_);
  const auto entry_of = [](const Watched& w) { return w.entry; };
  std::array<std::uint32_t, MapWrites::kRoom> picked;
  std::size_t count = 0;
  for (const tavix::core::Signal* entry : written->items()) {
    const std::uint32_t k = graph::place_index(watched, watched_table_, entry_of, entry);
    // Places count from 1, so 0 means the written entry is not a watched one.
    if (k == 0) continue;
    Watched& w = watched_[k - 1];
    // An entry named twice has its value taken the first time.
    if (same_signal_bits(*w.entry, w.value)) continue;
    w.value = *w.entry;
    std::size_t at = count++;
    // Insertion sort into ascending order: with 5 already picked, a 2 shifts the 5 one slot up and
    // takes slot 0, giving 2, 5. `picked` has room for kRoom places, so the written items must not
    // exceed that.
    for (; at > 0 && picked[at - 1] > k; --at) picked[at] = picked[at - 1];
    picked[at] = k;
  }
  changed_.clear();
  places_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const Watched& w = watched[picked[i] - 1];
    changed_.add(w.entry);
    // The position in `pins` can differ from the index in `watched_`, because absent pins are not
    // watched. With three pins and the second missing, a change in the third has k = 2 but place 2
    // counted from 0. Positions must fit in 16 bits.
    places_.add(static_cast<std::uint16_t>(w.place));
  }
  return count == 0;
}

bool TickInputs::compare_all() {
  changed_.clear();
  places_.clear();
  bool same = true;
  for (Watched& w : watched_) {
    if (!same_signal_bits(*w.entry, w.value)) {
      w.value = *w.entry;
      changed_.add(w.entry);
      places_.add(static_cast<std::uint16_t>(w.place));
      same = false;
    }
  }
  return same;
}

// Starts over from the map as it is now. There is no earlier value to compare with, so all is
// marked changed and the result is false, even if the values happen to be the same.
bool TickInputs::watch(const graph::InputSamples& map, std::uint64_t layout, HiddenStick hidden,
                       std::span<const std::string_view> pins) {
  const auto entry_of = [](const Watched& w) { return w.entry; };
  changed_.add_all();
  places_.add_all();
  watched_.clear();
  watched_.reserve(pins.size());
  for (std::size_t i = 0; i < pins.size(); ++i) {
    const auto it = map.find(tavix::core::PinKeyView{kSelectedBank, pins[i]});
    if (it != map.end()) {
      // Keeps the address of the value inside the map, so the map must not move or drop this entry
      // while the same layout number is in use.
      watched_.push_back({&it->second, static_cast<std::uint32_t>(i), it->second});
    }
  }
  graph::make_place_table(std::span<const Watched>(watched_), entry_of, watched_table_);
  // A pin listed twice is watched twice, which a lookup by entry would find once.
  watched_unique_ = std::all_of(watched_.begin(), watched_.end(), [&](const Watched& w) {
    return graph::place_index(std::span<const Watched>(watched_), watched_table_, entry_of,
                              w.entry) == static_cast<std::uint32_t>(&w - watched_.data()) + 1;
  });
  map_ = &map;
  // Only the address and length of the pin list are kept, not the names, so the caller's list has
  // to stay unchanged in place between calls.
  pins_ = pins.data();
  pin_count_ = pins.size();
  layout_ = layout;
  hidden_ = hidden;
  valid_ = true;
  return false;
}

tavix::core::Json json_number(float value) {
  // JSON has no NaN or infinity, so these become null.
  if (!std::isfinite(value)) return tavix::core::Json(nullptr);
  return tavix::core::Json(static_cast<double>(value));
}

void put_selected_pin(graph::InputSamples& map, std::string_view pin, tavix::core::Signal value) {
  if (auto it = map.find(tavix::core::PinKeyView{kSelectedBank, pin}); it != map.end()) {
    it->second = value;
  } else {
    map.emplace(tavix::core::PinKey(kSelectedBank, pin), value);
  }
}

std::uint64_t MapLayout::next() {
  static std::atomic<std::uint64_t> counter{1};
  // Relaxed order is enough: callers on several threads need distinct numbers, not any ordering of
  // other memory.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

// Caches the entry for each `id`, so the key is looked up once per map. An id must always go with
// the same pin, which the assert checks only in debug builds, and entries must not be erased from
// the map while it is in use here. A pin not yet present is added as Empty.
tavix::core::Signal& PinSlots::find_or_add(graph::InputSamples& map, std::size_t id,
                                           std::string_view pin) {
  // Slots point into one particular map, so a different map makes them all useless.
  if (&map != map_) {
    slots_.clear();
    map_ = &map;
  }
  if (id < slots_.size()) {
    if (graph::InputSamples::value_type* entry = slots_[id]) {
      assert(entry->first.pin == pin && entry->first.bank == kSelectedBank);
      return entry->second;
    }
  } else {
    // Ids may arrive in any order: id 5 with two slots grows the list to six, the new ones null
    // until first asked for.
    slots_.resize(id + 1, nullptr);
  }
  auto it = map.find(tavix::core::PinKeyView{kSelectedBank, pin});
  if (it == map.end()) {
    it = map.emplace(tavix::core::PinKey(kSelectedBank, pin), tavix::core::Signal::empty()).first;
  }
  slots_[id] = &*it;
  return it->second;
}

// Every part compared, without a branch a cold predictor would have to guess.
bool PinMirror::pairs_hold(const graph::InputSamples& to, const graph::InputSamples& from,
                           std::uint64_t layout, KeptPins kept) const {
  // The sizes reveal entries added to or removed from either map, but one removed and another
  // added leaves them equal; the layout number has to tell that case.
  return (&to == to_) & (&from == from_) & (to.size() == to_size_) & (from.size() == from_size_) &
         (layout == layout_) & (kept == kept_);
}

// Copies just the written entries while the pairing holds, and everything otherwise. The result is
// true only if the pairs had to be rebuilt, which means entry addresses or the set of entries may
// have changed.
bool PinMirror::copy_written(graph::InputSamples& to, const graph::InputSamples& from,
                             std::uint64_t layout, KeptPins kept,
                             const graph::ChangeSet<Written>& written, MapWrites& noted) {
  if (written.all() || !pairs_hold(to, from, layout, kept)) [[unlikely]] {
    return copy(to, from, layout, kept, noted);
  }
  // Entries without a source are emptied below without being noted one by one, so everything is
  // marked as written instead.
  if (!others_.empty()) noted.add_all();
  for (graph::InputSamples::value_type* entry : others_) {
    entry->second = tavix::core::Signal::empty();
  }
  for (const Written& w : written.items()) {
    if (w.number >= by_number_.size()) by_number_.resize(w.number + 1, {nullptr, nullptr});
    auto& known = by_number_[w.number];
    // The pairs are searched only when a number first appears or now stands for another entry;
    // later calls go straight to the target. A failed search is remembered as null.
    if (known.first != w.entry) {
      known = {w.entry, nullptr};
      for (const auto& [source, target] : pairs_) {
        if (&source->second == w.entry) known.second = &target->second;
      }
    }
    // An entry the pairs do not know: everything is copied.
    if (known.second == nullptr) return copy(to, from, layout, kept, noted);
    *known.second = *w.entry;
    noted.add(known.second);
  }
  return false;
}

bool PinMirror::copy(graph::InputSamples& to, const graph::InputSamples& from, std::uint64_t layout,
                     KeptPins kept, MapWrites& noted) {
  noted.add_all();
  if (!pairs_hold(to, from, layout, kept)) {
    pair_up(to, from, kept);
    // Recorded here because pair_up is not given the layout; without it the next call would pair
    // up again.
    layout_ = layout;
    return true;
  }
  for (graph::InputSamples::value_type* entry : others_) {
    entry->second = tavix::core::Signal::empty();
  }
  for (const auto& [source, target] : pairs_) target->second = source->second;
  return false;
}

// Matches each source entry with a target of the same key, adding those the target lacks. For `to`
// with a, b, c, `from` with a, d and `kept` accepting b, the pairs are a and d, c goes to
// `others_`, and `to` ends with four entries.
void PinMirror::pair_up(graph::InputSamples& to, const graph::InputSamples& from, KeptPins kept) {
  pairs_.clear();
  others_.clear();
  by_number_.clear();
  by_number_.reserve(256);
  // This empties kept pins as well; it is only in later copies, while the pairing holds, that they
  // are left alone.
  for (auto& entry : to) entry.second = tavix::core::Signal::empty();
  for (const auto& entry : from) {
    auto it = to.find(entry.first.view());
    if (it == to.end()) {
      it = to.emplace(entry.first, entry.second).first;
    } else {
      it->second = entry.second;
    }
    // Both addresses are used by later copies, so they must survive the inserts still to come in
    // this loop.
    pairs_.emplace_back(&entry, &*it);
  }
  for (auto& entry : to) {
    if (from.contains(entry.first.view())) continue;
    if (kept != nullptr && kept(entry.first.pin)) continue;
    others_.push_back(&entry);
  }
  kept_ = kept;
  to_ = &to;
  from_ = &from;
  // Taken after the inserts above; an earlier size would make the next pairs_hold fail whenever a
  // pin was added.
  to_size_ = to.size();
  from_size_ = from.size();
}

}  // namespace pivora::engine
