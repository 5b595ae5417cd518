#include "tavix/graph/modules/jsm/eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "tavix/core/testing/alloc_counter.h"

namespace tavix::graph {
namespace {

using core::Json;
using core::Signal;

constexpr float kEvalDt = 1.0f / 128.0f;

Json tabs_of(std::initializer_list<std::pair<std::string, std::string>> tabs) {
  Json a = Json::array();
  for (const auto& [name, text] : tabs) a.push_back(Json{{"name", name}, {"text", text}});
  return a;
}

// One "module.jsm" node fed from the device bank "pad", ticked by hand.
class Rig {
 public:
  explicit Rig(std::string_view text, std::uint64_t key = 7) : key_(key) {
    node_ = Node::create(key, "module.jsm", 1);
    node_.params["jsm_tabs"] = tabs_of({{"Main", std::string(text)}});
    node_.params["_automap_device_id"] = "pad";
    prepare();
  }

  void param(const std::string& name, Json value) {
    node_.params[name] = std::move(value);
    prepare();
  }
  void prepare() {
    prepared_ = PreparedParams();
    prepare_jsm_node(node_, prepared_);
  }
  void set(std::string_view pin, Signal s) { device_.set("pad", pin, s); }
  void tick(float dt = kEvalDt, bool clear = true) {
    if (clear) bus_.clear();
    eval_jsm_node(out_, prepared_, key_, device_, bus_, table_, dt);
  }
  const Signal* pin(std::string_view name) const {
    return bus_.get("collector:" + std::to_string(key_), name);
  }
  bool on(std::string_view name) const {
    const Signal* s = pin(name);
    return s != nullptr && s->as_bool();
  }
  core::BusMap& bus() { return bus_; }
  core::BusMap& device() { return device_; }
  NodeStateTable& table() { return table_; }
  const std::vector<Signal>& out() const { return out_; }
  JsmNodeState& state() { return *table_.at(key_).jsm; }
  Node& node() { return node_; }
  PreparedParams& prepared() { return prepared_; }

