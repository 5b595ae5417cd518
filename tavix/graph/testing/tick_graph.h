// A realistic graph for the tick's steady-state test and benchmark: one controller source with
// sticks, triggers, gyro and touch, twenty compute nodes and one device sink fed by wires.
// With module banks, three nodes more: an open menu that blocks the left stick and publishes a
// macro pin on every tick (so the tick carries held pins and macro values over), and a response
// curve of more points than a curve keeps inline. The menu evaluator must be installed then.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/device_binding.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/preprocess.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/tick.h"

namespace tavix::graph::testing {

// Builds the whole graph once in the constructor and then runs it one step per call of tick. Nodes
// go into a list where each links to earlier ones by list index and output index; the list then
// moves into the graph, and a first feed fills the samples. Each tick writes new samples before it
// evaluates. The node table and the evaluation state live on between ticks, so what filters,
// delays and buffers hold carries over. Inputs depend on the step count alone, so two runs see the
// same values.
struct TickGraph {
  Graph graph;
  NodeStateTable table;
  EvalState state;
  InputSamples samples;
  std::uint64_t ticks = 0;

  explicit TickGraph(bool capture = false, bool module_banks = false) {
    state.capture_disabled = !capture;
    NodeList list(100);

    const auto src =
        list.add("device.source",
                 R"({"deadzone": 0.08, "gyro_multiplier": 1.5, "digital_triggers": true,
                             "gyro_offset": [0.001, -0.002, 0.0], "lstick_center": [0.01, 0],
                             "gyro_dz_enabled": true, "gyro_noise_floor": 0.001,
                             "accel_noise_floor": 0.002})",
                 {});
    list.nodes[src].key = "sdl:selected";
    // Links name these by position: L(src, 2) is left_trigger and L(src, 7) is gyro_z, so a name
    // inserted in the middle shifts the links below. btn_lt_dig is not among the fed samples;
    // preprocessing derives it because digital_triggers is set.
    list.nodes[src].outputs = {"left_stick", "right_stick", "left_trigger", "right_trigger",
                               "btn_lt_dig", "gyro_x",      "gyro_y",       "gyro_z",
                               "touch1_x",   "touch1_y",    "touch1_active"};
    // Names are assigned after add, so the count has to be brought in line with them; the highest
    // link used is L(src, 10), the last of eleven.
    list.nodes[src].output_count = list.nodes[src].outputs.size();

    const auto axes = list.add("module.vec_to_axis", "{}", {L(src, 0)}, 2);
    const auto curve = list.add("module.response_curve",
                                R"({"points": [[0, 0], [0.5, 0.2], [1, 1]]})", {L(src, 2)}, 1);
    const auto vcurve = list.add("module.vec_response_curve", R"({"out_max": 0.9})", {L(src, 1)});
    const auto reshape =
        list.add("module.vec_reshape", R"({"gain_pts": [[0, 1], [1, 0.8]]})", {L(vcurve)});
    const auto defl = list.add("module.vec_to_deflection", R"({"degrees": true})", {L(reshape)}, 2);
    const auto yaw = list.add("math.multiply", "{}", {L(src, 7), L(src, 3)});
    const auto pitch = list.add("math.add", "{}", {L(src, 6), L(axes, 1)});
    const auto aim = list.add("module.axis_to_vec", "{}", {L(yaw), L(pitch)});
    const auto clamp = list.add("math.clamp", R"({"min": -1, "max": 1})", {L(pitch)});
    const auto gt = list.add("logic.greater_than", "{}", {L(curve), L(clamp)});
    const auto both = list.add("logic.and", "{}", {L(gt), L(src, 4)});
    const auto changed = list.add("logic.has_changed", R"({"hysteresis_pct": 5})", {L(clamp)}, 3);
    const auto counter = list.add("logic.counter", R"({"mode": "bounce", "max_param": 8})",
                                  {L(changed, 1), L(changed, 2)});
    const auto delay = list.add("logic.delay", R"({"mode": "delay_true", "time": 20})", {L(both)});
    const auto sh = list.add("module.sample_hold", "{}", {L(curve), L(delay)});
    const auto avg = list.add("module.average", R"({"window_ms": 8})", {L(src, 8), L(src, 9)}, 2);
    const auto dc = list.add("module.dc_filter", "{}", {L(avg, 0)});
    const auto sw = list.add("module.switch", "{}", {L(src, 10)});
    const auto osc = list.add("generator.oscillator", R"({"shape": "sine", "freq_param": 3})", {});
    // Gathers the touch, oscillator, held curve, counter and deflection branches in one sum, so
    // that each of them reaches the sink through right_stick_x.
    const auto mix = list.add("math.add", "{}", {L(dc), L(osc), L(sh), L(counter), L(defl, 0)});
    (void)sw;

