/*
 * Checks the feedback table, the pin classes, the value conversions and the digital trigger,
 * mostly through lists of cases with their expected results. The trigger tests build thresholds
 * with trigger_thresholds and feed run_steps one value per tick, so they cover both functions
 * together. Within such a list the order of the rows matters, as each tick starts from the state
 * the one before it left.
 */
#include "tavix/core/feedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::core {
namespace {

TEST(FeedbackChannels, FallbackFollowsTableOrderNotOfferedOrder) {
  struct Case {
    std::string pin;
    std::vector<std::string_view> offered;
    std::optional<std::string_view> want;
  };
  // "rumble_strong" gets "hd_l_amp" although "hd_rumble_l" is offered first. "not_feedback" is
  // offered under its own name and still gets nothing, because it has no row in the table.
  const std::vector<Case> cases = {
      {"rumble_strong", {"hd_rumble_l", "hd_l_amp"}, "hd_l_amp"},
      {"tp_l_click", {"hd_r_amp"}, std::nullopt},
      {"lightbar_r", {}, std::nullopt},
      {"grip_r_click", {"hd_r_amp", "rumble_weak"}, "rumble_weak"},
      {"trigger_l_period", {"trigger_l_period"}, "trigger_l_period"},
      {"not_feedback", {"not_feedback"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feedback_channel_fallback(c.pin, c.offered), c.want) << c.pin;
  }
  EXPECT_EQ(feedback_channel_table().size(), 33u);
  // Index 32 is the last entry of kSelf, after the six rows set by hand, so a pin added or dropped
  // without resizing the table shows up here.
  EXPECT_EQ(feedback_channel_table()[32].pin, "trigger_l_period");
}

TEST(FeedbackChannels, PinClasses) {
  // The near misses matter most: "hd_" is a complete prefix, while "hd" and "trigger_l" lack the
  // closing underscore and fall to Other.
  const std::vector<std::pair<std::string, FeedbackClass>> cases = {
      {"hd_", FeedbackClass::Haptic},
      {"tp_l_click", FeedbackClass::Touchpad},
      {"trigger_l", FeedbackClass::Other},
      {"trigger_l_mode", FeedbackClass::TriggerLeft},
      {"trigger_r_end", FeedbackClass::TriggerRight},
      {"grip_l_click", FeedbackClass::Haptic},
      {"ds_anything", FeedbackClass::Haptic},
      {"hd2_l_amp", FeedbackClass::Haptic},
      {"mic_led", FeedbackClass::MicLed},
      {"lightbar_g", FeedbackClass::Lightbar},
      {"player_led", FeedbackClass::PlayerLed},
      {"rumble_weak", FeedbackClass::Haptic},
      {"hd", FeedbackClass::Other},
      {"", FeedbackClass::Other},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(feedback_pin_class(name), want) << name;
}

TEST(FeedbackConversions, ModeFrequencyAndAmplitude) {
  EXPECT_FLOAT_EQ(trigger_mode_value(6), 1.0f);
  EXPECT_FLOAT_EQ(trigger_mode_value(3), 0.5f);
  EXPECT_FLOAT_EQ(trigger_mode_value(0), 0.0f);
  EXPECT_FLOAT_EQ(haptic_freq_to_unit(81.75f), 0.0f);
  EXPECT_FLOAT_EQ(haptic_freq_to_unit(10.0f), 0.0f);
  // Unclamped this would be about 1.17, and the 10 Hz above about -0.77.
  EXPECT_FLOAT_EQ(haptic_freq_to_unit(2000.0f), 1.0f);
  EXPECT_NEAR(haptic_freq_to_unit(163.5f), 32.0f / 126.0f, 1e-6);
  // Full amplitude computes level 99.87, which rounds to 100 and so gives exactly 1.
  EXPECT_FLOAT_EQ(quantize_haptic_amplitude(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(quantize_haptic_amplitude(2.0f), 1.0f);
  // The computed level is far below 1 and is clamped to the lowest one, which is not silent.
  EXPECT_FLOAT_EQ(quantize_haptic_amplitude(1e-6f), 0.005882353f);
  EXPECT_FLOAT_EQ(quantize_haptic_amplitude(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(quantize_haptic_amplitude(-1.0f), 0.0f);
}

TEST(TriggerThresholds, BandsAroundTheThreshold) {
  struct Case {
    float threshold, min, max, hysteresis;
    TriggerThresholds want;
  };
  // Expected values are press, upper, release and floor. In the second row -1 is clamped to 0, so
  // release falls together with floor; in the third the full threshold gets no offset, and the
  // band lies wholly below it.
  const std::vector<Case> cases = {
      {0.1f, 0.0f, 1.0f, 0.02f, {0.10001f, 0.11001f, 0.09f, 0.00001f}},
      {-1.0f, 0.0f, 1.0f, 0.02f, {0.00001f, 0.02001f, 0.00001f, 0.00001f}},
      {1.0f, 0.0f, 1.0f, 0.02f, {1.0f, 1.0f, 0.98f, 0.00001f}},
      // A range of zero width counts as 0..1 and takes the hysteresis unscaled.
      {0.5f, 0.3f, 0.3f, 0.2f, {0.50001f, 0.60001f, 0.4f, 0.00001f}},
      // A range of 0.2..0.6 scales the hysteresis by its span.
      {0.5f, 0.2f, 0.6f, 0.04f, {0.40001f, 0.42001f, 0.38f, 0.20001f}},
  };
  for (const Case& c : cases) {
    const TriggerThresholds t = trigger_thresholds(c.threshold, c.min, c.max, c.hysteresis);
    // The tolerance is a tenth of the 0.00001 offset, so a threshold that lost its offset fails.
    EXPECT_NEAR(t.press, c.want.press, 1e-6) << c.threshold;
    EXPECT_NEAR(t.upper, c.want.upper, 1e-6) << c.threshold;
    EXPECT_NEAR(t.release, c.want.release, 1e-6) << c.threshold;
    EXPECT_NEAR(t.floor, c.want.floor, 1e-6) << c.threshold;
  }
}

// One row per tick: the analog value fed and the state expected afterwards.
struct TriggerStep {
  float value;
  TriggerEdge edge;
  bool pressed;
  bool latched;
};

// Runs one fresh trigger through all rows with ticks of 0.001 and a debounce of 0.004, so a
// debounced change shows on its fifth tick in a row.
void run_steps(const TriggerThresholds& t, const std::vector<TriggerStep>& steps) {
  DigitalTrigger d;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TriggerStep& s = steps[i];
    // Called once per row, since every call advances the debounce; the flags are compared only
    // afterwards.
    EXPECT_EQ(d.step(t, s.value, 0.001f, 0.004f), s.edge) << "tick " << i;
    EXPECT_EQ(d.pressed, s.pressed) << "tick " << i;
    EXPECT_EQ(d.latched, s.latched) << "tick " << i;
  }
}

TEST(DigitalTrigger, PressReleaseDebounceAndLatch) {
  using enum TriggerEdge;
  // These arguments give press 0.10001, upper 0.11001, release 0.09 and floor 0.00001. The first
  // 0.2 presses without debounce because release lies above floor, and 0.105 separates the two
  // press levels: enough from rest, too little while latched.
  run_steps(trigger_thresholds(0.1f, 0.0f, 1.0f, 0.02f),
            {
                {0.2f, Pressed, true, false},
                {0.095f, NoChange, true, false},  // inside the band: still pressed
                {0.05f, NoChange, true, false},   // debounce 0
                {0.05f, NoChange, true, false},   // 0.001
                {0.05f, NoChange, true, false},   // 0.002
                {0.05f, NoChange, true, false},   // 0.003
                {0.05f, Released, false, true},   // 0.004: released, not at rest
                {0.105f, NoChange, false, true},  // latched: needs the upper threshold
                {0.12f, Pressed, true, false},
            });
}

TEST(DigitalTrigger, ReturningToRestClearsTheLatch) {
  using enum TriggerEdge;
  // Same thresholds as above, but the value lies below floor when the debounce ends. No latch is
  // set, and the same 0.105 that was refused there presses at once.
  run_steps(trigger_thresholds(0.1f, 0.0f, 1.0f, 0.02f),
            {
                {0.5f, Pressed, true, false},
                {0.0f, NoChange, true, false},
                {0.0f, NoChange, true, false},
                {0.0f, NoChange, true, false},
                {0.0f, NoChange, true, false},
                {0.0f, Released, false, false},  // at rest: not latched
                {0.105f, Pressed, true, false},
            });
}

TEST(DigitalTrigger, BandAtRestWaitsForDebounceBeforePressing) {
  using enum TriggerEdge;
  // The threshold is clamped to 0, which puts release on floor. Even a clear pull to 0.5 then has
  // to last five ticks.
  run_steps(trigger_thresholds(-1.0f, 0.0f, 1.0f, 0.02f), {
                                                              {0.5f, NoChange, false, false},
                                                              {0.5f, NoChange, false, false},
                                                              {0.5f, NoChange, false, false},
                                                              {0.5f, NoChange, false, false},
                                                              {0.5f, Pressed, true, false},
                                                          });
}

TEST(DigitalTrigger, NonPositivePressThresholdResets) {
  DigitalTrigger d;
  d.pressed = true;
  d.latched = true;
  d.timing = true;
  // Default thresholds are all 0, and a press level of 0 or below makes step drop its whole state,
  // even with the value at 1.
  TriggerThresholds t;
  EXPECT_EQ(d.step(t, 1.0f, 0.001f, 0.004f), TriggerEdge::NoChange);
  EXPECT_FALSE(d.pressed);
  EXPECT_FALSE(d.latched);
  EXPECT_FALSE(d.timing);
}

}  // namespace
}  // namespace tavix::core
