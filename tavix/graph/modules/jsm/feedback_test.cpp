/*
 * Exercises three stages of trigger feedback by calling them directly with hand-built values: the
 * catalogue that turns a name and numbers into an effect, the encoder that normalises an effect,
 * and the function that lists a tick's feedback pins. Each test builds its own data, so they can
 * run in any order. The pin test is one sequence, though: it changes a single settings object step
 * by step, and each expected pin count depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tavix/graph/modules/jsm/feedback.h"
#include "tavix/graph/modules/jsm/settings.h"

namespace tavix::graph::jsm {
namespace {

using EK = JsmTriggerEffectKind;

// A shorter brace list leaves the remaining parameters zero, so {3, 5} means p1 = 3, p2 = 5 and p3
// to p6 = 0.
JsmTriggerEffect effect(EK kind, std::array<std::uint8_t, 6> p) {
  return JsmTriggerEffect{kind, p};
}

// The expected fractions spell out the scaling. Positions are divided by 9 and frequencies by 255,
// and the mode is a code over 6 that differs from the enum value: Bow is 3 in the enum but encodes
// as 1/6. Resistance {3, 5} gives start 3/9 and strength (5 - 1)/7 = 4/7.
TEST(JsmTriggerFeedback, EncodesEachKind) {
  struct Row {
    const char* label;
    JsmTriggerEffect effect;
    // Separates an effect that writes zeros from one that writes nothing: Off expects true and On
    // expects false, though both expect all-zero values.
    bool set;
    std::array<float, 7> values;
  };
  const Row rows[] = {
      {"on", effect(EK::On, {1}), false, {}},
      {"off", effect(EK::Off, {1}), true, {}},
      {"resistance",
       effect(EK::Resistance, {3, 5}),
       true,
       {2.0f / 6, 3.0f / 9, 0, 4.0f / 7, 0, 0, 0}},
      {"resistance without force", effect(EK::Resistance, {3, 0}), true, {}},
      {"bow",
       effect(EK::Bow, {1, 4, 8, 2}),
       true,
       {1.0f / 6, 1.0f / 9, 4.0f / 9, 7.0f / 7, 0, 1.0f / 7, 0}},
      {"bow without snap", effect(EK::Bow, {1, 4, 8, 0}), true, {}},
      {"galloping",
       effect(EK::Galloping, {0, 9, 2, 7, 51}),
       true,
       {3.0f / 6, 0, 1, 2.0f / 7, 51.0f / 255, 1, 0}},
      {"galloping at rest", effect(EK::Galloping, {0, 9, 2, 7, 0}), true, {}},
      {"semi-automatic",
       effect(EK::SemiAutomatic, {2, 5, 1}),
       true,
       {4.0f / 6, 2.0f / 9, 5.0f / 9, 0, 0, 0, 0}},
      {"automatic", effect(EK::Automatic, {9, 8, 255}), true, {1.0f, 1, 0, 1, 1, 0, 0}},
      {"automatic without frequency", effect(EK::Automatic, {9, 8, 0}), true, {}},
      {"machine",
       effect(EK::Machine, {0, 9, 7, 3, 10, 20}),
       true,
       {5.0f / 6, 0, 1, 1, 10.0f / 255, 3.0f / 7, 20.0f / 255}},
      {"invalid", effect(EK::Invalid, {}), false, {}},
  };
  for (const Row& r : rows) {
    const TriggerFeedback fb = encode_trigger_effect(r.effect);
    EXPECT_EQ(fb.set, r.set) << r.label;
    for (std::size_t i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(fb.values[i], r.values[i]) << r.label << i;
  }
  // A force of 0 encodes to all zeros and counts as off, while a force of 1 does not. Off itself
  // gives false, because the query covers the kinds from Resistance to Machine.
  EXPECT_TRUE(trigger_effect_is_off(effect(EK::Resistance, {3, 0})));
  EXPECT_FALSE(trigger_effect_is_off(effect(EK::Resistance, {3, 1})));
  EXPECT_FALSE(trigger_effect_is_off(effect(EK::Off, {1})));
  EXPECT_FALSE(trigger_effect_is_off(effect(EK::On, {1})));
}

TEST(JsmTriggerFeedback, CatalogueAndBuilding) {
  // An empty list still has a value; that is how ON differs from the unknown name PULSE below.
  EXPECT_EQ(trigger_effect_params("on")->size(), 0u);
  EXPECT_EQ(trigger_effect_params("Resistance")->size(), 2u);
  EXPECT_EQ(trigger_effect_params("MACHINE")->size(), 6u);
  EXPECT_EQ((*trigger_effect_params("SEMI_AUTOMATIC"))[0].min, 2);
  EXPECT_EQ((*trigger_effect_params("GALLOPING"))[2].name, "first foot");
  EXPECT_FALSE(trigger_effect_params("PULSE").has_value());
  EXPECT_EQ(trigger_effect_order("GALLOPING").size(), 2u);
  EXPECT_EQ(trigger_effect_order("RESISTANCE").size(), 0u);

  // One number for a two-parameter effect: the missing force must become 0.
  const std::uint8_t numbers[] = {3};
  EXPECT_EQ(build_trigger_effect("resistance", numbers), effect(EK::Resistance, {3, 0}));
  EXPECT_EQ(build_trigger_effect("ON", {}), effect(EK::On, {1}));
  EXPECT_EQ(build_trigger_effect("off", {}), effect(EK::Off, {1}));
  EXPECT_EQ(build_trigger_effect("PULSE", {}).kind, EK::Invalid);
}

std::vector<std::string_view> names(const std::vector<JsmFeedbackPin>& pins) {
  std::vector<std::string_view> out;
  for (const JsmFeedbackPin& p : pins) out.push_back(p.pin);
  return out;
}

// Pin order is part of what is checked: light bar, then rumble, then the left trigger, then the
// right. The counts add up as 3, 3 + 2 = 5, 3 + 7 = 10 and 3 + 14 = 17.
TEST(JsmTriggerFeedback, FeedbackPinsPerTick) {
  JsmFeedbackSettings s;
  s.light_bar = {255, 128, 0};
  // Rumble on, both triggers ON: only the light bar.
  auto pins = jsm_feedback_pins(s, std::nullopt);
  ASSERT_EQ(pins.size(), 3u);
  EXPECT_EQ(pins[0], (JsmFeedbackPin{"lightbar_r", 1.0f}));
  EXPECT_EQ(pins[1], (JsmFeedbackPin{"lightbar_g", 128.0f / 255.0f}));
  EXPECT_EQ(pins[2], (JsmFeedbackPin{"lightbar_b", 0.0f}));

  // Rumble off silences the game; an override carries the binding's request.
  s.rumble = 0;
  pins = jsm_feedback_pins(s, std::nullopt);
  ASSERT_EQ(pins.size(), 5u);
  EXPECT_EQ(pins[3], (JsmFeedbackPin{"rumble_strong", 0.0f}));
  EXPECT_EQ(pins[4], (JsmFeedbackPin{"rumble_weak", 0.0f}));
  pins = jsm_feedback_pins(s, JsmRumble{0.25f, 0.5f});
  EXPECT_EQ(pins[3], (JsmFeedbackPin{"rumble_strong", 0.25f}));
  EXPECT_EQ(pins[4], (JsmFeedbackPin{"rumble_weak", 0.5f}));

  // A configured effect on the right trigger only; the left one stays ON and writes nothing.
  s.rumble = 1;
  s.right_trigger_effect = effect(EK::Automatic, {0, 8, 255});
  pins = jsm_feedback_pins(s, std::nullopt);
  ASSERT_EQ(pins.size(), 10u);
  EXPECT_EQ(pins[3].pin, "trigger_r_mode");
  EXPECT_EQ(pins[3].value, 1.0f);
  EXPECT_EQ(pins[9].pin, "trigger_r_period");

  // Adaptive triggers off: zeros on both triggers' pins.
  s.adaptive_trigger = 0;
  pins = jsm_feedback_pins(s, std::nullopt);
  ASSERT_EQ(pins.size(), 17u);
  EXPECT_EQ(names(pins)[3], "trigger_l_mode");
  EXPECT_EQ(names(pins)[16], "trigger_r_period");
  // The right trigger still has its Automatic effect configured here, so these zeros show that the
  // adaptive trigger setting overrides it.
  for (std::size_t i = 3; i < pins.size(); ++i) EXPECT_EQ(pins[i].value, 0.0f) << pins[i].pin;
}

}  // namespace
}  // namespace tavix::graph::jsm
