// The gyro aim and stick mouse graphs: their parameters and wiring, and a tick of each.
#include "engine/aim_graphs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/bezier.h"
#include "tavix/core/pin_key.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/testing/node_list.h"

namespace pivora::engine {
namespace {

using tavix::core::Json;
using tavix::core::Signal;

using tavix::graph::testing::param_or_missing;

// The four outputs share one graph shape. What differs is the port of node 1 that feeds the
// "aim_output" pin: 1 for the right stick, 0 for the mouse and the two IMU outputs.
TEST(AimGraphs, GyroGraphParametersAndAimSource) {
  struct Case {
    GyroOutput output;
    std::uint64_t aim_port;
  };
  for (const Case& c : {Case{GyroOutput::mouse, 0}, Case{GyroOutput::right_stick, 1},
                        Case{GyroOutput::ds4_imu, 0}, Case{GyroOutput::dualsense_imu, 0}}) {
    Gyro g;
    g.output = c.output;
    g.counts_per_degree = 12.5f;
    g.sensitivity = 2.0f;
    // JSON has no literal for NaN or infinity, so this setting and stick_full_scale_dps check that
    // a non-finite number reaches the node as null, while the finite settings beside them arrive
    // unchanged.
    g.vertical_ratio = std::numeric_limits<float>::quiet_NaN();
    g.stick_full_scale_dps = std::numeric_limits<float>::infinity();
    const auto nodes = gyro_aim_graph_nodes(g);
    // Asserted rather than expected, because nodes[0] to nodes[2] are indexed below and a shorter
    // list would be read out of bounds.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].type, "device.source");
    EXPECT_EQ(nodes[0].key, std::string(kSelectedBank));
    EXPECT_EQ(nodes[0].outputs, (std::vector<std::string>{"aim_rate", "calibration_stick"}));
    const graph::Node& rws = nodes[1];
    EXPECT_EQ(rws.type, "processing.rws");
    // The second number of a link is a position in the outputs of node 0: 0 is "aim_rate", 1 is
    // "calibration_stick". Reordering that list would swap the two inputs.
    EXPECT_EQ(rws.inputs,
              (std::vector<graph::NodeLink>{graph::NodeLink::to(0, 0), graph::NodeLink::to(0, 1)}));
    EXPECT_EQ(param_or_missing(rws, "scale"), Json(12.5));
    EXPECT_EQ(param_or_missing(rws, "rws"), Json(2.0));
    EXPECT_TRUE(param_or_missing(rws, "gyro_vh_ratio").is_null());  // not finite: null
    EXPECT_TRUE(param_or_missing(rws, "stick_out_dps").is_null());
    EXPECT_EQ(param_or_missing(rws, "flick_enabled"), Json(false));
    EXPECT_EQ(param_or_missing(rws, "stick_aim_enabled"), Json(false));
    const graph::Node& sink = nodes[2];
    ASSERT_TRUE(sink.binding);
    EXPECT_EQ(sink.binding->device, "pivora.gyro");
    EXPECT_EQ(sink.binding->pins, (std::vector<std::string>{"aim_output", "measured", "peak"}));
    // One inner list per sink pin, in pin order, each entry being {node, port}: "measured" reads
    // port 3 of node 1 and "peak" port 4, whichever output is chosen.
    const std::vector<std::vector<graph::WireSource>> wiring = {
        {{1, c.aim_port}}, {{1, 3}}, {{1, 4}}};
    EXPECT_EQ(sink.binding->wiring, wiring) << static_cast<int>(c.output);
  }
}

TEST(AimGraphs, StickMouseParametersAndCurve) {
  StickMouse sm;
  sm.stick = "left";
  sm.speed = 1200.0f;
  sm.exponent = 2.0f;
  const auto nodes = stick_mouse_graph_nodes(sm);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].outputs, (std::vector<std::string>{"left_stick"}));
  EXPECT_EQ(nodes[1].type, "module.vec_response_curve");
  EXPECT_EQ(nodes[1].inputs, (std::vector<graph::NodeLink>{graph::NodeLink::to(0, 0)}));
  const Json& points = param_or_missing(nodes[1], "points");
  const auto expected = stick_mouse_curve_points(sm);
  ASSERT_EQ(points.size(), expected.size());
  // Point k lies at x = k / 128, so k = 64 gives x = 0.5 and y = 0.5^2 = 0.25. Both are exact in
  // binary, so no tolerance is needed.
  EXPECT_EQ(points[64], Json::array({0.5, 0.25}));
  EXPECT_EQ(points.back(), Json::array({1.0, 1.0}));
  const graph::Node& rws = nodes[2];
  EXPECT_EQ(rws.type, "processing.rws");
  // Divided as floats and widened afterwards: 0.6f widened to double is not equal to the double
  // 0.6, so a double division here would not match.
  EXPECT_EQ(param_or_missing(rws, "scale"), Json(static_cast<double>(1200.0f / 2000.0f)));
  EXPECT_EQ(param_or_missing(rws, "rws"), Json(1.0));
  EXPECT_EQ(param_or_missing(rws, "gyro_vh_ratio"), Json("missing"));
  EXPECT_EQ(rws.inputs[0], graph::NodeLink::to(1, 0));
  EXPECT_EQ(rws.inputs[1], graph::NodeLink::none());
  const graph::Node& sink = nodes[3];
  EXPECT_EQ(sink.binding->device, "pivora.stick_mouse");
  EXPECT_EQ(sink.binding->pins, (std::vector<std::string>{"mouse_move"}));
  EXPECT_EQ(sink.inputs[0], graph::NodeLink::to(2, 0));

