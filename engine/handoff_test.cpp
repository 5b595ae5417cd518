// Reconfiguration in place, the reset to a fresh state and the handoff to a fresh engine: what
// survives a change, what starts over, and that held inputs neither stick nor fire twice.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/engine.h"
#include "engine/engine_test_driver.h"
#include "engine/profile_validation.h"
#include "engine/testdata/fixture_profiles.h"
#include "records/profile_io.h"
#include "tavix/graph/modules/motion_evaluators.h"

namespace pivora::engine {
namespace {

using namespace test_driver;
using tavix::core::Signal;
using tavix::devices::InputEvent;

constexpr std::uint64_t kMs = 1'000'000;

Action handoff_action(std::string name, std::string input, std::string output,
                      Trigger trigger = Trigger::down) {
  Action a;
  a.name = std::move(name);
  a.input = std::move(input);
  a.output = std::move(output);
  a.trigger = trigger;
  a.chord_wait_ms = 0;
  return a;
}

Profile actions_profile(std::vector<Action> actions) {
  Profile p;
  p.name = "actions";
  p.actions = std::move(actions);
  return p;
}

std::int16_t stick_value(float v) {
  return static_cast<std::int16_t>(std::lround(v >= 0.0f ? v * 32767.0f : v * 32768.0f));
}

// What a change must keep when it keeps an action's state.
struct StateView {
  bool raw, active, blocked;
  std::uint64_t activations;
  std::string reason;
  bool operator==(const StateView&) const = default;
};

std::vector<StateView> states(const Engine& e) {
  std::vector<StateView> out;
  for (const ActionRuntime& r : e.action_states()) {
    out.push_back({r.raw, r.active, r.blocked, r.press.activations,
                   std::string(action_reason_name(r.reason))});
  }
  return out;
}

class Handoff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_evaluators(); }
  tavix::graph::ScopedRegistry motion_evaluators_{tavix::graph::install_motion_evaluators};
};

// --- reconfiguration
// ------------------------------------------------------------------------------

TEST_F(Handoff, AnEqualProfileKeepsEveryState) {
  Profile p = fixtures::busy_profile();
  p.gyro.enabled = true;
  Engine e = make_engine(p);
  e.map_event(InputEvent::button(0, true, 10 * kMs));
  e.map_event(InputEvent::axis(0, -20000, 20 * kMs));
  e.map_event(InputEvent::touch(0, 0, true, 0.3f, 0.4f, 30 * kMs));
  e.advance(0.01f, 40 * kMs);
  const auto before = states(e);
  const auto status = e.mapping_status();
  const ChordWaitTable wait = e.chord_wait();
  const OutputFrame frame = e.frame();
  const auto* action_nodes = e.action_graph().graph.graph.nodes().data();
  const auto* gyro_nodes = e.gyro_graph().graph.nodes().data();
  const auto* mouse_nodes = e.stick_mouse_graph().graph.nodes().data();
  const auto touches = e.touchpad().touch_points;
  const auto gyro_params = e.gyro_graph().graph.nodes()[1].params;

  ASSERT_TRUE(e.reconfigure(e.profile()));
  EXPECT_EQ(states(e), before);
  EXPECT_EQ(e.mapping_status(), status);
  EXPECT_EQ(e.chord_wait(), wait);
  EXPECT_EQ(e.frame().held_outputs, frame.held_outputs);
  EXPECT_EQ(e.frame().pad, frame.pad);
  EXPECT_EQ(e.action_graph().graph.graph.nodes().data(), action_nodes);
  EXPECT_EQ(e.gyro_graph().graph.nodes().data(), gyro_nodes);
  EXPECT_EQ(e.stick_mouse_graph().graph.nodes().data(), mouse_nodes);
  EXPECT_EQ(e.touchpad().touch_points, touches);
  EXPECT_EQ(e.gyro_graph().graph.nodes()[1].params, gyro_params);
}

