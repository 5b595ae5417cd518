// The mapping engine of one session: the profile it runs, the conditioned and raw controller
// inputs, the compiled chord graph with its per-action press state, the touch swipe graph and
// the session's bookkeeping. Built only by Engine::create, which validates the profile first;
// the operations that process events, reconfigure and measure build on this record.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_graph.h"
#include "engine/action_state.h"
#include "engine/aim_graphs.h"
#include "engine/chord_press.h"
#include "engine/chord_wait.h"
#include "engine/controller_input.h"
#include "engine/engine_clock.h"
#include "engine/engine_graph.h"
#include "engine/engine_motion.h"
#include "engine/index_set.h"
#include "engine/layers.h"
#include "engine/motion_aim.h"
#include "engine/motion_bindings.h"
#include "engine/motion_pipeline.h"
#include "engine/motion_samples.h"
#include "engine/profile_checks.h"
#include "engine/record_names.h"
#include "engine/stick_zones.h"
#include "engine/touchpad.h"
#include "records/pad_state.h"
#include "records/profile.h"
#include "records/status_records.h"
#include "tavix/core/area.h"
#include "tavix/core/pin_id_cache.h"
#include "tavix/devices/input_event.h"
#include "tavix/graph/compute/compute_node.h"

namespace pivora::engine {

// The engine's output of one event or tick, overwritten in place.
struct OutputFrame {
  // Motion passthrough: 0 none, 1 passthrough without a new complete sample, 2 a new gyro and
  // accelerometer sample (timestamp, rate in °/s, acceleration in g).
  std::uint8_t imu_kind = 0;
  std::uint64_t imu_timestamp_ns = 0;
  std::array<float, 3> imu_gyro{};
  std::array<float, 3> imu_accel{};
  // The outputs held after this call ("key:..." and "mouse:..."), sorted, without duplicates.
  std::vector<std::string> held_outputs;
  // Mouse counts, y positive down on screen.
  double mouse_dx = 0.0;
  double mouse_dy = 0.0;
  // Wheel notches, x positive right, y positive up.
  std::int32_t scroll_x = 0;
  std::int32_t scroll_y = 0;
  std::optional<PadState> pad;
};

// One queued turn (trial turns and turn bindings): the degrees still to output, the time left
// for them and where they go.
struct TurnSegment {
  float degrees = 0.0f;
  float seconds = 0.0f;
  AimOutput stick = AimOutput::mouse;
};

// The 54 pins a controller at rest shows, in insertion order.
std::span<const std::string_view> controller_rest_pins();

class Engine;
struct RetiredEngine;

// An ordered set of input names.
using InputNameSet = std::set<std::string, std::less<>>;

// The rest pins as an engine pin map (bank "sdl:selected").
graph::InputSamples controller_rest_map();

// One of the 24 pins a virtual gamepad report carries.
bool is_pad_pin(std::string_view name);

// A report axis moved by `by` as the output assembly moves one: read back as a number (32767
// reads 1.0, -32768 reads -1.0), `by` added, and written again.
std::int16_t moved_axis(std::int16_t axis, float by);

class Engine final : public InputValueSource {
 public:
  // The only way to make an engine: fills in the default gamepad bindings, validates the
  // profile (its first message is the error) and builds every part.
  static std::expected<Engine, Error> create(Profile profile);

  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;
  ~Engine() override = default;

  const Profile& profile() const { return profile_; }
  const OutputFrame& frame() const { return frame_; }
  const graph::InputSamples& input_map() const { return input_map_; }
  const graph::InputSamples& raw_input_map() const { return raw_input_map_; }
  const std::vector<Action>& actions() const { return actions_; }
  const ActionGraph& action_graph() const { return action_graph_; }
  // With every time in them as the last pass left it.
  const std::vector<ActionRuntime>& action_states() const { return action_states_; }
  // The seconds action i's wheel repeat has counted toward its next notch.
  double repeat_timer(std::size_t i) const;
  const ChordWaitTable& chord_wait() const { return chord_wait_; }
  const std::vector<BindingRuntime>& binding_states() const { return binding_states_; }
  const ControllerInput& active_input() const { return active_input_; }
  const ControllerInput& base_input() const { return base_view(); }
  const TouchpadRuntime& touchpad() const { return touchpad_; }
  // Not const: the readings still waiting go through the processor first.
  const MotionInput& motion_input() { return motion(); }
  // The motion processor's pose and acceleration follow the controller even while nothing aims
  // with the gyro: an observing session shows them; a mapping one does not pay for them.
  void set_motion_readings(bool on) { motion_readings_ = on; }
  // The scripted motion filters back in service with fresh state and counters.
  void reset_filter_chain() { filter_bank().reset(); }
  // The mouse motion still pending in the output frame dropped.
  void discard_pending_mouse_motion() { frame_.mouse_dx = frame_.mouse_dy = 0.0; }
  const EngineGraph& stick_mouse_graph() const { return stick_mouse_graph_; }
  const EngineGraph& gyro_graph() const { return gyro_graph_; }
  const MotionAim& motion_aim() const { return *motion_aim_; }
  const std::vector<std::uint8_t>& turn_inputs_held() const { return turn_inputs_held_; }
  const std::vector<MotionBindingSlot>& motion_binding_slots() const {
    return motion_binding_slots_;
  }
  const std::optional<PadState>& pad_state() const { return pad_state_; }
  const std::set<std::string, std::less<>>& suppressed_inputs() const { return suppressed_inputs_; }
  const std::array<StickZone, 2>& base_stick_zones() const { return base_stick_zones_; }
  double last_refresh_time() const { return last_refresh_time_; }

