/*
 * Checks the AutoMap publishing nodes and their helpers: how forks and selectors choose a source,
 * how a collector bank is seeded, and how feedback, device requests and consumed markers travel
 * between banks. The first tests call one function on two hand-filled buses, the working bus for
 * device values and the node bus for what nodes publish, and read the resulting banks by name.
 * Several then repeat the work through ids kept from tick to tick and expect the same banks as the
 * lookup by name. The last group evaluates whole graphs, where a fork feeds a selector and the
 * selector feeds a combiner, to show that kept ids follow every edit and that settled ticks
 * allocate nothing.
 */
#include "tavix/graph/publish/automap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/device_binding.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/testing/signals.h"
#include "tavix/graph/tick.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::E;
using testing::F;
using testing::got;
using testing::I;
using testing::Q;
using testing::V;

// The node always gets id 7, so a test that puts several of these into one graph has to give each
// its own id afterwards. The bank names in the direct calls come from the key argument, not from
// this id.
Node node_with(std::string_view type, std::uint64_t outputs, const char* params_json) {
  Node n = Node::create(7, type, outputs);
  n.output_count = outputs;
  n.params = testing::params(params_json);
  return n;
}

// Node 0 of the output lists carries the select value.
std::vector<std::vector<Signal>> select_outs(Signal select) {
  return {{select}};
}

// The numbers fit bands of width 1 / (outputs - 0.5). Three outputs give 0.4: 0.79 / 0.4 is just
// under 2 and picks output 1, while 0.8 picks output 2. Two outputs give 2/3, so 0.66 stays at 0
// and 0.67 reaches 1. Bool true picks output 1, held to 0 when there is only one output; an Int,
// an empty signal and NaN pick 0, and floats outside 0 to 1 land on the first or last output.
TEST(AutomapFork, SelectBands) {
  struct Case {
    std::uint64_t outputs;
    Signal select;
    int want;
  };
  const std::vector<Case> cases = {
      {3, F(1.0f), 2},  {3, F(0.79f), 1},         {3, F(0.8f), 2},  {3, F(0.39f), 0},
      {3, F(0.4f), 1},  {2, F(0.66f), 0},         {2, F(0.67f), 1}, {3, B(true), 1},
      {3, I(2), 0},     {3, F(-3.0f), 0},         {3, F(7.0f), 2},  {1, B(true), 0},
      {3, Signal{}, 0}, {3, F(std::nanf("")), 0},
  };
  for (const Case& c : cases) {
    Node fork = node_with("module.automap_fork", c.outputs, R"({"_automap_device_id": "pad"})");
    // A fork reads its select from its second input; a selector, further down, reads it from its
    // first.
    fork.inputs = {NodeLink::none(), NodeLink::to(0, 0)};
    BusMap working;
    BusMap node_bus;
    working.set("pad", "btn_south", B(true));
    eval_automap_fork(fork, 7, select_outs(c.select), working, node_bus);
    for (std::uint64_t i = 0; i < c.outputs; ++i) {
      const std::string bank = "forksel:7:" + std::to_string(i);
      // The buses are new for each case, so a missing bank means the fork never made it. An output
      // that was not chosen gets no bank at all, rather than an empty one, which lets readers fall
      // back to another source.
      EXPECT_EQ(node_bus.bank(bank) != nullptr, static_cast<int>(i) == c.want)
          << "outputs " << c.outputs << " select " << testing::describe(c.select) << " bank "
          << bank;
    }
  }
}

TEST(AutomapFork, NoOutputsWritesNothing) {
  Node fork = node_with("module.automap_fork", 0, R"({"_automap_device_id": "pad"})");
  fork.output_count = 0;
  BusMap working;
  BusMap node_bus;
  working.set("pad", "btn_south", B(true));
  eval_automap_fork(fork, 7, {}, working, node_bus);
  // With no output to choose, the fork must not even create a bank, although its device has a
  // value to pass on.
  EXPECT_EQ(node_bus.bank_count(), 0u);
}

TEST(AutomapFork, CollectorBeforeDeviceAndPrefixedPins) {
  Node fork = node_with("module.automap_fork", 2,
                        R"({"_automap_device_id": "midi_in:k", "_automap_collector_id": "up"})");
  BusMap working;
  BusMap node_bus;
  working.set("midi_in:k", "btn_south", B(true));
  working.set("midi_in:k", "btn_east", B(true));
  working.set("midi_in:k", "midi:note:1:60", B(true));
  working.set("midi_in:k", "midi:cc:1:1", F(0.2f));
  working.set("midi_in:k", "extra:x", F(1.0f));
  node_bus.set("up", "btn_south", B(false));
  node_bus.set("up", "midi:cc:1:1", F(0.9f));
  node_bus.set("up", "custom", F(4.0f));
  // No select is linked, so output 0 is chosen. The collector "up" is read before the device:
  // btn_south and midi:cc:1:1 exist in both and keep the collector's false and 0.9, while btn_east
  // and the midi note exist only on the device and are filled in from there.
  eval_automap_fork(fork, 7, {}, working, node_bus);
  EXPECT_EQ(got(node_bus, "forksel:7:0", "btn_south"), B(false));
  EXPECT_EQ(got(node_bus, "forksel:7:0", "btn_east"), B(true));
  EXPECT_EQ(got(node_bus, "forksel:7:0", "custom"), F(4.0f));
  EXPECT_EQ(got(node_bus, "forksel:7:0", "midi:cc:1:1"), F(0.9f));
  EXPECT_EQ(got(node_bus, "forksel:7:0", "midi:note:1:60"), B(true));
  // The device's "extra:" pin is the one kind here that a fork does not pass on from this device.
  EXPECT_TRUE(got(node_bus, "forksel:7:0", "extra:x").is_empty());
}

