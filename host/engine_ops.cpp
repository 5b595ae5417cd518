#include "host/engine_ops.h"

namespace pivora::host {

void engine_set_calibration(engine::Engine& engine, const std::array<float, 3>& bias,
                            const records::SensorCalibration& calibration) {
  engine.set_sensor_calibration(bias, calibration);
}

}  // namespace pivora::host
