/*
 * Runs a response curve over chosen pins of a node's own collector bank. The node's parameters are
 * first turned into a record holding pin names, related axes, parents and markers. Each evaluation
 * seeds the bank from upstream, reads the chosen pins, shapes them and writes the results back
 * over the seeded values. Related stick axes or parent vectors already in the bank are updated
 * too, so both forms of a control agree.
 */
#include "tavix/graph/publish/automap_curve.h"

#include <array>
#include <string_view>

#include "tavix/core/node_params.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/compute/kernel.h"
#include "tavix/graph/curves/response_curve.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::BusMap;
using core::Signal;

using CurvePin = AutomapCurveParams::CurvePin;

namespace {

// The names are views, so a pin name passed in must outlive the list.
struct PinList {
  std::array<std::string_view, 3> names;
  std::size_t count = 0;
};

// Splits "gyro", for example, into three scalar pins; a name not listed, such as "left_stick",
// stays one pin and may carry a Vec2.
PinList curve_pins(std::string_view pin) {
  if (pin == "touch1") return {{"touch1_x", "touch1_y"}, 2};
  if (pin == "touch2") return {{"touch2_x", "touch2_y"}, 2};
  if (pin == "accel") return {{"accel_x", "accel_y", "accel_z"}, 3};
  if (pin == "gyro") return {{"gyro_x", "gyro_y", "gyro_z"}, 3};
  return {{pin}, 1};
}

// Two empty views mean the pin has no axes to update, which the evaluation tests before writing
// them.
std::array<std::string_view, 2> axis_pins(std::string_view parent) {
  if (parent == "dpad") return {"dpad_x", "dpad_y"};
  if (parent == "left_stick") return {"left_stick_x", "left_stick_y"};
  if (parent == "right_stick") return {"right_stick_x", "right_stick_y"};
  return {};
}

}  // namespace

AutomapCurveParams AutomapCurveParams::from_node(const Node& node) {
  AutomapCurveParams p;
  p.automap = AutomapParams::from_node(node);
  p.pin = core::param_str(node.params, "am_curve_pin", "");
  p.twoway = node.type == "module.automap_twoway_response_curve";
  if (p.twoway) {
    p.twoway_spec = curves::TwowaySpec::from_params(node.params);
  } else {
    p.curve = curves::CurveSpec::from_params(node.params);
  }
  // Without a curve pin the list stays empty, and evaluation only seeds the bank.
  if (!p.pin.empty()) {
    const PinList pins = curve_pins(p.pin);
    for (std::size_t i = 0; i < pins.count; ++i) {
      CurvePin c;
      c.name = std::string(pins.names[i]);
      const auto axes = axis_pins(c.name);
      c.axes = {std::string(axes[0]), std::string(axes[1])};
      if (const auto parent = parent_vec_pin(c.name)) c.parent = std::string(*parent);
      // False stands for the y axis, so this flag means something only when a parent was found.
      c.x_axis = c.name.ends_with("_x");
      c.marker = MidiOutput::of(c.name).markers[0];
      p.pins.push_back(std::move(c));
    }
  }
  return p;
}

// Builds the whole record on every call; the overload below takes one prepared beforehand.
void eval_automap_response_curve(const Node& node, std::uint64_t key, core::BusView working_bus,
                                 core::MutableBusView node_bus, NodeStateTable& table, float dt,
                                 std::vector<Signal>& inputs, std::vector<Signal>& outputs) {
  eval_automap_response_curve(AutomapCurveParams::from_node(node), key, working_bus, node_bus,
                              table, dt, inputs, outputs);
}

