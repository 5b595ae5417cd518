#include "tavix/graph/feedback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;
using testing::got;
using testing::I;
using testing::V;

DeviceBinding device(std::vector<std::string> channels, std::vector<bool> wired = {}) {
  DeviceBinding d;
  d.device = "pad";
  d.feedback_channels = std::move(channels);
  d.channel_wires.resize(d.feedback_channels.size());
  for (std::size_t i = 0; i < wired.size(); ++i) {
    if (wired[i]) d.channel_wires[i].push_back({0, 0});
  }
  return d;
}

TEST(ShapeRumbleAmplitude, Levels) {
  struct Case {
    Signal in;
    float floor, ceiling, exponent;
    Signal want;
  };
  const Case cases[] = {
      {F(0.5f), 0.2f, 0.8f, 1.0f, F(0.5f)},
      {F(0.5f), 0.0f, 0.3f, 7.0f, F(0.3f)},
      {B(true), 0.2f, 1.0f, 2.0f, F(1.0f)},
      {F(-1.0f), 0.2f, 1.0f, 1.0f, F(0.0f)},
      {B(false), 0.2f, 1.0f, 1.0f, F(0.0f)},
      {V(1, 1), 0.2f, 1.0f, 1.0f, V(1, 1)},
      {I(3), 0.2f, 1.0f, 1.0f, I(3)},
      {F(0.25f), 0.5f, 0.1f, 1.0f, F(0.5f)},
      {F(0.01f), 0.35f, 1.0f, 0.6f, F(0.35f + 0.65f * std::pow(0.01f, 0.6f))},
      {F(0.5f), 0.35f, 1.0f, 0.6f, F(0.779f)},  // a routed click landing on HD amplitude
      {F(2.0f), 0.3f, 0.9f, 0.0f, F(0.9f)},     // exponent held at 0.01, level at 1
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(testing::SignalNear(shape_rumble_amplitude(c.in, c.floor, c.ceiling, c.exponent),
                                    c.want, 1e-3f))
        << testing::describe(c.in) << " " << c.floor << " " << c.ceiling;
  }
}

// A node bus with routing banks and an output bus with the device's own values.
struct Routing {
  BusMap node_bus;
  BusMap output;
  void run(const DeviceBinding& d) {
    if (has_feedback_routing(node_bus)) apply_feedback_routing(d, node_bus, output);
  }
};

