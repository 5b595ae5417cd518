// Adaptive-trigger effects of JoyShockMapper configuration text, as plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::graph::jsm {

enum class JsmTriggerEffectKind : std::uint8_t {
  On = 0,  // the game's own effect passes through
  Off = 1,
  Resistance = 2,
  Bow = 3,
  Galloping = 4,
  SemiAutomatic = 5,
  Automatic = 6,
  Machine = 7,
  Invalid = 8,  // a name outside the catalogue; never stored in settings
};

struct JsmTriggerEffect {
  JsmTriggerEffectKind kind = JsmTriggerEffectKind::On;
  std::array<std::uint8_t, 6> params{};  // p1 to p6 in catalogue order

  friend constexpr bool operator==(const JsmTriggerEffect&, const JsmTriggerEffect&) = default;
};

// One parameter of an effect: its name as messages say it, and its range, both ends allowed.
struct JsmEffectParam {
  std::string_view name;
  std::uint8_t min = 0;
  std::uint8_t max = 0;
};

// The catalogue row of an effect name (any letter case): ON and OFF give an empty list, a name
// outside the catalogue nothing.
std::optional<std::span<const JsmEffectParam>> trigger_effect_params(std::string_view name);
// The pairs of parameter indices that must be strictly increasing.
std::span<const std::pair<std::uint8_t, std::uint8_t>> trigger_effect_order(std::string_view name);
// The effect of a name and its numbers in catalogue order (missing ones 0); kind Invalid for a
// name outside the catalogue.
JsmTriggerEffect build_trigger_effect(std::string_view name, std::span<const std::uint8_t> numbers);

// An effect as normalised feedback values, in the order of the trigger pins.
struct TriggerFeedback {
  bool set = false;
  std::array<float, 7> values{};  // mode, start, end, strength, freq, strength2, period
  friend constexpr bool operator==(const TriggerFeedback&, const TriggerFeedback&) = default;
};

TriggerFeedback encode_trigger_effect(const JsmTriggerEffect& effect);
// RESISTANCE to MACHINE whose encoding is all zeros: the trigger is switched off.
bool trigger_effect_is_off(const JsmTriggerEffect& effect);

struct JsmFeedbackSettings;

struct JsmFeedbackPin {
  std::string_view pin;
  float value = 0.0f;
  friend constexpr bool operator==(const JsmFeedbackPin&, const JsmFeedbackPin&) = default;
};

// The feedback pins of a tick, at most 3 + 2 + 14 of them, written into `out` (cleared first).
struct JsmRumble {
  float strong = 0.0f;
  float weak = 0.0f;
};
void jsm_feedback_pins(const JsmFeedbackSettings& settings,
                       std::optional<JsmRumble> rumble_override, std::vector<JsmFeedbackPin>& out);
std::vector<JsmFeedbackPin> jsm_feedback_pins(const JsmFeedbackSettings& settings,
                                              std::optional<JsmRumble> rumble_override);

}  // namespace tavix::graph::jsm
