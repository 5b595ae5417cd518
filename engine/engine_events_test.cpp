// The event path: raw pins from events, the pad report, the touchpad pointer, the reads of
// sticks, levels and axes, re-evaluation and observation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_test_driver.h"
#include "engine/layers.h"
#include "engine/testdata/fixture_profiles.h"

namespace pivora::engine {
namespace {

using namespace test_driver;
using tavix::core::PinKeyView;
using tavix::core::Signal;
using tavix::devices::InputEvent;
using A = EngineTestAccess;
using Steps = std::vector<Step>;

Signal pin_of(const graph::InputSamples& map, std::string_view name) {
  const auto it = map.find(PinKeyView{kSelectedBank, name});
  return it == map.end() ? Signal::empty() : it->second;
}

Action event_action(std::string input, std::string output) {
  Action a;
  a.name = input;
  a.input = std::move(input);
  a.output = std::move(output);
  return a;
}

Profile pad_profile(GamepadTarget target = GamepadTarget::xbox_360) {
  Profile p;
  p.virtual_gamepad = target;
  p.input.deadzone_left = 0.0f;
  p.input.deadzone_right = 0.0f;
  return p;
}

TEST(EventPath, AxisValuesButtonsAndIndicesOutOfRange) {
  Engine e = make_engine({});
  struct Case {
    std::uint8_t index;
    std::int16_t value;
    std::string_view pin;
    float want;
  };
  const Case cases[] = {
      {0, -32768, "left_stick_x", -1.0f}, {0, 32767, "left_stick_x", 1.0f},
      {1, 32767, "left_stick_y", -1.0f},  {3, -32768, "right_stick_y", 1.0f},
      {4, -100, "left_trigger", 0.0f},    {5, 32767, "right_trigger", 1.0f},
  };
  for (const Case& c : cases) {
    e.map_event(InputEvent::axis(c.index, c.value, 1000));
    EXPECT_EQ(pin_of(e.raw_input_map(), c.pin).as_f32(), c.want) << c.pin << " " << c.value;
  }
  const graph::InputSamples before = e.raw_input_map();
  e.map_event(InputEvent::axis(6, 1000, 2000));
  e.map_event(InputEvent::button(26, true, 3000));
  EXPECT_EQ(e.raw_input_map().size(), before.size());
  for (const auto& [key, value] : before) {
    EXPECT_EQ(pin_of(e.raw_input_map(), key.pin), value) << key.pin;
  }
  e.map_event(InputEvent::button(16, true, 4000));
  EXPECT_TRUE(pin_of(e.raw_input_map(), "btn_rp1").as_bool());
}

TEST(EventPath, TouchOutsideThePadClearsEveryContact) {
  Engine e = make_engine({});
  e.map_event(InputEvent::touch(0, 0, true, 0.2f, 0.3f, 1000));
  e.map_event(InputEvent::touch(0, 1, true, 1.0f, 0.0f, 2000));  // the edge is on the pad
  EXPECT_TRUE(A::touchpad(e).touch_points[1].active);
  EXPECT_TRUE(pin_of(e.raw_input_map(), "touch2_active").as_bool());
  e.map_event(InputEvent::touch(2, 0, true, 0.5f, 0.5f, 2500));  // no such pad: not stored
  EXPECT_FALSE(A::touchpad(e).touch_points[2].active);
  e.map_event(InputEvent::touch(0, 1, true, 1.01f, 0.5f, 3000));
  for (const TouchPoint& p : A::touchpad(e).touch_points) EXPECT_EQ(p, TouchPoint{});
  EXPECT_FALSE(pin_of(e.raw_input_map(), "touch1_active").as_bool());
  e.map_event(InputEvent::touch(1, 0, true, std::nanf(""), 0.5f, 4000));
  EXPECT_FALSE(A::touchpad(e).touch_points[2].active);
}

TEST(EventPath, PadReportFromBindingsAndTriggers) {
  Engine e = make_engine(pad_profile());
  struct Case {
    Step step;
    std::uint16_t buttons;
    std::uint8_t right_trigger;
    bool right_pressed;
  };
  const std::vector<Case> cases = {
      {press(0, "btn_south"), 0x1000, 0, false},     {press(1, "dpad_up"), 0x1001, 0, false},
      {axis(2, 5, 0.5f), 0x1001, 128, true},         {axis(3, 5, 0.49f), 0x1001, 125, false},
      {release(4, "btn_south"), 0x0001, 125, false},
  };
  std::vector<Step> steps;
  for (const Case& c : cases) steps.push_back(c.step);
  const auto got = drive(e, steps);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(got[i].pad.has_value()) << i;
    EXPECT_EQ(got[i].pad->buttons, cases[i].buttons) << i;
    EXPECT_EQ(got[i].pad->right_trigger, cases[i].right_trigger) << i;
    EXPECT_EQ(got[i].pad->right_trigger_pressed, cases[i].right_pressed) << i;
  }
}

TEST(EventPath, TriggerPassThroughWhileAChordWaitsOrFires) {
  Profile p = pad_profile();
  Action chord = event_action("right_trigger+north", "key:C");
  chord.chord_wait_ms = 100;
  p.actions = {chord};
  {
    SCOPED_TRACE("the chord completes: the trigger belongs to it");
    Engine e = make_engine(p);
    const auto got = drive(e, Steps{axis(0, 5, 0.8f), tick(4), press(6, "btn_north"),
                                    release(8, "btn_north"), axis(9, 5, 0.0f), axis(10, 5, 0.8f)});
    EXPECT_EQ(got[0].pad->right_trigger, 0);
    EXPECT_EQ(got[1].pad->right_trigger, 0);
    EXPECT_EQ(got[2].pad->right_trigger, 0);
    EXPECT_EQ(got[2].held, std::vector<std::string>{"key:C"});
    EXPECT_EQ(got[2].pad->buttons & 0x8000, 0);  // the north button was consumed
    EXPECT_EQ(got[3].pad->right_trigger, 0);
    EXPECT_EQ(got[5].pad->right_trigger, 0);  // waiting again after a full release
  }
  {
    SCOPED_TRACE("the chord expires: the held-back trigger comes through");
    Engine e = make_engine(p);
    const auto got = drive(e, Steps{axis(0, 5, 0.8f), tick(12), tick(14), axis(15, 5, 0.0f)});
    EXPECT_EQ(got[0].pad->right_trigger, 0);
    EXPECT_EQ(got[2].pad->right_trigger, 204);
    EXPECT_TRUE(got[2].pad->right_trigger_pressed);
    EXPECT_EQ(got[3].pad->right_trigger, 0);
  }
}

TEST(EventPath, OutputAssemblyOffsetsTrialAndHeldUnion) {
  Engine e = make_engine(pad_profile());
  e.map_event(InputEvent::axis(2, 32767, 1000));  // right stick fully right
  A::motion_pad_offset(e, "right_trigger", 0.3f);
  A::motion_pad_offset(e, "right_trigger", 0.6f);
  A::motion_pad_offset(e, "right_stick_x", -0.5f);
  A::motion_pad_offset(e, "left_stick_y", -2.0f);
  A::motion_pad_offset(e, "btn_west", 1.0f);
  e.assemble_output();
  ASSERT_TRUE(e.frame().pad);
  EXPECT_EQ(e.frame().pad->right_trigger, 153);
  EXPECT_EQ(e.frame().pad->right_x, 16384);
  EXPECT_EQ(e.frame().pad->left_y, -32768);
  EXPECT_EQ(e.frame().pad->buttons, 0x4000);

  A::trial(e, true, -0.25f);
  e.map_event(InputEvent::button(0, true, 2000));
  ASSERT_TRUE(e.frame().pad);
  PadState want;
  want.right_x = axis_to_i16(-0.25f);
  EXPECT_EQ(*e.frame().pad, want);
  EXPECT_TRUE(e.frame().held_outputs.empty());
  EXPECT_EQ(e.frame().scroll_y, 0);
}

TEST(EventPath, DualSensePassThroughBlanksTouchAndMovesNoPointer) {
  Profile p = pad_profile(GamepadTarget::dualsense);
  p.touchpad.enabled = true;
  p.touchpad.passthrough = true;
  Engine e = make_engine(p);
  const auto got = drive(e, Steps{touch(0, 0, 0, true, 0.25f, 0.75f),
                                  touch(1, 0, 0, true, 0.75f, 0.25f), press(2, "btn_touchpad")});
  EXPECT_FALSE(pin_of(e.input_map(), "touch1_active").as_bool());
  EXPECT_FALSE(pin_of(e.input_map(), "btn_touchpad").as_bool());
  for (const Observed& o : got) {
    EXPECT_EQ(o.mouse_dx, 0.0);
    EXPECT_EQ(o.mouse_dy, 0.0);
  }
  ASSERT_TRUE(got[2].pad);
  EXPECT_TRUE(got[2].pad->touchpad_click);
  ASSERT_TRUE(got[2].pad->touches[0]);
  EXPECT_EQ((*got[2].pad->touches[0])[0], axis_to_i16(0.5f));
  EXPECT_EQ((*got[2].pad->touches[0])[1], axis_to_i16(0.5f));
  EXPECT_FALSE(got[2].pad->touches[1]);
}

TEST(EventPath, PointerArmsOnlyAfterTheTouchpadWasIdle) {
  Profile p;
  p.touchpad.enabled = true;
  p.touchpad.pointer_speed = 4.0f;
  Engine e = make_engine(p);
  Steps steps = {touch(0, 0, 0, true, 0.5f, 0.5f), touch(1, 0, 0, true, 0.6f, 0.5f),
                 touch(2, 0, 0, true, 0.7f, 0.5f), touch(3, 0, 0, false, 0.0f, 0.0f),
                 touch(4, 0, 0, true, 0.5f, 0.5f), touch(5, 0, 0, true, 0.6f, 0.5f),
                 touch(6, 0, 0, true, 0.7f, 0.5f)};
  steps[0].map = false;  // the finger rested on the pad when mapping started
  const auto got = drive(e, steps);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i].mouse_dx, 0.0) << i;
  EXPECT_GT(got[5].mouse_dx + got[6].mouse_dx, 0.0);
  EXPECT_TRUE(A::touchpad(e).touchpad_armed);
}

