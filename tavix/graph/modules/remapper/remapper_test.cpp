/*
 * Checks how mapping entries are parsed, ordered and evaluated, and that a settled tick does not
 * allocate. RemapRig prepares one node from JSON once, then evaluates it against a working bus
 * that holds the device bank "pad", and the results are read back from the node bus. The working
 * bus and the state table outlive a tick, while tick() empties the node bus first. A test that
 * feeds a collector bank therefore fills the node bus itself and calls eval_remapper directly. The
 * ordering and analog threshold tests skip the rig and call the header's helper functions on
 * hand-built entries and frames.
 */
#include "tavix/graph/modules/remapper/remapper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/modules/remapper/passthrough.h"
#include "tavix/graph/publish/midi_out.h"
#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;
using testing::got;
using testing::V;

// One remapper node evaluated straight through its two steps over a device bank "pad".
struct RemapRig {
  // The node key 7 ties several places together: it is passed again to eval_remapper, it names the
  // output bank "remap:7", and it selects the node's slot in the state table. Change them all
  // together.
  explicit RemapRig(const char* params_json) {
    node = Node::create(7, "module.remapper", 1);
    node.params = testing::params(params_json);
    prepare_remapper(node, prepared);
  }
  // Clears the node bus but not the working bus, so device pins stay set until a test overwrites
  // them. Anything written to node_bus beforehand is lost, collector pins included. The default
  // step of 1/128 s is about 7.8 ms.
  void tick(float dt = 1.0f / 128.0f) {
    node_bus.clear();
    std::vector<Signal> result;
    std::vector<Signal> display;
    AliasMap alias;
    ModuleCall call{working, node_bus, table, dt, {}, {}, alias, result, display};
    eval_remapper(prepared, 7, call);
  }
  // A pin the node did not publish reads back as Signal::empty(), which is different from a
  // published false or zero.
  Signal out(std::string_view pin) const { return got(node_bus, "remap:7", pin); }

  Node node;
  PreparedParams prepared;
  BusMap working;
  BusMap node_bus;
  // Carries the node's state from one tick to the next, so each rig has its own history.
  NodeStateTable table;
};

// Feeds malformed values on purpose: a numeric collector id, a mapping that is a bare number, an
// output given as a string instead of a list, and a text in_order. Each falls back to an empty or
// unset value without disturbing its neighbours.
TEST(Remapper, PreparedEntriesKeepTheirPositionAndDefaults) {
  RemapRig rig(R"({"_automap_device_id": "pad", "_automap_collector_id": 3,
                   "mappings": [7, {"in": ["btn_south", 4], "out": "btn_east"},
                                {"in": ["left_trigger"], "out": ["midi:note:1:60"],
                                 "mode": "analog", "in_order": "yes"}]})");
  const RemapperParams* p = rig.prepared.get<RemapperParams>();
  // Fatal on failure, because every check below dereferences p.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->device, "pad");
  EXPECT_EQ(p->collector, "");
  ASSERT_EQ(p->entries.size(), 3u);
  // The bare 7 still takes slot 0 as an empty entry, so an entry's index equals its position in
  // the JSON list.
  EXPECT_TRUE(p->entries[0].inputs.empty());
  EXPECT_EQ(p->entries[1].in_length, 2u) << "non-text items count in the entry order";
  EXPECT_EQ(p->entries[1].input_names, (std::vector<std::string_view>{"btn_south"}));
  EXPECT_TRUE(p->entries[1].outputs.empty());
  // The text "yes" is not read as true; the setting stays unset, which is distinct from an
  // explicit false.
  EXPECT_FALSE(p->entries[2].in_order.has_value());
  EXPECT_EQ(p->entries[2].outputs[0].role, OutputRole::MidiNote);
  // The companion pins reuse the note's channel and number: midi:note:1:60 gives midi:vel:1:60 and
  // midi:pat:1:60.
  EXPECT_EQ(p->entries[2].outputs[0].velocity_pin, "midi:vel:1:60");
  EXPECT_EQ(p->entries[2].outputs[0].pressure_pin, "midi:pat:1:60");

  rig.working.set("pad", "btn_south", B(true));
  rig.tick();
  EXPECT_EQ(rig.out("btn_south"), B(false)) << "an entry without outputs still consumes";
}

