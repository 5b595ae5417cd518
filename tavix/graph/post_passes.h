// What the tick does after its node loop: self sinks into the output bus, feedback written for
// AutoMap selectors forwarded to the selected bank, feedback layers and click haptics of the
// physical devices, and the request banks of the tick collected for the next tick and for the
// mapping engine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/feedback.h"
#include "tavix/core/signal.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/feedback.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// One trigger side's click settings, read when the graph is prepared.
struct TriggerClickSettings {
  bool press_on = true;
  bool release_on = false;
  core::TriggerThresholds thresholds;
  ClickTone press;    // "ltrig_click_gain_db", "ltrig_click_hz", ... (and "rtrig_")
  ClickTone release;  // "ltrig_release_gain_db", ...
  ToneOutput output = ToneOutput::Motors;
};

// The running tone of one side and the fifteen values the tick writes as "trig_" pins.
struct TriggerClickSide {
  core::DigitalTrigger trigger;
  float pulse_left_s = 0.0f;   // time left of the running tone
  float pulse_total_s = 0.0f;  // its whole duration
  float pulse_gain = 0.0f;     // linear, 0..1
  float pulse_hz = 0.0f;
  float pulse_soft = 0.0f;
  float pulse_amp = 0.0f;  // this tick's sample of the tone
  std::array<core::Signal, 15> values{};
};

// The haptic channels a click can drive, chosen from the sink's pins.
enum class ClickChannel : std::uint8_t { Actuator, HdRumble, HdAmp, Rumble, None };

// A device sink's trigger clicks as prepared from its parameters.
struct TriggerClickConfig {
  bool on = false;  // "trig_click_on" is true
  ClickChannel channel = ClickChannel::None;
  float debounce_s = 0.004f;
  std::array<TriggerClickSettings, 2> sides;  // left, right
};
TriggerClickConfig read_trigger_click_config(const Node& node);
void prepare_trigger_click(const Node& node, PreparedParams& out);

struct TriggerClickState {
  std::array<TriggerClickSide, 2> sides;  // left, right
};

// Advances one side: the edge from the trigger step starts the side's press or release tone,
// and the tone's sample of this tick follows its envelope.
void trigger_click_step(const TriggerClickSettings& settings, core::TriggerEdge edge, float value,
                        float dt, TriggerClickSide& side);

// Writes this tick's tone sample of one side onto the device's haptic channels.
void write_rumble_pins(const TriggerClickSide& side, int side_index, const DeviceBinding& device,
                       core::BusMap& output_bus, const TriggerClickSettings& settings,
                       ClickChannel channel);

// What the self-sink pass copies of one self sink, prepared with the node: per binding pin its
// catalogue id (nothing for another name, which the pass looks up by text once per tables of the
// output bus) and its wires, laid out in one list.
struct SelfSinkPlan {
  struct Pin {
    std::optional<core::PinId> id;
    std::uint32_t first = 0;  // into sources
    std::uint32_t count = 0;
  };
  std::vector<Pin> pins;  // the binding's pins that have a wiring entry, in order
  std::vector<WireSource> sources;
  // Tells this plan from every other one of the process (never reused), so that the pass can
  // keep the ids it found for the plan's names.
  std::uint64_t serial = 0;
};
void prepare_self_sink(const Node& node, PreparedParams& out);

// The ids of the new set that were not in the graph-level state's previous set; the new set
// then replaces the previous one.
std::vector<std::string> diff_key_sets(NodeState& graph_state,
                                       std::unordered_set<std::string>&& keys);

// Runs the post passes in order. outs are the top-level node outputs of this tick.
void run_post_passes(const Graph& graph, std::span<const std::vector<core::Signal>> outs,
                     const AliasMap& alias_map, NodeStateTable& table,
                     const core::BusMap& working_bus, core::BusMap& node_bus,
                     core::BusMap& output_bus, float dt, std::vector<std::string>& new_keys);

}  // namespace tavix::graph
