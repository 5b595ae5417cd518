// What a tick on changed samples builds on: when a plan may be made, what it was made for, when it
// still holds, and the capture lists a tick empties as it starts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <algorithm>

#include "tavix/graph/device_binding.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/post_passes.h"

namespace tavix::graph {

// No pin held, no orientation neutral asked for or kept, no request of the last tick.
inline bool graph_state_quiet(const NodeState& g) {
  return g.held_pins.empty() && g.held_values.empty() && g.orient_neutral_requests.empty() &&
         g.orient_neutrals.empty() && g.macro_values.empty() && g.prev_keys.empty();
}

// Records what the plan is being made for, unusable until its maker says otherwise; false when
// no tick on changed samples can be planned for this graph and tick at all.
inline bool begin_changed_tick_plan(ChangedTickPlan& plan, const Graph& graph,
                                    const InputSamples& samples, std::uint64_t layout,
                                    const NodeState& g, const EvalState& state) {
  const DeviceSettings& settings = graph.device_settings();
  plan.settings = settings.serial;
  plan.graph = &graph;
  plan.samples = &samples;
  plan.layout = layout;
  plan.source_stamp = state.source_bus.stamp();
  plan.working_stamp = state.working_bus.stamp();
  plan.output_stamp = state.output_bus.stamp();
  plan.rebound = g.rebound_state.get();
  plan.usable = false;
  return layout != 0 && settings.serial != 0 && state.capture_disabled && !state.lazy_preprocess &&
         plan.rebound != nullptr && graph_state_quiet(g) &&
         state.working_bus.generation() == state.source_bus.generation();
}

// Whether the plan still holds for a tick of this graph on these samples, as far as the graph,
// the samples and the buses tell (the graph-level state is the caller's to look at), with
// `settings` the serial of the graph's settings now.
inline bool changed_tick_plan_holds(const ChangedTickPlan& plan, const Graph& graph,
                                    const InputSamples& samples, std::uint64_t layout,
                                    const EvalState& state, std::uint64_t settings) {
  return plan.usable && layout != 0 && plan.graph == &graph && plan.samples == &samples &&
         plan.layout == layout && plan.settings == settings &&
         plan.source_stamp == state.source_bus.stamp() &&
         plan.working_stamp == state.working_bus.stamp() &&
         plan.output_stamp == state.output_bus.stamp() && state.capture_disabled &&
         !state.lazy_preprocess;
}
inline bool changed_tick_plan_holds(const ChangedTickPlan& plan, const Graph& graph,
                                    const InputSamples& samples, std::uint64_t layout,
                                    const EvalState& state) {
  return changed_tick_plan_holds(plan, graph, samples, layout, state,
                                 graph.device_settings().serial);
}

// The serial of the graph's settings while no rebuild of its prepared data is due (no node
// edited, no evaluator installed since the last), read in place; 0 when one is due. A plan made
// after a tick, which rebuilt what was due, holds under this serial as under the serial of
// device_settings(), which rebuilds and hands out a new one.
inline std::uint64_t standing_settings_serial(const Graph& graph) {
  const PreparedStamp& s = graph.prepared_stamp();
  if (s.dirty.load(std::memory_order_acquire) ||
      s.generation.load(std::memory_order_acquire) != evaluator_generation()) [[unlikely]] {
    return 0;
  }
  return s.settings_serial;
}

// The lists every tick empties as it starts.
inline void clear_tick_captures(EvalState& state) {
  state.scope_traces.clear();
  state.new_keys.clear();
  state.port_values.clear();
  state.display_values.clear();
  state.captured_outputs.clear();
}

// Device settings under which a sample's corrected value is all a tick makes of it: no stick
// rebound, feedback stream, digital triggers or touchpad calibration.
inline bool settings_allow_changed_ticks(const DeviceSettings& settings) {
  if (!settings.rebound.empty() || settings.feedback_stream) return false;
  return std::none_of(settings.devices.begin(), settings.devices.end(), [](const auto& entry) {
    return entry.second.calibration.digital_triggers || entry.second.calibration.touchpads_active;
  });
}

// A device source that only publishes its samples.
inline bool plain_device_source(const Node& n, const PreparedNode& p) {
  return n.type == "device.source" && p.route == NodeRoute::Compute && p.is_device_source &&
         p.after_step == nullptr && !n.subpatch && !n.binding && n.key.has_value();
}

// A sink without settings of its own, which only the self-sink pass writes for, one wire a pin
// at most.
inline bool plain_self_sink(const Node& n, const PreparedNode& p) {
  if (n.type != "device.sink" || p.route != NodeRoute::Compute || p.after_step != nullptr ||
      n.subpatch || !n.binding || !n.self_sink || !p.sink_wires_deferred || n.output_count != 0 ||
      !n.params.empty() || n.button_routes) {
    return false;
  }
  const DeviceBinding& b = *n.binding;
  if (b.device.starts_with("virtual.") || !b.feedback_returns.empty() || b.upstream ||
      b.fallback_device || !b.feedback_channels.empty() || !b.channel_wires.empty() ||
      b.feedback_target) {
    return false;
  }
  const SelfSinkPlan* plan = p.self_sink.get<SelfSinkPlan>();
  return plan != nullptr &&
         std::all_of(plan->pins.begin(), plan->pins.end(),
                     [](const SelfSinkPlan::Pin& pin) { return pin.count <= 1; });
}

// The entry indices plus one (0: none) of a plan's entries by their samples' places, hashed,
// at least three quarters empty, so that a tick finds a changed sample's entry, or that a
// sample has none, in a probe or two (at half empty a lookup of a sample without an entry,
// which most of the entries a writer names are, took two probes or more).
inline std::size_t entry_hash(const core::Signal* sample) {
  return static_cast<std::size_t>(
      (reinterpret_cast<std::uintptr_t>(sample) * 0x9E3779B97F4A7C15ull) >> 32);
}

// The same table for any list, by the sample place `place_of` gives of each item: a caller
// that keeps items of its own finds one by its sample's place in a probe or two.
template <class T, class PlaceOf>
void make_place_table(std::span<const T> items, PlaceOf place_of,
                      std::vector<std::uint32_t>& table) {
  const std::size_t size = std::bit_ceil(4 * items.size() + 1);
  table.assign(size, 0);
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::size_t at = entry_hash(place_of(items[k])) & (size - 1);
    while (table[at] != 0) at = (at + 1) & (size - 1);
    table[at] = static_cast<std::uint32_t>(k + 1);
  }
}