  // Rebuilds `input_map` from the raw pins: conditioning, touchpad pass-through, touch swipes,
  // stick directions and zones, then the suppressed inputs muted. `now` in seconds; without
  // `keep_state` the conditioning and the swipe detection restart.
  void refresh_inputs(double now, bool keep_state);
  // Every suppressed input present in `input_map` reads zero of its kind.
  // Inline: most profiles suppress nothing, and every refresh and action pass asks.
  void mute_suppressed_inputs() {
    if (!suppressed_pins_.empty()) [[unlikely]]
      mute_suppressed_entries();
  }

  // The level tests of the gyro activation input (held, level) and of the pause input. Inline:
  // the gyro step asks after every event.
  std::pair<bool, float> gyro_activation_held() const {
    const Gyro& g = profile_.gyro;
    const float v = level(motion_names_.activation);
    const float h =
        g.activation_mode == GyroActivationMode::toggle && gyro_input_held_ ? 0.1f : 0.0f;
    return {v > std::max(g.activation_threshold - h, 0.0f), v};
  }
  bool gyro_pause_held() const {
    return motion_names_.pause.set &&
           level(motion_names_.pause) > profile_.gyro.activation_threshold;
  }
  // Back to a motion path at rest: passthrough kind, fusion and aim state, the motion input
  // rebuilt with its filters kept (an open measurement keeps its record), gyro graph states,
  // stick deflections, motion binding outputs; then the output assembly.
  void reset_motion_pipeline();

  bool gyro_active() const { return gyro_active_; }
  const SampleStats& sample_stats() const { return sample_stats_; }
  std::uint64_t gyro_events() const { return gyro_events_; }
  std::uint64_t invalid_gyro_samples() const { return invalid_gyro_samples_; }
  const std::array<double, 2>& aim_total() const { return aim_total_; }
  const std::array<float, 2>& gyro_stick_deflection() const { return gyro_stick_deflection_; }
  const std::optional<RotationOutput>& rotation_output() const { return rotation_output_; }
  bool flick_at_rim() const { return flick_at_rim_; }
  const std::vector<std::string_view>& motion_held_outputs() const { return motion_held_outputs_; }
  const std::vector<TurnSegment>& turn_queue() const { return turn_queue_; }

  // --- events and ticks ---------------------------------------------------------------------
  // One input event; `map` false observes: the same state is kept, nothing is emitted.
  const OutputFrame& process_event(const tavix::devices::InputEvent& event, bool map);
  const OutputFrame& observe_event(const tavix::devices::InputEvent& event) {
    return process_event(event, false);
  }
  const OutputFrame& map_event(const tavix::devices::InputEvent& event) {
    return process_event(event, true);
  }
  // One paced tick without an event: `dt` seconds since the previous one, `now_ns` host time.
  const OutputFrame& advance(float dt, std::uint64_t now_ns);
  // A tick without an event, the runtime's one question per poll; true when the outputs
  // changed. Before the wake time only the clocks move (the gate, see the folder's README).
  // Inline: the poll at rest is the compare and the clocks.
  bool reevaluate(std::uint64_t now_ns) {
    if (now_ns < wake_ns_) [[likely]] {
      rest_until(now_ns);
      return false;
    }
    return wake(now_ns);
  }
  // Whether the last re-evaluation re-ran (else stages and axes are as the last pass left
  // them) and whether that changed the trigger stages.
  struct Reevaluation {
    bool ran = false;
    bool stages_changed = false;
  };
  const Reevaluation& last_reevaluation() const { return last_reevaluation_; }

  // --- actions ------------------------------------------------------------------------------
  // Chord-wait groups, the action loop and the trigger pass-through, then the output assembly.
  void run_action_pass(bool emit, std::uint64_t now_ns);
  // The earliest instant the action pass would change something on the inputs it last read;
  // 0: its next pass must step something, UINT64_MAX: nothing is timed.
  std::uint64_t next_action_deadline() const;
  // The conditioned level of an input name (0 for unknown names and absent pins).
  float input_value(std::string_view name) const override;
  // The same for a chord source pin (its index in chord_source_pins()).
  float input_value_at(std::size_t pin) const {
    const tavix::core::Signal* s = input_entry(pin);
    return s == nullptr ? 0.0f : s->as_f32();
  }
  // Whether the raw pin of action i ("raw:{i}" on "pivora.actions") read true in the last pass.
  bool action_raw_on(std::size_t i);
  // As input_value, except that the pins of a stick taken by motion output read 0.
  float chord_part_value(HiddenStick taken, std::string_view name) const;
  std::vector<MappingStatus> mapping_status() const;

