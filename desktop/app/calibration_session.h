#pragma once

// The open game-calibration session: which profile and which running mapping it was opened on,
// the turn value being worked out, the views the panel derives from it and, for a stick-curve
// session, the probe's levels. The rest of the desktop program reads the identity and whether a
// measurement is open; the calibration tool owns the rest.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codec/uuid.h"
#include "desktop/app/app_state.h"
#include "records/profile.h"
#include "records/status_records.h"

namespace pivora::desktop::app {

// One probe level: not measured, the camera did not move, or seconds per lap (> 0).
struct LevelResult {
  enum class Kind : std::uint8_t { empty, zero, measured };
  Kind kind = Kind::empty;
  double seconds_per_lap = 0.0;
  bool has_result() const { return kind != Kind::empty; }
  bool operator==(const LevelResult&) const = default;
};

// The stick-curve probe of a session: one result per probe level, the selected level, the lap
// choice of each level and where the current push stands.
struct CurveProbe {
  // Phases kept: idle, waiting for the start mark, timing, interrupted (3, finished, is only
  // shown).
  static constexpr std::uint8_t kIdle = 0;
  static constexpr std::uint8_t kWaitingForMark = 1;
  static constexpr std::uint8_t kTiming = 2;
  static constexpr std::uint8_t kFinished = 3;
  static constexpr std::uint8_t kInterrupted = 4;

  std::array<LevelResult, 6> results{};
  std::uint8_t level = 0;
  std::array<std::uint8_t, 6> lap_choice{};
  std::uint8_t phase = kIdle;
  // The profile's right-stick curve when the session opened; shared, never changed.
  std::shared_ptr<const records::RightStickCurve> opened_curve;

  bool pushing() const { return phase == kWaitingForMark || phase == kTiming; }
};

// What a save of the session brought back from re-applying the profile.
struct SaveResult {
  std::optional<std::string> warning;
  bool applied = false;
  bool operator==(const SaveResult&) const = default;
};

struct CalibrationSession {
  // Absent for an angle session.
  std::optional<CurveProbe> probe;
  std::string profile_id;
  std::string profile_name;
  // The last finished measurement that could not be applied, kept for the panel's verdict.
  std::optional<records::GameAngleMeasurement> measurement;
  // The failure of the last action.
  std::optional<std::string> notice;
  // Present once the session saved; a saved session takes no further changes.
  std::optional<SaveResult> save_result;
  // The identity: which running mapping the session was opened on (the revision follows a save
  // that re-applied the profile).
  codec::Uuid session_id;
  std::uint64_t revision = 0;
  std::uint64_t reconnects = 0;
  std::uint32_t restart_count = 0;
  float opened_turn_value = 0.0f;
  // Counts per degree for mouse output, degrees per second at full stick for the right stick.
  float turn_value = 0.0f;
  records::Stick turn_stick = records::Stick::right;
  bool english = false;
  // A measurement or trial turn was started through this session and not yet ended.
  bool measure_open = false;
  bool trial_open = false;
  bool manual_mode = false;
  bool manual_available = false;
  records::GyroOutput output = records::GyroOutput::mouse;
};

// Whether a game-calibration session is open.
bool calibration_session_open(const AppState& state);

}  // namespace pivora::desktop::app