TEST(AutomapSelector, BandsFallbackAndAlias) {
  struct Case {
    Signal select;
    std::string_view want_source;
  };
  // Ports: select, in_0, in_1. in_1 has no collector, so it falls back to its device.
  const std::vector<Case> cases = {
      {F(0.5f), "pad2"},
      {F(0.49f), "collector:3"},
      {B(true), "pad2"},
      {I(1), "collector:3"},
  };
  for (const Case& c : cases) {
    Node sel = node_with("module.automap_selector", 1,
                         R"({"_automap_input_devs": ["pad", "pad2"],
                             "_automap_input_collectors": ["collector:3", 5]})");
    sel.inputs = {NodeLink::to(0, 0), NodeLink::none(), NodeLink::none()};
    BusMap working;
    BusMap node_bus;
    working.set("pad", "btn_south", B(true));
    working.set("pad2", "btn_south", B(false));
    node_bus.set("collector:3", "btn_east", B(true));
    // Feedback addressed to the source: the selector has to make it readable under its own output
    // bank as well, because nodes behind the selector know only that name.
    node_bus.set("feedback_game:pad2", "rumble_strong", F(0.5f));
    AliasMap alias;
    // An entry from an earlier choice is put in first, to show that the selector replaces it and
    // does not merely add a missing one.
    alias["forksel:7:0"] = "old";
    // The two ports split the range evenly: 0.5 already belongs to in_1 and 0.49 to in_0. Bool
    // true picks in_1, and the Int 1 is not read as a port number but picks in_0.
    eval_automap_selector(sel, 7, select_outs(c.select), working, node_bus, alias);
    EXPECT_EQ(alias["forksel:7:0"], c.want_source) << testing::describe(c.select);
    if (c.want_source == "pad2") {
      EXPECT_EQ(got(node_bus, "forksel:7:0", "btn_south"), B(false));
      EXPECT_EQ(got(node_bus, "feedback_game:forksel:7:0", "rumble_strong"), F(0.5f));
    } else {
      // The collector wins; the static pins it lacks come from port 0's device.
      EXPECT_EQ(got(node_bus, "forksel:7:0", "btn_east"), B(true));
      EXPECT_EQ(got(node_bus, "forksel:7:0", "btn_south"), B(true));
    }
  }
}

TEST(AutomapSelector, SelectNeverLeavesThePorts) {
  // One input port: a Bool true or a NaN select still picks in_0.
  for (const Signal select : {B(true), F(std::nanf(""))}) {
    Node sel =
        node_with("module.automap_selector", 1, R"({"_automap_input_devs": ["pad", "stray"]})");
    // Two inputs mean the select and one port. The device list has a second entry, "stray", that
    // no port stands for, so the choice has to be limited by the number of ports and not by the
    // length of the list; otherwise true, which asks for port 1, would read it.
    sel.inputs = {NodeLink::to(0, 0), NodeLink::none()};
    BusMap working;
    BusMap node_bus;
    working.set("pad", "btn_south", B(true));
    working.set("stray", "btn_south", B(false));
    AliasMap alias;
    eval_automap_selector(sel, 7, select_outs(select), working, node_bus, alias);
    EXPECT_EQ(alias["forksel:7:0"], "pad");
    EXPECT_EQ(got(node_bus, "forksel:7:0", "btn_south"), B(true));
  }
}

TEST(SeedCollectorBank, CollectorWinsDeviceFillsStaticPinsOnly) {
  Node n = node_with("module.stick_rotation", 1,
                     R"({"_automap_device_id": "sdl:raw:1", "_automap_collector_id": "up"})");
  BusMap working;
  BusMap node_bus;
  working.set("sdl:raw:1", "btn_south", B(true));
  working.set("sdl:raw:1", "btn_east", B(true));
  working.set("sdl:raw:1", "extra:wheel", F(0.3f));
  working.set("sdl:raw:1", "custom_dev", F(1.0f));
  working.set("sdl:raw:1", "midi:cc:1:1", F(1.0f));
  node_bus.set("up", "btn_south", B(false));
  node_bus.set("up", "extra:wheel", F(0.6f));
  node_bus.set("up", "custom", F(2.0f));
  // The bank is named after the key 4 passed here, not after the node's id 7.
  seed_collector_bank(n, 4, working, node_bus);
  // Pins in both sources keep the collector's value, so btn_south is false and extra:wheel is 0.6.
  // The collector passes on its custom pin too, while custom_dev and midi:cc:1:1, which only the
  // device holds, stay behind.
  EXPECT_EQ(got(node_bus, "collector:4", "btn_south"), B(false));
  EXPECT_EQ(got(node_bus, "collector:4", "btn_east"), B(true));
  EXPECT_EQ(got(node_bus, "collector:4", "custom"), F(2.0f));
  EXPECT_EQ(got(node_bus, "collector:4", "extra:wheel"), F(0.6f));
  EXPECT_TRUE(got(node_bus, "collector:4", "custom_dev").is_empty());
  EXPECT_TRUE(got(node_bus, "collector:4", "midi:cc:1:1").is_empty());

  // The collector id is a number and counts as none, so the device alone seeds the bank: its
  // button passes and its "extra:" pin does not.
  Node dev_only = node_with("module.stick_rotation", 1, R"({"_automap_device_id": "sdl:selected",
                                                            "_automap_collector_id": 3})");
  working.set("sdl:selected", "btn_north", B(true));
  working.set("sdl:selected", "extra:x", B(true));
  seed_collector_bank(dev_only, 5, working, node_bus);
  EXPECT_EQ(got(node_bus, "collector:5", "btn_north"), B(true));
  EXPECT_TRUE(got(node_bus, "collector:5", "extra:x").is_empty());
}

