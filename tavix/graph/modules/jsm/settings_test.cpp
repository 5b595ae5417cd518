/*
 * Checks how setting names resolve to keys, and the defaults and equality of JsmSettings. The
 * classifier tests start with a hand-picked table, then walk the full name list for its size, name
 * lengths, case-blind lookup and distinct keys, and then repeat the walk under an allocation
 * counter. The settings tests read a sample of the defaults and compare pairs of edited settings
 * in both directions. Each test builds its own values, so no state passes between them.
 */
#include "tavix/graph/modules/jsm/settings.h"

#include <gtest/gtest.h>

#include "tavix/core/testing/alloc_counter.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>

namespace tavix::graph::jsm {
namespace {

using G = JsmSettingGroup;

// The runs of blanks are part of the expected text, because the comparison in the table is exact.
// Tidying the literal would make the MOUSELIKE_FACTOR row fail.
constexpr std::string_view kHybrid =
    "HYBRID_AIM blends a stick and the gyro through one shared aim state this module      "
    "doesn't keep yet; here the two aim independently";

// Matching has to cover the whole name: one letter more or less, or a blank at either end, gives
// no key. Trimming is therefore left to the caller.
TEST(ClassifyJsmSetting, NamesResolveToTheirKeys) {
  struct Case {
    std::string_view name;
    // Fields are group, index, variant and text. An empty optional means the name must not
    // resolve.
    std::optional<JsmSettingKey> key;
  };
  // For most stick rows the variant is the side: ZR_MODE is variant 1 and STICK_DEADZONE_INNER is
  // variant 2 for both sides. The undeadzone rows differ: there the variant tells outer (0) from
  // inner (1).
  const Case cases[] = {
      {"GYRO_SENS", JsmSettingKey{G::Gyro, 0, 0, {}}},
      {"gyro_sens", JsmSettingKey{G::Gyro, 0, 0, {}}},
      {"Gyro_Sens", JsmSettingKey{G::Gyro, 0, 0, {}}},
      {" GYRO_SENS", std::nullopt},
      {"GYRO_SENS ", std::nullopt},
      {"GYRO_SENSE", std::nullopt},
      {"GYRO_SEN", std::nullopt},
      {"GYRO", std::nullopt},
      {"", std::nullopt},
      {"STICK_DEADZONE_INNER", JsmSettingKey{G::Sticks, 5, 2, {}}},
      {"LEFT_STICK_DEADZONE_INNER", JsmSettingKey{G::Sticks, 5, 0, {}}},
      {"right_stick_deadzone_outer", JsmSettingKey{G::Sticks, 6, 1, {}}},
      {"ZR_MODE", JsmSettingKey{G::Sticks, 2, 1, {}}},
      {"LEFT_STICK_UNDEADZONE_OUTER", JsmSettingKey{G::VirtualSticks, 0, 0, {}}},
      {"LEFT_STICK_UNDEADZONE_INNER", JsmSettingKey{G::VirtualSticks, 0, 1, {}}},
      {"ANGLE_TO_AXIS_DEADZONE_OUTER", JsmSettingKey{G::VirtualSticks, 7, 0, {}}},
      {"FLICK_STICK_OUTPUT", JsmSettingKey{G::VirtualSticks, 6, 1, {}}},
      {"GYRO_ON", JsmSettingKey{G::Gyro, 15, 1, {}}},
      {"GYRO_STICK_ROTATION_TAKEOVER_SPEED", JsmSettingKey{G::VirtualSticks, 16, 0, {}}},
      {"GYRO_STICK_ROTATION_TAKEOVER_SPEEDS", std::nullopt},
      {"RUMBLE", JsmSettingKey{G::Feedback, 2, 0, {}}},
      {"RUMBL", std::nullopt},
      {"MOTION_STICK_AXIS", JsmSettingKey{G::MotionAndTouch, 8, 0, {}}},
      {"ROLL_CONTRIBUTION", JsmSettingKey{G::Accel, 14, 0, {}}},
      {"accel_midi_z", JsmSettingKey{G::Midi, 13, 0, {}}},
      {"MIDI_IN_CHANNEL", JsmSettingKey{G::Midi, 15, 0, {}}},
      {"TICK_TIME",
       JsmSettingKey{G::NoEffect, 16, 0, "Tavix's engine sets its own tick rate, in Settings"}},
      {"MOUSELIKE_FACTOR", JsmSettingKey{G::Approximate, 0, 0, kHybrid}},
      {"screen_resolution_y",
       JsmSettingKey{G::Approximate, 7, 0,
                     "placing the pointer outright needs an absolute mouse pin, which the bus "
                     "doesn't have yet"}},
      // Only ASCII letters change case: a Turkish dotless i or a full-width letter is no match.
      {"R\xC3\xBCMBLE", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_jsm_setting(c.name), c.key) << c.name;
  }
  // The explicit length of 9 keeps the zero byte and the four letters after it in the view. Built
  // from the bare literal, the view would stop at the zero and the test would only look up TICK.
  EXPECT_EQ(classify_jsm_setting(std::string_view("TICK\0TIME", 9)), std::nullopt);
}

TEST(ClassifyJsmSetting, EveryNameResolvesToItsOwnKey) {
  const auto names = jsm_setting_names();
  // Adding or removing a setting name changes this count, and also the total in the allocation
  // test below, which is this number plus one.
  ASSERT_EQ(names.size(), 159u);
  std::set<std::tuple<int, int, int>> keys;
  for (std::string_view name : names) {
    // These bounds are met by the shortest and longest names allowed in the list; a new name
    // outside 6 to 34 characters needs them changed on purpose.
    EXPECT_GE(name.size(), 6u);
    EXPECT_LE(name.size(), 34u);
    const auto key = classify_jsm_setting(name);
    // This has to be an ASSERT, since the lines below dereference the key.
    ASSERT_TRUE(key) << name;
    std::string lower(name);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(classify_jsm_setting(lower), key) << lower;
    // Only the two groups that don't act fully on a setting carry a text saying why; a key in
    // another group must have an empty one.
    const bool explained = key->group == G::Approximate || key->group == G::NoEffect;
    EXPECT_EQ(key->text.empty(), !explained) << name;
    // The insertion fails on a repeated triple, so two names can't share a key. The text is left
    // out of the triple, because a different text must not hide a clash.
    EXPECT_TRUE(keys.emplace(int(key->group), key->index, key->variant).second) << name;
  }
  // The hybrid-aim text keeps its six blanks.
  EXPECT_NE(classify_jsm_setting("STICKLIKE_FACTOR")->text.find("module      doesn't"),
            std::string_view::npos);
}

TEST(ClassifyJsmSetting, AllocatesNothing) {
  // Classification runs for setting commands on the tick; names of any length stay on the stack.
  const std::string long_name(4096, 'x');
  // The counter starts after long_name is built, as that string's own heap allocation would
  // otherwise be counted.
  const tavix::testing::AllocationCounter allocations;
  std::size_t found = 0;
  // Adds 159 for the listed names, then 1 for the lower-case name and 0 for the 4096-byte one,
  // which gives the 160 checked below. Using the sum also keeps the lookups from being dropped as
  // unused.
  for (std::string_view name : jsm_setting_names()) found += classify_jsm_setting(name).has_value();
  found += classify_jsm_setting("flick_stick_output").has_value();
  found += classify_jsm_setting(long_name).has_value();
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_EQ(found, 160u);
}

// Each stick has its own starting values, so a single shared default for JsmStickConfig would
// break these.
TEST(JsmSettings, DefaultsOfTheSticksDiffer) {
  const JsmSettings s;
  EXPECT_FLOAT_EQ(s.sticks.left_stick.deadzone_inner, 0.15f);
  EXPECT_FLOAT_EQ(s.sticks.right_stick.deadzone_outer, 0.1f);
  // Motion stick deadzones are stored as fractions of 180 degrees: 15 degrees is about 0.083. The
  // outer one is measured from the far end, so 0.25 stands for 135 degrees.
  EXPECT_FLOAT_EQ(s.sticks.motion_stick.deadzone_inner, 15.0f / 180.0f);
  EXPECT_FLOAT_EQ(s.sticks.motion_stick.deadzone_outer, 0.25f);
  EXPECT_FLOAT_EQ(s.sticks.touch_stick.deadzone_inner, 0.3f);
  EXPECT_FLOAT_EQ(s.sticks.touch_stick.deadzone_outer, 0.0f);
  EXPECT_EQ(s.sticks.touchpad_dual_stage_mode.code, JsmTriggerModeCode::NoSkip);
  EXPECT_EQ(s.sticks.zl_mode.code, JsmTriggerModeCode::NoFull);
  EXPECT_FALSE(s.midi.sources[0].is_set());
  EXPECT_FALSE(s.gyro.gyro_button.has_value());
}

// A plain byte comparison would not do: it would tell -0 from +0, take a NaN as equal to itself
// and look at payload fields that the current mode doesn't use.
TEST(JsmSettings, EqualityComparesNumbersAndPayloadsAsTheyMean) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using Edit = std::function<void(JsmSettings&)>;
  // Both edits start from fresh defaults, so a row states only what differs.
  struct Case {
    const char* what;
    Edit a;
    Edit b;
    bool equal;
  };
  const auto none = [](JsmSettings&) {};
  // The returned lambda captures by value because it outlives the parameters of this call.
  const auto set_button = [](JsmGyroButtonMode mode, JsmGyroButton button) {
    return [=](JsmSettings& s) { s.gyro.gyro_button = JsmGyroButtonSetting{button, mode}; };
  };
  const JsmGyroButton zl{JsmGyroButton::Kind::Target, JsmTarget::button(JsmButton::ZL)};
  const JsmGyroButton zr{JsmGyroButton::Kind::Target, JsmTarget::button(JsmButton::ZR)};
  // The two left-stick buttons differ only in their stored target, which has no meaning unless the
  // kind is Target.
  const JsmGyroButton left{JsmGyroButton::Kind::LeftStick, JsmTarget::button(JsmButton::ZL)};
  const JsmGyroButton left_other{JsmGyroButton::Kind::LeftStick, {}};
  JsmTarget port42;
  port42.code = JsmButton::MacroPort;
  port42.macro_id = 42;
  JsmTarget port42_at50 = port42;
  // Here number acts as the flag that a threshold is present; the stale variant below leaves it
  // unset and changes only the threshold byte.
  port42_at50.number = 1;
  port42_at50.threshold = 50;
  JsmTarget port42_stale = port42;
  port42_stale.threshold = 99;  // no threshold flag: the stored byte means nothing
  const Case cases[] = {
      {"defaults", none, none, true},
      {"GYRO_SENS 0 keeps the defaults",
       [](JsmSettings& s) {
         // Passing as equal to the defaults shows that both sensitivities start at zero.
         s.gyro.min_gyro_sens = s.gyro.max_gyro_sens = {0.0f, 0.0f};
       },
       none, true},
      {"GYRO_SENS 1 differs",
       [](JsmSettings& s) {
         s.gyro.min_gyro_sens = s.gyro.max_gyro_sens = {1.0f, 1.0f};
       },
       none, false},
      {"-0 equals +0", [](JsmSettings& s) { s.gyro.min_gyro_threshold = -0.0f; }, none, true},
      {"NaN equals nothing, not even NaN", [=](JsmSettings& s) { s.accel.angle_snap = nan; },
       [=](JsmSettings& s) { s.accel.angle_snap = nan; }, false},
      {"pad number counts for pad",
       [](JsmSettings& s) { s.sticks.zl_mode = JsmTriggerMode::pad_of(0); },
       [](JsmSettings& s) { s.sticks.zl_mode = JsmTriggerMode::pad_of(1); }, false},
      {"pad number ignored for other modes",
       [](JsmSettings& s) {
         // The second field is a pad number only when the code is Pad, so 1 and 0 must compare
         // equal here.
         s.sticks.zl_mode = {JsmTriggerModeCode::MaySkip, 1};
       },
       [](JsmSettings& s) {
         s.sticks.zl_mode = {JsmTriggerModeCode::MaySkip, 0};
       },
       true},
      {"stick side counts for stick output",
       [](JsmSettings& s) {
         // The fields after the code are the side and the axis. Which of them count depends on the
         // code: the side for Stick, both for AngleToAxis and neither for Aim.
         s.sticks.left_stick.mode = {JsmStickModeCode::Stick, 0, 0};
       },
       [](JsmSettings& s) {
         s.sticks.left_stick.mode = {JsmStickModeCode::Stick, 1, 0};
       },
       false},
      {"axis ignored for wind",
       [](JsmSettings& s) {
         s.sticks.left_stick.mode = {JsmStickModeCode::Wind, 1, 0};
       },
       [](JsmSettings& s) {
         s.sticks.left_stick.mode = {JsmStickModeCode::Wind, 1, 1};
       },
       true},
      {"axis counts for angle-to-axis",
       [](JsmSettings& s) {
         s.sticks.left_stick.mode = {JsmStickModeCode::AngleToAxis, 1, 0};
       },
       [](JsmSettings& s) {
         s.sticks.left_stick.mode = {JsmStickModeCode::AngleToAxis, 1, 1};
       },
       false},
      {"payload ignored for aim",
       [](JsmSettings& s) {
         s.sticks.right_stick.mode = {JsmStickModeCode::Aim, 1, 1};
       },
       [](JsmSettings& s) {
         s.sticks.right_stick.mode = {JsmStickModeCode::Aim, 0, 0};
       },
       true},
      {"unset gyro button against a set one", set_button(JsmGyroButtonMode::GyroOff, zl), none,
       false},
      {"same mode and target", set_button(JsmGyroButtonMode::GyroOff, zl),
       set_button(JsmGyroButtonMode::GyroOff, zl), true},
      {"mode differs", set_button(JsmGyroButtonMode::GyroOff, zl),
       set_button(JsmGyroButtonMode::GyroOn, zl), false},
      {"target differs", set_button(JsmGyroButtonMode::GyroOff, zl),
       set_button(JsmGyroButtonMode::GyroOff, zr), false},
      {"a stick button ignores the stored target", set_button(JsmGyroButtonMode::GyroOn, left),
       set_button(JsmGyroButtonMode::GyroOn, left_other), true},
      {"port with and without threshold",
       set_button(JsmGyroButtonMode::GyroOff, {JsmGyroButton::Kind::Target, port42}),
       set_button(JsmGyroButtonMode::GyroOff, {JsmGyroButton::Kind::Target, port42_at50}), false},
      {"port threshold byte without its flag",
       set_button(JsmGyroButtonMode::GyroOff, {JsmGyroButton::Kind::Target, port42}),
       set_button(JsmGyroButtonMode::GyroOff, {JsmGyroButton::Kind::Target, port42_stale}), true},
      {"MIDI source set", [](JsmSettings& s) { s.midi.sources[3] = JsmMidiName{}; }, none, false},
      {"MIDI in channel", [](JsmSettings& s) { s.midi.midi_in_channel = 1; }, none, false},
      {"light bar", [](JsmSettings& s) { s.feedback.light_bar[1] = 128; }, none, false},
      {"trigger effect parameter",
       [](JsmSettings& s) { s.feedback.left_trigger_effect.params[5] = 1; }, none, false},
  };
  // Comparing in both orders catches an operator that looks at the mode of only one operand when
  // it decides which payload counts.
  for (const Case& c : cases) {
    JsmSettings a;
    JsmSettings b;
    c.a(a);
    c.b(b);
    EXPECT_EQ(a == b, c.equal) << c.what;
    EXPECT_EQ(b == a, c.equal) << c.what;
  }
}

}  // namespace
}  // namespace tavix::graph::jsm
