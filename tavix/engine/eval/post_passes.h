// What the tick does after its node loop: self sinks into the output bus, feedback written for
// AutoMap selectors forwarded to the selected bank, feedback layers and click haptics of the
// physical devices, and the request banks of the tick collected for the next tick and for the
// mapping engine.
#pragma once

#include <array>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/feedback.h"
#include "tavix/core/signal.h"
#include "tavix/engine/eval/evaluators.h"
#include "tavix/engine/eval/graph.h"
#include "tavix/engine/eval/node_state.h"

namespace tavix::engine::eval {

// Settings of one trigger side's click, read from the sink's parameters every tick.
struct TriggerClickSettings {
  bool press_on = true;
  bool release_on = false;
  float click_gain = 1.0f;  // linear, from decibels
  float click_hz = 0.0f;
  float click_ms = 12.0f;
  float click_soft = 0.0f;
  float release_gain = 1.0f;
  float release_hz = 0.0f;
  float release_ms = 12.0f;
  float release_soft = 0.0f;
};

// The running pulse of one side and the fifteen values the tick writes as "trig_" pins.
struct TriggerClickSide {
  core::DigitalTrigger trigger;
  float pulse_left_s = 0.0f;  // time left of the running pulse
  float pulse_amp = 0.0f;
  float pulse_hz = 0.0f;
  std::array<core::Signal, 15> values{};
};

// The haptic channels a click can drive, chosen from the sink's pins.
enum class ClickChannel : std::uint8_t { Actuator, HdRumble, HdAmp, Rumble, None };

struct TriggerClickState {
  std::array<TriggerClickSide, 2> sides;  // left, right
};

// Advances one side: the edge from the trigger step starts a pulse of the side's tone.
void trigger_click_step(const TriggerClickSettings& settings, core::TriggerEdge edge,
                        const core::TriggerThresholds& t, float value, float dt,
                        TriggerClickSide& side);

// Writes the running pulse of one side onto the rumble channels of the device bank.
void write_rumble_pins(const TriggerClickSide& side, int side_index, std::string_view device,
                       core::BusMap& output_bus, ClickChannel channel);

// The ids of the new set that were not in the graph-level state's previous set; the new set
// then replaces the previous one.
std::vector<std::string> diff_key_sets(NodeState& graph_state,
                                       std::unordered_set<std::string>&& keys);

// Runs the post passes in order. outs are the top-level node outputs of this tick.
void run_post_passes(const Graph& graph, std::span<const std::vector<core::Signal>> outs,
                     const AliasMap& alias_map, NodeStateTable& table,
                     const core::BusMap& working_bus, core::BusMap& node_bus,
                     core::BusMap& output_bus, float dt, std::vector<std::string>& new_keys);

}  // namespace tavix::engine::eval