TEST(EventPath, AStrokeAcrossThePadSwipes) {
  // A finger that lands on an idle pad and travels right fires the right swipe until it lifts,
  // with and without the touchpad pointer.
  for (bool pointer : {false, true}) {
    Profile p;
    p.touchpad.enabled = pointer;
    Engine e = make_engine(p);
    const std::string_view pins[] = {"touch_swipe_right", "touch_swipe_left", "touch_swipe_up",
                                     "touch_swipe_down"};
    const auto got =
        drive(e,
              Steps{tick(3), touch(4, 0, 0, true, 0.3f, 0.5f), touch(5, 0, 0, true, 0.4f, 0.5f),
                    touch(6, 0, 0, true, 0.5f, 0.5f), touch(7, 0, 0, true, 0.6f, 0.5f), tick(8),
                    touch(9, 0, 0, false, 0.6f, 0.5f)},
              pins);
    const std::vector<float> right = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].pins[0], right[i]) << "pointer " << pointer << " step " << i;
      for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(got[i].pins[k], 0.0f) << pins[k] << " " << i;
    }
  }
}

TEST(EventPath, EachFingerAndEachPadSwipes) {
  // pad, finger, pads the controller has
  const std::array<std::array<std::uint8_t, 3>, 4> cases = {
      {{0, 0, 1}, {0, 1, 1}, {0, 0, 2}, {1, 0, 2}}};
  const std::string_view pins[] = {"touch_swipe_up"};
  auto stroke = [&](Engine& e, std::uint64_t at, std::uint8_t pad, std::uint8_t finger) {
    return drive(e,
                 Steps{tick(at + 3), touch(at + 4, pad, finger, true, 0.5f, 0.7f),
                       touch(at + 5, pad, finger, true, 0.5f, 0.6f),
                       touch(at + 6, pad, finger, true, 0.5f, 0.4f), tick(at + 7),
                       touch(at + 8, pad, finger, false, 0.0f, 0.0f)},
                 pins);
  };
  for (const auto& [pad, finger, pads] : cases) {
    // Swiped on as built, and after the pad count went back and forth with strokes between.
    for (const bool switched : {false, true}) {
      SCOPED_TRACE(std::to_string(pad) + " " + std::to_string(finger) + " of " +
                   std::to_string(pads) + (switched ? " switched" : ""));
      Engine e = make_engine({});
      std::uint64_t at = 0;
      if (switched) {
        for (const std::uint8_t count : {pads, static_cast<std::uint8_t>(3 - pads), pads,
                                         static_cast<std::uint8_t>(3 - pads)}) {
          e.set_touchpad_count(count);
          (void)stroke(e, at, 0, 0);
          at += 200;
        }
      }
      e.set_touchpad_count(pads);
      const auto got = stroke(e, at, pad, finger);
      EXPECT_EQ(got[3].pins[0], 1.0f);
      EXPECT_EQ(got[4].pins[0], 1.0f);
      EXPECT_EQ(got[5].pins[0], 0.0f);
      const auto& zones = A::touchpad(e).swipe_graph.graph.nodes()[0].params;
      EXPECT_EQ(zones.at("field_mode"), pads == 2 ? "split" : "single");
    }
  }
}

TEST(EventPath, ATapClicksOnceTheFingerLiftsThenTheIdlePadDoesNothing) {
  Profile p;
  p.touchpad.enabled = true;
  Engine e = make_engine(p);
  Steps steps = {tick(2), touch(3, 0, 0, true, 0.5f, 0.5f), touch(4, 0, 0, false, 0.0f, 0.0f)};
  for (std::uint64_t t = 5; t < 30; ++t) steps.push_back(tick(t));
  for (std::uint64_t t = 30; t < 34; ++t) {
    steps.push_back(touch(t, 0, 0, true, 0.5f + 0.05f * static_cast<float>(t - 30), 0.5f));
  }
  const auto got = drive(e, steps);
  std::vector<bool> clicked;
  for (const Observed& o : got) {
    clicked.push_back(std::find(o.held.begin(), o.held.end(), "mouse:left") != o.held.end());
  }
  // The 30 ms pulse from the lift, then nothing while the pad rests.
  const std::vector<bool> want = {false, false, true, true, true, true};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(clicked[i], i < want.size() && want[i]) << i;
    if (i < steps.size() - 4) {
      EXPECT_EQ(got[i].mouse_dx, 0.0) << i;
      EXPECT_EQ(got[i].scroll_y, 0) << i;
    }
  }
  EXPECT_GT(got.back().mouse_dx, 0.0);
}

