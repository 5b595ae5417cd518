/*
 * Runs the AutoMap combiner on small hand-filled buses and checks single pins of the merged bank,
 * then tests clamp_axis_pin and correlate_motion by direct calls. A combiner case puts device
 * values on a Rig's working bus and collector values on its node bus, and run then publishes once
 * from JSON parameters and reads one pin back. The place of a name in "_automap_input_devs" is its
 * port number, so "a" is port 0 and "b" is port 1 in the two-device cases. Banks filled once serve
 * all later runs of the same Rig, so a case that needs different inputs makes another Rig.
 */
#include "tavix/graph/publish/combiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;
using testing::I;
using testing::Q;
using testing::V;

// The node bus has two roles: collector banks are read from it, and the merged bank is written to
// it. The state table is handed to each run as well, so runs of one Rig are not independent of
// each other.
struct Rig {
  BusMap working;
  BusMap node_bus;
  NodeStateTable table;

  // Uses the overload that reads the parameters on the call, so successive runs can try different
  // parameters on the same banks. The key 9 passed to publish must match the "combiner:9" read
  // afterwards.
  Signal run(const char* params, std::string_view pin) {
    Node n = Node::create(9, "module.automap_combiner", 1);
    n.params = testing::params(params);
    publish_automap_combiner(n, 9, working, node_bus, table, 1.0f / 128);
    return testing::got(node_bus, "combiner:9", pin);
  }
};

// A member of a JSON object without its braces, so that with() can add more members after it.
constexpr const char* kTwo = R"("_automap_input_devs": ["a", "b"])";

// extra must be complete JSON members without a leading comma. An empty extra gives
// {"_automap_input_devs": ["a", "b"]}, which leaves each pin to the default policy.
std::string with(const std::string& extra) {
  return std::string("{") + kTwo + (extra.empty() ? "" : ", " + extra) + "}";
}