    // Index 0 is the source node. It is never wired as a curve, because the binding below reads
    // this under the same flag that sets it.
    std::size_t long_curve = 0;
    if (module_banks) {
      // With no link its input reads as false, so this yields true on every tick and keeps the
      // menu open.
      const auto show = list.add("logic.not", "{}", {});
      // One column edge and one row edge give four zones, 0 to 3. All map to the same pin, so the
      // macro is published whichever zone the moving stick hovers.
      const auto menu = list.add("module.menu", R"({
          "_automap_device_id": "sdl:selected", "ptr_ls": true, "suppress_mode": "full",
          "col_edges": [0.5], "row_edges": [0.5],
          "zone_maps": [{"z": 0, "in": ["menu_hover"], "out": ["macro:boost"]},
                        {"z": 1, "in": ["menu_hover"], "out": ["macro:boost"]},
                        {"z": 2, "in": ["menu_hover"], "out": ["macro:boost"]},
                        {"z": 3, "in": ["menu_hover"], "out": ["macro:boost"]}]})",
                                 {NodeLink::none(), L(show)}, 1);
      (void)menu;
      std::string points = R"({"points": [)";
      // Twenty-five points on y = x * x in steps of 1/24; i = 12 adds [0.500000, 0.250000]. The
      // first goes without a comma, to keep the JSON valid.
      for (int i = 0; i <= 24; ++i) {
        const float x = static_cast<float>(i) / 24.0f;
        points += (i > 0 ? ", [" : "[") + std::to_string(x) + ", " + std::to_string(x * x) + "]";
      }
      points += "]}";
      long_curve = list.add("module.response_curve", points, {L(src, 3)}, 1);
    }

    const auto sink = list.add("device.sink", "{}", {}, 0);
    // The reference stays valid because nothing is added to the list after this.
    Node& s = list.nodes[sink];
    s.key = "pivora.processed_input";
    s.self_sink = true;
    auto binding = make_box<DeviceBinding>();
    binding->device = "pivora.processed_input";
    binding->pins = {"mouse", "left_trigger", "btn_south", "right_stick_x"};
    // Entry i lists the sources of pin i, so pins and wiring must grow together, as they do below.
    // btn_south has two sources, which the sink folds into one value.
    binding->wiring = {{{aim, 0}}, {{curve, 0}}, {{both, 0}, {sw, 0}}, {{mix, 0}}};
    if (module_banks) {
      binding->pins.push_back("right_trigger");
      binding->wiring.push_back({{long_curve, 0}});
    }
    s.binding = std::move(binding);

    graph = Graph::from_nodes(std::move(list.nodes));
    // Puts every pin into the samples before the first tick. Later calls overwrite the same keys,
    // so the map does not grow in steady state.
    feed(0);
  }

  // Moves every input a little, as a held controller does.
  void feed(std::uint64_t n) {
    // One step counts as a millisecond whatever dt the tick is given: n = 500 gives t = 0.5.
    const float t = static_cast<float>(n) / 1000.0f;
    auto set = [&](std::string_view pin, core::Signal v) {
      samples.insert_or_assign(core::PinKey("sdl:selected", pin), v);
    };
    set("left_stick", core::Signal::make_vec2(0.5f * std::sin(t), 0.5f * std::cos(t)));
    set("right_stick", core::Signal::make_vec2(0.3f, 0.2f * std::sin(3 * t)));
    set("left_trigger", core::Signal::make_float(0.5f + 0.5f * std::sin(5 * t)));
    set("right_trigger", core::Signal::make_float(0.2f));
    set("gyro_x", core::Signal::make_float(0.01f * std::sin(7 * t)));
    set("gyro_y", core::Signal::make_float(0.02f));
    set("gyro_z", core::Signal::make_float(-0.01f));
    set("accel_x", core::Signal::make_float(0.0f));
    set("accel_y", core::Signal::make_float(0.001f * std::sin(t)));
    set("accel_z", core::Signal::make_float(-0.125f));
    set("touch1_x", core::Signal::make_float(std::sin(2 * t)));
    set("touch1_y", core::Signal::make_float(0.1f));
    set("touch1_active", core::Signal::make_bool(std::sin(t) > 0));
    set("btn_south", core::Signal::make_bool(n % 50 < 25));
  }

  void tick(float dt) {
    // Counts up first, so the first tick feeds step 1; the constructor has fed step 0.
    feed(++ticks);
    eval_graph_tick(graph, table, samples, dt, state);
  }
};

}  // namespace tavix::graph::testing
