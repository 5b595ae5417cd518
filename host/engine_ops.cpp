// The engine takes no bias or sensor calibration from the runtime yet: a session runs with the
// profile's own motion settings.
#include "host/engine_ops.h"

namespace pivora::host {

void engine_set_calibration(engine::Engine&, const std::array<float, 3>&,
                            const engine::SensorCalibration&) {}

}  // namespace pivora::host