TEST(Combiner, PoliciesByPinKind) {
  struct Case {
    const char* what;
    std::string_view pin;
    Signal a;
    Signal b;
    std::string policy;  // empty: no policy
    // An empty Signal here means that the pin must not be written at all.
    Signal want;
  };
  // Two-axis values are merged axis by axis except by MULT. OR keeps the larger magnitude, so x of
  // 0.5 and -0.7 gives -0.7; AND keeps the smaller, 0.5; XOR takes the distance, 0.5 and 0.25
  // giving 0.25. MULT multiplies lengths and keeps the first direction: (3, 4) has length 5 and
  // (0, 2) length 2, so the result has length 10 along (0.6, 0.8), which is (6, 8). For plain
  // numbers too the sign is the first one's: 0.5 times -0.4 gives 0.2.
  const std::vector<Case> cases = {
      {"sort picks the first active", "btn_south", B(false), B(true), "", B(true)},
      {"sort of inactive values keeps the first", "btn_south", B(false), B(false), "", B(false)},
      {"sort keeps the kind", "btn_south", F(0.0f), I(3), "SORT", I(3)},
      {"or of two-axis values", "left_stick", V(0.5f, -0.9f), V(-0.7f, 0.2f), "OR",
       V(-0.7f, -0.9f)},
      {"and of two-axis values", "left_stick", V(0.5f, -0.9f), V(-0.7f, 0.2f), "AND",
       V(0.5f, 0.2f)},
      {"add of two-axis values", "left_stick", V(0.5f, -0.9f), V(-0.7f, 0.2f), "ADD",
       V(-0.2f, -0.7f)},
      {"add clamps sticks", "left_stick", V(0.8f, 0.8f), V(0.8f, -0.1f), "ADD", V(1.0f, 0.7f)},
      {"xor of two-axis values", "dpad", V(0.5f, 1.0f), V(0.25f, 0.0f), "XOR", V(0.25f, 1.0f)},
      {"mult of two-axis values", "mouse", V(3.0f, 4.0f), V(0.0f, 2.0f), "MULT", V(6.0f, 8.0f)},
      {"mult with a non-vector first", "mouse", F(1.0f), V(0.0f, 2.0f), "MULT", V(0.0f, 0.0f)},
      {"add clamps triggers", "right_trigger", F(0.8f), F(0.9f), "ADD", F(1.0f)},
      {"mult of triggers", "right_trigger", F(0.8f), F(0.9f), "MULT", F(0.72f)},
      {"mult sign follows the first", "left_stick_x", F(-0.5f), F(0.4f), "MULT", F(-0.2f)},
      {"mult sign follows the first, positive", "left_stick_x", F(0.5f), F(-0.4f), "MULT", F(0.2f)},
      {"xor of numbers", "mouse_x", F(3.0f), F(4.0f), "XOR", F(1.0f)},
      {"add without clamp", "mouse_x", F(3.0f), F(4.0f), "ADD", F(7.0f)},
      {"or of numbers by magnitude", "mouse_x", F(-3.0f), F(2.0f), "OR", F(-3.0f)},
      {"and of numbers by magnitude", "mouse_x", F(-3.0f), F(2.0f), "AND", F(2.0f)},
      {"or of bools", "btn_east", B(false), B(true), "OR", B(true)},
      {"and of bools", "btn_east", B(true), B(false), "AND", B(false)},
      {"xor of bools", "btn_east", B(true), B(true), "XOR", B(false)},
      {"bools count only true Bools", "btn_east", F(1.0f), B(true), "AND", B(false)},
      {"number policy on a bool value", "mouse_x", B(true), F(2.0f), "ADD", F(3.0f)},
      {"lower-case policy writes nothing", "btn_south", B(true), B(true), "sort", Signal{}},
  };
  for (const Case& c : cases) {
    // A new Rig for each case keeps pins of one case out of the next.
    Rig r;
    r.working.set("a", c.pin, c.a);
    r.working.set("b", c.pin, c.b);
    // For mouse_x and ADD this becomes "combiner_pin_policy": {"mouse_x": "ADD"}; without a policy
    // the member is left out, which tests the default.
    const std::string extra =
        c.policy.empty()
            ? ""
            : R"("combiner_pin_policy": {")" + std::string(c.pin) + R"(": ")" + c.policy + R"("})";
    // Compared with a tolerance, because float results such as 0.8 times 0.9 need not equal the
    // literal 0.72 exactly.
    EXPECT_TRUE(testing::SignalNear(r.run(with(extra).c_str(), c.pin), c.want)) << c.what;
  }
}

TEST(Combiner, SortCountsNanAsActiveAndSkipsMissingPorts) {
  Rig r;
  r.working.set("a", "mouse_x", F(0.0f));
  r.working.set("b", "mouse_x", F(std::nanf("")));
  // Port 0 holds an inactive 0, so SORT goes on to the NaN of port 1. NaN is unequal to itself,
  // hence isnan and not a comparison.
  EXPECT_TRUE(std::isnan(r.run(with("").c_str(), "mouse_x").float_value()));
  // Port 0 has no value here. The false of port 1 is then the first value present and is
  // published, although it is inactive.
  Rig only_b;
  only_b.working.set("b", "btn_south", B(false));
  EXPECT_EQ(only_b.run(with("").c_str(), "btn_south"), B(false));
}

TEST(Combiner, FixedPortsAndPortDefaults) {
  Rig r;
  r.working.set("a", "btn_east", B(true));
  r.working.set("b", "btn_east", B(false));
  // There are only ports 0 and 1. A fixed port 7 still publishes false and does not fall back to
  // SORT, which would give the true of "a".
  EXPECT_EQ(r.run(with(R"("combiner_pin_port": {"btn_east": 7})").c_str(), "btn_east"), B(false));
  EXPECT_EQ(r.run(with(R"("combiner_pin_port": {"btn_east": 0})").c_str(), "btn_east"), B(true));
  // A negative or fractional port number is no fixed port: the default SORT applies.
  EXPECT_EQ(r.run(with(R"("combiner_pin_port": {"btn_east": -1})").c_str(), "btn_east"), B(true));
  EXPECT_EQ(r.run(with(R"("combiner_pin_port": {"btn_east": 1.5})").c_str(), "btn_east"), B(true));

  // The port default of port 1 applies only when port 1 has a value and no earlier port with a
  // value has a default of its own.
  Rig d;
  d.working.set("a", "btn_south", B(true));
  d.working.set("b", "btn_south", B(false));
  // Port 0 has a value but no default of its own, so the AND of port 1 decides: true and false
  // give false, where SORT would give true.
  EXPECT_EQ(d.run(with(R"("combiner_port_default": {"1": "AND"})").c_str(), "btn_south"), B(false));
  EXPECT_EQ(d.run(with(R"("combiner_port_default": {"0": "OR", "1": "AND"})").c_str(), "btn_south"),
            B(true));
  Rig missing;
  missing.working.set("a", "btn_south", B(true));
  missing.working.set("b", "btn_north", B(true));
  EXPECT_EQ(missing.run(with(R"("combiner_port_default": {"1": "AND"})").c_str(), "btn_south"),
            B(true));
}

