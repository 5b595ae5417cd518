#include "tavix/graph/publish/sink_routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix/graph/publish/automap.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/testing/signals.h"
#include "tavix/graph/tick.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;
using testing::got;
using testing::I;
using testing::V;

struct Sink {
  Node node = Node::create(20, "device.sink", 0);
  BusMap working;
  BusMap node_bus;
  BusMap output;
  NodeStateTable table;
  std::vector<std::vector<Signal>> outs;

  explicit Sink(std::string device) {
    node.binding = make_box<DeviceBinding>();
    node.binding->device = std::move(device);
  }
  DeviceBinding& b() { return *node.binding; }
  void run(float dt = 1.0f / 128) {
    output.clear();
    route_device_sink(node, outs, working, node_bus, output, table, dt);
  }
  Signal out(std::string_view pin) const { return got(output, node.binding->device, pin); }
};

TEST(SinkRouting, MouseSensitivityOnlyOnKeymouseMousePins) {
  struct Case {
    std::string device;
    std::string pin;
    float sensitivity;
    Signal in;
    Signal want;
  };
  const float near_one = 1.0f + 1.0f / 16777216.0f;  // within 2^-23 of 1
  const std::vector<Case> cases = {
      {"virtual.keymouse", "mouse_x", 2.0f, F(1.5f), F(3.0f)},
      {"virtual.keymouse", "mouse", 2.0f, V(1.0f, -2.0f), V(2.0f, -4.0f)},
      {"virtual.keymouse", "mouse_y", 2.0f, I(3), I(3)},
      {"virtual.keymouse", "scroll_y", 2.0f, F(1.5f), F(1.5f)},
      {"virtual.keymouse", "mouse_x", near_one, F(1.5f), F(1.5f)},
      {"virtual.x360", "mouse_x", 2.0f, F(1.5f), F(1.5f)},
  };
  for (const Case& c : cases) {
    Sink s(c.device);
    s.node.params["mouse_sensitivity"] = c.sensitivity;
    s.b().pins = {c.pin};
    s.b().wiring = {{{0, 0}}};
    s.outs = {{c.in}};
    s.run();
    EXPECT_EQ(s.out(c.pin), c.want) << c.device << " " << c.pin;
  }
}

TEST(SinkRouting, WiresOverwriteRoutesFillOnlyEmptySlots) {
  Sink s("virtual.x360");
  s.b().pins = {"btn_south", "btn_east", "left_trigger", "right_trigger"};
  s.b().wiring = {{{0, 0}, {0, 1}, {0, 2}}, {}, {}, {{0, 3}}};
  s.b().upstream.emplace("pad", std::vector<std::string>{"btn_south", "btn_east", "btn_lt_dig",
                                                         "right_trigger", "automap_out"});
  s.outs = {{B(false), Signal{}, B(true), Signal{}}};
  s.working.set("pad", "btn_south", B(false));
  s.working.set("pad", "btn_east", B(true));
  s.working.set("pad", "btn_lt_dig", B(true));
  s.working.set("pad", "right_trigger", F(0.6f));
  s.run();
  EXPECT_EQ(s.out("btn_south"), B(true));  // wired: false or (empty) or true
  EXPECT_EQ(s.out("btn_east"), B(true));
  // Without button routes the button-flag route is skipped: a Bool never lands in the analog
  // trigger pin.
  EXPECT_TRUE(s.out("left_trigger").is_empty());
  // A wired pin whose sources are all empty writes nothing; its route stays skipped.
  EXPECT_TRUE(s.out("right_trigger").is_empty());

  s.node.button_routes = true;
  s.run();
  EXPECT_EQ(s.out("left_trigger"), F(1.0f));
  s.working.set("pad", "btn_lt_dig", B(false));
  s.run();
  EXPECT_EQ(s.out("left_trigger"), F(0.0f));
  s.working.take("pad", "btn_lt_dig");
  s.run();
  EXPECT_EQ(s.out("left_trigger"), F(0.0f));
}

