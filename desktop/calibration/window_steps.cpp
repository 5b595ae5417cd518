#include "desktop/calibration/window_steps.h"

namespace pivora::desktop::calibration {

void run_calibration_action_step(platform::Shell&, const codec::Uuid&, const BusyFlag& busy,
                                 const std::shared_ptr<app::CalibrationWindowCell>&,
                                 ActionRequest) {
  busy->store(false);
}

void close_calibration_window_step(platform::Shell&, const codec::Uuid&) {}

}  // namespace pivora::desktop::calibration