TEST(Combiner, ConsumedMarkersForceTheCollectorValue) {
  const char* params = R"({"_automap_input_devs": ["a", "b"],
                           "_automap_input_collectors": ["", "", "collector:4"]})";
  // The collector sits at port 2, behind both devices. Its markers still override them: btn_south
  // has no collector value and becomes false, while mouse_x takes the collector's 0.5 over the 2.0
  // of port 0.
  Rig r;
  r.working.set("a", "btn_south", B(true));
  r.working.set("b", "btn_south", B(true));
  r.working.set("a", "mouse_x", F(2.0f));
  r.node_bus.set("collector:4", "__consumed__:btn_south", I(1));
  r.node_bus.set("collector:4", "__consumed__:mouse_x", I(1));
  r.node_bus.set("collector:4", "mouse_x", F(0.5f));
  EXPECT_EQ(r.run(params, "btn_south"), B(false));
  // The marker itself is carried into the merged bank.
  EXPECT_EQ(*r.node_bus.get("combiner:9", "__consumed__:btn_south"), I(1));
  EXPECT_EQ(r.run(params, "mouse_x"), F(0.5f));

  // With an explicit ADD policy the marker does not force the value, and the true of "a" comes
  // through.
  const char* add = R"({"_automap_input_devs": ["a", "b"],
                        "_automap_input_collectors": ["", "", "collector:4"],
                        "combiner_pin_policy": {"btn_south": "ADD"}})";
  Rig a;
  a.working.set("a", "btn_south", B(true));
  a.node_bus.set("collector:4", "__consumed__:btn_south", I(1));
  EXPECT_EQ(a.run(add, "btn_south"), B(true));
}

TEST(Combiner, MotionPinsComeFromTheFirstPortWithMotion) {
  Rig r;
  r.working.set("a", "btn_south", B(true));
  r.working.set("b", "gyro_y", F(0.5f));
  r.working.set("b", "orientation", Q(0, 0, 0, 1));
  r.working.set("a", "accel_x", F(9.0f));
  // Port a has the accelerometer, so it is the primary; its missing gyro is not published.
  EXPECT_TRUE(r.run(with("").c_str(), "gyro_x").is_empty());
  EXPECT_EQ(r.run(with("").c_str(), "accel_x"), F(9.0f));
  // An axis that the primary port lacks is published as 0 when the port has another axis of the
  // same sensor. A sensor that it lacks entirely stays absent, as the orientation check below
  // shows, even though "b" holds one.
  EXPECT_EQ(r.run(with("").c_str(), "accel_z"), F(0.0f));
  EXPECT_TRUE(r.run(with("").c_str(), "orientation").is_empty());
  Rig g;
  g.working.set("a", "gyro_x", F(0.25f));
  g.working.set("b", "gyro_x", F(0.5f));
  // Both ports have a gyro; the values are not mixed, and the first port's 0.25 is taken.
  EXPECT_EQ(g.run(with("").c_str(), "gyro_x"), F(0.25f));
  EXPECT_EQ(g.run(with("").c_str(), "gyro_y"), F(0.0f));
  EXPECT_TRUE(g.run(with("").c_str(), "accel_x").is_empty());
  EXPECT_TRUE(g.run(with("").c_str(), "orientation").is_empty());
  // An explicit non-SORT policy merges a motion pin like any other.
  EXPECT_EQ(g.run(with(R"("combiner_pin_policy": {"gyro_x": "ADD"})").c_str(), "gyro_x"), F(0.75f));
  // Without motion on any port the motion pins stay absent, but the merged bank still exists.
  Rig none;
  none.working.set("a", "btn_south", B(true));
  EXPECT_TRUE(none.run(with("").c_str(), "gyro_x").is_empty());
  EXPECT_NE(none.node_bus.bank("combiner:9"), nullptr);
}

