// Each raw input event of the controller on its way through the runtime: the calibration
// overlay, retired sessions, the status's live picture and recorded inputs, navigation, binding
// capture, the engine, layers, pad shortcuts and the output. Also binding capture's command and
// the backlog hold.
#include "host/input_handling.h"

#include <algorithm>
#include <cmath>

#include "engine/input_device.h"
#include "host/calibration.h"
#include "host/commands.h"
#include "host/output_ops.h"
#include "host/session.h"
#include "host/status_report.h"

namespace pivora::host {

namespace {

using tavix::devices::InputEvent;
using tavix::devices::InputKind;

constexpr char kCalibrationBusy[] = "请先结束校准或转角测量";
constexpr char kCaptureReleaseFailed[] = "录入前无法释放输出：";
constexpr char kCapturingMessage[] = "正在录入映射；游戏输出和自动切换已暂停，手柄保持连接";
constexpr char kCaptureEndingMessage[] = "录入已结束；松开手柄按键并让摇杆回中后恢复映射";
constexpr char kBacklogMeasurementText[] = "手柄输入积压，当前转角测量已中断，请重新测量";
constexpr float kDegreesPerRadian = 57.29578f;

// The direction names of each axis: negative side, positive side (triggers have only one).
constexpr std::array<std::array<std::string_view, 2>, 6> kAxisDirections{{
    {"left_stick_left", "left_stick_right"},
    {"left_stick_up", "left_stick_down"},
    {"right_stick_left", "right_stick_right"},
    {"right_stick_up", "right_stick_down"},
    {"left_trigger", "left_trigger"},
    {"right_trigger", "right_trigger"},
}};

constexpr std::array<std::string_view, 8> kStickDirections{
    "left_stick_left",  "left_stick_right",  "left_stick_up",  "left_stick_down",
    "right_stick_left", "right_stick_right", "right_stick_up", "right_stick_down",
};

constexpr std::array<std::string_view, 2> kTouchSlotNames{"touch1", "touch2"};

bool runs_static_calibration(const Runtime& rt) {
  return rt.static_calibration.has_value();
}

// What step 5 recorded for the capture step: nothing, a stick direction or another input.
enum class Recorded : std::uint8_t { nothing, stick_direction, other };

void record(protocol::Status& s, std::string_view name) {
  if (s.last_input) {
    s.last_input->assign(name);
  } else {
    s.last_input.emplace(name);
  }
  ++s.input_serial;
}

// The signed 16-bit value as a level: /32767 up to the top, /32768 below zero, so both ends
// reach exactly 1.
float axis_level(std::int16_t raw) {
  return raw >= 0 ? static_cast<float>(raw) / 32767.0f : static_cast<float>(raw) / 32768.0f;
}

bool is_stick(std::size_t axis) {
  return axis < 4;
}

// Beyond the record threshold in the direction of `sign` (for triggers: above it).
bool beyond(std::size_t axis, float value, bool positive) {
  if (!is_stick(axis)) return value > kInputRecordThreshold;
  return std::fabs(value) > kInputRecordThreshold && (value > 0.0f) == positive;
}

bool valid_touch(const InputEvent& event) {
  if (!event.down()) return true;
  const float x = event.x();
  const float y = event.y();
  return std::isfinite(x) && std::isfinite(y) && x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f;
}

// `out` becomes `names`. Strings that drop off the end are kept in `spare` with their storage, so
// that a chord growing and shrinking as inputs come and go allocates nothing once warm.
template <typename Names>
void assign_names(std::vector<std::string>& out, const Names& names,
                  std::vector<std::string>& spare) {
  std::size_t i = 0;
  for (std::string_view name : names) {
    if (i < out.size()) {
      out[i].assign(name);
    } else if (!spare.empty()) {
      out.push_back(std::move(spare.back()));
      spare.pop_back();
      out.back().assign(name);
    } else {
      out.emplace_back(name);
    }
    ++i;
  }
  while (out.size() > i) {
    spare.push_back(std::move(out.back()));
    out.pop_back();
  }
}

// The pressed inputs at the record threshold with the touch slots that are down, optionally
// without the stick directions.
engine::NameList<engine::PressedInputs::capacity + 2> held_names(const Runtime& rt,
                                                                 bool with_sticks) {
  const auto buttons = pressed_buttons(rt.status);
  const auto pressed =
      engine::collect_pressed_inputs(buttons, rt.status.axes, kInputRecordThreshold);
  engine::NameList<engine::PressedInputs::capacity + 2> out;
  for (std::string_view name : pressed) {
    if (!with_sticks && std::find(kStickDirections.begin(), kStickDirections.end(), name) !=
                            kStickDirections.end()) {
      continue;
    }
    out.push_back(name);
  }
  const auto slots = touch_slots(rt);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].active) out.push_back(kTouchSlotNames[i]);
  }
  return out;
}