 private:
  std::uint64_t key_;
  Node node_;
  PreparedParams prepared_;
  core::BusMap device_;
  core::BusMap bus_;
  NodeStateTable table_;
  std::vector<Signal> out_;
};

TEST(JsmNode, ButtonsReadAndPassedThrough) {
  Rig r("S = SPACE\nE = X_A");
  r.set("btn_south", Signal::make_bool(true));
  r.set("btn_lb", Signal::make_bool(true));
  r.tick();
  EXPECT_TRUE(r.on("key_space"));
  EXPECT_FALSE(r.on("btn_south"));  // read as a button: released on the way out
  EXPECT_TRUE(r.on("btn_lb"));      // passed through
  r.set("btn_south", Signal::make_bool(false));
  r.set("btn_east", Signal::make_bool(true));
  r.tick();
  EXPECT_FALSE(r.on("key_space"));
  EXPECT_TRUE(r.on("btn_south"));  // driven by E
  EXPECT_FALSE(r.on("btn_east"));
}

TEST(JsmNode, DpadComposition) {
  Rig r("UP = SPACE\nS = X_UP\nE = X_DOWN");
  r.set("dpad_y", Signal::make_float(-1.0f));
  r.set("dpad_down", Signal::make_bool(true));
  r.tick();
  // Only the up half is taken: pressing down still passes through.
  ASSERT_NE(r.pin("dpad_y"), nullptr);
  EXPECT_EQ(r.pin("dpad_y")->as_f32(), -1.0f);
  r.set("dpad_y", Signal::make_float(0.0f));
  r.set("dpad_down", Signal::make_bool(false));
  r.set("btn_south", Signal::make_bool(true));
  r.set("btn_east", Signal::make_bool(true));
  r.tick();
  EXPECT_EQ(r.pin("dpad_y")->as_f32(), 0.0f);  // up and down at once
  r.set("btn_east", Signal::make_bool(false));
  r.tick();
  EXPECT_EQ(r.pin("dpad_y")->as_f32(), 1.0f);
  EXPECT_EQ(r.pin("dpad")->vec2_value(), (core::Vec2{0.0f, 1.0f}));
}

TEST(JsmNode, StrictModeReleasesEverything) {
  Rig r("S = SPACE");
  r.param("jsm_strict", true);
  r.set("btn_lb", Signal::make_bool(true));
  r.device().set("pad", "midi:cc:1:7", Signal::make_float(0.7f));
  r.tick();
  EXPECT_FALSE(r.on("btn_lb"));
  ASSERT_NE(r.pin("midi:cc:1:7"), nullptr);
  EXPECT_EQ(r.pin("midi:cc:1:7")->as_f32(), 0.0f);
}

// MIDI inputs come from the collector bank first, then from the device bank where the collector
// has none; they pass through, or the strict mode writes each at its zero.
TEST(JsmNode, MidiInputsOfBothBanks) {
  struct Case {
    bool strict;
    float cc7;
    float cc8;
  };
  for (const Case& c : {Case{false, 0.3f, 0.5f}, Case{true, 0.0f, 0.0f}}) {
    SCOPED_TRACE(c.strict ? "strict" : "pass-through");
    Rig r("S = SPACE");
    r.param("_automap_collector_id", "remap:1");
    r.param("jsm_strict", c.strict);
    r.device().set("pad", "midi:cc:1:7", Signal::make_float(0.9f));
    r.device().set("pad", "midi:cc:1:8", Signal::make_float(0.5f));
    for (int i = 0; i < 3; ++i) {
      r.bus().clear();
      r.bus().set("remap:1", "midi:cc:1:7", Signal::make_float(0.3f));
      r.tick(kEvalDt, false);
      ASSERT_NE(r.pin("midi:cc:1:7"), nullptr);
      ASSERT_NE(r.pin("midi:cc:1:8"), nullptr);
      EXPECT_FLOAT_EQ(r.pin("midi:cc:1:7")->as_f32(), c.cc7);
      EXPECT_FLOAT_EQ(r.pin("midi:cc:1:8")->as_f32(), c.cc8);
    }
  }
}

// A MIDI key reads its pin by the ids kept for it: the collector's value over the device's, and
// found again when a bus's tables change.
TEST(JsmNode, MidiKeysReadTheCollectorFirst) {
  Rig r("MIDI_CC7 = SPACE");
  r.param("_automap_collector_id", "remap:1");
  r.tick();
  std::string pin;
  for (const std::string& p : r.state().program->key_pins) {
    if (p.starts_with("midi:")) pin = p;
  }
  ASSERT_FALSE(pin.empty());
  const auto tick = [&](std::optional<float> collector) {
    r.bus().clear();
    if (collector) r.bus().set("remap:1", pin, Signal::make_float(*collector));
    r.tick(kEvalDt, false);
    return r.on("key_space");
  };
  EXPECT_FALSE(tick(std::nullopt));
  r.set(pin, Signal::make_float(1.0f));
  EXPECT_TRUE(tick(std::nullopt)) << "the device's value";
  EXPECT_FALSE(tick(0.0f)) << "the collector's value first";
  EXPECT_TRUE(tick(std::nullopt));
  r.set("midi:cc:9:99", Signal::make_float(0.5f));  // the device bus's tables change
  r.bus().pin_index("midi:cc:9:98");                // and the node bus's
  EXPECT_TRUE(tick(std::nullopt));
  EXPECT_FALSE(tick(0.0f));
  r.set(pin, Signal::make_float(0.0f));
  EXPECT_TRUE(tick(1.0f));
  EXPECT_FALSE(tick(std::nullopt));
}

TEST(JsmNode, TabSelectionAndStaticFlag) {
  Rig r("S = A");
  r.param("jsm_tabs", tabs_of({{"One", "S = A"}, {"Two", "S = B"}, {"Three", "S = C"}}));
  r.param("jsm_active_tab", 7);
  r.set("btn_south", Signal::make_bool(true));
  r.tick();
  EXPECT_TRUE(r.on("key_a"));
  // Without the static flag an edit recompiles on the next tick.
  r.param("jsm_active_tab", 1);
  r.tick();
  EXPECT_TRUE(r.on("key_b"));
  EXPECT_FALSE(r.on("key_a"));  // written released from then on

  Rig frozen("S = A");
  frozen.param("_pivora_static_jsm", true);
  frozen.set("btn_south", Signal::make_bool(true));
  frozen.tick();
  frozen.param("jsm_tabs", tabs_of({{"Main", "S = B"}}));
  frozen.tick();
  EXPECT_TRUE(frozen.on("key_a"));
  EXPECT_FALSE(frozen.on("key_b"));

  Rig empty("");
  empty.param("jsm_tabs", Json::array());
  empty.tick();
  EXPECT_TRUE(empty.state().program->program.lines.empty());
}

// The parameters read leniently: a value of the wrong kind, a NaN or a text matching no choice
// takes the default.
TEST(JsmNode, PrepareReadsItsParametersLeniently) {
  const Json two_tabs = tabs_of({{"One", "S = A"}, {"Two", "S = B"}});
  struct Case {
    const char* name;
    Json params;
    std::string active;
    bool strict;
    std::string feedback_bank;
    std::optional<jsm::CalibrationParams::Measure> measure;
    bool stick_output;
  };
  const Json nan = std::numeric_limits<double>::quiet_NaN();
  using M = jsm::CalibrationParams::Measure;
  const Case cases[] = {
      {"defaults", Json::object(), "", false, "", std::nullopt, false},
      {"set",
       {{"jsm_active_tab", 1},
        {"jsm_strict", true},
        {"_jsm_dest_dev", "pad"},
        {"cal_measure", "pitch"},
        {"cal_output", "stick"}},
       "Two",
       true,
       "feedback_override:pad",
       M::Pitch,
       true},
      {"wrong kinds",
       {{"jsm_active_tab", 1.0},
        {"jsm_strict", "true"},
        {"_jsm_dest_dev", 3},
        {"cal_measure", true},
        {"cal_output", "stick"}},
       "One",
       false,
       "",
       std::nullopt,
       false},
      {"out of range",
       {{"jsm_active_tab", 2}, {"cal_measure", "roll"}},
       "One",
       false,
       "",
       std::nullopt,
       false},
      {"NaN and unknown texts",
       {{"jsm_active_tab", nan}, {"cal_measure", "yaw"}, {"cal_output", "Stick"}},
       "One",
       false,
       "",
       M::Yaw,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node = Node::create(1, "module.jsm", 1);
    for (const auto& [key, value] : c.params.items()) node.params[key] = value;
    if (c.name != std::string("defaults")) node.params["jsm_tabs"] = two_tabs;
    PreparedParams prepared;
    prepare_jsm_node(node, prepared);
    const JsmNodeParams& p = *prepared.get<JsmNodeParams>();
    EXPECT_EQ(p.tabs->active, c.active);
    EXPECT_EQ(p.strict, c.strict);
    EXPECT_EQ(p.feedback_bank, c.feedback_bank);
    ASSERT_EQ(p.calibration.has_value(), c.measure.has_value());
    if (c.measure) {
      EXPECT_EQ(p.calibration->measure, *c.measure);
      EXPECT_EQ(p.calibration->stick_output, c.stick_output);
    }
  }
  // A tab entry that is no object is a tab without name or text.
  Node node = Node::create(1, "module.jsm", 1);
  node.params["jsm_tabs"] = Json::array({"text", Json{{"name", "N"}, {"text", 5}}});
  PreparedParams prepared;
  prepare_jsm_node(node, prepared);
  const jsm::JsmTabs& tabs = *prepared.get<JsmNodeParams>()->tabs;
  ASSERT_EQ(tabs.tabs.size(), 2u);
  EXPECT_EQ(tabs.tabs[0].name, "");
  EXPECT_EQ(tabs.tabs[1].name, "N");
  EXPECT_EQ(tabs.tabs[1].text, "");
}

TEST(JsmNode, TabSwitchKeepsAHeldButtonOnTheOldProgram) {
  Rig r("");
  r.param("jsm_tabs", tabs_of({{"One", "S = A\nE = \"two.txt\""}, {"Two", "S = B\nN = C"}}));
  r.set("btn_south", Signal::make_bool(true));
  r.tick();
  EXPECT_TRUE(r.on("key_a"));
  r.set("btn_east", Signal::make_bool(true));
  r.tick();
  EXPECT_EQ(r.state().current_tab, "Two");
  ASSERT_EQ(r.state().retired.size(), 1u);
  r.set("btn_east", Signal::make_bool(false));
  r.tick();
  EXPECT_TRUE(r.on("key_a"));  // still served by the old program
  EXPECT_FALSE(r.on("key_b"));
  r.set("btn_south", Signal::make_bool(false));
  r.tick();
  EXPECT_FALSE(r.on("key_a"));
  EXPECT_TRUE(r.state().retired.empty());
  r.set("btn_south", Signal::make_bool(true));
  r.tick();
  EXPECT_TRUE(r.on("key_b"));
  EXPECT_FALSE(r.on("key_a"));
}

// Tabs switched to again take their program from the same tab set; an edited set compiles the
// edited texts.
TEST(JsmNode, TabSwitchesFollowAnEditedTabSet) {
  Rig r("");
  auto tabs = [](const std::string& two) {
    return tabs_of({{"One", "S = A\nE = \"two.txt\""}, {"Two", two + "\nE = \"one.txt\""}});
  };
  auto press = [&](std::string_view pin) {
    r.set(pin, Signal::make_bool(true));
    r.tick();
    const bool a = r.on("key_a"), b = r.on("key_b"), c = r.on("key_c");
    r.set(pin, Signal::make_bool(false));
    r.tick();
    return std::string(a ? "a" : "") + (b ? "b" : "") + (c ? "c" : "");
  };
  r.param("jsm_tabs", tabs("S = B"));
  r.tick();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(press("btn_south"), "a");
    press("btn_east");
    EXPECT_EQ(r.state().current_tab, "Two");
    EXPECT_EQ(press("btn_south"), "b");
    press("btn_east");
    EXPECT_EQ(r.state().current_tab, "One");
  }
  r.param("jsm_tabs", tabs("S = C"));
  EXPECT_EQ(press("btn_south"), "a");
  press("btn_east");
  EXPECT_EQ(r.state().current_tab, "Two");
  EXPECT_EQ(press("btn_south"), "c");
}

// What the program reads is marked consumed on the node's bank: the pins its keys read and, for
// a direction, its axis and the pin that holds both axes.
TEST(JsmNode, ReadPinsAreMarkedConsumed) {
  Rig r("S = A\nUP = B\nMIDI_CC7 = C");
  r.tick();
  std::vector<std::string> marked = {"btn_south", "dpad_up", "dpad_y", "dpad"};
  for (const std::string& p : r.state().program->read_set) {
    if (p.starts_with("midi:")) marked.push_back(p);
  }
  ASSERT_GT(marked.size(), 4u);  // a pin outside the device's own
  for (const std::string& pin : marked) {
    const Signal* mark = r.pin("__consumed__:" + pin);
    ASSERT_NE(mark, nullptr) << pin;
    EXPECT_EQ(mark->as_f32(), 1.0f) << pin;
  }
  EXPECT_EQ(r.pin("__consumed__:btn_east"), nullptr);
  EXPECT_EQ(r.pin("__consumed__:dpad_x"), nullptr);
}

// A reset, and a switch back to a tab that ran before, run the tab's program as built the first
// time: it maps exactly as the program a fresh node builds for the same tab set.
TEST(JsmNode, ResetsAndSwitchesBackRunTheProgramAFreshNodeBuilds) {
  const Json tabs = tabs_of({{"One", "S = A\nE = \"two.txt\"\nN = \"RESET_MAPPINGS\"\nW = X_B"},
                             {"Two", "S = B\nE = \"one.txt\""}});
  Rig used("");
  used.param("jsm_tabs", tabs);
  used.tick();
  const JsmRunProgram* first = used.state().program.get();
  // Held, the reset is asked for on every tick; then to Two and back.
  used.set("btn_north", Signal::make_bool(true));
  for (int i = 0; i < 3; ++i) used.tick();
  EXPECT_EQ(used.state().program.get(), first);
  used.set("btn_north", Signal::make_bool(false));
  used.tick();
  for (int i = 0; i < 2; ++i) {
    used.set("btn_east", Signal::make_bool(true));
    used.tick();
    used.set("btn_east", Signal::make_bool(false));
    used.tick();
  }
  EXPECT_EQ(used.state().current_tab, "One");
  EXPECT_EQ(used.state().program.get(), first);
  for (int i = 0; i < 8; ++i) used.tick();
  ASSERT_TRUE(used.state().retired.empty());

  Rig fresh("");
  fresh.param("jsm_tabs", tabs);
  fresh.tick();
  const JsmRunProgram& a = *used.state().program;
  const JsmRunProgram& b = *fresh.state().program;
  EXPECT_EQ(a.program.bindings, b.program.bindings);
  EXPECT_EQ(a.bind.keys, b.bind.keys);
  EXPECT_EQ(a.bind.outputs, b.bind.outputs);
  EXPECT_EQ(a.key_pins, b.key_pins);
  EXPECT_EQ(a.read_set, b.read_set);
  EXPECT_EQ(a.analog, b.analog);
  EXPECT_EQ(a.node_outputs.size(), b.node_outputs.size());
  for (std::size_t o = 0; o < a.node_outputs.size(); ++o) {
    if (a.node_outputs[o] == jsm::kNoKey || b.node_outputs[o] == jsm::kNoKey) {
      EXPECT_EQ(a.node_outputs[o], b.node_outputs[o]);
      continue;
    }
    EXPECT_EQ(used.state().outputs[a.node_outputs[o]].name,
              fresh.state().outputs[b.node_outputs[o]].name);
  }
  // The same presses map the same way on both nodes, pass-through included.
  for (const char* pin : {"btn_south", "btn_west", "btn_lb"}) {
    for (Rig* r : {&used, &fresh}) {
      r->set(pin, Signal::make_bool(true));
      r->tick();
    }
    for (const char* out : {"key_a", "key_b", "btn_lb", "btn_south", "btn_west"}) {
      EXPECT_EQ(used.on(out), fresh.on(out)) << pin << " " << out;
    }
    EXPECT_EQ(used.on("key_a"), std::string_view(pin) == "btn_south");
    for (Rig* r : {&used, &fresh}) r->set(pin, Signal::make_bool(false));
  }
}

TEST(JsmNode, MouseMoveOnlyWhenSomethingAims) {
  Rig quiet(
      "GYRO_SENS = 0\nLEFT_STICK_MODE = NO_MOUSE\nRIGHT_STICK_MODE = NO_MOUSE\n"
      "MOTION_STICK_MODE = NO_MOUSE\nTOUCH_STICK_MODE = NO_MOUSE\nTOUCHPAD_MODE = GRID_AND_STICK");
  quiet.tick();
  EXPECT_EQ(quiet.pin("mouse_move"), nullptr);
  Rig mouse(
      "GYRO_SENS = 0\nLEFT_STICK_MODE = NO_MOUSE\nRIGHT_STICK_MODE = NO_MOUSE\n"
      "MOTION_STICK_MODE = NO_MOUSE\nTOUCH_STICK_MODE = NO_MOUSE\nTOUCHPAD_MODE = MOUSE");
  mouse.tick();
  EXPECT_NE(mouse.pin("mouse_move"), nullptr);
  Rig gyro("GYRO_SENS = 2\nREAL_WORLD_CALIBRATION = 10");
  gyro.set("gyro_y", Signal::make_float(0.05f));  // 100 degrees per second
  for (int i = 0; i < 10; ++i) gyro.tick();
  ASSERT_NE(gyro.pin("mouse_move"), nullptr);
  // 100 degrees per second at sensitivity 2 and 10 counts per degree, for 1/128 s.
  EXPECT_NEAR(gyro.pin("mouse_move")->vec2_value().y, 15.625f, 1e-3f);
}

TEST(JsmNode, MacroPinsBetweenTwoNodes) {
  core::BusMap device;
  core::BusMap bus;
  NodeStateTable table;
  std::vector<Signal> out;
  auto make = [](std::uint64_t id, const std::string& text) {
    Node n = Node::create(id, "module.jsm", 2);
    n.params["jsm_tabs"] = tabs_of({{"Main", text}});
    n.params["_automap_device_id"] = "pad";
    n.params["_macro_ports"] = Json::array({Json{{"name", "Pedal"}, {"pin", "macro:0000002a"}}});
    n.params["jsm_macros"] =
        Json::array({Json{{"id", "0000002a"}, {"name", "Pedal"}, {"type", "float"}}});
    n.params["jsm_macro_outs"] = Json::array({"macro:0000002a"});
    PreparedParams p;
    prepare_jsm_node(n, p);
    return p;
  };
  const PreparedParams a = make(1, "S = @Pedal");
  const PreparedParams b = make(2, "LEFT_TRIGGER = @Pedal\nZL_MODE = NO_SKIP\nZL = @Pedal");
  device.set("pad", "btn_south", Signal::make_bool(true));
  device.set("pad", "left_trigger", Signal::make_float(0.4f));
  eval_jsm_node(out, a, 1, device, bus, table, kEvalDt);
  eval_jsm_node(out, b, 2, device, bus, table, kEvalDt);
  const Signal* m = bus.get("macro", "macro:0000002a");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->as_bool());  // the full press of node 1 outweighs the other
  ASSERT_EQ(out.size(), 2u + 8u);
  EXPECT_EQ(out[0], Signal::empty());
  EXPECT_TRUE(out[1].is_float());
  EXPECT_EQ(out[1].as_f32(), 1.0f);
}

TEST(JsmNode, CalibrationMeasuring) {
  Rig r("VIRTUAL_STICK_CALIBRATION = 360");
  r.param("cal_measure", "yaw");
  r.param("cal_output", "stick");
  r.set("gyro_z", Signal::make_float(180.0f / 2000.0f));
  r.set("left_stick", Signal::make_vec2(0.3f, 0.2f));
  r.tick();
  // The stick output shows 180 of 360 degrees per second; the left stick is blanked.
  ASSERT_NE(r.pin("right_stick"), nullptr);
  EXPECT_NEAR(r.pin("right_stick")->vec2_value().x, 0.5f, 1e-5f);
  EXPECT_EQ(r.pin("left_stick")->vec2_value(), (core::Vec2{0.0f, 0.0f}));
  EXPECT_EQ(r.pin("mouse_move")->vec2_value(), (core::Vec2{0.0f, 0.0f}));
  const std::size_t n = r.out().size();
  EXPECT_NEAR(r.out()[n - 7].as_f32(), 0.5f, 1e-5f);  // largest measure
  EXPECT_NEAR(r.out()[n - 8].as_f32(), 180.0f * kEvalDt, 1e-4f);
  r.param("cal_measure", "pitch");
  r.tick();
  EXPECT_EQ(r.out()[n - 8].as_f32(), 0.0f);  // a new measure starts from zero
  r.param("cal_measure", "Yaw");
  r.set("gyro_y", Signal::make_float(0.1f));
  r.tick();
  EXPECT_EQ(r.out()[n - 8].as_f32(), 0.0f);  // nothing measured, the values stay
  EXPECT_NE(r.pin("left_stick")->vec2_value(), (core::Vec2{0.0f, 0.0f}));
}

// A chord's stick mode changes what the node takes over of its input only when it takes another
// pin: a mode that takes the same stick keeps the claims as they were; one that takes the other
// stick stops its pass-through while the chord is held.
TEST(JsmNode, ChordStickModesTakeOverTheirStick) {
  Rig r("RIGHT_STICK_MODE = AIM\nL,RIGHT_STICK_MODE = FLICK\nR,LEFT_STICK_MODE = AIM");
  const core::Vec2 left{0.3f, 0.2f};
  r.set("left_stick", Signal::make_vec2(left.x, left.y));
  r.set("right_stick", Signal::make_vec2(0.4f, 0.1f));
  const auto left_passed = [&] {
    const Signal* s = r.pin("left_stick");
    return s != nullptr && s->vec2_value() == left;
  };
  const auto right_passed = [&] {
    const Signal* s = r.pin("right_stick");
    return s != nullptr && s->vec2_value() == core::Vec2{0.4f, 0.1f};
  };
  r.tick();
  EXPECT_TRUE(left_passed());
  EXPECT_FALSE(right_passed());
  const std::uint64_t claims = r.state().claims_version;
  r.set("btn_lb", Signal::make_bool(true));
  for (int i = 0; i < 2; ++i) {
    r.tick();
    EXPECT_EQ(r.state().claims_version, claims);
    EXPECT_TRUE(left_passed());
    EXPECT_FALSE(right_passed());
  }
  // The other chord, held: the left stick is taken from the tick its mode changed on.
  r.set("btn_lb", Signal::make_bool(false));
  r.set("btn_rb", Signal::make_bool(true));
  for (int i = 0; i < 3; ++i) r.tick();
  EXPECT_EQ(r.state().analog.sticks[0].mode.code, jsm::JsmStickModeCode::Aim);
  EXPECT_NE(r.state().claims_version, claims);
  EXPECT_FALSE(left_passed());
  EXPECT_NE(r.pin("__consumed__:left_stick"), nullptr);
}

TEST(JsmNode, StickTurnRatePicksUpTheOtherStickAtOnce) {
  StickTurnTracker t;
  EXPECT_EQ(jsm::stick_turn_rate(t, {0.0f, 0.0f}, {0.0f, 1.0f}, 0.01f), 0.0f);
  // The right stick lets go; in the tick its 0.06 s run out the left one is picked up.
  for (int i = 0; i < 5; ++i) jsm::stick_turn_rate(t, {1.0f, 0.0f}, {0.0f, 0.0f}, 0.01f);
  EXPECT_EQ(t.tracked_index, 1);
  jsm::stick_turn_rate(t, {1.0f, 0.0f}, {0.0f, 0.0f}, 0.02f);
  EXPECT_EQ(t.mode, 1);
  EXPECT_EQ(t.tracked_index, 0);
  // A full circle hands out 360 degrees in total.
  StickTurnTracker c;
  float total = 0.0f;
  for (int i = 0; i <= 360; ++i) {
    const float a = static_cast<float>(i) * 3.14159265f / 180.0f;
    total += jsm::stick_turn_rate(c, {0.0f, 0.0f}, {std::sin(a), std::cos(a)}, 0.001f) * 0.001f;
  }
  for (int i = 0; i < 100; ++i) total += jsm::stick_turn_rate(c, {}, {0.0f, 1.0f}, 0.001f) * 0.001f;
  EXPECT_NEAR(total, 360.0f, 0.5f);
}

TEST(JsmNode, ChordStickModeLatchesUntilRest) {
  Rig r("RIGHT_STICK_MODE = NO_MOUSE\nZL,RIGHT_STICK_MODE = FLICK");
  r.set("right_stick", Signal::make_vec2(0.0f, 0.9f));
  r.set("btn_lb", Signal::make_bool(false));
  r.set("left_trigger", Signal::make_float(1.0f));
  for (int i = 0; i < 30; ++i) r.tick();  // the flick plays out while ZL is held
  EXPECT_TRUE(r.state().analog.sticks[1].latch);
  EXPECT_EQ(r.state().analog.sticks[1].mode.code, jsm::JsmStickModeCode::Flick);
  r.set("left_trigger", Signal::make_float(0.0f));
  for (int i = 0; i < 3; ++i) r.tick();
  // Released away from rest: the stick does nothing until it is centred.
  EXPECT_EQ(r.state().analog.sticks[1].mode.code, jsm::JsmStickModeCode::Latched);
  r.set("right_stick", Signal::make_vec2(0.0f, 0.0f));
  for (int i = 0; i < 3; ++i) r.tick();
  EXPECT_FALSE(r.state().analog.sticks[1].latch);
  EXPECT_EQ(r.state().analog.sticks[1].mode.code, jsm::JsmStickModeCode::NoMouse);
}

// The output bank and pins are written by ids kept from earlier ticks: they must follow a bus
// whose tables changed or that was replaced.
TEST(JsmNode, OutputIdsFollowTheBus) {
  Rig r("S = SPACE\nE = X_A\nN = X_UP");
  r.set("btn_south", Signal::make_bool(true));
  r.tick();
  EXPECT_TRUE(r.on("key_space"));
  // New names on the bus between ticks.
  for (int i = 0; i < 50; ++i)
    r.bus().set("other:" + std::to_string(i), "x" + std::to_string(i), Signal::make_float(1.0f));
  r.tick(kEvalDt, false);
  EXPECT_TRUE(r.on("key_space"));
  EXPECT_FALSE(r.on("btn_south"));
  // A bus of its own, as after a reset.
  r.bus() = core::BusMap();
  r.bus().set("first", "pin", Signal::make_float(1.0f));
  r.set("btn_east", Signal::make_bool(true));
  r.set("btn_north", Signal::make_bool(true));
  r.tick(kEvalDt, false);
  EXPECT_TRUE(r.on("key_space"));
  EXPECT_TRUE(r.on("btn_south"));
  EXPECT_EQ(r.pin("dpad")->vec2_value(), (core::Vec2{0.0f, 1.0f}));
  EXPECT_EQ(r.bus().get("first", "pin")->as_f32(), 1.0f);
}

// The feedback pins are written by ids kept from tick to tick: a binding's rumble lengthens their
// list, and a new prepared record moves them to another bank.
TEST(JsmNode, FeedbackPinsFollowTheirListAndBank) {
  Rig r("LIGHT_BAR = xFF0000\nN = BIG_RUMBLE");
  r.param("_jsm_dest_dev", "pad");
  auto feedback = [&r](std::string_view dev, std::string_view pin) {
    return r.bus().get("feedback_override:" + std::string(dev), pin);
  };
  r.tick();
  ASSERT_NE(feedback("pad", "lightbar_r"), nullptr);
  EXPECT_EQ(feedback("pad", "lightbar_r")->as_f32(), 1.0f);
  EXPECT_EQ(feedback("pad", "rumble_strong"), nullptr);
  r.set("btn_north", Signal::make_bool(true));
  r.tick();
  ASSERT_NE(feedback("pad", "rumble_strong"), nullptr);
  EXPECT_GT(feedback("pad", "rumble_strong")->as_f32(), 0.0f);
  EXPECT_EQ(feedback("pad", "lightbar_r")->as_f32(), 1.0f);
  r.param("_jsm_dest_dev", "other");
  r.tick();
  EXPECT_EQ(feedback("pad", "lightbar_r"), nullptr);
  ASSERT_NE(feedback("other", "lightbar_r"), nullptr);
  EXPECT_EQ(feedback("other", "lightbar_r")->as_f32(), 1.0f);
}

// A MIDI source's pin follows its setting when a tab switch changes it.
TEST(JsmNode, MidiSourcePinFollowsATabSwitch) {
  Rig r("");
  r.param("jsm_tabs",
          tabs_of({{"One", "LEFT_STICK_MODE = MIDI\nLEFT_MIDI_X = MIDI_CC1\nE = \"two.txt\""},
                   {"Two", "LEFT_STICK_MODE = MIDI\nLEFT_MIDI_X = MIDI_CC2"}}));
  r.set("left_stick", Signal::make_vec2(1.0f, 0.0f));
  r.tick();
  ASSERT_NE(r.pin("midi:cc:1:1"), nullptr);
  EXPECT_EQ(r.pin("midi:cc:1:1")->as_f32(), 1.0f);
  EXPECT_TRUE(r.on("__midi_out__:midi:cc:1:1"));
  r.set("btn_east", Signal::make_bool(true));
  r.tick();
  r.set("btn_east", Signal::make_bool(false));
  r.tick();
  EXPECT_EQ(r.state().current_tab, "Two");
  EXPECT_EQ(r.pin("midi:cc:1:1"), nullptr);
  ASSERT_NE(r.pin("midi:cc:1:2"), nullptr);
  EXPECT_EQ(r.pin("midi:cc:1:2")->as_f32(), 1.0f);
  EXPECT_TRUE(r.on("__midi_out__:midi:cc:1:2"));
}

TEST(JsmNode, SteadyTickAllocatesNothing) {
  Rig r(
      "GYRO_SENS = 2\nRIGHT_STICK_MODE = FLICK\nZL,GYRO_SENS = 1\nS = SPACE\nE = A B\n"
      "W,N = C\nR = FLICK_R90");
  r.set("left_trigger", Signal::make_float(1.0f));
  auto run = [&r] {
    for (int i = 0; i < 400; ++i) {
      const float t = static_cast<float>(i) * kEvalDt;
      r.set("gyro_y", Signal::make_float(0.01f * std::sin(t)));
      r.set("right_stick", Signal::make_vec2(0.9f * std::cos(t), 0.9f * std::sin(t)));
      r.set("btn_south", Signal::make_bool((i / 20) % 2 == 0));
      r.tick();
    }
  };
  run();
  const tavix::testing::AllocationCounter count;
  run();
  EXPECT_EQ(count.count(), 0u);
}

// The MIDI, feedback and strict paths write by ids kept from tick to tick as well, while the
// bindings change what they write.
TEST(JsmNode, SteadyTickAllocatesNothingOnEveryPath) {
  struct Case {
    const char* text;
    bool strict;
  };
  const Case cases[] = {
      {"MIDI_CHANNEL = 2\nS = MIDI_C4\nE = MIDI_CC7\nLEFT_STICK_MODE = MIDI\n"
       "LEFT_MIDI_X = MIDI_CC1\nLIGHT_BAR = xFF0000\nN = BIG_RUMBLE",
       false},
      {"S = SPACE\nN = BIG_RUMBLE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rig r(c.text);
    r.param("_jsm_dest_dev", "pad");
    r.param("jsm_strict", c.strict);
    auto run = [&r] {
      for (int i = 0; i < 200; ++i) {
        const bool on = (i / 20) % 2 == 0;
        r.set("btn_south", Signal::make_bool(on));
        r.set("btn_east", Signal::make_bool(!on));
        r.set("btn_north", Signal::make_bool(on));
        r.set("left_stick", Signal::make_vec2(on ? 0.8f : -0.3f, 0.1f));
        r.tick();
      }
    };
    run();
    const tavix::testing::AllocationCounter count;
    run();
    EXPECT_EQ(count.count(), 0u);
  }
}

}  // namespace
}  // namespace tavix::graph
