// The graph evaluators of the gyro-aim modules: "processing.rws" as a module (flick stick read
// straight from its device, with suppression and flick pins) and as a compute kind,
// "processing.gyro_3dof" as a compute kind, and "module.stick_rotation".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/signal.h"
#include "tavix/graph/evaluators.h"
#include "tavix/graph/node_state.h"
#include "tavix/graph/prepared.h"

namespace tavix::graph {

// Prepares a "processing.rws" node (module path and compute path share the record).
void prepare_rws(const Node& node, PreparedParams& out);
// The module path: the flick stick read from the held device values when asked, flick pins from
// the previous tick's macro banks, the aim step, and the block bank of a suppressed stick.
void eval_rws_node(const PreparedParams& params, std::uint64_t key, ModuleCall& call);
// The compute path: the aim step alone.
void eval_rws_compute(const PreparedParams& params, std::span<const core::Signal> inputs,
                      NodeState& state, core::BusView working_bus, core::BusView node_bus, float dt,
                      std::vector<core::Signal>& out);

void prepare_gyro_3dof(const Node& node, PreparedParams& out);
void eval_gyro_3dof(const PreparedParams& params, std::span<const core::Signal> inputs,
                    NodeState& state, core::BusView working_bus, core::BusView node_bus, float dt,
                    std::vector<core::Signal>& out);

void prepare_stick_rotation(const Node& node, PreparedParams& out);
// Rotates the stick of the node's collector bank in place; the five signals (stick as read,
// rotated stick, offset in degrees, active, locked) go to call.result for display.
void eval_stick_rotation(const PreparedParams& params, std::uint64_t key, ModuleCall& call);

// Installs the evaluators above into the tick's registry; the engine does this once at
// start-up, before graphs are ticked.
void install_motion_evaluators();

}  // namespace tavix::graph
