// The sensor side of the event path: checks and timing of gyro samples, the calibration of gyro
// and accelerometer samples into the engine's axes and units, and the legacy aim steps that the
// motion-aim unit runs on them (gyro to mouse counts, raw aim axes for a measurement, flick
// stick and stick aim on a tick).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engine/motion_aim.h"
#include "engine/motion_pipeline.h"
#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// The gyro sample timing of a session.
struct SampleStats {
  bool has_previous = false;
  std::uint64_t previous_ns = 0;
  std::uint64_t samples = 0;
  std::uint64_t intervals = 0;
  std::uint64_t timestamp_errors = 0;
  std::uint64_t gaps = 0;
  double sampled_seconds = 0.0;
  TimestampSource timestamp_source = TimestampSource::host;

  // Counts a valid sample at time `t`; returns the accepted interval in seconds, or nothing for
  // a first sample, a zero or non-increasing time and a gap above 50 ms.
  std::optional<float> record(std::uint64_t t);
};

inline constexpr std::uint64_t kSensorWindowNs = 50'000'000;

// Each rate finite and below 100 rad/s in magnitude.
bool gyro_sample_valid(const std::array<float, 3>& rates);
// Each value finite and below 200 m/s² in magnitude, and a non-zero time.
bool accel_sample_valid(const std::array<float, 3>& values, std::uint64_t t);
// A reading taken at most 50 ms before `t` (and not after it).
bool accel_fresh(std::optional<std::uint64_t> last_accel_ns, std::uint64_t t);

// The gyro sample (rad/s) in the engine's axes, in units of 2000 °/s.
std::array<float, 3> calibrate_gyro(const SensorCalibration& c, const std::array<float, 3>& bias,
                                    const std::array<float, 3>& rates);
// The accelerometer sample (m/s²) in the engine's axes, in units of 8 g.
std::array<float, 3> calibrate_accel(const SensorCalibration& c,
                                     const std::array<float, 3>& values);

struct AccelReading {
  bool fresh = false;
  std::array<float, 3> value{};  // 8 g
};

// One legacy gyro aim step: the fusion object fed, the trackball flags held, the scripted
// filters of the motion input's bank applied while aiming, the aim rate and the mouse counts of the
// sample ((0, 0) unless the gyro drives the mouse). A stick output reads the aim rate that the
// step leaves in the unit's aim state at the next tick.
std::array<float, 2> legacy_aim_step(MotionAim& unit, filters::FilterBank& bank,
                                     const std::array<float, 3>& gyro, const AccelReading& accel,
                                     float dt, std::array<bool, 2> trackball, bool gyro_active,
                                     std::uint64_t host_ns, std::uint64_t sensor_ns);

// The two aim axes of a sample (°/s) as the legacy math maps them, for a measurement.
std::array<float, 2> legacy_raw_aim_axes(MotionAim& unit, const std::array<float, 3>& gyro,
                                         const AccelReading& accel, float dt);

// One tick of flick stick and stick aim. `stick` is the flick stick's sample, or nothing;
// returns the mouse counts (u, v) of the tick when the step ran and yields them. The unit's
// stick output is worked out with the tick, and dropped when the step does not run.
std::optional<std::array<float, 2>> legacy_stick_step(MotionAim& unit, float dt,
                                                      std::optional<std::array<float, 2>> stick);

// The unit's flick and aim state back to rest: pending flick, flick sticks, aim filters and
// the counters; settings, fusion object and the flags of the last aim step stay.
void reset_motion_aim_runtime(MotionAim& unit);

// The full reset: the fusion object back to its defaults with its calibration cleared, the aim
// state cleared, the flags of the last aim step and the stick output gone; the settings, the
// counters and the analog state stay.
void reset_motion_aim(MotionAim& unit);

// The flick stick is in a flick mode and neither flicking nor past its threshold.
bool flick_stick_idle(const MotionAim& unit);

}  // namespace pivora::engine
