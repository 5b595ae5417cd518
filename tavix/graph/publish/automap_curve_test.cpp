#include "tavix/graph/publish/automap_curve.h"

#include <gtest/gtest.h>

#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;
using testing::got;
using testing::V;

struct Curve {
  Node node;
  BusMap working;
  BusMap node_bus;
  NodeStateTable table;
  std::vector<Signal> in;
  std::vector<Signal> out;

  Curve(std::string_view type, const char* params) : node(Node::create(4, type, 1)) {
    node.params = testing::params(params);
  }
  void run() {
    node_bus.clear();
    eval_automap_response_curve(node, 4, working, node_bus, table, 1.0f / 128, in, out);
  }
};

TEST(AutomapResponseCurve, RewritesGroupPinsInPlace) {
  // Squares through a curve: 0.5 -> 0.25.
  Curve c("module.automap_response_curve",
          R"({"_automap_device_id": "pad", "am_curve_pin": "gyro", "absolute": false,
              "points": [[-1, 1], [0, 0], [1, 1]], "biases": [0.25, -0.25]})");
  c.working.set("pad", "gyro_x", F(0.5f));
  c.working.set("pad", "gyro_z", F(-0.5f));
  c.run();
  ASSERT_EQ(c.in.size(), 3u);
  EXPECT_TRUE(c.in[1].is_empty());
  EXPECT_TRUE(c.out[1].is_empty());
  EXPECT_TRUE(got(c.node_bus, "collector:4", "gyro_y").is_empty());
  EXPECT_EQ(got(c.node_bus, "collector:4", "gyro_x"), c.out[0]);
  EXPECT_NE(c.out[0], F(0.5f));
  EXPECT_EQ(got(c.node_bus, "collector:4", "gyro_z"), c.out[2]);
}

TEST(AutomapResponseCurve, AxisPinsFollowTheirParent) {
  Curve c("module.automap_response_curve",
          R"({"_automap_device_id": "pad", "am_curve_pin": "left_stick", "out_max": 0.5})");
  c.working.set("pad", "left_stick", V(0.6f, 0.8f));
  c.working.set("pad", "left_stick_x", F(0.6f));
  c.run();
  const Signal out = got(c.node_bus, "collector:4", "left_stick");
  ASSERT_TRUE(out.is_vec2());
  EXPECT_TRUE(testing::SignalNear(out, V(0.3f, 0.4f)));
  EXPECT_TRUE(testing::SignalNear(got(c.node_bus, "collector:4", "left_stick_x"), F(0.3f)));
  EXPECT_TRUE(got(c.node_bus, "collector:4", "left_stick_y").is_empty());

  Curve axis("module.automap_response_curve",
             R"({"_automap_device_id": "pad", "am_curve_pin": "left_stick_y", "out_max": 0.5})");
  axis.working.set("pad", "left_stick", V(0.6f, 0.8f));
  axis.working.set("pad", "left_stick_y", F(0.8f));
  axis.run();
  EXPECT_TRUE(testing::SignalNear(got(axis.node_bus, "collector:4", "left_stick"), V(0.6f, 0.4f)));
}

TEST(AutomapResponseCurve, WithoutAPinNothingIsShaped) {
  Curve c("module.automap_response_curve", R"({"_automap_device_id": "pad", "am_curve_pin": 3})");
  c.working.set("pad", "btn_south", B(true));
  c.run();
  EXPECT_EQ(c.in, std::vector<Signal>{Signal{}});
  EXPECT_EQ(c.out, std::vector<Signal>{Signal{}});
  EXPECT_EQ(got(c.node_bus, "collector:4", "btn_south"), B(true));  // still seeded
}

TEST(AutomapResponseCurve, TwoWayKeepsStateAndMarksMidi) {
  Curve c("module.automap_twoway_response_curve",
          R"({"_automap_device_id": "midi_in:k", "am_curve_pin": "midi:cc:1:7"})");
  c.working.set("midi_in:k", "midi:cc:1:7", F(0.4f));
  c.run();
  EXPECT_TRUE(testing::SignalNear(got(c.node_bus, "collector:4", "midi:cc:1:7"), F(0.4f)));
  EXPECT_EQ(got(c.node_bus, "collector:4", "__midi_out__:midi:cc:1:7"), B(true));
  ASSERT_FALSE(c.table.at(4).twoway.empty());
  EXPECT_FLOAT_EQ(c.table.at(4).twoway[0].held, 0.4f);
}

}  // namespace
}  // namespace tavix::graph
