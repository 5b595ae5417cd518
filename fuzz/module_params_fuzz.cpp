// Module parameters come from shared profiles: any parameter object and any pin values given to
// the binding modules run a few ticks without crashing, bad values taking the defaults. Input:
// a JSON object {"params": {...}, "pins": {"name": value}, "lean": [v, ...], "dt": seconds};
// values are numbers (Float), booleans (Bool) or [x, y] pairs (Vec2).
//
// Every binding module adds its node type to kGraphTypes (evaluated through the graph tick on
// the device bank "pad") or runs its own stage below.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavix/core/pin_key.h"
#include "tavix/engine/eval/graph.h"
#include "tavix/engine/eval/modules/actions/actions.h"
#include "tavix/engine/eval/modules/actions/lean_actions.h"
#include "tavix/engine/eval/preprocess.h"
#include "tavix/engine/eval/tick.h"

namespace {

using tavix::core::Json;
using tavix::core::Signal;
namespace eval = tavix::engine::eval;

constexpr std::string_view kGraphTypes[] = {"module.map_action"};
constexpr int kTicks = 4;

Signal to_signal(const Json& v) {
  if (v.is_boolean()) return Signal::make_bool(v.get<bool>());
  if (v.is_number()) return Signal::make_float(v.get<float>());
  if (v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number()) {
    return Signal::make_vec2(v[0].get<float>(), v[1].get<float>());
  }
  return Signal::empty();
}

tavix::core::NodeParams params_of(const Json& object) {
  tavix::core::NodeParams p;
  for (auto it = object.begin(); it != object.end(); ++it) p.emplace(it.key(), it.value());
  if (!p.contains("_automap_device_id")) p.emplace("_automap_device_id", "pad");
  return p;
}

void run_graph(std::string_view type, const tavix::core::NodeParams& params,
               const eval::InputSamples& samples, float dt) {
  eval::Node node = eval::Node::create(1, type, 2);
  node.params = params;
  std::vector<eval::Node> nodes;
  nodes.push_back(std::move(node));
  const eval::Graph graph = eval::Graph::from_nodes(std::move(nodes));
  eval::NodeStateTable table;
  eval::EvalState state;
  for (int i = 0; i < kTicks; ++i) eval::eval_graph_tick(graph, table, samples, dt, state);
}

void run_lean(const tavix::core::NodeParams& params, const Json& lean, float dt) {
  eval::Node node = eval::Node::create(2, "processing.gyro_3dof", 7);
  node.params = params;
  eval::PreparedParams prepared;
  eval::prepare_gyro3dof_lean_actions(node, prepared);
  eval::NodeState state;
  tavix::core::BusMap bus;
  std::vector<Signal> outputs(4, Signal::empty());
  for (int i = 0; i < kTicks; ++i) {
    if (lean.is_array() && !lean.empty()) outputs[3] = to_signal(lean[i % lean.size()]);
    bus.clear();
    eval::eval_gyro3dof_lean_actions(prepared, 2, outputs, state, bus, dt);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    eval::install_action_evaluators();
    return true;
  }();
  (void)installed;
  if (size > 65536) return 0;
  const Json input = Json::parse(data, data + size, nullptr, false);
  if (!input.is_object()) return 0;
  const Json& params_json = input.contains("params") ? input["params"] : Json::object();
  if (!params_json.is_object()) return 0;
  const tavix::core::NodeParams params = params_of(params_json);

  eval::InputSamples samples;
  if (input.contains("pins") && input["pins"].is_object()) {
    for (auto it = input["pins"].begin(); it != input["pins"].end(); ++it) {
      samples.insert_or_assign(tavix::core::PinKey("pad", it.key()), to_signal(it.value()));
    }
  }
  float dt = 1.0f / 128.0f;
  if (input.contains("dt") && input["dt"].is_number()) dt = input["dt"].get<float>();

  for (std::string_view type : kGraphTypes) run_graph(type, params, samples, dt);
  run_lean(params, input.contains("lean") ? input["lean"] : Json(), dt);
  return 0;
}