  // --- output assembly ----------------------------------------------------------------------
  // The pad state the frame reports, with the stick rotation output in place, into `p`.
  void put_pad_output(std::optional<PadState>& p) const;
  void assemble_output();
  // The frame's held outputs: the actions', the motion bindings' and the touchpad's, one set.
  void assemble_held_outputs();
  // The motion bindings' pad offsets added to the report; the right stick's x, still to be
  // written, to `x` (`own_x`: it is still the report's own axis read back).
  void add_motion_pad_offsets(PadState& p, float& x, bool& own_x) const;

  // --- input path ---------------------------------------------------------------------------
  void refresh_touch_pins();
  void set_touchpad_count(std::uint16_t count);
  // The touchpad pointer: mouse motion, wheel notches and buttons from the touch contacts.
  // `now_ns` 0 stands for the last refresh time; `assembled`: the output was assembled just before.
  void touchpad_pointer_path(std::uint64_t now_ns, bool observe, bool assembled = false);
  // The path's run when it would only move the pointer's clock: done (true), or nothing done.
  bool pointer_moves_only_its_clock(std::uint64_t now_ns, bool observe, bool assembled);
  // Armed and idle within its gap at `now_ns`: a run would only move the pointer's clock.
  bool pointer_idle_at(std::uint64_t now_ns) const;
  std::array<float, 2> stick_vector(Stick stick) const;
  std::array<float, 2> stick_axes(bool left) const;
  // The stick that motion output takes over from the mapping, if any.
  HiddenStick stick_mouse_mask() const;
  // The level of an input in the base view (unaffected by layers).
  float input_level(std::string_view name, const InputConfig& config) const;
  // Left x, left y, right x, right y, left trigger, right trigger; y positive down.
  std::array<float, 6> raw_axis_values() const;
  // "left_trigger_soft", "left_trigger_full", "right_trigger_soft", "right_trigger_full", each
  // present while that stage is on.
  std::array<std::optional<std::string_view>, 4> trigger_stage_states() const;

  std::uint64_t now_ns() const { return now_ns_; }

  // --- turn measurement and trial turns (measurement.cpp) -----------------------------------
  // Opens a measurement of "yaw" or "pitch", with the game's scale when given; the refusal's
  // text otherwise, and then nothing has changed.
  Check begin_measure(std::string_view axis, std::optional<float> scale);
  // Starts one full turn at `scale` (counts per degree, or full-stick degrees per second).
  Check start_trial_turn(float scale);
  // Closes the open measurement or trial; its result, or nothing when none was open or the
  // gyro output passes the sensor through.
  std::optional<GameAngleMeasurement> end_measurement();
  // Starts the orientation over; during a measurement that spoils it (recorded).
  void reset_pose();
  // A failure text for the open measurement; nothing when none is open.
  void record_measurement_error(std::string_view text);
  // One tick of the queued turns.
  void turn_step(float dt);
  // The measurement node's "scale" and "stick_out_dps" back to the profile's values.
  void restore_measure_params();
  const std::optional<std::string>& measurement_axis() const { return measurement_axis_; }
  bool trial_active() const { return trial_active_; }
  std::optional<float> scale_override() const { return scale_override_; }
  float turn_stick_remaining() const { return turn_stick_remaining_; }

  // --- reconfiguration, reset and handoff (reconfigure.cpp, handoff.cpp) --------------------
  // Applies a changed profile in place, keeping the state of everything it does not touch. On
  // an error the engine is as it was.
  Check reconfigure(Profile profile);
  // Back to the state of a freshly built engine; the configuration stays.
  void reset_runtime_state();
  void set_suppressed_inputs(InputNameSet set) {
    suppressed_inputs_ = std::move(set);
    resolve_suppressed_inputs();
    rerun_next();
  }
  // The runtime's bias and sensor calibration, applied to every later gyro and accelerometer
  // sample; a handoff carries them to the next engine.
  void set_sensor_calibration(const std::array<float, 3>& gyro_bias,
                              const SensorCalibration& calibration) {
    gyro_bias_ = gyro_bias;
    sensor_calibration_ = calibration;
  }

 private:
  Engine() = default;
  friend struct EngineTestAccess;
  friend struct EngineMotionTestAccess;
  friend void adopt_runtime_state(Engine& fresh, const RetiredEngine& retired,
                                  InputNameSet suppressed);

