/*
 * Checks under the session cell's lock whether one is open; the answer can be outdated once
 * returned.
 */
#include "desktop/app/calibration_session.h"

#include <mutex>

namespace pivora::desktop::app {

bool calibration_session_open(const AppState& state) {
  std::lock_guard lock(state.calibration_session->lock);
  return state.calibration_session->value != nullptr;
}

}  // namespace pivora::desktop::app