// Seeding by the ids kept from tick to tick leaves the bank that seeding by names leaves, while
// sources appear and go and the buses renew their tables between ticks; a node with no source
// makes no bank.
TEST(SeedCollectorBank, IdsSeedAsNamesAcrossTicks) {
  // write fills both buses after they were cleared and before the seeding, so each tick states in
  // full what its sources hold.
  struct Tick {
    const char* name;
    std::function<void(BusMap& working, BusMap& node_bus)> write;
  };
  const Tick ticks[] = {
      {"no source bank yet", [](BusMap&, BusMap&) {}},
      {"device appears",
       [](BusMap& w, BusMap&) {
         w.set("sdl:raw:1", "btn_south", B(true));
         w.set("sdl:raw:1", "extra:wheel", F(0.3f));
       }},
      {"collector appears",
       [](BusMap& w, BusMap& n) {
         w.set("sdl:raw:1", "btn_east", B(true));
         n.set("up", "btn_east", B(false));
         n.set("up", "custom", F(2.0f));
       }},
      {"new tables on both buses",
       [](BusMap& w, BusMap& n) {
         // Making a bank or a pin name without a value is enough to renew a bus's tables, so ids
         // found on the tick before must be looked up again.
         w.bank_index("other");
         n.pin_index("fresh_pin");
         w.set("sdl:raw:1", "extra:knob", F(0.7f));
         n.set("up", "fresh_pin", I(3));
       }},
      {"sources quiet", [](BusMap&, BusMap&) {}},
      // The pins passed on get other ids on a new node bus.
      {"a fresh node bus",
       [](BusMap& w, BusMap& n) {
         n = BusMap();
         n.pin_index("first_pin");
         n.pin_index("second_pin");
         w.set("sdl:raw:1", "extra:wheel", F(0.4f));
         w.set("sdl:raw:1", "extra:knob", F(0.8f));
       }},
  };
  struct Sources {
    const char* device;
    const char* collector;
  };
  // Each pair of sources starts with new buses and new ids, then goes through all the ticks in
  // order, so the ids meet every change with what they kept from the tick before.
  for (const Sources src :
       {Sources{"sdl:raw:1", "up"}, Sources{"sdl:raw:1", ""}, Sources{"", "up"}, Sources{"", ""}}) {
    // Index 0 is seeded by names and index 1 by ids. Both get the same writes, so any difference
    // between them comes from the way of seeding.
    BusMap working[2];
    BusMap node_bus[2];
    CollectorSeedIds ids;
    for (const Tick& t : ticks) {
      SCOPED_TRACE(std::string(t.name) + " device=" + src.device + " collector=" + src.collector);
      for (int k = 0; k < 2; ++k) {
        working[k].clear();
        node_bus[k].clear();
        t.write(working[k], node_bus[k]);
      }
      seed_collector_bank(src.device, src.collector, 4, working[0], node_bus[0]);
      const auto bank = ids.seed(1, src.device, src.collector, 4, working[1], node_bus[1]);
      EXPECT_EQ(bank, node_bus[1].find_bank("collector:4"));
      // A bank is due as soon as the node names a source, even on the first tick, when that source
      // has no bank yet. Without a name both forms must leave no bank behind.
      const bool any = *src.device != 0 || *src.collector != 0;
      EXPECT_EQ(bank.has_value(), any);
      // Collected as lists, so that the comparison covers the order of the pins as well as their
      // names and values.
      std::vector<std::pair<std::string, Signal>> seen[2];
      for (int k = 0; k < 2; ++k) {
        for (const core::BusPin& pin : node_bus[k].iter_bank("collector:4")) {
          seen[k].emplace_back(pin.name, pin.signal);
        }
      }
      EXPECT_EQ(seen[0], seen[1]);
      // Asked only where a bank was returned, since bank is dereferenced here; the id kept by the
      // seeding must be the one it gave back.
      if (any) {
        EXPECT_EQ(ids.own_bank(4, node_bus[1]), *bank);
      }
    }
  }
}