// Step 7 of updating a capture: an empty list changes nothing, nor does a grow-only list shorter
// than the chord already captured.
template <typename Names>
void update_capture(protocol::PadRegionCapture& capture, const Names& names, bool grow_only) {
  if (names.empty()) return;
  if (grow_only && names.size() < capture.chord.size()) return;
  capture.chord.assign(names.begin(), names.end());
  ++capture.serial;
}

// The capture step: regions and outer directions of the sticks together with what else is held.
// Kept out of line, as the other steps only some events take: inlined, their arrays and
// strings crowded the registers and stack of the path every event takes.
[[gnu::noinline]] void capture_step(Runtime& rt, const InputEvent& event, bool observe,
                                    Recorded recorded) {
  std::array<StickRegionState, 2> before{};
  std::array<StickRegionState, 2> after{};
  if (rt.session) {
    before = stick_region_states(rt);
    rt.session->engine.observe_event(event);
    rt.status.processed_axes = rt.session->engine.raw_axis_values();
    after = stick_region_states(rt);
  }
  evaluate_pad_shortcuts(rt, observe);
  if (observe) return;

  const bool new_input = recorded == Recorded::other;
  bool region_entered = false;
  bool outer_changed = false;
  bool outer_now = false;
  bool outer_before = false;
  for (std::size_t i = 0; i < 2; ++i) {
    const protocol::StickRegion was = before[i].region;
    const protocol::StickRegion is = after[i].region;
    region_entered = region_entered ||
                     (was == protocol::StickRegion::center && is == protocol::StickRegion::inner) ||
                     (was != protocol::StickRegion::outer && is == protocol::StickRegion::outer);
    outer_changed = outer_changed || before[i].outer != after[i].outer;
    outer_now = outer_now || !after[i].outer.empty();
    outer_before = outer_before || !before[i].outer.empty();
  }
  if (!new_input && !region_entered && !outer_changed) return;

  const auto chord = held_names(rt, false);
  if (new_input || region_entered) {
    auto list = chord;
    for (std::size_t i = 0; i < 2; ++i) {
      if (after[i].region != protocol::StickRegion::center) {
        list.push_back(stick_region_name(i, after[i].region));
      }
    }
    update_capture(rt.status.pad_region_capture, list, false);
  }
  if (outer_changed || (new_input && outer_now)) {
    auto list = chord;
    for (std::size_t i = 0; i < 2; ++i) {
      if (!after[i].outer.empty()) list.push_back(after[i].outer);
    }
    update_capture(rt.status.pad_outer_capture, list, outer_before);
  }
}

// The engine's suppressed inputs become what the retired sessions still hold.
[[gnu::noinline]] void suppress_held_by_retired(Runtime& rt, engine::Engine& engine) {
  engine::InputNameSet held;
  for (const auto& retired : rt.retired_sessions) held.merge(engine::handoff_held_inputs(retired));
  if (held != engine.suppressed_inputs()) {
    settle_processed_axes(rt);
    engine.set_suppressed_inputs(std::move(held));
  }
}

// The engine's suppressed inputs follow what the retired sessions still hold.
void suppress_retired_inputs(Runtime& rt) {
  if (!rt.session) return;
  engine::Engine& engine = rt.session->engine;
  if (rt.retired_sessions.empty()) [[likely]] {
    if (!engine.suppressed_inputs().empty()) [[unlikely]] {
      settle_processed_axes(rt);
      engine.set_suppressed_inputs({});
    }
    return;
  }
  suppress_held_by_retired(rt, engine);
}

