// Gyro aiming the way a JoyShockMapper configuration expects it, and the per-tick aim that adds
// stick aiming, flick stick and queued flicks. Pure arithmetic over the setting records and a
// persistent `GyroAimState`; the JoyShockMapper node and the mapping engine both run it, so a
// configuration aims the same from either.
//
// Units: rates in degrees per second, times in seconds, angles in degrees unless said; mouse
// output in counts (degrees times real_world_calibration / in_game_sens).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavix/core/signal.h"
#include "tavix/graph/modules/jsm/analog.h"
#include "tavix/graph/modules/jsm/fn_ref.h"
#include "tavix/graph/modules/jsm/settings.h"

namespace tavix::graph::jsm {

enum class GyroAction : std::uint8_t {
  GyroOn = 0,
  GyroOff = 1,
  GyroInvert = 2,
  GyroInvX = 3,
  GyroInvY = 4,
  GyroTrackball = 5,
  GyroTrackX = 6,
  GyroTrackY = 7,
};

struct GyroActionSet {
  std::uint8_t bits = 0;
  constexpr bool contains(GyroAction a) const { return (bits >> static_cast<unsigned>(a)) & 1u; }
  constexpr void insert(GyroAction a) {
    bits = static_cast<std::uint8_t>(bits | (1u << static_cast<unsigned>(a)));
  }
  static constexpr GyroActionSet of(std::initializer_list<GyroAction> actions) {
    GyroActionSet s;
    for (GyroAction a : actions) s.insert(a);
    return s;
  }
};

struct JsmVec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend constexpr bool operator==(const JsmVec3&, const JsmVec3&) = default;
};

// Gravity as a unit vector in the gyro sample's frame.
struct GravityEstimate {
  JsmVec3 direction;
  bool valid = false;
};

struct GravityTracker {
  JsmVec3 value;  // the smoothed accelerometer direction
  bool seeded = false;
  std::optional<core::Quat> calibration;  // a unit rotation applied to the estimate
};

// The deceleration brake: recent speeds with their ages, and the brake level. The ring holds at
// most 256 entries (the oldest goes first), so steps of no or tiny time cannot grow it.
struct DecelBrake {
  static constexpr std::size_t kCapacity = 256;
  struct Entry {
    float speed = 0.0f;
    float age = 0.0f;
  };
  struct Result {
    float factor = 1.0f;
    float level = 0.0f;
  };

  std::array<Entry, kCapacity> ring{};
  std::uint16_t head = 0;  // the oldest entry
  std::uint16_t count = 0;
  float level = 0.0f;  // 0 to 1

  void clear() {
    head = 0;
    count = 0;
    level = 0.0f;
  }
  // One step: the factor (1 − strength·level) to apply to this step's output.
  Result update(const JsmAccelSettings& accel, float dt, float speed, float output_speed);
};

// One axis of the One Euro filter.
struct OneEuroAxis {
  float previous_raw = 0.0f;
  float filtered = 0.0f;
  bool filtered_seeded = false;
  float derivative = 0.0f;
  bool derivative_seeded = false;
  bool previous_raw_seeded = false;
};

// The decaying smoother's state.
struct DecaySmoother {
  JsmPair value;
  bool seeded = false;
};

inline constexpr std::size_t kFlickRingSize = 256;

struct FlickStickState {
  double flick_start = 0.0;  // seconds of `GyroAimState::time`
  std::uint64_t ring_index = 0;
  std::array<float, kFlickRingSize> rotation_ring{};
  float flick_target = 0.0f;    // radians
  float flick_progress = 0.0f;  // 0 to 1
  bool engaged = false;         // past the flick threshold last tick
  bool flicking = false;
  float stick_accel = 0.0f;  // the AIM acceleration multiplier; 0 counts as 1
};

struct QueuedFlick {
  std::optional<float> own_time;  // seconds, when the binding gave one
  double start = 0.0;
  float angle = 0.0f;  // degrees, negative to the left
  float progress = 0.0f;
  float turned = 0.0f;  // degrees already sent
};

struct GyroStepOutput {
  float aim_x = 0.0f;  // degrees per second times the sensitivity
  float aim_y = 0.0f;
  float midi_x = 0.0f;
  float midi_y = 0.0f;
  float raw = 0.0f;
  float speed = 0.0f;
};

inline constexpr std::size_t kSmoothRingSize = 256;
inline constexpr std::size_t kTrackballRingSize = 100;
inline constexpr std::size_t kQueuedFlickCapacity = 64;

// One aimed device's state. Everything lives in fixed rings; the queued flicks have room for
// more flicks than bindings can start in a tick, so stepping allocates nothing.
struct GyroAimState {
  std::vector<QueuedFlick> queued_flicks;
  DecelBrake decel_brake;
  std::array<OneEuroAxis, 2> one_euro;          // x, y
  std::array<FlickStickState, 2> flick_sticks;  // left, right
  std::array<JsmPair, kSmoothRingSize> smooth_ring{};
  std::array<float, kTrackballRingSize> trackball_x{};
  std::array<float, kTrackballRingSize> trackball_y{};
  double time = 0.0;
  std::uint64_t smooth_index = 0;
  std::uint64_t trackball_x_index = 0;
  std::uint64_t trackball_y_index = 0;
  GyroStepOutput last;
  DecaySmoother decay;
  float trackball_cap_x = 0.0f;
  float trackball_cap_y = 0.0f;
  // The slots of the smoothing ring that hold anything but (0, 0). While there are none, the
  // ring's mean is +0 whatever the window, so a step adds that instead of walking the window.
  std::uint16_t smooth_ring_live = 0;
  // Off only in tests, which hold the step that skips the empty ring to the one that walks it.
  bool skip_empty_smooth_ring = true;