TEST(Remapper, EntryOrder) {
  const core::Json items = core::Json::parse(R"([{"in": ["a"]}, {"in": ["a", "b"]},
                                                 {"in": ["a", "b"]}, {"in": ["c", 1, 2]}])");
  std::vector<RemapEntry> entries;
  for (const core::Json& item : items) entries.push_back(read_remap_entry(item));
  std::vector<std::optional<HoldBackDecision>> decisions(4);
  // Decisions run parallel to entries by index. Entries 1 and 2 both have two inputs, so the
  // decision given to entry 2 is all that separates them.
  decisions[2] = HoldBackDecision{0, false, false, true, false};
  EXPECT_TRUE(remap_entry_before(entries, decisions, 1, 0));
  EXPECT_TRUE(remap_entry_before(entries, decisions, 3, 1)) << "three items, one of them text";
  EXPECT_TRUE(remap_entry_before(entries, decisions, 2, 1)) << "ordered first among equals";
  EXPECT_FALSE(remap_entry_before(entries, decisions, 1, 2));
  decisions[2].reset();
  // With equal size and no decision, neither entry comes before the other. A strict ordering needs
  // this: answering true both ways would break a standard sort.
  EXPECT_FALSE(remap_entry_before(entries, decisions, 1, 2));
  EXPECT_FALSE(remap_entry_before(entries, decisions, 2, 1));
}

// Both entries have the same single input. key_alt appears only in the second, so seeing it on
// proves that the first entry did not shadow its equal.
TEST(Remapper, DuplicateDigitalEntriesBothDriveTheirOutputs) {
  RemapRig rig(R"({"_automap_device_id": "pad",
                   "mappings": [{"in": ["btn_south"], "out": ["macro:jump"]},
                                {"in": ["btn_south"], "out": ["macro:jump", "key_alt"]}]})");
  rig.working.set("pad", "btn_south", B(true));
  rig.tick();
  EXPECT_EQ(got(rig.node_bus, "macro", "macro:jump"), B(true));
  EXPECT_EQ(rig.out("key_alt"), B(true));
  EXPECT_EQ(rig.out("macro:jump"), Signal::empty()) << "macro pins go to the macro bank only";
}

TEST(Remapper, AnalogInputTests) {
  const core::Json items = core::Json::parse(
      R"([{"in": ["left_stick_up", "left_stick_down", "btn_south"], "mode": "analog"},
          {"in": ["left_trigger"], "mode": "analog", "threshold": 0.5}])");
  const RemapEntry dirs = read_remap_entry(items[0]);
  const RemapEntry trigger = read_remap_entry(items[1]);
  core::PinFrame frame;
  frame.set_str("btn_south", B(true));
  // A centred axis turns neither up nor down on, so the chord fails although btn_south is pressed.
  frame.set_str("left_stick_y", F(0.0f));
  frame.set_str("left_trigger", F(0.2f));
  EXPECT_FALSE(analog_chord_active(dirs.inputs, dirs.shaping, frame)) << "no direction is on";
  // Up and down cannot both be on, so requiring every input would make this chord impossible; a
  // small deflection of 0.1 satisfies the pair.
  frame.set_str("left_stick_y", F(-0.1f));
  EXPECT_TRUE(analog_chord_active(dirs.inputs, dirs.shaping, frame)) << "one direction is enough";
  frame.set_str("btn_south", B(false));
  EXPECT_FALSE(analog_chord_active(dirs.inputs, dirs.shaping, frame));
  // The reading 0.2 is non-zero, so the entry is active, but it lies below the threshold of 0.5,
  // so it is not held. At 0.6 it is both.
  EXPECT_TRUE(analog_chord_active(trigger.inputs, trigger.shaping, frame)) << "any reading";
  EXPECT_FALSE(analog_chord_held(trigger.inputs, trigger.shaping, frame)) << "the threshold";
  frame.set_str("left_trigger", F(0.6f));
  EXPECT_TRUE(analog_chord_held(trigger.inputs, trigger.shaping, frame));
  // An empty input list counts as active, since no input is there to fail the test.
  EXPECT_TRUE(analog_chord_active({}, dirs.shaping, frame));
}