  // The tick of a trial turn, which owns advance while it runs; the frame is returned after it.
  void trial_tick(float dt);
  // Closes what an open measurement or trial left behind before a new one starts.
  void clear_for_measurement();
  // The measurement node (node 1 of the gyro graph) parameter set to a value.
  void set_measure_param(std::string_view key, tavix::core::Json value);
  // The measurement node's scale, sensitivity, ratio and full-scale rate from a gyro section.
  void set_measure_params(const Gyro& g);
  // After a reconfiguration: the inputs read again and the gyro and turn inputs' held states.
  void reread_after_reconfigure();

  // Motion steps of the event path and the tick (engine_motion.cpp).
  void process_gyro_event(const tavix::devices::InputEvent& event);
  void process_accel_event(const tavix::devices::InputEvent& event);
  // A gyro sample's interval, or none for a sample dropped or badly timed (the motion path reset).
  std::optional<float> accepted_gyro_interval(const std::array<float, 3>& rates, std::uint64_t h,
                                              std::uint64_t s);
  MotionProcessor::Sample motion_sample(const std::array<float, 3>& gyro,
                                        const AccelReading& reading, float dt, std::uint64_t h,
                                        std::uint64_t s) const;
  void follow_motion_readings(const std::array<float, 3>& gyro, const AccelReading& reading,
                              float dt, std::uint64_t h, std::uint64_t s);
  // The motion state, with the readings still waiting taken in: every use of it but taking a
  // reading in goes through here.
  MotionInput& motion() {
    if (waiting_readings_ != 0) [[unlikely]]
      take_waiting_readings();
    return *motion_input_;
  }
  void take_waiting_readings();
  // The scripted filters, which no waiting reading runs.
  filters::FilterBank& filter_bank() { return motion_input_->processor.filter_bank(); }
  void pass_motion_through(const std::array<float, 3>& gyro, const AccelReading& reading, float dt,
                           std::uint64_t h, std::uint64_t s);
  void gyro_activation_step(bool emit, std::uint64_t now_ns);
  // Whether the gyro step would leave everything as it is but the output assembly.
  bool gyro_step_changes_nothing() const;
  [[gnu::noinline]] void gyro_activation_full_step(bool emit, std::uint64_t now_ns);
  // The gyro's pause and activation moved to `paused` and `active`, with what their edges restart.
  void switch_gyro_activation(bool paused, bool active, std::uint64_t now_ns);
  void flick_sample_step();
  void evaluate_motion_bindings(float dt);
  void clear_motion_binding_outputs();
  // A gyro sample's aim, once processed: the pointer's counts, the stick deflection, the stick
  // rotation or the aim rate, by the motion mode and whether a measurement is open.
  void route_motion_aim(const MotionResult& result, const std::array<float, 3>& gyro,
                        const AccelReading& reading, float dt, std::array<bool, 2> trackball,
                        std::uint64_t h, std::uint64_t s);
  void aim_rate_path(std::array<float, 2> rate, std::uint64_t host_ns, float dt);
  void check_stale_motion(std::uint64_t now_ns);
  void reset_motion_after_bad_tick();
  void stick_aim_step(float dt);
  void stick_mouse_step(float dt);
  bool accelerometer_needed() const;
  bool flick_gate_open() const;
  std::array<float, 2> flick_stick_vector() const;
  float level(const NamedInput& input) const {
    return input.pin ? input_value_at(*input.pin) : 0.0f;
  }
  // The entry of a chord source pin in input_map_ (nullptr when absent), found again when the
  // map's layout or size changed. Inline: three comparisons, read several times a pass.
  const tavix::core::Signal* input_entry(std::size_t pin) const {
    const auto& found = input_lookups_.all(input_map_, input_layout_.value(), &chord_source_pins);
    return pin < found.size() ? found[pin] : nullptr;
  }
  // The suppressed inputs resolved: the pins to mute and the sticks whose vector reads (0, 0).
  void resolve_suppressed_inputs();
  bool stick_suppressed(Stick stick) const {
    return suppressed_sticks_[stick == Stick::left ? 0 : 1];
  }
  // The id of a held output name in held_names_ (which every name the engine may hold is in).
  std::uint16_t held_id(std::string_view name) const;

  // The base processor, or the active one while the base follows it.
  const ControllerInput& base_view() const { return base_shared_ ? active_input_ : base_input_; }
  ControllerInput& base_view() { return base_shared_ ? active_input_ : base_input_; }

  void refresh_touch_swipes(double now, bool keep_state);
  // No finger down and no swipe shown, within the gap of a tick that saw none: a swipe step
  // would only move its clock.
  bool swipes_idle_at(std::uint64_t now_ns) const;
  // When a re-run would next change the swipe detection: the end of its gap while it is idle,
  // else 0.
  std::uint64_t swipes_wake_ns(std::uint64_t refreshed_ns) const;
  // The same for the pointer: the end of its gap while it is idle, else 0 (UINT64_MAX while the
  // touchpad is passed through).
  std::uint64_t pointer_wake_ns(std::uint64_t refreshed_ns) const;
  // When a re-run could next change the motion path's flick, stick aim or stick rotation: 0
  // while one is to settle (or a measurement, a trial or a flick sample is under way), else
  // UINT64_MAX: nothing of it is timed.
  std::uint64_t motion_wake_ns() const;
  void refresh_stick(bool left, bool was_outer);
  // The stick has not moved, under the same settings and base zone, since the reading its pins
  // hold: refresh_stick would change nothing.
  bool stick_reading_holds(bool left, bool was_outer);