TEST_F(Handoff, ChangingOneOutputGivesOnlyThatActionAFreshState) {
  Action hold = handoff_action("hold", "south", "key:A");
  Action wheel = handoff_action("wheel", "west", "wheel:up");
  Action tap = handoff_action("tap", "north", "key:T", Trigger::short_);
  Action longer = handoff_action("long", "east", "key:L", Trigger::long_);
  longer.trigger_ms = 300;
  Engine e = make_engine(actions_profile({hold, wheel, tap, longer}));
  e.map_event(InputEvent::button(0, true, 10 * kMs));  // south
  e.map_event(InputEvent::button(2, true, 20 * kMs));  // west: one notch
  e.map_event(InputEvent::button(3, true, 30 * kMs));  // north
  e.map_event(InputEvent::button(1, true, 40 * kMs));  // east
  e.reevaluate(500 * kMs);                             // the long press fires
  ASSERT_EQ(e.mapping_status()[3].reason, "active");
  const auto before = states(e);

  Profile p = e.profile();
  p.actions[0].output = "key:B";
  p.actions[1].output = "wheel:down";
  p.actions[2].output = "key:U";
  ASSERT_TRUE(e.reconfigure(p));
  const OutputFrame& f = e.frame();
  // The held action goes on with its new output and no new press; the wheel sends no notch.
  EXPECT_EQ(f.held_outputs, (std::vector<std::string>{"key:B", "key:L"}));
  EXPECT_EQ(f.scroll_y, 0);
  EXPECT_TRUE(e.action_states()[0].active);
  EXPECT_EQ(e.action_states()[0].press.activations, 1u);
  // The timed action stays silent until its chord is released.
  EXPECT_EQ(e.mapping_status()[2].reason, "blocked");
  // The long press elsewhere survives untouched.
  EXPECT_EQ(states(e)[3], before[3]);
  e.map_event(InputEvent::button(3, false, 600 * kMs));
  e.map_event(InputEvent::button(3, true, 700 * kMs));
  e.map_event(InputEvent::button(3, false, 750 * kMs));
  EXPECT_EQ(e.mapping_status()[2].reason, "active");
  EXPECT_EQ(e.frame().held_outputs, (std::vector<std::string>{"key:B", "key:L", "key:U"}));
}

// Notches stay in an action's state only for the call that made them: a later call clears them,
// and a new profile taking the state over carries none into its first frame, however the actions
// were ordered or rebuilt before.
TEST_F(Handoff, WheelNotchesOfAnEarlierCallAreNotCarried) {
  Action wheel = handoff_action("wheel", "west", "wheel:up");
  wheel.repeat_ms = 100;
  Action key = handoff_action("key", "south", "key:A");
  Engine e = make_engine(actions_profile({key, wheel}));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::uint64_t t = (1000 + 1000 * static_cast<std::uint64_t>(round)) * kMs;
    e.map_event(InputEvent::button(2, true, t));  // west: one notch
    ASSERT_EQ(e.frame().scroll_y, 1);
    ASSERT_EQ(e.action_states()[1].wheel_y, 1);
    EXPECT_EQ(e.advance(0.01f, t + 10 * kMs).scroll_y, 0);
    EXPECT_EQ(e.action_states()[1].wheel_y, 0);
    e.map_event(InputEvent::button(2, false, t + 20 * kMs));
    // The states rebuilt and reordered: the wheel's state moves to the front.
    Profile p = e.profile();
    std::swap(p.actions[0], p.actions[1]);
    ASSERT_TRUE(e.reconfigure(p));
    EXPECT_EQ(e.frame().scroll_y, 0);
    e.map_event(InputEvent::button(2, true, t + 30 * kMs));
    ASSERT_EQ(e.frame().scroll_y, 1);
    EXPECT_EQ(e.advance(0.01f, t + 40 * kMs).scroll_y, 0);
    e.map_event(InputEvent::button(2, false, t + 50 * kMs));
    p = e.profile();
    std::swap(p.actions[0], p.actions[1]);
    ASSERT_TRUE(e.reconfigure(p));
    EXPECT_EQ(e.frame().scroll_y, 0);
    EXPECT_EQ(e.action_states()[0].wheel_y, 0);
    EXPECT_EQ(e.action_states()[1].wheel_y, 0);
  }
}

TEST_F(Handoff, StickDeadzoneRebuildsTheActionsAndKeepsTheirStates) {
  Engine e = make_engine(actions_profile(
      {handoff_action("a", "south", "key:A"), handoff_action("b", "east", "key:B")}));
  e.map_event(InputEvent::button(0, true, 10 * kMs));
  e.map_event(InputEvent::button(0, false, 20 * kMs));
  e.map_event(InputEvent::button(1, true, 30 * kMs));
  const auto before = states(e);
  const auto* nodes = e.action_graph().graph.graph.nodes().data();
  const auto* timings = e.action_graph().timings.data();
  Profile p = e.profile();
  p.stick_deadzone = 0.3f;
  ASSERT_TRUE(e.reconfigure(p));
  // The actions are worked out again; the chord graph's nodes do not depend on the deadzone, so
  // its graph is taken back as it was compiled.
  EXPECT_NE(e.action_graph().timings.data(), timings);
  EXPECT_EQ(e.action_graph().graph.graph.nodes().data(), nodes);
  EXPECT_EQ(states(e), before);
  EXPECT_EQ(e.frame().held_outputs, (std::vector<std::string>{"key:B"}));
}