TEST(Remapper, CollectorPinsPassAndDirectionsFollowTheClearedAxes) {
  RemapRig rig(R"({"_automap_device_id": "pad", "_automap_collector_id": "collector:2",
                   "mappings": [{"in": ["right_stick_right"], "out": ["btn_east"]},
                                {"in": ["aux"], "out": ["btn_west"]}]})");
  // The x value of 0.9 turns right_stick_right on. Taking that direction over clears the whole x
  // axis to 0, and the published direction is then derived from the cleared axis, so it reads
  // false as well.
  rig.node_bus.set("collector:2", "right_stick_x", F(0.9f));
  rig.node_bus.set("collector:2", "right_stick_y", F(0.2f));
  rig.node_bus.set("collector:2", "aux", B(true));
  rig.node_bus.set("collector:2", "gain", F(0.25f));
  rig.node_bus.set("collector:2", "__private", F(1.0f));
  // The rig clears the node bus each tick, so the collector is written again inside tick().
  std::vector<Signal> result;
  std::vector<Signal> display;
  AliasMap alias;
  ModuleCall call{rig.working, rig.node_bus, rig.table, 1.0f / 128.0f, {},
                  {},          alias,        result,    display};
  eval_remapper(rig.prepared, 7, call);
  EXPECT_EQ(rig.out("btn_east"), B(true));
  EXPECT_EQ(rig.out("right_stick_x"), F(0.0f));
  EXPECT_EQ(rig.out("right_stick_right"), B(false));
  EXPECT_EQ(rig.out("aux"), B(false)) << "a consumed dynamic pin is cleared";
  EXPECT_EQ(rig.out("btn_west"), B(true));
  EXPECT_EQ(rig.out("gain"), F(0.25f));
  EXPECT_EQ(rig.out("__private"), Signal::empty());
}

// While the hold-back stage keeps an input back, the remapper marks it consumed: a catalogue
// pin by its fixed marker, any other name by the marker the bus gives its text.
TEST(Remapper, HeldBackInputsAreMarkedConsumed) {
  for (const char* input : {"btn_south", "aux"}) {
    SCOPED_TRACE(input);
    const std::string in = input;
    // The same input feeds a plain entry and a long-press entry with a 50 ms window. One step of
    // about 7.8 ms leaves the press undecided, so btn_east must stay off even though its own entry
    // has no delay.
    RemapRig rig(("{\"_automap_device_id\": \"pad\", \"_automap_collector_id\": \"collector:2\","
                  "\"mappings\": [{\"in\": [\"" +
                  in +
                  "\"], \"out\": [\"btn_east\"]},"
                  "{\"in\": [\"" +
                  in +
                  "\"], \"out\": [\"btn_north\"], \"mode\": \"long\","
                  "\"window_ms\": 50}]}")
                     .c_str());
    std::vector<Signal> result;
    std::vector<Signal> display;
    AliasMap alias;
    ModuleCall call{rig.working, rig.node_bus, rig.table, 1.0f / 128.0f, {},
                    {},          alias,        result,    display};
    rig.node_bus.set("collector:2", in, B(true));
    eval_remapper(rig.prepared, 7, call);
    EXPECT_EQ(rig.out("btn_east"), B(false));
    EXPECT_EQ(rig.out("__consumed__:" + in), testing::I(1));
  }
}

// The MIDI pins the node passes on, by the ids it keeps from tick to tick, go out in the order
// (and with the values) that finding them by name on every tick gives: a second node forgets
// its kept ids before each tick. The device and the collector hold several MIDI pins, entries
// consume some of them, a long press holds one back, and a new pin appears on a later tick.
TEST(Remapper, MidiPassThroughKeepsTheOrderOfTheNamedPath) {
  const char* params = R"({"_automap_device_id": "pad", "_automap_collector_id": "collector:2",
      "mappings": [{"in": ["midi:note:1:60"], "out": ["key_f1"]},
                   {"in": ["midi:cc:1:1"], "out": ["left_trigger"], "mode": "analog"},
                   {"in": ["midi:note:1:64"], "out": ["key_f2"], "mode": "long",
                    "window_ms": 50}]})";
  RemapRig kept(params);
  RemapRig named(params);
  std::vector<std::pair<std::string, Signal>> collector = {{"midi:cc:2:10", F(0.5f)},
                                                           {"midi:note:1:62", B(true)}};
  // Gathers what the MIDI sink would receive as an ordered list, so comparing two results checks
  // order as well as values.
  const auto sent = [](const RemapRig& rig) {
    return collect_midi_sink_pins("remap:7", true, std::nullopt, true, rig.working, rig.node_bus);
  };
  for (int t = 0; t < 40; ++t) {
    for (RemapRig* rig : {&kept, &named}) {
      rig->working.set("pad", "midi:note:1:60", B(t % 8 < 3));
      rig->working.set("pad", "midi:cc:1:1", F(0.1f * static_cast<float>(t % 10)));
      rig->working.set("pad", "midi:cc:1:7", F(0.5f));
      // On for 10 of every 16 ticks, about 78 ms, so each press outlasts the 50 ms window and is
      // then released for 6 ticks.
      rig->working.set("pad", "midi:note:1:64", B(t % 16 < 10));
      rig->working.set("pad", "midi:pb:1", F(0.25f));
      // Appears after 20 ticks of kept ids, so the kept path must notice a new pin instead of
      // replaying its old list.
      if (t >= 20) rig->working.set("pad", "midi:note:2:36", B(true));
    }
    // The collector's pins, written into the node bus after the rig clears it.
    std::vector<Signal> result;
    std::vector<Signal> display;
    AliasMap alias;
    for (RemapRig* rig : {&kept, &named}) {
      rig->node_bus.clear();
      for (const auto& [name, value] : collector) rig->node_bus.set("collector:2", name, value);
      // Only this one field is dropped. The rest of the node's state advances alike in both rigs,
      // so a mismatch points to the kept ids.
      if (rig == &named) node_state_or_default(rig->table, 7).midi_passthrough = nullptr;
      ModuleCall call{rig->working, rig->node_bus, rig->table, 1.0f / 128.0f, {},
                      {},           alias,         result,     display};
      eval_remapper(rig->prepared, 7, call);
    }
    const auto want = sent(named);
    ASSERT_EQ(sent(kept), want) << "tick " << t;
    // Guards against the comparison passing because both lists are empty or nearly so.
    EXPECT_GE(want.size(), 6u);
  }
}