TEST(FeedbackRouting, Levels) {
  {  // Click tones alone are no routing.
    Routing r;
    r.node_bus.set("feedback_click_tone:pad", "tp_l_click_hz", F(100.0f));
    EXPECT_FALSE(has_feedback_routing(r.node_bus));
    r.run(device({"tp_l_click"}));
    EXPECT_TRUE(got(r.output, "pad", "tp_l_click_hz").is_empty());
  }
  {  // The first net value is stored as given; a second one sums and clamps.
    Routing r;
    r.node_bus.set("feedback_net:pad", "rumble_strong", F(1.5f));
    r.run(device({"rumble_strong"}));
    EXPECT_EQ(got(r.output, "pad", "rumble_strong"), F(1.5f));
    r.node_bus.set("feedback_inject:pad", "rumble_strong", F(0.2f));
    BusMap out2;
    apply_feedback_routing(device({"rumble_strong"}), r.node_bus, out2);
    EXPECT_EQ(got(out2, "pad", "rumble_strong"), F(1.0f));
  }
  {  // Override clears its kind channel by channel, but not wired channels or other kinds.
    Routing r;
    r.output.set("pad", "rumble_strong", F(0.7f));
    r.output.set("pad", "rumble_weak", F(0.6f));
    r.output.set("pad", "lightbar_r", F(0.9f));
    r.node_bus.set("feedback_override:pad", "rumble_weak", F(0.25f));
    r.run(device({"rumble_strong", "rumble_weak", "lightbar_r"}));
    EXPECT_EQ(got(r.output, "pad", "rumble_strong"), F(0.0f));
    EXPECT_EQ(got(r.output, "pad", "rumble_weak"), F(0.25f));
    EXPECT_EQ(got(r.output, "pad", "lightbar_r"), F(0.9f));

    Routing w;
    w.output.set("pad", "rumble_strong", F(0.7f));
    w.node_bus.set("feedback_override:pad", "rumble_weak", F(0.25f));
    w.run(device({"rumble_strong", "rumble_weak"}, {true, false}));
    EXPECT_EQ(got(w.output, "pad", "rumble_strong"), F(0.7f)) << "wired";
  }
  {  // An override of the light bar leaves the motors alone.
    Routing r;
    r.output.set("pad", "rumble_strong", F(0.7f));
    r.node_bus.set("feedback_override:pad", "lightbar_g", F(0.5f));
    r.run(device({"rumble_strong", "lightbar_g"}));
    EXPECT_EQ(got(r.output, "pad", "rumble_strong"), F(0.7f));
    EXPECT_EQ(got(r.output, "pad", "lightbar_g"), F(0.5f));
  }
  {  // A click lands on the HD amplitude, shaped; with a tone setting copied.
    for (const auto& [in, want] : {std::pair{B(true), F(1.0f)}, std::pair{F(0.5f), F(0.779f)}}) {
      Routing r;
      r.node_bus.set("feedback_inject:pad", "tp_l_click", in);
      r.node_bus.set("feedback_click_tone:pad", "tp_l_click_hz", F(150.0f));
      r.run(device({"hd_l_amp"}));
      EXPECT_TRUE(testing::SignalNear(got(r.output, "pad", "hd_l_amp"), want, 1e-3f));
      EXPECT_TRUE(got(r.output, "pad", "tp_l_click_hz").is_empty()) << "no click channel";
    }
    Routing r;
    r.node_bus.set("feedback_inject:pad", "tp_l_click", B(true));
    r.node_bus.set("feedback_click_tone:pad", "tp_l_click_hz", F(150.0f));
    r.node_bus.set("feedback_click_tone:pad", "grip_l_click_ms", F(9.0f));
    r.run(device({"tp_l_click"}));
    EXPECT_EQ(got(r.output, "pad", "tp_l_click"), B(true));
    EXPECT_EQ(got(r.output, "pad", "tp_l_click_hz"), F(150.0f));
    EXPECT_TRUE(got(r.output, "pad", "grip_l_click_ms").is_empty());
  }
  {  // Pins the device cannot take, and wired targets, are dropped.
    Routing r;
    r.node_bus.set("feedback_net:pad", "mic_led", F(1.0f));
    r.node_bus.set("feedback_net:pad", "rumble_weak", F(1.0f));
    r.run(device({"hd_r_amp"}, {true}));
    EXPECT_TRUE(got(r.output, "pad", "hd_r_amp").is_empty());
    EXPECT_TRUE(got(r.output, "pad", "mic_led").is_empty());
  }
}

Node sink_node(std::vector<std::string> channels, const char* params) {
  Node n = Node::create(5, "device.sink", 0);
  n.binding = make_box<DeviceBinding>(device(std::move(channels)));
  n.params = testing::params(params);
  return n;
}