TEST_F(Handoff, DirectionsAndSupersetsDecideWhichStatesStartOver) {
  const std::vector<Action> list = {handoff_action("up", "left_stick_up", "key:U"),
                                    handoff_action("right", "right_stick_right", "key:R"),
                                    handoff_action("south", "south", "key:S"),
                                    handoff_action("west", "west", "key:W")};
  // Every action has fired once, so a kept state still counts its press.
  auto fired_once = [&] {
    Engine e = make_engine(actions_profile(list));
    std::uint64_t t = 10 * kMs;
    for (std::uint8_t axis : {std::uint8_t{1}, std::uint8_t{2}}) {
      e.map_event(InputEvent::axis(axis, axis == 1 ? -32768 : 32767, t += kMs));
      e.map_event(InputEvent::axis(axis, 0, t += kMs));
    }
    for (std::uint8_t b : {std::uint8_t{0}, std::uint8_t{2}}) {
      e.map_event(InputEvent::button(b, true, t += kMs));
      e.map_event(InputEvent::button(b, false, t += kMs));
    }
    for (const ActionRuntime& r : e.action_states()) EXPECT_EQ(r.press.activations, 1u);
    return e;
  };
  auto kept = [](const Engine& e) {
    std::vector<bool> out;
    for (const ActionRuntime& r : e.action_states()) out.push_back(r.press.activations == 1);
    return out;
  };

  Engine dirs = fired_once();
  Profile p = dirs.profile();
  p.input.lstick_directions = StickDirections::eight_way;
  ASSERT_TRUE(dirs.reconfigure(p));
  EXPECT_EQ(kept(dirs), (std::vector<bool>{false, true, true, true}));

  // A longer chord containing "south" changes its superset list; an unrelated action does not.
  Engine chords = fired_once();
  p = chords.profile();
  p.actions.push_back(handoff_action("both", "south+east", "key:X"));
  p.actions.push_back(handoff_action("other", "north", "key:N"));
  ASSERT_TRUE(chords.reconfigure(p));
  EXPECT_EQ(kept(chords), (std::vector<bool>{true, true, false, true, false, false}));
}

TEST_F(Handoff, RefusalsLeaveTheEngineAsItWas) {
  Profile p = fixtures::busy_profile();
  Engine e = make_engine(p);
  e.map_event(InputEvent::button(0, true, 10 * kMs));
  e.map_event(InputEvent::axis(4, 30000, 20 * kMs));
  const auto status = e.mapping_status();
  const OutputFrame frame = e.frame();
  const graph::InputSamples pins = e.input_map();
  const Profile profile = e.profile();

  Profile other_pad = p;
  other_pad.virtual_gamepad = GamepadTarget::dualshock_4;
  other_pad.gamepad_bindings.reset();
  Profile invalid = p;
  invalid.actions[0].input = "no_such_input";
  Profile bad_filter = p;
  FilterConfig filter;
  filter.id = "broken";
  filter.source = "this is not a script (";
  filter.enabled = true;
  bad_filter.gyro.motion.custom_filters.push_back(filter);
  struct Case {
    const char* what;
    const Profile& profile;
    std::optional<std::string> text;
  };
  const Case cases[] = {{"other pad", other_pad, "配置层不能改变虚拟输出设备"},
                        {"invalid", invalid, std::nullopt},
                        {"filter", bad_filter, std::nullopt}};
  for (const Case& c : cases) {
    const Check got = e.reconfigure(c.profile);
    ASSERT_FALSE(got) << c.what;
    if (c.text) {
      EXPECT_EQ(got.error().message, *c.text);
    }
    EXPECT_EQ(e.profile(), profile) << c.what;
    EXPECT_EQ(e.mapping_status(), status) << c.what;
    EXPECT_EQ(e.frame().held_outputs, frame.held_outputs) << c.what;
    EXPECT_EQ(e.frame().pad, frame.pad) << c.what;
    EXPECT_EQ(e.input_map().size(), pins.size()) << c.what;
    for (const auto& [key, value] : pins) {
      const auto it = e.input_map().find(key.view());
      ASSERT_NE(it, e.input_map().end()) << key.pin;
      EXPECT_EQ(it->second, value) << c.what << " " << key.pin;
    }
  }
}