void eval_automap_response_curve(const AutomapCurveParams& p, std::uint64_t key,
                                 core::BusView working_bus, core::MutableBusView node_bus,
                                 NodeStateTable& table, float dt, std::vector<Signal>& inputs,
                                 std::vector<Signal>& outputs) {
  // Seeding must come first: the curve reads its inputs from this bank, and pins it doesn't shape
  // pass through as seeded.
  collector_seed_ids(node_state_or_default(table, key))
      .seed(p.automap.serial, p.automap.device, p.automap.collector, key, working_bus, node_bus);
  const std::string_view pin = p.pin;
  if (pin.empty()) {
    inputs.assign(1, Signal::empty());
    outputs.assign(1, Signal::empty());
    return;
  }
  // Every bank and pin by the ids kept in the node's state: bank position 0, pin positions four
  // per curve pin (the pin, its two axes, its parent) and then one marker per curve pin.
  NodeState& state = node_state_or_default(table, key);
  BusIds& ids = module_bus_ids(state, p.automap.serial).node;
  const BankKey bank("collector:", key);
  const std::size_t count = p.pins.size();
  inputs.clear();
  if (const std::optional<core::BankId> own = ids.find_bank(node_bus, 0, bank)) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<core::PinId> id = ids.find_pin(node_bus, 4 * i, p.pins[i].name);
      const Signal* s = id ? node_bus.bank_at(*own).get(*id) : nullptr;
      inputs.push_back(s != nullptr ? *s : Signal::empty());
    }
  } else {
    // One empty signal per pin keeps input positions matched to p.pins.
    inputs.assign(count, Signal::empty());
  }

  if (p.twoway) {
    bool absolute = true;
    bool vec_mode = false;
    // A single Vec2 input selects vector mode and keeps absolute true, whatever the spec says;
    // other inputs follow the spec.
    if (!(inputs.size() == 1 && inputs[0].is_vec2())) {
      absolute = p.twoway_spec.absolute;
    } else {
      vec_mode = true;
    }
    curves::eval_twoway_response_curve(inputs, state, p.twoway_spec, dt, absolute, vec_mode,
                                       outputs);
  } else {
    compute::automap_curve_outputs(inputs, p.curve, outputs);
  }

  const std::size_t n = std::min(outputs.size(), count);
  for (std::size_t i = 0; i < n; ++i) {
    const Signal out = outputs[i];
    // An empty result leaves the seeded value in place.
    if (out.is_empty()) continue;
    const AutomapCurveParams::CurvePin& c = p.pins[i];
    const core::BankId own = ids.bank(node_bus, 0, bank);
    // A present pin of the node bank, read again after every write that may make pins.
    const auto held = [&](std::size_t slot, const std::string& name) -> const Signal* {
      const std::optional<core::PinId> id = ids.find_pin(node_bus, slot, name);
      return id ? node_bus.bank_at(own).get(*id) : nullptr;
    };
    node_bus.bank_at(own).set(ids.pin(node_bus, 4 * i, c.name), out);
    if (out.is_vec2()) {
      if (!c.axes[0].empty()) {
        const core::Vec2 v = out.vec2_value();
        // Axes are refreshed only where the bank already has them: a left_stick result of (0.5,
        // -0.2) sets left_stick_x to 0.5 if present, but never adds it.
        if (held(4 * i + 1, c.axes[0]) != nullptr) {
          node_bus.bank_at(own).set(ids.pin(node_bus, 4 * i + 1, c.axes[0]),
                                    Signal::make_float(v.x));
        }
        if (held(4 * i + 2, c.axes[1]) != nullptr) {
          node_bus.bank_at(own).set(ids.pin(node_bus, 4 * i + 2, c.axes[1]),
                                    Signal::make_float(v.y));
        }
      }
    } else if (out.is_float()) {
      if (!c.parent.empty()) {
        const Signal* parent = held(4 * i + 3, c.parent);
        // Only the shaped component changes: a parent at (0.2, 0.7) with an x result of 0.5
        // becomes (0.5, 0.7). The parent is read afresh for each pin, so a second axis builds on
        // the first one's write.
        if (parent != nullptr && parent->is_vec2()) {
          core::Vec2 v = parent->vec2_value();
          (c.x_axis ? v.x : v.y) = out.float_value();
          node_bus.bank_at(own).set(ids.pin(node_bus, 4 * i + 3, c.parent), Signal::make_vec2(v));
        }
      }
    }
    // Marker positions start after the four-per-pin block: with three pins, pins use 0 to 11 and
    // markers 12 to 14.
    if (!c.marker.empty()) {
      node_bus.bank_at(own).set(ids.pin(node_bus, 4 * count + i, c.marker),
                                Signal::make_bool(true));
    }
  }
}

}  // namespace tavix::graph
