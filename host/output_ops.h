// The session operations that act on outputs, input events, layers, shortcuts and the physical
// controller's feedback. Until the output stage exists these take their simplest sound form:
// events reach the engine and the status's input fields, nothing is emitted, and a session that
// asks for output cannot build its sink.
#pragma once

#include <expected>

#include "engine/engine.h"
#include "host/runtime_state.h"
#include "tavix/devices/input_event.h"

namespace pivora::host {

// The stage that wraps a session's output sink.
class OutputStage {
 public:
  virtual ~OutputStage() = default;
};

// The refusal of the commands whose flows need the output stage.
inline constexpr char kEngineNotRunning[] = "引擎未运行";

// One raw input event: the status's buttons, axes, touches and gyro, then the engine (observed
// when `with_output` is false).
std::expected<void, Error> handle_input_event(Runtime& rt, const tavix::devices::InputEvent& event,
                                              bool with_output);
// Hands a copy of the engine's output frame to the output stage.
std::expected<void, Error> commit_output_frame(Runtime& rt, const engine::OutputFrame& frame);
// Releases and takes down the session's outputs.
std::expected<void, Error> shutdown_outputs(Runtime& rt, bool drop_relay);
std::expected<void, Error> reset_feedback(Runtime& rt);
void relay_feedback(Runtime& rt);
std::expected<void, Error> apply_layers(Runtime& rt, bool changed);
void evaluate_pad_shortcuts(Runtime& rt, bool reset);
std::expected<void, Error> pause_until_neutral(Runtime& rt);
// Builds the sink for a session that emits output and wraps it in a new stage.
std::expected<std::unique_ptr<OutputStage>, Error> build_output_stage(Runtime& rt);
// A stage around the null sink, for sessions that only observe.
std::unique_ptr<OutputStage> null_output_stage();
// The sink's pad status, when the stage has one.
std::optional<GamepadStatus> output_gamepad_status(Runtime& rt);
// The controller's rumble levels (each motor's byte level / 255).
std::array<float, 2> rumble_levels(Runtime& rt);

}  // namespace pivora::host