TEST(Combiner, DynamicPinsByPortPrecedence) {
  const char* params = R"({"_automap_input_devs": ["midi_in:x", "pad", "midi_in:y"],
                           "_automap_input_collectors": ["", "collector:2", ""]})";
  // The ports are 0 for "midi_in:x", 1 for "pad" with "collector:2", and 2 for "midi_in:y". For
  // midi:cc:1:2 the collector at port 1 comes before port 2, so 0.2 wins over 0.3. The MIDI pin on
  // "pad" is dropped because that device is no MIDI input, and "extra:z" is dropped although its
  // device is one.
  Rig r;
  r.working.set("midi_in:x", "midi:cc:1:1", F(0.1f));
  r.working.set("midi_in:y", "midi:cc:1:1", F(0.3f));
  r.working.set("midi_in:y", "midi:cc:1:2", F(0.3f));
  r.working.set("pad", "midi:cc:1:3", F(0.5f));
  r.working.set("midi_in:x", "extra:z", F(0.5f));
  r.node_bus.set("collector:2", "custom", F(4.0f));
  r.node_bus.set("collector:2", "midi:cc:1:2", F(0.2f));
  EXPECT_EQ(r.run(params, "midi:cc:1:1"), F(0.1f));
  EXPECT_EQ(r.run(params, "midi:cc:1:2"), F(0.2f));
  EXPECT_TRUE(r.run(params, "midi:cc:1:3").is_empty());
  EXPECT_TRUE(r.run(params, "extra:z").is_empty());
  EXPECT_EQ(r.run(params, "custom"), F(4.0f));
}

TEST(Combiner, ClampAxisPin) {
  EXPECT_EQ(clamp_axis_pin("dpad_y", -3.0f), -1.0f);
  EXPECT_EQ(clamp_axis_pin("right_stick_x", 3.0f), 1.0f);
  EXPECT_EQ(clamp_axis_pin("left_trigger", -0.5f), 0.0f);
  EXPECT_EQ(clamp_axis_pin("mouse_y", -30.0f), -30.0f);
}

TEST(CorrelateMotion, PrimaryRecordAndStateLifecycle) {
  MotionRecord none;
  MotionRecord gyro;
  gyro.kind = 0;
  gyro.gyro_present = true;
  gyro.gyro = {0.1f, 0.2f, 0.3f};
  MotionRecord other = gyro;
  other.gyro = {1, 1, 1};
  // The first record has no motion, so the primary must be index 1 and not simply the first port.
  const std::vector<MotionRecord> records{none, gyro, other};
  const std::vector<std::string> keys{"a|", "b|", "c|"};
  Box<CorrelationState> state;
  MotionRecord out;
  correlate_motion(out, true, 1.0f, records, keys, state, 0.01f);
  EXPECT_EQ(out.gyro, gyro.gyro);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->primary_index, 1u);
  EXPECT_EQ(*state->primary_key, "b|");
  // Turning correlation off must release the state that the call before created.
  correlate_motion(out, false, 1.0f, records, keys, state, 0.01f);
  EXPECT_FALSE(state);
  const std::vector<MotionRecord> empty{none};
  // out still holds what the earlier calls wrote, so this also shows that a call without any
  // motion record overwrites it.
  correlate_motion(out, true, 1.0f, empty, keys, state, 0.01f);
  EXPECT_EQ(out.kind, 2);
}

}  // namespace
}  // namespace tavix::graph
