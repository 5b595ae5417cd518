/*
 * Table-driven checks of how one setting line, a name and a raw text value, turns into changes in
 * a settings struct, a status, a message and a list of notes. Most rows pass through one shared
 * checker, which applies the line in a reporting form and in a quiet form and compares the whole
 * struct, so a stray write to an unrelated field fails too. Rows start from a copy of the default
 * settings unless a base is passed in; those bases exist because some notes depend on what was set
 * earlier. The last tests cover the step before the setting reader, where a port name typed after
 * `@` is replaced by a macro id, and the token and trigger-key readers. A named port has to go
 * through that rewrite first, since the setting reader accepts the id form and refuses the plain
 * name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/modules/jsm/values.h"

namespace tavix::graph::jsm {
namespace {

using Status = JsmLineStatus;
using Change = void (*)(JsmSettings&);

// Notes are compared as whole strings, so these constants must match the produced text to the
// character, dashes and backticks included. They are shared because several rows expect the same
// sentence.
constexpr std::string_view kV =
    "needs a virtual pad wired downstream to reach anything; `X_` and `PS_` names are the same "
    "pin (as in JSM), so wiring decides which pad it reaches";
constexpr std::string_view kT =
    "this trigger's own bindings stop running, as in JSM — its pull goes straight to the pad. It "
    "still works as a chord for a modeshift.";
constexpr std::string_view kA =
    "as in JSM, this also stops a stick in `AIM` or `MOUSE_AREA` from moving the mouse — the "
    "whole mouse output goes quiet, not just the gyro's part";
constexpr std::string_view kC =
    "REAL_WORLD_CALIBRATION is mouse counts per DEGREE, and IN_GAME_SENS divides it. A "
    "calibration you measured in-game already includes your in-game sensitivity, so leave "
    "IN_GAME_SENS at 1 for it — setting both makes the aim exactly IN_GAME_SENS times too slow.";
constexpr std::string_view kG =
    "needs the pad's accelerometer: which way is down is worked out by watching where the pad is "
    "pulled, so it takes a moment to settle after the pad connects";
constexpr std::string_view kF =
    "from the JSM_custom_curve fork, not stock JoyShockMapper — a config using it won't load in "
    "an unmodified JSM";
constexpr std::string_view kOwn =
    "Tavix's own setting, not JoyShockMapper's — a config using it won't load in JSM or the "
    "custom-curve fork";
constexpr std::string_view kRotOut =
    "only does anything with `GYRO_OUTPUT = LEFT_STICK_ROTATION` or `RIGHT_STICK_ROTATION`";
constexpr std::string_view kDualSense =
    "only a DualSense has adaptive triggers; on any other pad this does nothing, and the pad has "
    "to be wired to this module for it to reach one";

// One expected outcome. Rows are filled by position, so the field order here is the column order
// of the tables below; inserting a field in the middle shifts the later columns.
struct Row {
  const char* name;
  const char* value;
  Status status;
  // The message of the line. The accepted rows here expect it empty; advice about an accepted
  // value goes into the notes instead.
  std::string text;
  // Order counts as well as content, because the list is compared element by element. A row
  // expecting kOwn then kRotOut fails if the two arrive swapped.
  std::vector<std::string_view> notes;
  // Left null, it demands that the settings equal the base afterwards. Rejected rows rely on this
  // to prove that a bad value leaves no partial write behind.
  Change change = nullptr;  // what an accepted value changes in the base settings
};

// Applies a row to `base` in both forms: the full form gives the status, text, notes and fields
// of the row; the quiet form leaves the same settings and status and allocates nothing.
void check(const Row& r, const JsmSettings& base = JsmSettings{}) {
  // Many rows share the assertions below, so a failure would otherwise show a line in this
  // function without telling which row caused it.
  SCOPED_TRACE(std::string(r.name) + " = " + r.value);
  const auto key = classify_jsm_setting(r.name);
  // A fatal assertion returns from this function alone, so the caller's loop goes on with the next
  // row. It also guards the dereferences of `key` further down.
  ASSERT_TRUE(key.has_value());
  JsmSettings full = base;
  const JsmLineResult result = apply_jsm_setting(r.name, r.value, *key, full);
  EXPECT_EQ(result.status, r.status);
  EXPECT_EQ(result.text, r.text);
  // The expected notes are views and the produced ones are compared as strings, so they are copied
  // into the same element type first.
  std::vector<std::string> notes(r.notes.begin(), r.notes.end());
  EXPECT_EQ(result.notes, notes);
  // The expectation is built from the same base as the call and then edited by the row. Comparing
  // whole structs catches a missing write and an extra one alike.
  JsmSettings expected = base;
  if (r.change != nullptr) r.change(expected);
  EXPECT_EQ(full, expected);

  // Starts again from the base, not from `full`. Starting from `full` would let a quiet form that
  // writes nothing pass.
  JsmSettings quiet = base;
  Status quiet_status;
  {
    // The inner block keeps the counter's life to the quiet call. The strings and notes built
    // above exist before it starts, and the comparisons that follow the block run after it is
    // gone.
    const tavix::testing::AllocationCounter allocations;
    quiet_status = apply_jsm_setting_quiet(r.name, r.value, *key, quiet);
    EXPECT_EQ(allocations.count(), 0u);
  }
  EXPECT_EQ(quiet_status, r.status);
  // Compared with the full form's result instead of `expected`, so that a failure here means the
  // two forms disagree, even when the row's own expectation is off.
  EXPECT_EQ(quiet, full);
}

TEST(JsmSettingValues, TimingAndSticks) {
  // Times are read in milliseconds and kept in seconds: `200` becomes 0.2 and `1e3` becomes 1.0.
  // Setting names match in either case. The number has to fill its word, so `200ms` is refused,
  // and an empty value gets the same kind of message as an unreadable one. Zero is a valid
  // TURBO_PERIOD.
  const Row rows[] = {
      {"HOLD_PRESS_TIME",
       "200",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.timing.hold_press_time = 0.2f; }},
      {"hold_press_time",
       "1e3",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.timing.hold_press_time = 1.0f; }},
      {"HOLD_PRESS_TIME", "-1", Status::Error, "`HOLD_PRESS_TIME` can't be negative", {}},
      {"HOLD_PRESS_TIME",
       "200ms",
       Status::Error,
       "`HOLD_PRESS_TIME` wants a number of milliseconds",
       {}},
      {"DBL_PRESS_WINDOW",
       "",
       Status::Error,
       "`DBL_PRESS_WINDOW` wants a number of milliseconds",
       {}},
      {"TURBO_PERIOD",
       "0",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.timing.turbo_period = 0; }},
      {"TRIGGER_THRESHOLD",
       "5",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.trigger_threshold = 5; }},
      {"TRIGGER_THRESHOLD",
       "x",
       Status::Error,
       "`TRIGGER_THRESHOLD` wants a number between 0 and 1, or -1 for a hair trigger",
       {}},
      {"TRIGGER_SKIP_DELAY",
       "-0.5",
       Status::Error,
       "`TRIGGER_SKIP_DELAY` wants a number of milliseconds",
       {}},
      {"STICK_DEADZONE_INNER",
       "1",
       Status::Error,
       "`STICK_DEADZONE_INNER` wants a number between 0 and 1",
       {}},
      {"STICK_DEADZONE_INNER",
       "0.999",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // A name without LEFT_ or RIGHT_ writes both thumbsticks, while the prefixed names write
         // one. The inner deadzone's upper bound is exclusive: 0.999 is kept and 1 is refused.
         // `nan` is refused with the same range message.
         s.sticks.left_stick.deadzone_inner = 0.999f;
         s.sticks.right_stick.deadzone_inner = 0.999f;
       }},
      {"RIGHT_STICK_DEADZONE_OUTER",
       "0",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.right_stick.deadzone_outer = 0; }},
      {"LEFT_STICK_DEADZONE_INNER",
       "nan",
       Status::Error,
       "`LEFT_STICK_DEADZONE_INNER` wants a number between 0 and 1",
       {}},
      {"left_stick_axis",
       "inverted",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // One word covers both axes. With two words the first is X and the second is Y, so `1 -1`
         // leaves X as it was by default and inverts Y. A bad second word, as in `1 2`, rejects
         // the line as a whole, and X is not written either.
         s.sticks.left_stick.invert_x = 1;
         s.sticks.left_stick.invert_y = 1;
       }},
      {"LEFT_STICK_AXIS",
       "1 -1",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.left_stick.invert_y = 1; }},
      {"LEFT_STICK_AXIS",
       "1 2",
       Status::Error,
       "`LEFT_STICK_AXIS` wants STANDARD or INVERTED (or 1 / -1), once or twice",
       {}},
      {"SCROLL_SENS",
       "0",
       Status::Error,
       "`SCROLL_SENS` wants a number of degrees per scroll notch",
       {}},
      {"SCROLL_SENS",
       "15",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // Like the unprefixed deadzone, this fans out to both thumbsticks. Zero is refused here,
         // although a zero outer deadzone is accepted.
         s.sticks.left_stick.scroll_sens = 15;
         s.sticks.right_stick.scroll_sens = 15;
       }},
      {"CONTROLLER_ORIENTATION",
       "backward",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.controller_orientation = JsmOrientation::Backward; }},
      {"CONTROLLER_ORIENTATION",
       "JOYCON_SIDEWAYS",
       Status::NoEffect,
       "Tavix treats each Joy-Con as its own device — say LEFT or RIGHT",
       {}},
      {"ZR_MODE",
       "PS_R2",
       Status::Applied,
       "",
       {kV, kT},
       [](JsmSettings& s) { s.sticks.zr_mode = JsmTriggerMode::pad_of(1); }},
      {"ZL_MODE",
       "may_skip_r",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.zl_mode = JsmTriggerMode::of(JsmTriggerModeCode::MaySkipR); }},
      {"ZL_MODE",
       "SKIP",
       Status::Error,
       "`ZL_MODE` wants NO_FULL, NO_SKIP, NO_SKIP_EXCLUSIVE, MUST_SKIP, MAY_SKIP, MUST_SKIP_R, "
       "MAY_SKIP_R, X_LT, X_RT, PS_L2 or PS_R2",
       {}},
      {"RIGHT_STICK_MODE",
       "MOUSE_RING",
       Status::Approximate,
       "placing the pointer outright needs an absolute mouse pin, which the bus doesn't have yet",
       {},
       [](JsmSettings& s) {
         // An approximate result carries a message and still changes the settings: the mode is
         // stored as Approximated. Compare JOYCON_SIDEWAYS above, which has no effect and must
         // leave the struct as it was.
         s.sticks.right_stick.mode = JsmStickMode::of(JsmStickModeCode::Approximated);
       }},
      {"LEFT_STICK_MODE",
       "LEFT_STEER_X",
       Status::Error,
       "only MOTION_STICK_MODE can steer; a thumbstick wants LEFT_WIND_X or ANGLE_TO_X",
       {}},
      {"LEFT_STICK_MODE",
       "inner_ring",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.left_stick.ring_mode = kRingInner; }},
      {"RIGHT_STICK_MODE",
       "RIGHT_ANGLE_TO_Y",
       Status::Applied,
       "",
       {kV},
       [](JsmSettings& s) {
         // The prefix in the value is separate from the stick being configured: RIGHT_STICK_MODE
         // picks the stick to write, while RIGHT_ in the value goes into the mode's arguments. The
         // rows around it show two more rules. `inner_ring` given as a stick mode writes the ring
         // field and leaves the mode alone, the same field that RIGHT_RING_MODE writes. Words
         // after a complete value, as in `AIM later`, are ignored.
         s.sticks.right_stick.mode = JsmStickMode::of(JsmStickModeCode::AngleToAxis, 1, 0);
       }},
      {"RIGHT_STICK_MODE",
       "AIM later",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.right_stick.mode = JsmStickMode::of(JsmStickModeCode::Aim); }},
      {"RIGHT_RING_MODE",
       "inner",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.right_stick.ring_mode = kRingInner; }},
      {"RIGHT_RING_MODE", "middle", Status::Error, "`RIGHT_RING_MODE` wants INNER or OUTER", {}},
  };
  // Without a second argument each row gets fresh defaults, so the order of rows has no influence
  // and a row can't lean on a value set by an earlier one.
  for (const Row& r : rows) check(r);
}

TEST(JsmSettingValues, Gyro) {
  // A second word is not ignored where the setting can take two numbers: `2 x` is an error, unlike
  // `AIM later` for a mode. GYRO_SMOOTH_TIME keeps 0.5 as written, without the
  // milliseconds-to-seconds division of the timing settings. FLICK_SNAP_MODE accepts the word
  // `eight`, but `0` does not stand for NONE.
  const Row rows[] = {
      {"GYRO_SENS",
       "2",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // One number fills both axes of the minimum and of the maximum, four values in all. A
         // GYRO_SENS line therefore overwrites whatever an earlier MIN_GYRO_SENS line set.
         s.gyro.min_gyro_sens = {2, 2};
         s.gyro.max_gyro_sens = {2, 2};
       }},
      {"GYRO_SENS", "2 x", Status::Error, "`GYRO_SENS` wants one or two numbers", {}},
      {"MIN_GYRO_SENS",
       "1 3",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // Two numbers are stored in the order written, and the maximum keeps its default.
         s.gyro.min_gyro_sens = {1, 3};
       }},
      {"STICK_SENS",
       "+inf",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // Infinity is accepted here, with a leading plus sign, and reaches both axes. The
         // equality check still works because infinity equals itself.
         s.gyro.stick_sens = {std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::infinity()};
       }},
      {"GYRO_AXIS_Y",
       "-1",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.gyro.gyro_axis_y = -1; }},
      {"STICK_AXIS_X",
       "sideways",
       Status::Error,
       "`STICK_AXIS_X` wants STANDARD or INVERTED (or 1 / -1)",
       {}},
      {"MOUSE_X_FROM_GYRO_AXIS",
       "z",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // An axis word becomes a weight for each of the three gyro axes: `z` gives 0, 0, 1.
         s.gyro.mouse_x_from_gyro = {0, 0, 1};
       }},
      {"MOUSE_Y_FROM_GYRO_AXIS",
       "NONE",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // NONE is stored as three zero weights, so no gyro axis contributes to this mouse
         // direction. The calibration rows after it separate two failures, text that is no number
         // and a number that is not above zero. `40` is accepted with its note, yet has to leave
         // the settings equal to the defaults.
         s.gyro.mouse_y_from_gyro = {0, 0, 0};
       }},
      {"FLICK_SNAP_MODE", "0", Status::Error, "`FLICK_SNAP_MODE` wants NONE, 4 or 8", {}},
      {"FLICK_SNAP_MODE",
       "eight",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.gyro.flick_snap_mode = JsmFlickSnapMode::Eight; }},
      {"REAL_WORLD_CALIBRATION",
       "0",
       Status::Error,
       "`REAL_WORLD_CALIBRATION` wants a number above zero — it is how many mouse counts the game "
       "turns the camera by for each degree the pad rotates",
       {}},
      {"REAL_WORLD_CALIBRATION", "x", Status::Error, "`REAL_WORLD_CALIBRATION` wants a number", {}},
      {"REAL_WORLD_CALIBRATION", "40", Status::Applied, "", {kC}, nullptr},
      {"IN_GAME_SENS",
       "2",
       Status::Applied,
       "",
       {kC},
       [](JsmSettings& s) { s.gyro.in_game_sens = 2; }},
      {"GYRO_SMOOTH_TIME",
       "0.5",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.gyro.gyro_smooth_time = 0.5f; }},
      {"GYRO_ON",
       "ZL",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // GYRO_ON and GYRO_OFF write the same field and differ in the stored mode, so a later
         // line of either kind replaces an earlier one.
         s.gyro.gyro_button =
             JsmGyroButtonSetting{{JsmGyroButton::Kind::Target, JsmTarget::button(JsmButton::ZL)},
                                  JsmGyroButtonMode::GyroOn};
       }},
      {"GYRO_OFF",
       "right_stick",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // A stick is identified by its kind alone, so the target next to it stays
         // default-constructed.
         s.gyro.gyro_button = JsmGyroButtonSetting{{JsmGyroButton::Kind::RightStick, {}},
                                                   JsmGyroButtonMode::GyroOff};
       }},
      {"GYRO_OFF",
       "@macro:0000002a>30",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // This is the form left after port names have been rewritten: eight hex digits, then an
         // optional percent. 0000002a is 2 * 16 + 10 = 42, with a threshold of 30. The plain name
         // `@Pedal` is refused below, because this reader has no port list to look it up in. `T26`
         // fails as well, one past the last grid button, T25.
         s.gyro.gyro_button =
             JsmGyroButtonSetting{{JsmGyroButton::Kind::Target, JsmTarget::macro_port(42, 30)},
                                  JsmGyroButtonMode::GyroOff};
       }},
      {"GYRO_OFF",
       "@x>",
       Status::Error,
       "`@x>` needs a percent after the `>` — `@x>30` presses from 30%",
       {}},
      {"GYRO_OFF",
       "@Pedal",
       Status::Error,
       "`GYRO_OFF` wants a button, LEFT_STICK, RIGHT_STICK, NONE or an @port",
       {}},
      {"GYRO_OFF",
       "T26",
       Status::Error,
       "`GYRO_OFF` wants a button, LEFT_STICK, RIGHT_STICK, NONE or an @port",
       {}},
  };
  for (const Row& r : rows) check(r);
}

TEST(JsmSettingValues, VirtualSticksAndNotesThatFollowEarlierLines) {
  // These rows run against the defaults, where no rotation output, relative mode or takeover is
  // chosen, so the "only does anything with" notes appear. Both outputs store the same enum type,
  // but a flick refuses MIDI and the rotation outputs with a message for each case. Limits differ
  // by setting: a rotation deadzone of 0 is allowed and adds a note, a wind range of 0 is refused,
  // and an undeadzone of 1 is allowed where a deadzone of 1 is not. Takeover takes ON or OFF, and
  // `TRUE` is an error.
  const Row rows[] = {
      {"GYRO_OUTPUT",
       "RIGHT_STICK_ROTATION",
       Status::Applied,
       "",
       {kOwn, kA, kV,
        "the stick turns while it is pushed past GYRO_STICK_ROTATION_DEADZONE (0.2 unless set), by "
        "GYRO_SENS degrees per degree the pad turns — GYRO_SPACE, the gyro button, smoothing and "
        "cutoff all apply. Inside the deadzone the turn is dropped and the stick passes through "
        "untouched"},
       [](JsmSettings& s) { s.virtual_sticks.gyro_output = JsmGyroOutput::RightStickRotation; }},
      {"GYRO_OUTPUT",
       "ps_motion",
       Status::Applied,
       "",
       {"the pad's own motion passes straight through to whatever is wired downstream, so a "
        "DualSense or DS4 sink receives it — as in JSM, nothing here aims with it",
        kA},
       [](JsmSettings& s) { s.virtual_sticks.gyro_output = JsmGyroOutput::PsMotion; }},
      {"GYRO_OUTPUT",
       "MIDI",
       Status::Applied,
       "",
       {kA},
       [](JsmSettings& s) { s.virtual_sticks.gyro_output = JsmGyroOutput::Midi; }},
      {"FLICK_STICK_OUTPUT",
       "LEFT_STICK",
       Status::Applied,
       "",
       {kV},
       [](JsmSettings& s) { s.virtual_sticks.flick_stick_output = JsmGyroOutput::LeftStick; }},
      {"FLICK_STICK_OUTPUT",
       "MIDI",
       Status::Error,
       "a flick is a turn to make, not a value to send — GYRO_OUTPUT can be MIDI, "
       "FLICK_STICK_OUTPUT can't",
       {}},
      {"FLICK_STICK_OUTPUT",
       "LEFT_STICK_ROTATION",
       Status::Error,
       "a flick already says where the stick points — only GYRO_OUTPUT can turn a stick by a "
       "rotation",
       {}},
      {"GYRO_STICK_ROTATION_OUTER",
       "0.5",
       Status::Applied,
       "",
       {kOwn, kRotOut},
       [](JsmSettings& s) { s.virtual_sticks.rotation_outer = 0.5f; }},
      {"GYRO_STICK_ROTATION_DEADZONE",
       "0",
       Status::Applied,
       "",
       {kOwn, "no deadzone: the turn is never dropped, and keeps applying with the stick centred",
        kRotOut},
       [](JsmSettings& s) { s.virtual_sticks.rotation_deadzone = 0; }},
      {"GYRO_STICK_ROTATION_DEADZONE",
       "1.01",
       Status::Error,
       "`GYRO_STICK_ROTATION_DEADZONE` wants a fraction of stick travel, 0 to 1 (0 means none)",
       {}},
      {"GYRO_STICK_ROTATION_RETURN_TIME",
       "1",
       Status::Applied,
       "",
       {kOwn, "only does anything with `GYRO_STICK_ROTATION_MODE = RELATIVE`", kRotOut},
       [](JsmSettings& s) { s.virtual_sticks.rotation_return_time = 1; }},
      {"GYRO_STICK_ROTATION_TAKEOVER",
       "TRUE",
       Status::Error,
       "`GYRO_STICK_ROTATION_TAKEOVER` wants ON or OFF",
       {}},
      {"GYRO_STICK_ROTATION_TAKEOVER_SPEED",
       "3",
       Status::Applied,
       "",
       {kOwn, "only does anything with `GYRO_STICK_ROTATION_TAKEOVER = ON`", kRotOut},
       [](JsmSettings& s) { s.virtual_sticks.rotation_takeover_speed = 3; }},
      {"LEFT_STICK_UNDEADZONE_INNER",
       "1",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.virtual_sticks.left.undeadzone_inner = 1; }},
      {"ANGLE_TO_AXIS_DEADZONE_OUTER",
       "90.001",
       Status::Error,
       "`ANGLE_TO_AXIS_DEADZONE_OUTER` wants an angle in degrees, 0 to 90",
       {}},
      {"WIND_STICK_RANGE",
       "0",
       Status::Error,
       "`WIND_STICK_RANGE` wants a number of degrees above zero",
       {}},
      {"RIGHT_STICK_UNPOWER",
       "0",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.virtual_sticks.right.unpower = 0; }},
  };
  for (const Row& r : rows) check(r);

  // With the rotation output chosen first, the later rotation lines lose that note; a relative
  // mode and the takeover switch drop theirs.
  JsmSettings base;
  // The fields are written directly, so these checks don't depend on GYRO_OUTPUT and the other
  // lines being read correctly. The checker copies the base, so the three calls below stay
  // independent of each other.
  base.virtual_sticks.gyro_output = JsmGyroOutput::LeftStickRotation;
  base.virtual_sticks.rotation_relative = 1;
  base.virtual_sticks.rotation_takeover = 1;
  check({"GYRO_STICK_ROTATION_OUTER",
         "0.5",
         Status::Applied,
         "",
         {kOwn},
         [](JsmSettings& s) { s.virtual_sticks.rotation_outer = 0.5f; }},
        base);
  // The same line in the table above expects three notes. The rotation output removes one and the
  // relative mode another, which leaves kOwn.
  check({"GYRO_STICK_ROTATION_RETURN_TIME",
         "1",
         Status::Applied,
         "",
         {kOwn},
         [](JsmSettings& s) { s.virtual_sticks.rotation_return_time = 1; }},
        base);
  check({"GYRO_STICK_ROTATION_TAKEOVER_SPEED",
         "3",
         Status::Applied,
         "",
         {kOwn},
         [](JsmSettings& s) { s.virtual_sticks.rotation_takeover_speed = 3; }},
        base);
}

TEST(JsmSettingValues, MotionAndTouch) {
  // Motion deadzones are typed as tilt angles and stored as fractions: 18 of 180 degrees is 0.1.
  // The outer one is not a plain division, since 180 is stored as 0 and not 1.
  // TOUCH_DEADZONE_INNER is typed as a fraction already, so 0.5 stays 0.5. `LOCAL later` is
  // accepted without changing the default, which is why LOCAL_AXIS_OFFSET draws no warning about
  // the space in this table.
  const Row rows[] = {
      {"MOTION_DEADZONE_INNER",
       "18",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.motion_stick.deadzone_inner = 0.1f; }},
      {"MOTION_DEADZONE_OUTER",
       "180",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.motion_stick.deadzone_outer = 0; }},
      {"MOTION_DEADZONE_OUTER",
       "181",
       Status::Error,
       "`MOTION_DEADZONE_OUTER` wants an angle of tilt in degrees, 0 to 180",
       {}},
      {"GYRO_SPACE",
       "world_turn",
       Status::Applied,
       "",
       {kG},
       [](JsmSettings& s) { s.motion.gyro_space = JsmGyroSpace::WorldTurn; }},
      {"GYRO_SPACE", "LOCAL later", Status::Applied, "", {}, nullptr},
      {"LOCAL_AXIS_OFFSET",
       "-90",
       Status::Applied,
       "",
       {kOwn},
       [](JsmSettings& s) { s.motion.local_axis_offset = -90; }},
      {"LOCAL_AXIS_OFFSET",
       "91",
       Status::Error,
       "`LOCAL_AXIS_OFFSET` wants the neutral hold's pitch in degrees, -90 to 90",
       {}},
      {"MOTION_STICK_MODE",
       "RIGHT_STEER_X",
       Status::Applied,
       "",
       {kV, kG},
       [](JsmSettings& s) {
         // Two notes for two reasons: the mode drives a virtual stick, and the motion stick needs
         // to know which way is down. The same value on the touch stick is refused, because
         // steering belongs to the motion stick.
         s.sticks.motion_stick.mode = JsmStickMode::of(JsmStickModeCode::Steer, 1);
       }},
      {"MOTION_STICK_MODE",
       "AIM",
       Status::Applied,
       "",
       {kG},
       [](JsmSettings& s) {
         // The accelerometer note comes from the motion stick itself and not from the mode, as
         // `AIM` on the right thumbstick expects no notes.
         s.sticks.motion_stick.mode = JsmStickMode::of(JsmStickModeCode::Aim);
       }},
      {"TOUCH_STICK_MODE",
       "RIGHT_STEER_X",
       Status::Error,
       "only MOTION_STICK_MODE can steer; a thumbstick wants LEFT_WIND_X or ANGLE_TO_X",
       {}},
      {"TOUCH_STICK_AXIS",
       "standard inverted",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.touch_stick.invert_y = 1; }},
      {"MOTION_STICK_AXIS",
       "up",
       Status::Error,
       "`MOTION_STICK_AXIS` wants STANDARD or INVERTED for each axis",
       {}},
      {"TOUCHPAD_MODE",
       "PS_TOUCHPAD",
       Status::Applied,
       "",
       {"the pad's own touchpad already passes through to whatever is wired downstream, so a "
        "DualSense or DS4 sink receives it — as in JSM, nothing here reads it"},
       [](JsmSettings& s) { s.touch.touchpad_mode = JsmTouchpadMode::PsTouchpad; }},
      {"GRID_SIZE",
       "5",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // One number fills both sides, and 5 by 5 gives exactly the 25 cells allowed. `6 5` makes
         // 30 and is refused, as is `5.5` alone, which would round to 6 by 6.
         s.touch.grid_columns = 5;
         s.touch.grid_rows = 5;
       }},
      {"GRID_SIZE",
       "2.4 2.5",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // Sizes are rounded to the nearest whole number with halves going up: 2.4 becomes 2 and
         // 2.5 becomes 3. `0.4` would round to no cells and is refused.
         s.touch.grid_columns = 2;
         s.touch.grid_rows = 3;
       }},
      {"GRID_SIZE",
       "5.5",
       Status::Error,
       "`GRID_SIZE` wants a grid of 1 to 25 cells in all (the buttons are T1 to T25)",
       {}},
      {"GRID_SIZE",
       "6 5",
       Status::Error,
       "`GRID_SIZE` wants a grid of 1 to 25 cells in all (the buttons are T1 to T25)",
       {}},
      {"GRID_SIZE",
       "0.4",
       Status::Error,
       "`GRID_SIZE` wants a grid of 1 to 25 cells in all (the buttons are T1 to T25)",
       {}},
      {"GRID_SIZE", "big", Status::Error, "`GRID_SIZE` wants a number of columns and rows", {}},
      {"TOUCHPAD_SENS",
       "2",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // One number sets both axes. In the dual-stage rows that follow, `X_LT` is recognised but
         // gets its own explanation, while an unknown word gets a list that leaves out the pad
         // modes.
         s.touch.touchpad_sens = {2, 2};
       }},
      {"TOUCHPAD_DUAL_STAGE_MODE",
       "X_LT",
       Status::Error,
       "`TOUCHPAD_DUAL_STAGE_MODE` wants a dual-stage mode — a touchpad has no analog travel, so "
       "X_LT and X_RT have nothing to send",
       {}},
      {"TOUCHPAD_DUAL_STAGE_MODE",
       "no",
       Status::Error,
       "`TOUCHPAD_DUAL_STAGE_MODE` wants NO_FULL, NO_SKIP, NO_SKIP_EXCLUSIVE, MUST_SKIP, MAY_SKIP, "
       "MUST_SKIP_R or MAY_SKIP_R",
       {}},
      {"TOUCH_DEADZONE_INNER",
       "0.5",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.sticks.touch_stick.deadzone_inner = 0.5f; }},
  };
  for (const Row& r : rows) check(r);

  JsmSettings turned;
  // With a space other than LOCAL the offset is still stored and reported as applied; the
  // difference is the added note that it has nothing to act on yet.
  turned.motion.gyro_space = JsmGyroSpace::PlayerTurn;
  check({"LOCAL_AXIS_OFFSET",
         "10",
         Status::Applied,
         "",
         {kOwn, "only does anything with `GYRO_SPACE = LOCAL`"},
         [](JsmSettings& s) { s.motion.local_axis_offset = 10; }},
        turned);
}

TEST(JsmSettingValues, FeedbackAndTriggerEffects) {
  // The first rows fix how effect numbers are refused. A missing number and an unreadable one get
  // the same "wants" text, while a number out of range is quoted back after "not". Zones and feet
  // must strictly increase, so `BOW 5 3` fails and so does the equal pair in `galloping 1 2 3 3
  // 9`. Effect names are read in either case and printed in capitals.
  const Row rows[] = {
      {"LEFT_TRIGGER_EFFECT",
       "BOW 5 3 4 4",
       Status::Error,
       "`LEFT_TRIGGER_EFFECT` wants an end zone past the start zone after `BOW`",
       {}},
      {"LEFT_TRIGGER_EFFECT",
       "SEMI_AUTOMATIC 1 5 4",
       Status::Error,
       "`LEFT_TRIGGER_EFFECT` wants a start zone of 2 to 7 after `SEMI_AUTOMATIC`, not 1",
       {}},
      {"LEFT_TRIGGER_EFFECT",
       "bow 1 12 4 4",
       Status::Error,
       "`LEFT_TRIGGER_EFFECT` wants an end zone of 0 to 8 after `BOW`, not 12",
       {}},
      {"LEFT_TRIGGER_EFFECT",
       "RESISTANCE 3",
       Status::Error,
       "`LEFT_TRIGGER_EFFECT` wants a force (0-8) after `RESISTANCE`",
       {}},
      {"RIGHT_TRIGGER_EFFECT",
       "galloping 1 2 3 3 9",
       Status::Error,
       "`RIGHT_TRIGGER_EFFECT` wants a second foot past the first foot after `GALLOPING`",
       {}},
      {"RIGHT_TRIGGER_EFFECT",
       "automatic 1 2 x",
       Status::Error,
       "`RIGHT_TRIGGER_EFFECT` wants a frequency (0-255) after `AUTOMATIC`",
       {}},
      {"RIGHT_TRIGGER_EFFECT",
       "PULSE",
       Status::Error,
       "`RIGHT_TRIGGER_EFFECT` wants ON, OFF, RESISTANCE, BOW, GALLOPING, SEMI_AUTOMATIC, "
       "AUTOMATIC or MACHINE",
       {}},
      {"LEFT_TRIGGER_EFFECT",
       "OFF",
       Status::Applied,
       "",
       {kDualSense},
       [](JsmSettings& s) {
         // OFF and ON take no numbers, and both expect 1 in the first parameter slot, so they
         // differ by kind alone. Only OFF brings the trigger-support note.
         s.feedback.left_trigger_effect = {JsmTriggerEffectKind::Off, {1}};
       }},
      {"LEFT_TRIGGER_EFFECT",
       "ON",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         s.feedback.left_trigger_effect = {JsmTriggerEffectKind::On, {1}};
       }},
      {"LEFT_TRIGGER_EFFECT",
       "resistance 3 0 extra",
       Status::Applied,
       "",
       {kDualSense,
        "a force or frequency of 0 is no effect at all, as in JSM — the trigger is switched off"},
       [](JsmSettings& s) {
         // A zero force is kept as typed, with the kind still Resistance, and a note says that it
         // acts as off. The word `extra` is ignored because both numbers have been read by then.
         s.feedback.left_trigger_effect = {JsmTriggerEffectKind::Resistance, {3, 0}};
       }},
      {"RIGHT_TRIGGER_EFFECT",
       "MACHINE 1 9 7 7 +255 4294967295",
       Status::Error,
       "`RIGHT_TRIGGER_EFFECT` wants a period of 0 to 255 after `MACHINE`, not 4294967295",
       {}},
      {"RIGHT_TRIGGER_EFFECT",
       "MACHINE 1 9 7 7 +255 0",
       Status::Applied,
       "",
       {kDualSense},
       [](JsmSettings& s) {
         // `+255` shows that a leading plus is accepted. The row above uses 4294967295, the
         // largest 32-bit unsigned value, which must be refused and printed in full; cutting it
         // down to a byte before the range check would turn it into a valid 255. A zero period
         // draws no note, since that note covers force and frequency.
         s.feedback.right_trigger_effect = {JsmTriggerEffectKind::Machine, {1, 9, 7, 7, 255, 0}};
       }},
      {"RUMBLE",
       "false",
       Status::Applied,
       "",
       {"the game's rumble stops reaching the pad while this config runs, as in JSM — a binding "
        "can "
        "still rumble it (`SMALL_RUMBLE`, `Rhhhh`)"},
       [](JsmSettings& s) { s.feedback.rumble = 0; }},
      {"RUMBLE", "maybe", Status::Error, "`RUMBLE` wants ON or OFF", {}},
      {"ADAPTIVE_TRIGGER",
       "0",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.feedback.adaptive_trigger = 0; }},
      {"LIGHT_BAR",
       "xff8000",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // Red, green and blue come from two hex digits each: ff is 255, 80 is 128 and 00 is 0.
         // The `x` in front is optional and the digits may be in either case, so this row, the
         // next and the colour name `orange` must agree.
         s.feedback.light_bar = {255, 128, 0};
       }},
      {"LIGHT_BAR",
       "FF8000",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         s.feedback.light_bar = {255, 128, 0};
       }},
      {"LIGHT_BAR",
       "orange",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         s.feedback.light_bar = {255, 128, 0};
       }},
      {"LIGHT_BAR",
       "Gray",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) {
         // The spelling with an `a` works although the hint below lists GREY. Its three channels
         // are equal, at 128.
         s.feedback.light_bar = {128, 128, 128};
       }},
  };
  for (const Row& r : rows) check(r);
  // Kept apart from the table because each bad value has to give this same full text.
  const std::string colour_hint =
      "`LIGHT_BAR` wants a colour name (RED, GREEN, BLUE, WHITE, BLACK, YELLOW, CYAN, MAGENTA, "
      "ORANGE, PURPLE, PINK, GREY) or a hex value like xFF8000 — not #FF8000, since `#` starts a "
      "comment and takes the value with it";
  // One value per way to fail: nothing at all, a leading `#`, five digits, seven digits after the
  // `x`, and six characters that are not all hex.
  for (const char* bad : {"", "#FF8000", "FF800", "xFF80000", "GG8000"}) {
    check({"LIGHT_BAR", bad, Status::Error, colour_hint, {}});
  }
}

TEST(JsmSettingValues, AccelMidiAndFixedTexts) {
  // Range ends are inclusive: 45 is accepted and 45.1 refused, -100 accepted and 100.5 refused.
  // GYRO_MIDI_X refuses a note such as `MIDI_C4`, because a moving source needs something that
  // takes a value. The last two rows have fixed answers that don't depend on the value: `banana`
  // as a resolution gets the pointer text instead of a complaint about the number, and neither row
  // changes the settings.
  const Row rows[] = {
      {"ACCEL_CURVE",
       "natural",
       Status::Applied,
       "",
       {kF,
        "`NATURAL` takes its shape from its own settings in degrees per second and never looks at "
        "MAX_GYRO_THRESHOLD — only LINEAR, QUADRATIC and JUMP use that"},
       [](JsmSettings& s) { s.accel.accel_curve = JsmAccelCurveKind::Natural; }},
      {"ACCEL_CURVE",
       "JUMP",
       Status::Applied,
       "",
       {kF},
       [](JsmSettings& s) { s.accel.accel_curve = JsmAccelCurveKind::Jump; }},
      {"GYRO_SMOOTHING_DECAY",
       "on",
       Status::Applied,
       "",
       {kF,
        "GYRO_SMOOTH_TIME and GYRO_SMOOTH_THRESHOLD now shape a decaying smoother instead of a "
        "rolling average, so the same numbers feel different"},
       [](JsmSettings& s) { s.accel.smoothing_decay = 1; }},
      {"GYRO_ANGLE_SNAP",
       "45",
       Status::Applied,
       "",
       {kF},
       [](JsmSettings& s) { s.accel.angle_snap = 45; }},
      {"GYRO_ANGLE_SNAP",
       "45.1",
       Status::Error,
       "`GYRO_ANGLE_SNAP` wants an angle in degrees, 0 to 45",
       {}},
      {"DECEL_BRAKE_STRENGTH",
       "1",
       Status::Applied,
       "",
       {kF},
       [](JsmSettings& s) { s.accel.decel_brake_strength = 1; }},
      {"ACCEL_JUMP_TAU",
       "-1",
       Status::Error,
       "`ACCEL_JUMP_TAU` wants a time constant of zero or more (zero is an instant step)",
       {}},
      {"ROLL_CONTRIBUTION",
       "-100",
       Status::Applied,
       "",
       {kF,
        "Tavix also mixes this into `GYRO_SPACE = LOCAL`; the fork only honours it with "
        "`YAW_PLUS_ROLL`"},
       [](JsmSettings& s) { s.accel.roll_contribution = -100; }},
      {"ROLL_CONTRIBUTION",
       "100.5",
       Status::Error,
       "`ROLL_CONTRIBUTION` wants a percentage from -100 to 100",
       {}},
      {"MIDI_VELOCITY",
       "64",
       Status::Applied,
       "",
       {},
       [](JsmSettings& s) { s.midi.midi_velocity = 64; }},
      {"MIDI_CHANNEL", "ANY", Status::Error, "`MIDI_CHANNEL` wants a channel, 1 to 16", {}},
      {"GYRO_MIDI_X",
       "MIDI_C4",
       Status::Error,
       "`GYRO_MIDI_X` follows a moving source, so it wants a value — a controller, bend or "
       "pressure, not `MIDI_C4`",
       {}},
      {"SCREEN_RESOLUTION_X",
       "banana",
       Status::Approximate,
       "placing the pointer outright needs an absolute mouse pin, which the bus doesn't have yet",
       {}},
      {"TICK_TIME",
       "1",
       Status::NoEffect,
       "Tavix's engine sets its own tick rate, in Settings",
       {}},
  };
  for (const Row& r : rows) check(r);

  JsmSettings yaw;
  // ROLL_CONTRIBUTION has three outcomes by gyro space. The default LOCAL adds the mixing note
  // seen in the table, YAW_PLUS_ROLL adds nothing, and the remaining case below says that the
  // value is idle.
  yaw.motion.gyro_space = JsmGyroSpace::YawPlusRoll;
  check({"ROLL_CONTRIBUTION",
         "5",
         Status::Applied,
         "",
         {kF},
         [](JsmSettings& s) { s.accel.roll_contribution = 5; }},
        yaw);
  JsmSettings world;
  // Stands for a space that doesn't use the roll share. The number is stored all the same, so it
  // takes effect if the space is changed later.
  world.motion.gyro_space = JsmGyroSpace::WorldLean;
  check({"ROLL_CONTRIBUTION",
         "5",
         Status::Applied,
         "",
         {kF, "only does anything with `GYRO_SPACE = LOCAL` or `YAW_PLUS_ROLL`"},
         [](JsmSettings& s) { s.accel.roll_contribution = 5; }},
        world);
}

TEST(JsmSettingValues, RealWorldCalibrationHintIsItsOwnText) {
  JsmSettings s;
  // The key is dereferenced without a check, so this relies on the name being a known setting.
  const auto r = apply_jsm_setting("REAL_WORLD_CALIBRATION", "0",
                                   *classify_jsm_setting("REAL_WORLD_CALIBRATION"), s);
  const std::string_view hint =
      "a number above zero — it is how many mouse counts the game turns the camera by for each "
      "degree the pad rotates";
  // Measures the literal in this test, so rewording the hint means updating this count as well as
  // the text.
  EXPECT_EQ(hint.size(), 112u);
  // Compares the ending because the message starts with the setting's name and "wants".
  EXPECT_TRUE(std::string_view(r.text).ends_with(hint));
}

// Two kinds of port, told apart by the prefix of the id: a macro can be read as a button, a menu
// entry can't. The digits 0000002a are hex for 42, the number expected wherever `Pedal` resolves.
const std::vector<JsmPortRef> kValuesPorts{{"Pedal", "macro:0000002a"}, {"Menu", "menu:open"}};

TEST(JsmPortValues, GyroButtonPortsAreRewritten) {
  const JsmSettingKey gyro_off = *classify_jsm_setting("GYRO_OFF");
  // Hides the wider Row inside this test; these rows don't go through the shared checker.
  struct Row {
    const char* value;
    bool ok;
    // Holds the rewritten value when `ok` is true and the error text otherwise.
    const char* out;
  };
  // The rewrite swaps the name and keeps what follows, so `@Pedal>30 x` keeps both the percent and
  // the extra word. Leading spaces and quotes are dropped, and names match in either case but must
  // be complete: `@Ped` does not find `Pedal`. A value without `@` passes unchanged. `@Menu` names
  // an existing port and still fails, because a menu entry can't be read as a button.
  const Row rows[] = {
      {"@Pedal>30 x", true, "@macro:0000002a>30 x"},
      {"  @pedal", true, "@macro:0000002a"},
      {"@\"Pedal\">5", true, "@macro:0000002a>5"},
      {"ZL", true, "ZL"},
      {"@", false, "`@` needs the name of a Macro Output port after it"},
      {"@\"Pedal", false, "`@` needs the name of a Macro Output port after it"},
      {"@x>", false, "`@x>` needs a percent after the `>` — `@x>30` presses from 30%"},
      {"@Pedal>101", false, "«@Pedal>101»: the threshold is a percent, 0 to 100"},
      {"@Ped", false,
       "«@Ped» isn't a Macro Output port in this patch yet — it becomes one of this module's "
       "macros (its header's Macros button) once its name is finished"},
      {"@Menu", false,
       "«@Menu» is a Virtual Menu entry — something to press, not a button to read"},
  };
  for (const Row& r : rows) {
    const auto got = check_jsm_port_value(gyro_off, r.value, kValuesPorts);
    // Stops the whole test on a mismatch, because the next line reads either the value or the
    // error and would pick the wrong one.
    ASSERT_EQ(got.has_value(), r.ok) << r.value;
    EXPECT_EQ(r.ok ? *got : got.error(), r.out) << r.value;
  }
  // Other settings pass their values through untouched.
  EXPECT_EQ(check_jsm_port_value(*classify_jsm_setting("GYRO_SENS"), "@Pedal", kValuesPorts),
            "@Pedal");

  // The rewritten value is what the setting reader stores.
  JsmSettings s;
  // Follows the path of a real line: rewrite first, then apply the result. `@Pedal>30` becomes
  // `@macro:0000002a>30`, which the reader stores as port 42 at 30 percent.
  const auto value = check_jsm_port_value(gyro_off, "@Pedal>30", kValuesPorts);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(apply_jsm_setting("GYRO_OFF", *value, gyro_off, s).status, Status::Applied);
  EXPECT_EQ(s.gyro.gyro_button->button.target, JsmTarget::macro_port(42, 30));
}

TEST(JsmPortValues, TokensAndTriggerKeys) {
  struct Row {
    const char* text;
    // Holds the first token, or is empty when no token is expected; the rest of the text is not
    // compared.
    std::vector<std::string> words;
  };
  const Row rows[] = {
      {"A,B", {"A"}},
      {"  + ", {"+"}},
      {"-", {"-"}},
      {"@Pedal>30,ZL", {"@Pedal>30"}},
      {"@\"My Port\">", {"@My Port>"}},
      {"@\"My Port", {}},
      {"@", {}},
      {"\u3000caf\u00e9_2 rest", {"caf\u00e9_2"}},
      {",", {}},
      {"", {}},
  };
  for (const Row& r : rows) {
    // Declared inside the loop so that each row reads from the start of its own text.
    std::size_t pos = 0;
    const auto word = read_jsm_token(r.text, pos);
    if (r.words.empty()) {
      EXPECT_FALSE(word.has_value()) << r.text;
    } else {
      ASSERT_TRUE(word.has_value()) << r.text;
      EXPECT_EQ(*word, r.words[0]) << r.text;
    }
  }

  // Unlike the setting reader, this function takes the port list and resolves a name straight to
  // its target, so no rewrite is needed first.
  EXPECT_EQ(parse_jsm_trigger_key("zl", kValuesPorts), JsmTarget::button(JsmButton::ZL));
  EXPECT_EQ(parse_jsm_trigger_key("@pedal>30", kValuesPorts), JsmTarget::macro_port(42, 30));
  EXPECT_EQ(parse_jsm_trigger_key("Q", kValuesPorts).error(), "`Q` isn't a button");
  // The input is lower case and the message prints it in capitals. A tempo is a known word, so it
  // gets a reason instead of the "isn't a button" text.
  EXPECT_EQ(parse_jsm_trigger_key("midi_bpm", kValuesPorts).error(),
            "`MIDI_BPM` is a tempo, not something pressed — it can drive an analog target, not a "
            "binding");
  // Channel 0 falls just below the allowed 1 to 16, and the message names the channel as the
  // fault, not the whole word.
  EXPECT_EQ(parse_jsm_trigger_key("MIDI_CC7_CH0", kValuesPorts).error(),
            "`MIDI_CC7_CH0` — a MIDI channel is 1 to 16");
  // Same wording as the port rewrite gives for a percent above 100; the port itself is found, and
  // the threshold is what fails.
  EXPECT_EQ(parse_jsm_trigger_key("@Pedal>130", kValuesPorts).error(),
            "«@Pedal>130»: the threshold is a percent, 0 to 100");
}

}  // namespace
}  // namespace tavix::graph::jsm