  // A Bezier response is flattened into the same point list.
  sm.response_model = CurveModel::bezier;
  sm.response_bezier = {{0, 0}, {0.5f, 0}, {0.5f, 1}, {1, 1}};
  // The handles lie 0.5 off the chord in y, far above the flatness limit, so this curve really is
  // split and the count exceeds its two anchors.
  EXPECT_EQ(param_or_missing(stick_mouse_graph_nodes(sm)[1], "points").size(),
            flatten_bezier(sm.response_bezier).size());
}

TEST(AimGraphs, TicksPublishAim) {
  graph::install_publish_evaluators();
  const graph::ScopedRegistry motion(graph::install_motion_evaluators);
  Profile p;
  p.gyro.counts_per_degree = 10.0f;
  EngineGraph gyro = build_gyro_aim_graph(p);
  graph::InputSamples pins;
  // 100 degrees per second for 1/128 s.
  pins.insert_or_assign(tavix::core::PinKey(kSelectedBank, "aim_rate"),
                        Signal::make_vec2(100.0f / 2000.0f, 0.0f));
  tick_graph_masking_stick(gyro, pins, HiddenStick::none, 1.0f / 128.0f);
  const Signal* aim = gyro.eval.output_bus.get(kGyroBank, "aim_output");
  ASSERT_NE(aim, nullptr);
  // 100 / 128 = 0.78125 degrees times 10 counts per degree is 7.8125. No other factor appears, so
  // the default profile's remaining gyro settings must leave x unscaled.
  EXPECT_NEAR(aim->vec2_value().x, 100.0f / 128.0f * 10.0f, 1e-3f);

  p.stick_mouse.enabled = true;
  EngineGraph sm = build_stick_mouse_graph(p);
  graph::InputSamples stick;
  stick.insert_or_assign(tavix::core::PinKey(kSelectedBank, "right_stick"),
                         Signal::make_vec2(1.0f, 0.0f));
  tick_graph_masking_stick(sm, stick, HiddenStick::none, 1.0f / 128.0f);
  const Signal* move = sm.eval.output_bus.get(kStickMouseBank, "mouse_move");
  ASSERT_NE(move, nullptr);
  // Only the sign is checked, because speed and response come from the profile defaults, which
  // this test does not set.
  EXPECT_GT(move->vec2_value().x, 0.0f);
  // The same stick hidden moves nothing.
  tick_graph_masking_stick(sm, stick, HiddenStick::right, 1.0f / 128.0f);
  // Fetched again after the second tick on the same graph. An absent signal and a zero one both
  // count as no movement.
  move = sm.eval.output_bus.get(kStickMouseBank, "mouse_move");
  EXPECT_TRUE(move == nullptr || move->vec2_value().x == 0.0f);
}

}  // namespace
}  // namespace pivora::engine