  // The per-action records and the chord groups' step, from `actions_` and `chord_wait_`;
  // rebuilt whenever those are replaced.
  void prepare_actions();
  // Its parts: action pins and sets; held-output names and ids; groups and triggers.
  void prepare_action_sets();
  void prepare_held_outputs();
  void prepare_groups_and_triggers();
  // What the pass's chord tick found: whether it ticked, the places of its inputs that changed
  // (nullptr: everything), and whether take_chord_writes took the pins it rewrote.
  struct ChordTick {
    bool ticked = false;
    bool writes_known = false;
    const graph::ChangeSet<std::uint16_t>* changed = nullptr;
  };
  ChordTick tick_chord_graph(HiddenStick taken);
  // chord_part_value of a name already resolved to its pin.
  float chord_pin_value(HiddenStick taken, std::string_view pin) const;
  // The pad state from the chord graph's pad pins, with the analog triggers passed into it.
  void read_pad(const ChordTick& tick);
  void pass_triggers_through();
  // The actions due: marked by the tick or the groups, at their deadline, or changed last step.
  void mark_due_actions(const ChordTick& tick, bool emit);
  void step_due_actions(bool emit);
  // The step of action `i` on its pins "{i}" (`chord_on`) and "raw:{i}"; its outputs held or
  // let go and its next step set (the next pass, unless `settling` and it changed nothing).
  void run_action(std::size_t i, bool emit, bool chord_on, bool raw, bool settling);
  // After a step that changed nothing: when action i may next change on the same inputs.
  void set_action_deadline(std::size_t i);
  // After the states changed outside a pass: every action and group steps in the next.
  void wake_actions() { actions_stale_ = true; }
  // After a tick that rewrote only the slots `plan` lists: pad pins read, actions marked due.
  void take_chord_writes(const tavix::graph::IncrementalPlan& plan);
  // The ids on the chord graph's bus looked up again when its tables changed.
  void follow_chord_bus(const tavix::core::BusMap& bus);
  // The outputs of action i held (`on`) or let go: its keys and mouse buttons counted per name
  // in `held_counts_`, its pad pin among `pad_holders_`.
  void hold_action_outputs(std::size_t i, bool on);
  // Every active action's outputs held anew, after the states or the held names were replaced.
  void hold_outputs_anew();
  // The pad pins of the active actions with pad outputs, into the pad state.
  void hold_pad_outputs();
  // The frame's per-call motion and wheel fields cleared.
  void prepare_frame();
  // The gate's slow half, at or after the wake time: ask the parts again, then rest or re-run.
  bool wake(std::uint64_t now_ns);
  // The re-run in full: the refresh, the action pass, the touchpad pointer and the flick sample.
  bool rerun(std::uint64_t now_ns);
  // The gate shut: the frame's per-call fields cleared and the parts' clocks moved, all that a
  // re-run before the wake time would change.
  void rest_until(std::uint64_t now_ns);
  // The earliest instant a re-run on the inputs as they are could change more than the clocks,
  // each part telling its own deadline; 0 while one cannot tell (see the folder's README).
  std::uint64_t next_wake_ns();
  // After a change that the parts cannot tell of (the suppressed inputs, the touchpad count, a
  // trial turn): the next re-evaluation re-runs in full.
  void rerun_next() {
    wake_ns_ = 0;
    rerun_due_ = true;
  }
  // The refresh's clock after a refresh at `now_ns`, in seconds and nanoseconds.
  struct RefreshInstant {
    double seconds = 0.0;
    std::uint64_t ns = 0;
  };
  RefreshInstant refresh_instant(std::uint64_t now_ns) const;
  // Writes a pin of the raw map through its remembered entry (slot: 0-25 the buttons, 26-31 the
  // axes, 32-33 the stick vectors, 34-35 the touch flags), renewing the layout when it is new.
  // Inline: a value made at the call stays in registers. Passed to a call, its 20 bytes went
  // through the stack and were read back whole over the narrower writes that made them, a stall
  // that cost a button event of the default profile a tenth of its time.
  [[gnu::always_inline]] void put_raw_pin(std::size_t slot, std::string_view pin,
                                          tavix::core::Signal value) {
    if (tavix::core::Signal* entry = raw_pin_slots_.remembered(raw_input_map_, slot)) [[likely]] {
      // The same bits again change nothing, and the next ticks need not look at them.
      if (same_signal_bits(*entry, value) && shortcuts_) return;
      // The entry a lookup would find, and one the map had: its layout stays.
      *entry = value;
    } else {
      add_raw_pin(slot, pin, value);
    }
    for (graph::ChangeSet<std::uint8_t>& c : raw_changes_) c.add(static_cast<std::uint8_t>(slot));
  }
  // put_raw_pin's first write of a pin, which finds its entry or adds it.
  void add_raw_pin(std::size_t slot, std::string_view pin, const tavix::core::Signal& value);
  // Whether "btn_touchpad" and "btn_misc2" of the raw map are on (missing: off).
  std::array<bool, 2> raw_pad_buttons();
  // Every raw pin at the zero of its kind, in place.
  void zero_raw_pins();
  // The raw entries written since processor `which` (0 active, 1 base) last ticked.
  ControllerInput::RawWrites raw_writes(std::size_t which) const {
    return {shortcuts_ ? &raw_changes_[which] : nullptr, &raw_pin_slots_};
  }
  // The raw map was written past put_raw_pin: the next ticks compare every sample.
  void raw_pins_written_over() {
    for (graph::ChangeSet<std::uint8_t>& c : raw_changes_) c.add_all();
  }
  // The repeat clock moved by `dt` seconds and the notches of the armed repeats now due.
  void wheel_repeat(float dt);

