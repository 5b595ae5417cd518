// The session operations that act on outputs, input events, layers, shortcuts and the physical
// controller's feedback. Until the output stage exists these take their simplest sound form:
// events reach the engine and the status's input fields, nothing is emitted, and a session that
// asks for output cannot build its sink.
#pragma once

#include <expected>

#include "engine/engine.h"
#include "hidmaestro_output/output_session.h"
#include "host/input_handling.h"
#include "host/output_stage.h"
#include "host/runtime_state.h"
#include "tavix/devices/input_event.h"

namespace pivora::host {

// The refusal of the commands whose flows need the output stage.
inline constexpr char kEngineNotRunning[] = "引擎未运行";

// One raw input event (input_handling.cpp): the calibration overlay's controls, retired
// sessions, the status's live picture of the controller and its recorded inputs, navigation,
// binding capture, then the engine, layers, pad shortcuts and the output commit. With
// `with_output` false the event is only observed: nothing is recorded or emitted.
std::expected<void, Error> handle_input_event(Runtime& rt, const tavix::devices::InputEvent& event,
                                              bool with_output);
// The stick regions of the last stick or button event into the status, when it left them owed
// (see handle_input_event): an event of another kind settles them before it reaches the engine,
// so they are still those that event left.
inline void settle_stick_regions(Runtime& rt) {
  rt.stick_regions_owed = false;
  rt.status.stick_regions = stick_regions(rt);
}
// The engine's axes into the status, when an event of the input step left them owed (see
// handle_input_event): the status then reads what it would have read right after that event,
// since whatever could move the engine's axes or read the status's settles them first. The
// stick regions owed are settled with them.
[[gnu::always_inline]] inline void settle_processed_axes(Runtime& rt) {
  if (!rt.axis_readout_owed) return;
  rt.axis_readout_owed = false;
  if (rt.session) rt.status.processed_axes = rt.session->engine.raw_axis_values();
  if (rt.stick_regions_owed) settle_stick_regions(rt);
}
// Hands one output frame of the engine (with what retired sessions still hold merged into it)
// to the output stage, wrapped in the guardian's leases: the union of the old and new held sets
// before the write, exactly the new set after it, so that the guardian knows of every key
// before it goes down and forgets it only once it is up. Stops at the first error; the union
// lease then stays.
std::expected<void, Error> commit_output_frame_in_full(Runtime& rt,
                                                       const engine::OutputFrame& frame);
// The same; inline, since every event commits a frame: without retired sessions and without a
// guardian (an observing session has neither) nothing wraps the stage, which takes the frame
// straight away.
inline std::expected<void, Error> commit_output_frame(Runtime& rt,
                                                      const engine::OutputFrame& frame) {
  if (!rt.retired_sessions.empty() || rt.guardian) return commit_output_frame_in_full(rt, frame);
  if (rt.output) return rt.output->apply_frame(frame);
  return {};
}
// Takes the whole output side down: display clock, the physical DualSense relay (with
// `drop_relay`), held outputs, physical feedback, the stage and the guardian link. Every step
// runs; the first error is returned, with a feedback clean-up failure added to it unless
// `drop_relay`.
std::expected<void, Error> shutdown_outputs(Runtime& rt, bool drop_relay);
// The teardown's error: the release's, joined by "; haptic cleanup failed: " and the feedback
// restoration's unless `drop_relay` (whose restoration error is discarded).
std::expected<void, Error> combine_shutdown_errors(std::expected<void, Error> released,
                                                   const std::expected<void, Error>& restored,
                                                   bool drop_relay);
// Silences the physical controller's feedback and forgets what the game asked for.
std::expected<void, Error> reset_feedback(Runtime& rt);
// Whether game feedback may reach the physical controller now.
bool feedback_forwarding_allowed(const Runtime& rt);
// Passes the game's feedback from the virtual pad on to the physical controller.
void relay_feedback(Runtime& rt);

// One tick's arguments for a physical DualSense's effects.
struct DualSenseEffectPlan {
  engine::TriggerPair triggers;
  std::vector<engine::RumbleRecord> rumble;
  engine::LightbarColor lightbar;
  std::uint8_t speaker_test_request = 0;
};
// Planned from what the game sent the virtual DualSense and the profile's feedback settings: a
// trigger the game set is an effect (kind 1), none is no data (kind 2; a right trigger left
// alone beside a set left one is kind 0); nothing while trigger effects are off. Each rumble
// command is a record with its motors scaled by the rumble gain; none while rumble is off. The
// light bar is `light`, the relay's changed light. The speaker test follows the game's host
// request while the speaker is on (2 = leave it), else it is off.
DualSenseEffectPlan plan_dualsense_effect(const DualSenseOutput& game,
                                          const std::optional<engine::PadFeedback::Light>& light,
                                          const records::FeedbackConfig& feedback);
// The layers in force chosen again and, when they changed, the engine reconfigured with the
// effective profile (layers_shortcuts.cpp). `live` false starts toggle layers afresh.
// A profile without layers, with none in force, none tracked and none selected, is told inline:
// the update would leave everything as it is, and the runtime asks after every stick event.
std::expected<void, Error> apply_layers_in_full(Runtime& rt, bool live);
[[gnu::always_inline]] inline std::expected<void, Error> apply_layers(Runtime& rt, bool live) {
  if (rt.spare_layerless_updates && rt.config && rt.config->profile.layers.empty() &&
      rt.layer_trackers.empty() && rt.layer_selection.empty() && rt.active_layers.empty()) {
    return {};
  }
  return apply_layers_in_full(rt, live);
}
// The pad shortcuts checked against what is held; a fired one is added to the status's events.
// `reset` re-baselines the events and lets nothing fire. The stick regions go to the status
// first. Without shortcuts that is all there is to it, told inline, since the runtime asks after
// every stick event.
void evaluate_pad_shortcuts_in_full(Runtime& rt, bool reset);
[[gnu::always_inline]] inline void evaluate_pad_shortcuts(Runtime& rt, bool reset) {
  protocol::Status& s = rt.status;
  if (!s.pad_shortcuts.empty()) return evaluate_pad_shortcuts_in_full(rt, reset);
  s.stick_regions = stick_regions(rt);
  if (reset) {
    s.pad_shortcut_baseline = s.pad_shortcut_serial;
    s.pad_shortcut_events.clear();
  }
}
// Mapping held after an input backlog: outputs released, base profile, shortcut events
// re-baselined, the engine's state started over (input_handling.cpp).
std::expected<void, Error> pause_until_neutral(Runtime& rt);
// Builds the sink for a session that emits output, guards it and wraps it in a new paced stage.
std::expected<std::unique_ptr<OutputStage>, Error> build_output_stage(Runtime& rt);
// A paced stage around the null sink, for sessions that only observe.
std::unique_ptr<OutputStage> null_output_stage();
// The sink's pad status, when the stage has one.
std::optional<protocol::GamepadStatus> output_gamepad_status(Runtime& rt);
// The controller's rumble levels (each motor's byte level / 255).
std::array<float, 2> rumble_levels(Runtime& rt);
// The virtual devices the sink protects from hiding.
std::vector<std::string> output_protected_devices(Runtime& rt);
// Every held output of the stage released.
std::expected<void, Error> release_stage_outputs(Runtime& rt);
// The stage's sub-pixel mouse remainder dropped.
void clear_output_remainder(Runtime& rt);
// Sends the stage's pending output to its sink.
std::expected<void, Error> flush_output_stage(Runtime& rt);
// The layers in force and their trackers emptied, with the status's list.
void clear_layers(Runtime& rt);

// --- the physical controller's feedback workers -------------------------------------------
bool has_physical_feedback_workers(const Runtime& rt);
// The error the haptic worker last reported, if any.
std::optional<std::string> physical_feedback_error(const Runtime& rt);
std::expected<void, Error> stop_physical_feedback_workers(Runtime& rt);
// The haptic state remembered from the previous session forgotten.
void forget_remembered_haptics(Runtime& rt);
// With audio haptics in the profile: the selected controller's haptic worker started (expecting
// the identity remembered for its path), replacing the previous one. Errors: "Selected
// controller unavailable", "SDL unavailable", and those of the backend and the worker's start.
std::expected<void, Error> open_haptic_worker(Runtime& rt);
// Whether the profile sends anything to a physical DualSense's own effects: Bluetooth haptics,
// trigger effects or the speaker.
bool relay_needed(const records::FeedbackConfig& feedback);
// When the profile needs it: the selected controller's DualSense feedback opened into
// `dualsense_relay`. Errors: "Selected controller unavailable", "SDL unavailable", and those of
// the feedback's opening.
std::expected<void, Error> open_dualsense_relay(Runtime& rt);
// The feedback of a virtual DualSense, in this order: the haptic worker, the DualSense relay, and
// for a physical DualSense that has neither the rumble handle in `dualsense_feedback`. Returns
// where the virtual DualSense's audio goes: the worker's sink, the relay's audio sink, the
// handle's, or nowhere.
std::expected<tavix::usbip::AudioSink, Error> open_dualsense_feedback_target(Runtime& rt);

// --- the guardian of held outputs ---------------------------------------------------------
// Starts the guardian when there is none.
std::expected<void, Error> ensure_guardian(Runtime& rt);
// The heartbeat while output is prepared.
std::expected<void, Error> refresh_guardian_lease(Runtime& rt);
// An empty lease, when the last one held something.
std::expected<void, Error> clear_guardian_lease(Runtime& rt);
// The last lease rewritten when 400 ms have passed since it was sent.
std::expected<void, Error> keep_guardian_lease(Runtime& rt);

// --- drivers and output sessions of the machine -------------------------------------------
std::expected<void, Error> ensure_hidmaestro_driver_ready(const platform::Context& platform);
std::expected<void, Error> check_virtual_dualsense_available(const platform::Context& platform);
std::expected<void, Error> probe_vigem_bus(const platform::Context& platform);
// Asks an output-helper session left by an earlier run to shut down.
std::expected<void, Error> shutdown_previous_output_session();
// The output helper's session checked for a failure. Every pass asks: an engine that never made
// the process's sessions has none, and learns it without a call.
inline std::expected<void, Error> check_output_session(Runtime&) {
  if (!hidmaestro_output::output_sessions_made()) return {};
  return hidmaestro_output::poll_output_session();
}

// --- commands whose flows act on outputs and calibration ----------------------------------
// Starts (or extends) a binding capture, or ends it once the controller is let go. The caller
// publishes the status: a command does so after its reply.
std::expected<void, Error> set_binding_capture(Runtime& rt, bool active);

}  // namespace pivora::host
