#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/engine_test_driver.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/publish/automap.h"

namespace pivora::engine {

namespace {

using tavix::core::PinKeyView;
using tavix::core::Signal;
using A = EngineTestAccess;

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

}  // namespace
}  // namespace pivora::engine