  // In declaration order, as the parts are released.
  Profile profile_;
  // The size count of profile_ (profile_size_bound), which passed validation: a change is
  // validated against it, checking again only what the change touched.
  std::size_t profile_size_ = 0;
  OutputFrame frame_;
  std::optional<MotionInput> motion_input_;  // present in every built engine
  graph::InputSamples input_map_;
  // Entries of input_map_ are only ever added (the map is replaced only as the engine is
  // built), so its size tells its layout.
  MapLayout input_layout_;
  graph::InputSamples raw_input_map_;
  // The raw pins' entries by a fixed number (see put_raw_pin), and the raw map's layout: renew
  // it and clear the slots whenever the map is replaced.
  PinSlots raw_pin_slots_;
  MapLayout raw_input_layout_;
  // The raw entries raw_pad_buttons reads, found once per layout.
  struct RawLookups {
    std::uint64_t layout = 0;
    std::array<const tavix::core::Signal*, 2> found{};
  };
  RawLookups raw_lookups_;
  // The raw slots written since each processor's last tick (active, base).
  std::array<graph::ChangeSet<std::uint8_t>, 2> raw_changes_;
  // Whether the active conditioning was compared with the shared one at this stamp of it, and
  // whether it was the same.
  std::uint64_t conditioning_checked_ = 0;
  bool conditioning_shared_ = true;
  // Off only in tests, which hold the engine to one that spares no work: every local skip and
  // memo of the refresh, the action pass, the pointer, the output assembly and the output tick
  // off (the conditioning's among them), every graph ticked in full, and the gate open. Each
  // shortcut beside the gate tests this flag and nothing else.
  bool shortcuts_ = true;
  // input_map_ refilled from the active processor, and the entries of the pins the refresh
  // derives (swipes and blanked touch pins; the sticks' directions and zones).
  PinMirror input_mirror_;
  // The entries of input_map_ written since the action pass last compared its inputs.
  MapWrites input_map_writes_;
  PinSlots derived_pin_slots_;
  PinSlots stick_pin_slots_;
  ControllerInput active_input_;
  ControllerInput base_input_;
  EngineGraph stick_mouse_graph_;
  TouchpadRuntime touchpad_;
  graph::InputSamples extra_pins_;  // the gyro graph's inputs, written in place
  PinSlots extra_pin_slots_;
  MapLayout extra_pins_layout_;  // renewed when a write adds a pin
  ActionGraph action_graph_;
  // The chord graph a reconfiguration replaced last (no nodes before the first), taken again
  // when the action list returns to its key.
  ActionGraph retired_action_graph_;
  // The inputs of the chord graph's last tick, forgotten when the graph or its states change.
  TickInputs chord_tick_inputs_;
  EngineGraph gyro_graph_;
  std::unique_ptr<MotionAim> motion_aim_;
  std::vector<MotionBindingSlot> motion_binding_slots_;
  // The outputs motion bindings hold, sorted and unique, and the pad pins they drive; the texts
  // live in `motion_bindings_`.
  std::vector<std::string_view> motion_held_outputs_;
  std::vector<std::pair<std::string_view, float>> motion_pad_offsets_;
  std::vector<std::optional<PadPin>> motion_pad_pins_;  // the pad pin of each offset
  std::vector<std::uint16_t> motion_held_ids_;          // motion_held_outputs_ as held ids
  // Every output name the engine may hold, sorted and unique; an output is held by its index
  // here, so the ids sort as the names do.
  std::vector<std::string> held_names_;
  std::array<std::uint16_t, 3> touch_button_ids_{};  // "mouse:left", "mouse:right", "mouse:middle"
  // The held ids of the active actions, and per held id how many of them hold it; and the active
  // actions with a pad output, by index.
  IndexSet action_held_bits_;
  std::vector<std::uint16_t> held_counts_;
  IndexSet pad_holders_;
  std::vector<Action> actions_;
  std::vector<ActionRuntime> action_states_;
  ChordWaitTable chord_wait_;
  std::vector<BindingRuntime> binding_states_;
  std::vector<std::uint8_t> turn_inputs_held_;
  std::vector<TurnSegment> turn_queue_;
  std::optional<std::string> measurement_axis_;
  tavix::core::AreaLayout zone_area_;
  std::set<std::string, std::less<>> suppressed_inputs_;
  // The pins the suppressed inputs name, and their entries in input_map_ by its layout.
  std::vector<std::string_view> suppressed_pins_;
  void mute_suppressed_entries();
  std::vector<tavix::core::Signal*> suppressed_entries_;
  std::uint64_t suppressed_layout_ = 0;
  std::size_t suppressed_size_ = 0;
  std::array<bool, 2> suppressed_sticks_{};  // left, right
  // The entries of the chord source pins in input_map_ (input_entry).
  mutable PinLookups<62> input_lookups_;
  // The entries raw_axis_values and trigger_stage_states read in the processed maps.
  mutable PinLookups<6> axis_lookups_;
  mutable PinLookups<4> stage_lookups_;
  std::vector<PreparedAction> prepared_actions_;
  std::vector<PreparedTrigger> prepared_triggers_;
  // The chord graph's "{i}" and "raw:{i}" pins of every action in turn (views into
  // `prepared_actions_`), their ids on its output bus and the id of their bank.
  std::vector<std::string_view> action_pin_names_;
  tavix::core::PinIdCache action_pin_ids_;
  tavix::core::BankIdCache action_bank_id_;
  IndexSet held_scratch_;                // the output assembly's union
  std::vector<std::uint16_t> held_ids_;  // the frame's held outputs as ids
  // held_ids_ as a set; unless `held_bits_known_`, the next assembly writes both again.
  IndexSet held_bits_;
  bool held_bits_known_ = false;
  // The pad sink's bank and pins on the chord graph's output bus.
  tavix::core::BankIdCache pad_bank_id_;
  tavix::core::PinIdCache pad_pin_ids_;
  // The pad bank as the last pass read it of the chord graph's bus, valid while the graph is not
  // ticked again.
  PadState pad_from_graph_;
  ChordGroupSteps chord_groups_;  // the step of chord_wait_'s groups
  // By the chord bus's tables of `chord_pins_generation_`: the actions' pin ids, per pin id its
  // action and pad pin (-1: neither), and the two banks.
  std::vector<std::optional<tavix::core::PinId>> action_pins_;
  std::vector<std::int16_t> action_of_pin_;
  std::vector<std::int16_t> pad_of_pin_;
  std::optional<tavix::core::BankId> chord_actions_bank_;
  std::optional<tavix::core::BankId> chord_pad_bank_;
  std::uint64_t chord_pins_generation_ = 0;
  // Per target of the chord plan `chord_plan_made_`: its action, pad pin k as -2 - k, or -1.
  std::vector<std::int16_t> owner_of_target_;
  std::uint64_t chord_plan_made_ = 0;
  // The actions whose pins the chord graph rewrote, and those due for a step that may find
  // them settled; per action its deadline (UINT64_MAX: none) and the earliest. Every action
  // steps while `actions_stale_` or when the emit flag changed.
  IndexSet actions_due_;
  IndexSet actions_settling_;
  std::vector<std::uint64_t> action_wake_ns_;
  std::uint64_t actions_wake_ns_ = 0;
  bool actions_stale_ = true;
  bool actions_emit_ = false;
  // The gyro and stick-mouse graphs' output pins read by id.
  tavix::core::BankIdCache gyro_bank_id_;
  tavix::core::PinIdCache gyro_pin_ids_;
  tavix::core::BankIdCache stick_mouse_bank_id_;
  tavix::core::PinIdCache stick_mouse_pin_ids_;
  // The pad sticks the stick rotation output replaces, per rotated stick (left, right): the pad
  // x and y pins of every binding of that stick to a pad stick.
  std::array<std::vector<std::pair<PadPin, PadPin>>, 2> rotation_targets_;
  std::vector<std::uint16_t> held_before_;  // rerun's copy of the held ids

