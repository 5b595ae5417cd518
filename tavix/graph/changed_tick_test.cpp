// A tick told which samples changed against the full tick on the same samples, on graphs of
// device sources and sinks with and without nodes between: over event sequences touching every
// per-pin correction, both evaluation states must hold the same buses slot for slot, bit for
// bit, whether the tick on changed samples applies to the graph or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/device_binding.h"
#include "tavix/graph/testing/node_list.h"
#include "tavix/graph/testing/signals.h"
#include "tavix/graph/tick.h"

namespace tavix::graph {
namespace {

using core::Signal;
using namespace testing;

constexpr std::string_view kPad = "sdl:selected";

// The samples of the sequences, with the kind each takes.
enum class Kind { Stick, Axis, Trigger, Button, Quat, Float };
struct SamplePin {
  std::string_view name;
  Kind kind;
};
constexpr SamplePin kPins[] = {
    {"left_stick", Kind::Stick},     {"right_stick", Kind::Stick},
    {"left_stick_x", Kind::Axis},    {"left_stick_y", Kind::Axis},
    {"right_stick_x", Kind::Axis},   {"right_stick_y", Kind::Axis},
    {"left_trigger", Kind::Trigger}, {"right_trigger", Kind::Trigger},
    {"btn_south", Kind::Button},     {"btn_east", Kind::Button},
    {"touch1_active", Kind::Button}, {"touch1_x", Kind::Axis},
    {"touch1_y", Kind::Axis},        {"orientation", Kind::Quat},
    {"paddle_extra", Kind::Float},  // a name outside the catalogue
};

std::vector<std::string> pin_names() {
  std::vector<std::string> out;
  for (const SamplePin& p : kPins) out.emplace_back(p.name);
  return out;
}

Node source(std::uint64_t id, std::string_view key, std::string_view json,
            std::vector<std::string> outputs) {
  Node n = Node::create(id, "device.source", outputs.size());
  n.key = std::string(key);
  n.outputs = std::move(outputs);
  n.output_count = n.outputs.size();
  n.params = params(json);
  return n;
}

Node sink(std::uint64_t id, std::string device, std::vector<std::string> pins,
          std::vector<std::vector<WireSource>> wiring) {
  return self_sink_node(id, std::move(device), std::move(pins), std::move(wiring));
}

// Every output of the source node at index from, wired in order into a sink of those pins.
Node sink_of(std::uint64_t id, std::string device, const Node& from, std::uint64_t from_index) {
  std::vector<std::vector<WireSource>> wiring;
  for (std::uint64_t i = 0; i < from.outputs.size(); ++i) wiring.push_back({{from_index, i}});
  return sink(id, std::move(device), from.outputs, std::move(wiring));
}

std::vector<Node> conditioning(std::string_view json) {
  std::vector<Node> nodes;
  nodes.push_back(source(1, kPad, json, pin_names()));
  nodes.push_back(sink_of(2, "pivora.processed_input", nodes[0], 0));
  return nodes;
}

struct Case {
  std::string name;
  std::vector<Node> (*nodes)(std::string_view json);
  std::string json;
  // How many of the ticks the tick on changed samples is expected to take: nearly all, none
  // (what the graph does works on several pins or in time), or some (the changes the plan can
  // follow, but not all of them).
  enum class Takes { most, none, some } takes;
  bool gyro = false;  // the samples hold a gyroscope triple too
};

std::vector<Node> two_devices(std::string_view json) {
  std::vector<Node> nodes;
  nodes.push_back(source(1, kPad, json, pin_names()));
  nodes.push_back(source(2, "sdl:other", "{\"deadzone\": 0.3}", {"left_stick", "btn_south"}));
  nodes.push_back(sink_of(3, "out.a", nodes[0], 0));
  nodes.push_back(sink_of(4, "out.b", nodes[1], 1));
  return nodes;
}

std::vector<Node> same_pin_twice(std::string_view json) {
  std::vector<Node> nodes;
  nodes.push_back(source(1, kPad, json, pin_names()));
  nodes.push_back(sink(2, "out", {"btn_south", "btn_south"}, {{{0, 8}}, {{0, 9}}}));
  return nodes;
}

std::vector<Node> sink_fed_by_a_node(std::string_view json) {
  std::vector<Node> nodes;
  nodes.push_back(source(1, kPad, json, pin_names()));
  Node add = Node::create(2, "math.add", 1);
  add.inputs = {NodeLink{1, 0, 2}, NodeLink{1, 0, 3}};
  nodes.push_back(std::move(add));
  nodes.push_back(sink(3, "out", {"left_stick_x", "btn_south"}, {{{1, 0}}, {{0, 8}}}));
  return nodes;
}

std::vector<Node> two_wires_into_a_pin(std::string_view json) {
  std::vector<Node> nodes;
  nodes.push_back(source(1, kPad, json, pin_names()));
  nodes.push_back(sink(2, "out", {"left_stick_x", "btn_south"}, {{{0, 2}, {0, 4}}, {{0, 8}}}));
  return nodes;
}

// Some outputs without a name, one past the outputs, one pin without a wire.
std::vector<Node> sparse_wiring(std::string_view json) {
  std::vector<Node> nodes;
  std::vector<std::string> outputs = pin_names();
  outputs[1].clear();
  nodes.push_back(source(1, kPad, json, outputs));
  nodes.push_back(sink(2, "out", {"left_stick", "right_stick", "btn_south", "btn_east", "lost"},
                       {{{0, 0}}, {{0, 1}}, {{0, 8}}, {}, {{0, 99}}}));
  return nodes;
}

std::string radial_table() {
  std::string out = "[";
  for (int i = 0; i < 72; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(0.85 + 0.004 * i);
  }
  return out + "]";
}

std::vector<Case> cases() {
  return {
      {"defaults", conditioning, "{}", Case::Takes::most},
      {"stick deadzones", conditioning, R"({"deadzone": 0.2, "deadzone_r": 0.05})",
       Case::Takes::most},
      {"no deadzone", conditioning, R"({"deadzone": 0.0})", Case::Takes::most},
      {"stick centres and radius table", conditioning,
       R"({"lstick_center": [0.05, -0.02], "rstick_center": [-0.01, 0.03], "lstick_radial": )" +
           radial_table() + "}",
       Case::Takes::most},
      {"trigger ranges", conditioning,
       R"({"ltrig_min": 0.1, "ltrig_max": 0.9, "rtrig_min": 0.2, "rtrig_max": 0.2})",
       Case::Takes::most},
      {"orientation baseline", conditioning, R"({"orientation_baseline": [0, 0, 0.3827, 0.9239]})",
       Case::Takes::most},
      {"accelerometer hold without accelerometer samples", conditioning,
       R"({"gyro_dz_enabled": true, "accel_noise_floor": 0.01})", Case::Takes::most},
      {"two devices", two_devices, R"({"deadzone": 0.15})", Case::Takes::most},
      {"sparse wiring", sparse_wiring, "{}", Case::Takes::most},
      {"digital triggers", conditioning,
       R"({"digital_triggers": true, "trig_debounce_ms": 4, "ltrig_min": 0.1})", Case::Takes::none},
      {"stick rebound", conditioning, R"({"stick_rebound_enabled": true, "stick_rebound_ms": 30})",
       Case::Takes::none},
      {"touchpad calibration", conditioning, R"({"tpad_l_deadzone": 0.1, "tpad_l_offset": 0.05})",
       Case::Takes::none},
      {"gyroscope samples", conditioning, R"({"gyro_multiplier": 1.5})", Case::Takes::none, true},
      {"same pin written twice", same_pin_twice, "{}", Case::Takes::some},
      {"sink fed by a node", sink_fed_by_a_node, "{}", Case::Takes::most},
      {"two wires into a pin", two_wires_into_a_pin, "{}", Case::Takes::none},
  };
}

// A small deterministic generator of event sequences.
struct Lcg {
  std::uint64_t s = 0x2545F4914F6CDD1Dull;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
  float unit() { return static_cast<float>(next() % 20001) / 10000.0f - 1.0f; }  // -1 .. 1
};

Signal value_of(Kind kind, Lcg& r) {
  switch (kind) {
    case Kind::Stick:
      // Inside, on and across the deadzones, now and then dead centre.
      return r.next() % 5 == 0 ? V(0.0f, 0.0f) : V(r.unit(), r.unit() * 0.3f);
    case Kind::Axis:
      return F(r.next() % 5 == 0 ? 0.0f : r.unit() * (r.next() % 2 == 0 ? 0.12f : 1.0f));
    case Kind::Trigger:
      return F(r.unit() * 0.6f + 0.5f);
    case Kind::Button:
      return B(r.next() % 2 == 0);
    case Kind::Quat:
      return Q(r.unit(), r.unit(), r.unit(), 1.0f);
    case Kind::Float:
      return F(r.unit());
  }
  return E();
}

void add_gyro(InputSamples& samples, float v) {
  for (std::string_view pin : {"gyro_x", "gyro_y", "gyro_z"}) {
    samples.insert_or_assign(core::PinKey(kPad, pin), F(v));
  }
}

// Both buses hold the same banks and pin names under the same ids, and every slot the same bits
// with the same written pins in the same order.
TEST(ChangedSamplesTick, ChangedSamplesTickEndsAsTheFullTick) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Graph quick_graph = Graph::from_nodes(c.nodes(c.json));
    const Graph full_graph = Graph::from_nodes(c.nodes(c.json));
    NodeStateTable quick_table, full_table;
    EvalState quick, full;
    quick.capture_disabled = full.capture_disabled = true;
    InputSamples quick_samples, full_samples;
    Lcg r;
    for (const SamplePin& p : kPins) {
      const Signal v = value_of(p.kind, r);
      quick_samples.insert_or_assign(core::PinKey(kPad, p.name), v);
      full_samples.insert_or_assign(core::PinKey(kPad, p.name), v);
    }
    quick_samples.insert_or_assign(core::PinKey("sdl:other", "left_stick"), V(0.5f, 0.1f));
    full_samples.insert_or_assign(core::PinKey("sdl:other", "left_stick"), V(0.5f, 0.1f));
    if (c.gyro) {
      add_gyro(quick_samples, 0.01f);
      add_gyro(full_samples, 0.01f);
    }
    constexpr std::uint64_t kLayout = 7;
    std::vector<const Signal*> changed;
    int quick_ticks = 0;
    for (int step = 0; step < 400; ++step) {
      changed.clear();
      const std::uint32_t count = step % 23 == 22 ? 0 : 1 + r.next() % 3;
      for (std::uint32_t k = 0; k < count; ++k) {
        const SamplePin& p = kPins[r.next() % std::size(kPins)];
        // Now and then a pin goes empty, and comes back later.
        const Signal v = r.next() % 29 == 0 ? E() : value_of(p.kind, r);
        const core::PinKey key(kPad, p.name);
        Signal& q = quick_samples.find(key)->second;
        q = v;
        full_samples.find(key)->second = v;
        changed.push_back(&q);
      }
      if (c.gyro && step % 3 == 0) {
        for (std::string_view pin : {"gyro_x", "gyro_y", "gyro_z"}) {
          Signal& q = quick_samples.find(core::PinKey(kPad, pin))->second;
          q = F(r.unit());
          full_samples.find(core::PinKey(kPad, pin))->second = q;
          changed.push_back(&q);
        }
      }
      const float dt = 0.001f * static_cast<float>(1 + step % 4);
      const std::uint64_t stamp = quick.output_bus.stamp();
      const core::BusMap before = quick.output_bus;
      eval_graph_tick(quick_graph, quick_table, quick_samples, kLayout, changed, dt, quick);
      if (step > 0 && quick.output_bus.stamp() == stamp && quick.incremental.usable) {
        ++quick_ticks;
        // Only the slots it names were rewritten.
        for (core::BankId id = 0; id < before.bank_count(); ++id) {
          const auto slots = before.bank_at(id).slots();
          for (core::PinId pin = 0; pin < slots.size(); ++pin) {
            const auto written = quick.incremental.written_targets();
            const bool named = std::any_of(written.begin(), written.end(), [&](std::uint32_t t) {
              const BusSlot& s = quick.incremental.targets[t];
              return s.bank == id && s.pin == pin;
            });
            const Signal* now = quick.output_bus.bank_at(id).get(pin);
            if (!named) {
              EXPECT_TRUE(slots[pin].same_bits(now != nullptr ? *now : Signal::empty()))
                  << "step " << step << " " << before.pin_name(pin);
            }
          }
        }
      }
      eval_graph_tick(full_graph, full_table, full_samples, kLayout, dt, full);
      const std::string what = "step " + std::to_string(step);
      expect_same_bus(quick.output_bus, full.output_bus, what + " output bus");
      expect_same_bus(quick.working_bus, full.working_bus, what + " working bus");
      expect_same_bus(quick.source_bus, full.source_bus, what + " source bus");
      expect_same_bus(quick.node_bus, full.node_bus, what + " node bus");
      EXPECT_EQ(quick.new_keys, full.new_keys);
      const auto now = [](NodeStateTable& t) {
        const NodeState& g = node_state_or_default(t, kGraphStateKey);
        return g.rebound_state ? g.rebound_state->now : -1.0;
      };
      ASSERT_EQ(now(quick_table), now(full_table)) << what;
      if (::testing::Test::HasFailure()) return;
    }
    // The comparison above means something only where the shortcut ran.
    switch (c.takes) {
      case Case::Takes::most:
        EXPECT_GT(quick_ticks, 200) << c.name;
        break;
      case Case::Takes::none:
        EXPECT_EQ(quick_ticks, 0) << c.name;
        break;
      case Case::Takes::some:
        EXPECT_GT(quick_ticks, 0) << c.name;
        break;
    }
  }
}

