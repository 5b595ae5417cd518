#include "tavix/graph/scenario/scenario.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <string_view>

#include "tavix/graph/device_binding.h"
#include "tavix/graph/dispatch.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/install_list.h"
#include "tavix/graph/preprocess.h"
#include "tavix/graph/tick.h"

namespace tavix::graph::scenario {
namespace {

using core::Json;
using core::Signal;

Signal to_signal(const Json& v) {
  if (v.is_null()) return Signal::empty();
  if (v.is_boolean()) return Signal::make_bool(v.get<bool>());
  if (v.is_number()) return Signal::make_float(v.get<float>());
  if (v.is_object() && v.contains("int")) return Signal::make_int(v["int"].get<std::int32_t>());
  if (v.is_array() && v.size() == 2) return Signal::make_vec2(v[0].get<float>(), v[1].get<float>());
  if (v.is_array() && v.size() == 4) {
    return Signal::make_quat(v[0].get<float>(), v[1].get<float>(), v[2].get<float>(),
                             v[3].get<float>());
  }
  throw std::invalid_argument("not a signal value: " + v.dump());
}

std::string describe(const Signal& s) {
  switch (s.kind()) {
    case core::SignalKind::Float:
      return fmt::format("Float({})", s.float_value());
    case core::SignalKind::Bool:
      return s.bool_value() ? "Bool(true)" : "Bool(false)";
    case core::SignalKind::Vec2:
      return fmt::format("Vec2({}, {})", s.vec2_value().x, s.vec2_value().y);
    case core::SignalKind::Quat: {
      const core::Quat q = s.quat_value();
      return fmt::format("Quat({}, {}, {}, {})", q.x, q.y, q.z, q.w);
    }
    case core::SignalKind::Int:
      return fmt::format("Int({})", s.int_value());
    case core::SignalKind::Empty:
      return "Empty";
  }
  return "?";
}

bool near(float a, float b, float tol) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= tol;
}

bool matches(const Signal& a, const Signal& e, float tol) {
  if (a.kind() != e.kind()) return false;
  switch (a.kind()) {
    case core::SignalKind::Float:
      return near(a.float_value(), e.float_value(), tol);
    case core::SignalKind::Vec2:
      return near(a.vec2_value().x, e.vec2_value().x, tol) &&
             near(a.vec2_value().y, e.vec2_value().y, tol);
    case core::SignalKind::Quat: {
      const core::Quat p = a.quat_value();
      const core::Quat q = e.quat_value();
      return near(p.x, q.x, tol) && near(p.y, q.y, tol) && near(p.z, q.z, tol) &&
             near(p.w, q.w, tol);
    }
    default:
      return a == e;
  }
}

// Every key of the object outside the known ones, one failure naming it and where it was; a
// misspelt key would otherwise read as its default.
// The module groups' names are known keys of the scenario itself.
void refuse_unknown_keys(const Json& object, std::initializer_list<std::string_view> known,
                         std::span<const ModuleGroup> groups, std::string_view where,
                         std::vector<std::string>& failures) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (std::find(known.begin(), known.end(), key) != known.end() ||
        std::any_of(groups.begin(), groups.end(),
                    [&](const ModuleGroup& g) { return g.name == key; })) {
      continue;
    }
    failures.push_back(fmt::format("unknown key \"{}\" in {}", key, where));
  }
}

void refuse_unknown_keys(const Json& object, std::initializer_list<std::string_view> known,
                         std::string_view where, std::vector<std::string>& failures) {
  refuse_unknown_keys(object, known, {}, where, failures);
}

NodeLink to_link(const Json& v) {
  if (!v.is_array() || v.size() != 2) return NodeLink::none();
  return NodeLink::to(v[0].get<std::uint64_t>(), v[1].get<std::uint64_t>());
}

Graph build_graph(const Json& nodes, std::vector<std::string>& failures);

