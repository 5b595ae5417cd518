#pragma once

// The profile record tree: plain values with their defaults. A default-constructed record is
// exactly what a reader gives for an empty table, so readers and users share one source of
// defaults. Readers and writers: profile_io.h.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/json_value.h"
#include "records/filter_config.h"

namespace pivora::records {

// Enumerations, values in index order (the index is the stored value).

// How an input activates an action. Trailing underscores avoid C++ keywords; the written names
// are down, short, long, double, on_press, on_release.
enum class Trigger : std::uint8_t { down, short_, long_, double_, on_press, on_release };
enum class GyroOutput : std::uint8_t { mouse, right_stick, ds4_imu, dualsense_imu };
// Accepted in old profiles and dropped.
enum class LegacyAimEngine : std::uint8_t { jsm, pivora };
enum class TimestampSource : std::uint8_t { host, sensor };
enum class GyroActivationMode : std::uint8_t { hold, toggle };
enum class LayerMode : std::uint8_t { hold, toggle };
enum class Curve : std::uint8_t {
  linear,
  natural,
  power,
  quadratic,
  sigmoid,
  jump,
  custom,
  bezier
};
enum class Space : std::uint8_t {
  pitch_yaw,
  pitch_roll,
  yaw_plus_roll,
  player,
  player_lean,
  world,
  world_lean
};
enum class MotionMode : std::uint8_t { pointer, steering, stick_rotation };
enum class Smoothing : std::uint8_t { ema, decay, one_euro };
enum class Stick : std::uint8_t { right, left };
enum class Suppress : std::uint8_t { full, deadzone, off };
enum class FlickSnap : std::uint8_t { none, four, eight };
enum class EdgeMode : std::uint8_t { off, ramp, momentum, both };
enum class AimOutput : std::uint8_t { mouse, right_stick, both };
enum class BindingMode : std::uint8_t { hold, toggle, turbo };
enum class CurveModel : std::uint8_t { points, bezier };
enum class StickDirections : std::uint8_t { axis_threshold, eight_way };
enum class GamepadTarget : std::uint8_t { none, xbox_360, dualshock_4, dualsense };

// Two-stage trigger mode; only `pad` carries data (the virtual trigger number).
struct JsmTriggerMode {
  enum class Kind : std::uint8_t {
    no_full,
    no_skip,
    no_skip_exclusive,
    must_skip,
    may_skip,
    must_skip_r,
    may_skip_r,
    pad
  };
  Kind kind = Kind::no_skip;
  std::uint64_t pad = 0;  // meaningful only when kind is pad

  static JsmTriggerMode of(Kind k) { return JsmTriggerMode{k, 0}; }
  static JsmTriggerMode pad_of(std::uint64_t n) { return JsmTriggerMode{Kind::pad, n}; }
  bool operator==(const JsmTriggerMode& o) const {
    return kind == o.kind && (kind != Kind::pad || pad == o.pad);
  }
};

using FloatPair = std::array<float, 2>;

// One row of a piecewise response curve: stick deflection, game turn speed, and the exponent
// of the segment that starts here.
struct ResponsePoint {
  float x = 0.0f;
  float y = 0.0f;
  float exponent = 1.0f;
  bool operator==(const ResponsePoint&) const = default;
};

struct Action {
  std::string name;
  std::string input;
  std::string output;
  bool toggle = false;
  float threshold = 0.5f;
  std::optional<std::uint32_t> repeat_ms;
  Trigger trigger = Trigger::down;
  std::uint32_t trigger_ms = 250;
  bool sustain = true;
  std::optional<std::uint32_t> turbo_ms;
  bool allow_simultaneous = false;
  std::uint32_t chord_wait_ms = 80;
  bool operator==(const Action&) const = default;
};

// The action as profile validation quotes it in its "Invalid action" message:
// Action { name: "x", input: "south", ..., trigger: OnPress, ..., chord_wait_ms: 80 }.
std::string action_debug_text(const Action& action);

struct GamepadBinding {
  std::string input;
  std::string output;
  bool toggle = false;
  float threshold = 0.5f;
  Trigger trigger = Trigger::down;
  std::uint32_t trigger_ms = 250;
  bool sustain = true;
  std::optional<std::uint32_t> turbo_ms;
  bool allow_simultaneous = false;
  std::uint32_t chord_wait_ms = 80;
  bool operator==(const GamepadBinding&) const = default;
};

struct Layer {
  std::string id;
  std::string name;
  std::string input;
  LayerMode activation_mode = LayerMode::hold;
  std::optional<std::string> exit_input;
  float activation_threshold = 0.5f;
  float activation_hysteresis = 0.1f;
  // A partial profile laid over the base while the layer is active; keys in byte order.
  codec::JsonObject settings;
  std::vector<Action> actions;
  std::vector<std::string> disabled_inputs;
  bool operator==(const Layer&) const = default;
};

// A controller shortcut that switches profiles (engine command only, not in the file).
struct PadShortcut {
  std::string input;
  std::string target;
  bool operator==(const PadShortcut&) const = default;
};

struct JsmResponse {
  bool auto_calibrate_gyro = false;
  std::optional<std::uint8_t> mouse_x_axes;
  std::optional<std::uint8_t> mouse_y_axes;
  std::optional<float> smooth_time_ms;
  std::optional<float> smooth_threshold_dps;
  std::optional<bool> decay_smoothing;
  std::optional<bool> one_euro;
  float cutoff_recovery_dps = 0.0f;
  float right_undeadzone_inner = 0.0f;
  float right_undeadzone_outer = 0.0f;
  float right_unpower = 0.0f;

