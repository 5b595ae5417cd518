/*
 * Turns a node's "mappings" list into bindings once, then evaluates them every tick against the
 * merged signals of a collector bank and a device bank. Preparation classifies the input names;
 * evaluation builds a PinFrame, adds derived pins to it and runs the bindings over it in list
 * order. Timers and stick latches live in the NodeState found by key, addressed by the entry's
 * position, so the prepared parameters stay unchanged between ticks. The derived pins must be in
 * the frame before the first binding reads it.
 */
#include "tavix/graph/modules/actions/map_action.h"

#include <algorithm>
#include <cmath>

#include "tavix/core/node_params.h"
#include "tavix/core/pin_frame.h"
#include "tavix/graph/bus_kinds.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::Json;
using core::PinFrame;
using core::Signal;

namespace {

void read_names(std::span<const Json> items, MapActionBinding& b) {
  for (const Json& e : items) {
    if (!e.is_string()) continue;
    // Takes a reference into the JSON string, because a view of a temporary copy would dangle once
    // stored in the binding.
    const std::string_view name = e.get_ref<const std::string&>();
    b.names.push_back(name);
    b.inputs.push_back({name, stick_direction_axis(name), core::imu_pin_spec(name)});
  }
}

// The value of an analog binding: 0 when a boolean input is off or missing, when a direct input
// reads exactly 0, or when every direction reads 0; else the strongest shaped strength, or 1 when
// every input is a boolean one.
float analog_value(const MapActionBinding& b, const PinFrame& frame) {
  float level = 0.0f;
  bool strength_seen = false;
  bool direction_seen = false;
  bool direction_on = false;
  for (const MapActionInput& in : b.inputs) {
    if (in.direction) {
      // A direction at 0 does not end the binding by itself: with up at 0 and left at 0.7, the
      // level is the shaped 0.7.
      const float s = b.shaping.shape(frame_has_input(frame, in.name).second);
      level = std::max(level, s);
      direction_seen = true;
      strength_seen = true;
      direction_on = direction_on || s > 0.0f;
      continue;
    }
    float s = 0.0f;
    if (in.imu != nullptr) {
      s = core::imu_pin_strength(b.shaping.imu, *in.imu, frame_magnitude(frame, in.name));
    } else {
      const auto [available, value] = frame_has_input(frame, in.name);
      if (!available) {
        // A held boolean merely lets the binding through. Chorded with a trigger at 0.4, it leaves
        // the level at the shaped 0.4.
        if (!frame_flag(frame, in.name)) return 0.0f;
        continue;
      }
      s = value;
    }
    if (s == 0.0f) return 0.0f;  // a NaN counts as non-zero
    // The sign is dropped before shaping, so an axis at -0.4 counts as 0.4.
    level = std::max(level, b.shaping.shape(std::min(std::fabs(s), 1.0f)));
    strength_seen = true;
  }
  if (direction_seen && !direction_on) return 0.0f;
  return strength_seen ? level : 1.0f;
}

}  // namespace

void prepare_map_action(const Node& node, PreparedParams& out) {
  MapActionParams& p = out.emplace<MapActionParams>();
  p.serial = next_preparation_serial();
  read_automap_sources(node.params, p);
  const auto mappings = core::param_array(node.params, "mappings");
  if (!mappings) return;
  for (std::size_t i = 0; i < mappings->size(); ++i) {
    const Json& entry = (*mappings)[i];
    MapActionBinding b;
    b.index = i;
    // A bare array is a chord with default activation and shaping. An entry that is neither array
    // nor object gets no inputs and is dropped below.
    if (entry.is_array()) {
      read_names(entry.get_ref<const Json::array_t&>(), b);
    } else if (entry.is_object()) {
      if (const auto in = core::param_array(entry, "in")) read_names(*in, b);
      b.config = ActivationConfig::from_params(entry);
      b.shaping = InputShaping::from_params(entry);
    }
    if (b.inputs.empty()) continue;  // keeps its position: later entries keep their index
    b.kind = PressKind::parse(b.config.mode);
    b.analog = b.config.mode == "analog";
    b.masks = chord_masks(b.names);
    p.bindings.push_back(std::move(b));
  }
}

void eval_map_action(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  const MapActionParams& p = params.get_or_default<MapActionParams>();
  NodeState& state = call.state(key);
  ModuleBusIds& ids = module_bus_ids(state, p.serial);
  // The one bank of each bus the node reads: the collector's on the node bus, the device's on
  // the working bus.
  const core::SignalBank* collector =
      p.collector.empty() ? nullptr : ids.node.bank_if_any(call.node_bus, 0, p.collector);
  const core::SignalBank* device =
      p.device.empty() ? nullptr : ids.working.bank_if_any(call.working_bus, 0, p.device);
  PinFrame frame =
      PinFrame::from_banks(collector != nullptr ? collector->slots() : std::span<const Signal>(),
                           device != nullptr ? device->slots() : std::span<const Signal>());
  // Which MIDI pins the banks hold varies per tick: their names are read by id.
  collect_midi_inputs(collector, call.node_bus, device, call.working_bus, frame);
  // Parents are split into axes before directions are derived from those axes. A right_stick of
  // (-0.4, 0) thus gives right_stick_left 0.4 even if right_stick_x was stored as 0.
  split_vec_parent_pins(collector, frame);
  write_stick_direction_pins(frame);
  write_touch_regions(frame, state.numbers);

  bool gate = false;
  float analog_max = 0.0f;
  bool analog_seen = false;
  for (const MapActionBinding& b : p.bindings) {
    const std::span<float> slot = press_slot(state.press_slots, b.index);
    const ActivationConfig& c = b.config;
    if (b.analog) {
      const float value = analog_value(b, frame);
      if (analog_pulse_step(value, c.window_ms, c.sustain, c.turbo, slot, call.dt)) gate = true;
      analog_max = std::max(analog_max, value);
      analog_seen = true;
      continue;
    }
    const bool chord =
        chord_active(b.shaping, b.masks, b.index, b.names, frame, state.stick_latches);
    bool out = press_kind_step(chord, b.kind, c.window_ms, c.sustain, slot, call.dt);
    if (c.turbo) out = turbo_gate(out, c.window_ms, slot, call.dt);
    // The step above has already run by now, so a gate opened by an earlier binding does not stop
    // this binding's timers.
    gate = gate || out;
  }
  float analog = analog_max;
  // Without analog bindings an open gate reports level 1. Once one exists, its level stands, even
  // 0 while a button binding holds the gate open.
  if (!(analog_max > 0.0f) && gate && !analog_seen) analog = 1.0f;
  call.result.push_back(Signal::make_bool(gate));
  call.result.push_back(Signal::make_float(std::clamp(analog, 0.0f, 1.0f)));
}

}  // namespace tavix::graph
