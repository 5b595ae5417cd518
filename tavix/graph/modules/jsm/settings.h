// What the NAME = value lines of a JoyShockMapper tab can change: the nine setting records with
// their defaults, and the recognition of setting names. Settings are plain values, copied freely
// (a tab's settings, a per-tick copy with the tick's overrides), so every record is trivially
// copyable and its texts are static.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "tavix/graph/modules/jsm/feedback.h"
#include "tavix/graph/modules/jsm/midi.h"
#include "tavix/graph/modules/jsm/names.h"

namespace tavix::graph::jsm {

struct JsmPair {
  float x = 0.0f;
  float y = 0.0f;
  friend constexpr bool operator==(const JsmPair&, const JsmPair&) = default;
};

struct JsmTimingSettings {  // seconds (written in milliseconds)
  float hold_press_time = 0.15f;
  float turbo_period = 0.08f;
  float sim_press_window = 0.05f;
  float dbl_press_window = 0.15f;
  friend constexpr bool operator==(const JsmTimingSettings&, const JsmTimingSettings&) = default;
};

// Dual-stage trigger modes, in the order of the profile's trigger modes.
enum class JsmTriggerModeCode : std::uint8_t {
  NoFull = 0,
  NoSkip = 1,
  NoSkipExclusive = 2,
  MustSkip = 3,
  MaySkip = 4,
  MustSkipR = 5,
  MaySkipR = 6,
  Pad = 7,  // the pull goes straight to a virtual pad trigger
};

struct JsmTriggerMode {
  JsmTriggerModeCode code = JsmTriggerModeCode::NoFull;
  std::uint8_t pad = 0;  // for Pad: 0 the left trigger output, 1 the right one

  static constexpr JsmTriggerMode of(JsmTriggerModeCode c) { return {c, 0}; }
  static constexpr JsmTriggerMode pad_of(std::uint8_t n) { return {JsmTriggerModeCode::Pad, n}; }
  friend constexpr bool operator==(const JsmTriggerMode& a, const JsmTriggerMode& b) {
    return a.code == b.code && (a.code != JsmTriggerModeCode::Pad || a.pad == b.pad);
  }
};

enum class JsmStickModeCode : std::uint8_t {
  NoMouse = 0,
  ScrollWheel = 1,
  Aim = 2,
  Flick = 3,
  FlickOnly = 4,
  RotateOnly = 5,
  MouseArea = 6,
  Stick = 7,        // a virtual pad stick, side in the payload
  AngleToAxis = 8,  // side and axis in the payload
  Wind = 9,         // side in the payload
  Steer = 10,       // side in the payload (motion stick only)
  Midi = 11,
  Approximated = 12,  // MOUSE_RING and HYBRID_AIM, which cannot be placed exactly
  // The stick waits for rest after a chord that chose its mode was released. Only a tick's copy
  // of the settings holds it, never a tab's settings.
  Latched = 13,
};

struct JsmStickMode {
  JsmStickModeCode code = JsmStickModeCode::NoMouse;
  std::uint8_t side = 0;  // codes 7 to 10: 0 left, 1 right
  std::uint8_t axis = 0;  // code 8: 1 X, 0 Y

  static constexpr JsmStickMode of(JsmStickModeCode c, std::uint8_t side = 0,
                                   std::uint8_t axis = 0) {
    return {c, side, axis};
  }
  static constexpr bool has_side(JsmStickModeCode c) {
    return c >= JsmStickModeCode::Stick && c <= JsmStickModeCode::Steer;
  }
  friend constexpr bool operator==(const JsmStickMode& a, const JsmStickMode& b) {
    return a.code == b.code && (!has_side(a.code) || a.side == b.side) &&
           (a.code != JsmStickModeCode::AngleToAxis || a.axis == b.axis);
  }
};

inline constexpr std::uint8_t kRingInner = 0;
inline constexpr std::uint8_t kRingOuter = 1;

struct JsmStickConfig {
  float deadzone_inner = 0.15f;  // fraction of the stick's reach
  float deadzone_outer = 0.1f;   // fraction measured from the edge
  std::uint8_t invert_x = 0;
  std::uint8_t invert_y = 0;
  float scroll_sens = 30.0f;  // degrees per scroll notch
  JsmStickMode mode;
  std::uint8_t ring_mode = kRingOuter;
  friend constexpr bool operator==(const JsmStickConfig&, const JsmStickConfig&) = default;

