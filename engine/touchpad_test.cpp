// Touchpad plumbing: the pointer and swipe graphs, the reported touch points and the reset.
#include "engine/touchpad.h"

#include <gtest/gtest.h>

namespace pivora::engine {
namespace {

TEST(Touchpad, PointerGraphFromConfig) {
  for (bool natural : {true, false}) {
    TouchpadConfig config;
    config.pointer_speed = 2.5f;
    config.scroll_speed = 0.5f;
    config.natural_scroll = natural;
    const auto nodes = touchpad_graph_nodes(config);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].type, "device.source");
    EXPECT_EQ(nodes[0].outputs.size(), 9u);
    EXPECT_EQ(nodes[0].outputs.back(), "__touch_pads");
    const graph::Node& sink = nodes[1];
    EXPECT_EQ(sink.binding->device, "virtual.keymouse.pivora_touchpad");
    EXPECT_EQ(sink.binding->pins.size(), 6u);
    EXPECT_EQ(sink.binding->upstream->first, "sdl:selected");
    EXPECT_EQ(sink.binding->upstream->second, nodes[0].outputs);
    EXPECT_EQ(sink.params.at("route_touchpad"), true);
    EXPECT_EQ(sink.params.at("touchpad_speed").get<float>(), 2.5f);
    EXPECT_EQ(sink.params.at("touchpad_scroll_speed").get<float>(), 0.5f);
    EXPECT_EQ(sink.params.at("touchpad_reverse_scroll"), !natural);
  }
}

TEST(Touchpad, SwipeGraphMapsEightEntriesInOrder) {
  const auto nodes = touch_swipe_graph_nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].type, "module.touch_zones");
  EXPECT_EQ(nodes[0].params.at("zone_mode"), "mapping");
  const auto& maps = nodes[0].params.at("zone_maps");
  ASSERT_EQ(maps.size(), 8u);
  const char* dirs[] = {"up", "down", "left", "right"};
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string dir = dirs[i % 4];
    EXPECT_EQ(maps[i].at("f"), i / 4);
    EXPECT_EQ(maps[i].at("z"), 0);
    EXPECT_EQ(maps[i].at("fz"), i / 4);  // the same field and zone where the node reads them
    EXPECT_EQ(maps[i].at("tz"), 0);
    EXPECT_EQ(maps[i].at("in"), tavix::core::Json::array({"tz_swipe_" + dir}));
    EXPECT_EQ(maps[i].at("out"), tavix::core::Json::array({"dpad_" + dir}));
    EXPECT_EQ(maps[i].at("mode"), "down");
  }
  EXPECT_EQ(nodes[1].binding->device, "pivora.touch_swipes");
  EXPECT_EQ(nodes[1].binding->upstream->first, "touchmap:0");
  EXPECT_EQ(nodes[1].binding->pins,
            (std::vector<std::string>{"dpad_up", "dpad_down", "dpad_left", "dpad_right"}));
  SwipeZoneMaps gen(1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(gen.next());
  EXPECT_FALSE(gen.next());
}

TEST(Touchpad, SelectTouchPoints) {
  const TouchPoint a{0.1f, 0.2f, true};
  const TouchPoint b{0.3f, 0.4f, true};
  const TouchPoint off{0.7f, 0.8f, false};
  struct Case {
    std::array<TouchPoint, 4> points;
    bool split;
    std::array<TouchPoint, 2> want;
  };
  const std::vector<Case> cases = {
      {{a, b, off, off}, false, {a, b}},
      // Touchpad 1 is not reported without the split.
      {{off, off, a, b}, false, {off, off}},
      {{off, b, off, off}, true, {b, TouchPoint{}}},
      {{a, b, off, b}, true, {a, b}},
  };
  for (const Case& c : cases) EXPECT_EQ(select_touch_points(c.points, c.split), c.want);
}

TEST(Touchpad, ResetLeavesNothingHeld) {
  TouchpadRuntime t = TouchpadRuntime::create(TouchpadConfig{});
  t.swipe_graph.states[0];
  t.pointer_graph.states[1];
  t.held_outputs = {"mouse_left"};
  t.last_pointer_ns = 5;
  t.last_swipe_ns = 7;
  t.swipe_armed = t.touchpad_armed = true;
  t.scroll_remainder = {0.5f, 0.25f};
  t.reset();
  EXPECT_TRUE(t.swipe_graph.states.empty());
  EXPECT_TRUE(t.pointer_graph.states.empty());
  EXPECT_TRUE(t.held_outputs.empty());
  EXPECT_FALSE(t.last_pointer_ns || t.last_swipe_ns || t.swipe_armed || t.touchpad_armed);
  EXPECT_EQ(t.scroll_remainder, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(t.pointer_graph.graph.nodes().size(), 2u);
}

}  // namespace
}  // namespace pivora::engine