TEST(FeedbackControl, InletsAccumulateAndOutletsRead) {
  Node fb =
      node_with("module.feedback_control", 3,
                R"({"_fb_source_dev": "pad", "_fb_inlet_ids": ["rumble_strong", "", "lightbar_r"],
                          "_fb_dest_dev": "pad", "_fb_outlet_ids": ["trigger_l_mode", 3, "x", "y"]})");
  // Input 0 belongs to no inlet: inputs 1 to 3 feed the three inlet ids in order. The second id is
  // empty, so the 9.0 linked to it goes nowhere.
  fb.inputs = {NodeLink::none(), NodeLink::to(0, 0), NodeLink::to(0, 1), NodeLink::to(0, 2)};
  BusMap working;
  BusMap node_bus;
  working.set("pad", "trigger_l_mode", F(0.5f));
  std::vector<Signal> result;
  const std::vector<std::vector<Signal>> first = {{F(0.3f), F(9.0f), F(1.0f)}};
  const std::vector<std::vector<Signal>> second = {{F(0.4f), Signal{}, B(true)}};
  route_feedback(fb, first, working, node_bus, result);
  route_feedback(fb, second, working, node_bus, result);
  // The bus is not cleared between the two calls, so floats add up: 0.3 + 0.4 = 0.7. An empty
  // input, as in the second list, adds nothing.
  EXPECT_TRUE(testing::SignalNear(got(node_bus, "feedback_inject:pad", "rumble_strong"), F(0.7f)));
  EXPECT_EQ(got(node_bus, "feedback_inject:pad", "lightbar_r"), B(true));  // kinds differ: replaced
  // The size follows the node's output count, so of the four outlet ids "x" and "y" are not
  // reached. Output 0 carries no outlet and output 1 reads the first id, trigger_l_mode; output 2
  // stays empty because its id is a number.
  ASSERT_EQ(result.size(), 3u);
  EXPECT_TRUE(result[0].is_empty());
  EXPECT_EQ(result[1], F(0.5f));
  EXPECT_TRUE(result[2].is_empty());

  // Override sends the inlets to a bank of their own. The inject bank still holds 0.7 at this
  // point, so the 0.3 shows that nothing is carried over from it.
  fb.params["fb_override"] = true;
  route_feedback(fb, first, working, node_bus, result);
  EXPECT_EQ(got(node_bus, "feedback_override:pad", "rumble_strong"), F(0.3f));
}

// The inlets' bank and pins and the outlets' device and pins kept by id from tick to tick give
// what a lookup by name gives while the buses' tables change.
TEST(FeedbackControl, KeptIdsRouteAsNames) {
  Node fb = node_with("module.feedback_control", 3,
                      R"({"_fb_source_dev": "pad", "_fb_inlet_ids": ["rumble_strong", "custom_fb"],
                          "_fb_dest_dev": "pad", "_fb_outlet_ids": ["trigger_l_mode", "dyn_out"]})");
  fb.inputs = {NodeLink::none(), NodeLink::to(0, 0), NodeLink::to(0, 1)};
  // Prepared once before the ticks, so its serial stays the same and the kept ids are meant to be
  // used again; a record made anew each tick would not test that.
  const AutomapParams p = AutomapParams::from_node(fb);
  struct Tick {
    const char* what;
    void (*write)(BusMap& working, BusMap& node_bus);
    std::vector<Signal> inputs;
  };
  const Tick ticks[] = {
      {"no banks", [](BusMap&, BusMap&) {}, {F(0.25f), Signal{}}},
      {"the device appears",
       [](BusMap& w, BusMap&) {
         w.set("pad", "trigger_l_mode", F(0.5f));
         w.set("pad", "dyn_out", I(4));
       },
       {F(0.5f), I(2)}},
      {"new tables on both buses",
       [](BusMap& w, BusMap& n) {
         w.pin_index("fresh");
         n.pin_index("fresh");
         // The inject bank already holds an Int when the Int inlet arrives, so both ways have to
         // combine with a value written earlier in the same tick.
         n.set("feedback_inject:pad", "custom_fb", I(5));
         w.set("pad", "dyn_out", I(6));
       },
       {Signal{}, I(1)}},
      {"a fresh node bus",
       [](BusMap& w, BusMap& n) {
         n = BusMap();
         // Taking the first bank id on the new bus gives the inject bank a different id than it
         // had before, which a kept id must not miss.
         n.bank_index("first");
         w.set("pad", "trigger_l_mode", F(0.75f));
       },
       {F(0.125f), I(3)}},
  };
  BusMap working[2];
  BusMap node_bus[2];
  ModuleBusIds kept;
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.what);
    std::vector<Signal> result[2];
    for (int k = 0; k < 2; ++k) {
      working[k].clear();
      node_bus[k].clear();
      t.write(working[k], node_bus[k]);
    }
    const std::vector<std::vector<Signal>> outs = {t.inputs};
    route_feedback(fb, outs, working[0], node_bus[0], result[0]);
    // begin comes before every routing and gets the serial of the record, so the kept ids are tied
    // to the node settings they were found for.
    route_feedback(p, outs, working[1], node_bus[1], result[1], kept.begin(p.serial));
    EXPECT_EQ(result[0], result[1]);
    for (const char* pin : {"rumble_strong", "custom_fb"}) {
      EXPECT_EQ(got(node_bus[0], "feedback_inject:pad", pin),
                got(node_bus[1], "feedback_inject:pad", pin))
          << pin;
    }
  }
}