  // The inputs the motion steps read by name.
  MotionInputNames motion_names_;
  // The motion bindings prepared from the gyro section, and the scratch of their evaluation.
  MotionBindings motion_bindings_;
  MotionBindingOutputs motion_outputs_;

  // While the active conditioning is the built one and the two run alike, the base is not ticked
  // and shares the active view: a shortcut, off in the engine without shortcuts, and never taken
  // for a base that steps in time (its node states cannot be handed over when the two part).
  bool base_shared_ = true;
  ControllerInput::Conditioning shared_conditioning_;

  // Plain session state.
  std::uint64_t now_ns_ = 0;
  std::optional<PadState> pad_state_;
  StickZones stick_zones_;
  std::array<StickZone, 2> base_stick_zones_{};  // left, right
  // What the last refresh worked out of each stick (left, right) of the active view.
  struct StickReading {
    std::array<float, 2> v{};
    float threshold = 0.0f;
    StickDirections mode{};
    std::optional<float> overlap;
    StickDirectionStrengths strengths;
    StickZone zone;
    bool valid = false;
  };
  std::array<StickReading, 2> stick_readings_{};
  // The stick pins of input_map_ hold that stick's reading (left, right).
  std::array<bool, 2> stick_pins_current_{};
  // The swipe pins the last refresh put, and the derived stamp of the view then (0: none).
  std::array<bool, 4> swipe_pins_{};
  std::uint64_t swipe_pins_stamp_ = 0;
  std::array<float, 4> raw_axes_{};  // left x, left y, right x, right y; y up
  SensorCalibration sensor_calibration_;
  std::array<float, 3> gyro_bias_{};
  double last_refresh_time_ = 0.0;