// A chain of changes, each validated against the profile held, is taken or refused exactly as
// the validation of its profile alone decides: the size count the engine keeps follows every
// change taken and no change refused, up to the size limit and one byte over it.
TEST_F(Handoff, AChainOfChangesIsValidatedAsEachProfileAlone) {
  const auto of_size = [](std::size_t bytes, std::string output) {
    Profile p = actions_profile({handoff_action("", "south", std::move(output))});
    const std::size_t empty = codec::RecordIo<Profile>::to_json_text(p).size();
    p.actions[0].name.assign(bytes - empty, 'a');
    return p;
  };
  const Profile small = actions_profile({handoff_action("hold", "south", "key:A")});
  const Profile exact = of_size(kMaxProfileJsonBytes, "key:A");
  const Profile over = of_size(kMaxProfileJsonBytes + 1, "key:A");
  const Profile exact_other = of_size(kMaxProfileJsonBytes, "key:B");
  Profile over_other = exact_other;
  over_other.actions[0].output = "key:BB";
  Profile invalid = small;
  invalid.actions[0].input = "no_such_input";
  const std::vector<const Profile*> chain = {&exact, &over,        &small,      &over,
                                             &exact, &exact_other, &over_other, &invalid,
                                             &small, &over_other,  &exact};
  Engine e = make_engine(small);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Profile before = e.profile();
    const Check alone = validate_profile(*chain[i]);
    const Check got = e.reconfigure(*chain[i]);
    ASSERT_EQ(got.has_value(), alone.has_value()) << "step " << i;
    if (!alone) {
      EXPECT_EQ(got.error().message, alone.error().message) << "step " << i;
    }
    EXPECT_EQ(e.profile(), alone ? *chain[i] : before) << "step " << i;
  }
}

TEST_F(Handoff, GyroOffEmptiesMotionOutputsAndTurns) {
  Profile p = fixtures::default_gyro_profile();
  TurnBinding turn;
  turn.input = "south";
  turn.duration_ms = 500;
  p.gyro.motion.turns.push_back(turn);
  Engine e = make_engine(p);
  e.map_event(InputEvent::button(0, true, 10 * kMs));
  ASSERT_EQ(e.turn_queue().size(), 1u);
  e.advance(0.01f, 20 * kMs);
  EXPECT_GT(e.frame().mouse_dx, 0.0);
  Profile off = e.profile();
  off.gyro.enabled = false;
  ASSERT_TRUE(e.reconfigure(off));
  EXPECT_TRUE(e.turn_queue().empty());
  EXPECT_EQ(e.turn_stick_remaining(), 0.0f);
  EXPECT_TRUE(e.gyro_graph().states.empty());
  EXPECT_TRUE(e.motion_held_outputs().empty());
  // Switching it back on brings nothing back.
  ASSERT_TRUE(e.reconfigure(p));
  EXPECT_TRUE(e.turn_queue().empty());
  EXPECT_EQ(e.advance(0.01f, 30 * kMs).mouse_dx, 0.0);
}

// --- reset
// ----------------------------------------------------------------------------------------

// A busy run of events, the same for a given seed: buttons, axes, touches, gyro and
// accelerometer samples, ticks, re-evaluations and the measurement commands, with time moving
// on and now and then back. Every call's frame is written to `out`, with what the engine reports
// between calls (the aim total, a sum kept over the engine's life like its event counts, as what
// this run added to it).
void run_busy_events(Engine& e, std::uint32_t seed, std::vector<std::string>& out) {
  const std::array<double, 2> aim_before = e.aim_total();
  std::uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  auto write = [&](const OutputFrame& f) {
    std::string line = std::to_string(f.imu_kind) + " " + std::to_string(f.imu_timestamp_ns);
    for (float v : f.imu_gyro) line += " " + std::to_string(v);
    for (float v : f.imu_accel) line += " " + std::to_string(v);
    for (const std::string& held : f.held_outputs) line += " " + held;
    line += " " + std::to_string(f.mouse_dx) + " " + std::to_string(f.mouse_dy) + " " +
            std::to_string(f.scroll_x) + " " + std::to_string(f.scroll_y);
    if (f.pad) {
      line += " pad " + std::to_string(f.pad->buttons) + " " + std::to_string(f.pad->left_x) + " " +
              std::to_string(f.pad->left_y) + " " + std::to_string(f.pad->right_x) + " " +
              std::to_string(f.pad->right_y) + " " + std::to_string(f.pad->left_trigger) + " " +
              std::to_string(f.pad->right_trigger);
    }
    for (std::size_t axis = 0; axis < 2; ++axis) {
      line += " " + std::to_string(e.aim_total()[axis] - aim_before[axis]);
    }
    for (float v : e.gyro_stick_deflection()) line += " " + std::to_string(v);
    out.push_back(std::move(line));
  };
  std::uint64_t now = 0;
  for (int step = 0; step < 400; ++step) {
    const std::uint32_t r = next();
    now = (r & 0x3f) == 0 && now > 20 * kMs ? now - 20 * kMs : now + (r >> 20) % 8 * kMs;
    const bool map = (r & 0x40) == 0;
    const auto value = static_cast<std::int16_t>(next() & 0xffff);
    switch (r % 11) {
      case 0:
      case 1:
        write(e.process_event(InputEvent::button((r >> 8) % 30, (r >> 13) & 1, now), map));
        break;
      case 2:
        write(e.process_event(InputEvent::axis((r >> 8) % 8, value, now), map));
        break;
      case 3:
        write(e.process_event(InputEvent::touch((r >> 8) % 2, (r >> 9) % 2, (r >> 10) & 1,
                                                static_cast<float>((r >> 11) % 100) / 100.0f,
                                                static_cast<float>((r >> 18) % 100) / 100.0f, now),
                              map));
        break;
      case 4:
      case 5: {
        const float x = static_cast<float>(value) / 200.0f;
        const auto kind =
            r % 11 == 4 ? tavix::devices::InputKind::Gyro : tavix::devices::InputKind::Accel;
        write(e.process_event(InputEvent::sensor(kind, x, -x / 2.0f, x / 3.0f, now, now), map));
        break;
      }
      case 6:
        write(e.advance(static_cast<float>((r >> 8) % 20) / 1000.0f, now));
        break;
      case 7:
        e.reevaluate(now);
        write(e.frame());
        break;
      case 8:
        switch ((r >> 8) % 4) {
          case 0:
            (void)e.begin_measure((r >> 10) & 1 ? "yaw" : "pitch", std::nullopt);
            break;
          case 1:
            (void)e.start_trial_turn(90.0f);
            break;
          case 2:
            (void)e.end_measurement();
            break;
          default:
            e.reset_pose();
            break;
        }
        write(e.frame());
        break;
      case 9:
        e.set_touchpad_count(1 + (r >> 8) % 2);
        write(e.frame());
        break;
      default:
        write(e.process_event(InputEvent::removed(now), map));
        break;
    }
    const auto status = e.mapping_status();
    std::string line = "status";
    for (const auto& m : status) {
      line += " " + m.name + (m.active ? "+" : "-") + (m.latched ? "L" : "") + m.reason;
    }
    out.push_back(std::move(line));
  }
}