Node build_node(const Json& j, std::vector<std::string>& failures) {
  const std::string where = fmt::format("node {}", j.value("id", std::uint64_t{0}));
  refuse_unknown_keys(j,
                      {"id", "type", "key", "outputs", "inputs", "output_count", "subpatch",
                       "params", "binding", "button_routes", "self_sink", "stored_values"},
                      where, failures);
  const std::string type = j.value("type", std::string());
  std::uint64_t count = j.value("output_count", std::uint64_t{0});
  if (j.contains("outputs") && !j.contains("output_count")) count = j["outputs"].size();
  Node node = Node::create(j.value("id", std::uint64_t{0}), type, count);
  if (j.contains("outputs")) {
    node.outputs = j["outputs"].get<std::vector<std::string>>();
    node.output_count = std::max<std::uint64_t>(node.output_count, node.outputs.size());
    if (j.contains("output_count")) node.output_count = j["output_count"].get<std::uint64_t>();
  }
  if (j.contains("inputs")) {
    for (const Json& in : j["inputs"]) node.inputs.push_back(to_link(in));
  }
  if (j.contains("key")) node.key = j["key"].get<std::string>();
  if (j.contains("params")) {
    for (auto it = j["params"].begin(); it != j["params"].end(); ++it) {
      node.params.emplace(it.key(), it.value());
    }
  }
  if (j.contains("stored_values"))
    node.stored_values = j["stored_values"].get<std::vector<float>>();
  node.self_sink = j.value("self_sink", false);
  node.button_routes = j.value("button_routes", false);
  if (j.contains("binding")) {
    const Json& b = j["binding"];
    refuse_unknown_keys(
        b,
        {"device", "pins", "wiring", "upstream", "fallback_device", "feedback_channels",
         "feedback_returns", "channel_wires", "feedback_target"},
        where + "'s binding", failures);
    auto binding = make_box<DeviceBinding>();
    binding->device = b.value("device", std::string());
    binding->pins = b.value("pins", std::vector<std::string>{});
    const auto read_wires = [&](const char* key, std::vector<std::vector<WireSource>>& out) {
      for (const Json& pin : b.value(key, Json::array())) {
        std::vector<WireSource>& sources = out.emplace_back();
        for (const Json& src : pin) {
          sources.push_back({src[0].get<std::uint64_t>(), src[1].get<std::uint64_t>()});
        }
      }
    };
    read_wires("wiring", binding->wiring);
    if (b.contains("upstream")) {
      binding->upstream.emplace(b["upstream"][0].get<std::string>(),
                                b["upstream"][1].get<std::vector<std::string>>());
    }
    if (b.contains("fallback_device")) binding->fallback_device = b["fallback_device"];
    if (b.contains("feedback_target")) binding->feedback_target = b["feedback_target"];
    binding->feedback_channels = b.value("feedback_channels", std::vector<std::string>{});
    read_wires("channel_wires", binding->channel_wires);
    for (const Json& r : b.value("feedback_returns", Json::array())) {
      refuse_unknown_keys(r, {"source", "gains"}, where + "'s feedback return", failures);
      FeedbackReturn& ret = binding->feedback_returns.emplace_back();
      ret.source = r.at("source").get<std::string>();
      ret.gains = r.value("gains", std::array<float, 3>{0.0f, 1.0f, 1.0f});
    }
    node.binding = std::move(binding);
  }
  if (j.contains("subpatch")) {
    refuse_unknown_keys(j["subpatch"], {"nodes", "outlets"}, where + "'s subpatch", failures);
    auto sub = std::make_unique<Subpatch>();
    sub->graph = build_graph(j["subpatch"]["nodes"], failures);
    for (const Json& o : j["subpatch"].value("outlets", Json::array())) {
      sub->outlets.push_back(to_link(o));
    }
    node.subpatch = std::move(sub);
  }
  return node;
}

Graph build_graph(const Json& nodes, std::vector<std::string>& failures) {
  std::vector<Node> list;
  for (const Json& n : nodes) list.push_back(build_node(n, failures));
  return Graph::from_nodes(std::move(list));
}

