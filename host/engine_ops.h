// The engine operations a session needs beyond building and mapping: handing held outputs to a
// new engine, suppressing inputs, the open turn measurement, resetting the pose and the motion
// filters, and the configuration's bias and sensor calibration.
#pragma once

#include <array>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "host/runtime_state.h"

namespace pivora::host {

// Whether a turn measurement is open in the engine.
bool engine_measuring(const engine::Engine& engine);
// Gives `next` the held state of `previous` and of the retired sessions.
void engine_handoff(engine::Engine& next, const engine::Engine& previous,
                    const std::vector<MappingSession>& retired);
void engine_set_suppressed_inputs(engine::Engine& engine,
                                  std::set<std::string, std::less<>> inputs);
void engine_set_calibration(engine::Engine& engine, const std::array<float, 3>& bias,
                            const engine::SensorCalibration& calibration);
void engine_reset_pose(engine::Engine& engine);
void engine_reset_filter_chain(engine::Engine& engine);
// The mouse motion still pending in the engine's output frame dropped.
void engine_discard_mouse_motion(engine::Engine& engine);

}  // namespace pivora::host
