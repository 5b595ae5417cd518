// The stick and trigger step of a JoyShockMapper tab: raw triggers, the touchpad click and five
// stick vectors become the buttons that bindings read (dual-stage trigger buttons, stick
// directions and rings, scroll presses) and the per-stick records that aiming, flick stick and
// the virtual sticks read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tavix/graph/modules/jsm/names.h"
#include "tavix/graph/modules/jsm/settings.h"

namespace tavix::graph::jsm {

// A set of JoyShockMapper buttons (codes 0 to 57), one bit each.
struct JsmButtonSet {
  std::uint64_t bits = 0;
  constexpr bool contains(std::uint8_t code) const { return (bits >> code) & 1u; }
  constexpr void insert(std::uint8_t code) { bits |= std::uint64_t{1} << code; }
  constexpr void clear() { bits = 0; }
  constexpr bool empty() const { return bits == 0; }
  friend constexpr bool operator==(const JsmButtonSet&, const JsmButtonSet&) = default;
};

struct JsmAnalogTrigger {
  bool present = false;
  float value = 0.0f;  // 0 to 1
};

struct JsmAnalogInput {
  std::array<JsmAnalogTrigger, 2> triggers;  // left, right
  // Left stick, right stick, motion stick and the two touch-stick slots.
  std::array<JsmPair, 5> sticks;
  std::array<bool, 2> digital_triggers{};  // used when a trigger slot has no analog value
  bool touchpad_touched = false;
  bool touchpad_clicked = false;
};

struct TriggerStage {
  double stage_time = 0.0;
  std::array<float, 5> history{};  // the last five pulls, oldest first
  std::uint8_t state = 0;          // 0 to 8
  bool hair_latch = false;
};

struct AimStickInput {
  std::uint8_t scroll_press = JsmButton::None;
  double scroll_until = 0.0;
  JsmStickMode mode;
  JsmPair position;  // after the deadzones
  JsmPair previous_position;
  JsmPair raw;  // after inversion and orientation, before the deadzones
  JsmPair previous_raw;
  float travel = 0.0f;        // 0 at the inner deadzone, 1 at the outer edge
  float scroll_angle = 0.0f;  // degrees
  bool at_edge = false;
  bool engaged = false;
  // The stick waits for rest (tag 13) after a chord that chose its mode was released; set by
  // the caller, cleared here when the stick is exactly centred.
  bool latch = false;
};

inline constexpr std::size_t kJsmStickCount = 5;

struct JsmAnalogState {
  std::array<std::optional<float>, 2> pad_triggers;  // pulls sent straight to a pad trigger
  std::array<TriggerStage, 3> stages;                // left, right, touchpad
  std::array<AimStickInput, kJsmStickCount> sticks;  // left, right, motion, touch, second touch
  JsmButtonSet pressed;
  double time = 0.0;
};

// One tick: fills `pressed`, the pad trigger outputs and the stick records.
void jsm_analog_step(JsmAnalogState& state, const JsmStickSettings& settings, float dt,
                     const JsmAnalogInput& input);

struct JsmTriggerButtons {
  bool zl = false;
  bool zlf = false;
  bool zr = false;
  bool zrf = false;
  friend constexpr bool operator==(const JsmTriggerButtons&, const JsmTriggerButtons&) = default;
};

// The dual-stage machine alone for two analog triggers, with the modes, threshold and skip
// delay of `settings`.
JsmTriggerButtons jsm_trigger_buttons(JsmAnalogState& state, const JsmStickSettings& settings,
                                      float dt, float left_pull, float right_pull);

// The instant of a step on a caller's own clock, and the skip delay in its unit.
struct TriggerClock {
  double now = 0.0;
  double skip = 0.0;
};
// The same machine stepped at an instant rather than by a step length, so that its state depends
// on the instants of the steps taken alone: with the modes and threshold of `settings`.
JsmTriggerButtons jsm_trigger_buttons_at(JsmAnalogState& state, const JsmStickSettings& settings,
                                         TriggerClock clock, float left_pull, float right_pull);
// The earliest instant (on the clock the two triggers were stepped by) at which a step on their
// last pulls would leave them otherwise than the last step did: +infinity when no such step
// would, -infinity when the next one may. Exact on a clock whose instants and delay are whole
// numbers, as nanoseconds are.
double trigger_stages_next_change(const JsmAnalogState& state, double skip);

struct StickDirections {
  bool left = false;
  bool right = false;
  bool up = false;
  bool down = false;
  friend constexpr bool operator==(const StickDirections&, const StickDirections&) = default;
};

// Each direction whose component outweighs half the other; a diagonal sets two.
StickDirections stick_dpad_directions(float x, float y);
// Each direction whose component outweighs `ratio` (0 to 1) times the other; at ratio 1 an
// exact diagonal sets only left or right.
StickDirections stick_dpad_directions_ratio(float x, float y, float ratio);

}  // namespace tavix::graph::jsm
