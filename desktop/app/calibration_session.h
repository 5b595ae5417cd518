#pragma once

// The open game-calibration session, as the rest of the desktop program reads it: which engine
// context the tool recorded for its measurement and whether a turn measurement runs. The tool
// itself adds what else it keeps.

#include <cstdint>
#include <string>

#include "codec/uuid.h"
#include "desktop/app/app_state.h"

namespace pivora::desktop::app {

struct CalibrationSession {
  codec::Uuid session_id;
  // The engine status the tool recorded: profile, revision, reconnect count, and the snapshot's
  // restart count; a measurement is only ended while the engine still shows all four.
  std::string profile_id;
  std::uint64_t revision = 0;
  std::uint64_t reconnects = 0;
  std::uint32_t restart_count = 0;
  // The engine accepted begin_measure for this session.
  bool measuring = false;
};

// Whether a game-calibration session is open.
bool calibration_session_open(const AppState& state);

}  // namespace pivora::desktop::app
