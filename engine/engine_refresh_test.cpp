#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/engine_test_driver.h"
#include "engine/testdata/fixture_profiles.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/publish/automap.h"

namespace pivora::engine {

namespace {

using tavix::core::PinKeyView;
using tavix::core::Signal;
using A = EngineTestAccess;
using tavix::devices::InputEvent;
using tavix::devices::InputKind;

Signal pin(const Engine& e, std::string_view name) {
  const auto it = e.input_map().find(PinKeyView{kSelectedBank, name});
  return it == e.input_map().end() ? Signal::empty() : it->second;
}

Engine make(Profile p = {}) {
  p.name = "refresh";
  auto e = Engine::create(std::move(p));
  EXPECT_TRUE(e) << e.error().render();
  return std::move(*e);
}

TEST(EngineRefresh, BuiltEngineShowsSticksAtRest) {
  Engine e = make();
  for (std::string_view stick : {"left_stick", "right_stick"}) {
    for (std::string_view part :
         {"_inner", "_outer", "_outer_up", "_outer_right", "_outer_down", "_outer_left"}) {
      const std::string name = std::string(stick) + std::string(part);
      EXPECT_TRUE(pin(e, name).is_bool()) << name;
      EXPECT_FALSE(pin(e, name).as_bool()) << name;
    }
    EXPECT_EQ(pin(e, std::string(stick) + "_up").as_f32(), 0.0f);
  }
  for (std::string_view swipe :
       {"touch_swipe_up", "touch_swipe_down", "touch_swipe_left", "touch_swipe_right"}) {
    EXPECT_TRUE(pin(e, swipe).is_bool());
    EXPECT_FALSE(pin(e, swipe).as_bool());
  }
  EXPECT_TRUE(e.touchpad().swipe_armed);
  EXPECT_EQ(e.base_stick_zones()[0], StickZone{});
}

TEST(EngineRefresh, StickZonesDirectionsAndTheMeasuredStick) {
  Engine e = make();
  A::axes(e, 0.0f, 1.0f, -1.0f, 0.0f);
  e.refresh_inputs(0.01, true);
  EXPECT_TRUE(pin(e, "left_stick_outer").as_bool());
  EXPECT_TRUE(pin(e, "left_stick_outer_up").as_bool());
  EXPECT_FALSE(pin(e, "left_stick_inner").as_bool());
  EXPECT_FLOAT_EQ(pin(e, "left_stick_up").as_f32(), 1.0f);
  EXPECT_TRUE(pin(e, "right_stick_outer_left").as_bool());
  EXPECT_FLOAT_EQ(pin(e, "right_stick_left").as_f32(), 1.0f);
  EXPECT_EQ(e.base_stick_zones()[0], (StickZone{StickZoneKind::outer, StickZoneDirection::up}));
  EXPECT_EQ(e.base_stick_zones()[1], (StickZone{StickZoneKind::outer, StickZoneDirection::left}));

  // A turn measurement holds the flick stick (the right one by default); the left one still reads.
  A::measuring(e, true);
  e.refresh_inputs(0.02, true);
  EXPECT_EQ(pin(e, "right_stick_x").as_f32(), 0.0f);
  EXPECT_FALSE(pin(e, "right_stick_outer").as_bool());
  EXPECT_FALSE(pin(e, "right_stick_inner").as_bool());
  EXPECT_TRUE(pin(e, "left_stick_outer_up").as_bool());
  A::measuring(e, false);
  // Once it ends, the held stick reads again, though it did not move meanwhile.
  e.refresh_inputs(0.025, true);
  EXPECT_EQ(pin(e, "right_stick_x").as_f32(), -1.0f);
  EXPECT_TRUE(pin(e, "right_stick_outer_left").as_bool());

  // A small deflection is the inner zone.
  A::axes(e, 0.0f, 0.0f, 0.0f, -0.5f);
  e.refresh_inputs(0.03, true);
  EXPECT_FALSE(pin(e, "left_stick_outer").as_bool());
  EXPECT_FALSE(pin(e, "left_stick_inner").as_bool());
  EXPECT_TRUE(pin(e, "right_stick_inner").as_bool());
  EXPECT_GT(pin(e, "right_stick_down").as_f32(), 0.0f);
  EXPECT_EQ(e.base_stick_zones()[1], (StickZone{StickZoneKind::inner, StickZoneDirection::none}));
}

TEST(EngineRefresh, ClockNeverRunsBackwards) {
  Engine e = make();
  e.refresh_inputs(1.0, true);
  e.refresh_inputs(0.5, true);
  EXPECT_EQ(e.last_refresh_time(), 1.0);
  e.refresh_inputs(std::nan(""), true);
  EXPECT_EQ(e.last_refresh_time(), 1.0);
}

TEST(EngineRefresh, SuppressedInputsReadZeroOfTheirKind) {
  Engine e = make();
  A::suppress(e, "south");
  A::suppress(e, "left_trigger");
  A::suppress(e, "no_such_input");
  A::raw_pin(e, "btn_south", Signal::make_bool(true));
  A::raw_pin(e, "btn_east", Signal::make_bool(true));
  A::raw_pin(e, "left_trigger", Signal::make_float(1.0f));
  e.refresh_inputs(0.01, true);
  EXPECT_TRUE(pin(e, "btn_south").is_bool());
  EXPECT_FALSE(pin(e, "btn_south").as_bool());
  EXPECT_TRUE(pin(e, "btn_east").as_bool());
  EXPECT_TRUE(pin(e, "left_trigger").is_float());
  EXPECT_EQ(pin(e, "left_trigger").as_f32(), 0.0f);
  EXPECT_TRUE(pin(e, "no_such_input").is_empty());
}

TEST(EngineRefresh, DualSensePassThroughBlanksTheTouchPins) {
  Profile p;
  p.virtual_gamepad = GamepadTarget::dualsense;
  p.touchpad.passthrough = true;
  Engine e = make(std::move(p));
  A::raw_pin(e, "touch1_active", Signal::make_bool(true));
  A::raw_pin(e, "btn_touchpad", Signal::make_bool(true));
  e.refresh_inputs(0.01, true);
  EXPECT_FALSE(pin(e, "touch1_active").as_bool());
  EXPECT_FALSE(pin(e, "btn_touchpad").as_bool());
  const auto& base = e.base_input().processed();
  EXPECT_FALSE(base.at(tavix::core::PinKey(kSelectedBank, "touch1_active")).as_bool());

  Engine plain = make();
  A::raw_pin(plain, "touch1_active", Signal::make_bool(true));
  plain.refresh_inputs(0.01, true);
  EXPECT_TRUE(pin(plain, "touch1_active").as_bool());
}

TEST(EngineRefresh, BaseViewKeepsTheProfilesConditioning) {
  // The base view reads as the active one until a reconfiguration changes the active
  // conditioning; from then on it goes on with the profile's own.
  Profile p;
  p.input.deadzone_right = 0.1f;
  Engine e = make(p);
  A::axes(e, 0.0f, 0.0f, 0.4f, 0.0f);
  e.refresh_inputs(0.01, true);
  const float before = pin(e, "right_stick_x").as_f32();
  EXPECT_GT(before, 0.0f);
  EXPECT_EQ(e.base_input().processed_vec2("right_stick")[0], before);
  EXPECT_EQ(e.input_level("right_stick_x", e.profile().input), before);

  Profile wide = e.profile();
  wide.input.deadzone_right = 0.6f;
  const Check changed = e.reconfigure(wide);
  ASSERT_TRUE(changed) << changed.error().render();
  e.refresh_inputs(0.02, true);
  EXPECT_EQ(pin(e, "right_stick_x").as_f32(), 0.0f);
  EXPECT_EQ(e.active_input().processed_vec2("right_stick")[0], 0.0f);
  EXPECT_EQ(e.base_input().processed_vec2("right_stick")[0], before);
  EXPECT_EQ(e.input_level("right_stick_x", e.profile().input), before);
  A::axes(e, 0.0f, 0.0f, 0.8f, 0.0f);
  e.refresh_inputs(0.03, true);
  EXPECT_GT(pin(e, "right_stick_x").as_f32(), 0.0f);
  EXPECT_GT(e.base_input().processed_vec2("right_stick")[0], pin(e, "right_stick_x").as_f32());
}

TEST(EngineRefresh, SwipesNeedAnIdlePad) {
  // A finger on the pad when the runtime restarts is ignored until every finger lifts.
  Engine e = make();
  A::touch(e, 0, true, 0.5f, 0.5f);
  e.refresh_inputs(0.0, false);
  EXPECT_FALSE(e.touchpad().swipe_armed);
  e.refresh_inputs(0.01, true);
  EXPECT_FALSE(e.touchpad().swipe_armed);
  A::touch(e, 0, false, 0.5f, 0.5f);
  e.refresh_inputs(0.02, true);
  EXPECT_TRUE(e.touchpad().swipe_armed);

  // More than 100 ms between refreshes restarts detection, which disarms a finger held down.
  A::touch(e, 0, true, 0.5f, 0.5f);
  e.refresh_inputs(0.03, true);
  EXPECT_TRUE(e.touchpad().swipe_armed);
  e.refresh_inputs(0.18, true);
  EXPECT_FALSE(e.touchpad().swipe_armed);
  EXPECT_EQ(e.touchpad().last_swipe_ns, 180'000'000u);
}

TEST(EngineRefresh, FastStrokeSwipesLeftWhileTheFingerStays) {
  graph::install_publish_evaluators();
  graph::install_touch_zones_evaluator();
  Engine e = make();
  double t = 0.01;
  bool left = false;
  for (int i = 0; i <= 10; ++i, t += 1.0 / 128.0) {
    A::touch(e, 0, true, 0.9f - 0.08f * static_cast<float>(i), 0.5f);
    e.refresh_inputs(t, true);
    left = left || pin(e, "touch_swipe_left").as_bool();
    EXPECT_FALSE(pin(e, "touch_swipe_right").as_bool());
    EXPECT_FALSE(pin(e, "touch_swipe_up").as_bool());
  }
  EXPECT_TRUE(left);
  EXPECT_TRUE(pin(e, "touch_swipe_left").as_bool());  // held until the finger lifts
  A::touch(e, 0, false, 0.1f, 0.5f);
  e.refresh_inputs(t, true);
  EXPECT_FALSE(pin(e, "touch_swipe_left").as_bool());
}

// The pins the refresh derives into the base view (the swipes, and the touch pins it blanks
// while the touchpad is passed through): what the active view holds of them, while the base has
// a view of its own, is read by nothing.
bool derived_into_base_view(std::string_view pin) {
  static constexpr std::string_view kDerived[] = {
      "touch_swipe_up", "touch_swipe_down", "touch_swipe_left", "touch_swipe_right",
      "btn_touchpad",   "touch1_active",    "touch2_active"};
  return std::ranges::find(kDerived, pin) != std::end(kDerived);
}

// Every pin of a map that reads as present, sorted, with its kind and payload bits; without
// `derived`, less those derived_into_base_view names.
std::string pins_text(const graph::InputSamples& map, bool derived = true) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : map) {
    if (value.is_empty() || (!derived && derived_into_base_view(key.pin))) continue;
    std::uint32_t words[4];
    std::memcpy(words, &value, sizeof(words));
    std::string line =
        key.bank + "/" + key.pin + "=" + std::to_string(static_cast<int>(value.kind())) + ":";
    for (const std::uint32_t w : words) line += std::to_string(w) + ",";
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// The touchpad's pointer and swipe state that the next events step from.
std::string touch_state_text(const TouchpadRuntime& tp) {
  const auto ns = [](const std::optional<std::uint64_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
  };
  return ns(tp.last_pointer_ns) + "," + ns(tp.last_swipe_ns) + "," +
         std::to_string(tp.held_buttons) + "," + std::to_string(tp.scroll_remainder[0]) + "," +
         std::to_string(tp.scroll_remainder[1]) + "," + std::to_string(tp.pointer_idle) +
         std::to_string(tp.touchpad_armed) + std::to_string(tp.swipe_idle) +
         std::to_string(tp.swipe_armed);
}

// What an event, a re-evaluation or a tick leaves for the rest of the program to see.
std::string observed_text(const Engine& e) {
  const OutputFrame& f = e.frame();
  std::string out = "held:";
  for (const std::string& h : f.held_outputs) out += h + ",";
  out += " mouse:" + std::to_string(f.mouse_dx) + "," + std::to_string(f.mouse_dy);
  out += " scroll:" + std::to_string(f.scroll_x) + "," + std::to_string(f.scroll_y);
  out += " pad:" + std::string(f.pad ? "yes" : "no");
  out += " imu:" + std::to_string(f.imu_kind) + "," + std::to_string(f.imu_timestamp_ns);
  for (const float v : e.raw_axis_values()) out += " axis:" + std::to_string(v);
  for (const auto& stage : e.trigger_stage_states())
    out += " stage:" + std::string(stage.value_or("-"));
  for (const StickZone& z : e.base_stick_zones()) {
    out += " zone:" + std::to_string(static_cast<int>(z.kind)) + "," +
           std::to_string(static_cast<int>(z.direction));
  }
  out += " touch:" + touch_state_text(e.touchpad());
  out += "\nmapped:\n" + pins_text(e.input_map());
  out += "base:\n" + pins_text(e.base_input().processed());
  out += "active:\n" + pins_text(e.active_input().processed(), false);
  return out;
}

// Both maps hold the same present pins with the same bits (empty entries read as absent).
bool same_pins(const graph::InputSamples& a, const graph::InputSamples& b, bool derived = true) {
  const auto covered = [derived](const graph::InputSamples& x, const graph::InputSamples& y) {
    for (const auto& [key, value] : x) {
      if (value.is_empty() || (!derived && derived_into_base_view(key.pin))) continue;
      const auto it = y.find(key.view());
      if (it == y.end() || !same_signal_bits(it->second, value)) return false;
    }
    return true;
  };
  return covered(a, b) && covered(b, a);
}

// observed_text alike, without writing it out.
bool same_observed(const Engine& a, const Engine& b) {
  const OutputFrame& x = a.frame();
  const OutputFrame& y = b.frame();
  return x.held_outputs == y.held_outputs && x.mouse_dx == y.mouse_dx && x.mouse_dy == y.mouse_dy &&
         x.scroll_x == y.scroll_x && x.scroll_y == y.scroll_y && x.pad == y.pad &&
         x.imu_kind == y.imu_kind && x.imu_timestamp_ns == y.imu_timestamp_ns &&
         x.imu_gyro == y.imu_gyro && x.imu_accel == y.imu_accel &&
         a.raw_axis_values() == b.raw_axis_values() &&
         a.trigger_stage_states() == b.trigger_stage_states() &&
         a.base_stick_zones() == b.base_stick_zones() &&
         touch_state_text(a.touchpad()) == touch_state_text(b.touchpad()) &&
         same_pins(a.input_map(), b.input_map()) &&
         same_pins(a.base_input().processed(), b.base_input().processed()) &&
         same_pins(a.active_input().processed(), b.active_input().processed(), false);
}

// A controller in hand, a millisecond a step: both sticks and the motion sensors report at one
// instant, now and then a trigger, a button, a finger on the pad, an observed stretch, a
// disconnect or a change of conditioning (as a layer makes one). The refresh that spares work
// must leave everything as the refresh in full does, after every event, re-evaluation and tick.
TEST(EngineRefresh, SparedWorkLeavesWhatTheFullRefreshLeaves) {
  test_driver::install_evaluators();
  struct Case {
    const char* what;
    Profile profile;
    std::uint32_t seed;
  };
  Profile directions = fixtures::busy_profile();
  directions.input.lstick_directions = StickDirections::axis_threshold;
  directions.input.rstick_overlap_degrees = 20.0f;
  Profile flick = fixtures::default_gyro_profile();
  flick.gyro.motion.flick.enabled = true;
  flick.gyro.motion.flick.stick = Stick::right;
  Profile timed = fixtures::busy_profile();
  timed.stick_rebound_ms = 20;
  timed.input.digital_triggers = true;
  const Case cases[] = {
      {"default profile", Profile{}, 1},
      {"gyro profile", fixtures::default_gyro_profile(), 2},
      {"busy profile", fixtures::busy_profile(), 3},
      {"stick directions and overlap", directions, 4},
      {"flick stick", flick, 5},
      {"touchpad passed through", fixtures::dualsense_profile(), 6},
      {"rebound and digital triggers", timed, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine spared = test_driver::make_engine(c.profile);
    Engine full = test_driver::make_engine(c.profile);
    A::without_shortcuts(full);
    if (c.seed % 2 == 0) {
      for (Engine* e : {&spared, &full}) A::suppress(*e, "left_stick_up");
    }
    std::mt19937 rng(c.seed);
    const auto chance = [&](int percent) {
      return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    const auto level = [&] { return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng); };
    std::array<float, 4> sticks{};
    float finger_x = 0.5f;
    bool finger = false;
    int stroke = 0;  // events left of a stroke
    bool observing = false;
    std::uint64_t t = 1'000'000'000;
    for (int ms = 0; ms < 800; ++ms) {
      SCOPED_TRACE("ms " + std::to_string(ms));
      t += 1'000'000;
      std::vector<InputEvent> events;
      if (chance(80)) {
        for (std::uint8_t i = 0; i < 4; ++i) {
          // Now and then a stick rests or stays, else it wanders, at times beyond its rim.
          if (chance(10)) continue;
          sticks[i] = chance(5) ? 0.0f : std::clamp(sticks[i] + 0.2f * level(), -1.0f, 1.0f);
          events.push_back(InputEvent::axis(i, static_cast<std::int16_t>(sticks[i] * 32767.0f), t));
        }
      }
      if (chance(70)) {
        events.push_back(
            InputEvent::sensor(InputKind::Gyro, 0.3f * level(), 0.5f * level(), 0.1f, t, t));
        events.push_back(InputEvent::sensor(InputKind::Accel, 0.2f * level(), 9.8f, 0.1f, t, t));
      }
      if (chance(6)) {
        const auto i = static_cast<std::uint8_t>(4 + rng() % 2);
        events.push_back(
            InputEvent::axis(i, static_cast<std::int16_t>(chance(50) ? 0 : rng() % 32768), t));
      }
      if (chance(4)) events.push_back(InputEvent::button(rng() % 26, chance(50), t));
      if (stroke > 0) {
        // A fast stroke across the pad, which swipes while it travels and as it rests.
        finger = --stroke > 0;
        if (stroke > 3) finger_x = std::min(finger_x + 0.15f, 1.0f);
        events.push_back(InputEvent::touch(0, 0, finger, finger_x, 0.4f, t));
      } else if (chance(2)) {
        stroke = 9;
        finger_x = 0.1f;
      } else if (chance(5)) {
        finger = chance(70);
        finger_x = std::clamp(finger_x + 0.2f * level(), 0.0f, 1.0f);
        events.push_back(InputEvent::touch(0, 0, finger, finger_x, 0.4f, t));
      } else if (finger && chance(30)) {
        finger_x = std::clamp(finger_x + 0.05f * level(), 0.0f, 1.0f);
        events.push_back(InputEvent::touch(0, 0, true, finger_x, 0.4f, t));
      }
      if (chance(1)) events.push_back(InputEvent::removed(t));
      if (chance(2)) {
        // What a retired session still holds is muted, a stick's direction among it.
        const InputNameSet held =
            chance(50) ? InputNameSet{}
                       : InputNameSet{"left_stick_up", "right_stick_left", "south", "right_stick"};
        for (Engine* e : {&spared, &full}) e->set_suppressed_inputs(held);
      }
      if (chance(2)) observing = !observing;
      if (chance(1)) {
        // A change of the active conditioning parts the base view from it.
        Profile changed = spared.profile();
        changed.input.deadzone_right = 0.05f * static_cast<float>(rng() % 8);
        // Now and then the gyro switched on or off with it, which its next step follows.
        if (chance(30)) changed.gyro.enabled = !changed.gyro.enabled;
        for (Engine* e : {&spared, &full}) {
          const Check done = e->reconfigure(changed);
          ASSERT_TRUE(done) << done.error().render();
        }
      }
      for (const InputEvent& event : events) {
        for (Engine* e : {&spared, &full}) {
          if (observing) {
            e->observe_event(event);
          } else {
            e->map_event(event);
          }
        }
        if (!same_observed(spared, full)) {
          ASSERT_EQ(observed_text(spared), observed_text(full))
              << "after event kind " << static_cast<int>(event.kind());
        }
      }
      for (Engine* e : {&spared, &full}) {
        e->reevaluate(t + 500'000);
        e->advance(0.001f, t + 600'000);
      }
      if (!same_observed(spared, full)) {
        ASSERT_EQ(observed_text(spared), observed_text(full)) << "after the tick";
      }
    }
  }
}

}  // namespace
}  // namespace pivora::engine
