// One node-tick of an area mapper through the evaluator the graph calls: a stick turning round
// over two layers, a digital one with soft sector edges (shared-phase pulses between eight
// direction cells) and an analog grouped one (credit scheduler over the directions and their
// diagonals), with eight zone bindings to keys, a trigger, the mouse and a stick. Reports ns per
// node-tick and the heap allocations per node-tick in steady state; a node-tick that allocates
// fails the benchmark.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/steady_ticks.h"
#include "tavix/core/busmap.h"
#include "tavix/graph/alias_map.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/area_mapper/area_mapper.h"
#include "tavix/graph/testing/node_list.h"

namespace {

using namespace tavix::graph;
using tavix::core::BusMap;
using tavix::core::Signal;

constexpr float kDt = 1.0f / 1000.0f;

constexpr const char* kParams = R"({
  "_automap_device_id": "pad", "_upstream_device_ids": ["pad"],
  "area_layers": [
    {"area_layout": {"shape": "polar", "edges": [{"p": 0.3, "g": {"w": 0.1}}],
                     "bands": [{"cuts": [], "cells": [0]},
                               {"cuts": [{"p": 0.0625, "g": {"w": 0.06}},
                                         {"p": 0.1875, "g": {"w": 0.06}},
                                         {"p": 0.3125, "g": {"w": 0.06}},
                                         {"p": 0.4375, "g": {"w": 0.06}},
                                         {"p": 0.5625, "g": {"w": 0.06}},
                                         {"p": 0.6875, "g": {"w": 0.06}},
                                         {"p": 0.8125, "g": {"w": 0.06}},
                                         {"p": 0.9375, "g": {"w": 0.06}}],
                                "cells": [2, 3, 4, 5, 6, 7, 8, 1]}]},
     "area_cell_haptics": {"1": 0.5, "3": {"s": 0.8, "hz": 180}}},
    {"area_layer_analog": true}],
  "zone_maps": [
    {"z": 1, "out": ["key_w"]}, {"z": 3, "out": ["key_d"]}, {"z": 5, "out": ["key_s"]},
    {"z": 7, "out": ["key_a"]}, {"z": 2, "out": ["btn_south", "mouse"]},
    {"z": 1, "f": 1, "out": ["left_trigger"]}, {"z": 3, "f": 1, "out": ["left_stick"]},
    {"z": 5, "f": 1, "out": ["btn_east"], "mode": "short"}]
})";

void BM_AreaMapperTwoLayers(benchmark::State& state) {
  Node n = Node::create(7, "module.area_mapper", 1);
  n.params = tavix::graph::testing::params(kParams);
  PreparedParams params;
  prepare_area_mapper(n, params);
  BusMap working;
  BusMap node;
  NodeStateTable table;
  AliasMap alias;
  std::vector<Signal> result;
  std::vector<Signal> display;
  const tavix::core::BankId pad = working.bank_index("pad");
  const tavix::core::PinId ids[3] = {working.pin_index("left_stick"),
                                     working.pin_index("left_stick_x"),
                                     working.pin_index("left_stick_y")};
  std::uint64_t i = 0;
  const auto tick = [&] {
    // The stick circles at a radius that wanders through the centre cell's soft edge.
    const float t = static_cast<float>(++i) * 0.003f;
    const float r = 0.6f + 0.35f * std::sin(t * 0.37f);
    const float x = r * std::sin(t);
    const float y = r * std::cos(t);
    working.bank_at(pad).set(ids[0], Signal::make_vec2(x, y));
    working.bank_at(pad).set(ids[1], Signal::make_float(x));
    working.bank_at(pad).set(ids[2], Signal::make_float(y));
    node.clear();
    ModuleCall call{working, node, table, kDt, {}, {}, alias, result, display};
    eval_area_mapper(params, 7, call);
    benchmark::DoNotOptimize(result.data());
  };
  pivora::bench::measure_steady_ticks(state, tick);
}
BENCHMARK(BM_AreaMapperTwoLayers);

}  // namespace

BENCHMARK_MAIN();