TEST(ForwardDeviceRequests, TargetsAndActivity) {
  struct Case {
    const char* params;
    Signal request;
    std::vector<std::string> devices;
  };
  // The usable upstream names win over the node's own device: "a" and "b" are served and "c" is
  // not. When the list has only an empty name and a number, "c" is served instead. 0.5 counts as a
  // request and 0.49 does not, and an empty device name leaves nobody to serve.
  const std::vector<Case> cases = {
      {R"({"_upstream_device_ids": ["a", "", 5, "b"], "_automap_device_id": "c"})",
       B(true),
       {"a", "b"}},
      {R"({"_upstream_device_ids": ["", 5], "_automap_device_id": "c"})", F(0.5f), {"c"}},
      {R"({"_automap_device_id": "c"})", F(0.49f), {}},
      {R"({"_automap_device_id": ""})", B(true), {}},
  };
  for (const Case& c : cases) {
    const Node n = node_with("module.remapper", 1, c.params);
    // By the names, and by the ids resolved from the prepared record: the same banks.
    for (const bool by_ids : {false, true}) {
      BusMap bus;
      bus.set("remap:7", "orient_neutral", c.request);
      if (by_ids) {
        DeviceRequestIds ids;
        // The bank surely exists, since the request was just set in it.
        ids.forward(DeviceRequests::from_node(n), *bus.find_bank("remap:7"), bus);
      } else {
        forward_device_requests(n, "remap:7", bus);
      }
      std::vector<std::string> seen;
      for (const core::BusBank& b : bus.iter_banks()) {
        // 19 is the length of the prefix with its colon, so what is left is the device name. The
        // banks are compared in the order they were made, which is the order of the device list.
        if (b.key.starts_with("__orient_neutral__:")) seen.emplace_back(b.key.substr(19));
      }
      EXPECT_EQ(seen, c.devices) << c.params << (by_ids ? " by ids" : " by names");
    }
  }
  const Node n = node_with("module.remapper", 1, R"({"_automap_device_id": "c"})");
  BusMap bus;
  // The two requests are independent: asking for the gyro calibration must not create the other
  // request's bank.
  bus.set("remap:7", "gyro_calibrate", B(true));
  forward_device_requests(n, "remap:7", bus);
  EXPECT_EQ(got(bus, "__gyro_cal__:c", "gyro_calibrate"), B(true));
  EXPECT_EQ(bus.bank("__orient_neutral__:c"), nullptr);
}

// The ids are kept from tick to tick and found again when the bus renews its tables: a request
// still reaches its banks after banks come and go, and only an active one writes.
TEST(ForwardDeviceRequests, IdsHoldAcrossTicksAndNewTables) {
  const Node n = node_with("module.remapper", 1, R"({"_upstream_device_ids": ["a", "b"]})");
  const DeviceRequests requests = DeviceRequests::from_node(n);
  DeviceRequestIds ids;
  BusMap bus;
  struct Tick {
    const char* name;
    Signal orient;
    Signal gyro;
    const char* new_bank;  // made before the tick: renews the bus's tables
  };
  const Tick ticks[] = {
      {"first request makes the banks", B(true), E(), nullptr},
      {"no request writes nothing", B(false), E(), nullptr},
      {"request after new tables", B(true), B(true), "other"},
      {"gyro only", E(), F(0.7f), nullptr},
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.name);
    // The clear removes the values of the tick before, so the quiet second tick shows that nothing
    // was written again, not merely that nothing changed.
    bus.clear();
    if (t.new_bank != nullptr) bus.bank_index(t.new_bank);
    if (!t.orient.is_empty()) bus.set("remap:7", "orient_neutral", t.orient);
    if (!t.gyro.is_empty()) bus.set("remap:7", "gyro_calibrate", t.gyro);
    // Looked up anew in each tick, since the bank of the requests can move too; the ids under test
    // cover only the target banks.
    const core::BankId bank = bus.bank_index("remap:7");
    ids.forward(requests, bank, bus);
    const bool orient = !t.orient.is_empty() && t.orient.as_bool();
    const bool gyro = !t.gyro.is_empty() && t.gyro.as_bool();
    for (const char* dev : {"a", "b"}) {
      // Both devices are checked for both requests on each tick. An active request arrives as Bool
      // true whatever kind it was sent as, and an inactive one leaves the pin empty instead of
      // writing false.
      EXPECT_EQ(got(bus, std::string("__orient_neutral__:") + dev, "orient_neutral"),
                orient ? B(true) : E());
      EXPECT_EQ(got(bus, std::string("__gyro_cal__:") + dev, "gyro_calibrate"),
                gyro ? B(true) : E());
    }
  }
}

TEST(ConsumedMarkers, DirectionsMarkAxisAndParent) {
  // By the bank key, and into the bank by id: the same markers.
  for (const bool by_id : {false, true}) {
    SCOPED_TRACE(by_id ? "by id" : "by key");
    BusMap bus;
    // dpad_left also marks its axis dpad_x and the whole dpad, and right_stick_up marks
    // right_stick_y and right_stick. Pins without such an axis, like btn_south and the midi note,
    // mark themselves. The names come in two lists, and both must be handled alike.
    const std::vector<std::string> first{"dpad_left", "btn_south"};
    const std::vector<std::string> second{"right_stick_up", "midi:note:1:60", "imu_tilt_up"};
    if (by_id) {
      mark_inputs_consumed(bus.bank_index("remap:1"), first, second, bus);
    } else {
      mark_inputs_consumed("remap:1", first, second, bus);
    }
    for (std::string_view pin : {"dpad_left", "dpad_x", "dpad", "btn_south", "right_stick_up",
                                 "right_stick_y", "right_stick", "midi:note:1:60", "imu_tilt_up"}) {
      EXPECT_EQ(got(bus, "remap:1", std::string("__consumed__:") + std::string(pin)), I(1)) << pin;
    }
    // Only the axis the direction lies on is marked: left says nothing about y.
    EXPECT_TRUE(got(bus, "remap:1", "__consumed__:dpad_y").is_empty());
  }
  // The marker of a device pin is a catalogue pin with a fixed slot.
  EXPECT_TRUE(core::pin_catalog().index_of("__consumed__:dpad_x").has_value());
}

