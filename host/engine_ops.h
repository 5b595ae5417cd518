// The engine operations a session calls beside the engine's own: the configuration's bias and
// sensor calibration.
#pragma once

#include <array>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "host/runtime_state.h"

namespace pivora::host {

void engine_set_calibration(engine::Engine& engine, const std::array<float, 3>& bias,
                            const records::SensorCalibration& calibration);

}  // namespace pivora::host
