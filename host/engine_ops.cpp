// The engine has no handoff, suppression, measurement, pose or filter-chain operations yet:
// a new engine starts from rest, nothing is suppressed, no measurement is ever open.
#include "host/engine_ops.h"

namespace pivora::host {

bool engine_measuring(const engine::Engine&) {
  return false;
}
void engine_handoff(engine::Engine&, const engine::Engine&, const std::vector<MappingSession>&) {}
void engine_set_suppressed_inputs(engine::Engine&, std::set<std::string, std::less<>>) {}
void engine_set_calibration(engine::Engine&, const std::array<float, 3>&,
                            const engine::SensorCalibration&) {}
void engine_reset_pose(engine::Engine&) {}
void engine_reset_filter_chain(engine::Engine&) {}
void engine_discard_mouse_motion(engine::Engine&) {}

}  // namespace pivora::host