TEST(SinkRouting, InternalUpstreamFallsBackToTheDevice) {
  Sink s("virtual.keymouse");
  s.b().pins = {"btn_south", "btn_east"};
  s.b().wiring = {{}, {}};
  s.b().upstream.emplace("collector:4", std::vector<std::string>{"btn_south", "btn_east"});
  s.b().fallback_device = "pad";
  s.node_bus.set("collector:4", "btn_south", B(false));
  s.node_bus.set("collector:4", "mouse_x", F(2.0f));
  s.node_bus.set("collector:4", "custom", F(1.0f));
  s.working.set("pad", "btn_east", B(true));
  s.working.set("pad", "btn_north", B(true));
  s.node.params["mouse_sensitivity"] = 0.5;
  s.run();
  EXPECT_EQ(s.out("btn_south"), B(false));
  EXPECT_EQ(s.out("btn_east"), B(true));
  // The rest of the upstream bank passes to the keymouse device, with the sensitivity.
  EXPECT_EQ(s.out("mouse_x"), F(1.0f));
  EXPECT_EQ(s.out("custom"), F(1.0f));
  EXPECT_TRUE(s.out("btn_north").is_empty());
}

// The pass-through keeps what it found of the upstream bank's own pins from tick to tick; a bus
// whose names changed is looked up again.
TEST(SinkRouting, PassThroughFollowsRenamedPins) {
  Sink s("virtual.keymouse");
  s.b().upstream.emplace("collector:4", std::vector<std::string>{"btn_south"});
  s.b().pins = {"btn_south"};
  s.b().wiring = {{}};
  const SinkParams prepared = SinkParams::from_node(s.node);
  const auto run = [&] {
    s.output.clear();
    route_device_sink(prepared, s.outs, s.working, s.node_bus, s.output, s.table, 1.0f / 128);
  };
  s.node_bus.set("collector:4", "custom", F(1.0f));
  run();
  run();
  EXPECT_EQ(s.out("custom"), F(1.0f));
  // A new node bus whose first own pin has another name: the same id stands for "other" now.
  s.node_bus = BusMap();
  s.node_bus.set("collector:4", "other", F(2.0f));
  s.node_bus.set("collector:4", "custom", F(3.0f));
  run();
  EXPECT_EQ(s.out("other"), F(2.0f));
  EXPECT_EQ(s.out("custom"), F(3.0f));
  // A new output bus that knows the names in another order.
  s.output = BusMap();
  s.output.set("virtual.keymouse", "custom", F(0.0f));
  s.output.clear();
  run();
  EXPECT_EQ(s.out("other"), F(2.0f));
  EXPECT_EQ(s.out("custom"), F(3.0f));
}

// Routes between names outside the catalogue keep their ids from tick to tick and find them again
// on buses that name them in another order: from the upstream bank, else from the fallback
// device, into the sink's own bank, where a value already there stays.
TEST(SinkRouting, RoutesOfOwnNamesFollowTheBuses) {
  Sink s("virtual.ds4");
  s.b().upstream.emplace("collector:4", std::vector<std::string>{"extra:a", "extra:b"});
  s.b().fallback_device = "pad";
  s.b().pins = {"extra:a", "extra:b"};
  s.b().wiring = {{}, {}};
  const SinkParams prepared = SinkParams::from_node(s.node);
  const auto run = [&] {
    route_device_sink(prepared, s.outs, s.working, s.node_bus, s.output, s.table, 1.0f / 128);
  };
  s.node_bus.set("collector:4", "extra:a", F(1.0f));
  s.working.set("pad", "extra:b", F(2.0f));
  run();
  run();
  EXPECT_EQ(s.out("extra:a"), F(1.0f));
  EXPECT_EQ(s.out("extra:b"), F(2.0f));
  // New buses, each naming the pins the other way round and holding other banks first.
  s.node_bus = BusMap();
  s.node_bus.set("junk", "extra:b", F(9.0f));
  s.node_bus.set("collector:4", "extra:b", F(4.0f));
  s.node_bus.set("collector:4", "extra:a", F(3.0f));
  s.working = BusMap();
  s.working.set("pad", "zz", F(9.0f));
  s.working.set("pad", "extra:a", F(8.0f));
  s.output = BusMap();
  s.output.set("junk", "extra:b", F(9.0f));
  s.output.set("virtual.ds4", "extra:b", F(5.0f));
  run();
  EXPECT_EQ(s.out("extra:a"), F(3.0f));
  EXPECT_EQ(s.out("extra:b"), F(5.0f));
  EXPECT_EQ(got(s.output, "junk", "extra:b"), F(9.0f));
  s.output.clear();
  s.node_bus.clear();
  s.working.set("pad", "extra:b", F(6.0f));
  run();
  EXPECT_EQ(s.out("extra:a"), F(8.0f));
  EXPECT_EQ(s.out("extra:b"), F(6.0f));
}