struct Checker {
  std::vector<std::string>& failures;
  std::size_t tick;
  float tol;

  void value(const std::string& what, const Signal* actual, const Json& expected) {
    const Signal e = to_signal(expected);
    const Signal a = actual != nullptr ? *actual : Signal::empty();
    if (!matches(a, e, tol)) {
      failures.push_back(
          fmt::format("tick {}: {}: got {}, want {}", tick, what, describe(a), describe(e)));
    }
  }

  void bus(const std::string& name, const core::BusMap& bus, const Json& expected) {
    for (auto b = expected.begin(); b != expected.end(); ++b) {
      for (auto p = b.value().begin(); p != b.value().end(); ++p) {
        value(fmt::format("{} {}/{}", name, b.key(), p.key()), bus.get(b.key(), p.key()),
              p.value());
      }
    }
  }

  void list(const std::string& what, const std::vector<Signal>* actual, const Json& expected) {
    if (actual == nullptr) {
      failures.push_back(fmt::format("tick {}: {}: nothing recorded", tick, what));
      return;
    }
    if (actual->size() != expected.size()) {
      failures.push_back(fmt::format("tick {}: {}: {} values, want {}", tick, what, actual->size(),
                                     expected.size()));
      return;
    }
    for (std::size_t i = 0; i < actual->size(); ++i) {
      value(fmt::format("{}[{}]", what, i), &(*actual)[i], expected[i]);
    }
  }

  void lists(const std::string& name, const SignalLists& actual, const Json& expected) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      list(fmt::format("{} {}", name, it.key()), actual.find(std::stoull(it.key())), it.value());
    }
  }
};

// Changes parameters of top-level nodes between ticks, as an editor would: {"<node id>":
// {"param": value}}, a null value removing the parameter.
void edit_nodes(Graph& graph, const Json& edits, std::size_t tick,
                std::vector<std::string>& failures) {
  for (auto e = edits.begin(); e != edits.end(); ++e) {
    const std::uint64_t id = std::stoull(e.key());
    const auto& nodes = graph.nodes();
    const auto it =
        std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) { return n.id == id; });
    if (it == nodes.end()) {
      failures.push_back(fmt::format("tick {}: no node {} to edit", tick, id));
      continue;
    }
    Node& node = graph.edit_node(static_cast<std::size_t>(it - nodes.begin()));
    for (auto p = e.value().begin(); p != e.value().end(); ++p) {
      if (p.value().is_null()) {
        node.params.erase(p.key());
      } else {
        node.params.insert_or_assign(p.key(), p.value());
      }
    }
  }
}

}  // namespace