// Sessions retired by a seamless switch let go of what `event` releases; those that hold
// nothing more end.
[[gnu::noinline]] void feed_retired_sessions(Runtime& rt, const InputEvent& event) {
  for (auto& retired : rt.retired_sessions) retired.feed_event(event);
  std::erase_if(rt.retired_sessions,
                [](const engine::RetiredEngine& retired) { return retired.held.empty(); });
}

// A touch contact's part of step 5: the contact stored, and a slot newly down recorded.
[[gnu::noinline]] Recorded update_touch_contact(Runtime& rt, const InputEvent& event,
                                                bool observe) {
  protocol::Status& s = rt.status;
  Recorded recorded = Recorded::nothing;
  if (event.touchpad() >= 2 || event.finger() >= 2) return recorded;
  const auto slots_before = touch_slots(rt);
  auto& contact = s.touches[event.touchpad()][event.finger()];
  contact.active = event.down();
  contact.x = event.down() ? event.x() : 0.0f;
  contact.y = event.down() ? event.y() : 0.0f;
  const auto slots_after = touch_slots(rt);
  if (observe) return recorded;
  for (std::size_t k = 0; k < slots_after.size(); ++k) {
    if (!slots_before[k].active && slots_after[k].active) {
      record(s, kTouchSlotNames[k]);
      recorded = Recorded::other;
    }
  }
  return recorded;
}

// Step 5: the status's picture of the controller and the inputs it records.
Recorded update_controller_state(Runtime& rt, const InputEvent& event, bool observe) {
  protocol::Status& s = rt.status;
  Recorded recorded = Recorded::nothing;
  switch (event.kind()) {
    case InputKind::Button: {
      const std::size_t i = event.index();
      if (i >= s.buttons.size()) break;
      if (event.down() && !observe && !s.buttons[i]) {
        record(s, engine::gamepad_button_name(static_cast<int>(i)));
        recorded = Recorded::other;
      }
      s.buttons[i] = event.down();
      break;
    }
    case InputKind::Axis: {
      const std::size_t i = event.index();
      if (i >= s.axes.size()) break;
      const float value = axis_level(event.value());
      const bool positive = value > 0.0f;
      if (!observe && beyond(i, value, positive) && !beyond(i, s.axes[i], positive)) {
        record(s, kAxisDirections[i][positive ? 1 : 0]);
        recorded = is_stick(i) ? Recorded::stick_direction : Recorded::other;
      }
      s.axes[i] = value;
      break;
    }
    case InputKind::Touch:
      recorded = update_touch_contact(rt, event, observe);
      break;
    case InputKind::Gyro: {
      const std::array<float, 3> v{event.x(), event.y(), event.z()};
      if (std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) {
        s.gyro = {v[0] * kDegreesPerRadian, v[1] * kDegreesPerRadian, v[2] * kDegreesPerRadian};
      }
      if (rt.static_calibration) add_gyro_sample(*rt.static_calibration, rt.now(), v);
      break;
    }
    case InputKind::Accel:
      if (rt.static_calibration) {
        add_accel_sample(*rt.static_calibration, rt.now(), {event.x(), event.y(), event.z()});
      }
      break;
    default:
      break;
  }
  return recorded;
}

// Steps 6 and 7: the chord of held inputs when something was recorded, then navigation.
void update_held_and_navigation(Runtime& rt, bool serial_changed, bool controls, bool observe) {
  protocol::Status& s = rt.status;
  if (serial_changed) [[unlikely]] {
    assign_names(s.input_chord, held_names(rt, true), rt.input_chord_spare);
  }
  if (!controls) return;
  rt.navigator.update(s.buttons, s.axes, observe);
  if (rt.navigator.serial() != s.navigation_serial || rt.navigator.held() != s.navigation_held) {
    s.navigation_serial = rt.navigator.serial();
    s.navigation_events = rt.navigator.events();
    s.navigation_held = rt.navigator.held();
  }
}

bool output_allowed(const Runtime& rt) {
  return !runs_static_calibration(rt) && !rt.status.binding_capture && !rt.backlog_hold &&
         !rt.measurement_interrupted && !rt.priming && !rt.probe.running() && rt.session;
}

// The engine's own frame goes out; the commit copies it only when retired sessions add to it.
std::expected<void, Error> commit_engine_frame(Runtime& rt) {
  return commit_output_frame(rt, rt.session->engine.frame());
}

}  // namespace