// The optical and touchpad paths keep the banks they found from tick to tick, but a new
// preparation of the sink (another upstream bank) looks them up again.
TEST(SinkRouting, KeptViewFollowsANewPreparation) {
  Sink s("virtual.keymouse");
  s.node.params["route_optical_mouse"] = true;
  s.b().upstream.emplace("pad", std::vector<std::string>{});
  s.working.set("pad", "optical_x", F(1.0f));
  s.working.set("pad2", "optical_x", F(0.5f));
  const auto run = [&](const SinkParams& p) {
    s.output.clear();
    route_device_sink(p, s.outs, s.working, s.node_bus, s.output, s.table, 1.0f / 128);
  };
  const SinkParams first = SinkParams::from_node(s.node);
  run(first);
  run(first);
  EXPECT_EQ(s.out("mouse_move"), V(1.0f, 0.0f));
  s.b().upstream->first = "pad2";
  const SinkParams second = SinkParams::from_node(s.node);
  run(second);
  EXPECT_EQ(s.out("mouse_move"), V(0.5f, 0.0f));
}

TEST(SinkRouting, TouchpadOnlyOnKeymouse) {
  for (const std::string device : {"virtual.keymouse", "virtual.x360"}) {
    Sink s(device);
    s.b().upstream.emplace("pad", std::vector<std::string>{});
    s.node.params["route_touchpad"] = true;
    s.node.params["touchpad_reverse_scroll"] = true;
    s.working.set("pad", "touch1_active", B(true));
    s.working.set("pad", "touch1_x", F(0.0f));
    s.working.set("pad", "touch1_y", F(0.0f));
    s.working.set("pad", "touch2_active", B(true));
    s.working.set("pad", "touch2_x", F(0.5f));
    s.working.set("pad", "touch2_y", F(0.0f));
    s.run();
    s.working.set("pad", "touch1_y", F(0.2f));
    s.working.set("pad", "touch2_y", F(0.2f));
    s.run();
    if (device == "virtual.keymouse") {
      // Reversed scrolling keeps the travel's sign: 0.2 units at 60 per unit.
      EXPECT_TRUE(testing::SignalNear(s.out("scroll_move_y"), F(12.0f)));
      EXPECT_TRUE(s.out("mouse_move").is_empty());
    } else {
      EXPECT_EQ(s.output.bank(device), nullptr);
    }
  }
}

TEST(SinkRouting, OpticalMouseAddsToMouseMove) {
  Sink s("virtual.keymouse");
  s.b().upstream.emplace("mouse", std::vector<std::string>{});
  s.b().pins = {"mouse_move"};
  s.b().wiring = {{{0, 0}}};
  s.outs = {{V(1.0f, 1.0f)}};
  s.node.params["route_optical_mouse"] = true;
  s.node.params["optical_mouse_speed"] = 2;
  s.working.set("mouse", "optical_x", F(0.5f));
  s.run();
  EXPECT_EQ(s.out("mouse_move"), V(2.0f, 1.0f));
}

TEST(SinkRouting, FeedbackReturnsOnOfferedChannels) {
  Sink s("pad");
  s.b().feedback_channels = {"hd_l_amp", "hd_r_amp", "lightbar_r", "player_led"};
  s.b().feedback_returns = {{"virtual.ds4", {0.2f, 0.8f, 1.0f}}};
  s.b().pins = {"lightbar_r"};
  s.b().wiring = {{{0, 0}}};
  s.outs = {{F(0.1f)}};
  s.working.set("virtual.ds4", "rumble_strong", F(0.5f));
  s.working.set("virtual.ds4", "rumble_weak", F(0.0f));
  s.working.set("virtual.ds4", "lightbar_r", F(0.9f));
  s.working.set("virtual.ds4", "player_led", F(3.0f));
  s.working.set("virtual.ds4", "mic_led", F(1.0f));
  s.run();
  EXPECT_TRUE(testing::SignalNear(s.out("hd_l_amp"), F(0.5f)));  // 0.2 + 0.6 * 0.5
  EXPECT_EQ(s.out("hd_r_amp"), F(0.0f));
  EXPECT_EQ(s.out("lightbar_r"), F(0.1f));  // the wire keeps its slot
  EXPECT_EQ(s.out("player_led"), F(3.0f));
  EXPECT_TRUE(s.out("mic_led").is_empty());
  EXPECT_TRUE(s.out("rumble_strong").is_empty());
  // A return added in front, whose bank is made only on a later tick: read from then on, and
  // first.
  s.b().feedback_returns.insert(s.b().feedback_returns.begin(),
                                {"virtual.x360", {0.0f, 1.0f, 1.0f}});
  s.run();
  EXPECT_EQ(s.out("player_led"), F(3.0f));
  s.working.set("virtual.x360", "player_led", F(2.0f));
  s.run();
  EXPECT_EQ(s.out("player_led"), F(2.0f));
  EXPECT_EQ(s.out("lightbar_r"), F(0.1f));
}