// Both engines answer the same busy events alike, line for line.
void expect_same_answers(Engine& a, Engine& b, std::uint32_t seed) {
  std::vector<std::string> from_a, from_b;
  run_busy_events(a, seed, from_a);
  run_busy_events(b, seed, from_b);
  ASSERT_EQ(from_a.size(), from_b.size());
  for (std::size_t line = 0; line < from_a.size(); ++line) {
    ASSERT_EQ(from_a[line], from_b[line]) << "line " << line;
  }
}

// An engine kept from earlier events (reconfigured to another profile and back, or not; left
// measuring a turn or not) and then reset answers every later event as an engine built fresh from
// the same profile: what lets the fuzz target and a long session reuse one engine rather than
// build another.
TEST_F(Handoff, AResetEngineAnswersLikeAFreshOne) {
  const std::vector<Profile> profiles{
      fixtures::default_gyro_profile(), fixtures::busy_profile(),
      fixtures::dualsense_profile(),    fixtures::gyro_output_profile(1),
      fixtures::gyro_output_profile(2), fixtures::gyro_output_profile(3)};
  enum class Before { events, another_profile, open_measurement };
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    for (const Before before :
         {Before::events, Before::another_profile, Before::open_measurement}) {
      SCOPED_TRACE(std::to_string(i) +
                   " before the reset: " + std::to_string(static_cast<int>(before)));
      Engine kept = make_engine(profiles[i]);
      std::vector<std::string> ignored;
      run_busy_events(kept, 7 + static_cast<std::uint32_t>(i), ignored);
      if (before == Before::another_profile &&
          kept.reconfigure(profiles[(i + 1) % profiles.size()])) {
        run_busy_events(kept, 11, ignored);
        ASSERT_TRUE(kept.reconfigure(profiles[i]));
      }
      if (before == Before::open_measurement) {
        // Refused where the profile measures nothing, or one is open already.
        (void)kept.end_measurement();
        (void)kept.begin_measure("yaw", std::nullopt);
      }
      kept.set_touchpad_count(1);
      kept.reset_runtime_state();
      Engine fresh = make_engine(profiles[i]);
      ASSERT_NO_FATAL_FAILURE(expect_same_answers(kept, fresh, 3));
    }
  }
}