TEST(FeedbackSettings, Pins) {
  struct Case {
    const char* name;
    std::vector<std::string> channels;
    const char* params;
    std::vector<std::pair<const char*, Signal>> want;  // E(): absent
  };
  const Case cases[] = {
      {"defaults",
       {"tp_l_click"},
       "{}",
       {{"pad_click_mode_l", F(3)},
        {"pad_click_gain_l", F(-7)},
        {"pad_click_hz_r", F(200)},
        {"pad_click_ms_r", F(12)},
        {"pad_click_soft_l", F(0)},
        {"tp_stabilize", F(0.5f)},
        {"tp_click_force_l", F(0)},
        {"tp_click_hold", F(0.6f)},
        {"grip_touch", Signal{}}}},
      {"pad click off without split writes no pad-click pin",
       {"tp_l_click"},
       R"({"pad_click_on": false})",
       {{"pad_click_mode_l", Signal{}}, {"pad_click_gain_r", Signal{}}, {"tp_stabilize", F(0.5f)}}},
      {"split, left off",
       {"tp_l_click"},
       R"({"pad_click_split": true, "pad_click_on_l": false, "pad_click_hz_l": 90,
           "pad_click_strong_r": true, "pad_click_tone_r": true, "pad_click_release_r": false})",
       {{"pad_click_mode_l", F(0)}, {"pad_click_hz_l", F(90)}, {"pad_click_mode_r", F(13)}}},
      {"trackpad forces fall back to the common key, not past a mistyped one",
       {"tp_l_click"},
       R"({"tp_click_force": 0.4, "tp_click_force_r": "x", "tp_stabilize": 2})",
       {{"tp_click_force_l", F(0.4f)}, {"tp_click_force_r", F(0)}, {"tp_stabilize", F(2)}}},
      {"no trackpad click: only grip pins",
       {"rumble_strong"},
       R"({"grip_touch": 0.3, "grip_release": "no"})",
       {{"grip_touch", F(0.3f)},
        {"grip_release", Signal{}},
        {"pad_click_mode_l", Signal{}},
        {"tp_stabilize", Signal{}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SinkFeedbackSettings s = read_sink_feedback_settings(sink_node(c.channels, c.params));
    BusMap out;
    write_pad_click_settings(s, out);
    write_trackpad_settings(s, out);
    write_grip_settings(s, out);
    for (const auto& [pin, want] : c.want) {
      EXPECT_EQ(got(out, "pad", pin), want) << pin;
    }
  }
}

TEST(GameFeedback, LargestValueWinsAndNanIsReplaced) {
  BusMap bus;
  bus.set("feedback_game:src", "rumble_strong", F(0.3f));
  bus.set("feedback_game:src", "rumble_weak", B(true));
  bus.set("feedback_game:src", "lightbar_r", F(0.2f));
  bus.set("feedback_game:src", "not_feedback", F(1.0f));
  bus.set("feedback_game:dst", "rumble_strong", F(0.6f));
  bus.set("feedback_game:dst", "lightbar_r", F(std::nanf("")));
  merge_game_feedback(bus, "src", "dst");
  EXPECT_EQ(got(bus, "feedback_game:dst", "rumble_strong"), F(0.6f));
  EXPECT_EQ(got(bus, "feedback_game:dst", "rumble_weak"), F(1.0f));
  EXPECT_EQ(got(bus, "feedback_game:dst", "lightbar_r"), F(0.2f));
  EXPECT_TRUE(got(bus, "feedback_game:dst", "not_feedback").is_empty());
}

// The ids a sink keeps for its settings pins follow the output bus from tick to tick: a bus
// that hands out other ids (a different bus, with pins named in another order) still gets every
// pin under its own name.
TEST(FeedbackSettings, KeptIdsFollowTheBus) {
  const SinkFeedbackSettings s = read_sink_feedback_settings(
      sink_node({"tp_l_click"}, R"({"grip_touch": 0.3, "tp_click_hold": 0.25})"));
  SinkSettingsIds ids;
  BusMap first;
  BusMap second;
  second.set("other", "grip_touch", F(1));
  second.set("pad", "zz_first", F(1));
  for (BusMap* out : {&first, &second, &first}) {
    write_pad_click_settings(s, *out, ids);
    write_trackpad_settings(s, *out, ids);
    write_grip_settings(s, *out, ids);
    EXPECT_EQ(got(*out, "pad", "pad_click_hz_r"), F(200));
    EXPECT_EQ(got(*out, "pad", "tp_click_hold"), F(0.25f));
    EXPECT_EQ(got(*out, "pad", "grip_touch"), F(0.3f));
    EXPECT_EQ(got(*out, "other", "grip_touch"), out == &second ? F(1) : Signal{});
  }
}

// The merge by kept ids ends as the merge by name does on every tick, while the sources are
// switched, the banks appear later, the bus is cleared and the target holds larger values.
TEST(GameFeedback, KeptIdsMergeAsTheNamesDo) {
  BusMap by_name;
  BusMap by_ids;
  GameFeedbackIds ids;
  const std::string_view sources[] = {"pad", "pad2"};
  const auto both = [&](auto&& write) {
    write(by_name);
    write(by_ids);
  };
  const auto tick = [&](std::size_t slot) {
    merge_game_feedback(by_name, sources[slot], "forksel:7:0");
    ids.merge(by_ids, 1, slot, sources[slot], "forksel:7:0");
    std::vector<std::pair<std::string, Signal>> want;
    std::vector<std::pair<std::string, Signal>> have;
    for (const core::BusPin& pin : by_name.iter_bank("feedback_game:forksel:7:0"))
      want.emplace_back(pin.name, pin.signal);
    for (const core::BusPin& pin : by_ids.iter_bank("feedback_game:forksel:7:0"))
      have.emplace_back(pin.name, pin.signal);
    EXPECT_EQ(have, want);
  };
  both([](BusMap& b) { b.set("pad", "rumble_strong", F(1.0f)); });
  tick(0);  // no game feedback bank yet
  both([](BusMap& b) {
    b.set("feedback_game:pad", "rumble_strong", F(0.3f));
    b.set("feedback_game:pad", "lightbar_r", B(true));
    b.set("feedback_game:pad", "not_feedback", F(1.0f));
  });
  tick(0);
  tick(1);  // a source without a bank
  both([](BusMap& b) {
    b.set("feedback_game:pad2", "rumble_weak", F(0.4f));
    b.set("feedback_game:forksel:7:0", "rumble_strong", F(0.9f));
    b.set("feedback_game:forksel:7:0", "lightbar_r", F(std::nanf("")));
  });
  tick(0);  // the NaN gives way (so that the lists compare equal after it)
  tick(1);
  both([](BusMap& b) {
    b.clear();
    b.set("feedback_game:pad2", "hd_l_amp", F(0.25f));
  });
  tick(1);
  tick(0);
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(got(by_ids, "feedback_game:forksel:7:0", "hd_l_amp"), F(0.25f));
}

// Whether a bus has feedback banks at all is kept between calls; a bank made later, on this bus
// or after another bus was asked, is still found.
TEST(FeedbackBanks, BanksMadeLaterAreFound) {
  BusMap bus;
  BusMap other;
  bus.set("pad", "rumble_strong", F(1.0f));
  other.set("pad", "rumble_strong", F(1.0f));
  EXPECT_FALSE(has_feedback_routing(bus));
  merge_game_feedback(bus, "src", "dst");
  EXPECT_EQ(bus.bank("feedback_game:dst"), nullptr);

  bus.set("feedback_net:pad", "rumble_strong", F(0.5f));
  EXPECT_TRUE(has_feedback_routing(bus));
  EXPECT_FALSE(has_feedback_routing(other));
  EXPECT_TRUE(has_feedback_routing(bus));
  bus.set("feedback_game:src", "rumble_strong", F(0.3f));
  merge_game_feedback(bus, "src", "dst");
  EXPECT_EQ(got(bus, "feedback_game:dst", "rumble_strong"), F(0.3f));

  // A cleared bus keeps its banks, but they hold nothing to route.
  bus.clear();
  EXPECT_FALSE(has_feedback_routing(bus));
  other.set("feedback_inject:pad", "rumble_weak", F(0.2f));
  EXPECT_TRUE(has_feedback_routing(other));
}

// A sink of "pad" whose feedback comes back from the returns, and a virtual device whose
// feedback goes to "pad".
std::vector<Node> pad_and_virtual_device(std::vector<std::string> returns) {
  std::vector<Node> nodes;
  Node pad = sink_node({"rumble_strong"}, "{}");
  for (std::string& r : returns) pad.binding->feedback_returns.push_back({std::move(r), {}});
  nodes.push_back(std::move(pad));
  Node virt = Node::create(6, "device.sink", 0);
  virt.binding = make_box<DeviceBinding>();
  virt.binding->device = "virtual.x360";
  virt.binding->feedback_target = "pad";
  nodes.push_back(std::move(virt));
  return nodes;
}

TEST(GameFeedback, CollectedOnlyWithAStreamingModule) {
  std::vector<Node> nodes = pad_and_virtual_device({"virtual.ds4"});
  BusMap working;
  working.set("virtual.ds4", "rumble_strong", F(0.4f));
  working.set("virtual.x360", "rumble_strong", F(0.7f));
  working.set("virtual.x360", "rumble_weak", F(0.1f));
  BusMap node_bus;
  collect_game_feedback(nodes, working, node_bus);
  EXPECT_FALSE(node_bus.find_bank("feedback_game:pad"));

  nodes.push_back(Node::create(7, "module.audio_stream_haptics", 0));
  EXPECT_TRUE(graph_has_feedback_stream_module(nodes));
  collect_game_feedback(nodes, working, node_bus);
  EXPECT_EQ(got(node_bus, "feedback_game:pad", "rumble_strong"), F(0.7f));
  EXPECT_EQ(got(node_bus, "feedback_game:pad", "rumble_weak"), F(0.1f));
}

// The pins of a bank as (name, value), in the bank's order.
std::vector<std::pair<std::string, Signal>> bank_pins(const BusMap& bus, std::string_view bank) {
  std::vector<std::pair<std::string, Signal>> out;
  for (const core::BusPin& pin : bus.iter_bank(bank)) out.emplace_back(pin.name, pin.signal);
  return out;
}

// Routing by the ids a sink keeps from tick to tick writes what a routing worked out afresh on
// every tick writes, while routing banks, channels and tone pins appear on later ticks, the
// output bus is cleared and an override clears the device's own values; once every id is
// found a tick allocates nothing.
TEST(FeedbackRouting, KeptIdsRouteAsAFreshRouting) {
  const DeviceBinding d = device({"rumble_strong", "rumble_weak", "hd_l_amp", "tp_l_click"});
  const FeedbackRouting routing = FeedbackRouting::of(d);
  FeedbackRoutingIds ids;
  BusMap node_bus;
  BusMap kept;
  BusMap fresh;
  const auto tick = [&](const char* what) {
    kept.clear();
    fresh.clear();
    for (BusMap* out : {&kept, &fresh}) out->set("pad", "rumble_weak", F(0.6f));
    apply_feedback_routing(routing, ids, node_bus, kept);
    apply_feedback_routing(d, node_bus, fresh);
    EXPECT_EQ(bank_pins(kept, "pad"), bank_pins(fresh, "pad")) << what;
  };
  node_bus.set("feedback_net:pad", "rumble_strong", F(0.5f));
  tick("a net value");
  node_bus.set("feedback_inject:pad", "rumble_strong", F(0.75f));
  node_bus.set("feedback_net:pad", "not_feedback", F(1.0f));
  tick("an inject bank made later, summed and held to one");
  node_bus.set("feedback_override:pad", "rumble_strong", F(0.25f));
  tick("an override clears the motors");
  node_bus.set("feedback_inject:pad", "tp_l_click", B(true));
  node_bus.set("feedback_net:pad", "rumble_weak", F(0.2f));
  tick("a click and a new channel");
  node_bus.set("feedback_click_tone:pad", "tp_l_click_ms", F(12.0f));
  node_bus.set("feedback_click_tone:pad", "tp_r_click_ms", F(14.0f));
  tick("a tone bank made later; the device has no right click");
  EXPECT_EQ(got(kept, "pad", "tp_l_click_ms"), F(12.0f));
  // The net value cleared by the override, which the inject value tops up to one.
  EXPECT_EQ(got(kept, "pad", "rumble_strong"), F(1.0f));

  const core::BankId net = node_bus.bank_index("feedback_net:pad");
  const core::PinId strong = node_bus.pin_index("rumble_strong");
  std::size_t allocations = 0;
  for (int i = 0; i < 3; ++i) {
    node_bus.bank_at(net).set(strong, F(0.1f * static_cast<float>(i)));
    kept.clear();
    const tavix::testing::AllocationCounter counter;
    apply_feedback_routing(routing, ids, node_bus, kept);
    allocations += counter.count();
  }
  EXPECT_EQ(allocations, 0u);
}

// The game feedback routes kept in the graph's state merge what routes worked out afresh merge,
// while sources appear on later ticks, the node bus is cleared between ticks and a new
// preparation changes the routes.
TEST(GameFeedback, KeptRoutesMergeAsFreshOnes) {
  std::vector<Node> nodes = pad_and_virtual_device({"virtual.ds4", "virtual.ds5"});
  BusMap working;
  BusMap kept;
  BusMap fresh;
  GameFeedbackRoutes routes;
  const auto tick = [&](std::uint64_t serial, const char* what) {
    kept.clear();
    fresh.clear();
    routes.plan(nodes, serial);
    routes.merge(working, kept);
    collect_streamed_feedback(nodes, working, fresh);
    EXPECT_EQ(bank_pins(kept, "feedback_game:pad"), bank_pins(fresh, "feedback_game:pad")) << what;
  };
  tick(1, "no source has a bank");
  working.set("virtual.ds5", "rumble_strong", F(0.4f));
  tick(1, "a source made later");
  working.set("virtual.x360", "rumble_strong", F(0.7f));
  working.set("virtual.x360", "lightbar_r", F(0.2f));
  working.set("virtual.ds4", "rumble_weak", F(std::nanf("")));
  working.set("virtual.ds5", "rumble_weak", F(0.3f));
  tick(1, "the largest wins, a NaN gives way");
  EXPECT_EQ(got(kept, "feedback_game:pad", "rumble_strong"), F(0.7f));

  nodes.pop_back();
  tick(2, "prepared again without the virtual device");
  EXPECT_EQ(got(kept, "feedback_game:pad", "rumble_strong"), F(0.4f));
}

TEST(ClickTones, ParametersDurationsAndFrequencies) {
  static constexpr std::string_view kKeys[4] = {"ltrig_click_gain_db", "ltrig_click_hz",
                                                "ltrig_click_ms", "ltrig_click_soft"};
  const core::NodeParams none;
  const ClickTone press = read_click_tone(none, kKeys, false, ToneOutput::HdRumble);
  EXPECT_EQ(press.gain_db, -5.0f);
  EXPECT_EQ(press.hz, 300.0f);
  EXPECT_EQ(press.ms, 40.0f);
  EXPECT_EQ(press.soft, 0.0f);
  EXPECT_EQ(read_click_tone(none, kKeys, true, ToneOutput::Motors).gain_db, -11.0f);
  EXPECT_EQ(read_click_tone(none, kKeys, true, ToneOutput::Motors).ms, 50.0f);
  EXPECT_EQ(read_click_tone(none, kKeys, true, ToneOutput::Actuator).ms, 5.0f);
  const core::NodeParams given =
      testing::params(R"({"ltrig_click_gain_db": -2, "ltrig_click_hz": 120, "ltrig_click_ms": 7,
                          "ltrig_click_soft": 0.25})");
  const ClickTone t = read_click_tone(given, kKeys, false, ToneOutput::HdAmp);
  EXPECT_EQ(t.gain_db, -2.0f);
  EXPECT_EQ(t.hz, 120.0f);
  EXPECT_EQ(t.ms, 7.0f);
  EXPECT_EQ(t.soft, 0.25f);

  EXPECT_FLOAT_EQ(tone_duration({0, 0, 500, 0}, ToneOutput::HdAmp), 0.2f);
  EXPECT_FLOAT_EQ(tone_duration({0, 0, 0, 0}, ToneOutput::HdRumble), 0.035f);
  EXPECT_FLOAT_EQ(tone_duration({0, 0, std::nanf(""), 0}, ToneOutput::HdAmp), 0.001f);
  EXPECT_FLOAT_EQ(normalize_tone_frequency(ToneOutput::HdAmp, 290.0f), 0.5f);
  EXPECT_NEAR(normalize_tone_frequency(ToneOutput::HdRumble, 290.0f), 0.464f, 1e-3f);
  EXPECT_EQ(normalize_tone_frequency(ToneOutput::Motors, 5000.0f), 1.0f);
  EXPECT_EQ(normalize_tone_frequency(ToneOutput::HdAmp, 10.0f), 0.0f);
}

TEST(ClickTones, LouderToneKeepsTheChannel) {
  BusMap out;
  const DeviceBinding d = device({"hd_l_amp", "hd_l_freq"});
  write_hd_tone(d, 1, 0.5f, 0.2f, out);  // no right amplitude: the left one serves both
  write_hd_tone(d, 0, 0.3f, 0.9f, out);
  EXPECT_EQ(got(out, "pad", "hd_l_amp"), F(0.5f));
  EXPECT_EQ(got(out, "pad", "hd_l_freq"), F(0.2f));
  write_hd_tone(d, 0, 0.5f, 0.7f, out);  // equal overwrites
  EXPECT_EQ(got(out, "pad", "hd_l_freq"), F(0.7f));
  const DeviceBinding motors = device({"rumble_weak"});
  write_hd_tone(motors, 0, 0.5f, 0.7f, out);
  write_hd_tone(motors, 1, 0.4f, 0.7f, out);
  EXPECT_TRUE(got(out, "pad", "rumble_strong").is_empty()) << "not offered";
  EXPECT_EQ(got(out, "pad", "rumble_weak"), F(0.4f));
}

}  // namespace
}  // namespace tavix::graph