TEST(VirtualFeedbackLinks, GroupsByTargetDepthFirst) {
  // The device name and the optional target are what decides here; the id plays no part, as the
  // inner sink repeats id 1 of an outer one.
  const auto sink = [](std::uint64_t id, std::string device, std::optional<std::string> target) {
    Node n = Node::create(id, "device.sink", 0);
    n.binding = make_box<DeviceBinding>();
    n.binding->device = std::move(device);
    n.binding->feedback_target = std::move(target);
    return n;
  };
  std::vector<Node> inner;
  inner.push_back(sink(1, "virtual.b", "pad"));
  Node group = Node::create(3, "group", 0);
  group.subpatch = std::make_unique<Subpatch>();
  group.subpatch->graph = Graph::from_nodes(std::move(inner));
  std::vector<Node> nodes;
  nodes.push_back(sink(1, "virtual.a", "pad"));
  // The group stands between two outer sinks, so "virtual.b" has to come after "virtual.a" in the
  // list for "pad": nodes are visited in order, and a group's content at the group's place.
  nodes.push_back(std::move(group));
  nodes.push_back(sink(4, "virtual.c", "pad2"));
  // Has the same target as the others but no "virtual." name, so it must not join the list for
  // "pad"; the sink after it is virtual but has no target.
  nodes.push_back(sink(5, "physical", "pad"));
  nodes.push_back(sink(6, "virtual.d", std::nullopt));
  VirtualFeedbackLinks links;
  collect_virtual_feedback_links(nodes, links);
  EXPECT_EQ(links.size(), 2u);
  EXPECT_EQ(links["pad"], (std::vector<std::string>{"virtual.a", "virtual.b"}));
  EXPECT_EQ(links["pad2"], (std::vector<std::string>{"virtual.c"}));
}

TEST(BankKeys, InternalKeysAndNumbers) {
  // The largest 64-bit number, to show that all 20 digits fit and that it is written unsigned. A
  // third argument is added behind another colon.
  EXPECT_EQ(BankKey("forksel:", 18446744073709551615ull, 3).view(),
            "forksel:18446744073709551615:3");
  EXPECT_EQ(BankKey("collector:", 0).view(), "collector:0");
  for (std::string_view k : {"collector:1", "forksel:1:0", "remap:2", "combiner:3", "lean:4",
                             "touchmap:5", "menumap:6"}) {
    EXPECT_TRUE(is_internal_bank_key(k)) << k;
  }
  // The prefix is matched with its case, so "Collector:1" is an ordinary name, and other names
  // with a colon, like "midi_in:x", are not internal either.
  for (std::string_view k : {"pad", "virtual.keymouse", "midi_in:x", "Collector:1", "macro"}) {
    EXPECT_FALSE(is_internal_bank_key(k)) << k;
  }
}

}  // namespace
}  // namespace tavix::graph

namespace tavix::graph {
namespace {

// Forks, selectors and combiners keep the ids of the banks they use from tick to tick: every
// change to a node, to what a bus holds or to the graph itself shows on the next tick.
struct AutomapRig {
  NodeStateTable table;
  EvalState state;
  InputSamples samples;

  AutomapRig() {
    // The values tell the sources apart: btn_south is false from "pad" and true from "pad2", and
    // only "pad3" has dpad_up. The pin read from the last bank thus shows which device was used.
    samples.insert_or_assign(core::PinKey("pad", "btn_south"), B(false));
    samples.insert_or_assign(core::PinKey("pad2", "btn_south"), B(true));
    samples.insert_or_assign(core::PinKey("pad3", "dpad_up"), B(true));
  }
  // The bank's pin after one tick of g.
  Signal tick(const Graph& g, std::string_view bank, std::string_view pin) {
    // The table and the state are carried from call to call, which is what lets ids from one tick
    // reach the next.
    eval_graph_tick(g, table, samples, 1.0f / 128, state);
    return got(state.node_bus, bank, pin);
  }
};

// Constants 0 and 1 (ids 1, 2), a fork (3) on their select, a selector (4) of the fork's first
// output or "pad2", and a combiner (5) of the selector.
Graph automap_chain(std::string_view combiner_devs = R"(["pad"])") {
  // Ids start at 1 while links and edit_node count positions from 0: the fork has id 3 and its
  // bank is "forksel:3:0", but it is edited as node 2.
  testing::NodeList list(1);
  list.add("module.constant", R"({"value": 0})", {});
  list.add("module.constant", R"({"value": 1})", {});
  list.add("module.automap_fork", R"({"_automap_device_id": "pad"})",
           {NodeLink::none(), testing::L(0)}, 2);
  list.add("module.automap_selector",
           R"({"_automap_input_devs": ["pad", "pad2"],
               "_automap_input_collectors": ["forksel:3:0", ""]})",
           {testing::L(0), NodeLink::none(), NodeLink::none()});
  list.add(
      "module.automap_combiner",
      std::string(R"({"_automap_input_collectors": ["forksel:4:0"], "_automap_input_devs": )") +
          std::string(combiner_devs) + "}",
      {});
  return Graph::from_nodes(std::move(list.nodes));
}

