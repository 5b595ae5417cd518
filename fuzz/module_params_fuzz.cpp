// Module parameters come from shared profiles: any parameter object and any pin values given to
// the binding modules run a few ticks without crashing, bad values taking the defaults. Input:
// a JSON object {"params": {...}, "pins": {"name": value}, "lean": [v, ...], "dt": seconds,
// "inputs": [v, ...], "stored_values": [n, ...]}; values are numbers (Float), booleans (Bool),
// [x, y] pairs (Vec2), [x, y, z, w] (Quat) or {"int": n} (Int). JSON cannot spell NaN and the
// infinities, so the strings "nan", "inf" and "-inf" stand for them, in values and parameters.
//
// Every binding module adds its node type to kGraphTypes (evaluated through the graph tick on
// the device bank "pad") or runs its own stage below. The gyro-aim nodes run through their
// evaluators with the node's inputs and stored state given directly.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavix/core/busmap.h"
#include "tavix/core/pin_key.h"
#include "tavix/graph/alias_map.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/modules/actions/actions.h"
#include "tavix/graph/modules/actions/lean_actions.h"
#include "tavix/graph/modules/area_mapper/area_mapper.h"
#include "tavix/graph/modules/menus/menu.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/modules/remapper/remapper.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/preprocess.h"
#include "tavix/graph/tick.h"

namespace {

using tavix::core::Json;
using tavix::core::Signal;
namespace graph = tavix::graph;

constexpr std::string_view kGraphTypes[] = {"module.map_action", "module.touch_zones",
                                            "module.remapper", "module.area_mapper"};
constexpr int kTicks = 4;

// A number, or one of the stand-ins for what JSON cannot spell.
std::optional<float> to_number(const Json& v) {
  if (v.is_number()) return v.get<float>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s == "nan") return std::numeric_limits<float>::quiet_NaN();
  if (s == "inf") return std::numeric_limits<float>::infinity();
  if (s == "-inf") return -std::numeric_limits<float>::infinity();
  return std::nullopt;
}

Signal to_signal(const Json& v) {
  if (v.is_boolean()) return Signal::make_bool(v.get<bool>());
  if (const std::optional<float> n = to_number(v)) return Signal::make_float(*n);
  if (v.is_object() && v.contains("int") && v["int"].is_number_integer()) {
    return Signal::make_int(static_cast<std::int32_t>(v["int"].get<std::int64_t>()));
  }
  if (v.is_array() && (v.size() == 2 || v.size() == 4)) {
    float c[4] = {};
    for (std::size_t i = 0; i < v.size(); ++i) {
      const std::optional<float> n = to_number(v[i]);
      if (!n) return Signal::empty();
      c[i] = *n;
    }
    return v.size() == 2 ? Signal::make_vec2(c[0], c[1])
                         : Signal::make_quat(c[0], c[1], c[2], c[3]);
  }
  return Signal::empty();
}

// The stand-in strings of a parameter tree turned into the numbers they stand for.
void put_special_numbers(Json& j) {
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (s == "nan")
      j = std::numeric_limits<double>::quiet_NaN();
    else if (s == "inf")
      j = std::numeric_limits<double>::infinity();
    else if (s == "-inf")
      j = -std::numeric_limits<double>::infinity();
  } else if (j.is_structured()) {
    for (Json& item : j) put_special_numbers(item);
  }
}

tavix::core::NodeParams params_of(const Json& object) {
  tavix::core::NodeParams p;
  for (auto it = object.begin(); it != object.end(); ++it) {
    Json value = it.value();
    put_special_numbers(value);
    p.emplace(it.key(), std::move(value));
  }
  if (!p.contains("_automap_device_id")) p.emplace("_automap_device_id", "pad");
  // The touch zones node runs its mapping only in this mode; a given mode is kept, so other
  // values reach the compute path.
  if (!p.contains("zone_mode")) p.emplace("zone_mode", "mapping");
  return p;
}

void run_graph(std::string_view type, const tavix::core::NodeParams& params,
               const graph::InputSamples& samples, float dt) {
  graph::Node node = graph::Node::create(1, type, 2);
  node.params = params;
  std::vector<graph::Node> nodes;
  nodes.push_back(std::move(node));
  const graph::Graph graph = graph::Graph::from_nodes(std::move(nodes));
  graph::NodeStateTable table;
  graph::EvalState state;
  for (int i = 0; i < kTicks; ++i) graph::eval_graph_tick(graph, table, samples, dt, state);
}

