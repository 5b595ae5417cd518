/*
 * Runs the AutoMap curve evaluation on small hand-filled buses and checks what it leaves in the
 * node's collector bank, in its input and output lists and in the state table. Device values go
 * onto the working bus under the device's name, and the shaped values are read back from
 * "collector:4" on the node bus. The Curve fixture holds all of these; its run passes the node
 * itself, while the last test prepares one AutomapCurveParams and evaluates with it over several
 * ticks.
 */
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

// The working bus and the state table last as long as the fixture, so state held by one run is
// there for the next; only the node bus starts over.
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
    // Cleared first, so that a value found in "collector:4" afterwards was written by this run.
    // The key 4 names both that bank and the entry in table.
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
  // The one name "gyro" stands for three pins in the order x, y, z. gyro_y was not set, so slot 1
  // stays empty in both lists and no pin is made up for it, yet it still holds its place and
  // gyro_z stays at index 2.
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
  // The stick (0.6, 0.8) has length 1 and out_max 0.5 brings it to (0.3, 0.4). The x axis pin,
  // present on the device, follows to 0.3; the absent y pin is not created, although the vector
  // has a y part.
  const Signal out = got(c.node_bus, "collector:4", "left_stick");
  ASSERT_TRUE(out.is_vec2());
  EXPECT_TRUE(testing::SignalNear(out, V(0.3f, 0.4f)));
  EXPECT_TRUE(testing::SignalNear(got(c.node_bus, "collector:4", "left_stick_x"), F(0.3f)));
  EXPECT_TRUE(got(c.node_bus, "collector:4", "left_stick_y").is_empty());

  // The other direction: shaping the y axis from 0.8 to 0.4 also rewrites the y part of the parent
  // stick and leaves its x part at 0.6.
  Curve axis("module.automap_response_curve",
             R"({"_automap_device_id": "pad", "am_curve_pin": "left_stick_y", "out_max": 0.5})");
  axis.working.set("pad", "left_stick", V(0.6f, 0.8f));
  axis.working.set("pad", "left_stick_y", F(0.8f));
  axis.run();
  EXPECT_TRUE(testing::SignalNear(got(axis.node_bus, "collector:4", "left_stick"), V(0.6f, 0.4f)));
}

TEST(AutomapResponseCurve, WithoutAPinNothingIsShaped) {
  // The pin parameter is a number here, which counts as no pin: both lists hold one empty signal.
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
  // The marker goes into the same bank as the pin, under the pin's full name behind a prefix.
  EXPECT_EQ(got(c.node_bus, "collector:4", "__midi_out__:midi:cc:1:7"), B(true));
  // Checked with ASSERT because the next line indexes the list. The held value 0.4 equals the
  // input, which the default two-way curve passed on unchanged.
  ASSERT_FALSE(c.table.at(4).twoway.empty());
  EXPECT_FLOAT_EQ(c.table.at(4).twoway[0].held, 0.4f);
}

// One prepared record ticked again and again keeps its ids from tick to tick: the pins still land
// where they belong while the buses renew their tables between ticks and the node bank comes and
// goes.
TEST(AutomapResponseCurve, PreparedRecordAcrossTicksAndNewTables) {
  Curve c("module.automap_response_curve",
          R"({"_automap_device_id": "pad", "am_curve_pin": "left_stick_y", "out_max": 0.5})");
  // Prepared once, outside the loop: preparing it again for each tick would hide an id that had
  // gone stale.
  const AutomapCurveParams p = AutomapCurveParams::from_node(c.node);
  struct Tick {
    const char* name;
    const char* new_pin;  // made on the node bus before the tick
    bool device;          // the device bank holds the stick
  };
  const Tick ticks[] = {
      {"first", nullptr, true},      {"again", nullptr, true},       {"new tables", "fresh", true},
      {"no device", nullptr, false}, {"device back", "other", true},
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.name);
    c.working.clear();
    c.node_bus.clear();
    // A new pin name after the clear and before the evaluation makes the node bus renew its tables
    // while the record still has ids from the tick before.
    if (t.new_pin != nullptr) c.node_bus.pin_index(t.new_pin);
    if (t.device) {
      c.working.set("pad", "left_stick", V(0.6f, 0.8f));
      c.working.set("pad", "left_stick_y", F(0.8f));
    }
    eval_automap_response_curve(p, 4, c.working, c.node_bus, c.table, 1.0f / 128, c.in, c.out);
    if (t.device) {
      EXPECT_TRUE(testing::SignalNear(got(c.node_bus, "collector:4", "left_stick"), V(0.6f, 0.4f)));
      EXPECT_TRUE(testing::SignalNear(got(c.node_bus, "collector:4", "left_stick_y"), F(0.4f)));
    } else {
      // Earlier ticks wrote both pins, so a write through a kept id without a source value would
      // show up here.
      EXPECT_TRUE(got(c.node_bus, "collector:4", "left_stick").is_empty());
      EXPECT_TRUE(got(c.node_bus, "collector:4", "left_stick_y").is_empty());
    }
  }
}

}  // namespace
}  // namespace tavix::graph
