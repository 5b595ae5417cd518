// The event path and the tick: raw pins written from controller events, the refresh and the
// action pass run, the touchpad pointer path, and the reads of sticks, levels and axes that the
// runtime and the other engine steps use.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "engine/engine_clock.h"
#include "tavix/graph/tick.h"

namespace pivora::engine {

namespace {

using tavix::core::PinKeyView;
using tavix::core::Signal;
using tavix::core::SignalKind;
using tavix::devices::InputEvent;
using tavix::devices::InputKind;

constexpr std::array<std::string_view, 26> kButtonPins = {
    "btn_south",  "btn_east",  "btn_west",  "btn_north", "btn_back", "btn_guide", "btn_start",
    "btn_ls",     "btn_rs",    "btn_lb",    "btn_rb",    "dpad_up",  "dpad_down", "dpad_left",
    "dpad_right", "btn_misc1", "btn_rp1",   "btn_lp1",   "btn_rp2",  "btn_lp2",   "btn_touchpad",
    "btn_misc2",  "btn_misc3", "btn_misc4", "btn_misc5", "btn_misc6"};
constexpr std::array<std::string_view, 6> kAxisPins = {"left_stick_x",  "left_stick_y",
                                                       "right_stick_x", "right_stick_y",
                                                       "left_trigger",  "right_trigger"};
constexpr std::array<std::string_view, 4> kTriggerStages = {
    "left_trigger_soft", "left_trigger_full", "right_trigger_soft", "right_trigger_full"};

// A longer pause between two pointer runs restarts the touchpad pointer.
constexpr std::uint64_t kPointerGapNs = 100'000'000;
// Ticks longer than this, or not positive, restart the timed state instead of stepping it.
constexpr float kMaxTickSeconds = 0.05f;

constexpr std::string_view kPointerBank = "virtual.keymouse.pivora_touchpad";
// The pad buttons that the pointer reads of the raw map: the pad's click and the microphone.
constexpr std::array<std::string_view, 2> kPadButtonPins = {"btn_touchpad", "btn_misc2"};

std::int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

float map_number(const graph::InputSamples& map, std::string_view pin) {
  const auto it = map.find(PinKeyView{kSelectedBank, pin});
  return it == map.end() ? 0.0f : it->second.as_f32();
}

// What the engine reads of the pointer graph's bank, in this order.
constexpr std::array<std::string_view, 6> kPointerOutputPins = {
    "mouse_move", "scroll_move_x", "scroll_move_y", "mouse_left", "mouse_right", "mouse_middle"};

bool valid_position(float v) {
  return std::isfinite(v) && v >= 0.0f && v <= 1.0f;
}

// A scroll remainder that an idle run leaves as it is, with no notch: short of half a notch and
// not a negative zero (adding the idle run's zero makes that a positive one), read by its bits.
bool idle_run_keeps_remainder(float r) {
  const auto bits = std::bit_cast<std::uint32_t>(r);
  return (bits & 0x7fff'ffffu) < 0x3f00'0000u && bits != 0x8000'0000u;
}

// What stands for a pad button the raw map does not hold: the empty signal, which reads off.
constexpr Signal kNoPadButton = Signal::empty();

// The entries of the pad buttons in the raw map, or kNoPadButton. Out of line: a steady reader
// saves no registers for the lookups it does not make.
[[gnu::noinline]] void find_pad_buttons(const graph::InputSamples& map,
                                        std::array<const Signal*, 2>& found) {
  for (std::size_t k = 0; k < kPadButtonPins.size(); ++k) {
    const auto it = map.find(PinKeyView{kSelectedBank, kPadButtonPins[k]});
    found[k] = it == map.end() ? &kNoPadButton : &it->second;
  }
}

// What one run of the touchpad pointer's graph gives the frame.
struct PointerRun {
  double dx = 0.0;
  double dy = 0.0;
  std::array<std::int32_t, 2> notches{};
};

// One run of the pointer graph on the contacts and pad buttons, which takes the scroll notches and
// the held buttons it gives. Out of line: the idle pointer, which most events meet, saves no
// registers for it.
[[gnu::noinline]] PointerRun run_pointer_graph(TouchpadRuntime& tp, bool click, bool mic, bool idle,
                                               float dt) {
  PointerRun run;
  // The contacts and pad buttons as the pointer graph reads them.
  for (auto& entry : tp.touch_bus) entry.second = Signal::empty();
  const std::size_t before = tp.touch_bus.size();
  const auto touch = select_touch_points(tp.touch_points, tp.two_touchpads);
  write_touch_pins(tp.touch_bus, tp.touch_bus_slots, touch);
  tp.touch_bus_slots.at(tp.touch_bus, 6, "btn_touchpad") = Signal::make_bool(click);
  tp.touch_bus_slots.at(tp.touch_bus, 7, "btn_misc2") = Signal::make_bool(mic);
  if (tp.two_touchpads) {
    tp.touch_bus_slots.at(tp.touch_bus, 8, "__touch_pads") = Signal::make_float(2.0f);
  }
  if (tp.touch_bus.size() != before) tp.touch_bus_layout.renew();
  graph::eval_graph_tick(tp.pointer_graph.graph, tp.pointer_graph.states, tp.touch_bus,
                         tp.touch_bus_layout.value(), dt, tp.pointer_graph.eval);
  // By ids kept while the bus's tables stay the same.
  const tavix::core::BusMap& bus = tp.pointer_graph.eval.output_bus;
  const tavix::core::SignalBank* bank = tp.pointer_bank_id.bank(bus, kPointerBank);
  const auto ids = tp.pointer_pin_ids.resolve(bus, kPointerOutputPins);
  const auto out = [&](std::size_t i) -> const Signal* {
    return bank != nullptr && ids[i] ? bank->get(*ids[i]) : nullptr;
  };
  if (const Signal* move = out(0); move && move->is_vec2()) {
    const auto v = move->vec2_value();
    run.dx = v.x;
    run.dy = -v.y;
  }
  const auto number = [&](std::size_t i) {
    const Signal* s = out(i);
    return s == nullptr ? 0.0f : s->as_f32();
  };
  const auto flag = [&](std::size_t i) {
    const Signal* s = out(i);
    return s != nullptr && s->as_bool();
  };
  const std::array<float, 2> scroll = {number(1), number(2)};
  run.notches[0] = take_scroll_notches(scroll[0], tp.scroll_remainder[0]);
  run.notches[1] = take_scroll_notches(scroll[1], tp.scroll_remainder[1]);
  tp.held_outputs.clear();
  tp.held_buttons = 0;
  for (std::size_t b = 0; b < kTouchButtons.size(); ++b) {
    if (!flag(3 + b)) continue;
    tp.held_outputs.emplace_back(kTouchButtons[b]);
    tp.held_buttons = static_cast<std::uint8_t>(tp.held_buttons | (1u << b));
  }
  tp.pointer_idle = idle && run.dx == 0.0 && run.dy == 0.0 && scroll[0] == 0.0f &&
                    scroll[1] == 0.0f && tp.held_outputs.empty();
  return run;
}

}  // namespace

void Engine::add_raw_pin(std::size_t slot, std::string_view pin, const Signal& value) {
  const std::size_t before = raw_input_map_.size();
  raw_pin_slots_.at(raw_input_map_, slot, pin) = value;
  if (raw_input_map_.size() != before) raw_input_layout_.renew();
}

void Engine::zero_raw_pins() {
  for (auto& entry : raw_input_map_) entry.second = zero_of_kind(entry.second);
  raw_pins_written_over();
}

std::array<bool, 2> Engine::raw_pad_buttons() {
  if (raw_lookups_.layout != raw_input_layout_.value()) {
    find_pad_buttons(raw_input_map_, raw_lookups_.found);
    raw_lookups_.layout = raw_input_layout_.value();
  }
  // A button is a Bool, read straight.
  const auto on = [](const Signal* s) {
    return s != nullptr && (s->kind() == SignalKind::Bool ? s->bool_value() : s->as_bool());
  };
  return {on(raw_lookups_.found[0]), on(raw_lookups_.found[1])};
}

void Engine::prepare_frame() {
  frame_.mouse_dx = 0.0;
  frame_.mouse_dy = 0.0;
  frame_.scroll_x = 0;
  frame_.scroll_y = 0;
  if (!action_wheels_moved_) [[likely]]
    return;
  for (ActionRuntime& r : action_states_) {
    r.wheel_x = 0;
    r.wheel_y = 0;
  }
  action_wheels_moved_ = false;
}

// Armed and holding nothing within its gap: a run would only move the pointer's clock. So it is
// with the pointer off, whatever the pad's buttons and fingers (they only arm it), and with the
// pointer on and idle since its last run when no finger is down, neither pad button is pressed
// and the scroll remainders give no notch: the run then would give no motion, no notch and no
// button. Inline in the event's pass, which most often finds the pointer so.
[[gnu::always_inline]] inline bool Engine::pointer_idle_at(std::uint64_t now_ns) const {
  const TouchpadRuntime& tp = touchpad_;
  if (now_ns == 0 || !tp.touchpad_armed || tp.held_buttons != 0 || !tp.held_outputs.empty() ||
      !tp.last_pointer_ns || now_ns < *tp.last_pointer_ns ||
      now_ns - *tp.last_pointer_ns > kPointerGapNs) {
    return false;
  }
  if (!tp.config.enabled) return true;
  const auto& points = tp.touch_points;
  // Through the entries found for the raw map's layout (another goes the whole path, which finds
  // them again). A signal of any kind reads on only with a bit of its first word set (a Bool
  // true, a Float of a half or more), so one with none set is off; any other goes the whole
  // path, which reads it as it does.
  const auto off = [](const Signal* s) { return !s->bool_value(); };
  return tp.pointer_idle &&
         !(points[0].active | points[1].active | points[2].active | points[3].active) &&
         raw_lookups_.layout == raw_input_layout_.value() && off(raw_lookups_.found[0]) &&
         off(raw_lookups_.found[1]) && idle_run_keeps_remainder(tp.scroll_remainder[0]) &&
         idle_run_keeps_remainder(tp.scroll_remainder[1]);
}

// The pointer idle at `now_ns` after an assembled pass: its clock moved (true), as the run would.
[[gnu::always_inline]] inline bool Engine::pointer_moves_only_its_clock(std::uint64_t now_ns,
                                                                        bool observe,
                                                                        bool assembled) {
  if (!assembled || !shortcuts_ || observe || !pointer_idle_at(now_ns)) return false;
  // A touchpad passed through to a virtual DualSense moves no pointer and keeps no clock.
  if (profile_.virtual_gamepad == GamepadTarget::dualsense && touchpad_.config.passthrough) {
    return false;
  }
  touchpad_.last_pointer_ns = now_ns;
  // No motion added, as the run adds it (a negative zero comes out positive).
  if (!measurement_axis_) {
    frame_.mouse_dx += 0.0;
    frame_.mouse_dy += 0.0;
  }
  return true;
}

const OutputFrame& Engine::process_event(const InputEvent& event, bool map) {
  // An event changes the engine: the next re-evaluation asks the parts for the wake time again.
  wake_ns_ = 0;
  prepare_frame();
  const std::uint64_t t = event.time_ns();
  const double seconds = static_cast<double>(t) / 1e9;
  // The action pass ends with the output assembly.
  bool assembled = false;
  switch (event.kind()) {
    case InputKind::Button:
      if (event.index() >= kButtonPins.size()) break;
      put_raw_pin(event.index(), kButtonPins[event.index()], Signal::make_bool(event.down()));
      refresh_inputs(seconds, map);
      run_action_pass(map, t);
      assembled = true;
      break;
    case InputKind::Axis: {
      const std::uint8_t index = event.index();
      if (index >= kAxisPins.size()) break;
      // The flick stick's axes seen at one instant make one flick sample.
      const Flick& flick = profile_.gyro.motion.flick;
      if (map && index < 4 && flick.enabled && (index < 2) == (flick.stick == Stick::left)) {
        const std::uint8_t bit = index % 2 == 0 ? 1 : 2;
        if (pending_stick_sample_ && pending_stick_sample_->time_ns == t &&
            (pending_stick_sample_->axes & bit) == 0) {
          pending_stick_sample_->axes |= bit;
        } else {
          if (pending_stick_sample_) flick_sample_step();
          pending_stick_sample_ = PendingStickSample{t, bit};
        }
      }
      const std::int16_t raw = event.value();
      float v = raw >= 0 ? static_cast<float>(raw) / 32767.0f : static_cast<float>(raw) / 32768.0f;
      if (index == 1 || index == 3) v = -v;  // up is positive on the bus
      if (index >= 4) v = std::max(v, 0.0f);
      put_raw_pin(26 + index, kAxisPins[index], Signal::make_float(v));
      if (index < 4) raw_axes_[index] = v;
      refresh_inputs(seconds, map);
      if (!map && flick.enabled) {
        const auto s = stick_vector(flick.stick);
        if (std::hypot(s[0], s[1]) >= 1.0f - motion_aim_->settings.flick_margin) {
          flick_at_rim_ = true;
        }
      }
      run_action_pass(map, t);
      assembled = true;
      break;
    }
    case InputKind::Touch: {
      const std::uint8_t pad = event.touchpad();
      const std::uint8_t finger = event.finger();
      if (pad < 2 && finger < 2) {
        const bool down = event.down();
        const float x = event.x();
        const float y = event.y();
        if (down && !(valid_position(x) && valid_position(y))) {
          // A contact off the pad leaves no finger down.
          touchpad_.touch_points = {};
          touchpad_.reset();
        } else {
          touchpad_.touch_points[pad * 2 + finger] = down ? TouchPoint{x, y, true} : TouchPoint{};
        }
      }
      refresh_touch_pins();
      refresh_inputs(seconds, map);
      run_action_pass(map, t);
      assembled = true;
      break;
    }
    case InputKind::Gyro:
      process_gyro_event(event);
      return frame_;
    case InputKind::Accel:
      process_accel_event(event);
      return frame_;
    case InputKind::Removed:
      // The reset notice.
      reset_runtime_state();
      return frame_;
    default:
      // The runtime's own kinds never reach the mapping.
      return frame_;
  }
  if (!pointer_moves_only_its_clock(t, !map, assembled)) touchpad_pointer_path(t, !map, assembled);
  return frame_;
}

void Engine::wheel_repeat(float dt) {
  repeat_clock_ += static_cast<double>(dt);
  if (repeat_clock_ < repeat_due_ && shortcuts_) return;
  double due = std::numeric_limits<double>::infinity();
  const std::size_t n = std::min(actions_.size(), action_states_.size());
  for (std::size_t i = 0; i < n; ++i) {
    ActionRuntime& r = action_states_[i];
    const Action& a = actions_[i];
    if (!r.active || !r.repeat_armed || !a.repeat_ms) continue;
    const double period = static_cast<float>(*a.repeat_ms) / 1000.0f;
    // One notch per whole period since the start, those given before taken off.
    const double whole = std::floor((repeat_clock_ - r.repeat_start) / period);
    if (whole > static_cast<double>(r.repeat_notches)) {
      const std::int32_t notches = saturate_i32(whole - static_cast<double>(r.repeat_notches));
      r.repeat_notches = static_cast<std::uint64_t>(whole);
      const PreparedAction& p = prepared_actions_[i];
      frame_.scroll_x += p.wheel_x * notches;
      frame_.scroll_y += p.wheel_y * notches;
      r.wheel_x += p.wheel_x * notches;
      r.wheel_y += p.wheel_y * notches;
      action_wheels_moved_ = true;
    }
    due = std::min(due, r.repeat_start + static_cast<double>(r.repeat_notches + 1) * period);
  }
  repeat_due_ = due;
}

double Engine::repeat_timer(std::size_t i) const {
  if (i >= action_states_.size() || i >= actions_.size() || !actions_[i].repeat_ms) return 0.0;
  const ActionRuntime& r = action_states_[i];
  const double period = static_cast<float>(*actions_[i].repeat_ms) / 1000.0f;
  return repeat_clock_ - r.repeat_start - static_cast<double>(r.repeat_notches) * period;
}

const OutputFrame& Engine::advance(float dt, std::uint64_t now_ns) {
  // What the tick moves (wheel repeats, stick aim, turns, the stick mouse) is none of what a
  // re-run reads: the gate stays as it is.
  prepare_frame();
  if (trial_active_) {
    // A trial turn owns the tick.
    trial_tick(dt);
    return frame_;
  }
  check_stale_motion(now_ns);
  if (!(dt > 0.0f && std::isfinite(dt)) || dt > kMaxTickSeconds) {
    // A stalled or broken clock: timed state restarts rather than jumping ahead.
    for (ActionRuntime& r : action_states_) {
      r.repeat_start = repeat_clock_;
      r.repeat_notches = 0;
    }
    repeat_due_ = 0.0;
    reset_motion_after_bad_tick();
    assemble_output();
    return frame_;
  }
  wheel_repeat(dt);
  const auto stick_before = motion_aim_->stick_output;
  stick_aim_step(dt);
  // The right stick this tick worked out belongs in this tick's report, not the next one's.
  if (motion_aim_->stick_output != stick_before || !shortcuts_) assemble_output();
  // An idle turn queue would assemble the frame exactly as the last assembly left it.
  if (!turn_queue_.empty() || turn_stick_remaining_ != 0.0f || turn_stick_deflection_ != 0.0f ||
      !shortcuts_) {
    turn_step(dt);
  }
  stick_mouse_step(dt);
  return frame_;
}

Engine::RefreshInstant Engine::refresh_instant(std::uint64_t now_ns) const {
  const double now = static_cast<double>(now_ns) / 1e9;
  const double previous = std::isnan(last_refresh_time_) ? now : last_refresh_time_;
  const double seconds = std::max(now, previous);
  return {seconds, seconds_to_ns(seconds)};
}

void Engine::rest_until(std::uint64_t now_ns) {
  last_reevaluation_.ran = false;
  prepare_frame();
  const RefreshInstant at = refresh_instant(now_ns);
  last_refresh_time_ = at.seconds;
  active_input_.rest_until(at.ns);
  if (!base_shared_) base_input_.rest_until(at.ns);
  touchpad_.last_swipe_ns = at.ns;
  if (!(profile_.virtual_gamepad == GamepadTarget::dualsense && touchpad_.config.passthrough)) {
    touchpad_.last_pointer_ns = at.ns;
  }
  now_ns_ = std::max(now_ns_, now_ns);
}

bool Engine::wake(std::uint64_t now_ns) {
  wake_ns_ = next_wake_ns();
  if (now_ns < wake_ns_) {
    rest_until(now_ns);
    return false;
  }
  return rerun(now_ns);
}

bool Engine::rerun(std::uint64_t now_ns) {
  const auto stages_before = trigger_stage_states();
  prepare_frame();
  held_before_.assign(held_ids_.begin(), held_ids_.end());
  const std::optional<PadState> pad_before = frame_.pad;
  refresh_inputs(static_cast<double>(now_ns) / 1e9, true);
  // Leaves the gate to ask the parts again at the next re-evaluation.
  run_action_pass(true, now_ns);
  touchpad_pointer_path(0, false, true);
  flick_sample_step();
  pending_stick_sample_.reset();
  last_reevaluation_ = {true, stages_before != trigger_stage_states()};
  return held_ids_ != held_before_ || frame_.pad != pad_before || frame_.scroll_x != 0 ||
         frame_.scroll_y != 0 || frame_.mouse_dx != 0.0 || frame_.mouse_dy != 0.0;
}

std::uint64_t Engine::next_wake_ns() {
  // The engine without shortcuts re-runs every time.
  if (rerun_due_ || !shortcuts_) return 0;
  // An input written since the last refresh, which the next one must take.
  if (!raw_changes_[0].none() || (!base_shared_ && !raw_changes_[1].none()) ||
      std::isnan(last_refresh_time_)) {
    return 0;
  }
  // Each part's own deadline (0: it cannot tell, so now), the cheapest first. The swipe detection
  // and the pointer tell theirs at the refresh a re-run would take (the later of now and the last
  // one).
  const std::uint64_t refreshed = seconds_to_ns(last_refresh_time_);
  std::uint64_t wake = UINT64_MAX;
  const auto take = [&wake](std::uint64_t part) {
    wake = std::min(wake, part);
    return part != 0;
  };
  if (!take(motion_wake_ns()) || !take(active_input_.next_change_ns()) ||
      (!base_shared_ && !take(base_input_.next_change_ns())) || !take(next_action_deadline()) ||
      !take(swipes_wake_ns(refreshed)) || !take(pointer_wake_ns(refreshed))) {
    return 0;
  }
  return wake;
}

std::uint64_t Engine::motion_wake_ns() const {
  // A measurement or a trial turn, and a flick sample still to take.
  if (trial_active_ || measurement_axis_ || pending_stick_sample_) return 0;
  // The flick stick between its rim and its release, its stick aim left behind by a closed gate,
  // and a stick rotation to let go of: the gyro step or the flick sample's would move them.
  const MotionConfig& m = profile_.gyro.motion;
  if (m.flick.enabled) {
    const std::array<float, 2> flick = flick_stick_vector();
    const float c = std::hypot(flick[0], flick[1]);
    const float margin = motion_aim_->settings.flick_margin;
    if (flick_at_rim_ ? c < (1.0f - margin) * 0.9f : c >= 1.0f - margin) return 0;
  }
  if ((motion_aim_->had_stick_sample || motion_aim_->flick_sample) && !flick_gate_open()) return 0;
  if (rotation_output_ && m.mode == MotionMode::stick_rotation) return 0;
  return UINT64_MAX;
}

std::uint64_t Engine::pointer_wake_ns(std::uint64_t refreshed_ns) const {
  // A touchpad passed through moves no pointer.
  if (profile_.virtual_gamepad == GamepadTarget::dualsense && touchpad_.config.passthrough) {
    return UINT64_MAX;
  }
  // Idle within its gap, a re-run only moves its clock until the gap has passed, which restarts
  // it; under way, it cannot tell.
  return pointer_idle_at(refreshed_ns) ? *touchpad_.last_pointer_ns + kPointerGapNs : 0;
}

void Engine::refresh_touch_pins() {
  const auto& p = touchpad_.touch_points;
  bool one = p[0].active;
  bool two = p[1].active;
  if (touchpad_.two_touchpads) {
    one = p[0].active || p[1].active;
    two = p[2].active || p[3].active;
  }
  put_raw_pin(34, "touch1_active", Signal::make_bool(one));
  put_raw_pin(35, "touch2_active", Signal::make_bool(two));
}

void Engine::set_touchpad_count(std::uint16_t count) {
  rerun_next();
  touchpad_.two_touchpads = count > 1;
  touchpad_.reset();
  refresh_touch_pins();
  touchpad_pointer_path(seconds_to_ns(last_refresh_time_), true);
}

void Engine::touchpad_pointer_path(std::uint64_t now_ns, bool observe, bool assembled) {
  TouchpadRuntime& tp = touchpad_;
  if (now_ns == 0) now_ns = seconds_to_ns(last_refresh_time_);
  // The assembly reads the pointer's held buttons alone (and clears the scroll during a trial):
  // with neither changed since the last one, it would assemble the frame as it stands.
  assembled = assembled && shortcuts_;
  if (pointer_moves_only_its_clock(now_ns, observe, assembled)) return;
  const std::uint8_t buttons_before = tp.held_buttons;
  // A touchpad passed through to a virtual DualSense moves no pointer.
  if (profile_.virtual_gamepad == GamepadTarget::dualsense && tp.config.passthrough) {
    if (!assembled) assemble_output();
    return;
  }
  // Idle: no finger down and neither pad button pressed.
  const auto [click, mic] = raw_pad_buttons();
  bool idle = !click && !mic;
  for (const TouchPoint& p : tp.touch_points) idle = idle && !p.active;

  double dx = 0.0;
  double dy = 0.0;
  std::int32_t notches_x = 0;
  std::int32_t notches_y = 0;
  if (observe) {
    // A finger resting on the pad when mapping starts moves nothing until it lifts.
    tp.reset();
    tp.touchpad_armed = idle;
  } else {
    // The time since the last pointer run; a long pause restarts the pointer.
    float dt = 0.0f;
    if (tp.last_pointer_ns) {
      const std::uint64_t last = *tp.last_pointer_ns;
      if (now_ns < last || now_ns - last > kPointerGapNs) {
        tp.reset();
      } else {
        dt = static_cast<float>(static_cast<double>(now_ns - last) / 1e9);
      }
    }
    tp.last_pointer_ns = now_ns;
    if (idle) tp.touchpad_armed = true;
    // Nothing to run: the pointer off, or idle and publishing nothing.
    if (!tp.config.enabled || !tp.touchpad_armed) {
      tp.held_outputs.clear();
      tp.held_buttons = 0;
    } else if (idle && tp.pointer_idle) {
      // What a run would give: no motion, no scroll, no button.
      notches_x = take_scroll_notches(0.0f, tp.scroll_remainder[0]);
      notches_y = take_scroll_notches(0.0f, tp.scroll_remainder[1]);
      tp.held_outputs.clear();
      tp.held_buttons = 0;
    } else {
      const PointerRun run = run_pointer_graph(tp, click, mic, idle, dt);
      dx = run.dx;
      dy = run.dy;
      notches_x = run.notches[0];
      notches_y = run.notches[1];
    }
  }
  // A measurement owns the mouse.
  if (!measurement_axis_) {
    frame_.mouse_dx += dx;
    frame_.mouse_dy += dy;
  }
  frame_.scroll_x += notches_x;
  frame_.scroll_y += notches_y;
  if (assembled && tp.held_buttons == buttons_before && notches_x == 0 && notches_y == 0) return;
  assemble_output();
}

std::array<float, 2> Engine::stick_vector(Stick stick) const {
  if (stick_suppressed(stick)) return {0.0f, 0.0f};
  return active_input_.stick_value(stick == Stick::left);
}

std::array<float, 2> Engine::stick_axes(bool left) const {
  // The axes' places among the chord source pins: left x, left y, right x, right y.
  const std::size_t x = left ? kChordLeftStickX : kChordLeftStickX + 2;
  return {input_value_at(x), input_value_at(x + 1)};
}

HiddenStick Engine::stick_mouse_mask() const {
  const Gyro& g = profile_.gyro;
  const Flick& f = g.motion.flick;
  if (g.output == GyroOutput::ds4_imu || g.output == GyroOutput::dualsense_imu) {
    return HiddenStick::none;
  }
  if ((!g.enabled && !f.standalone) || (!f.enabled && !f.stick_aim) || measurement_axis_) {
    return HiddenStick::none;
  }
  const float t = g.activation_threshold;
  if (f.enable_input && !(level(motion_names_.flick_enable) > t)) return HiddenStick::none;
  if (f.pause_input && level(motion_names_.flick_pause) > t) return HiddenStick::none;
  const HiddenStick stick = f.stick == Stick::left ? HiddenStick::left : HiddenStick::right;
  switch (f.suppress) {
    case Suppress::full:
      return stick;
    case Suppress::off:
      return HiddenStick::none;
    case Suppress::deadzone: {
      if (!f.enabled) return HiddenStick::none;
      const auto v = stick_vector(f.stick);
      const float margin = motion_aim_->settings.flick_margin;
      return std::hypot(v[0], v[1]) >= 1.0f - margin ? stick : HiddenStick::none;
    }
  }
  return HiddenStick::none;
}

float Engine::input_level(std::string_view name, const InputConfig& config) const {
  if (suppressed_inputs_.contains(name)) return 0.0f;
  const auto signal = lookup_input_name(name);
  const std::optional<std::size_t> pin = signal ? chord_source_index(*signal) : std::nullopt;
  if (!pin) return 0.0f;
  const auto stick_pin = [&](std::size_t first, std::size_t count) {
    return *pin >= first && *pin < first + count;
  };
  // The stick directions and zones of the base view, which the base map does not hold.
  if (stick_pin(kChordStickDirections, 8)) {
    const bool left = *pin < kChordStickDirections + 4;
    const std::array<float, 2> w = base_view().stick_value(left);
    const StickDirectionStrengths s = stick_direction_strengths(
        w[0], w[1], left ? config.lstick_directions : config.rstick_directions,
        left ? config.lstick_overlap_degrees : config.rstick_overlap_degrees);
    // Left, right, up, down, as the source pins name them.
    const std::array<float, 4> by_pin = {s.left, s.right, s.up, s.down};
    return by_pin[(*pin - kChordStickDirections) % 4];
  }
  if (stick_pin(kChordStickZones, 12)) {
    const std::size_t at = *pin - kChordStickZones;
    const StickZone zone = base_stick_zones_[at < 6 ? 0 : 1];
    // Inner, outer, then the outer zone's up, right, down and left.
    const std::size_t which = at % 6;
    if (which == 0) return zone.kind == StickZoneKind::inner ? 1.0f : 0.0f;
    if (which == 1) return zone.kind == StickZoneKind::outer ? 1.0f : 0.0f;
    return zone.kind == StickZoneKind::outer &&
                   static_cast<std::size_t>(zone.direction) == which - 1
               ? 1.0f
               : 0.0f;
  }
  return map_number(base_view().processed(), *signal);
}

std::array<float, 6> Engine::raw_axis_values() const {
  std::array<float, 6> out{};
  const auto& found =
      axis_lookups_.all(active_input_.processed(), active_input_.layout(), kAxisPins);
  for (std::size_t i = 0; i < kAxisPins.size(); ++i) {
    // The empty signal reads 0, as a missing pin does. A published axis is a Float, read
    // straight: the runtime asks after every event.
    const Signal* s = found[i];
    if (s == nullptr) continue;
    out[i] = s->kind() == SignalKind::Float ? s->float_value() : s->as_f32();
  }
  out[1] = -out[1];
  out[3] = -out[3];
  return out;
}

std::array<std::optional<std::string_view>, 4> Engine::trigger_stage_states() const {
  std::array<std::optional<std::string_view>, 4> out{};
  const ControllerInput& view = base_view();
  const auto& found = stage_lookups_.all(view.processed(), view.layout(), kTriggerStages);
  for (std::size_t i = 0; i < kTriggerStages.size(); ++i) {
    // A stage is a Bool, read straight.
    const Signal* s = found[i];
    if (s == nullptr) continue;
    if (s->kind() == SignalKind::Bool ? s->bool_value() : s->as_bool()) out[i] = kTriggerStages[i];
  }
  return out;
}

}  // namespace pivora::engine
