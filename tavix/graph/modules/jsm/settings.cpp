/*
 * Maps setting names to keys through one hand-written table that is the single source for
 * everything else here. At compile time the table is turned into a plain list of names, a copy
 * ordered by name length, and an index of where each length begins in that copy. A lookup rejects
 * overlong input, folds the text to upper case in a stack buffer, then scans the slice for its
 * length and returns a copy of the matching key. Nothing is mutable and nothing has to be
 * initialised first, so calls can come in any order.
 */
#include "tavix/graph/modules/jsm/settings.h"

#include <cstddef>

namespace tavix::graph::jsm {

namespace {

using G = JsmSettingGroup;

struct NameEntry {
  std::string_view name;
  // The variant tells apart names that share a group and index, and its meaning depends on the
  // index. For Sticks index 5 it is 0 for the left name, 1 for the right and 2 for the name
  // without a side; for VirtualSticks index 0 it is 0 for outer and 1 for inner.
  JsmSettingKey key;
};

// These texts are views of string literals, which live for the whole program, so a key can be
// copied and kept without owning its text. This one is shared by six rows, so any rewording has to
// read correctly for all of them.
constexpr std::string_view kHybridAimText =
    "HYBRID_AIM blends a stick and the gyro through one shared aim state this module      "
    "doesn't keep yet; here the two aim independently";
constexpr std::string_view kAbsoluteMouseText =
    "placing the pointer outright needs an absolute mouse pin, which the bus doesn't have yet";
constexpr std::string_view kConnectText = "Tavix tracks connected controllers itself";
constexpr std::string_view kCalibrateText = "the device card owns calibration in Tavix";
constexpr std::string_view kAutoloadText = "Tavix loads profiles its own way";
constexpr std::string_view kOsSpeedText =
    "our mouse output doesn't go through the OS pointer speed";
constexpr std::string_view kWindowText = "a JSM window setting";
// Adjacent literals are joined with nothing between them, so each piece has to carry its own space
// at the break. The advice names GYRO_OFF, which is itself a row of the table.
constexpr std::string_view kGyroDevicesText =
    "it exists because JSM grabs every pad it can see; this module is handed one device by the "
    "patch and cannot see a VID or PID. Don't wire that pad in, or use GYRO_OFF";
constexpr std::string_view kJoyconText = "Tavix treats each Joy-Con as its own device";
constexpr std::string_view kDirectoryText = "configs live in this module's tabs, not in a folder";
// Four rows share this text, the offset and the range of each trigger, so it speaks of travel in
// general and not of one setting.
constexpr std::string_view kTriggerTravelText =
    "trigger travel is measured by the device card; effect zones here are fractions of it, so "
    "there is nothing to declare";
constexpr std::string_view kTelemetryText =
    "the fork opens a socket so its separate GUI can draw the live curve; the editor here is the "
    "GUI";
constexpr std::string_view kTickText = "Tavix's engine sets its own tick rate, in Settings";
constexpr std::string_view kVirtualControllerText =
    "wire a virtual pad downstream of this module instead";

// Builds one table row. The defaults suit a name that has its index to itself and needs no
// explanation; the Approximate and NoEffect rows pass a text, and to do so they must spell out
// variant 0 first.
constexpr NameEntry e(std::string_view name, G group, int index, int variant = 0,
                      std::string_view text = {}) {
  // The casts are needed because braces refuse an implicit narrowing from int. They also hide a
  // value that doesn't fit, so index and variant must stay within 0 to 255.
  return {name,
          {group, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(variant), text}};
}

// Names must be in upper case, since the lookup folds its input before comparing and a lower-case
// letter here could never match. An index is written out and is not the row's position:
// VirtualSticks has no 3 and MotionAndTouch no 7, so inserting or moving a row must not renumber
// the others. Midi indexes 0 to 13 follow the order of JsmMidiSettings::sources.
constexpr NameEntry kTable[] = {
    e("HOLD_PRESS_TIME", G::Timing, 0),
    e("TURBO_PERIOD", G::Timing, 1),
    e("SIM_PRESS_WINDOW", G::Timing, 2),
    e("DBL_PRESS_WINDOW", G::Timing, 3),

    e("TRIGGER_THRESHOLD", G::Sticks, 0),
    e("TRIGGER_SKIP_DELAY", G::Sticks, 1),
    e("ZL_MODE", G::Sticks, 2, 0),
    e("ZR_MODE", G::Sticks, 2, 1),
    e("LEFT_STICK_MODE", G::Sticks, 3, 0),
    e("RIGHT_STICK_MODE", G::Sticks, 3, 1),
    e("LEFT_RING_MODE", G::Sticks, 4, 0),
    e("RIGHT_RING_MODE", G::Sticks, 4, 1),
    e("LEFT_STICK_DEADZONE_INNER", G::Sticks, 5, 0),
    e("RIGHT_STICK_DEADZONE_INNER", G::Sticks, 5, 1),
    e("STICK_DEADZONE_INNER", G::Sticks, 5, 2),
    e("LEFT_STICK_DEADZONE_OUTER", G::Sticks, 6, 0),
    e("RIGHT_STICK_DEADZONE_OUTER", G::Sticks, 6, 1),
    e("STICK_DEADZONE_OUTER", G::Sticks, 6, 2),
    e("LEFT_STICK_AXIS", G::Sticks, 7, 0),
    e("RIGHT_STICK_AXIS", G::Sticks, 7, 1),
    e("SCROLL_SENS", G::Sticks, 8),
    e("CONTROLLER_ORIENTATION", G::Sticks, 9),

    e("GYRO_SENS", G::Gyro, 0),
    e("MIN_GYRO_SENS", G::Gyro, 1),
    e("MAX_GYRO_SENS", G::Gyro, 2),
    e("MIN_GYRO_THRESHOLD", G::Gyro, 3),
    e("MAX_GYRO_THRESHOLD", G::Gyro, 4),
    e("GYRO_AXIS_X", G::Gyro, 5, 0),
    e("GYRO_AXIS_Y", G::Gyro, 5, 1),
    e("STICK_AXIS_X", G::Gyro, 6, 0),
    e("STICK_AXIS_Y", G::Gyro, 6, 1),
    e("MOUSE_X_FROM_GYRO_AXIS", G::Gyro, 7, 0),
    e("MOUSE_Y_FROM_GYRO_AXIS", G::Gyro, 7, 1),
    e("GYRO_CUTOFF_SPEED", G::Gyro, 8),
    e("GYRO_CUTOFF_RECOVERY", G::Gyro, 9),
    e("GYRO_SMOOTH_THRESHOLD", G::Gyro, 10),
    e("GYRO_SMOOTH_TIME", G::Gyro, 11),
    e("TRACKBALL_DECAY", G::Gyro, 12),
    e("REAL_WORLD_CALIBRATION", G::Gyro, 13),
    e("IN_GAME_SENS", G::Gyro, 14),
    e("GYRO_OFF", G::Gyro, 15, 0),
    e("GYRO_ON", G::Gyro, 15, 1),
    e("STICK_SENS", G::Gyro, 16),
    e("STICK_POWER", G::Gyro, 17),
    e("STICK_ACCELERATION_RATE", G::Gyro, 18),
    e("STICK_ACCELERATION_CAP", G::Gyro, 19),
    e("FLICK_TIME", G::Gyro, 20),
    e("FLICK_TIME_EXPONENT", G::Gyro, 21),
    e("FLICK_SNAP_MODE", G::Gyro, 22),
    e("FLICK_SNAP_STRENGTH", G::Gyro, 23),
    e("FLICK_DEADZONE_ANGLE", G::Gyro, 24),
    e("ROTATE_SMOOTH_OVERRIDE", G::Gyro, 25),
    e("MOUSE_RING_RADIUS", G::Gyro, 26),

    e("LEFT_STICK_UNDEADZONE_OUTER", G::VirtualSticks, 0, 0),
    e("LEFT_STICK_UNDEADZONE_INNER", G::VirtualSticks, 0, 1),
    e("RIGHT_STICK_UNDEADZONE_OUTER", G::VirtualSticks, 1, 0),
    e("RIGHT_STICK_UNDEADZONE_INNER", G::VirtualSticks, 1, 1),
    e("VIRTUAL_STICK_CALIBRATION", G::VirtualSticks, 2),
    e("LEFT_STICK_UNPOWER", G::VirtualSticks, 4, 0),
    e("RIGHT_STICK_UNPOWER", G::VirtualSticks, 4, 1),
    e("LEFT_STICK_VIRTUAL_SCALE", G::VirtualSticks, 5, 0),
    e("RIGHT_STICK_VIRTUAL_SCALE", G::VirtualSticks, 5, 1),
    e("GYRO_OUTPUT", G::VirtualSticks, 6, 0),
    e("FLICK_STICK_OUTPUT", G::VirtualSticks, 6, 1),
    e("ANGLE_TO_AXIS_DEADZONE_OUTER", G::VirtualSticks, 7, 0),
    e("ANGLE_TO_AXIS_DEADZONE_INNER", G::VirtualSticks, 7, 1),
    e("WIND_STICK_RANGE", G::VirtualSticks, 8),
    e("WIND_STICK_POWER", G::VirtualSticks, 9),
    e("UNWIND_RATE", G::VirtualSticks, 10),
    e("GYRO_STICK_ROTATION_DEADZONE", G::VirtualSticks, 11),
    e("GYRO_STICK_ROTATION_SMOOTH_TIME", G::VirtualSticks, 12),
    e("GYRO_STICK_ROTATION_MODE", G::VirtualSticks, 13),
    e("GYRO_STICK_ROTATION_RETURN_TIME", G::VirtualSticks, 14),
    e("GYRO_STICK_ROTATION_TAKEOVER", G::VirtualSticks, 15),
    e("GYRO_STICK_ROTATION_TAKEOVER_SPEED", G::VirtualSticks, 16),
    e("GYRO_STICK_ROTATION_OUTER", G::VirtualSticks, 17),

    e("MOTION_DEADZONE_OUTER", G::MotionAndTouch, 0),
    e("MOTION_DEADZONE_INNER", G::MotionAndTouch, 1),
    e("GYRO_SPACE", G::MotionAndTouch, 2),
    e("LEAN_THRESHOLD", G::MotionAndTouch, 3),
    e("LOCAL_AXIS_OFFSET", G::MotionAndTouch, 4),
    e("MOTION_STICK_MODE", G::MotionAndTouch, 5),
    e("MOTION_RING_MODE", G::MotionAndTouch, 6),
    e("MOTION_STICK_AXIS", G::MotionAndTouch, 8),
    e("TOUCHPAD_MODE", G::MotionAndTouch, 9),
    e("GRID_SIZE", G::MotionAndTouch, 10),
    e("TOUCHPAD_SENS", G::MotionAndTouch, 11),
    e("TOUCHPAD_DUAL_STAGE_MODE", G::MotionAndTouch, 12),
    e("TOUCH_STICK_MODE", G::MotionAndTouch, 13),
    e("TOUCH_RING_MODE", G::MotionAndTouch, 14),
    e("TOUCH_STICK_RADIUS", G::MotionAndTouch, 15),
    e("TOUCH_DEADZONE_INNER", G::MotionAndTouch, 16),
    e("TOUCH_STICK_AXIS", G::MotionAndTouch, 17),

    e("LEFT_TRIGGER_EFFECT", G::Feedback, 0),
    e("RIGHT_TRIGGER_EFFECT", G::Feedback, 1),
    e("RUMBLE", G::Feedback, 2),
    e("LIGHT_BAR", G::Feedback, 3),
    e("ADAPTIVE_TRIGGER", G::Feedback, 4),

    e("ACCEL_CURVE", G::Accel, 0),
    e("ACCEL_NATURAL_VHALF", G::Accel, 1),
    e("ACCEL_POWER_VREF", G::Accel, 2),
    e("ACCEL_POWER_EXPONENT", G::Accel, 3),
    e("ACCEL_SIGMOID_MID", G::Accel, 4),
    e("ACCEL_SIGMOID_WIDTH", G::Accel, 5),
    e("ACCEL_JUMP_TAU", G::Accel, 6),
    e("GYRO_SMOOTHING_DECAY", G::Accel, 7),
    e("ONE_EURO_MIN_CUTOFF", G::Accel, 8),
    e("ONE_EURO_SPEED_COEFF", G::Accel, 9),
    e("GYRO_ANGLE_SNAP", G::Accel, 10),
    e("GYRO_ANGLE_SNAP_EASE", G::Accel, 11),
    e("DECEL_BRAKE_STRENGTH", G::Accel, 12),
    e("DECEL_BRAKE_THRESHOLD", G::Accel, 13),
    e("ROLL_CONTRIBUTION", G::Accel, 14),

    e("LEFT_MIDI_X", G::Midi, 0),
    e("LEFT_MIDI_Y", G::Midi, 1),
    e("RIGHT_MIDI_X", G::Midi, 2),
    e("RIGHT_MIDI_Y", G::Midi, 3),
    e("MOTION_MIDI_X", G::Midi, 4),
    e("MOTION_MIDI_Y", G::Midi, 5),
    e("TOUCH_MIDI_X", G::Midi, 6),
    e("TOUCH_MIDI_Y", G::Midi, 7),
    e("GYRO_MIDI_X", G::Midi, 8),
    e("GYRO_MIDI_Y", G::Midi, 9),
    e("GYRO_MIDI_Z", G::Midi, 10),
    e("ACCEL_MIDI_X", G::Midi, 11),
    e("ACCEL_MIDI_Y", G::Midi, 12),
    e("ACCEL_MIDI_Z", G::Midi, 13),
    e("MIDI_CHANNEL", G::Midi, 14),
    e("MIDI_IN_CHANNEL", G::Midi, 15),
    e("MIDI_VELOCITY", G::Midi, 16),
    e("MIDI_IN_THRESHOLD", G::Midi, 17),
    e("GYRO_MIDI_SCALE", G::Midi, 18),
    e("ACCEL_MIDI_SCALE", G::Midi, 19),

    e("MOUSELIKE_FACTOR", G::Approximate, 0, 0, kHybridAimText),
    e("STICKLIKE_FACTOR", G::Approximate, 1, 0, kHybridAimText),
    e("EDGE_PUSH_IS_ACTIVE", G::Approximate, 2, 0, kHybridAimText),
    e("RETURN_DEADZONE_IS_ACTIVE", G::Approximate, 3, 0, kHybridAimText),
    e("RETURN_DEADZONE_ANGLE", G::Approximate, 4, 0, kHybridAimText),
    e("RETURN_DEADZONE_ANGLE_CUTOFF", G::Approximate, 5, 0, kHybridAimText),
    e("SCREEN_RESOLUTION_X", G::Approximate, 6, 0, kAbsoluteMouseText),
    e("SCREEN_RESOLUTION_Y", G::Approximate, 7, 0, kAbsoluteMouseText),

    e("AUTOCONNECT", G::NoEffect, 0, 0, kConnectText),
    e("AUTO_CALIBRATE_GYRO", G::NoEffect, 1, 0, kCalibrateText),
    e("AUTOLOAD", G::NoEffect, 2, 0, kAutoloadText),
    e("COUNTER_OS_MOUSE_SPEED", G::NoEffect, 3, 0, kOsSpeedText),
    e("IGNORE_OS_MOUSE_SPEED", G::NoEffect, 4, 0, kOsSpeedText),
    e("HIDE_MINIMIZED", G::NoEffect, 5, 0, kWindowText),
    e("IGNORE_GYRO_DEVICES", G::NoEffect, 6, 0, kGyroDevicesText),
    e("JOYCON_GYRO_MASK", G::NoEffect, 7, 0, kJoyconText),
    e("JOYCON_MOTION_MASK", G::NoEffect, 8, 0, kJoyconText),
    e("JSM_DIRECTORY", G::NoEffect, 9, 0, kDirectoryText),
    e("LEFT_TRIGGER_OFFSET", G::NoEffect, 10, 0, kTriggerTravelText),
    e("RIGHT_TRIGGER_OFFSET", G::NoEffect, 11, 0, kTriggerTravelText),
    e("LEFT_TRIGGER_RANGE", G::NoEffect, 12, 0, kTriggerTravelText),
    e("RIGHT_TRIGGER_RANGE", G::NoEffect, 13, 0, kTriggerTravelText),
    e("TELEMETRY_ENABLED", G::NoEffect, 14, 0, kTelemetryText),
    e("TELEMETRY_PORT", G::NoEffect, 15, 0, kTelemetryText),
    e("TICK_TIME", G::NoEffect, 16, 0, kTickText),
    e("VIRTUAL_CONTROLLER", G::NoEffect, 17, 0, kVirtualControllerText),
};

constexpr std::size_t kNameCount = std::size(kTable);
// Length of the longest name, GYRO_STICK_ROTATION_TAKEOVER_SPEED. It sizes the lookup's buffer and
// the length index, so it has to change together with the table.
constexpr std::size_t kMaxNameLength = 34;

// A separate array because a span of names needs them next to each other, while the table has a
// key between one name and the next.
constexpr std::array<std::string_view, kNameCount> kSettingsNames = [] {
  std::array<std::string_view, kNameCount> names{};
  for (std::size_t i = 0; i < kNameCount; ++i) names[i] = kTable[i].name;
  return names;
}();

// The table sorted by name length, and for each length the first position of its names, so a
// name is compared only with the few names of its own length.
constexpr std::array<NameEntry, kNameCount> kByLength = [] {
  std::array<NameEntry, kNameCount> sorted{};
  std::size_t n = 0;
  // One pass over the table per length keeps names of equal length in table order. The repeated
  // passes happen during compilation and cost nothing at run time.
  for (std::size_t len = 0; len <= kMaxNameLength; ++len) {
    for (const NameEntry& entry : kTable) {
      // Each row matches at most one length, so n can't run past the array. A name longer than
      // kMaxNameLength would match none and leave an empty entry at the end.
      if (entry.name.size() == len) sorted[n++] = entry;
    }
  }
  return sorted;
}();

// Entry len is the position of the first name with at least len characters, so the names of length
// len lie from entry len up to entry len + 1. With one name of 6 characters and three of 7,
// entries 6, 7 and 8 are 0, 1 and 4. A length that no name has gets two equal entries, an empty
// slice. The extra last entry equals kNameCount and closes the slice of the longest names.
constexpr std::array<std::uint8_t, kMaxNameLength + 2> kLengthStart = [] {
  std::array<std::uint8_t, kMaxNameLength + 2> start{};
  for (std::size_t len = 0; len <= kMaxNameLength + 1; ++len) {
    std::size_t i = 0;
    while (i < kNameCount && kByLength[i].name.size() < len) ++i;
    // The narrowing keeps every position only while the table has at most 255 rows.
    start[len] = static_cast<std::uint8_t>(i);
  }
  return start;
}();

// Adding or removing a row stops the build until this number is updated too.
static_assert(kNameCount == 159);
// Fails both when a name is longer than the limit, because the last entry is then empty, and when
// the limit is larger than the longest name.
static_assert(kByLength.back().name.size() == kMaxNameLength);

}  // namespace

// The name must arrive already trimmed: a leading space makes " GYRO_ON" 8 characters long, and it
// matches nothing. The argument is read only during the call, and the returned key doesn't refer
// to it.
std::optional<JsmSettingKey> classify_jsm_setting(std::string_view name) {
  // This check has to come first, as it bounds both the writes to the buffer and the reads from
  // kLengthStart below.
  if (name.size() > kMaxNameLength) return std::nullopt;
  // Left uninitialised, since only the first name.size() characters are written and later read.
  char upper[kMaxNameLength];
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Folds a to z by hand, so the result doesn't depend on the locale; digits, underscores and
    // bytes outside ASCII pass through unchanged.
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
  }
  const std::string_view text(upper, name.size());
  // For "gyro_on", 7 characters, the slice is positions 1 to 3: ZL_MODE, ZR_MODE and GYRO_ON. The
  // third matches and gives group Gyro, index 15, variant 1. An empty name gets the slice from 0
  // to 0, so the loop doesn't run and the result is empty.
  for (std::size_t i = kLengthStart[name.size()]; i < kLengthStart[name.size() + 1]; ++i) {
    if (kByLength[i].name == text) return kByLength[i].key;
  }
  return std::nullopt;
}

std::span<const std::string_view> jsm_setting_names() {
  // The span refers to a constant with static storage, so callers may keep it for as long as the
  // program runs.
  return kSettingsNames;
}

}  // namespace tavix::graph::jsm