void run_lean(const tavix::core::NodeParams& params, const Json& lean, float dt) {
  graph::Node node = graph::Node::create(2, "processing.gyro_3dof", 7);
  node.params = params;
  graph::PreparedParams prepared;
  graph::prepare_gyro3dof_lean_actions(node, prepared);
  graph::NodeState state;
  tavix::core::BusMap bus;
  std::vector<Signal> outputs(4, Signal::empty());
  for (int i = 0; i < kTicks; ++i) {
    if (lean.is_array() && !lean.empty()) outputs[3] = to_signal(lean[i % lean.size()]);
    bus.clear();
    graph::eval_gyro3dof_lean_actions(prepared, 2, outputs, state, bus, dt);
  }
}

// The aim node (module and compute path), the 3DOF node and gyro-to-stick rotation, with the
// pins on the device bank "pad", also held back from the tick (the aim node's flick stick) and
// published as the previous tick's macro values (flick pins).
void run_motion(const tavix::core::NodeParams& params, const graph::InputSamples& samples,
                const std::vector<Signal>& inputs, const std::vector<float>& stored, float dt) {
  tavix::core::BusMap working;
  for (const auto& [key, value] : samples) working.set(key.bank, key.pin, value);
  for (int kind = 0; kind < 4; ++kind) {
    graph::Node node = graph::Node::create(3,
                                           kind < 2    ? "processing.rws"
                                           : kind == 2 ? "processing.gyro_3dof"
                                                       : "module.stick_rotation",
                                           static_cast<std::uint64_t>(inputs.size()));
    node.params = params;
    graph::PreparedParams prepared;
    if (kind < 2) {
      graph::prepare_rws(node, prepared);
    } else if (kind == 2) {
      graph::prepare_gyro_3dof(node, prepared);
    } else {
      graph::prepare_stick_rotation(node, prepared);
    }
    graph::NodeStateTable table;
    graph::NodeState& graph_state = graph::node_state_or_default(table, graph::kGraphStateKey);
    for (const auto& [key, value] : samples) {
      graph_state.held_values.insert_or_assign(key, value);
      graph_state.macro_values.insert_or_assign(tavix::core::PinKey("macro", key.pin), value);
    }
    graph::node_state_or_default(table, node.id).numbers = stored;
    tavix::core::BusMap node_bus;
    graph::AliasMap alias;
    std::vector<Signal> result;
    std::vector<Signal> display;
    for (int i = 0; i < kTicks; ++i) {
      node_bus.clear();
      graph::ModuleCall call{working, node_bus, table, dt, inputs, {}, alias, result, display};
      graph::NodeState& state = graph::node_state_or_default(table, node.id);
      if (kind == 1 || kind == 2) {
        // The compute path puts the node's stored values in place before every evaluation.
        if (!stored.empty()) state.numbers = stored;
      }
      switch (kind) {
        case 0:
          graph::eval_rws_node(prepared, node.id, call);
          break;
        case 1:
          graph::eval_rws_compute(prepared, inputs, state, working, node_bus, dt, result);
          break;
        case 2:
          graph::eval_gyro_3dof(prepared, inputs, state, working, node_bus, dt, result);
          break;
        default:
          graph::eval_stick_rotation(prepared, node.id, call);
          break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    graph::install_action_evaluators();
    graph::install_touch_zones_evaluator();
    graph::install_menu_evaluator();
    graph::install_remapper_evaluator();
    graph::install_area_evaluators();
    return true;
  }();
  (void)installed;
  if (size > 65536) return 0;
  const Json input = Json::parse(data, data + size, nullptr, false);
  if (!input.is_object()) return 0;
  const Json& params_json = input.contains("params") ? input["params"] : Json::object();
  if (!params_json.is_object()) return 0;
  const tavix::core::NodeParams params = params_of(params_json);

  graph::InputSamples samples;
  if (input.contains("pins") && input["pins"].is_object()) {
    for (auto it = input["pins"].begin(); it != input["pins"].end(); ++it) {
      samples.insert_or_assign(tavix::core::PinKey("pad", it.key()), to_signal(it.value()));
    }
  }
  float dt = 1.0f / 128.0f;
  if (input.contains("dt") && input["dt"].is_number()) dt = input["dt"].get<float>();

  for (std::string_view type : kGraphTypes) run_graph(type, params, samples, dt);
  run_lean(params, input.contains("lean") ? input["lean"] : Json(), dt);

  std::vector<Signal> inputs;
  if (input.contains("inputs") && input["inputs"].is_array()) {
    for (const Json& v : input["inputs"]) inputs.push_back(to_signal(v));
  }
  std::vector<float> stored;
  if (input.contains("stored_values") && input["stored_values"].is_array()) {
    for (const Json& v : input["stored_values"]) stored.push_back(to_number(v).value_or(0.0f));
  }
  run_motion(params, samples, inputs, stored, dt);
  return 0;
}
