// The per-channel compute kernel: one output port of a stateless node, from the node's type,
// inputs and parameters. Arithmetic, logic, routing, the two stateless curves and the
// two-axis conversions are computed here.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/node_params.h"
#include "tavix/core/signal.h"
#include "tavix/graph/curves/response_curve.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph::compute {

struct ComputeParams;

// Output `index` of a prepared node. Unknown kinds, and indices a kind does not produce, give
// the empty signal.
core::Signal kernel_output(std::size_t index, std::span<const core::Signal> inputs,
                           const ComputeParams& params);
// kernel_output for every output of the node, written into out (reusing its storage).
void collect_kernel_outputs(std::span<const core::Signal> inputs, const ComputeParams& params,
                            std::vector<core::Signal>& out);

// The same for a node read on the call: output `index` of a node of that type. Unknown types, and
// indices a kind does not produce, give the empty signal.
core::Signal eval_kernel_output(std::string_view type, std::size_t index,
                                std::span<const core::Signal> inputs,
                                const core::NodeParams& params, std::size_t output_count);

// eval_kernel_output for every index below output_count, written into out (reusing its storage).
void collect_kernel_outputs(std::string_view type, std::span<const core::Signal> inputs,
                            const core::NodeParams& params, std::size_t output_count,
                            std::vector<core::Signal>& out);

// Each signal alone through the stateless curves: a Float as "module.response_curve", a Vec2
// as "module.vec_response_curve", anything else empty.
void automap_curve_outputs(std::span<const core::Signal> signals, const curves::CurveSpec& spec,
                           std::vector<core::Signal>& out);
void automap_curve_outputs(std::span<const core::Signal> signals, const core::NodeParams& params,
                           std::vector<core::Signal>& out);

// Input k as two components: a Vec2 as is, another kind broadcast, missing or empty as
// (fallback, fallback).
std::pair<float, float> signal_vec2_at(std::span<const core::Signal> inputs, std::size_t k,
                                       float fallback);

// The points under key when they are at least two, else the default list.
curves::CurvePoints read_named_points(const core::NodeParams& params, std::string_view key,
                                      std::span<const curves::CurvePoint> fallback);

}  // namespace tavix::graph::compute
