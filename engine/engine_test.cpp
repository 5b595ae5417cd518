// Building an engine: validation first, the rest pins, default bindings, the compiled parts and
// the profile check of profile texts.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/profile_validation.h"
#include "engine/record_names.h"
#include "records/profile_toml.h"
#include "tavix/core/pin_key.h"

namespace pivora::engine {
namespace {

// Smallest profile the tests start from: only the name is set and the rest keeps its defaults.
// RestPins shows that Engine::create accepts it, so a refusal in another test comes from the
// fields that test changed.
Profile valid_profile() {
  Profile p;
  p.name = "测试";
  return p;
}

TEST(Engine, RestPins) {
  auto engine = Engine::create(valid_profile());
  ASSERT_TRUE(engine) << engine.error().render();
  const auto& raw = engine->raw_input_map();
  // The size check and the lookup of each rest pin below work together: the lookups find missing
  // pins, the count finds extra ones.
  EXPECT_EQ(raw.size(), 54u);
  EXPECT_EQ(controller_rest_pins().size(), 54u);
  for (std::size_t i = 0; i < controller_rest_pins().size(); ++i) {
    const std::string_view pin = controller_rest_pins()[i];
    const auto it = raw.find(tavix::core::PinKeyView{kSelectedBank, pin});
    ASSERT_NE(it, raw.end()) << pin;
    // The order of controller_rest_pins() is part of the check. Indices 0 to 25 must be booleans;
    // from 26 on the pins are floats, except the two sticks, which are Vec2. A pin added among the
    // first 26 shifts this split.
    if (i < 26) {
      EXPECT_TRUE(it->second.is_bool()) << pin;
      EXPECT_FALSE(it->second.as_bool()) << pin;
    } else if (pin == "left_stick" || pin == "right_stick") {
      EXPECT_EQ(it->second.kind(), tavix::core::SignalKind::Vec2);
      EXPECT_EQ(it->second.vec2_value().x, 0.0f);
      EXPECT_EQ(it->second.vec2_value().y, 0.0f);
    } else {
      EXPECT_EQ(it->second.kind(), tavix::core::SignalKind::Float) << pin;
      EXPECT_EQ(it->second.as_f32(), 0.0f) << pin;
    }
  }
  // The pins the mapping reads were refreshed from the rest pins: nothing is pressed.
  for (const auto& [key, value] : engine->input_map()) {
    EXPECT_EQ(value.as_f32(), 0.0f) << key.pin;
    EXPECT_FALSE(value.as_bool()) << key.pin;
  }
  EXPECT_FALSE(engine->pad_state().has_value());
  EXPECT_TRUE(engine->actions().empty());
  // Without actions or bindings the action graph is not empty: it still holds one node.
  EXPECT_EQ(engine->action_graph().graph.graph.nodes().size(), 1u);
}

TEST(Engine, DefaultBindingsPerTarget) {
  // An unset `bindings` means the engine leaves gamepad_bindings unset, which is not the same as
  // an empty list. `actions` includes the one action of the profile itself, so 16 for xbox_360
  // means 15 that the engine added.
  struct Case {
    GamepadTarget target;
    std::optional<std::size_t> bindings;
    std::size_t actions;
  };
  for (const Case& c :
       {Case{GamepadTarget::none, std::nullopt, 1}, Case{GamepadTarget::xbox_360, 19, 16},
        Case{GamepadTarget::dualsense, 20, 17}}) {
    Profile p = valid_profile();
    p.virtual_gamepad = c.target;
    Action a;
    a.name = "跳";
    a.input = "south+east";
    a.output = "key:SPACE";
    p.actions = {a};
    auto engine = Engine::create(p);
    ASSERT_TRUE(engine) << engine.error().render();
    const auto& bindings = engine->profile().gamepad_bindings;
    // An ASSERT, because the size check below dereferences c.bindings whenever the engine has
    // bindings.
    ASSERT_EQ(bindings.has_value(), c.bindings.has_value());
    if (bindings) {
      EXPECT_EQ(bindings->size(), *c.bindings);
    }
    // One state per binding, and none when the list is unset. The action states and the chord
    // wait's group table must likewise match the action list in length.
    EXPECT_EQ(engine->binding_states().size(), c.bindings.value_or(0));
    EXPECT_EQ(engine->actions().size(), c.actions);
    EXPECT_EQ(engine->action_states().size(), c.actions);
    EXPECT_EQ(engine->chord_wait().action_group.size(), c.actions);
    EXPECT_EQ(engine->pad_state().has_value(), c.target != GamepadTarget::none);
  }
  // An empty list that is set stays empty.
  Profile p = valid_profile();
  p.virtual_gamepad = GamepadTarget::xbox_360;
  // Setting the optional is what keeps the defaults out: with the same target and an unset list
  // the table above expects 19 bindings.
  p.gamepad_bindings = std::vector<GamepadBinding>{};
  auto engine = Engine::create(p);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->profile().gamepad_bindings->empty());
  EXPECT_TRUE(engine->binding_states().empty());
}

TEST(Engine, FirstValidationMessageWins) {
  Profile p = valid_profile();
  // Two bad values in one profile, the deadzone and the action's input. Only the message about the
  // deadzone may come out.
  p.stick_deadzone = 2.0f;
  Action bad;
  bad.name = "x";
  bad.input = "nope";
  bad.output = "key:A";
  p.actions = {bad};
  const auto want = validate_profile(p);
  ASSERT_FALSE(want);
  const auto got = Engine::create(p);
  ASSERT_FALSE(got);
  // The first comparison holds create() to the message of validate_profile; the second fixes which
  // of the two problems is reported.
  EXPECT_EQ(got.error().render(), want.error().render());
  EXPECT_EQ(got.error().render(), "stick_deadzone must be between 0 and 0.95 (exclusive)");

  // A pad binding whose output is no pad control is refused before any builder sees it.
  Profile q = valid_profile();
  q.virtual_gamepad = GamepadTarget::xbox_360;
  GamepadBinding b;
  b.input = "south";
  b.output = "misc1";
  q.gamepad_bindings = std::vector<GamepadBinding>{b};
  EXPECT_FALSE(Engine::create(q));
}

// Two builds from one profile must agree node by node, in order, type, id, wiring and parameters.
// A builder that let addresses or unordered iteration decide the order would fail here.
TEST(Engine, SameGraphsTwice) {
  Profile p = valid_profile();
  p.virtual_gamepad = GamepadTarget::dualshock_4;
  auto a = Engine::create(p);
  auto b = Engine::create(p);
  ASSERT_TRUE(a && b);
  const auto& na = a->action_graph().graph.graph.nodes();
  const auto& nb = b->action_graph().graph.graph.nodes();
  // Asserted because the loop indexes both lists by the size of the first.
  ASSERT_EQ(na.size(), nb.size());
  for (std::size_t i = 0; i < na.size(); ++i) {
    EXPECT_EQ(na[i].type, nb[i].type);
    EXPECT_EQ(na[i].id, nb[i].id);
    EXPECT_EQ(na[i].inputs, nb[i].inputs);
    EXPECT_EQ(na[i].params, nb[i].params);
  }
  EXPECT_EQ(a->action_states().size(), b->action_states().size());
}

TEST(Engine, MotionPartsFollowTheGyroSection) {
  Profile p = valid_profile();
  p.gyro.output = GyroOutput::right_stick;
  p.gyro.counts_per_degree = 30.0f;
  p.gyro.motion.flick.stick = Stick::left;
  p.gyro.motion.flick.deadzone = 0.9f;
  p.input.deadzone_left = 0.2f;
  p.stick_mouse.speed = 1200.0f;
  MotionBinding tilt;
  // Two default motion bindings and one default turn, which must come back below as two binding
  // slots and one held flag.
  p.gyro.motion.bindings = {tilt, tilt};
  p.gyro.motion.turns = {TurnBinding{}};
  auto e = Engine::create(p);
  ASSERT_TRUE(e) << e.error().render();
  // The gyro graph feeds its aim from the stick output; the stick mouse scales by the speed.
  const auto& gyro = e->gyro_graph().graph.nodes();
  ASSERT_EQ(gyro.size(), 3u);
  // Nodes are addressed by position, so this expects node 2 to take its first input from port 1 of
  // node 1. Reordering the nodes in the builder changes these numbers even if the graph behaves
  // the same.
  EXPECT_EQ(gyro[2].binding->wiring[0][0].node, 1u);
  EXPECT_EQ(gyro[2].binding->wiring[0][0].port, 1u);
  const auto& sm = e->stick_mouse_graph().graph.nodes();
  ASSERT_EQ(sm.size(), 4u);
  // A speed of 1200 gives a scale of 0.6, worked out in float and then widened. The cast matters:
  // 0.6f as a double is not equal to the double literal 0.6.
  EXPECT_EQ(*tavix::core::find_param(sm[2].params, "scale"),
            tavix::core::Json(static_cast<double>(0.6f)));
  // The motion-aim unit reads the left stick with its own deadzone for the flick margin.
  EXPECT_EQ(e->motion_aim().settings.flick_stick, Stick::left);
  // The numerator equals 1 minus the flick deadzone of 0.9. With an effective stick deadzone of
  // 0.2 the margin would be 0.1 / 0.8 = 0.125.
  EXPECT_FLOAT_EQ(e->motion_aim().settings.flick_margin,
                  0.1f / (1.0f - effective_stick_deadzone(p, true)));
  EXPECT_EQ(e->motion_aim().settings.jsm.gyro.real_world_calibration, 30.0f);
  EXPECT_EQ(e->motion_input().processor.graph().graph.nodes().size(), 3u);
  EXPECT_EQ(e->motion_binding_slots().size(), 2u);
  EXPECT_EQ(e->turn_inputs_held().size(), 1u);
}

TEST(Engine, ParseAndCheckProfile) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string head = "schema_version = 1\nname = \"x\"\n";
  const std::vector<Case> cases = {
      {"valid", head + "virtual_gamepad = \"xbox_360\"\n", ""},
      {"valid values refused by the engine", head + "stick_deadzone = 0.97\n",
       "stick_deadzone must be between 0 and 0.95 (exclusive)"},
      {"not a profile", "name = [", "配置格式错误"},
  };
  for (const Case& c : cases) {
    const auto got = parse_and_check_profile(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().render();
      const auto read = parse_profile_toml(c.text);
      ASSERT_TRUE(read);
      // The accepted profile must equal the plain parse. This text names a target but no bindings,
      // so defaults that an engine fills into its own profile must not show up in the result.
      EXPECT_EQ(*got, *read) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      // Only the start of the message is compared, so details may follow the expected text.
      EXPECT_EQ(got.error().render().substr(0, c.error.size()), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace pivora::engine