TEST(AutomapBankIds, ChangesBetweenTicksTakeEffectOnTheNextTick) {
  const ScopedRegistry installed(install_publish_evaluators);
  Graph g = automap_chain();
  AutomapRig rig;
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string_view bank;
    std::string_view pin;
    Signal want;
  };
  // The steps build on each other, so their order matters: each one changes the graph or the rig
  // as the steps before left it. At the start the constant 0 picks the fork's first output and the
  // selector's first port, so the false of "pad" runs through to the combiner.
  const std::vector<Step> steps = {
      {"settled", [] {}, "combiner:5", "btn_south", B(false)},
      {"fork device",
       [&] { g.edit_node(2).params = testing::params(R"({"_automap_device_id": "pad2"})"); },
       "combiner:5", "btn_south", B(true)},
      {"fork select link",
       [&] {
         // The constant 1 moves the fork to its second output, which by now carries "pad2". Its
         // first output is no longer written, and the next step looks at what that does further
         // down the chain.
         g.edit_node(2).inputs = {NodeLink::none(), testing::L(1)};
       },
       "forksel:3:1", "btn_south", B(true)},
      // Its first output now empty, the selector falls back to its own device.
      {"fork's other output unwritten", [] {}, "combiner:5", "btn_south", B(false)},
      {"fork outputs", [&] { g.edit_node(2).output_count = 1; }, "combiner:5", "btn_south",
       B(true)},
      {"selector collectors",
       [&] {
         // Without collectors the selector reads the device of its first port, "pad", and no
         // longer sees the fork.
         g.edit_node(3).params = testing::params(
             R"({"_automap_input_devs": ["pad", "pad2"], "_automap_input_collectors": ["", ""]})");
       },
       "combiner:5", "btn_south", B(false)},
      {"selector select link",
       [&] {
         // The second port has "pad2" as its device, so the value turns true once more.
         g.edit_node(3).inputs = {testing::L(1), NodeLink::none(), NodeLink::none()};
       },
       "combiner:5", "btn_south", B(true)},
      {"combiner sources",
       [&] {
         g.edit_node(4).params = testing::params(
             R"({"_automap_input_devs": ["pad3"], "_automap_input_collectors": [""]})");
       },
       "combiner:5", "dpad_up", B(true)},
      {"combiner device without a bank yet",
       [&] { g.edit_node(4).params = testing::params(R"({"_automap_input_devs": ["pad4"]})"); },
       "combiner:5", "dpad_up", Signal::empty()},
      {"the device's bank appears",
       [&] { rig.samples.insert_or_assign(core::PinKey("pad4", "dpad_up"), B(true)); },
       "combiner:5", "dpad_up", B(true)},
      {"a fresh node bus", [&] { rig.state.node_bus = BusMap(); }, "combiner:5", "dpad_up",
       B(true)},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(rig.tick(g, step.bank, step.pin), step.want) << step.what;
    // A second tick with nothing changed reads the same through the kept ids.
    EXPECT_EQ(rig.tick(g, step.bank, step.pin), step.want) << step.what << ", again";
  }
}

TEST(AutomapBankIds, SwappedGraphsWithTheSameNodeIdsReadTheirOwnSources) {
  const ScopedRegistry installed(install_publish_evaluators);
  const Graph first = automap_chain(R"(["pad"])");
  const Graph second = automap_chain(R"(["pad3"])");
  AutomapRig rig;
  // Repeated, because the first graph meets ids left by the second only from the second round on.
  // Its empty dpad_up then shows that neither the source "pad3" nor its value was carried over.
  for (int i = 0; i < 3; ++i) {
    // Node 5 of both graphs has the same state entry; the second reads "pad3" only.
    EXPECT_EQ(rig.tick(first, "combiner:5", "btn_south"), B(false));
    EXPECT_EQ(rig.tick(first, "combiner:5", "dpad_up"), Signal::empty());
    EXPECT_EQ(rig.tick(second, "combiner:5", "dpad_up"), B(true));
  }
}

TEST(AutomapBankIds, ABusResetHandsOutIdsAnew) {
  BusMap node_bus;
  AutomapBankIds ids;
  const auto target = [&] { return ids.target(0, node_bus, [] { return "combiner:1"; }); };
  ids.begin(1, 1, node_bus);
  // Takes id 0, so the target gets 1. After the reset this bank is not made again and the target
  // must get 0; a kept 1 would then point at another bank.
  node_bus.bank_index("first");
  const core::BankId before = target();
  EXPECT_EQ(before, 1u);
  for (std::size_t i = 0; i < core::kMaxBanksBeforeReset; ++i) {
    node_bus.bank_index("bank" + std::to_string(i));
  }
  node_bus.clear();  // past the limit: every bank is gone
  // Called again after the clear and before any id is asked for, so that the ids notice that the
  // bus handed out its numbers anew.
  ids.begin(1, 1, node_bus);
  EXPECT_EQ(target(), 0u);
  EXPECT_EQ(node_bus.bank_name(0), "combiner:1");
  // Sources are found again on the reset bus, and a bank created after them is seen.
  const std::vector<std::string> cols = {"up"};
  const std::vector<std::string> devs = {"pad"};
  BusMap working;
  ids.find_sources(cols, devs, node_bus, working);
  // Looking for a source does not create its bank: both stay without an id until someone makes
  // them.
  EXPECT_EQ(ids.collector(0), std::nullopt);
  EXPECT_EQ(ids.device(0), std::nullopt);
  node_bus.bank_index("up");
  working.bank_index("pad");
  ids.find_sources(cols, devs, node_bus, working);
  // "up" is the second bank on the node bus, after the target, and "pad" the first on the working
  // bus. A source that was missing once has to be looked for again, or a device connected later
  // would never be read.
  EXPECT_EQ(ids.collector(0), std::optional<core::BankId>(1));
  EXPECT_EQ(ids.device(0), std::optional<core::BankId>(0));
}

