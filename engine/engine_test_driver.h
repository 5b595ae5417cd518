// Test driver of the engine: a table of timed controller events and ticks goes in, and after each
// step the frame, the action labels and chosen pins come out. Time runs in ticks of 1/128 s so
// that every step time is exact. Also the test access to the engine's private state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "tavix/devices/input_event.h"

namespace pivora::engine {

// Writes what only the event path, the runtime or a measurement would set. Each write opens the
// re-evaluation gate as the event or pass that would make it does.
struct EngineTestAccess {
  static void axes(Engine& e, float lx, float ly, float rx, float ry) {
    e.raw_axes_ = {lx, ly, rx, ry};
    e.wake_ns_ = 0;
  }
  static void raw_pin(Engine& e, std::string_view pin, tavix::core::Signal value) {
    // A new pin changes the map's layout, as the engine's own writes do.
    const std::size_t before = e.raw_input_map_.size();
    put_selected_pin(e.raw_input_map_, pin, value);
    if (e.raw_input_map_.size() != before) e.raw_input_layout_.renew();
    // Not a write the engine counted: the next ticks compare every sample, and the next
    // re-evaluation re-runs.
    e.raw_pins_written_over();
    e.wake_ns_ = 0;
  }
  static void touch(Engine& e, std::size_t slot, bool down, float x, float y) {
    e.touchpad_.touch_points[slot] = {x, y, down};
    e.wake_ns_ = 0;
  }
  static void measuring(Engine& e, bool on) {
    if (on) {
      e.measurement_axis_ = "x";
    } else {
      e.measurement_axis_.reset();
    }
    e.rerun_next();
  }
  static void suppress(Engine& e, std::string name) {
    e.suppressed_inputs_.insert(std::move(name));
    e.resolve_suppressed_inputs();
    e.rerun_next();
  }
  // `pin` must outlive the engine (a literal).
  static void motion_pad_offset(Engine& e, std::string_view pin, float value) {
    e.motion_pad_offsets_.emplace_back(pin, value);
    e.motion_pad_pins_.push_back(pad_pin_named(pin));
    e.wake_ns_ = 0;
  }
  static void trial(Engine& e, bool on, float deflection) {
    e.trial_active_ = on;
    e.turn_stick_deflection_ = deflection;
    e.rerun_next();
  }
  // The gyro's deflection of the right stick, y up, as the motion step leaves it.
  static void gyro_stick(Engine& e, float x, float y) {
    e.gyro_stick_deflection_ = {x, y};
    e.wake_ns_ = 0;
  }
  static TouchpadRuntime& touchpad(Engine& e) {
    e.wake_ns_ = 0;
    return e.touchpad_;
  }
  // A re-evaluation that re-runs in full, whatever the gate would say.
  static bool reevaluate_in_full(Engine& e, std::uint64_t now_ns) { return e.rerun(now_ns); }
  // Whether the gate would shut a re-evaluation at `now_ns`: only the clocks would move.
  static bool gate_shuts(Engine& e, std::uint64_t now_ns) {
    return now_ns < e.wake_ns_ || now_ns < e.next_wake_ns();
  }
  // The touchpad pointer graph built again from the configuration it holds.
  static void rebuild_pointer_graph(Engine& e) {
    e.touchpad_.pointer_graph = build_touchpad_graph(e.touchpad_.config);
  }
  // An action pass at `now_ns` on the inputs as they are, and what the action pass tells of its
  // next deadline and holds.
  static void action_pass(Engine& e, bool emit, std::uint64_t now_ns) {
    e.run_action_pass(emit, now_ns);
  }
  // The emit flag of the last action pass.
  static bool last_emit(const Engine& e) { return e.actions_emit_; }
  static std::uint64_t next_action_deadline(const Engine& e) { return e.next_action_deadline(); }
  static const IndexSet& action_held(const Engine& e) { return e.action_held_bits_; }
  // Whether the groups' waiting and fired sets hold the groups whose byte says so, and no others.
  static bool group_sets_match_groups(const Engine& e) {
    const ChordGroupSteps& steps = e.chord_groups_;
    IndexSet waiting;
    IndexSet fired;
    waiting.reset(steps.size());
    fired.reset(steps.size());
    for (std::size_t g = 0; g < steps.size(); ++g) {
      waiting.set(g, steps.seen_state(g) == ChordGroupState::Waiting);
      fired.set(g, steps.seen_state(g) == ChordGroupState::Fired);
    }
    return waiting == steps.waiting() && fired == steps.fired() &&
           steps.size() == e.chord_wait_.groups.size();
  }
  // From now on the engine spares no work: every refresh compares every sample and ticks the
  // conditioning in full, every pin is worked out and written again, every action pass ticks the
  // chord graph and steps every part, the pointer, the output assembly and the output tick do
  // all of theirs, and every re-evaluation re-runs. The reference that the tests hold the
  // engine's shortcuts to.
  static void without_shortcuts(Engine& e) {
    e.shortcuts_ = false;
    e.active_input_.set_shortcuts(false);
    e.base_input_.set_shortcuts(false);
    // The base processor ticked on its own from here on.
    if (e.base_shared_) {
      e.base_input_.take_state_from(e.active_input_);
      e.base_shared_ = false;
    }
  }
  // What the chord graph's last tick published.
  static const tavix::core::BusMap& chord_bus(const Engine& e) {
    return e.action_graph_.graph.eval.output_bus;
  }
  // The next reconfiguration compiles its chord graph again, whatever graph it could take back.
  static void forget_chord_graphs(Engine& e) {
    e.action_graph_.key.chords.emplace_back("never an input", 0);
    e.retired_action_graph_ = {};
  }
};

namespace test_driver {

inline constexpr std::uint64_t kTickNs = 7'812'500;  // 1/128 s
inline constexpr float kTickSeconds = 1.0f / 128.0f;

// The evaluators the engine's graphs need, installed once.
void install_evaluators();

// An engine of the profile (named when it has no name); a refusal fails the test.
Engine make_engine(Profile profile);

// The button index of a pin name ("btn_south" is 0).
std::uint8_t button_index(std::string_view pin);

struct Step {
  std::uint64_t tick = 0;                           // when, in ticks of 1/128 s from 0
  std::optional<tavix::devices::InputEvent> event;  // none: a tick without an event
  bool map = true;                                  // false: observed
};

Step press(std::uint64_t tick, std::string_view pin);
Step release(std::uint64_t tick, std::string_view pin);
// value -1..1 (y up for sticks), written as the controller's 16-bit axis value.
Step axis(std::uint64_t tick, std::uint8_t index, float value);
Step touch(std::uint64_t tick, std::uint8_t pad, std::uint8_t finger, bool down, float x, float y);
Step tick(std::uint64_t tick);

struct Observed {
  std::uint64_t tick = 0;
  std::vector<std::string> held;
  double mouse_dx = 0.0;
  double mouse_dy = 0.0;
  std::int32_t scroll_x = 0;  // notches of the step's event or re-evaluation and its tick
  std::int32_t scroll_y = 0;
  std::optional<PadState> pad;
  std::vector<std::string> labels;  // per action
  std::vector<float> pins;          // the chosen pins of input_map, as numbers
};

// Runs the steps in order. Every tick up to a step's own is a tick without an event: the
// runtime's re-evaluation followed by advance(1/128 s). A step's event runs at its tick followed
// by advance; a step without one is such a tick. One observation per step, after it.
std::vector<Observed> drive(Engine& engine, std::span<const Step> steps,
                            std::span<const std::string_view> pins = {});

// The label of every action, one text per action ("south:active").
std::string labels_text(const Observed& o);

}  // namespace test_driver

}  // namespace pivora::engine