// A full controller, a remapper of fifty entries, and ticks that change nothing: once warm, a
// tick allocates nothing.
TEST(Remapper, SteadyTickAllocatesNothing) {
  std::string mappings = "[";
  const char* buttons[] = {"btn_south", "btn_east", "btn_west", "btn_north", "btn_lb",
                           "btn_rb",    "btn_ls",   "btn_rs",   "btn_start", "btn_back"};
  for (int i = 0; i < 50; ++i) {
    const std::string a = buttons[i % 10];
    // The offset of 3 keeps the two buttons of a chord distinct: i = 9 pairs btn_back with
    // btn_west. Entries i and i + 10 are identical, so the list also holds many duplicates.
    const std::string b = buttons[(i + 3) % 10];
    if (i > 0) mappings += ",";
    switch (i % 5) {
      case 0:
        mappings += R"({"in": [")" + a + R"("], "out": ["key_shift"]})";
        break;
      case 1:
        mappings += R"({"in": [")" + a + R"(", ")" + b + R"("], "out": ["mouse_left"]})";
        break;
      case 2:
        mappings += R"({"in": ["left_trigger"], "out": ["right_trigger", "left_stick_up"],
                        "mode": "analog"})";
        break;
      case 3:
        mappings += R"({"in": [")" + a + R"("], "out": ["key_ctrl"], "mode": "long"})";
        break;
      default:
        mappings += R"({"in": [")" + a + R"(", ")" + b +
                    R"("], "out": ["dpad_up"], "in_order": true, "mode": "short"})";
        break;
    }
  }
  mappings += "]";
  RemapRig rig(("{\"_automap_device_id\": \"pad\", \"mappings\": " + mappings + "}").c_str());
  // Gives every catalogue pin a value once. tick() leaves the working bus alone, so the input is
  // the same on all the following ticks.
  for (const core::DevicePin& pin : core::device_pins()) {
    switch (pin.kind) {
      case core::PinKind::Number:
        rig.working.set("pad", pin.name, F(0.3f));
        break;
      case core::PinKind::Bool:
        rig.working.set("pad", pin.name, B(true));
        break;
      case core::PinKind::Vec2:
        rig.working.set("pad", pin.name, V(0.3f, 0.3f));
        break;
      case core::PinKind::Int:
        rig.working.set("pad", pin.name, testing::I(1));
        break;
      case core::PinKind::Orientation:
        rig.working.set("pad", pin.name, testing::Q(0, 0, 0, 1));
        break;
    }
  }
  // The warm-up runs 64 steps of 1/128 s, half a second, before counting starts, so first-use
  // allocations are left out.
  for (int i = 0; i < 64; ++i) rig.tick();
  const ::tavix::testing::AllocationCounter counter;
  // tick() empties and refills the node bus inside the counted span, so republishing the whole
  // controller has to reuse storage it already has.
  for (int i = 0; i < 16; ++i) rig.tick();
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace tavix::graph
