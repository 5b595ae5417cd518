// Calibration and measurement: the game-calibration overlay and its controller buttons, the
// stick-curve probe, turn measurement and trial turns, the static and face sensor calibrations
// and setting a sensor calibration directly. Everything runs on the runtime loop's thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "host/runtime_state.h"
#include "protocol/commands.h"
#include "protocol/events.h"
#include "tavix/devices/input_event.h"

namespace pivora::host {

// The refusal of the overlay's commands when the mapping they calibrate has changed.
inline constexpr char kCalibrationMappingChanged[] = "校准所用的映射已改变，请重新打开校准悬浮窗。";

// --- sensor calibration runs --------------------------------------------------------------
// A face run of `axis` (0 X, 1 Y, 2 Z) started at `now`; any other axis is refused.
std::expected<CalibrationRun, Error> start_face_run(std::uint64_t axis, bool positive,
                                                    MonoInstant now);
// One sample into the run; ignored during the first 2 s and when a component is not finite.
void add_gyro_sample(CalibrationRun& run, MonoInstant now, const std::array<float, 3>& rad_s);
void add_accel_sample(CalibrationRun& run, MonoInstant now, const std::array<float, 3>& m_s2);

struct CalibrationResult {
  std::array<float, 3> bias{};
  records::SensorCalibration calibration;
};
// The gyroscope bias and the calibration `base` updated by the run, or the failure's text.
std::expected<CalibrationResult, Error> finish_calibration(const CalibrationRun& run,
                                                           const records::SensorCalibration& base);

// The loop's step while a run exists: the progress, and at 5 s the run finished (its event
// queued, or its failure in "reload_error"). True when the run ended on this call; the caller
// then resumes output and replays a deferred profile change.
std::expected<bool, Error> calibration_step(Runtime& rt);

// --- the overlay and the curve probe ------------------------------------------------------
// A curve probe whose mark has not come this long after the last one is interrupted.
inline constexpr std::uint64_t kProbeLimitNs = 60'000'000'000;
// Whether the overlay takes this raw event for itself (its six control buttons and the
// releases of the presses it took).
std::expected<bool, Error> overlay_control_filter(Runtime& rt,
                                                  const tavix::devices::InputEvent& event,
                                                  bool observe);
// The overlay's swallowed button releases forgotten.
void clear_swallowed_buttons(Runtime& rt);
// One output frame, neutral but for the virtual pad's right stick X at `percent` of full
// deflection, written and flushed through the output stage.
std::expected<void, Error> curve_probe_output(Runtime& rt, std::uint8_t percent);
// Moves the probe to `phase` (none clears it) and holds mapping until the controller is
// neutral; a failure of that faults the session.
std::expected<void, Error> set_curve_probe_phase(Runtime& rt, ProbePhase phase, double seconds);
// Applies an overlay control pressed at `press_ns` to the probe; whether the probe took it.
std::expected<bool, Error> curve_probe_control(Runtime& rt, protocol::CalibrationControl control,
                                               std::uint64_t press_ns);

// --- the commands -------------------------------------------------------------------------
std::expected<void, Error> set_calibration_controls(
    Runtime& rt, const protocol::SetCalibrationControls& command);
std::expected<void, Error> start_curve_probe(Runtime& rt, const protocol::StartCurveProbe& command);
std::expected<void, Error> mark_curve_probe(Runtime& rt, const protocol::MarkCurveProbe& command);
std::expected<void, Error> cancel_curve_probe(Runtime& rt,
                                              const protocol::CancelCurveProbe& command);
std::expected<void, Error> begin_measure(Runtime& rt, const protocol::BeginMeasure& command);
std::expected<void, Error> trial_turn(Runtime& rt, const protocol::TrialTurn& command);
// The measurement that ended, when there was one, goes to `measurement`.
std::expected<void, Error> end_measure(Runtime& rt, const protocol::EndMeasure& command,
                                       std::optional<records::GameAngleMeasurement>& measurement);
std::expected<void, Error> calibrate(Runtime& rt);
std::expected<void, Error> calibrate_face(Runtime& rt, const protocol::CalibrateFace& command);
std::expected<void, Error> set_sensor_calibration(Runtime& rt,
                                                  protocol::SetSensorCalibration& command);

// The status's motion record from the engine: the accelerometer, orientation and tilt figures
// of the last motion sample and the turn measurement. Every status built fills it; a session
// that ends fills it once more, so the status keeps the session's last figures.
void refresh_motion_status(Runtime& rt);

}  // namespace pivora::host