// Forks, selectors, the combiner and device sinks run on every tick: once settled they allocate
// nothing.
TEST(PublishSteadyState, TicksAllocateNothingOnceSettled) {
  const ScopedRegistry installed(install_publish_evaluators);
  std::vector<Node> nodes;
  Node source = Node::create(1, "device.source", 1);
  source.key = "pad";
  source.outputs = {"left_trigger"};
  nodes.push_back(std::move(source));
  Node fork = node_with("module.automap_fork", 2, R"({"_automap_device_id": "pad"})");
  // Replaces the 7 from node_with, because the bank names used by later nodes, such as
  // "forksel:2:0", contain the id. Links go by position in the list instead, so the selector with
  // id 4 can stand before the combiner with id 3.
  fork.id = 2;
  fork.inputs = {NodeLink::none(), NodeLink::to(0, 0)};
  nodes.push_back(std::move(fork));
  // The selector records its alias every tick: the alias map must keep its entries.
  Node sel = node_with("module.automap_selector", 1,
                       R"({"_automap_input_devs": ["pad", "midi_in:k"],
                           "_automap_input_collectors": ["forksel:2:0", ""]})");
  sel.id = 4;
  sel.inputs = {NodeLink::to(0, 0), NodeLink::none(), NodeLink::none()};
  nodes.push_back(std::move(sel));
  Node comb = node_with("module.automap_combiner", 1,
                        R"({"_automap_input_devs": ["pad", "midi_in:k"],
                            "_automap_input_collectors": ["forksel:4:0", ""],
                            "combiner_pin_policy": {"right_stick": "ADD"},
                            "combiner_motion": "CORRELATE"})");
  comb.id = 3;
  nodes.push_back(std::move(comb));
  Node keymouse =
      node_with("device.sink", 0, R"({"route_touchpad": true, "mouse_sensitivity": 2})");
  keymouse.id = 10;
  keymouse.binding = make_box<DeviceBinding>();
  keymouse.binding->device = "virtual.keymouse";
  keymouse.binding->pins = {"btn_south", "mouse"};
  // One empty entry for each of the two pins, so neither has a link of its own; the values come by
  // way of the combiner named as upstream or the fallback device.
  keymouse.binding->wiring = {{}, {}};
  keymouse.binding->upstream.emplace("combiner:3",
                                     std::vector<std::string>{"btn_south", "right_stick"});
  keymouse.binding->fallback_device = "pad";
  nodes.push_back(std::move(keymouse));
  Node pad = node_with("device.sink", 0, "{}");
  pad.id = 11;
  pad.binding = make_box<DeviceBinding>();
  pad.binding->device = "pad";
  pad.binding->feedback_channels = {"hd_l_amp", "hd_r_amp"};
  pad.binding->feedback_returns = {{"virtual.ds4", {0.0f, 1.0f, 1.0f}}};
  nodes.push_back(std::move(pad));
  const Graph graph = Graph::from_nodes(std::move(nodes));

  NodeStateTable table;
  EvalState state;
  // The zero below therefore holds for ticks with capture disabled.
  state.capture_disabled = true;
  InputSamples samples;
  // With 0.2 as the select, the fork writes its first output and the selector picks its first
  // port, so the chain up to the combiner is complete on every tick.
  samples.insert_or_assign(core::PinKey("pad", "left_trigger"), F(0.2f));
  samples.insert_or_assign(core::PinKey("pad", "btn_south"), B(true));
  samples.insert_or_assign(core::PinKey("pad", "right_stick"), V(0.1f, 0.2f));
  samples.insert_or_assign(core::PinKey("pad", "gyro_x"), F(0.1f));
  samples.insert_or_assign(core::PinKey("pad", "touch1_active"), B(true));
  samples.insert_or_assign(core::PinKey("pad", "touch1_x"), F(0.0f));
  samples.insert_or_assign(core::PinKey("pad", "touch1_y"), F(0.0f));
  samples.insert_or_assign(core::PinKey("midi_in:k", "midi:cc:1:7"), F(0.5f));
  samples.insert_or_assign(core::PinKey("virtual.ds4", "rumble_strong"), F(0.3f));
  // Found once, after the last insert, so that the counted loop can change the sample without
  // building a key or touching the map itself.
  auto touch = samples.find(core::PinKeyView{"pad", "touch1_x"});
  const float dt = 1.0f / 1000;
  {
    const tavix::testing::AllocationCounter first;
    eval_graph_tick(graph, table, samples, dt, state);
    EXPECT_GT(first.count(), 0u);  // the first tick builds states: the counter is seen to count
  }
  // Ticks that are not counted, to let buffers and tables grow to their final size first.
  for (int i = 0; i < 200; ++i) eval_graph_tick(graph, table, samples, dt, state);
  {
    const tavix::testing::AllocationCounter steady;
    for (int i = 0; i < 500; ++i) {
      // Moves the touch from 0 to 0.49 in steps of 0.01 and then jumps back, ten times over, so
      // the counted ticks work on changing input and not on a graph at rest.
      touch->second = F(static_cast<float>(i % 50) * 0.01f);
      eval_graph_tick(graph, table, samples, dt, state);
    }
    EXPECT_EQ(steady.count(), 0u);
  }
  // Shows that the counted ticks did real work: the button and the midi pin got through to the
  // keymouse sink, and the rumble 0.3 of "virtual.ds4" came back to "pad" as hd_l_amp. A graph
  // that wrote nothing would also have allocated nothing.
  EXPECT_EQ(got(state.output_bus, "virtual.keymouse", "btn_south"), B(true));
  EXPECT_EQ(got(state.output_bus, "virtual.keymouse", "midi:cc:1:7"), F(0.5f));
  EXPECT_EQ(got(state.output_bus, "pad", "hd_l_amp"), F(0.3f));
}

}  // namespace
}  // namespace tavix::graph
