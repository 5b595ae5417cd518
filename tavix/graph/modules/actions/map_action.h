// "module.map_action": one gate and one analog level from a list of bindings over the signals of
// an AutoMap device or collector. Each binding is a chord of input names with an activation mode;
// the gate is on while any binding fires and the level is the strongest analog binding.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tavix/core/imu_pins.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/modules/shared/automap_sources.h"

namespace tavix::graph {

// One input name of a binding, classified once.
struct MapActionInput {
  std::string_view name;              // borrowed from the node's parameters
  std::optional<AxisSign> direction;  // a stick direction
  const core::ImuPinSpec* imu = nullptr;
};

struct MapActionBinding {
  std::size_t index = 0;  // the entry's position in "mappings": its press slot and latch
  std::vector<MapActionInput> inputs;
  std::vector<std::string_view> names;  // the same inputs, for the chord test
  ActivationConfig config;
  std::uint8_t kind = PressKind::kDown;
  bool analog = false;
  InputShaping shaping;
  ChordMasks masks;
};

struct MapActionParams : AutomapSources {
  std::uint64_t serial = 0;                // of this preparation (the bus ids it keeps)
  std::vector<MapActionBinding> bindings;  // entries without inputs are left out
};

void prepare_map_action(const Node& node, PreparedParams& out);

// Writes Gate (Bool) and Analog (Float, 0..1) into call.result.
void eval_map_action(const PreparedParams& params, std::uint64_t key, ModuleCall& call);

}  // namespace tavix::graph