// What invalidates the shortcut makes the next tick a full one: a changed parameter, a cleared
// node-state table, a new layout, another samples map.
TEST(ChangedSamplesTick, FullTickAfterAnythingTheChangesDoNotSay) {
  Graph graph = Graph::from_nodes(conditioning(R"({"deadzone": 0.2})"));
  NodeStateTable table;
  EvalState state;
  state.capture_disabled = true;
  InputSamples samples;
  for (const SamplePin& p : kPins) samples.insert_or_assign(core::PinKey(kPad, p.name), F(0.5f));
  Signal& x = samples.find(core::PinKey(kPad, "left_stick_x"))->second;
  const std::vector<const Signal*> changed{&x};
  const auto tick = [&](std::uint64_t layout, float v, const InputSamples& map) {
    x = F(v);
    const std::uint64_t stamp = state.output_bus.stamp();
    eval_graph_tick(graph, table, map, layout, changed, 0.001f, state);
    return state.output_bus.stamp() == stamp;  // true: the shortcut ran
  };
  const auto processed_x = [&] {
    return got(state.output_bus, "pivora.processed_input", "left_stick_x");
  };
  EXPECT_FALSE(tick(1, 0.5f, samples));
  EXPECT_TRUE(tick(1, 0.6f, samples));
  EXPECT_TRUE(SignalNear(processed_x(), F(0.5f)));  // (0.6 - 0.2) / 0.8
  graph.edit_node(0).params.insert_or_assign("deadzone", core::Json(0.0));
  EXPECT_FALSE(tick(1, 0.6f, samples));
  EXPECT_TRUE(SignalNear(processed_x(), F(0.6f)));
  EXPECT_TRUE(tick(1, 0.7f, samples));
  table.clear();
  EXPECT_FALSE(tick(1, 0.7f, samples));
  EXPECT_FALSE(tick(2, 0.7f, samples));
  EXPECT_TRUE(tick(2, 0.8f, samples));
  const InputSamples copy = samples;
  EXPECT_FALSE(tick(2, 0.8f, copy));
  EXPECT_FALSE(tick(2, 0.8f, samples));
  EXPECT_TRUE(tick(2, 0.85f, samples));
  state.output_bus.clear();
  EXPECT_FALSE(tick(2, 0.8f, samples));
  EXPECT_TRUE(SignalNear(processed_x(), F(0.8f)));
  // A change the plan does not know (the empty signal) is a full tick as well.
  x = E();
  eval_graph_tick(graph, table, samples, 2, changed, 0.001f, state);
  EXPECT_EQ(state.output_bus.get("pivora.processed_input", "left_stick_x"), nullptr);
}

}  // namespace
}  // namespace tavix::graph