  // Gyro activation.
  std::optional<std::uint64_t> activation_edge_ns_;
  bool gyro_input_held_ = false;
  bool gyro_toggled_ = false;
  bool gyro_paused_ = false;
  bool gyro_active_ = false;
  std::optional<RotationOutput> rotation_output_;

  // Turn measurement and turns.
  bool trial_active_ = false;
  float trial_scale_ = 0.0f;
  std::optional<float> scale_override_;
  float turn_stick_deflection_ = 0.0f;
  float turn_stick_remaining_ = 0.0f;

  // Sensor samples and aiming.
  SampleStats sample_stats_;
  std::uint64_t gyro_events_ = 0;
  std::uint64_t invalid_gyro_samples_ = 0;
  std::optional<std::uint64_t> last_gyro_ns_;
  bool motion_readings_ = false;
  // The readings of samples whose aim nothing reads wait here and go through the motion processor
  // together, by the settings they came under, before anything reads it or the settings change:
  // the same samples in the same order, so the same pose. Taken one at a time, with the rest of
  // the engine's pass between them, each ran through code gone cold and cost several times as
  // much. The scripted filters are not theirs (they run none), so the bank needs no waiting
  // reading taken in. The engine without shortcuts takes each in at once. Room for more than a
  // status period's samples at 1000 Hz (66 ms): the status then takes them in, and a full buffer
  // does not add a second cold start between two of its reads.
  static constexpr std::size_t kReadingsAtOnce = 128;
  std::array<MotionProcessor::Sample, kReadingsAtOnce> readings_waiting_{};
  std::size_t waiting_readings_ = 0;
  std::optional<std::uint64_t> last_accel_ns_;
  std::array<float, 3> last_accel_{};  // 8 g
  std::optional<PendingStickSample> pending_stick_sample_;
  // The gate: re-evaluations before `wake_ns_` only move the clocks; events and passes clear it.
  // With `rerun_due_` the next one re-runs without asking the parts.
  std::uint64_t wake_ns_ = 0;
  bool rerun_due_ = true;
  Reevaluation last_reevaluation_;
  // Some action may hold this call's wheel notches or an armed repeat.
  bool action_wheels_moved_ = true;
  // The wheel repeats' clock (output ticks' seconds) and the next due notch (0: look at all).
  double repeat_clock_ = 0.0;
  double repeat_due_ = 0.0;
  std::array<float, 2> gyro_stick_deflection_{};  // y up
  std::array<double, 2> aim_total_{};
  bool flick_at_rim_ = false;
};

// One action of a retired engine whose output was held when the engine was replaced.
struct HeldAction {
  std::vector<std::string> inputs;  // the chord's parts, sorted
  std::string output;
  std::size_t action_index = 0;
  float threshold = 0.0f;
  bool still_held = true;
};

// An engine kept after a profile switch while actions that it mapped are still held; the
// runtime drops it once `held` is empty.
struct RetiredEngine {
  Engine engine;
  std::vector<HeldAction> held;

  // A button, axis or touch event observed by the retired engine; lets go of what is released.
  void feed_event(const tavix::devices::InputEvent& event);
};

RetiredEngine retire_engine(Engine engine);
// The inputs the retired engine's held actions still hold, with the pin groups they stand for.
InputNameSet handoff_held_inputs(const RetiredEngine& retired);
// Prepares a freshly built engine to take over from `retired`, ignoring `suppressed`.
void adopt_runtime_state(Engine& fresh, const RetiredEngine& retired, InputNameSet suppressed);
// Adds what the retired engine still holds to the current engine's frame.
void retired_held_outputs(const RetiredEngine& retired, OutputFrame& frame);
bool input_still_held(const Engine& engine, std::string_view name, float threshold);

// A profile text read and proven to run: the text's reading error, or the engine's refusal, or
// the profile as read.
std::expected<Profile, Error> parse_and_check_profile(std::string_view text);

}  // namespace pivora::engine
