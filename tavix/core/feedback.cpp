/*
 * Holds the table of feedback pins with their channels, converts feedback values to the 0..1
 * range, and turns an analog trigger into press and release edges. For the trigger,
 * trigger_thresholds first works out four levels in raw units, and DigitalTrigger::step then
 * compares one value per tick with them. The step's outcome depends on the flags and the debounce
 * time left by earlier ticks, so each physical trigger needs its own DigitalTrigger.
 */
#include "tavix/core/feedback.h"

#include <algorithm>
#include <cmath>

namespace tavix::core {
namespace {

using SV = std::string_view;

constexpr SV kWeakL[] = {"rumble_weak", "hd_l_amp"};
constexpr SV kWeakR[] = {"rumble_weak", "hd_r_amp"};
constexpr SV kStrong[] = {"rumble_strong", "hd_l_amp", "hd_rumble_l"};
constexpr SV kWeak[] = {"rumble_weak", "hd_r_amp", "hd_rumble_r"};

// Pins whose only channel is the pin itself.
constexpr SV kSelf[] = {
    "hd_l_amp",
    "hd_l_freq",
    "hd_r_amp",
    "hd_r_freq",
    "hd2_l_amp",
    "hd2_l_freq",
    "hd2_r_amp",
    "hd2_r_freq",
    "lightbar_r",
    "lightbar_g",
    "lightbar_b",
    "player_led",
    "mic_led",
    "trigger_r_mode",
    "trigger_r_start",
    "trigger_r_end",
    "trigger_r_strength",
    "trigger_r_freq",
    "trigger_r_strength2",
    "trigger_r_period",
    "trigger_l_mode",
    "trigger_l_start",
    "trigger_l_end",
    "trigger_l_strength",
    "trigger_l_freq",
    "trigger_l_strength2",
    "trigger_l_period",
};

// Six rows with lists of their own plus the 27 of kSelf make 33. A longer kSelf would index past
// the array and fail to compile; a shorter one would leave rows with an empty pin at the end.
constexpr std::array<FeedbackChannels, 33> build_table() {
  std::array<FeedbackChannels, 33> t{};
  t[0] = {"tp_l_click", kWeakL};
  t[1] = {"tp_r_click", kWeakR};
  t[2] = {"grip_l_click", kWeakL};
  t[3] = {"grip_r_click", kWeakR};
  t[4] = {"rumble_strong", kStrong};
  t[5] = {"rumble_weak", kWeak};
  for (std::size_t i = 0; i < std::size(kSelf); ++i) {
    // The one-element span points into kSelf itself, which lives as long as the program, so the
    // table can hand it out.
    t[6 + i] = {kSelf[i], std::span<const SV>(&kSelf[i], 1)};
  }
  return t;
}

constexpr std::array<FeedbackChannels, 33> kTable = build_table();

}  // namespace

std::span<const FeedbackChannels> feedback_channel_table() {
  return kTable;
}

std::optional<std::string_view> feedback_channel_fallback(
    std::string_view pin, std::span<const std::string_view> offered) {
  for (const FeedbackChannels& row : kTable) {
    if (row.pin != pin) continue;
    // Channels form the outer loop so that the table's preference wins over the order of the
    // offered list.
    for (SV channel : row.channels) {
      for (SV o : offered) {
        if (o == channel) return o;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

FeedbackClass feedback_pin_class(std::string_view n) {
  if (n == "mic_led") return FeedbackClass::MicLed;
  if (n == "lightbar_r" || n == "lightbar_g" || n == "lightbar_b") return FeedbackClass::Lightbar;
  if (n == "player_led") return FeedbackClass::PlayerLed;
  if (n == "rumble_weak" || n == "rumble_strong") return FeedbackClass::Haptic;
  // The prefix ends in an underscore, so "trigger_l" alone is Other. Prefix tests also class names
  // that have no row in the table.
  if (n.size() >= 10 && n.starts_with("trigger_l_")) return FeedbackClass::TriggerLeft;
  if (n.size() >= 10 && n.starts_with("trigger_r_")) return FeedbackClass::TriggerRight;
  if (n.size() >= 3) {
    if (n.starts_with("hd_") || n.starts_with("hd2_") || n.starts_with("ds_")) {
      return FeedbackClass::Haptic;
    }
    if (n.starts_with("tp_")) return FeedbackClass::Touchpad;
  }
  if (n == "grip_l_click" || n == "grip_r_click") return FeedbackClass::Haptic;
  return FeedbackClass::Other;
}

float trigger_mode_value(std::uint8_t mode) {
  if (mode > 5) return 1.0f;
  return static_cast<float>(mode) / 6.0f;
}

float haptic_freq_to_unit(float hz) {
  // The floor of 1 Hz keeps the logarithm defined for 0 and negative input. One octave adds
  // 32/126: 163.5 Hz gives about 0.254.
  const float u = std::log2(std::max(hz, 1.0f) / 81.75f) * 32.0f / 126.0f;
  return std::clamp(u, 0.0f, 1.0f);
}

float quantize_haptic_amplitude(float x) {
  // Written as a negated test so that NaN also gives 0.
  if (!(x > 0.0f)) return 0.0f;
  const float v = std::min(x, 1.0f) * 65535.0f;
  float level = 0.0f;
  if (v >= 15067.0f) {
    level = 32.0f + 32.0f * std::log2(v / 15067.0f);
  } else if (v >= 7698.0f) {
    level = 16.0f + 16.0f * std::log2(v / 7698.0f);
  } else {
    level = 1.0f + 14.0f * std::log(v / 514.0f) / 2.6632211f;
  }
  // The lowest level is 1, so a tiny positive amplitude still gives 0.005882353 and not 0. An
  // input of 0.5 makes v 32767.5, level 67.87, r 68 and a result of about 0.805.
  const float r = std::clamp(std::round(level), 1.0f, 100.0f);
  return std::max(std::pow((r - 1.0f) / 99.0f, 0.5555556f), 0.005882353f);
}

TriggerThresholds trigger_thresholds(float threshold, float min, float max, float hysteresis) {
  float span = max - min;
  float lo = min;
  float h = 0.0f;
  if (std::fabs(span) < 0.0001f) {
    lo = 0.0f;
    span = 1.0f;
    h = hysteresis;
  } else {
    // Over 0.2..0.6 a hysteresis of 0.04 becomes h = 0.1, and the band from release to upper is
    // 0.04 wide again in raw units.
    h = hysteresis / std::fabs(span);
  }
  const float a = std::clamp(threshold, 0.0f, 1.0f);
  h = std::clamp(h, 0.0f, 1.0f);
  // Near either end the band is shifted, not cut: a = 1 with h = 0.02 gives r = 0.98 and q = 1. h
  // must be clamped first, or the upper bound 1 - h could fall below 0, which std::clamp does not
  // allow.
  const float r = std::clamp(a - h / 2.0f, 0.0f, 1.0f - h);
  const float q = std::min(r + h, 1.0f);
  TriggerThresholds t;
  // At the very top the small offset is left out; with it a full pull could never reach the
  // threshold.
  t.press = a >= 0.999999f ? lo + span : lo + span * a + 0.00001f;
  t.upper = q >= 0.999999f ? lo + span : lo + span * q + 0.00001f;
  // With r at 0 the offset keeps release above the rest position, else a pressed trigger at rest
  // would never count as below it.
  t.release = r > 0.0f ? lo + span * r : lo + 0.00001f;
  t.floor = lo + 0.00001f;
  return t;
}

bool DigitalTrigger::run_debounce(float dt, float debounce) {
  // The first tick of an interval counts as 0, whatever its dt. With dt 0.001 and a debounce of
  // 0.004 the fifth tick in a row completes it.
  elapsed = timing ? elapsed + dt : 0.0f;
  timing = true;
  // The small slack absorbs rounding in the summed ticks.
  return elapsed + 0.000001f >= debounce;
}

TriggerEdge DigitalTrigger::step(const TriggerThresholds& t, float value, float dt,
                                 float debounce) {
  if (t.press <= 0.0f) {
    timing = false;
    pressed = false;
    latched = false;
    return TriggerEdge::NoChange;
  }
  if (pressed) {
    if (value >= t.release) {
      // Any tick back at or above release cancels the running interval, so only an unbroken stay
      // below it releases.
      timing = false;
      return TriggerEdge::NoChange;
    }
    if (!run_debounce(dt, debounce)) return TriggerEdge::NoChange;
    // Decided by the value at the end of the debounce, not by the one that started it.
    latched = value >= t.floor;
    timing = false;
    pressed = false;
    return TriggerEdge::Released;
  }
  if (value < t.floor) {
    // Cleared before any press test, so the next pull from rest needs press and not the higher
    // upper.
    latched = false;
    if (value < t.press) {
      timing = false;
      return TriggerEdge::NoChange;
    }
  } else if (latched) {
    if (value < t.upper) {
      timing = false;
      return TriggerEdge::NoChange;
    }
  } else if (value < t.press) {
    timing = false;
    return TriggerEdge::NoChange;
  }
  // With release above floor a press counts on its first tick. When both coincide, as with a
  // threshold of 0, the band starts at rest and the press has to last through the debounce.
  const bool at_once = latched || t.floor < t.release;
  if (!at_once && !run_debounce(dt, debounce)) return TriggerEdge::NoChange;
  timing = false;
  latched = false;
  pressed = true;
  return TriggerEdge::Pressed;
}

}  // namespace tavix::core