// The index plus one (0: none) of the item whose place is `sample`, through the table
// make_place_table made of `items`.
template <class T, class PlaceOf>
std::uint32_t place_index(std::span<const T> items, std::span<const std::uint32_t> table,
                          PlaceOf place_of, const core::Signal* sample) {
  const std::size_t mask = table.size() - 1;
  for (std::size_t at = entry_hash(sample) & mask;; at = (at + 1) & mask) {
    const std::uint32_t k = table[at];
    if (k == 0 || place_of(items[k - 1]) == sample) return k;
  }
}

// A plan entry's sample place, as a type the tables' templates take inline.
struct SampleOf {
  const core::Signal* operator()(const IncrementalPlan::Entry& e) const { return e.sample; }
};

// Of a plan's entries.
template <class Entry>
void make_entry_table(const std::vector<Entry>& entries, std::vector<std::uint32_t>& table) {
  make_place_table(std::span<const Entry>(entries), SampleOf{}, table);
}

// The entry of a sample through the table make_entry_table made of `entries`, or nullptr.
template <class Entry>
const Entry* entry_of(const std::vector<Entry>& entries, std::span<const std::uint32_t> table,
                      const core::Signal* sample) {
  const std::uint32_t k = place_index(std::span<const Entry>(entries), table, SampleOf{}, sample);
  return k == 0 ? nullptr : &entries[k - 1];
}

// The value in a slot of a bus (nullptr: none).
inline const core::Signal* slot_value(const core::BusMap& bus, const BusSlot& s) {
  return bus.bank_at(s.bank).get(s.pin);
}

}  // namespace tavix::graph