  static constexpr JsmStickConfig with_deadzones(float inner, float outer) {
    JsmStickConfig c;
    c.deadzone_inner = inner;
    c.deadzone_outer = outer;
    return c;
  }
};

enum class JsmOrientation : std::uint8_t { Forward = 0, Left = 1, Right = 2, Backward = 3 };

struct JsmStickSettings {
  float trigger_threshold = 0.0f;
  float trigger_skip_delay = 0.15f;  // seconds
  JsmTriggerMode zl_mode;
  JsmTriggerMode zr_mode;
  JsmStickConfig left_stick;
  JsmStickConfig right_stick;
  JsmStickConfig motion_stick = JsmStickConfig::with_deadzones(15.0f / 180.0f, 0.25f);
  JsmStickConfig touch_stick = JsmStickConfig::with_deadzones(0.3f, 0.0f);
  JsmTriggerMode touchpad_dual_stage_mode = JsmTriggerMode::of(JsmTriggerModeCode::NoSkip);
  JsmOrientation controller_orientation = JsmOrientation::Forward;
  friend constexpr bool operator==(const JsmStickSettings&, const JsmStickSettings&) = default;
};

// What the gyro button reads: a binding target, a stick's engagement, or nothing.
struct JsmGyroButton {
  enum class Kind : std::uint8_t { Target = 0, LeftStick = 1, RightStick = 2, None = 3 };
  Kind kind = Kind::None;
  JsmTarget target;  // Kind::Target