// A reconfiguration that takes a chord graph back, the engine's own (only names, outputs and
// triggers changed) or the one it replaced last (a profile and back), answers every later event
// as one that compiled the graph again.
TEST_F(Handoff, AChordGraphTakenBackAnswersLikeACompiledOne) {
  const Profile busy = fixtures::busy_profile();
  Profile renamed = busy;
  for (Action& a : renamed.actions) {
    a.name += " renamed";
    a.output = a.output == "key:A" ? "key:Z" : a.output;
    a.trigger = a.trigger == Trigger::down ? Trigger::long_ : a.trigger;
  }
  Profile few = busy;
  few.actions.resize(3);
  const Profile none = fixtures::gyro_output_profile(1);
  struct Case {
    const char* name;
    std::vector<const Profile*> steps;
    std::vector<bool> taken_back;  // per step: a graph taken back rather than compiled
  };
  const std::vector<Case> cases = {
      {"same key", {&renamed}, {true}},
      {"there and back", {&none, &busy}, {false, true}},
      {"back and forth", {&few, &busy, &few, &renamed}, {false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine kept = make_engine(busy);
    Engine compiled = make_engine(busy);
    std::vector<std::string> ignored;
    run_busy_events(kept, 5, ignored);
    run_busy_events(compiled, 5, ignored);
    // The node list of each key's graph where it was last seen (its storage moves with it).
    const auto key_of = [&](const Profile* p) { return p == &renamed ? &busy : p; };
    std::map<const Profile*, const void*> seen = {
        {&busy, kept.action_graph().graph.graph.nodes().data()}};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EngineTestAccess::forget_chord_graphs(compiled);
      ASSERT_TRUE(kept.reconfigure(*c.steps[i]));
      ASSERT_TRUE(compiled.reconfigure(*c.steps[i]));
      const void* now = kept.action_graph().graph.graph.nodes().data();
      const auto it = seen.find(key_of(c.steps[i]));
      EXPECT_EQ(it != seen.end() && it->second == now, c.taken_back[i]) << "step " << i;
      seen[key_of(c.steps[i])] = now;
      SCOPED_TRACE("step " + std::to_string(i));
      ASSERT_NO_FATAL_FAILURE(
          expect_same_answers(kept, compiled, 17 + static_cast<std::uint32_t>(i)));
    }
  }
}

// A touchpad change that keeps the pointer's speeds and scroll direction (the pointer switched
// off and on, or passed through) starts the pointer graph over in place; one that changes them
// builds it again. Either way every later event is answered as by a graph built again.
TEST_F(Handoff, APointerGraphStartedOverAnswersLikeARebuiltOne) {
  const Profile busy = fixtures::busy_profile();
  Profile off = busy;
  off.touchpad.enabled = false;
  Profile faster = busy;
  faster.touchpad.pointer_speed = 2.5f;
  Profile reversed = faster;
  reversed.touchpad.natural_scroll = false;
  struct Step {
    const Profile* profile;
    bool in_place;
  };
  const std::vector<Step> steps = {
      {&off, true}, {&busy, true}, {&faster, false}, {&off, false}, {&reversed, false}};
  Engine kept = make_engine(busy);
  Engine rebuilt = make_engine(busy);
  std::vector<std::string> ignored;
  run_busy_events(kept, 5, ignored);
  run_busy_events(rebuilt, 5, ignored);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const void* nodes = kept.touchpad().pointer_graph.graph.nodes().data();
    ASSERT_TRUE(kept.reconfigure(*steps[i].profile));
    ASSERT_TRUE(rebuilt.reconfigure(*steps[i].profile));
    EngineTestAccess::rebuild_pointer_graph(rebuilt);
    EXPECT_EQ(kept.touchpad().pointer_graph.graph.nodes().data() == nodes, steps[i].in_place)
        << "step " << i;
    SCOPED_TRACE("step " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(expect_same_answers(kept, rebuilt, 23 + static_cast<std::uint32_t>(i)));
  }
}

TEST_F(Handoff, ResetReturnsToAFreshState) {
  for (const bool by_event : {false, true}) {
    Profile p = fixtures::busy_profile();
    p.gyro.enabled = true;
    // The turn measurement turns the edge handling off while it runs.
    p.gyro.motion.edge.mode = EdgeMode::both;
    Engine e = make_engine(p);
    e.map_event(InputEvent::button(0, true, 10 * kMs));
    e.map_event(InputEvent::button(1, true, 20 * kMs));
    e.map_event(InputEvent::axis(0, -32768, 30 * kMs));
    e.map_event(InputEvent::axis(4, 32767, 40 * kMs));
    e.map_event(InputEvent::touch(0, 0, true, 0.5f, 0.5f, 50 * kMs));
    ASSERT_TRUE(e.begin_measure("yaw", std::nullopt));
    const graph::InputSamples raw = e.raw_input_map();
    if (by_event) {
      e.map_event(InputEvent::removed(60 * kMs));
    } else {
      e.reset_runtime_state();
    }
    ASSERT_EQ(e.raw_input_map().size(), raw.size());
    for (const auto& [key, value] : raw) {
      const auto it = e.raw_input_map().find(key.view());
      ASSERT_NE(it, e.raw_input_map().end()) << key.pin;
      EXPECT_EQ(it->second, zero_of_kind(value)) << key.pin;
    }
    for (const ChordGroup& g : e.chord_wait().groups) {
      EXPECT_EQ(g.state, ChordGroupState::Idle);
    }
    for (const ActionRuntime& r : e.action_states()) {
      EXPECT_FALSE(r.raw || r.active || r.blocked || r.repeat_armed);
      EXPECT_EQ(r.press.activations, 0u);
    }
    EXPECT_FALSE(e.measurement_axis());
    // The motion graph as built, its edge handling on again, and the aim graph measuring nothing.
    Engine fresh = make_engine(p);
    for (const auto& [nodes, built] :
         {std::pair(&e.motion_input().processor.graph().graph.nodes(),
                    &fresh.motion_input().processor.graph().graph.nodes()),
          std::pair(&e.gyro_graph().graph.nodes(), &fresh.gyro_graph().graph.nodes())}) {
      ASSERT_EQ(nodes->size(), built->size());
      for (std::size_t i = 0; i < nodes->size(); ++i) {
        EXPECT_EQ((*nodes)[i].params, (*built)[i].params) << i;
      }
    }
    EXPECT_FALSE(e.end_measurement());
    EXPECT_TRUE(e.frame().held_outputs.empty());
    EXPECT_EQ(e.now_ns(), 0u);
    EXPECT_EQ(e.last_refresh_time(), 0.0);
    for (const TouchPoint& t : e.touchpad().touch_points) EXPECT_FALSE(t.active);
  }
}

// --- handoff
// --------------------------------------------------------------------------------------

// The runtime's side of a switch: retire, suppress, adopt, keep while something is held.
struct Switch {
  Engine current;
  std::vector<RetiredEngine> retired;

  Switch(Engine old, Profile next) : current(make_engine(std::move(next))) {
    RetiredEngine r = retire_engine(std::move(old));
    InputNameSet held = handoff_held_inputs(r);
    adopt_runtime_state(current, r, held);
    if (!r.held.empty()) retired.push_back(std::move(r));
  }

  const OutputFrame& event(const InputEvent& ev) {
    current.map_event(ev);
    InputNameSet held;
    for (RetiredEngine& r : retired) r.feed_event(ev);
    std::erase_if(retired, [](const RetiredEngine& r) { return r.held.empty(); });
    for (const RetiredEngine& r : retired) held.merge(handoff_held_inputs(r));
    current.set_suppressed_inputs(held);
    return current.frame();
  }

  OutputFrame frame() const {
    OutputFrame f = current.frame();
    for (const RetiredEngine& r : retired) retired_held_outputs(r, f);
    return f;
  }
};

TEST_F(Handoff, AHeldStickDirectionSuppressesTheWholeStick) {
  Engine old = make_engine(actions_profile({handoff_action("up", "left_stick_up", "key:W")}));
  old.map_event(InputEvent::axis(1, -32768, 10 * kMs));
  ASSERT_EQ(old.frame().held_outputs, (std::vector<std::string>{"key:W"}));
  Switch s(std::move(old), actions_profile({handoff_action("up", "left_stick_up", "key:UP")}));
  ASSERT_EQ(s.retired.size(), 1u);
  const InputNameSet want = {"left_stick",
                             "left_stick_down",
                             "left_stick_inner",
                             "left_stick_left",
                             "left_stick_outer",
                             "left_stick_outer_down",
                             "left_stick_outer_left",
                             "left_stick_outer_right",
                             "left_stick_outer_up",
                             "left_stick_right",
                             "left_stick_up",
                             "left_stick_x",
                             "left_stick_y"};
  EXPECT_EQ(s.current.suppressed_inputs(), want);
  // The new engine ignores the stick; the old one keeps its key down.
  EXPECT_TRUE(s.current.frame().held_outputs.empty());
  EXPECT_EQ(s.current.input_value("left_stick_y"), 0.0f);
  EXPECT_EQ(s.frame().held_outputs, (std::vector<std::string>{"key:W"}));
  // Up below the threshold lets go of the key, but the stick is still out as far as the
  // threshold: still suppressed.
  s.event(InputEvent::axis(0, stick_value(0.45f), 20 * kMs));
  s.event(InputEvent::axis(1, stick_value(-0.45f), 21 * kMs));
  EXPECT_EQ(s.current.suppressed_inputs(), want);
  EXPECT_TRUE(s.frame().held_outputs.empty());
  ASSERT_EQ(s.retired.size(), 1u);
  s.event(InputEvent::axis(0, 0, 30 * kMs));
  s.event(InputEvent::axis(1, 0, 31 * kMs));
  EXPECT_TRUE(s.retired.empty());
  EXPECT_TRUE(s.current.suppressed_inputs().empty());
  // A new push is the new engine's.
  s.event(InputEvent::axis(1, -32768, 40 * kMs));
  EXPECT_EQ(s.frame().held_outputs, (std::vector<std::string>{"key:UP"}));
}

TEST_F(Handoff, ATriggerStaysSuppressedDownTo002AndAStickClickOnlyItself) {
  Action trigger = handoff_action("fire", "left_trigger", "mouse:left");
  trigger.threshold = 0.5f;
  Engine old = make_engine(
      actions_profile({trigger, handoff_action("crouch", "left_stick_click", "key:C")}));
  old.map_event(InputEvent::axis(4, stick_value(0.8f), 10 * kMs));
  old.map_event(InputEvent::button(7, true, 20 * kMs));  // btn_ls
  Switch s(std::move(old), actions_profile({trigger}));
  EXPECT_EQ(
      s.current.suppressed_inputs(),
      (InputNameSet{"left_stick_click", "left_trigger", "left_trigger_full", "left_trigger_soft"}));
  EXPECT_EQ(s.frame().held_outputs, (std::vector<std::string>{"key:C", "mouse:left"}));
  s.event(InputEvent::button(7, false, 30 * kMs));
  EXPECT_EQ(s.current.suppressed_inputs(),
            (InputNameSet{"left_trigger", "left_trigger_full", "left_trigger_soft"}));
  // Below the action's threshold but above 0.02: still suppressed, and nothing fires anew.
  s.event(InputEvent::axis(4, stick_value(0.3f), 40 * kMs));
  EXPECT_FALSE(s.current.suppressed_inputs().empty());
  s.event(InputEvent::axis(4, stick_value(0.8f), 50 * kMs));
  EXPECT_TRUE(s.current.frame().held_outputs.empty());
  s.event(InputEvent::axis(4, stick_value(0.02f), 60 * kMs));
  EXPECT_TRUE(s.current.suppressed_inputs().empty());
  EXPECT_TRUE(s.retired.empty());
}

TEST_F(Handoff, ARetiredPadOutputHoldsInEveryFrameUntilReleased) {
  Profile pad = actions_profile({});
  pad.virtual_gamepad = GamepadTarget::xbox_360;
  GamepadBinding jump;
  jump.input = "east";
  jump.output = "south";
  jump.chord_wait_ms = 0;
  pad.gamepad_bindings = std::vector<GamepadBinding>{jump};
  Engine old = make_engine(pad);
  old.map_event(InputEvent::button(1, true, 10 * kMs));
  ASSERT_EQ(old.actions().back().output, "pad:btn_south");
  PadState south;
  south.set_pin("btn_south", Signal::make_bool(true));
  Profile next = pad;
  next.gamepad_bindings->front().output = "west";
  Switch s(std::move(old), next);
  for (int i = 0; i < 5; ++i) {
    s.current.advance(0.01f, (20 + i) * kMs);
    const OutputFrame f = s.frame();
    ASSERT_TRUE(f.pad);
    EXPECT_EQ(f.pad->buttons, south.buttons) << i;
  }
  // A frame without a pad of its own gets a neutral one.
  OutputFrame bare;
  retired_held_outputs(s.retired[0], bare);
  ASSERT_TRUE(bare.pad);
  EXPECT_EQ(bare.pad->buttons, south.buttons);
  s.event(InputEvent::button(1, false, 30 * kMs));
  EXPECT_TRUE(s.retired.empty());
  EXPECT_EQ(s.frame().pad->buttons, 0);
}

TEST_F(Handoff, NothingHeldKeepsNoRetiredEngine) {
  Engine old = make_engine(actions_profile(
      {handoff_action("a", "south", "key:A"), handoff_action("w", "east", "wheel:up"),
       handoff_action("t", "west", "key:T", Trigger::short_)}));
  old.map_event(InputEvent::button(1, true, 10 * kMs));  // a wheel holds nothing
  old.map_event(InputEvent::button(2, true, 20 * kMs));  // a short trigger is not kept
  Switch s(std::move(old), actions_profile({}));
  EXPECT_TRUE(s.retired.empty());
  EXPECT_TRUE(s.current.suppressed_inputs().empty());
}

TEST_F(Handoff, AdoptionTakesTheFlickRimAtTheMargin) {
  // Flick stick on the right stick with its own deadzone: the rim lies at 1 - margin of the
  // conditioned length, below the flick deadzone.
  Profile p = fixtures::default_gyro_profile();
  p.gyro.motion.flick.enabled = true;
  p.input.deadzone_right = 0.1f;
  Engine old = make_engine(p);
  const float margin = old.motion_aim().settings.flick_margin;
  ASSERT_GT(margin, 0.1f);
  // Raw 0.905 conditions to about 0.894, between 1 - margin and the flick deadzone.
  old.map_event(InputEvent::axis(2, stick_value(0.905f), 10 * kMs));
  const auto v = old.stick_vector(Stick::right);
  const float length = std::hypot(v[0], v[1]);
  ASSERT_GE(length, 1.0f - margin);
  ASSERT_LT(length, p.gyro.motion.flick.deadzone);
  Switch s(std::move(old), p);
  EXPECT_TRUE(s.current.flick_at_rim());
}

}  // namespace
}  // namespace pivora::engine