std::array<std::uint8_t, engine::kPadButtonCount> pressed_buttons(const protocol::Status& status) {
  std::array<std::uint8_t, engine::kPadButtonCount> out{};
  const std::size_t n = std::min(out.size(), status.buttons.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = status.buttons[i] ? 1 : 0;
  return out;
}

std::array<engine::TouchPoint, 2> touch_slots(const Runtime& rt) {
  std::array<engine::TouchPoint, 4> points{};
  for (std::size_t pad = 0; pad < 2; ++pad) {
    for (std::size_t finger = 0; finger < 2; ++finger) {
      const protocol::TouchContact& c = rt.status.touches[pad][finger];
      points[pad * 2 + finger] = engine::TouchPoint{c.x, c.y, c.active};
    }
  }
  const bool split = rt.status.device && rt.status.device->touchpads >= 2;
  return engine::select_touch_points(points, split);
}

std::string_view stick_region_name(std::size_t stick, protocol::StickRegion region) {
  static constexpr std::array<std::array<std::string_view, 3>, 2> kNames{{
      {"", "left_stick_inner", "left_stick_outer"},
      {"", "right_stick_inner", "right_stick_outer"},
  }};
  return kNames[stick][static_cast<std::size_t>(region)];
}

std::array<StickRegionState, 2> stick_region_states(const Runtime& rt) {
  static constexpr std::array<std::array<std::string_view, 5>, 2> kOuter{{
      {"", "left_stick_outer_up", "left_stick_outer_right", "left_stick_outer_down",
       "left_stick_outer_left"},
      {"", "right_stick_outer_up", "right_stick_outer_right", "right_stick_outer_down",
       "right_stick_outer_left"},
  }};
  std::array<StickRegionState, 2> out{};
  if (!rt.session) return out;
  const auto& zones = rt.session->engine.base_stick_zones();
  for (std::size_t i = 0; i < 2; ++i) {
    out[i].region = stick_region_of(zones[i].kind);
    if (zones[i].kind == engine::StickZoneKind::outer) {
      out[i].outer = kOuter[i][static_cast<std::size_t>(zones[i].direction)];
    }
  }
  return out;
}

std::expected<void, Error> handle_input_event(Runtime& rt, const InputEvent& event,
                                              bool with_output) {
  const bool observe = !with_output;
  const InputKind kind = event.kind();
  // 1. The overlay's and the probe's controls, which are buttons: the filter passes every other
  // event as it is.
  if (kind == InputKind::Button) {
    auto consumed = overlay_control_filter(rt, event, observe);
    if (!consumed) [[unlikely]] {
      return std::unexpected(std::move(consumed.error()));
    }
    if (*consumed) [[unlikely]] {
      return {};
    }
  }
  const bool controls =
      kind == InputKind::Button || kind == InputKind::Axis || kind == InputKind::Touch;
  // A touch contact outside the pad is a glitch of the report, not a contact.
  if (kind == InputKind::Touch && !valid_touch(event)) return {};
  // 2. Sessions retired by a seamless switch let go of what is released.
  if (controls && !rt.retired_sessions.empty()) [[unlikely]] {
    feed_retired_sessions(rt, event);
  }
  // 3.
  if (kind == InputKind::Removed) [[unlikely]] {
    settle_processed_axes(rt);
    return on_controller_disconnected(rt);
  }
  // 4.
  suppress_retired_inputs(rt);
  // 5-7.
  const std::uint64_t serial = rt.status.input_serial;
  const Recorded recorded = update_controller_state(rt, event, observe);
  update_held_and_navigation(rt, rt.status.input_serial != serial, controls, observe);
  // 8.
  if (rt.status.binding_capture) [[unlikely]] {
    settle_processed_axes(rt);
    capture_step(rt, event, observe, recorded);
    return {};
  }
  // 9.
  if (rt.session) {
    engine::Engine& engine = rt.session->engine;
    // A sensor event may move the zones: the regions owed are read before it does.
    if (!controls && rt.stick_regions_owed) settle_stick_regions(rt);
    if (observe || rt.probe.running()) [[unlikely]] {
      engine.observe_event(event);
    } else {
      engine.map_event(event);
    }
    // Within the input step's run of events the status reads the engine's axes once, after the
    // last: until then they are owed, and every step that moves them other than through the
    // engine's events, or reads them, settles what is owed first.
    rt.axis_readout_owed = rt.axis_readout_deferred;
    if (!rt.axis_readout_deferred) rt.status.processed_axes = engine.raw_axis_values();
  }
  // 10.
  if (controls) {
    // Without pad shortcuts, all that their evaluation does after a mapped event is to read the
    // stick regions into the status: while the axes are owed, the regions are owed with them,
    // and the status reads them once, after the last stick or button event.
    if (rt.axis_readout_owed && !observe && rt.status.pad_shortcuts.empty()) {
      rt.stick_regions_owed = true;
    } else {
      evaluate_pad_shortcuts(rt, observe);
    }
    if (!observe && !rt.probe.running()) {
      if (auto layered = apply_layers(rt, true); !layered) return layered;
    }
  }
  // 11.
  if (output_allowed(rt)) return commit_engine_frame(rt);
  return {};
}

std::expected<void, Error> set_binding_capture(Runtime& rt, bool active) {
  protocol::Status& s = rt.status;
  if (!active) {
    if (s.binding_capture) {
      rt.capture_deadline.reset();
      rt.awaiting_neutral = true;
      s.state = "capture_release";
      s.message = kCaptureEndingMessage;
    }
    // The desktop sees the capture's new state before the reply that answers the request.
    publish_status(rt);
    return {};
  }
  if (rt.calibration_overlay || runs_static_calibration(rt) || measurement_runs(rt)) {
    return std::unexpected(Error(kCalibrationBusy));
  }
  if (!s.binding_capture) {
    if (auto released = release_all_outputs(rt); !released) {
      std::string text = kCaptureReleaseFailed + released.error().message;
      fault_session(rt, text);
      return std::unexpected(Error(std::move(text)));
    }
    if (auto reset = reset_to_base_profile(rt); !reset) return reset;
    s.pad_region_capture = {};
    s.pad_outer_capture = {};
    if (rt.session) {
      engine::Engine& engine = rt.session->engine;
      engine.reset_runtime_state();
      if (rt.input) {
        // The engine learns what is held right now, so the capture starts from it.
        for (;;) {
          const InputEvent event = rt.input->poll_raw_event();
          if (event.kind() == InputKind::Empty || event.kind() == InputKind::Error) break;
          engine.observe_event(event);
        }
      }
      const auto regions = stick_region_states(rt);
      s.stick_regions = {regions[0].region, regions[1].region};
    }
  }
  rt.capture_deadline = rt.now() + kCaptureWindow;
  rt.awaiting_neutral = false;
  s.emitting = false;
  s.binding_capture = true;
  s.state = "capturing";
  s.message = kCapturingMessage;
  publish_status(rt);
  return {};
}

std::expected<void, Error> pause_until_neutral(Runtime& rt) {
  if (rt.probe.running()) rt.probe.phase = ProbePhase::interrupted;
  rt.backlog_hold = true;
  rt.status.pad_shortcut_baseline = rt.status.pad_shortcut_serial;
  rt.status.pad_shortcut_events.clear();
  if (auto released = release_all_outputs(rt); !released) return released;
  if (auto reset = reset_to_base_profile(rt); !reset) return reset;
  if (rt.session) {
    engine::Engine& engine = rt.session->engine;
    if (!engine.measurement_axis()) {
      engine.reset_runtime_state();
    } else {
      rt.measurement_interrupted = true;
      engine.reset_pose();
      engine.record_measurement_error(kBacklogMeasurementText);
    }
    refresh_motion_status(rt);
  }
  return {};
}

std::expected<void, Error> resume_after_hold(Runtime& rt, std::span<const InputEvent> events) {
  for (const InputEvent& event : events) {
    if (event.kind() == InputKind::Empty) break;
    if (auto handled = handle_input_event(rt, event, false); !handled) return handled;
  }
  rt.backlog_hold = false;
  if (!rt.status.binding_capture) {
    if (auto layered = apply_layers(rt, false); !layered) return layered;
  }
  evaluate_pad_shortcuts(rt, true);
  if (output_allowed(rt)) return commit_engine_frame(rt);
  return {};
}

}  // namespace pivora::host