std::vector<std::string> run_scenario(const Json& s) {
  std::vector<std::string> failures;
  // The registry as it was comes back when the scenario ends.
  const ScopedRegistry registry;
  const auto groups = module_groups();
  for (auto it = s.begin(); it != s.end(); ++it) {
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const ModuleGroup& g) { return g.name == it.key(); });
    if (group == groups.end()) continue;
    if (it.value().get<bool>()) group->install();
  }
  refuse_unknown_keys(s,
                      {"dt", "tolerance", "lazy_preprocess", "capture_disabled", "nodes", "ticks"},
                      groups, "the scenario", failures);
  const float dt = s.value("dt", 1.0f / 128.0f);
  const float tol = s.value("tolerance", 1e-5f);
  Graph graph = build_graph(s.at("nodes"), failures);
  NodeStateTable table;
  EvalState state;
  state.lazy_preprocess = s.value("lazy_preprocess", false);
  state.capture_disabled = s.value("capture_disabled", false);
  InputSamples samples;
  reset_accel_hold_for_testing();

  std::size_t tick = 0;
  for (const Json& step : s.at("ticks")) {
    refuse_unknown_keys(step, {"repeat", "set", "unset", "edit", "expect", "comment"},
                        fmt::format("the step before tick {}", tick + 1), failures);
    if (step.contains("set")) {
      for (auto b = step["set"].begin(); b != step["set"].end(); ++b) {
        for (auto p = b.value().begin(); p != b.value().end(); ++p) {
          samples.insert_or_assign(core::PinKey(b.key(), p.key()), to_signal(p.value()));
        }
      }
    }
    if (step.contains("unset")) {
      for (const Json& u : step["unset"]) {
        const auto it =
            samples.find(core::PinKeyView{u[0].get<std::string>(), u[1].get<std::string>()});
        if (it != samples.end()) samples.erase(it);
      }
    }
    if (step.contains("edit")) edit_nodes(graph, step["edit"], tick, failures);
    const int repeat = step.value("repeat", 1);
    for (int r = 0; r < repeat; ++r) {
      eval_graph_tick(graph, table, samples, dt, state);
      ++tick;
    }
    if (!step.contains("expect")) continue;
    const Json& e = step["expect"];
    refuse_unknown_keys(e,
                        {"working", "source", "output", "node", "captured", "display", "ports",
                         "outs", "no_captured", "no_display", "new_keys", "scope"},
                        fmt::format("the expectations of tick {}", tick), failures);
    Checker c{failures, tick, tol};
    if (e.contains("working")) c.bus("working", state.working_bus, e["working"]);
    if (e.contains("source")) c.bus("source", state.source_bus, e["source"]);
    if (e.contains("output")) c.bus("output", state.output_bus, e["output"]);
    if (e.contains("node")) c.bus("node", state.node_bus, e["node"]);
    if (e.contains("captured")) c.lists("captured", state.captured_outputs, e["captured"]);
    if (e.contains("display")) c.lists("display", state.display_values, e["display"]);
    if (e.contains("ports")) {
      for (auto it = e["ports"].begin(); it != e["ports"].end(); ++it) {
        const std::string& k = it.key();
        const std::size_t colon = k.find(':');
        const PortRef ref{std::stoull(k.substr(0, colon)), std::stoull(k.substr(colon + 1))};
        c.value("port " + k, state.port_values.find(ref), it.value());
      }
    }
    if (e.contains("outs")) {
      // The tick keeps no node outputs; the captured outputs carry them when capture is on.
      failures.push_back("\"outs\" is not supported; use \"captured\"");
    }
    for (const char* field : {"no_captured", "no_display"}) {
      if (!e.contains(field)) continue;
      const SignalLists& map =
          std::string_view(field) == "no_captured" ? state.captured_outputs : state.display_values;
      for (const Json& key : e[field]) {
        if (map.contains(std::stoull(key.get<std::string>()))) {
          failures.push_back(fmt::format("tick {}: {} {} recorded", tick, field, key.dump()));
        }
      }
    }
    if (e.contains("new_keys")) {
      std::vector<std::string> got = state.new_keys;
      std::vector<std::string> want = e["new_keys"].get<std::vector<std::string>>();
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      if (got != want) {
        failures.push_back(fmt::format("tick {}: new_keys [{}], want [{}]", tick,
                                       fmt::join(got, ", "), fmt::join(want, ", ")));
      }
    }
    if (e.contains("scope")) {
      for (auto it = e["scope"].begin(); it != e["scope"].end(); ++it) {
        const std::uint64_t key = std::stoull(it.key());
        const auto found = std::find_if(state.scope_traces.begin(), state.scope_traces.end(),
                                        [&](const ScopeTrace& t) { return t.node_key == key; });
        if (found == state.scope_traces.end()) {
          failures.push_back(fmt::format("tick {}: no scope trace of {}", tick, key));
          continue;
        }
        const Json& want = it.value();
        bool same = found->samples.size() == want.size();
        for (std::size_t i = 0; same && i < want.size(); ++i) {
          same = found->samples[i].first == want[i][0].get<std::uint32_t>() &&
                 near(found->samples[i].second, want[i][1].get<float>(), tol);
        }
        if (!same) failures.push_back(fmt::format("tick {}: scope trace of {} differs", tick, key));
      }
    }
  }
  return failures;
}

std::vector<std::filesystem::path> scenario_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tavix::graph::scenario