TEST(EventPath, PointerRestartsAfterAGapOfMoreThan100Ms) {
  Profile p;
  p.touchpad.enabled = true;
  Engine e = make_engine(p);
  e.map_event(InputEvent::touch(0, 0, false, 0.0f, 0.0f, 1'000'000'000));
  EXPECT_TRUE(A::touchpad(e).touchpad_armed);
  e.map_event(InputEvent::touch(0, 0, true, 0.5f, 0.5f, 1'010'000'000));
  e.touchpad_pointer_path(1'110'000'000, false);  // exactly 100 ms: goes on
  EXPECT_TRUE(A::touchpad(e).touchpad_armed);
  e.touchpad_pointer_path(1'210'000'001, false);  // longer: starts over with a finger down
  EXPECT_FALSE(A::touchpad(e).touchpad_armed);
  EXPECT_EQ(A::touchpad(e).last_pointer_ns, 1'210'000'001u);
  e.map_event(InputEvent::touch(0, 0, true, 0.9f, 0.5f, 1'220'000'000));
  EXPECT_EQ(e.frame().mouse_dx, 0.0);
}

TEST(EventPath, AReevaluationAtTheInstantOfAnEventKeepsThePointerGoing) {
  // Instants that a trip through seconds as a double brings back a nanosecond early when cut
  // rather than rounded: the reevaluation must not take itself for a step back in time and
  // restart the pointer, which would also throw away the swipe detection's state.
  for (const std::uint64_t t : {263'730'647ull, 8'795'861'067'208ull}) {
    SCOPED_TRACE(t);
    Profile p;
    p.touchpad.enabled = true;
    Engine e = make_engine(p);
    e.map_event(InputEvent::touch(0, 0, false, 0.0f, 0.0f, t - 10'000'000));
    e.map_event(InputEvent::touch(0, 0, true, 0.5f, 0.5f, t));
    ASSERT_TRUE(A::touchpad(e).touchpad_armed);
    e.reevaluate(t);
    EXPECT_TRUE(A::touchpad(e).touchpad_armed);
    EXPECT_EQ(A::touchpad(e).last_pointer_ns, t);
  }
}

TEST(EventPath, ScrollNotchesRoundHalvesAwayFromZero) {
  struct Case {
    std::vector<float> amounts;
    std::vector<std::int32_t> notches;
  };
  const Case cases[] = {
      {{0.4f, 0.4f, 0.4f}, {0, 1, 0}},
      {{0.5f, 0.0f}, {1, -1}},
      {{-0.5f, -0.25f}, {-1, 0}},
      {{-1.6f}, {-2}},
      {{1e12f}, {2147483647}},
      {{std::nanf(""), 0.6f}, {0, 1}},
      {{0.3f, -0.3f, 0.2f, 0.3f}, {0, 0, 0, 1}},
      {{-0.3f, -0.3f, 0.0f}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    float remainder = 0.0f;
    for (std::size_t i = 0; i < c.amounts.size(); ++i) {
      EXPECT_EQ(take_scroll_notches(c.amounts[i], remainder), c.notches[i])
          << c.amounts[i] << " at " << i;
    }
  }
}

// The frame and the touchpad pointer's state, every float by its bits.
std::string frame_and_pointer_bits(const Engine& e) {
  const auto bits = [](auto v) {
    using U = std::conditional_t<sizeof(v) == 8, std::uint64_t, std::uint32_t>;
    return std::to_string(std::bit_cast<U>(v));
  };
  const OutputFrame& f = e.frame();
  std::string out = "held:";
  for (const std::string& h : f.held_outputs) out += h + ",";
  out += " mouse:" + bits(f.mouse_dx) + "," + bits(f.mouse_dy);
  out += " scroll:" + std::to_string(f.scroll_x) + "," + std::to_string(f.scroll_y);
  out += " imu:" + std::to_string(f.imu_kind) + "," + std::to_string(f.imu_timestamp_ns);
  for (const float v : f.imu_gyro) out += "," + bits(v);
  for (const float v : f.imu_accel) out += "," + bits(v);
  out += " pad:";
  if (f.pad) f.pad->serialize_json(out);
  const TouchpadRuntime& tp = e.touchpad();
  out += " pointer:" + (tp.last_pointer_ns ? std::to_string(*tp.last_pointer_ns) : "-") + "," +
         std::to_string(tp.held_buttons) + "," + bits(tp.scroll_remainder[0]) + "," +
         bits(tp.scroll_remainder[1]) + "," + std::to_string(tp.pointer_idle) +
         std::to_string(tp.touchpad_armed) + " outputs:";
  for (const std::string& h : tp.held_outputs) out += h + ",";
  out += " swipe:" + (tp.last_swipe_ns ? std::to_string(*tp.last_swipe_ns) : "-") + "," +
         std::to_string(tp.swipe_idle) + std::to_string(tp.swipe_armed);
  return out;
}

// Controllers in hand with the touchpad at rest most of the time: now a finger or two, a pad
// button (also written as another kind), a pause past the pointer's gap, an observed stretch, the
// pointer switched on or off, scroll remainders at the edges of a notch, and the pad report moved
// by motion, a curve, a turn, pad offsets or a measurement. The engine that answers the resting
// pointer and the standing pad state inline must leave the frame and the pointer as the engine
// that runs both paths in full, after every event, re-evaluation and tick.
TEST(EventPath, PointerAtRestAndStandingPadLeaveWhatTheFullPathsLeave) {
  struct Case {
    const char* what;
    Profile profile;
    std::uint32_t seed;
  };
  Profile pointer = pad_profile();
  pointer.touchpad.enabled = true;
  // A measurement then holds the report's right stick at rest, which the pass leaves moving.
  pointer.gyro.motion.flick.stick = Stick::left;
  Profile no_pad;
  no_pad.touchpad.enabled = true;
  Profile off = pad_profile();
  Profile passed = pad_profile(GamepadTarget::dualsense);
  passed.touchpad.enabled = true;
  passed.touchpad.passthrough = true;
  Profile stick = fixtures::gyro_output_profile(1);
  stick.touchpad.enabled = true;
  Profile curved = pad_profile();
  curved.touchpad.enabled = true;
  RightStickCurve curve;
  curve.enabled = true;
  curve.points = {{0.0f, 0.0f, 1.0f}, {0.5f, 0.2f, 1.0f}, {1.0f, 1.0f, 1.0f}};
  curved.gyro.right_stick_curve = curve;
  const Case cases[] = {
      {"pointer on with a pad", pointer, 1},
      {"pointer on without a pad", no_pad, 2},
      {"pointer off", off, 3},
      {"touchpad passed through", passed, 4},
      {"gyro on the right stick", stick, 5},
      {"right stick curve", curved, 6},
      {"steering", fixtures::gyro_output_profile(2), 7},
      {"stick rotation", fixtures::gyro_output_profile(3), 8},
      {"busy profile", fixtures::busy_profile(), 9},
  };
  // Remainders about a notch's edges, either sign, and the ones that never settle.
  const float remainders[] = {0.0f,
                              -0.0f,
                              0.25f,
                              -0.4999f,
                              0.49999997f,
                              0.5f,
                              -0.5f,
                              1e-45f,
                              -1e-45f,
                              std::nanf(""),
                              1.75f,
                              -3.0f,
                              std::numeric_limits<float>::infinity()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine spared = make_engine(c.profile);
    Engine full = make_engine(c.profile);
    A::without_shortcuts(full);
    const std::array<Engine*, 2> both = {&spared, &full};
    std::mt19937 rng(c.seed);
    const auto chance = [&](int percent) {
      return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    const auto level = [&] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); };
    std::array<float, 2> finger_y = {0.5f, 0.5f};
    std::array<bool, 2> finger = {false, false};
    bool observing = false;
    std::uint64_t t = 1'000'000'000;
    const auto same = [&](const char* after) {
      const std::string a = frame_and_pointer_bits(spared);
      const std::string b = frame_and_pointer_bits(full);
      EXPECT_EQ(a, b) << after;
      return a == b;
    };
    for (int ms = 0; ms < 1500; ++ms) {
      SCOPED_TRACE("ms " + std::to_string(ms));
      // Now and then a pause longer than the pointer's gap.
      t += chance(2) ? 150'000'000 : 1'000'000;
      std::vector<InputEvent> events;
      for (std::uint8_t i = 0; i < 4; ++i) {
        if (chance(40))
          events.push_back(InputEvent::axis(i, static_cast<std::int16_t>(20000.0f * level()), t));
      }
      if (chance(30)) {
        events.push_back(
            InputEvent::sensor(InputKind::Gyro, 40.0f * level(), 40.0f * level(), 0.1f, t, t));
        events.push_back(InputEvent::sensor(InputKind::Accel, 0.2f * level(), 9.8f, 0.1f, t, t));
      }
      if (chance(4)) {
        // Mostly the pad's click and the microphone button.
        const std::uint8_t index = chance(70) ? static_cast<std::uint8_t>(20 + rng() % 2)
                                              : static_cast<std::uint8_t>(rng() % 26);
        events.push_back(InputEvent::button(index, chance(50), t));
      }
      if (chance(5) || finger[0] || finger[1]) {
        // A finger goes down or lifts, or one that is down moves: two fingers scroll.
        const std::uint8_t f = static_cast<std::uint8_t>(rng() % 2);
        if (chance(15)) finger[f] = !finger[f];
        finger_y[f] = std::clamp(finger_y[f] + 0.05f * level(), 0.0f, 1.0f);
        events.push_back(InputEvent::touch(0, f, finger[f], 0.3f + 0.4f * f, finger_y[f], t));
      }
      if (chance(1)) events.push_back(InputEvent::touch(0, 0, true, 2.0f, 0.5f, t));  // off the pad
      if (chance(3)) {
        const float r = remainders[rng() % std::size(remainders)];
        const std::size_t axis = rng() % 2;
        for (Engine* e : both) A::touchpad(*e).scroll_remainder[axis] = r;
      }
      if (chance(4)) {
        // A pad button of another kind than the event path writes, or a pin the raw map did not
        // hold, which gives it a new layout.
        const Signal kinds[] = {Signal::make_float(0.75f), Signal::make_float(0.25f),
                                Signal::make_float(0.0f),  Signal::make_int(0),
                                Signal::make_bool(true),   Signal::make_bool(false)};
        const Signal value = kinds[rng() % std::size(kinds)];
        const std::string pins[] = {"btn_misc2", "btn_touchpad", "extra_" + std::to_string(ms)};
        const std::string& pin = pins[rng() % std::size(pins)];
        for (Engine* e : both) A::raw_pin(*e, pin, value);
      }
      if (chance(1)) {
        // A contact written without an event of its own, as one taken over from another engine.
        const TouchPoint p{0.4f, 0.6f, chance(50)};
        const std::size_t slot = rng() % 4;
        for (Engine* e : both) A::touch(*e, slot, p.active, p.x, p.y);
      }
      if (chance(2)) {
        // The report moved by a turn, the gyro or a pad offset, or held to the turn by a trial.
        const bool trial = chance(20);
        const float turn = chance(50) ? 0.0f : 0.3f * level();
        // A zero of either sign, on one axis or the other.
        std::array<float, 2> gyro{};
        gyro[rng() % 2] = chance(50) ? (chance(50) ? -0.0f : 0.0f) : 0.4f * level();
        const bool offset = chance(30);
        const float by = chance(50) ? 0.0f : level();
        const char* pin = chance(50) ? "right_stick_x" : "left_trigger";
        // Written where the motion step or a trial would write them, they are assembled at once
        // as there.
        for (Engine* e : both) {
          A::trial(*e, trial, turn);
          A::gyro_stick(*e, gyro[0], gyro[1]);
          if (offset) A::motion_pad_offset(*e, pin, by);
          e->assemble_output();
        }
      }
      if (chance(1)) {
        const bool on = chance(50);
        for (Engine* e : both) {
          A::measuring(*e, on);
          e->assemble_output();
        }
      }
      if (chance(1)) {
        Profile changed = spared.profile();
        changed.touchpad.enabled = !changed.touchpad.enabled;
        for (Engine* e : both) {
          const Check done = e->reconfigure(changed);
          ASSERT_TRUE(done) << done.error().render();
        }
        if (!same("the reconfiguration")) return;
      }
      if (chance(2)) observing = !observing;
      for (const InputEvent& event : events) {
        for (Engine* e : both) {
          if (observing) {
            e->observe_event(event);
          } else {
            e->map_event(event);
          }
        }
        if (!same("an event")) return;
      }
      for (Engine* e : both) {
        e->reevaluate(t + 500'000);
        e->advance(0.001f, t + 600'000);
      }
      if (!same("the tick")) return;
    }
  }
}

TEST(EventPath, ReadOutsAndLevels) {
  Profile p;
  p.input.deadzone_left = 0.0f;
  p.input.deadzone_right = 0.0f;
  p.input.rstick_directions = StickDirections::eight_way;
  Engine e = make_engine(p);
  e.map_event(InputEvent::axis(1, -22938, 1000));  // left stick 0.7 up
  e.map_event(InputEvent::axis(2, 32767, 2000));   // right stick fully right
  const auto axes = e.raw_axis_values();
  EXPECT_NEAR(axes[1], -0.7f, 1e-4f);
  EXPECT_EQ(axes[2], 1.0f);
  EXPECT_NEAR(e.input_level("left_stick_up", p.input), 0.7f, 1e-4f);
  EXPECT_EQ(e.input_level("left_stick_down", p.input), 0.0f);
  EXPECT_EQ(e.input_level("right_stick_outer_right", p.input), 1.0f);
  EXPECT_EQ(e.input_level("right_stick_outer", p.input), 1.0f);
  EXPECT_EQ(e.input_level("right_stick_inner", p.input), 0.0f);
  EXPECT_EQ(e.input_level("left_stick_inner", p.input), 1.0f);  // 0.7 is inside 0.85
  EXPECT_EQ(e.input_level("right_stick_outer_up", p.input), 0.0f);
  EXPECT_EQ(e.input_level("right_stick_right", p.input), 1.0f);
  EXPECT_EQ(e.input_level("right_stick_x", p.input), 1.0f);
  EXPECT_EQ(e.input_level("nonsense", p.input), 0.0f);
  A::suppress(e, "right_stick_right");
  EXPECT_EQ(e.input_level("right_stick_right", p.input), 0.0f);
  A::suppress(e, "right_stick");
  EXPECT_EQ(e.stick_vector(Stick::right), (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(e.stick_axes(true)[1], e.input_value("left_stick_y"));

  e.map_event(InputEvent::axis(5, 32767, 3000));
  const auto stages = e.trigger_stage_states();
  EXPECT_FALSE(stages[0]);
  EXPECT_FALSE(stages[1]);
  EXPECT_TRUE(stages[2] || stages[3]);
  EXPECT_EQ(stages[2].value_or("right_trigger_soft"), "right_trigger_soft");
  EXPECT_EQ(stages[3].value_or("right_trigger_full"), "right_trigger_full");
  EXPECT_TRUE(is_pad_pin("btn_lt_dig"));
  EXPECT_FALSE(is_pad_pin("btn_misc1"));
  EXPECT_FALSE(is_pad_pin("btn_lp1"));
}

// The read-outs keep up with the engine object and with a reset.
TEST(EventPath, ReadOutsAfterAMoveAndAReset) {
  Profile p;
  p.input.deadzone_left = 0.0f;
  Engine e = make_engine(p);
  e.map_event(InputEvent::axis(0, 32767, 1000));
  e.map_event(InputEvent::axis(4, 32767, 1500));
  EXPECT_EQ(e.raw_axis_values()[0], 1.0f);
  EXPECT_TRUE(e.trigger_stage_states()[0].has_value());
  Engine moved = std::move(e);
  moved.map_event(InputEvent::axis(0, -32768, 2000));
  moved.map_event(InputEvent::axis(4, 0, 2500));
  EXPECT_EQ(moved.raw_axis_values()[0], -1.0f);
  moved.map_event(InputEvent::axis(4, 32767, 3000));
  moved.map_event(InputEvent::removed(4000));
  EXPECT_EQ(moved.raw_axis_values(), (std::array<float, 6>{}));
  for (const auto& stage : moved.trigger_stage_states()) EXPECT_FALSE(stage.has_value());
}

TEST(EventPath, ReevaluateReportsExactlyWhenOutputsChanged) {
  Action wheel = event_action("east", "wheel:up");
  Profile p;
  p.actions = {event_action("south", "key:A"), wheel};
  Engine e = make_engine(p);
  e.map_event(InputEvent::button(0, true, 1'000'000));
  EXPECT_EQ(e.frame().held_outputs, std::vector<std::string>{"key:A"});
  EXPECT_FALSE(e.reevaluate(2'000'000));
  EXPECT_FALSE(e.reevaluate(3'000'000));
  A::raw_pin(e, "btn_south", Signal::make_bool(false));
  EXPECT_TRUE(e.reevaluate(4'000'000));
  EXPECT_TRUE(e.frame().held_outputs.empty());
  EXPECT_FALSE(e.reevaluate(5'000'000));
  A::raw_pin(e, "btn_east", Signal::make_bool(true));
  EXPECT_TRUE(e.reevaluate(6'000'000));  // a wheel notch
  EXPECT_EQ(e.frame().scroll_y, 1);
  EXPECT_FALSE(e.reevaluate(7'000'000));
}

TEST(EventPath, ObservingTracksStateWithoutEmitting) {
  Profile p;
  p.actions = {event_action("south", "wheel:down")};
  Engine e = make_engine(p);
  EXPECT_EQ(e.observe_event(InputEvent::button(0, true, 1000)).scroll_y, 0);
  EXPECT_TRUE(pin_of(e.input_map(), "btn_south").as_bool());
  // Mapping begins with the button still down: no stale rising edge.
  EXPECT_EQ(e.map_event(InputEvent::axis(0, 100, 2000)).scroll_y, 0);
  e.map_event(InputEvent::button(0, false, 3000));
  EXPECT_EQ(e.map_event(InputEvent::button(0, true, 4000)).scroll_y, -1);
}

TEST(EventPath, MotionTakenStickReadsZeroForChordsButKeepsItsZones) {
  Profile p;
  p.input.deadzone_right = 0.0f;
  p.gyro.enabled = true;
  p.gyro.motion.flick.enabled = true;
  p.actions = {event_action("right_stick_up", "key:U"), event_action("right_stick_outer", "key:O")};
  Engine e = make_engine(p);
  EXPECT_EQ(e.stick_mouse_mask(), HiddenStick::right);
  e.map_event(InputEvent::axis(3, -32768, 1000));  // right stick fully up
  EXPECT_EQ(e.frame().held_outputs, std::vector<std::string>{"key:O"});
  EXPECT_EQ(e.chord_part_value(HiddenStick::right, "right_stick_up"), 0.0f);
  EXPECT_EQ(e.chord_part_value(HiddenStick::none, "right_stick_up"), 1.0f);
  EXPECT_EQ(e.chord_part_value(HiddenStick::right, "right_stick_outer"), 1.0f);
}

// The gate shuts re-evaluations before the wake time the parts tell. An engine with the gate and
// one that re-runs every re-evaluation in full are fed the same controller, as the runtime
// feeds it (a poll pass every millisecond: its events, the re-evaluation, then the output tick),
// through bursts of presses, stick and trigger moves, touches and gyro samples between pauses
// longer than every gap, window and delay the profiles time. Every frame, every action's label,
// the axes and the trigger stages must agree after every pass.
struct GateProfile {
  std::string_view name;
  Profile profile;
  std::size_t least_rests = 300;  // of the gate shut, fewer is a fault
};

std::vector<GateProfile> gate_profiles() {
  std::vector<GateProfile> out;
  out.emplace_back("default gyro", fixtures::default_gyro_profile());
  out.emplace_back("busy", fixtures::busy_profile());
  out.emplace_back("stick rotation", fixtures::gyro_output_profile(3));
  out.emplace_back("dualsense touch passthrough", fixtures::dualsense_profile());
  Profile stages = fixtures::busy_profile();
  stages.trigger_stages.left_mode.kind = JsmTriggerMode::Kind::may_skip;
  stages.trigger_stages.right_mode.kind = JsmTriggerMode::Kind::must_skip_r;
  stages.trigger_stages.skip_delay_ms = 90.0f;
  stages.actions[13].input = "left_trigger_soft";
  stages.actions[14].input = "right_trigger_full";
  out.emplace_back("trigger stages", stages);
  Profile stages_alone = fixtures::default_gyro_profile();
  stages_alone.trigger_stages = stages.trigger_stages;
  out.emplace_back("trigger stages without actions", stages_alone);
  // The hair trigger reads the last pulls, and no other part keeps the gate open.
  Profile hair;
  hair.trigger_stages = stages.trigger_stages;
  hair.trigger_stages.skip_delay_ms = 30.0f;
  hair.trigger_stages.soft_threshold = -1.0f;
  out.emplace_back("hair trigger stages alone", hair);
  Profile flick = fixtures::default_gyro_profile();
  flick.gyro.motion.flick.enabled = true;
  out.emplace_back("flick stick", flick);
  Profile pointer = fixtures::default_gyro_profile();
  pointer.touchpad.enabled = true;
  pointer.touchpad.scroll_speed = 0.4f;
  out.emplace_back("touchpad pointer", pointer);
  // More actions than one word of flags holds.
  Profile many = fixtures::busy_profile();
  const std::vector<Action> twenty = many.actions;
  for (int round = 1; round < 4; ++round) {
    for (Action a : twenty) {
      a.name += " again " + std::to_string(round);
      if (a.output.starts_with("key:")) a.output = "key:F" + std::to_string(round);
      many.actions.push_back(std::move(a));
    }
  }
  out.emplace_back("80 actions", many);
  // A skip delay four times the longest step of the stages, and layers that the stream lays
  // over the profile and takes off: one with its own right-stick deadzone and action, one that
  // turns on the stick rebound and digital triggers, under which the conditioning steps in time
  // and the gate stays open.
  Profile layered = stages;
  layered.trigger_stages.skip_delay_ms = 200.0f;
  Layer wide;
  wide.id = wide.name = "wide";
  wide.input = "left_shoulder";
  wide.settings = codec::JsonObject(nlohmann::json::parse(R"({"input":{"deadzone_right":0.4}})"));
  wide.actions = {event_action("north", "key:W")};
  Layer timed = wide;
  timed.id = timed.name = "timed";
  timed.input = "right_shoulder";
  timed.settings = codec::JsonObject(
      nlohmann::json::parse(R"({"stick_rebound_ms":30,"input":{"digital_triggers":true}})"));
  timed.actions = {};
  layered.layers = {wide, timed};
  out.emplace_back("layers and a long skip delay", layered, 150);
  Profile rebound = fixtures::busy_profile();
  rebound.stick_rebound_ms = 30;
  rebound.input.digital_triggers = true;
  out.emplace_back("rebound and digital triggers", rebound, 0);
  return out;
}

// An engine that spares no work and re-runs every re-evaluation in full: the reference.
Engine reference_engine(const Profile& profile) {
  Engine e = make_engine(profile);
  A::without_shortcuts(e);
  return e;
}

struct PassResult {
  bool changed = false;
  OutputFrame reevaluated;  // the re-evaluation's own frame, before the output tick
  OutputFrame frame;
  std::vector<std::string> labels;
  std::array<float, 6> axes{};
  std::array<std::optional<std::string_view>, 4> stages;
};

// What the pass leaves after the output tick that ends it, `dt` seconds after the last one.
PassResult pass_result(Engine& e, bool changed, std::uint64_t t, float dt = 0.001f) {
  PassResult result;
  result.changed = changed;
  result.reevaluated = e.frame();
  result.frame = e.advance(dt, t);
  for (const MappingStatus& m : e.mapping_status()) result.labels.push_back(m.reason);
  result.axes = e.raw_axis_values();
  result.stages = e.trigger_stage_states();
  return result;
}

void expect_same_frame(const OutputFrame& full, const OutputFrame& held, std::string_view where) {
  EXPECT_EQ(full.held_outputs, held.held_outputs) << where;
  EXPECT_EQ(full.mouse_dx, held.mouse_dx) << where;
  EXPECT_EQ(full.mouse_dy, held.mouse_dy) << where;
  EXPECT_EQ(full.scroll_x, held.scroll_x) << where;
  EXPECT_EQ(full.scroll_y, held.scroll_y) << where;
  EXPECT_EQ(full.pad, held.pad) << where;
  EXPECT_EQ(full.imu_kind, held.imu_kind) << where;
}

void expect_same(const PassResult& full, const PassResult& held, std::string_view where) {
  EXPECT_EQ(full.changed, held.changed) << where;
  expect_same_frame(full.reevaluated, held.reevaluated, std::string(where) + ", re-evaluated");
  expect_same_frame(full.frame, held.frame, std::string(where) + ", ticked");
  EXPECT_EQ(full.labels, held.labels) << where;
  EXPECT_EQ(full.axes, held.axes) << where;
  EXPECT_EQ(full.stages, held.stages) << where;
}

// A hand on the controller, pass by pass: bursts of presses, stick and trigger moves, touches
// and gyro samples, each burst followed by a quiet spell of up to 400 passes; after a third of the
// bursts the passes themselves stop for 101 to 300 ms (the machine was busy, or asleep), and
// after half of them the hand lets go of everything first.
struct RandomHand {
  static constexpr std::uint64_t kPassNs = 1'000'000;

  RandomHand(std::uint32_t seed, std::uint64_t t) : rng(seed), quiet_until(t) {}

  // The events of the pass at `t`.
  std::vector<InputEvent> events_at(std::uint64_t t) {
    static constexpr float kAxisValues[] = {0.0f, 0.0f, 0.3f, -0.6f, 0.95f, 1.0f, -1.0f, 0.5f};
    std::vector<InputEvent> events;
    if (t < quiet_until) return events;
    if (burst == 0) burst = 1 + static_cast<int>(rng() % 8);
    const std::uint32_t pick = rng() % 11;
    if (pick < 4) {
      const std::uint8_t b = static_cast<std::uint8_t>(rng() % 26);
      down[b] = !down[b];
      events.push_back(InputEvent::button(b, down[b], t));
    } else if (pick < 7) {
      const std::uint8_t index = static_cast<std::uint8_t>(rng() % 6);
      const float v = kAxisValues[rng() % std::size(kAxisValues)];
      events.push_back(InputEvent::axis(index, static_cast<std::int16_t>(v * 32767.0f), t));
      if (index < 4 && rng() % 2 == 0) {
        // The other axis of the stick at the same instant.
        events.push_back(InputEvent::axis(static_cast<std::uint8_t>(index ^ 1), 0, t));
      }
    } else if (pick < 9) {
      const std::uint8_t finger = static_cast<std::uint8_t>(rng() % 2);
      touching[finger] = rng() % 3 != 0;
      const float x = static_cast<float>(rng() % 100) / 100.0f;
      const float y = static_cast<float>(rng() % 100) / 100.0f;
      events.push_back(InputEvent::touch(0, finger, touching[finger], x, y, t));
    } else if (pick < 10) {
      // Both fingers nudged together by a little, a scroll that leaves part of a notch, until
      // they lift.
      const bool lift = touching[0] && touching[1] && rng() % 2 == 0;
      if (!(touching[0] && touching[1])) scroll_y = 0.4f;
      scroll_y += 0.0025f * static_cast<float>(1 + rng() % 2);
      touching = {!lift, !lift};
      events.push_back(InputEvent::touch(0, 0, !lift, 0.40f, scroll_y, t));
      events.push_back(InputEvent::touch(0, 1, !lift, 0.60f, scroll_y, t));
    } else {
      events.push_back(
          InputEvent::sensor(tavix::devices::InputKind::Gyro, 0.01f, -0.02f, 0.0f, t, t));
    }
    if (--burst == 0) {
      quiet_until = t + kPassNs * (1 + rng() % 400);
      if (rng() % 3 == 0) {
        pause_at = t + kPassNs * (2 + rng() % 20);
        pause_ns = kPassNs * (101 + rng() % 200);
      }
      if (rng() % 2 == 0) {
        for (std::uint8_t b = 0; b < down.size(); ++b) {
          if (down[b]) events.push_back(InputEvent::button(b, false, t));
          down[b] = false;
        }
        for (std::uint8_t f = 0; f < touching.size(); ++f) {
          if (touching[f]) events.push_back(InputEvent::touch(0, f, false, 0.0f, 0.0f, t));
          touching[f] = false;
        }
        for (std::uint8_t index = 0; index < 6; ++index) {
          events.push_back(InputEvent::axis(index, 0, t));
        }
      }
    }
    return events;
  }

  // The time to the pass after the one at `t`: a pause asked for and due, when `may_pause`.
  std::uint64_t next_pass_after(std::uint64_t t, bool may_pause) {
    if (pause_at == 0 || t < pause_at || !may_pause) return kPassNs;
    pause_at = 0;
    quiet_until = std::max(quiet_until, t + pause_ns);
    ++pauses;
    return pause_ns;
  }

  std::mt19937 rng;
  std::array<bool, 26> down{};
  std::array<bool, 2> touching{};
  float scroll_y = 0.4f;
  std::uint64_t quiet_until;
  int burst = 0;
  std::uint64_t pause_at = 0;  // the pass after which the passes stop, and for how long
  std::uint64_t pause_ns = 0;
  std::size_t pauses = 0;
};

// What the runtime sets from outside the events: a layer laid over the profile or taken off, the
// inputs a retired session still holds muted or let go.
struct OutsideState {
  std::optional<Profile> layered;  // the profile with the layers in force, when any is
  InputNameSet suppressed;
};

// Now and then, in a burst or at rest, the runtime changes what the engines read from outside,
// alike for each.
void change_outside(std::mt19937& rng, const Profile& profile, std::span<Engine* const> engines,
                    OutsideState& outside) {
  if (rng() % 150 != 0) return;
  if (!profile.layers.empty() && rng() % 2 == 0) {
    std::vector<std::uint32_t> layers;
    for (std::uint32_t i = 0; i < profile.layers.size(); ++i) {
      if (rng() % 2 == 0) layers.push_back(i);
    }
    auto effective = apply_layer_overlay(profile, layers);
    ASSERT_TRUE(effective) << effective.error().render();
    for (Engine* e : engines) {
      const Check done = e->reconfigure(*effective);
      ASSERT_TRUE(done) << done.error().render();
    }
    outside.layered = std::move(*effective);
  } else {
    static constexpr std::string_view kSuppressible[] = {
        "south",      "east",           "left_shoulder", "left_trigger", "right_trigger",
        "left_stick", "right_stick_up", "dpad_up",       "touch1",       "touch_swipe_up"};
    InputNameSet suppressed;
    for (std::uint32_t k = rng() % 3; k > 0; --k) {
      suppressed.emplace(kSuppressible[rng() % std::size(kSuppressible)]);
    }
    for (Engine* e : engines) e->set_suppressed_inputs(suppressed);
    outside.suppressed = std::move(suppressed);
  }
}

// The gate's pauses come only once it is shut, or at once where it never shuts.
TEST(Reevaluation, GateAtRestMatchesRunningEveryOne) {
  constexpr std::uint64_t kPassNs = RandomHand::kPassNs;
  for (const auto& [name, profile, least_rests] : gate_profiles()) {
    for (const std::uint32_t seed : {1u, 2u}) {
      Engine full = reference_engine(profile);
      Engine held = make_engine(profile);
      std::uint64_t t = 1'000'000'000;
      RandomHand hand(seed, t);
      OutsideState outside;
      Engine* const both[] = {&full, &held};
      std::size_t rests = 0;
      std::uint64_t last_pass = t - kPassNs;
      std::uint64_t next_pass = kPassNs;  // from this pass to the next
      bool failed = false;
      for (int pass = 0; pass < 5000 && !failed; ++pass, last_pass = t, t += next_pass) {
        const std::vector<InputEvent> events = hand.events_at(t);
        change_outside(hand.rng, profile, both, outside);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        for (const InputEvent& event : events) {
          const OutputFrame reference = full.map_event(event);
          expect_same_frame(reference, held.map_event(event),
                            std::string(name) + " seed " + std::to_string(seed) + " pass " +
                                std::to_string(pass) + ", event");
        }
        const bool full_changed = full.reevaluate(t);
        const bool held_changed = held.reevaluate(t);
        const bool rested = !held.last_reevaluation().ran;
        if (rested) ++rests;
        const float dt = static_cast<float>(static_cast<double>(t - last_pass) / 1e9);
        const PassResult a = pass_result(full, full_changed, t, dt);
        const PassResult b = pass_result(held, held_changed, t, dt);
        next_pass = hand.next_pass_after(t, rested || least_rests == 0);
        const std::string where =
            std::string(name) + " seed " + std::to_string(seed) + " pass " + std::to_string(pass);
        expect_same(a, b, where);
        failed = ::testing::Test::HasFailure();
      }
      // The comparison means something only if the gate shut, and the passes paused.
      EXPECT_GE(rests, least_rests) << name << " seed " << seed;
      EXPECT_GT(hand.pauses, 0u) << name << " seed " << seed;
    }
  }
}

// A soft pull held after a reset fires when its skip delay ends, one or more resets after the
// engine's first refresh, which came later than the 100 ms that a refresh steps at most: the
// host resets the engine of a session under way. Polled every millisecond, as the host polls.
TEST(Reset, ASoftPullAfterAResetFiresWhenItsSkipDelayEnds) {
  Profile p;
  p.trigger_stages.left_mode.kind = JsmTriggerMode::Kind::must_skip;
  p.actions = {event_action("left_trigger_soft", "key:M"),
               event_action("left_trigger_full", "key:N")};
  constexpr std::uint64_t kMs = 1'000'000;
  struct Case {
    std::vector<std::uint64_t> resets_ms;
    std::uint64_t pull_ms;
  };
  const Case cases[] = {
      {{}, 2100},     {{1300}, 2100},       {{1300}, 2049},       {{1300}, 2199},
      {{1300}, 1400}, {{1300, 2500}, 3499}, {{1300, 2500}, 3550}, {{1300, 2500}, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "pull at " << c.pull_ms << " ms, " << c.resets_ms.size() << " resets");
    Engine e = make_engine(p);
    std::optional<std::uint64_t> soft_ms;
    bool full = false;
    for (std::uint64_t ms = 1000; ms < c.pull_ms + 400; ++ms) {
      const std::uint64_t t = ms * kMs;
      if (std::find(c.resets_ms.begin(), c.resets_ms.end(), ms) != c.resets_ms.end()) {
        e.reset_runtime_state();
      }
      if (ms == 1000) e.map_event(InputEvent::axis(0, 0, t));
      if (ms == c.pull_ms) e.map_event(InputEvent::axis(4, 16000, t));
      (void)e.reevaluate(t);
      const std::vector<std::string>& held = e.advance(0.001f, t).held_outputs;
      if (!soft_ms && std::find(held.begin(), held.end(), "key:M") != held.end()) soft_ms = ms;
      full = full || std::find(held.begin(), held.end(), "key:N") != held.end();
    }
    EXPECT_EQ(soft_ms, c.pull_ms + 150);
    EXPECT_FALSE(full);
  }
}

// An engine reset at any moment and then fed a stream gives, from the reset on, what an engine
// built afresh from the same profile (sharing nothing with it) gives fed the same stream: events,
// re-evaluations and output ticks at the same instants. The reset sets the engine's clock back to
// 0, where a new engine's starts, so neither is shifted; the first pass after the reset lies
// seconds after 0, as it does for the host's reset of a session under way. What the reset keeps
// on purpose is given to the fresh engine as the runtime would give it: the layers in force and
// the muted inputs. Each stream has three resets, in bursts, at rest and across pauses.
TEST(Reset, AResetEngineGivesWhatAFreshOneGives) {
  constexpr std::uint64_t kPassNs = RandomHand::kPassNs;
  for (const auto& [name, profile, least_rests] : gate_profiles()) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
      Engine reset = make_engine(profile);
      std::optional<Engine> fresh;
      // The engine's first refresh 1, 2.5 or 4 s after the zero of its clock.
      std::uint64_t t = 1'000'000'000 + (seed - 1) * 1'500'000'000ull;
      RandomHand hand(seed, t);
      OutsideState outside;
      std::uint64_t last_pass = t - kPassNs;
      std::uint64_t next_pass = kPassNs;
      std::size_t resets = 0;
      // Each stream stops at its own first difference.
      const auto failures = [] {
        return ::testing::UnitTest::GetInstance()
            ->current_test_info()
            ->result()
            ->total_part_count();
      };
      const int failures_before = failures();
      int reset_pass = 200 + static_cast<int>(hand.rng() % 1000);
      bool failed = false;
      for (int pass = 0; pass < 4500 && !failed; ++pass, last_pass = t, t += next_pass) {
        const bool resetting = pass == reset_pass;
        if (resetting) {
          reset.reset_runtime_state();
          fresh.emplace(make_engine(profile));
          if (outside.layered) {
            const Check done = fresh->reconfigure(*outside.layered);
            ASSERT_TRUE(done) << done.error().render();
          }
          fresh->set_suppressed_inputs(outside.suppressed);
          ++resets;
          reset_pass = pass + 300 + static_cast<int>(hand.rng() % 1000);
        }
        const std::string where = std::string(name) + " seed " + std::to_string(seed) + " pass " +
                                  std::to_string(pass) + " after reset number " +
                                  std::to_string(resets);
        if (resetting) expect_same_frame(fresh->frame(), reset.frame(), where + ", at the reset");
        const std::vector<InputEvent> events = hand.events_at(t);
        std::vector<Engine*> engines = {&reset};
        if (fresh) engines.push_back(&*fresh);
        change_outside(hand.rng, profile, engines, outside);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        for (const InputEvent& event : events) {
          const OutputFrame after_reset = reset.map_event(event);
          if (fresh) expect_same_frame(fresh->map_event(event), after_reset, where + ", event");
        }
        const float dt = static_cast<float>(static_cast<double>(t - last_pass) / 1e9);
        const bool changed = reset.reevaluate(t);
        const PassResult b = pass_result(reset, changed, t, dt);
        if (fresh) {
          const bool fresh_changed = fresh->reevaluate(t);
          expect_same(pass_result(*fresh, fresh_changed, t, dt), b, where);
        }
        next_pass = hand.next_pass_after(t, true);
        failed = failures() > failures_before;
      }
      if (failed) continue;
      EXPECT_GE(resets, 3u) << name << " seed " << seed;
      EXPECT_GT(hand.pauses, 0u) << name << " seed " << seed;
    }
  }
}

// A controller in hand: every pass brings gyro and accelerometer samples and moves both sticks,
// so the re-evaluation after the pass's events always follows an event's pass on the same
// inputs. An engine whose gate may shut that re-run and one that re-runs every time in full are
// fed alike, through sticks swept into their outer zones and back,
// trigger pulls, presses, touches and pauses; every frame, label, pin of the map the mapping
// reads, axis and trigger stage must agree after every pass.
TEST(Reevaluation, RepeatAfterAMovingControllerMatchesTheFullRerun) {
  struct Case {
    std::string_view name;
    Profile profile;
    std::size_t least;  // fewer re-runs after the events than this left out is a fault
  };
  std::vector<Case> cases;
  cases.push_back({"plain", Profile{}, 1000});
  cases.push_back({"default gyro", fixtures::default_gyro_profile(), 1000});
  Profile stages = fixtures::default_gyro_profile();
  stages.trigger_stages.left_mode.kind = JsmTriggerMode::Kind::may_skip;
  stages.trigger_stages.right_mode.kind = JsmTriggerMode::Kind::must_skip_r;
  stages.trigger_stages.skip_delay_ms = 40.0f;
  cases.push_back({"trigger stages without actions", stages, 1000});
  Profile pointer = fixtures::default_gyro_profile();
  pointer.touchpad.enabled = true;
  pointer.touchpad.scroll_speed = 0.4f;
  cases.push_back({"touchpad pointer", pointer, 1000});
  Profile zones = fixtures::default_gyro_profile();
  zones.input.deadzone_left = 0.0f;
  zones.input.deadzone_right = 0.0f;
  cases.push_back({"no deadzones", zones, 1000});
  // Actions, chord groups and pad bindings settle after the events' pass as the rest does.
  cases.push_back({"busy", fixtures::busy_profile(), 1000});
  cases.push_back({"dualsense touch passthrough", fixtures::dualsense_profile(), 1000});
  // Re-run while the flick stick has a sample to take or a stick rotation is to be let go of,
  // which in hand is nearly always: the gate shuts in the pauses.
  Profile flick = fixtures::default_gyro_profile();
  flick.gyro.motion.flick.enabled = true;
  cases.push_back({"flick stick", flick, 100});
  cases.push_back({"stick rotation", fixtures::gyro_output_profile(3), 100});
  constexpr std::uint64_t kPassNs = 1'000'000;
  for (const Case& c : cases) {
    for (const std::uint32_t seed : {1u, 2u}) {
      Engine full = reference_engine(c.profile);
      Engine spared = make_engine(c.profile);
      std::mt19937 rng(seed);
      std::uint64_t t = 1'000'000'000;
      std::size_t left_out = 0;
      float reach = 0.1f;  // of the sticks' sweep: from the bench's small wobble to full
      std::array<bool, 26> down{};
      bool touching = false;
      float touch_x = 0.0f;
      float touch_v = 0.0f;
      bool failed = false;
      for (int pass = 0; pass < 3000 && !failed; ++pass, t += kPassNs) {
        std::vector<InputEvent> events;
        if (pass % 500 == 0) reach = std::array{0.1f, 0.5f, 1.0f}[rng() % 3];
        const bool pause = pass % 700 >= 650;  // the hand lets go for a moment
        if (!pause) {
          const double s = static_cast<double>(pass) / 1000.0;
          const float wobble = static_cast<float>(std::sin(2 * std::numbers::pi * 0.7 * s));
          const float sway = static_cast<float>(std::cos(2 * std::numbers::pi * 1.3 * s));
          const float axes[4] = {reach * wobble, 0.08f * sway, reach * sway,
                                 reach * 0.75f * wobble};
          for (std::uint8_t i = 0; i < 4; ++i) {
            const float v = std::clamp(axes[i], -1.0f, 1.0f);
            events.push_back(InputEvent::axis(i, static_cast<std::int16_t>(v * 32767.0f), t));
          }
          const std::uint32_t pick = rng() % 100;
          if (pick < 3) {
            const std::uint8_t b = static_cast<std::uint8_t>(rng() % 26);
            down[b] = !down[b];
            events.push_back(InputEvent::button(b, down[b], t));
          } else if (pick < 4) {
            const float pull = std::array{0.0f, 0.3f, 0.7f, 1.0f}[rng() % 4];
            events.push_back(InputEvent::axis(static_cast<std::uint8_t>(4 + rng() % 2),
                                              static_cast<std::int16_t>(pull * 32767.0f), t));
          } else if (!touching && pick < 5) {
            touching = true;
            touch_x = static_cast<float>(rng() % 100) / 100.0f;
            touch_v = pick % 2 == 0 ? 0.012f : -0.012f;
            events.push_back(InputEvent::touch(0, 0, true, touch_x, 0.5f, t));
          } else if (touching && pick < 70) {
            // Strokes fast enough to swipe, lifting after a few dozen passes.
            touching = pick >= 8;
            touch_x = std::clamp(touch_x + touch_v, 0.0f, 1.0f);
            events.push_back(InputEvent::touch(0, 0, touching, touch_x, 0.5f, t));
          }
          // The sensors come after the pad's own changes, a moment later.
          events.push_back(InputEvent::sensor(tavix::devices::InputKind::Accel, 0.3f * sway,
                                              9.80665f + 0.2f * wobble, 0.25f * wobble, t + 1,
                                              t + 1));
          events.push_back(InputEvent::sensor(tavix::devices::InputKind::Gyro, 0.05f * wobble,
                                              0.08f * sway, 0.02f * wobble * sway, t + 2, t + 2));
        } else if (pass % 700 == 650) {
          for (std::uint8_t b = 0; b < down.size(); ++b) {
            if (down[b]) events.push_back(InputEvent::button(b, false, t));
            down[b] = false;
          }
          if (touching) events.push_back(InputEvent::touch(0, 0, false, 0.0f, 0.0f, t));
          touching = false;
          for (std::uint8_t i = 0; i < 6; ++i) events.push_back(InputEvent::axis(i, 0, t));
        }
        for (const InputEvent& event : events) {
          const OutputFrame reference = full.map_event(event);
          expect_same_frame(reference, spared.map_event(event),
                            std::string(c.name) + " seed " + std::to_string(seed) + " pass " +
                                std::to_string(pass) + ", event");
        }
        // The runtime re-evaluates at the clock read after the events.
        const std::uint64_t now = t + 300'000;
        const bool left_out_here = A::gate_shuts(spared, now);
        left_out += left_out_here ? 1 : 0;
        const auto stages_before = full.trigger_stage_states();
        const auto axes_before = full.raw_axis_values();
        const bool full_changed = full.reevaluate(now);
        const bool spared_changed = spared.reevaluate(now);
        const std::string where =
            std::string(c.name) + " seed " + std::to_string(seed) + " pass " + std::to_string(pass);
        if (left_out_here) {
          // What the runtime then takes as it stands: the full re-run left it so too.
          EXPECT_FALSE(full_changed) << where;
          EXPECT_EQ(full.trigger_stage_states(), stages_before) << where;
          EXPECT_EQ(full.raw_axis_values(), axes_before) << where;
        }
        const PassResult a = pass_result(full, full_changed, now);
        const PassResult b = pass_result(spared, spared_changed, now);
        expect_same(a, b, where);
        EXPECT_TRUE(full.input_map() == spared.input_map()) << where;
        failed = ::testing::Test::HasFailure();
      }
      if (failed) return;
      // The comparison means something only if the re-runs were left out.
      EXPECT_GT(left_out, c.least) << c.name << " seed " << seed;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A pause between two passes longer than the pointer's and the swipe detection's gaps restarts
// them, whether the passes before it ran in full or rested behind the gate. Each case plays the
// runtime's loop (a poll pass every millisecond: the events of that instant, the re-evaluation,
// the output tick) through a stretch of no passes at all, and compares what comes out with an
// engine that runs every re-evaluation in full.
struct PausedRun {
  std::int32_t scroll_y = 0;
  std::vector<std::uint64_t> notch_at;  // the instants of the passes whose frame scrolled
  bool armed_after_pause = false;       // the pointer's state at the first pass after the pause
};

PausedRun run_with_pause(const Profile& profile, bool in_full,
                         const std::vector<std::pair<std::uint64_t, InputEvent>>& events,
                         std::uint64_t pause_from, std::uint64_t pause_to, std::uint64_t end) {
  Engine e = in_full ? reference_engine(profile) : make_engine(profile);
  PausedRun out;
  std::size_t next = 0;
  // Passes from well before the first event, so that the pointer is armed when it comes.
  for (std::uint64_t t = 500'000'000; t <= end; t += 1'000'000) {
    if (t > pause_from && t < pause_to) continue;  // no pass at all
    // Every frame's notches go out: the events', the re-evaluation's and the output tick's.
    std::int32_t notches = 0;
    for (; next < events.size() && events[next].first <= t; ++next) {
      notches += e.map_event(events[next].second).scroll_y;
    }
    (void)e.reevaluate(t);
    notches += e.frame().scroll_y;
    notches += e.advance(0.001f, t).scroll_y;
    if (notches != 0) out.notch_at.push_back(t);
    out.scroll_y += notches;
    if (t == pause_to) out.armed_after_pause = A::touchpad(e).touchpad_armed;
  }
  return out;
}

// Two fingers at (0.40, 0.40) and (0.60, 0.40) from `at`, both moved to y = 0.4025 250 ms later
// and lifted 50 ms after that: short of one wheel notch, leaving a remainder.
void two_finger_scroll(std::vector<std::pair<std::uint64_t, InputEvent>>& events,
                       std::uint64_t at) {
  const auto put = [&](std::uint64_t t, std::uint8_t finger, bool down, float x, float y) {
    events.emplace_back(t, InputEvent::touch(0, finger, down, x, y, t));
  };
  put(at, 0, true, 0.40f, 0.40f);
  put(at, 1, true, 0.60f, 0.40f);
  put(at + 250'000'000, 0, true, 0.40f, 0.4025f);
  put(at + 250'000'000, 1, true, 0.60f, 0.4025f);
  put(at + 300'000'000, 0, false, 0.0f, 0.0f);
  put(at + 300'000'000, 1, false, 0.0f, 0.0f);
}

TEST(Reevaluation, APauseLongerThanThePointerGapRestartsItAsTheFullPassDoes) {
  Profile p;
  p.touchpad.enabled = true;
  std::vector<std::pair<std::uint64_t, InputEvent>> events;
  two_finger_scroll(events, 1'000'000'000);
  two_finger_scroll(events, 1'700'000'000);
  // A pause of 150 ms drops the first gesture's remainder: no notch. One of 99 ms keeps it, and
  // the second gesture gives one notch as the remainder and its own add up.
  struct Case {
    std::uint64_t pause_ns;
    std::int32_t scroll_y;
  };
  for (const Case c : {Case{150'000'000, 0}, Case{99'000'000, 1}}) {
    SCOPED_TRACE(c.pause_ns);
    const std::uint64_t from = 1'400'000'000;
    const std::uint64_t to = from + c.pause_ns + 1'000'000;
    const PausedRun full = run_with_pause(p, true, events, from, to, 2'000'000'000);
    const PausedRun held = run_with_pause(p, false, events, from, to, 2'000'000'000);
    EXPECT_EQ(full.scroll_y, c.scroll_y);
    EXPECT_EQ(held.scroll_y, full.scroll_y);
    EXPECT_EQ(held.notch_at, full.notch_at);
  }
}

TEST(Reevaluation, APauseWithThePadClickHeldDisarmsThePointerAsTheFullPassDoes) {
  // The pad's click pressed while at rest and held through a pause longer than the gap: the
  // pointer starts over, and a pressed click keeps it from arming until released.
  for (const bool pointer : {false, true}) {
    SCOPED_TRACE(pointer);
    Profile p;
    p.touchpad.enabled = pointer;
    std::vector<std::pair<std::uint64_t, InputEvent>> events;
    events.emplace_back(1'200'000'000, InputEvent::button(20, true, 1'200'000'000));
    events.emplace_back(1'500'000'000, InputEvent::touch(0, 0, true, 0.3f, 0.5f, 1'500'000'000));
    events.emplace_back(1'520'000'000, InputEvent::touch(0, 0, true, 0.6f, 0.5f, 1'520'000'000));
    const PausedRun full =
        run_with_pause(p, true, events, 1'300'000'000, 1'450'000'000, 1'600'000'000);
    const PausedRun held =
        run_with_pause(p, false, events, 1'300'000'000, 1'450'000'000, 1'600'000'000);
    EXPECT_FALSE(full.armed_after_pause);
    EXPECT_EQ(held.armed_after_pause, full.armed_after_pause);
    EXPECT_EQ(held.scroll_y, full.scroll_y);
  }
}

// Held presses whose actions wait on their own limits: the gate rests until the earliest of
// them and wakes there, so that each fires at the pass the full re-run fires it, and a
// repeating wheel goes on turning while the gate is shut.
TEST(Reevaluation, HeldPressesRestUntilTheirLimits) {
  Profile p;
  Action long_press = event_action("south", "key:A");
  long_press.trigger = Trigger::long_;
  long_press.trigger_ms = 200;
  Action turbo = event_action("east", "key:B");
  turbo.turbo_ms = 60;
  Action wheel = event_action("west", "wheel:up");
  wheel.repeat_ms = 50;
  p.actions = {long_press, turbo, wheel};
  Engine gated = make_engine(p);
  Engine full = reference_engine(p);
  std::uint64_t t = 1'000'000'000;
  for (const std::uint8_t b : {0, 1, 2}) {
    (void)gated.map_event(InputEvent::button(b, true, t));
    (void)full.map_event(InputEvent::button(b, true, t));
  }
  std::size_t rests = 0;
  std::size_t changes = 0;
  std::int32_t notches = 0;
  for (int pass = 0; pass < 400; ++pass) {
    t += 1'000'000;
    const bool full_changed = full.reevaluate(t);
    const bool gated_changed = gated.reevaluate(t);
    if (!gated.last_reevaluation().ran) ++rests;
    if (full_changed) ++changes;
    const PassResult a = pass_result(full, full_changed, t);
    const PassResult b = pass_result(gated, gated_changed, t);
    expect_same(a, b, "pass " + std::to_string(pass));
    if (::testing::Test::HasFailure()) return;
    notches += a.frame.scroll_y;
  }
  // The turbo turns on and off, the long press fires once, the wheel gives a notch every 50 ms;
  // the gate is shut but for those passes.
  EXPECT_GT(changes, 10u);
  EXPECT_EQ(notches, 8);
  EXPECT_GT(rests, 350u);
}

// A change of the conditioning (a layer with its own right-stick deadzone, as the runtime lays it
// over the profile by a reconfiguration) leaves the gate shutting as before, and so does going
// back: after a button tap, the polls at rest only move the clocks.
TEST(Reevaluation, TheGateShutsAgainAfterTheConditioningChangesAndBack) {
  Profile base = fixtures::default_gyro_profile();
  Layer wide;
  wide.id = wide.name = "wide";
  wide.input = "left_shoulder";
  wide.settings = codec::JsonObject(nlohmann::json::parse(R"({"input":{"deadzone_right":0.4}})"));
  base.layers = {wide};
  Engine e = make_engine(base);
  std::uint64_t t = 1'000'000'000;
  const auto rests_after_tap = [&] {
    (void)e.map_event(InputEvent::button(0, true, t));
    (void)e.reevaluate(t);
    (void)e.advance(0.001f, t);
    t += 20'000'000;
    (void)e.map_event(InputEvent::button(0, false, t));
    std::size_t rests = 0;
    for (int poll = 0; poll < 200; ++poll, t += 1'000'000) {
      (void)e.reevaluate(t);
      if (!e.last_reevaluation().ran) ++rests;
      (void)e.advance(0.001f, t);
    }
    return rests;
  };
  const std::vector<std::uint32_t> on = {0};
  const std::vector<std::uint32_t> off;
  EXPECT_GE(rests_after_tap(), 195u) << "the profile's own conditioning";
  for (const auto& [layers, where] :
       {std::pair{on, "the layer's"}, std::pair{off, "back"}, std::pair{on, "the layer's again"},
        std::pair{off, "back again"}}) {
    const auto effective = apply_layer_overlay(base, layers);
    ASSERT_TRUE(effective) << effective.error().render();
    const Check changed = e.reconfigure(*effective);
    ASSERT_TRUE(changed) << changed.error().render();
    EXPECT_GE(rests_after_tap(), 195u) << where;
    // Back on the profile's own conditioning, the base view is the active one again.
    EXPECT_EQ(&e.base_input() == &e.active_input(), layers.empty()) << where;
  }
}

// What the runtime changes from outside while the controller rests reaches the next
// re-evaluation: a held key whose input a retired session's hold mutes lets go, and presses
// again when the mute ends, as in an engine that re-runs every time.
TEST(Reevaluation, AMuteChangedAtRestTakesEffectAtTheNextReevaluation) {
  Profile p;
  p.actions = {event_action("south", "key:A"), event_action("right_trigger", "key:T")};
  Engine full = reference_engine(p);
  Engine gated = make_engine(p);
  std::uint64_t t = 1'000'000'000;
  for (Engine* e : {&full, &gated}) {
    (void)e->map_event(InputEvent::button(0, true, t));
    (void)e->map_event(InputEvent::axis(5, 32767, t));
  }
  struct Step {
    InputNameSet muted;
    std::vector<std::string> held;
  };
  const Step steps[] = {{{"south"}, {"key:T"}},
                        {{}, {"key:A", "key:T"}},
                        {{"right_trigger", "south"}, {}},
                        {{"right_trigger"}, {"key:A"}}};
  for (const Step& step : steps) {
    for (int poll = 0; poll < 50; ++poll) {
      t += 1'000'000;
      const bool full_changed = full.reevaluate(t);
      const bool gated_changed = gated.reevaluate(t);
      expect_same(pass_result(full, full_changed, t), pass_result(gated, gated_changed, t),
                  "poll " + std::to_string(poll));
    }
    for (Engine* e : {&full, &gated}) e->set_suppressed_inputs(step.muted);
    t += 1'000'000;
    EXPECT_TRUE(gated.reevaluate(t));
    EXPECT_EQ(gated.frame().held_outputs, step.held);
    (void)full.reevaluate(t);
    EXPECT_EQ(full.frame().held_outputs, step.held);
  }
}

// A trigger pulled short of full in a mode that waits out the skip delay changes stage with no
// event at all, when the delay ends: the gate shuts while it waits and opens on that pass. An
// engine with the gate and one that re-runs every time in full are fed alike, frame for frame.
TEST(Reevaluation, TriggerWaitingOutItsSkipDelayShutsTheGateUntilItEnds) {
  struct Pull {
    int at_ms;
    std::uint8_t axis;  // 4 left trigger, 5 right
    std::int16_t value;
  };
  struct Case {
    std::string_view name;
    std::vector<Pull> pulls;
    std::vector<int> waits_end_ms;      // the passes without an event that end a wait
    std::array<bool, 4> stages_at_end;  // left soft and full, right soft and full, at the end
  };
  // Delays longer than the 50 ms one step of the stages counts, too: a wait refreshes at least
  // every 25 ms, however long it is.
  for (const int delay : {50, 90, 200}) {
    SCOPED_TRACE("skip delay " + std::to_string(delay) + " ms");
    Profile p = fixtures::default_gyro_profile();
    p.trigger_stages.left_mode.kind = JsmTriggerMode::Kind::may_skip;
    p.trigger_stages.right_mode.kind = JsmTriggerMode::Kind::must_skip_r;
    p.trigger_stages.skip_delay_ms = static_cast<float>(delay);
    const std::vector<Case> cases = {
        {"waited out", {{0, 4, 16000}}, {delay}, {true, false, false, false}},
        // Soft from the pull; past the delay a full pull adds nothing.
        {"waited out with the soft button",
         {{0, 5, 16000}, {delay + 30, 5, 32767}},
         {delay},
         {false, false, true, false}},
        {"tapped within the delay", {{0, 4, 16000}, {20, 4, 0}}, {}, {false, false, false, false}},
        {"pulled full within the delay",
         {{0, 4, 16000}, {30, 4, 32767}},
         {},
         {false, true, false, false}},
        {"both waiting, one pulled later",
         {{0, 4, 16000}, {15, 5, 16000}},
         {delay, delay + 15},
         {true, false, true, false}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Engine full = reference_engine(p);
      Engine gated = make_engine(p);
      const std::uint64_t start = 1'000'000'000;
      std::uint64_t t = start - 10'000'000;
      for (int pass = 0; pass < 10; ++pass, t += 1'000'000) {
        (void)full.reevaluate(t);
        (void)gated.reevaluate(t);
      }
      int last_event_ms = 0;
      int last_ran_ms = 0;
      std::optional<int> soft_at;
      for (int ms = 0; ms <= delay + 70; ++ms) {
        t = start + static_cast<std::uint64_t>(ms) * 1'000'000;
        for (const Pull& pull : c.pulls) {
          if (pull.at_ms != ms) continue;
          (void)full.map_event(InputEvent::axis(pull.axis, pull.value, t));
          (void)gated.map_event(InputEvent::axis(pull.axis, pull.value, t));
          last_event_ms = ms;
        }
        const bool full_changed = full.reevaluate(t);
        const bool gated_changed = gated.reevaluate(t);
        const bool ran = gated.last_reevaluation().ran;
        const PassResult a = pass_result(full, full_changed, t);
        const PassResult b = pass_result(gated, gated_changed, t);
        expect_same(a, b, "at " + std::to_string(ms) + " ms");
        if (::testing::Test::HasFailure()) return;
        if (std::ranges::find(c.waits_end_ms, ms) != c.waits_end_ms.end()) {
          EXPECT_TRUE(ran) << ms << " ms";
        } else if (ms >= last_event_ms + 5 && ms < last_ran_ms + 25) {
          // Past the passes that fill the pull history; a wait still refreshes every 25 ms, so
          // that no gap exceeds the 50 ms that one step of the stages may count.
          EXPECT_FALSE(ran) << ms << " ms";
        }
        if (ran) last_ran_ms = ms;
        if (!soft_at && a.stages[0]) soft_at = ms;
      }
      std::array<bool, 4> stages{};
      for (std::size_t i = 0; i < 4; ++i) stages[i] = full.trigger_stage_states()[i].has_value();
      EXPECT_EQ(stages, c.stages_at_end);
      if (c.name == "waited out") {
        EXPECT_EQ(soft_at, delay);
      }
    }
  }
}

}  // namespace
}  // namespace pivora::engine