  // Every field at its unset value (float comparison: -0.0 counts as 0, NaN as set).
  bool is_default() const;
  bool operator==(const JsmResponse&) const = default;
};

struct RightStickCurve {
  bool enabled = false;
  bool linearize_stick = false;
  std::vector<ResponsePoint> points{{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}};
  CurveModel model = CurveModel::points;
  std::vector<FloatPair> bezier_points;
  bool operator==(const RightStickCurve&) const = default;
};

struct GyroAcceleration {
  float fast_multiplier = 1.0f;
  float start_dps = 40.0f;
  float full_dps = 180.0f;
  Curve curve = Curve::linear;
  float natural_half = 200.0f;
  float power_reference = 0.01f;
  float power_exponent = 0.5f;
  float sigmoid_mid = 20.0f;
  float sigmoid_width = 8.0f;
  float jump_width = 1.5f;
  std::vector<FloatPair> points{{0.0f, 1.0f}, {180.0f, 2.0f}};
  std::vector<FloatPair> bezier_points;
  bool operator==(const GyroAcceleration&) const = default;
};

struct ImuFilter {
  float smoothing_ms = 0.0f;
  float noise_gate = 0.0f;
  bool use_custom_filters = false;

  // Both floats equal to zero and custom filters off: the writers leave the record out.
  bool is_off() const { return smoothing_ms == 0.0f && noise_gate == 0.0f && !use_custom_filters; }
  bool operator==(const ImuFilter&) const = default;
};

struct Edge {
  EdgeMode mode = EdgeMode::off;
  float zone = 30.0f;
  float blend = 15.0f;
  float ramp = 30.0f;
  float max_dps = 180.0f;
  float momentum = 1.0f;
  float decay_s = 0.0f;
  float gyro_keep = 1.0f;
  bool horizontal_only = true;
  bool operator==(const Edge&) const = default;
};

struct Rotation {
  Stick stick = Stick::right;
  float sensitivity = 1.0f;
  float deadzone = 0.2f;
  float smooth_ms = 0.0f;
  bool relative = false;
  float return_ms = 250.0f;
  bool takeover = false;
  float takeover_dps = 10.0f;
  float outer = 0.9f;
  bool operator==(const Rotation&) const = default;
};

// Flick stick. The file may also hold a legacy `output` key, read and dropped.
struct Flick {
  bool enabled = false;
  bool only = false;
  bool rotate_only = false;
  float rotate_smooth_override = -1.0f;
  FlickSnap snap_mode = FlickSnap::none;
  float snap_strength = 1.0f;
  bool standalone = false;
  Stick stick = Stick::right;
  std::optional<std::string> enable_input;
  std::optional<std::string> pause_input;
  float deadzone = 0.9f;
  float release_ratio = 0.5f;
  float time_exponent = 0.0f;
  float disengage_ms = 10.0f;
  float smooth_ms = 100.0f;
  float forward_deadzone = 0.0f;
  float release_ease = 0.5f;
  float stabilise_ms = 0.0f;
  float speed_gate_ms = 0.0f;
  bool slow_lock = false;
  Suppress suppress = Suppress::full;
  bool stick_aim = false;
  float aim_sensitivity = 1.0f;
  float max_dps = 360.0f;
  float vertical_ratio = 1.0f;
  bool operator==(const Flick&) const = default;
};

struct Trackball {
  std::optional<std::string> horizontal_input;
  std::optional<std::string> vertical_input;
  float decay = 1.0f;
  bool operator==(const Trackball&) const = default;
};

struct MotionBinding {
  std::string name = "倾斜动作";
  std::string input = "imu_tilt_left";
  std::string output = "key:Q";
  float range = 45.0f;
  float threshold = 0.4f;
  BindingMode mode = BindingMode::hold;
  float turbo_ms = 100.0f;
  std::vector<FloatPair> curve{{0.0f, 0.0f}, {1.0f, 1.0f}};
  CurveModel curve_model = CurveModel::points;
  std::vector<FloatPair> curve_bezier;
  bool operator==(const MotionBinding&) const = default;
};

struct TurnBinding {
  std::string name = "转身";
  std::string input = "right_stick_click";
  float degrees = 180.0f;
  float duration_ms = 100.0f;
  AimOutput output = AimOutput::mouse;
  bool operator==(const TurnBinding&) const = default;
};

struct MotionConfig {
  Space space = Space::pitch_yaw;
  MotionMode mode = MotionMode::pointer;
  std::array<float, 3> hold_angles{0.0f, 0.0f, 0.0f};
  float roll_contribution = 0.0f;
  bool invert_x = false;
  std::optional<std::string> reset_input;
  std::optional<std::string> neutral_input;
  float steering_range = 30.0f;
  bool steering_exclude_y = false;
  float recenter_strength = 0.0f;
  float reset_ease_ms = 250.0f;
  bool drift_correction = false;
  Smoothing smoothing = Smoothing::ema;
  float decay_threshold = 60.0f;
  float one_euro_cutoff = 6.0f;
  float one_euro_beta = 0.3f;
  float angle_snap = 0.0f;
  bool angle_snap_ease = false;
  float brake_strength = 0.0f;
  float brake_threshold = 25.0f;
  float cutoff_dps = 0.0f;
  float recovery_ms = 0.0f;
  float noise_gate = 0.0f;
  Edge edge;
  Rotation rotation;
  Flick flick;
  Trackball trackball;
  std::vector<MotionBinding> bindings;
  std::vector<TurnBinding> turns;
  std::vector<FilterConfig> custom_filters;
  bool operator==(const MotionConfig&) const = default;
};

// Gyro aiming and all motion settings. The file may also hold a legacy `aim_engine` key
// (jsm or pivora), checked and dropped.
struct Gyro {
  bool enabled = false;
  JsmResponse jsm_response;
  std::optional<RightStickCurve> right_stick_curve;
  GyroOutput output = GyroOutput::mouse;
  std::string activation = "always";
  GyroActivationMode activation_mode = GyroActivationMode::hold;
  float activation_threshold = 0.2f;
  std::optional<std::string> pause_input;
  float counts_per_degree = 40.0f;
  float stick_full_scale_dps = 360.0f;
  float sensitivity = 1.0f;
  float vertical_ratio = 1.0f;
  bool invert_y = false;
  TimestampSource timestamp_source = TimestampSource::host;
  float smoothing_ms = 0.0f;
  float noise_threshold = 0.0f;
  GyroAcceleration acceleration;
  ImuFilter ds4_imu_filter;
  MotionConfig motion;
  bool operator==(const Gyro&) const = default;
};

// The 72 per-direction travel scales of a stick, all 1.0.
std::vector<float> default_stick_radial();

struct InputConfig {
  std::optional<float> deadzone_left;
  std::optional<float> deadzone_right;
  StickDirections lstick_directions = StickDirections::axis_threshold;
  StickDirections rstick_directions = StickDirections::axis_threshold;
  std::optional<float> lstick_overlap_degrees;
  std::optional<float> rstick_overlap_degrees;
  FloatPair lstick_center{0.0f, 0.0f};
  FloatPair rstick_center{0.0f, 0.0f};
  std::vector<float> lstick_radial = default_stick_radial();
  std::vector<float> rstick_radial = default_stick_radial();
  float ltrig_min = 0.0f;
  float ltrig_max = 1.0f;
  float rtrig_min = 0.0f;
  float rtrig_max = 1.0f;
  bool digital_triggers = false;
  float ltrig_digital_threshold = 0.1f;
  float rtrig_digital_threshold = 0.1f;
  float trig_hysteresis = 0.02f;
  float trig_debounce_ms = 4.0f;
  bool operator==(const InputConfig&) const = default;
};

struct StickMouse {
  bool enabled = false;
  std::string stick = "right";
  float speed = 1200.0f;
  float deadzone = 0.15f;
  float exponent = 1.6f;
  std::optional<std::vector<FloatPair>> response_points;
  CurveModel response_model = CurveModel::points;
  std::vector<FloatPair> response_bezier;
  bool operator==(const StickMouse&) const = default;
};

struct StickZones {
  float left_outer = 0.85f;
  float right_outer = 0.85f;
  float hysteresis = 0.05f;
  bool operator==(const StickZones&) const = default;
};

struct TriggerStagesConfig {
  JsmTriggerMode left_mode;
  JsmTriggerMode right_mode;
  float soft_threshold = 0.25f;
  float skip_delay_ms = 150.0f;
  bool operator==(const TriggerStagesConfig&) const = default;
};

struct TouchpadConfig {
  bool enabled = false;
  bool passthrough = false;
  float pointer_speed = 1.0f;
  float scroll_speed = 1.0f;
  bool natural_scroll = true;
  bool operator==(const TouchpadConfig&) const = default;
};

struct FeedbackConfig {
  bool rumble_enabled = true;
  float rumble_gain = 1.0f;
  bool lightbar_enabled = true;
  bool audio_haptics_enabled = false;
  float audio_haptics_gain = 1.0f;
  bool dualsense_triggers = false;
  bool dualsense_speaker = false;
  bool dualsense_bt_haptics = false;
  bool operator==(const FeedbackConfig&) const = default;
};

// Per-device IMU calibration (run configuration and settings; not part of the profile file).
struct SensorCalibration {
  std::array<float, 3> accel_offset{0.0f, 0.0f, 0.0f};
  std::array<float, 3> accel_scale{1.0f, 1.0f, 1.0f};
  std::array<float, 3> gyro_sign{1.0f, 1.0f, 1.0f};
  std::array<float, 3> accel_sign{1.0f, 1.0f, 1.0f};
  // A 3 x 3 rotation, row by row.
  std::array<float, 9> mounting{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  float gyro_noise_dps = 0.0f;
  float accel_noise_g = 0.0f;
  // Six-face readings: for X, Y, Z the positive-face-up and negative-face-up reading.
  std::array<std::array<std::optional<float>, 2>, 3> accel_faces{};
  bool operator==(const SensorCalibration&) const = default;
};

struct Profile {
  std::uint32_t schema_version = 1;
  std::string name;
  GamepadTarget virtual_gamepad = GamepadTarget::none;
  std::optional<std::vector<GamepadBinding>> gamepad_bindings;
  float stick_deadzone = 0.12f;
  InputConfig input;
  FeedbackConfig feedback;
  TouchpadConfig touchpad;
  StickMouse stick_mouse;
  Gyro gyro;
  std::vector<Action> actions;
  TriggerStagesConfig trigger_stages;
  StickZones stick_zones;
  std::optional<std::uint32_t> stick_rebound_ms;
  std::vector<Layer> layers;
  std::optional<std::string> layer_reset_input;
  bool operator==(const Profile&) const = default;
};

// The pass-through bindings a profile gets when it names a virtual gamepad and binds nothing:
// every button, stick and trigger to itself, plus the touchpad click for DualShock 4 and
// DualSense. None for GamepadTarget::none.
std::vector<GamepadBinding> default_gamepad_bindings(GamepadTarget target);

}  // namespace pivora::records
