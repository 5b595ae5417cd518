// Calibration sessions and engine snapshots that fit each other, for the tests: profile "aim",
// revision 7, 2 reconnects, engine run 1, a running mapping on a controller with a gyro.
#pragma once

#include "desktop/app/calibration_session.h"
#include "desktop/calibration/probe.h"
#include "desktop/records/snapshot.h"

namespace pivora::desktop::calibration::testing {

inline codec::Uuid session_uuid(std::uint8_t last = 1) {
  codec::Uuid id;
  id.bytes[15] = last;
  return id;
}

// An angle session on mouse output at 10 counts per degree.
inline app::CalibrationSession angle_session() {
  app::CalibrationSession s;
  s.session_id = session_uuid();
  s.profile_id = "aim";
  s.profile_name = "Aim";
  s.revision = 7;
  s.reconnects = 2;
  s.restart_count = 1;
  s.opened_turn_value = s.turn_value = 10.0f;
  s.output = records::GyroOutput::mouse;
  s.manual_available = true;
  return s;
}

inline app::CalibrationSession probe_session() {
  app::CalibrationSession s = angle_session();
  s.probe = new_curve_probe(std::nullopt);
  s.output = records::GyroOutput::right_stick;
  s.opened_turn_value = s.turn_value = 360.0f;
  s.manual_available = false;
  return s;
}

inline EngineSnapshot usable_snapshot() {
  EngineSnapshot e;
  e.restart_count = 1;
  e.engine_ready = true;
  e.status.state = "running";
  e.status.emitting = true;
  e.status.profile_id = "aim";
  e.status.revision = 7;
  e.status.reconnects = 2;
  records::InputDevice device;
  device.name = "pad";
  device.gyro = true;
  e.status.device = device;
  return e;
}

}  // namespace pivora::desktop::calibration::testing