  GyroAimState() { queued_flicks.reserve(kQueuedFlickCapacity); }
  // Everything as in a new state; the queued flicks keep their room, so this allocates nothing,
  // and the test switch stays as it was.
  void restart();
  // Zeroes the rings and their positions, the trackball caps, the smoothers, the One Euro state,
  // the brake and the last step output; keeps the time, the queued flicks and the flick sticks.
  void reset();

 private:
  explicit GyroAimState(std::vector<QueuedFlick> room) : queued_flicks(std::move(room)) {}
};

// The One Euro state, the brake and the last gyro output (the engine's gyro pause).
void reset_gyro_filters(GyroAimState& state);
// Both flick-stick records with zeroed rotation rings and fields.
void reset_flick_sticks(GyroAimState& state);

// The three gyro rates (g0, g1, g2) to the two aim axes, by the gyro space and axis settings.
JsmPair jsm_gyro_to_mouse_axes(const JsmGyroSettings& gyro, const JsmMotionSettings& motion,
                               const JsmAccelSettings& accel, const GravityEstimate& gravity,
                               JsmVec3 sample);

// A sensitivity multiplier from (speed, min_gyro_threshold): the engine's own response curve.
using GyroCurveHook = FnRef<float(float, float)>;

// One gyro step: smoothing, One Euro, cutoff, trackball, gyro off, inversion, brake, angle snap
// and sensitivity. A non-finite input reads as 0 and a non-finite result is written as 0.
void gyro_aim_step(GyroStepOutput& out, GyroAimState& state, const JsmGyroSettings& gyro,
                   const JsmVirtualStickSettings& sticks, const JsmAccelSettings& accel, float x,
                   float y, float dt, JsmVec3 raw, GyroActionSet actions, bool gyro_off,
                   std::optional<GyroCurveHook> curve_hook = std::nullopt);

// The share of a gyro speed that passes the cutoff: rising linearly from 0 at the cutoff speed to
// 1 at the recovery speed; without a recovery above the cutoff, nothing below a positive cutoff
// and everything else.
float gyro_cutoff_factor(float speed, float cutoff, float recovery);

JsmPair angle_snap(const JsmAccelSettings& accel, float x, float y);

struct AccelCurve {
  // The sensitivity between `low` and `high_sens` for a speed above the low threshold.
  static float evaluate(const JsmAccelSettings& accel, float speed, float slider, float high,
                        float low, float high_sens);
};

// The decaying smoother on its own state.
JsmPair tiered_decay_smooth(DecaySmoother& smoother, float x, float y, float dt, float smooth_time,
                            float threshold);

// Blends an accelerometer sample into the tracked gravity and returns the estimate, turned by
// the calibration rotation; nothing before the first usable sample.
std::optional<GravityEstimate> track_gravity(GravityTracker& tracker, std::optional<JsmVec3> accel,
                                             float dt);

// --- aim tick ------------------------------------------------------------------------------

enum class JsmGyroTickMode : std::uint8_t {
  NewSample = 0,       // stepped with dt
  NewSampleOwnDt = 1,  // stepped with the sample's own interval
  NoSample = 2,
  Reset = 3,  // reset the gyro state, then as NoSample
};

struct AimTickOutput {
  float mouse_x = 0.0f;  // counts this tick
  float mouse_y = 0.0f;
  JsmPair gyro_stick;       // the gyro aim rate when the gyro goes to a stick
  float stick_turn = 0.0f;  // degrees per second, for a stick flick output or PS_MOTION
  float reserved = 0.0f;
  float gyro_rotation = 0.0f;  // the gyro aim rate x for a stick rotation output
  float midi_x = 0.0f;
  float midi_y = 0.0f;
  float raw = 0.0f;
  float gyro_speed = 0.0f;
};

// Whether a binding target is held.
using JsmPressedQuery = FnRef<bool(const JsmTarget&)>;

// One tick of aiming: the gyro button, the gyro, the left and right sticks and queued flicks.
// A non-finite mouse count or stick turn is written as 0, and a flick whose playback time is
// not a finite positive number ends at once.
void jsm_aim_tick(AimTickOutput& out, GyroAimState& state, const JsmGyroSettings& gyro,
                  const JsmMotionSettings& motion, const JsmVirtualStickSettings& sticks_out,
                  const JsmAccelSettings& accel, const GravityEstimate& gravity, float dt,
                  JsmVec3 sample, std::span<const AimStickInput, 2> sticks, GyroActionSet actions,
                  JsmPressedQuery is_pressed, JsmGyroTickMode mode, float gyro_dt);

}  // namespace tavix::graph::jsm
