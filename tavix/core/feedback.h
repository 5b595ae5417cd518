// Feedback pins (rumble, haptics, light bar, LEDs, adaptive triggers, clicks), the channel a
// device actually offers for each, and the digital trigger that turns an analog trigger into a
// button with threshold, hysteresis, latching and debounce.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavix::core {

struct FeedbackChannels {
  std::string_view pin;
  std::span<const std::string_view> channels;  // in order of preference
};

// The 33 feedback pins with their channels, in table order.
std::span<const FeedbackChannels> feedback_channel_table();

// The first of the pin's channels (in table order) that the device offers; the returned view is
// the offered list's own string.
std::optional<std::string_view> feedback_channel_fallback(
    std::string_view pin, std::span<const std::string_view> offered);

enum class FeedbackClass : std::uint8_t {
  Haptic,
  Lightbar,
  PlayerLed,
  MicLed,
  TriggerLeft,
  TriggerRight,
  Touchpad,
  Other,
};

FeedbackClass feedback_pin_class(std::string_view name);

// The value written to "trigger_l_mode" / "trigger_r_mode": mode / 6, and 1 beyond mode 5.
float trigger_mode_value(std::uint8_t mode);

// A haptic frequency on the device's log scale: 81.75 Hz and below 0, about 1252 Hz and above 1.
float haptic_freq_to_unit(float hz);

// Snaps an amplitude to the device's 100 amplitude levels; 0 and below give 0.
float quantize_haptic_amplitude(float x);

// Thresholds of a digital trigger, in raw trigger units.
struct TriggerThresholds {
  float press = 0.0f;    // press from rest at or above this
  float upper = 0.0f;    // press again while latched at or above this
  float release = 0.0f;  // a pressed trigger releases below this
  float floor = 0.0f;    // rest position plus a hair
};

// threshold and hysteresis are fractions of the range min..max; a range narrower than 1e-4
// counts as 0..1 with the hysteresis taken as given.
TriggerThresholds trigger_thresholds(float threshold, float min, float max, float hysteresis);

enum class TriggerEdge : std::uint8_t { Released, Pressed, NoChange };

struct DigitalTrigger {
  bool timing = false;   // a debounce interval is running
  float elapsed = 0.0f;  // seconds of the running interval
  bool pressed = false;
  bool latched = false;  // released without returning to rest

  TriggerEdge step(const TriggerThresholds& t, float value, float dt, float debounce);

 private:
  bool run_debounce(float dt, float debounce);
};

}  // namespace tavix::core
