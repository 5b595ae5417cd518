#include "tavix/graph/publish/automap_curve.h"

#include <array>
#include <string_view>

#include "tavix/core/node_params.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/compute/kernel.h"
#include "tavix/graph/curves/response_curve.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::BusMap;
using core::Signal;

namespace {

struct PinList {
  std::array<std::string_view, 3> names;
  std::size_t count = 0;
};

PinList curve_pins(std::string_view pin) {
  if (pin == "touch1") return {{"touch1_x", "touch1_y"}, 2};
  if (pin == "touch2") return {{"touch2_x", "touch2_y"}, 2};
  if (pin == "accel") return {{"accel_x", "accel_y", "accel_z"}, 3};
  if (pin == "gyro") return {{"gyro_x", "gyro_y", "gyro_z"}, 3};
  return {{pin}, 1};
}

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
  return p;
}

void eval_automap_response_curve(const Node& node, std::uint64_t key, const BusMap& working_bus,
                                 BusMap& node_bus, NodeStateTable& table, float dt,
                                 std::vector<Signal>& inputs, std::vector<Signal>& outputs) {
  eval_automap_response_curve(AutomapCurveParams::from_node(node), key, working_bus, node_bus,
                              table, dt, inputs, outputs);
}

void eval_automap_response_curve(const AutomapCurveParams& p, std::uint64_t key,
                                 const BusMap& working_bus, BusMap& node_bus, NodeStateTable& table,
                                 float dt, std::vector<Signal>& inputs,
                                 std::vector<Signal>& outputs) {
  collector_seed_ids(node_state_or_default(table, key))
      .seed(p.automap.serial, p.automap.device, p.automap.collector, key, working_bus, node_bus);
  const std::string_view pin = p.pin;
  if (pin.empty()) {
    inputs.assign(1, Signal::empty());
    outputs.assign(1, Signal::empty());
    return;
  }
  const PinList pins = curve_pins(pin);
  const BankKey bank("collector:", key);
  inputs.clear();
  for (std::size_t i = 0; i < pins.count; ++i) {
    const Signal* s = node_bus.get(bank, pins.names[i]);
    inputs.push_back(s != nullptr ? *s : Signal::empty());
  }

  if (p.twoway) {
    bool absolute = true;
    bool vec_mode = false;
    if (!(inputs.size() == 1 && inputs[0].is_vec2())) {
      absolute = p.twoway_spec.absolute;
    } else {
      vec_mode = true;
    }
    NodeState& state = node_state_or_default(table, key);
    curves::eval_twoway_response_curve(inputs, state, p.twoway_spec, dt, absolute, vec_mode,
                                       outputs);
  } else {
    compute::automap_curve_outputs(inputs, p.curve, outputs);
  }

  const std::size_t n = std::min(outputs.size(), pins.count);
  for (std::size_t i = 0; i < n; ++i) {
    const Signal out = outputs[i];
    if (out.is_empty()) continue;
    const std::string_view name = pins.names[i];
    node_bus.set(bank, name, out);
    if (out.is_vec2()) {
      const auto axes = axis_pins(name);
      if (!axes[0].empty()) {
        const core::Vec2 v = out.vec2_value();
        if (const Signal* x = node_bus.get(bank, axes[0]); x != nullptr) {
          node_bus.set(bank, axes[0], Signal::make_float(v.x));
        }
        if (const Signal* y = node_bus.get(bank, axes[1]); y != nullptr) {
          node_bus.set(bank, axes[1], Signal::make_float(v.y));
        }
      }
    } else if (out.is_float()) {
      if (const auto parent = parent_vec_pin(name)) {
        const Signal* p = node_bus.get(bank, *parent);
        if (p != nullptr && p->is_vec2()) {
          core::Vec2 v = p->vec2_value();
          (name.ends_with("_x") ? v.x : v.y) = out.float_value();
          node_bus.set(bank, *parent, Signal::make_vec2(v));
        }
      }
    }
    mark_midi_output(bank, name, node_bus);
  }
}

}  // namespace tavix::graph
