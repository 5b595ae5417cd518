/*
 * Turns gyro and stick-mouse settings into node lists and hands each list to build_engine_graph.
 * Both run from a source node through one "processing.rws" node to a device sink, the stick path
 * with a response curve in between. Links and sink wiring name a node id and an output port, so
 * inserting or reordering nodes means renumbering them.
 */
#include "engine/aim_graphs.h"

#include <array>
#include <string>

#include "engine/bezier.h"
#include "tavix/core/node_params.h"

namespace pivora::engine {

namespace {

using tavix::core::Json;

// "processing.rws" with the given scale, sensitivity and no flick or stick aim of its own.
graph::Node rws_node(std::uint64_t id, float scale, float rws) {
  graph::Node n = graph::Node::create(id, "processing.rws", 5);
  n.params.emplace("scale", json_number(scale));
  n.params.emplace("rws", json_number(rws));
  n.params.emplace("flick_enabled", false);
  n.params.emplace("stick_aim_enabled", false);
  return n;
}

}  // namespace

std::vector<graph::Node> gyro_aim_graph_nodes(const Gyro& gyro) {
  static constexpr std::array<std::string_view, 2> kSourcePins = {"aim_rate", "calibration_stick"};
  static constexpr std::array<std::string_view, 3> kSinkPins = {"aim_output", "measured", "peak"};
  std::vector<graph::Node> nodes;
  nodes.push_back(source_node(kSourcePins));

  graph::Node rws = rws_node(1, gyro.counts_per_degree, gyro.sensitivity);
  rws.params.emplace("gyro_vh_ratio", json_number(gyro.vertical_ratio));
  rws.params.emplace("stick_out_dps", json_number(gyro.stick_full_scale_dps));
  // Ports follow the order of kSourcePins: aim_rate feeds input 0 and calibration_stick input 1.
  rws.inputs = {graph::NodeLink::to(0, 0), graph::NodeLink::to(0, 1)};
  nodes.push_back(std::move(rws));

  // The stick output of the aim node drives a right stick; every other output moves the mouse.
  const std::uint64_t aim_port = gyro.output == GyroOutput::right_stick ? 1 : 0;
  // One wiring entry per name in kSinkPins, in that order: measured takes port 3 and peak port 4.
  nodes.push_back(sink_node(2, kGyroBank, kSinkPins, {{{1, aim_port}}, {{1, 3}}, {{1, 4}}}));
  return nodes;
}

std::vector<graph::Node> stick_mouse_graph_nodes(const StickMouse& stick_mouse) {
  // A named local because source_pins only views its characters; a temporary would leave that view
  // dangling.
  const std::string pin = stick_mouse.stick + "_stick";
  const std::array<std::string_view, 1> source_pins = {pin};
  std::vector<graph::Node> nodes;
  nodes.push_back(source_node(source_pins));

  graph::Node curve = graph::Node::create(1, "module.vec_response_curve", 1);
  Json points = Json::array();
  for (const FloatPair& p : stick_mouse_curve_points(stick_mouse)) {
    points.push_back(Json::array({json_number(p[0]), json_number(p[1])}));
  }
  curve.params.emplace("points", std::move(points));
  curve.inputs = {graph::NodeLink::to(0, 0)};
  nodes.push_back(std::move(curve));

  // The speed setting acts through the scale alone, with sensitivity fixed at 1: a speed of 1000
  // gives a scale of 0.5.
  graph::Node rws = rws_node(2, stick_mouse.speed / 2000.0f, 1.0f);
  rws.inputs = {graph::NodeLink::to(1, 0), graph::NodeLink::none(), graph::NodeLink::none()};
  nodes.push_back(std::move(rws));

  static constexpr std::array<std::string_view, 1> kSinkPins = {"mouse_move"};
  graph::Node sink = sink_node(3, kStickMouseBank, kSinkPins, {{{2, 0}}});
  // Names the same node and port as the wiring above, so change both together.
  sink.inputs = {graph::NodeLink::to(2, 0)};
  nodes.push_back(std::move(sink));
  return nodes;
}

EngineGraph build_gyro_aim_graph(const Profile& profile) {
  return build_engine_graph(gyro_aim_graph_nodes(profile.gyro));
}

EngineGraph build_stick_mouse_graph(const Profile& profile) {
  return build_engine_graph(stick_mouse_graph_nodes(profile.stick_mouse));
}

}  // namespace pivora::engine