  friend constexpr bool operator==(const JsmGyroButton& a, const JsmGyroButton& b) {
    return a.kind == b.kind && (a.kind != Kind::Target || JsmTarget::eq(a.target, b.target));
  }
};

enum class JsmGyroButtonMode : std::uint8_t { GyroOff = 0, GyroOn = 1 };

struct JsmGyroButtonSetting {
  JsmGyroButton button;
  JsmGyroButtonMode mode = JsmGyroButtonMode::GyroOff;
  friend constexpr bool operator==(const JsmGyroButtonSetting& a, const JsmGyroButtonSetting& b) {
    return a.mode == b.mode && a.button == b.button;
  }
};

enum class JsmFlickSnapMode : std::uint8_t { None = 0, Four = 1, Eight = 2 };

struct JsmGyroSettings {
  float min_gyro_threshold = 0.0f;  // degrees per second
  float max_gyro_threshold = 0.0f;
  float gyro_axis_x = 1.0f;  // +1 STANDARD, -1 INVERTED
  float gyro_axis_y = 1.0f;
  float stick_axis_x = 1.0f;
  float stick_axis_y = 1.0f;
  float gyro_cutoff_speed = 0.0f;
  float gyro_cutoff_recovery = 0.0f;
  float gyro_smooth_threshold = 0.0f;
  float gyro_smooth_time = 0.125f;       // seconds
  float trackball_decay = 1.0f;          // halvings per second
  float real_world_calibration = 40.0f;  // mouse counts per degree
  float in_game_sens = 1.0f;
  float stick_power = 1.0f;
  float stick_acceleration_rate = 0.0f;
  float stick_acceleration_cap = 1000000.0f;
  float flick_time = 0.1f;  // seconds
  float flick_time_exponent = 0.0f;
  float flick_snap_strength = 1.0f;
  float flick_deadzone_angle = 0.0f;
  float rotate_smooth_override = -1.0f;  // below 0: not set
  float mouse_ring_radius = 128.0f;
  JsmPair min_gyro_sens;
  JsmPair max_gyro_sens;
  // Flags for the gyro axes X, Y and Z; at most one is set (none for NONE).
  std::array<std::uint8_t, 3> mouse_x_from_gyro{0, 1, 0};
  std::array<std::uint8_t, 3> mouse_y_from_gyro{1, 0, 0};
  std::optional<JsmGyroButtonSetting> gyro_button;
  JsmPair stick_sens{360.0f, 360.0f};
  JsmFlickSnapMode flick_snap_mode = JsmFlickSnapMode::None;
  friend constexpr bool operator==(const JsmGyroSettings&, const JsmGyroSettings&) = default;
};

enum class JsmGyroOutput : std::uint8_t {
  Mouse = 0,
  LeftStick = 1,
  RightStick = 2,
  PsMotion = 3,
  Midi = 4,
  LeftStickRotation = 5,
  RightStickRotation = 6,
};

struct JsmVirtualStickSide {
  float undeadzone_inner = 0.0f;  // fractions of stick travel
  float undeadzone_outer = 0.0f;
  float unpower = 0.0f;  // exponent; 0 is no power
  float virtual_scale = 1.0f;
  friend constexpr bool operator==(const JsmVirtualStickSide&,
                                   const JsmVirtualStickSide&) = default;
};

struct JsmVirtualStickSettings {
  JsmVirtualStickSide left;
  JsmVirtualStickSide right;
  float virtual_stick_calibration = 360.0f;   // degrees per second at full deflection
  float angle_to_axis_deadzone_inner = 0.0f;  // degrees
  float angle_to_axis_deadzone_outer = 10.0f;
  float wind_stick_range = 900.0f;  // degrees
  float wind_stick_power = 1.0f;
  float unwind_rate = 1800.0f;  // degrees per second
  float rotation_deadzone = 0.2f;
  float rotation_smooth_time = 0.0f;
  float rotation_return_time = 0.25f;
  float rotation_takeover_speed = 10.0f;
  float rotation_outer = 0.9f;
  JsmGyroOutput gyro_output = JsmGyroOutput::Mouse;
  JsmGyroOutput flick_stick_output = JsmGyroOutput::Mouse;  // MOUSE, sticks or PS_MOTION
  std::uint8_t rotation_relative = 0;                       // 0 ABSOLUTE, 1 RELATIVE
  std::uint8_t rotation_takeover = 0;
  friend constexpr bool operator==(const JsmVirtualStickSettings&,
                                   const JsmVirtualStickSettings&) = default;
};

enum class JsmGyroSpace : std::uint8_t {
  Local = 0,
  PlayerTurn = 1,
  PlayerLean = 2,
  WorldTurn = 3,
  WorldLean = 4,
  YawPlusRoll = 5,
};

struct JsmMotionSettings {
  float lean_threshold = 15.0f;    // degrees
  float local_axis_offset = 0.0f;  // degrees of pitch
  JsmGyroSpace gyro_space = JsmGyroSpace::Local;
  friend constexpr bool operator==(const JsmMotionSettings&, const JsmMotionSettings&) = default;
};

enum class JsmTouchpadMode : std::uint8_t {
  GridAndStick = 0,
  Mouse = 1,
  PsTouchpad = 2,
  Midi = 3,
};

struct JsmTouchSettings {
  JsmPair touchpad_sens{1.0f, 1.0f};
  float touch_stick_radius = 300.0f;  // touchpad points
  std::uint8_t grid_columns = 2;
  std::uint8_t grid_rows = 1;
  JsmTouchpadMode touchpad_mode = JsmTouchpadMode::GridAndStick;
  friend constexpr bool operator==(const JsmTouchSettings&, const JsmTouchSettings&) = default;
};

struct JsmFeedbackSettings {
  std::uint8_t rumble = 1;
  std::uint8_t adaptive_trigger = 1;
  JsmTriggerEffect left_trigger_effect;
  JsmTriggerEffect right_trigger_effect;
  std::array<std::uint8_t, 3> light_bar{255, 255, 255};  // red, green, blue
  friend constexpr bool operator==(const JsmFeedbackSettings&,
                                   const JsmFeedbackSettings&) = default;
};

enum class JsmAccelCurveKind : std::uint8_t {
  Linear = 0,
  Natural = 1,
  Power = 2,
  Quadratic = 3,
  Sigmoid = 4,
  Jump = 5,
};

struct JsmAccelSettings {
  float natural_vhalf = 200.0f;
  float power_vref = 0.01f;
  float power_exponent = 0.5f;
  float sigmoid_mid = 20.0f;
  float sigmoid_width = 8.0f;
  float jump_tau = 1.5f;
  std::uint8_t smoothing_decay = 0;
  float one_euro_min_cutoff = 6.0f;  // Hz
  float one_euro_speed_coeff = 0.3f;
  std::uint8_t one_euro_filter = 0;
  float angle_snap = 0.0f;  // degrees
  std::uint8_t angle_snap_ease = 0;
  float decel_brake_strength = 0.0f;
  float decel_brake_threshold = 25.0f;  // degrees per second
  float roll_contribution = 0.0f;       // percent
  JsmAccelCurveKind accel_curve = JsmAccelCurveKind::Linear;
  friend constexpr bool operator==(const JsmAccelSettings&, const JsmAccelSettings&) = default;
};

inline constexpr std::size_t kJsmMidiSourceCount = 14;

struct JsmMidiSettings {
  float midi_in_threshold = 0.5f;
  float gyro_midi_scale = 360.0f;  // degrees per second
  float accel_midi_scale = 2.0f;   // g
  // LEFT_MIDI_X, LEFT_MIDI_Y, RIGHT_MIDI_X, RIGHT_MIDI_Y, MOTION_MIDI_X, MOTION_MIDI_Y,
  // TOUCH_MIDI_X, TOUCH_MIDI_Y, GYRO_MIDI_X, GYRO_MIDI_Y, GYRO_MIDI_Z, ACCEL_MIDI_X,
  // ACCEL_MIDI_Y, ACCEL_MIDI_Z; unset entries are NONE.
  std::array<JsmMidiName, kJsmMidiSourceCount> sources = [] {
    std::array<JsmMidiName, kJsmMidiSourceCount> a{};
    a.fill(JsmMidiName::unset());
    return a;
  }();
  std::uint8_t midi_channel = 1;
  std::uint8_t midi_velocity = 100;
  std::optional<std::uint8_t> midi_in_channel;  // unset: any channel
  friend constexpr bool operator==(const JsmMidiSettings&, const JsmMidiSettings&) = default;
};

// Equality compares numbers as numbers (a NaN equals nothing, -0 equals +0), mode payloads only
// where the mode carries them, and gyro buttons by mode, then target.
struct JsmSettings {
  JsmTimingSettings timing;
  JsmStickSettings sticks;
  JsmGyroSettings gyro;
  JsmVirtualStickSettings virtual_sticks;
  JsmMotionSettings motion;
  JsmTouchSettings touch;
  JsmFeedbackSettings feedback;
  JsmAccelSettings accel;
  JsmMidiSettings midi;
  friend constexpr bool operator==(const JsmSettings&, const JsmSettings&) = default;
};

static_assert(std::is_trivially_copyable_v<JsmSettings>);

enum class JsmSettingGroup : std::uint8_t {
  Timing = 0,
  Sticks = 1,
  Gyro = 2,
  VirtualSticks = 3,
  MotionAndTouch = 4,
  Feedback = 5,
  Accel = 6,
  Midi = 7,
  Approximate = 8,  // recognised only to say that they act approximately
  NoEffect = 9,     // recognised only to say that they do nothing here
};

// What a setting name resolves to. `text` explains groups 8 and 9 and is empty otherwise.
struct JsmSettingKey {
  JsmSettingGroup group = JsmSettingGroup::Timing;
  std::uint8_t index = 0;
  std::uint8_t variant = 0;
  std::string_view text;
  friend constexpr bool operator==(const JsmSettingKey&, const JsmSettingKey&) = default;
};

// The key of a setting name, compared without regard to ASCII letter case; nothing when the
// text is not a setting name. Allocates nothing.
std::optional<JsmSettingKey> classify_jsm_setting(std::string_view name);

// Every setting name in upper case, in table order (for tests and diagnostics).
std::span<const std::string_view> jsm_setting_names();

}  // namespace tavix::graph::jsm
