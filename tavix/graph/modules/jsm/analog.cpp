/*
 * Turns trigger pulls and stick vectors into pressed buttons and per-stick records, all kept in
 * JsmAnalogState. jsm_analog_step advances the clock and clears the pressed set, then steps two
 * triggers, the touchpad as a third and five sticks, which add their buttons to that set. The
 * trigger-only entry points run the same state machine on stages 0 and 1, by a step length or at a
 * caller's instant. trigger_stages_next_change reads those stages to tell when another step on
 * unchanged pulls could matter. Stage times and scroll deadlines are measured on state.time, so
 * one state has to stay on one clock.
 */
#include "tavix/graph/modules/jsm/analog.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavix/graph/modules/jsm/numeric.h"

namespace tavix::graph::jsm {

namespace {

using Code = JsmTriggerModeCode;

struct TriggerButtons {
  std::uint8_t soft;
  std::uint8_t full;
};

// Adds a button and never takes one out, so sources that share a code, as the two touch-stick
// slots do, combine as an or.
void press_if(JsmButtonSet& pressed, bool on, std::uint8_t code) {
  if (on) pressed.insert(code);
}

// The hair trigger presses on a steady rise of the three-sample averages and releases on a
// steady fall, whatever the pull itself.
bool hair_trigger(TriggerStage& stage, float v) {
  // Holds the five pulls before `v`, so the caller must shift `v` in after this call, or it would
  // count twice.
  const auto& h = stage.history;
  const float a0 = (h[0] + h[1] + h[2]) / 3.0f;
  const float a1 = (h[1] + h[2] + h[3]) / 3.0f;
  const float a2 = (h[2] + h[3] + h[4]) / 3.0f;
  const float a3 = (h[3] + h[4] + v) / 3.0f;
  // A jump from 0 to 1 latches on its third step: history 0, 0, 0, 1, 1 with v = 1 averages 0,
  // 1/3, 2/3, 1. A steady hold changes neither way and keeps the latch.
  if (a0 < a1 && a1 < a2 && a2 < a3) stage.hair_latch = true;
  if (a0 > a1 && a1 > a2 && a2 > a3) stage.hair_latch = false;
  return stage.hair_latch;
}

void trigger_step(JsmAnalogState& state, TriggerStage& stage, const JsmStickSettings& settings,
                  double skip, JsmTriggerMode mode, TriggerButtons buttons, bool present,
                  float value, bool digital) {
  float v;
  if (present) {
    // Non-finite values are dealt with first, because clamp alone would let a NaN through.
    v = std::clamp(finite_or_zero(value), 0.0f, 1.0f);
  } else {
    v = digital ? 1.0f : 0.0f;
    // A digital trigger has no partial pull. From idle, NoFull leads to state 6 and stays there,
    // so a press gives the soft button alone.
    mode = JsmTriggerMode::of(Code::NoFull);
  }
  const bool full = v >= 1.0f;
  JsmButtonSet& out = state.pressed;

  if (mode.code == Code::Pad) {
    // Should two triggers name the same pad slot, the one stepped later wins.
    if (mode.pad < state.pad_triggers.size()) state.pad_triggers[mode.pad] = v;
    press_if(out, v > 0.02f, buttons.soft);
    press_if(out, full, buttons.full);
    // Leaving Pad mode later starts from idle with an empty history, not from a stale wait.
    stage = {};
    return;
  }

  const float threshold = settings.trigger_threshold;
  // A threshold of zero or more is compared with the pull, with 0.02 as the floor; a negative one
  // selects the hair trigger.
  const bool pressed = threshold >= 0.0f ? v > std::max(threshold, 0.02f) : hair_trigger(stage, v);
  // The history is kept in threshold mode too, since trigger_stages_next_change relies on it
  // whatever the threshold.
  std::shift_left(stage.history.begin(), stage.history.end(), 1);
  stage.history.back() = v;

  const double now = state.time;
  // Must agree with trigger_stages_next_change, which gives stage_time + skip as the end of a
  // wait; hence >= and not >.
  const bool skip_passed = now - stage.stage_time >= skip;
  bool soft = false;
  bool full_button = false;
  std::uint8_t next = stage.state;
  switch (stage.state) {
    case 0:  // idle
      if (!pressed) {
        next = 0;
      } else if (mode.code == Code::MustSkip || mode.code == Code::MaySkip) {
        // No button yet: whether the soft one is pressed depends on how the wait ends.
        next = 1;
        stage.stage_time = now;
      } else if (mode.code == Code::MustSkipR || mode.code == Code::MaySkipR) {
        next = 2;
        soft = true;
        stage.stage_time = now;
      } else {
        // Even a pull that jumps straight to full passes through here with the soft button first;
        // the full button can follow on the next step.
        next = 6;
        soft = true;
      }
      break;
    case 1:  // waiting for full within the skip delay
      if (!pressed) {
        next = 3;
        soft = true;  // a tap: the soft button for one tick
      } else if (full) {
        // Tested before the delay, so a full pull on the very step the delay runs out still skips
        // the soft button.
        next = 4;
        full_button = true;
      } else if (skip_passed) {
        next = 6;
        soft = true;
        stage.stage_time = now;
      } else {
        next = 1;
      }
      break;
    case 2:  // waiting with the soft button held
      if (full) {
        // The soft button held during the wait is dropped as the full one goes down.
        next = 4;
        full_button = true;
      } else if (pressed && skip_passed) {
        next = 6;
        soft = true;
      } else if (pressed) {
        next = 2;
        soft = true;
      } else {
        // No tap is needed as in state 1: the soft button was already down while waiting.
        next = 0;
      }
      break;
    case 3:  // tapped
      // Presses nothing and returns to idle whatever the pull, so a quick second pull finds the
      // soft button released first.
      next = 0;
      break;
    case 4:  // full
      if (full) {
        next = 4;
        full_button = true;
      } else {
        // Easing off from full gives no soft press; state 5 stays silent until the trigger is
        // released or pulled full again.
        next = 5;
      }
      break;
    case 5:  // after full
      if (!pressed) {
        next = 0;
      } else if (full) {
        next = 4;
        full_button = true;
      } else {
        next = 5;
      }
      break;
    case 6:  // soft
      if (!pressed) {
        next = 0;
      } else if (full && (mode.code == Code::NoSkip || mode.code == Code::MaySkip ||
                          mode.code == Code::MaySkipR)) {
        next = 7;
        soft = full_button = true;
      } else if (full && mode.code == Code::NoSkipExclusive) {
        next = 8;
        full_button = true;
      } else {
        // MustSkip, MustSkipR and NoFull stay here on a full pull, so once the soft button has
        // won, the full one needs a release first.
        next = 6;
        soft = true;
      }
      break;
    case 7:  // soft and full
      if (full) {
        next = 7;
        soft = full_button = true;
      } else {
        next = 6;
        soft = true;
      }
      break;
    case 8:  // full only
      if (full) {
        next = 8;
        full_button = true;
      } else {
        // The soft button goes down for at least this step, even if the pull has dropped to zero;
        // state 6 sees the release on the next one.
        next = 6;
        soft = true;
      }
      break;
    default:
      next = 0;
      break;
  }
  stage.state = next;
  press_if(out, soft, buttons.soft);
  press_if(out, full_button, buttons.full);
}

// Neither clears `pressed` nor moves the clock; both callers do so beforehand.
void triggers_step(JsmAnalogState& state, const JsmStickSettings& settings, double skip,
                   const JsmAnalogInput& input) {
  trigger_step(state, state.stages[0], settings, skip, settings.zl_mode,
               {JsmButton::ZL, JsmButton::ZLF}, input.triggers[0].present, input.triggers[0].value,
               input.digital_triggers[0]);
  trigger_step(state, state.stages[1], settings, skip, settings.zr_mode,
               {JsmButton::ZR, JsmButton::ZRF}, input.triggers[1].present, input.triggers[1].value,
               input.digital_triggers[1]);
}

// Needs state.time set by the caller. Sticks and the touchpad stage are left alone, but `pressed`
// is overwritten.
JsmTriggerButtons two_triggers_step(JsmAnalogState& state, const JsmStickSettings& settings,
                                    double skip, float left_pull, float right_pull) {
  state.pressed.clear();
  JsmAnalogInput input;
  input.triggers = {JsmAnalogTrigger{true, left_pull}, JsmAnalogTrigger{true, right_pull}};
  triggers_step(state, settings, skip, input);
  return {state.pressed.contains(JsmButton::ZL), state.pressed.contains(JsmButton::ZLF),
          state.pressed.contains(JsmButton::ZR), state.pressed.contains(JsmButton::ZRF)};
}

float degrees_of(float x, float y) {
  return std::atan2(y, x) * (180.0f / std::numbers::pi_v<float>);
}

void stick_step(JsmAnalogState& state, AimStickInput& s, const JsmStickConfig& config,
                JsmOrientation orientation, JsmStickMode mode, JsmPair input, std::uint8_t base) {
  JsmButtonSet& out = state.pressed;
  float x = finite_or_zero(input.x);
  float y = finite_or_zero(input.y);
  // Inversion comes before the turn for orientation, so it applies to the axes as the controller
  // reports them.
  if (config.invert_x) x = -x;
  if (config.invert_y) y = -y;
  JsmPair raw{x, y};
  switch (orientation) {
    case JsmOrientation::Left:
      // A quarter turn anticlockwise: up (0, 1) becomes left (-1, 0).
      raw = {-y, x};
      break;
    case JsmOrientation::Right:
      raw = {y, -x};
      break;
    case JsmOrientation::Backward:
      raw = {-x, -y};
      break;
    default:
      break;
  }
  x = raw.x;
  y = raw.y;
  s.previous_raw = s.raw;
  s.raw = raw;

  const float m = length2(x, y);
  const float inner = config.deadzone_inner;
  const float edge = 1.0f - config.deadzone_outer;
  JsmPair position{};
  // Testing the inner deadzone first keeps the divisions sound: the last branch is reached with
  // inner < m < edge, so neither m nor edge - inner is zero there.
  if (m <= inner || m == 0.0f) {
    position = {};
  } else if (m >= edge) {
    position = {x / m, y / m};
  } else {
    // Stretches the band between the deadzones to 0 to 1 and keeps the direction. With inner 0.2
    // and edge 0.8, (0.35, 0) becomes (0.15 / 0.6, 0) = (0.25, 0).
    const float scale = (m - inner) / (edge - inner) / m;
    position = {x * scale, y * scale};
  }
  // A NaN inner deadzone fails its comparison and could reach the scaling; this keeps NaN out of
  // the records.
  if (!std::isfinite(position.x) || !std::isfinite(position.y)) position = {};
  s.previous_position = s.position;
  s.position = position;
  s.at_edge = m >= edge;
  // Set to 1 outright at the edge, as the length of the unit vector may round to slightly less.
  s.travel = s.at_edge ? 1.0f : length2(position.x, position.y);

  // The codes of a stick must follow each other from `base` in this order: up, down, left, right,
  // ring.
  const std::uint8_t up = base;
  const std::uint8_t down = base + 1;
  const std::uint8_t left = base + 2;
  const std::uint8_t right = base + 3;
  const std::uint8_t ring = base + 4;
  if (s.at_edge) {
    press_if(out, config.ring_mode == kRingOuter, ring);
  } else if (config.ring_mode == kRingOuter) {
    press_if(out, s.travel > 0.7f, ring);
  } else {
    // The inner ring covers travel above 0 and below 0.7; at the centre and at the edge it is
    // released.
    press_if(out, s.travel > 0.0f && s.travel < 0.7f, ring);
  }

  bool engaged = false;
  switch (mode.code) {
    case JsmStickModeCode::NoMouse: {
      const StickDirections d = stick_dpad_directions(position.x, position.y);
      press_if(out, d.up, up);
      press_if(out, d.down, down);
      press_if(out, d.left, left);
      press_if(out, d.right, right);
      engaged = d.up || d.down || d.left || d.right;
      break;
    }
    case JsmStickModeCode::ScrollWheel: {
      if (position.x == 0.0f && position.y == 0.0f) {
        s.scroll_angle = 0.0f;
        s.scroll_press = JsmButton::None;
        break;
      }
      const JsmPair& prev = s.previous_position;
      // The first tick off centre has no earlier angle to compare with and so adds no scroll.
      if (prev.x != 0.0f || prev.y != 0.0f) {
        const float now_deg = degrees_of(position.x, position.y);
        float prev_deg = degrees_of(prev.x, prev.y);
        // Angles jump at ±180. From 170 to -170 the gap is 340, so the previous angle becomes -190
        // and the step is 20, not -340.
        if ((now_deg < 0.0f) != (prev_deg < 0.0f) && std::fabs(now_deg - prev_deg) > 270.0f) {
          prev_deg += now_deg > prev_deg ? 360.0f : -360.0f;
        }
        s.scroll_angle += now_deg - prev_deg;
      }
      if (s.scroll_press != JsmButton::None) {
        if (state.time >= s.scroll_until) {
          // Nothing is inserted on this tick, so two notches in a row show a release between them.
          s.scroll_press = JsmButton::None;
        } else {
          out.insert(s.scroll_press);
        }
      } else {
        // fmax also turns a NaN setting into 1, and the floor keeps tiny settings from scrolling
        // at every movement.
        const float notch = std::fmax(config.scroll_sens, 1.0f);
        if (std::fabs(s.scroll_angle) > notch) {
          const bool positive = s.scroll_angle > 0.0f;
          // Takes one notch and keeps the rest: a turn of 70 degrees at a notch of 30 leaves 40,
          // enough for a second press, then 10.
          s.scroll_angle -= positive ? notch : -notch;
          s.scroll_press = positive ? left : right;
          s.scroll_until = state.time + 0.04;
          out.insert(s.scroll_press);
        }
      }
      break;
    }
    case JsmStickModeCode::Aim:
    case JsmStickModeCode::MouseArea:
    case JsmStickModeCode::Stick:
    case JsmStickModeCode::AngleToAxis:
    case JsmStickModeCode::Wind:
    case JsmStickModeCode::Midi:
      engaged = m > inner;
      break;
    case JsmStickModeCode::Flick:
    case JsmStickModeCode::FlickOnly:
    case JsmStickModeCode::RotateOnly:
      // Strictly past the edge, while at_edge also holds exactly on it.
      engaged = m > edge;
      break;
    case JsmStickModeCode::Latched:
      // Reads the raw vector, so drift inside the inner deadzone still holds the latch.
      if (raw.x == 0.0f && raw.y == 0.0f) s.latch = false;
      break;
    default:  // steer and the approximated modes
      break;
  }
  s.engaged = engaged;
  s.mode = mode;
}

}  // namespace

void jsm_analog_step(JsmAnalogState& state, const JsmStickSettings& settings, float dt,
                     const JsmAnalogInput& input) {
  state.time += static_cast<double>(dt);
  state.pressed.clear();
  // Emptied on every tick, so a slot holds a pull only if a trigger in Pad mode wrote it on this
  // one.
  state.pad_triggers = {};
  triggers_step(state, settings, settings.trigger_skip_delay, input);
  // A touch stays just below 1 and so counts as a partial pull; a click is a full one.
  const float touch_pull = input.touchpad_clicked ? 1.0f : (input.touchpad_touched ? 0.99f : 0.0f);
  trigger_step(state, state.stages[2], settings, settings.trigger_skip_delay,
               settings.touchpad_dual_stage_mode, {JsmButton::Touch, JsmButton::Capture}, true,
               touch_pull, false);
  const JsmStickConfig* configs[kJsmStickCount] = {&settings.left_stick, &settings.right_stick,
                                                   &settings.motion_stick, &settings.touch_stick,
                                                   &settings.touch_stick};
  constexpr std::uint8_t bases[kJsmStickCount] = {JsmButton::LUp, JsmButton::RUp, JsmButton::MUp,
                                                  JsmButton::TUp, JsmButton::TUp};
  for (std::size_t i = 0; i < kJsmStickCount; ++i) {
    stick_step(state, state.sticks[i], *configs[i], settings.controller_orientation,
               configs[i]->mode, input.sticks[i], bases[i]);
  }
}

JsmTriggerButtons jsm_trigger_buttons(JsmAnalogState& state, const JsmStickSettings& settings,
                                      float dt, float left_pull, float right_pull) {
  state.time += static_cast<double>(dt);
  return two_triggers_step(state, settings, settings.trigger_skip_delay, left_pull, right_pull);
}

JsmTriggerButtons jsm_trigger_buttons_at(JsmAnalogState& state, const JsmStickSettings& settings,
                                         TriggerClock clock, float left_pull, float right_pull) {
  // Sets the clock rather than adding to it, so skipped or uneven steps do not build up an error.
  state.time = clock.now;
  return two_triggers_step(state, settings, clock.skip, left_pull, right_pull);
}

double trigger_stages_next_change(const JsmAnalogState& state, double skip) {
  double next = std::numeric_limits<double>::infinity();
  for (std::size_t side = 0; side < 2; ++side) {
    const TriggerStage& stage = state.stages[side];
    // A hair trigger reads its history: until the last pulls are all alike the next step may
    // press or release it.
    const auto last = std::bit_cast<std::uint32_t>(stage.history.back());
    const auto same = [last](float pull) { return std::bit_cast<std::uint32_t>(pull) == last; };
    if (!std::ranges::all_of(stage.history, same)) return -std::numeric_limits<double>::infinity();
    // The tap's soft press lasts one step; a wait ends with the skip delay (one entered on a
    // full pull ends at the next step, while the history still holds the pull before).
    if (stage.state == 3) return -std::numeric_limits<double>::infinity();
    if (stage.state == 1 || stage.state == 2) next = std::min(next, stage.stage_time + skip);
  }
  return next;
}

StickDirections stick_dpad_directions(float x, float y) {
  // (0.6, 0.4) sets right and up, since 0.4 > 0.3; (0.9, 0.4) sets right alone, since 0.4 < 0.45.
  // The centre sets none.
  return {x<-0.5f * std::fabs(y), x> 0.5f * std::fabs(y), y > 0.5f * std::fabs(x),
          y < -0.5f * std::fabs(x)};
}

StickDirections stick_dpad_directions_ratio(float x, float y, float ratio) {
  ratio = std::clamp(ratio, 0.0f, 1.0f);
  // At ratio 1 the strict comparisons below would give an exact diagonal no direction at all, so x
  // decides it here.
  if (ratio == 1.0f && x != 0.0f && std::fabs(x) == std::fabs(y)) {
    return {x<0.0f, x> 0.0f, false, false};
  }
  return {x<-ratio * std::fabs(y), x> ratio * std::fabs(y), y > ratio * std::fabs(x),
          y < -ratio * std::fabs(x)};
}

}  // namespace tavix::graph::jsm