TEST(SinkRouting, RouteTableFollowsTheBinding) {
  Sink s("virtual.x360");
  s.b().pins = {"btn_south", "", "btn_east"};
  s.b().wiring = {{}, {}, {{0, 0}}};
  s.b().upstream.emplace("pad", std::vector<std::string>{"btn_south", "", "btn_east"});
  const RouteTable t = build_route_table(s.b());
  ASSERT_EQ(t.routes.size(), 2u);
  EXPECT_FALSE(t.routes[0].wired);
  EXPECT_TRUE(t.routes[1].wired);
  EXPECT_TRUE(t.covers("btn_east"));
  s.working.set("pad", "btn_south", B(true));
  s.outs = {{B(false)}};
  s.run();
  EXPECT_EQ(s.out("btn_south"), B(true));
  EXPECT_EQ(s.out("btn_east"), B(false));
  // Without an upstream bank there is nothing to route.
  s.b().upstream.reset();
  s.run();
  EXPECT_TRUE(s.out("btn_south").is_empty());
  EXPECT_EQ(s.out("btn_east"), B(false));
}

// A self sink alone on its device leaves its wired pins to the post pass; one that shares its
// device with another bound node writes them in the node loop as every sink does. Either way the
// bank ends with the same values in the same order, and the choice follows edits of other nodes.
TEST(SinkRouting, SelfSinkAloneOnItsDeviceIsWrittenOnceInPinOrder) {
  const ScopedRegistry installed(install_publish_evaluators);
  const auto constant = [](std::uint64_t id, float v) {
    Node n = Node::create(id, "module.constant", 1);
    n.params = testing::params("{\"value\": " + std::to_string(v) + "}");
    return n;
  };
  const auto sink = [](std::uint64_t id, std::string device, std::vector<std::string> pins,
                       std::vector<std::vector<WireSource>> wiring, bool self) {
    Node n = Node::create(id, "device.sink", 0);
    n.self_sink = self;
    n.binding = make_box<DeviceBinding>();
    n.binding->device = std::move(device);
    n.binding->pins = std::move(pins);
    n.binding->wiring = std::move(wiring);
    return n;
  };
  struct Case {
    const char* name;
    std::string other_device;  // the second sink's device
    bool deferred;
    std::vector<std::pair<std::string, Signal>> bank;  // "pad" in iteration order
  };
  const std::vector<Case> cases = {
      {"alone",
       "other",
       true,
       {{"left_trigger", F(0.25f)}, {"right_trigger", F(0.5f)}, {"rumble_strong", F(0.75f)}}},
      // The plain sink comes later in the loop and overwrites one pin; the post pass then
      // writes the self sink's pins again.
      {"shared",
       "pad",
       false,
       {{"left_trigger", F(0.25f)},
        {"right_trigger", F(0.5f)},
        {"btn_south", F(0.25f)},
        {"rumble_strong", F(0.75f)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Node> nodes;
    nodes.push_back(constant(1, 0.25f));
    nodes.push_back(constant(2, 0.5f));
    // Pin 2 is fed by a node that comes after the sink: only the post pass sees its value.
    nodes.push_back(sink(3, "pad", {"left_trigger", "right_trigger", "rumble_strong"},
                         {{{0, 0}}, {{1, 0}}, {{4, 0}}}, true));
    nodes.push_back(
        sink(4, c.other_device, {"left_trigger", "btn_south"}, {{{1, 0}}, {{0, 0}}}, false));
    nodes.push_back(constant(5, 0.75f));
    Graph g = Graph::from_nodes(std::move(nodes));
    EXPECT_EQ(g.prepared()[2].sink_wires_deferred, c.deferred);
    EXPECT_FALSE(g.prepared()[3].sink_wires_deferred);  // not a self sink
    NodeStateTable table;
    EvalState state;
    eval_graph_tick(g, table, {}, 1.0f / 128, state);
    std::vector<std::pair<std::string, Signal>> bank;
    for (const core::BusPin& p : state.output_bus.iter_bank("pad")) {
      bank.emplace_back(std::string(p.name), p.signal);
    }
    EXPECT_EQ(bank, c.bank);
    // Moving the other sink onto or off the device changes the choice on the next preparation.
    g.edit_node(3).binding->device = c.deferred ? "pad" : "other";
    EXPECT_EQ(g.prepared()[2].sink_wires_deferred, !c.deferred);
  }
}

}  // namespace
}  // namespace tavix::graph
