// The profile records on the engine's two JSON roads: JSON values (the layer overlay reads the
// gyro section back after merging a layer's settings) and JSON command lines (profiles carried
// by start, apply and the other commands, read from their buffered content).

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "records/profile_io.h"

namespace pivora::records {
namespace {

using codec::RecordIo;

// Reads a record from a parsed JSON value and keeps only the error's message.
// nlohmann::json::parse throws on malformed text, so a typing mistake in a table ends the test
// instead of passing for a read failure. The parsed object holds its keys sorted and each key
// once, so neither written order nor duplicate keys can be tested through this helper.
template <class R>
std::expected<R, std::string> from_value(const char* json) {
  auto r = RecordIo<R>::from_json_value(nlohmann::json::parse(json));
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

// Reads a record the way a command's content is read: strict parsing into buffered content first,
// then the record. Text that does not parse gets the prefix "not JSON: ", which keeps it apart
// from the record's own errors. The buffered content keeps repeated keys, so duplicate-field
// errors can be tested here.
template <class R>
std::expected<R, std::string> from_command(const char* json) {
  auto content = codec::parse_json_text(json);
  if (!content) return std::unexpected("not JSON: " + content.error().message);
  auto r = RecordIo<R>::from_buffered(*content);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

// Turns a result into one comparable text: empty for a successful read, otherwise the message. The
// tables rely on this, as an empty expected failure means that the row must be accepted.
template <class R>
std::string failure(const std::expected<R, std::string>& r) {
  return r ? "" : r.error();
}

// The twenty keys stand in the record's positional order, which the array forms below follow as
// well: the third element of a Gyro array is jsm_response, the third key here.
constexpr const char* kGyroKeys =
    "one of `enabled`, `aim_engine`, `jsm_response`, `right_stick_curve`, `output`, `activation`, "
    "`activation_mode`, `activation_threshold`, `pause_input`, `counts_per_degree`, "
    "`stick_full_scale_dps`, `sensitivity`, `vertical_ratio`, `invert_y`, `timestamp_source`, "
    "`smoothing_ms`, `noise_threshold`, `acceleration`, `ds4_imu_filter`, `motion`";

// An absent member keeps its default, but an explicit null is a value of its own: pause_input and
// right_stick_curve accept it, while enabled, activation and motion refuse it. The last row gives
// 21 elements for 20 members and fails on the length, although its first twenty elements are all
// acceptable.
TEST(ProfileJsonValues, GyroReadingTable) {
  const struct {
    const char* json;
    const char* failure;
  } cases[] = {
      {"{}", ""},
      {"[]", ""},
      {"null", "invalid type: null, expected struct Gyro"},
      {"5", "invalid type: integer `5`, expected struct Gyro"},
      {R"("on")", "invalid type: string \"on\", expected struct Gyro"},
      {R"({"Enabled":true})", "unknown field `Enabled`, expected "},
      {R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"activation":null})", "invalid type: null, expected a string"},
      {R"({"pause_input":null,"right_stick_curve":null})", ""},
      {R"({"motion":null})", "invalid type: null, expected struct MotionConfig"},
      {R"({"aim_engine":"jsm"})", ""},
      {R"({"aim_engine":{"pivora":null}})", ""},
      {R"({"aim_engine":"other"})", "unknown variant `other`, expected `jsm` or `pivora`"},
      {R"({"sensitivity":"fast"})", "invalid type: string \"fast\", expected f32"},
      {R"({"activation_mode":"press"})", "unknown variant `press`, expected `hold` or `toggle`"},
      {R"({"output":"keys"})",
       "unknown variant `keys`, expected one of `mouse`, `right_stick`, `ds4_imu`, "
       "`dualsense_imu`"},
      // Members are taken in key order, so the fault of the first key is the one reported.
      {R"({"zz":1,"enabled":"x"})", "invalid type: string \"x\", expected a boolean"},
      {"[false,\"jsm\",{},null,\"mouse\",\"always\",\"hold\",0.2,null,40,360,1,1,false,\"host\",0,"
       "0,{},{},{},7]",
       "invalid length 21, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    std::string got = failure(from_value<Gyro>(c.json));
    // The row holds just the start of this message and the key list is added here. The marker must
    // equal the row's text to the last blank; otherwise the row is compared without the list and
    // fails.
    if (std::string(c.failure) == "unknown field `Enabled`, expected ") {
      EXPECT_EQ(got, c.failure + std::string(kGyroKeys)) << c.json;
    } else {
      EXPECT_EQ(got, c.failure) << c.json;
    }
  }

  // An array of three elements sets the first three members; the rest are the defaults.
  auto short_form = from_value<Gyro>(R"([true,"pivora",{"auto_calibrate_gyro":true}])");
  ASSERT_TRUE(short_form) << short_form.error();
  // Only the two members that differ from the defaults are set. The array's second element,
  // "pivora", is checked as an aim_engine name but needs no assignment here for the records to be
  // equal.
  Gyro expected;
  expected.enabled = true;
  expected.jsm_response.auto_calibrate_gyro = true;
  EXPECT_EQ(*short_form, expected);

  // Integers are accepted for float members, with their sign. 1e300 is far beyond the largest
  // float, about 3.4e38, and becomes infinity instead of failing the read, so code that uses
  // max_dps can meet an infinite value.
  auto numbers = from_value<Gyro>(R"({"sensitivity":2,"motion":{"flick":{"max_dps":1e300,)"
                                  R"("rotate_smooth_override":-3}}})");
  ASSERT_TRUE(numbers) << numbers.error();
  EXPECT_EQ(numbers->sensitivity, 2.0f);
  EXPECT_EQ(numbers->motion.flick.rotate_smooth_override, -3.0f);
  EXPECT_TRUE(std::isinf(numbers->motion.flick.max_dps));
}

// A choice without a payload may be written as a string or as an object with one key whose value
// is null. An empty object names no choice and two keys name too many, so both give the single-key
// error. The output key is accepted with any content, yet it still appears in the list of expected
// keys.
TEST(ProfileJsonValues, FlickAndMotionReadingTable) {
  const struct {
    const char* json;
    const char* failure;
  } flick_cases[] = {
      {R"({"output":{"any":[1,null]}})", ""},
      {R"({"output":null})", ""},
      {R"({"snap_mode":{"four":null}})", ""},
      {R"({"snap_mode":{"four":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"snap_mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"snap_mode":{"four":null,"eight":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"snap_mode":4})", "invalid type: integer `4`, expected string or map"},
      {R"({"space":"world"})",
       "unknown field `space`, expected one of `enabled`, `only`, `rotate_only`, "
       "`rotate_smooth_override`, `snap_mode`, `snap_strength`, `standalone`, `stick`, `output`, "
       "`enable_input`, `pause_input`, `deadzone`, `release_ratio`, `time_exponent`, "
       "`disengage_ms`, `smooth_ms`, `forward_deadzone`, `release_ease`, `stabilise_ms`, "
       "`speed_gate_ms`, `slow_lock`, `suppress`, `stick_aim`, `aim_sensitivity`, `max_dps`, "
       "`vertical_ratio`"},
      {"true", "invalid type: boolean `true`, expected struct Flick"},
  };
  for (const auto& c : flick_cases) EXPECT_EQ(failure(from_value<Flick>(c.json)), c.failure);

  // The table shows only that this spelling is accepted; here the value it selects is checked.
  auto four = from_value<Flick>(R"({"snap_mode":{"four":null}})");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->snap_mode, FlickSnap::four);

  // A motion object without flick, and one with an empty flick, give the whole default.
  auto without = from_value<MotionConfig>(R"({"space":"world"})");
  auto empty = from_value<MotionConfig>(R"({"space":"world","flick":{}})");
  ASSERT_TRUE(without);
  ASSERT_TRUE(empty);
  EXPECT_EQ(without->flick, Flick{});
  EXPECT_EQ(empty->flick, Flick{});
  // The literal numbers pin the defaults themselves. The comparisons with Flick{} would still pass
  // if a default were changed, since both sides would change together.
  EXPECT_EQ(without->flick.deadzone, 0.9f);
  EXPECT_EQ(without->flick.disengage_ms, 10.0f);
}

// Every object row supplies schema_version and name, so the fault under test is the one reported.
// Messages differ from those for JSON values: a null is called a unit value here. A
// virtual_gamepad that fits no form gets one general message that does not name the value, whether
// it is the text "xbox" or the number 1. The pad trigger mode needs a payload, so the bare string
// fails, as do -1 and 1.5.
TEST(ProfileCommandContent, IdentificationTable) {
  const struct {
    const char* json;
    const char* failure;
  } cases[] = {
      // Keys are matched exactly: case, blanks and empty keys are unknown.
      {R"({"schema_version":1,"name":"x","actions":[{"Name":"a"}]})",
       "unknown field `Name`, expected one of `name`, `input`, `output`, `toggle`, `threshold`, "
       "`repeat_ms`, `trigger`, `trigger_ms`, `sustain`, `turbo_ms`, `allow_simultaneous`, "
       "`chord_wait_ms`"},
      {R"({"schema_version":1,"name":"x","actions":[{"name ":"a"}]})",
       "unknown field `name `, expected one of `name`, `input`, `output`, `toggle`, `threshold`, "
       "`repeat_ms`, `trigger`, `trigger_ms`, `sustain`, `turbo_ms`, `allow_simultaneous`, "
       "`chord_wait_ms`"},
      {R"({"schema_version":1,"name":"x","gyro":{"aim_engine":"jsm"}})", ""},
      {R"({"schema_version":1,"name":"x","gyro":{"aim_engine":"pivora"}})", ""},
      {R"({"schema_version":1,"name":"x","gyro":{"aim_engine":"Jsm"}})",
       "unknown variant `Jsm`, expected `jsm` or `pivora`"},
      {R"({"schema_version":1,"name":"x","layers":[{"id":"a","name":"b","input":"c",)"
       R"("activation_mode":{"toggle":1}}]})",
       "invalid type: integer `1`, expected unit"},
      {R"({"schema_version":1,"name":"x","virtual_gamepad":"xbox"})",
       "data did not match any variant of untagged enum Value"},
      {R"({"schema_version":1,"name":"x","virtual_gamepad":1})",
       "data did not match any variant of untagged enum Value"},
      {R"({"schema_version":1,"name":"x","trigger_stages":{"left_mode":"pad"}})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"schema_version":1,"name":"x","trigger_stages":{"left_mode":{"pad":-1}}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"schema_version":1,"name":"x","trigger_stages":{"left_mode":{"pad":1.5}}})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"schema_version":1,"name":"x","gyro":{"motion":{"custom_filters":[)"
       R"({"stage":"AFTER_BUILTIN"}]}}})",
       "unknown variant `AFTER_BUILTIN`, expected one of `raw_gyro`, `before_builtin`, "
       "`after_builtin`"},
      // Lists: null is no list only where the list is optional.
      {R"({"schema_version":1,"name":"x","gamepad_bindings":null})", ""},
      {R"({"schema_version":1,"name":"x","layers":null})",
       "invalid type: unit value, expected a sequence"},
      {R"({"schema_version":1,"name":"x","layers":[{"id":"a","name":"b","input":"c"},)"
       R"({"id":"d","name":"e","input":"f"},{"id":"g","name":"h","input":"i","colour":1}]})",
       "unknown field `colour`, expected one of `id`, `name`, `input`, `activation_mode`, "
       "`exit_input`, `activation_threshold`, `activation_hysteresis`, `settings`, `actions`, "
       "`disabled_inputs`"},
      {R"({"schema_version":1,"name":"x","gyro":{"right_stick_curve":{"points":[[0,0]]}}})",
       "invalid length 2, expected tuple struct ResponsePoint with 3 elements"},
      {R"({"schema_version":1,"name":"x","gyro":{"right_stick_curve":{"points":[[0,0,1,2]]}}})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["1"])", "invalid type: string \"1\", expected u32"},
      {R"([1])", "invalid length 1, expected struct Profile with 16 elements"},
  };
  for (const auto& c : cases) {
    // The whole message is compared, including the order of listed keys, so adding, renaming or
    // moving a record's field means updating the rows that list its keys.
    EXPECT_EQ(failure(from_command<Profile>(c.json)), c.failure) << c.json;
  }
}

TEST(ProfileCommandContent, ValueForms) {
  // One value, three spellings.
  for (const char* mode : {R"("toggle")", R"({"toggle":null})", R"({"toggle":{}})"}) {
    std::string json =
        std::string(R"({"id":"a","name":"b","input":"c","activation_mode":)") + mode + "}";
    auto layer = from_command<Layer>(json.c_str());
    ASSERT_TRUE(layer) << json << layer.error();
    EXPECT_EQ(layer->activation_mode, LayerMode::toggle);
  }

  // Zero is a valid payload and must not be mistaken for a missing one.
  auto stages = from_command<TriggerStagesConfig>(R"({"left_mode":{"pad":0}})");
  ASSERT_TRUE(stages);
  EXPECT_EQ(stages->left_mode, JsmTriggerMode::pad_of(0));

  // A boolean is accepted in place of a target name, and true selects xbox_360.
  auto target = from_command<Profile>(R"({"schema_version":1,"name":"x","virtual_gamepad":true})");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->virtual_gamepad, GamepadTarget::xbox_360);

  // A record given as a sequence takes its members by position.
  auto motion = from_command<MotionConfig>(R"({"turns":[["t","north",90,50,"both"]]})");
  ASSERT_TRUE(motion) << motion.error();
  ASSERT_EQ(motion->turns.size(), 1u);
  EXPECT_EQ(motion->turns[0], (TurnBinding{"t", "north", 90.0f, 50.0f, AimOutput::both}));

  auto bindings = from_command<Profile>(R"({"schema_version":1,"name":"x","gamepad_bindings":[]})");
  ASSERT_TRUE(bindings);
  // An empty list has to stay distinct from an absent one. parse_profile_toml puts in the default
  // bindings when a profile with a virtual gamepad has no list, so reading [] as absent would
  // bring back bindings that the profile had deliberately emptied.
  ASSERT_TRUE(bindings->gamepad_bindings);
  EXPECT_TRUE(bindings->gamepad_bindings->empty());
}

// Each instantiation has the same signature whatever the record, so a table can keep a pointer to
// it beside the text and mix record types in its rows.
template <class R>
std::string command_failure(const char* json) {
  return failure(from_command<R>(json));
}

// The sequence forms, the fixed-length arrays and the records that skip keys, on the command
// road: one row per rule, each naming the record it reads.
TEST(ProfileCommandContent, SequencesFixedArraysAndOpenRecords) {
  // Sixteen elements, one for each Profile member, with the closing bracket left off so that the
  // lines below can end the array or add a seventeenth element.
  constexpr const char* kProfile16 =
      R"([1,"x","none",null,0.1,{},{},{},{},{},[],{},{},null,[],null)";
  const std::string profile16 = std::string(kProfile16) + "]";
  const std::string profile17 = std::string(kProfile16) + ",0]";
  // Also seventeen elements, but the fifth is text where a number belongs. The expected error is
  // the wrong type and not the length, which shows that elements are read in order before the
  // surplus is noticed.
  const std::string profile17_bad =
      R"([1,"x","none",null,"wide",{},{},{},{},{},[],{},{},null,[],null,0])";
  // A fixed array that is too short is reported with the length its type wants, and one that is
  // too long with the elements left over: hold_angles given two numbers or four yields two
  // different messages. A wrong type met on the way comes first, as in [1,"2",3,4]. A repeated key
  // is refused before its value is read, so the second input, the number 5, gives a duplicate
  // error and not a type error. An ignored member still takes up its position, so Flick's output
  // is the ninth element and enable_input the tenth.
  const struct {
    std::string (*read)(const char*);
    std::string json;
    const char* failure;
  } cases[] = {
      {command_failure<Profile>, "[]",
       "invalid length 0, expected struct Profile with 16 elements"},
      {command_failure<Profile>, R"([1,"x"])", ""},
      {command_failure<Profile>, profile16, ""},
      {command_failure<Profile>, profile17, "invalid length 17, expected 16 elements in sequence"},
      {command_failure<Profile>, profile17_bad, "invalid type: string \"wide\", expected f32"},
      {command_failure<Profile>, R"([1,"x",{"dualsense":null}])", ""},
      {command_failure<Profile>, R"([1,"x",{}])",
       "data did not match any variant of untagged enum Value"},
      {command_failure<Profile>, R"([1,"x",{"dualsense":{}}])",
       "data did not match any variant of untagged enum Value"},
      // Flick's output is read and dropped, by key or by position, whatever it holds.
      {command_failure<Flick>, R"({"output":{"any":[1,null]},"output2":1})",
       "unknown field `output2`, expected one of `enabled`, `only`, `rotate_only`, "
       "`rotate_smooth_override`, `snap_mode`, `snap_strength`, `standalone`, `stick`, `output`, "
       "`enable_input`, `pause_input`, `deadzone`, `release_ratio`, `time_exponent`, "
       "`disengage_ms`, `smooth_ms`, `forward_deadzone`, `release_ease`, `stabilise_ms`, "
       "`speed_gate_ms`, `slow_lock`, `suppress`, `stick_aim`, `aim_sensitivity`, `max_dps`, "
       "`vertical_ratio`"},
      {command_failure<Flick>, R"({"output":"mouse","output":1})", "duplicate field `output`"},
      {command_failure<Flick>, R"([true,false,false,-1,"none",0.5,false,"right",[1,{"a":null}]])",
       ""},
      {command_failure<Flick>, R"([true,false,false,-1,"none",0.5,false,"right",null,null])", ""},
      {command_failure<MotionConfig>, R"({"hold_angles":[1,2.5,-3]})", ""},
      {command_failure<MotionConfig>, R"({"hold_angles":[1,2]})",
       "invalid length 2, expected an array of length 3"},
      {command_failure<MotionConfig>, R"({"hold_angles":[1,2,3,4]})",
       "invalid length 4, expected 3 elements in sequence"},
      {command_failure<MotionConfig>, R"({"hold_angles":[1,"2",3,4]})",
       "invalid type: string \"2\", expected f32"},
      {command_failure<MotionConfig>, R"({"hold_angles":{}})",
       "invalid type: map, expected an array of length 3"},
      {command_failure<SensorCalibration>, "{}", ""},
      {command_failure<SensorCalibration>, "[]", ""},
      {command_failure<SensorCalibration>, R"({"mounting":[1,0,0,0,1,0,0,0]})",
       "invalid length 8, expected an array of length 9"},
      {command_failure<SensorCalibration>, R"({"mounting":[1,0,0,0,1,0,0,0,1,0]})",
       "invalid length 10, expected 9 elements in sequence"},
      {command_failure<SensorCalibration>, R"({"accel_offset":[0.1,0.2]})",
       "invalid length 2, expected an array of length 3"},
      {command_failure<SensorCalibration>, R"({"accel_faces":[[1.0,-1.0],[1.0,-1.0]]})",
       "invalid length 2, expected an array of length 3"},
      {command_failure<SensorCalibration>, R"({"accel_faces":[[1.0],[null,null],[null,null]]})",
       "invalid length 1, expected an array of length 2"},
      {command_failure<SensorCalibration>, R"({"accel_faces":[[1,null,true],[null,null],[]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {command_failure<SensorCalibration>, R"({"gyro_bias":[0,0,0]})",
       "unknown field `gyro_bias`, expected one of `accel_offset`, `accel_scale`, `gyro_sign`, "
       "`accel_sign`, `mounting`, `gyro_noise_dps`, `accel_noise_g`, `accel_faces`"},
      // A pad shortcut passes over keys it does not know, whatever they hold.
      {command_failure<PadShortcut>, R"({"note":{"x":[1,null]},"input":"a","target":"b"})", ""},
      {command_failure<PadShortcut>, R"({"input":"a","input":5,"target":"b"})",
       "duplicate field `input`"},
      {command_failure<PadShortcut>, R"({"target":"b"})", "missing field `input`"},
      {command_failure<PadShortcut>, R"({"input":"a","extra":1})", "missing field `target`"},
      {command_failure<PadShortcut>, R"(["a","b"])", ""},
      {command_failure<PadShortcut>, R"(["a"])",
       "invalid length 1, expected struct PadShortcut with 2 elements"},
      {command_failure<PadShortcut>, R"(["a","b","c"])",
       "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json.c_str()), c.failure) << c.json;

  // The rows above prove acceptance only. From here on the values are checked to have landed in
  // the right members: 0.1 is the fifth element and stick_deadzone the fifth member.
  auto profile = from_command<Profile>(profile16.c_str());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->stick_deadzone, 0.1f);
  auto target = from_command<Profile>(R"([1,"x",{"dualsense":null}])");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->virtual_gamepad, GamepadTarget::dualsense);

  // Three elements fill space, mode and hold_angles, and flick, which comes later, keeps its
  // default.
  auto motion = from_command<MotionConfig>(R"(["world","steering",[1,2.5,-3]])");
  ASSERT_TRUE(motion) << motion.error();
  EXPECT_EQ(motion->space, Space::world);
  EXPECT_EQ(motion->mode, MotionMode::steering);
  EXPECT_EQ(motion->hold_angles, (std::array<float, 3>{1.0f, 2.5f, -3.0f}));
  EXPECT_EQ(motion->flick, Flick{});

  auto faces =
      from_command<SensorCalibration>(R"({"accel_faces":[[1.0,null],[null,-1.0],[null,null]]})");
  ASSERT_TRUE(faces);
  using Face = std::array<std::optional<float>, 2>;
  // Each face is a pair of optional numbers, and a null leaves its own half unset without touching
  // the other. An unset half is not the same as zero.
  EXPECT_EQ(faces->accel_faces[0], (Face{1.0f, std::nullopt}));
  EXPECT_EQ(faces->accel_faces[1], (Face{std::nullopt, -1.0f}));
  EXPECT_EQ(faces->accel_faces[2], (Face{std::nullopt, std::nullopt}));
  EXPECT_EQ(*from_command<SensorCalibration>("{}"), SensorCalibration{});

  // The unknown key comes first and the known ones in reverse, so members are matched by key and
  // skipping a value does not disturb what follows.
  auto shortcut = from_command<PadShortcut>(R"({"note":1,"target":"b","input":"a"})");
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(*shortcut, (PadShortcut{"a", "b"}));
}

// Reading a layer rewrites its gyro settings. A valid aim_engine and any flick output are removed,
// and an object emptied by that goes too: in the row with both, flick, motion and gyro vanish in
// turn and {} remains. An object that was empty from the start, such as motion, stays. When one of
// only and rotate_only is a boolean, the missing one is added as false. Values of the wrong kind,
// such as "JSM", "yes" or a gyro of 3, are kept as they are.
TEST(ProfileCommandContent, LayerSettingsAreNormalised) {
  const struct {
    const char* settings;
    const char* normalised;
  } cases[] = {
      {R"({"gyro":{"aim_engine":"jsm"}})", "{}"},
      {R"({"gyro":{"aim_engine":"pivora","enabled":true}})", R"({"gyro":{"enabled":true}})"},
      {R"({"gyro":{"aim_engine":"JSM"}})", R"({"gyro":{"aim_engine":"JSM"}})"},
      {R"({"gyro":{"motion":{"flick":{"only":true}}}})",
       R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":false}}}})"},
      {R"({"gyro":{"motion":{"flick":{"rotate_only":true}}}})",
       R"({"gyro":{"motion":{"flick":{"only":false,"rotate_only":true}}}})"},
      {R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":true}}}})",
       R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":true}}}})"},
      {R"({"gyro":{"motion":{"flick":{"only":"yes"}}}})",
       R"({"gyro":{"motion":{"flick":{"only":"yes"}}}})"},
      {R"({"gyro":{"motion":{"flick":{"output":"mouse"}}}})", "{}"},
      {R"({"gyro":{"enabled":false,"motion":{"flick":{"output":1}}}})",
       R"({"gyro":{"enabled":false}})"},
      {R"({"gyro":{"motion":{"flick":{"output":1,"enabled":true}}}})",
       R"({"gyro":{"motion":{"flick":{"enabled":true}}}})"},
      {R"({"gyro":{"aim_engine":"jsm","motion":{"flick":{"output":1}}}})", "{}"},
      {R"({"gyro":{"motion":{}}})", R"({"gyro":{"motion":{}}})"},
      {R"({"gyro":3})", R"({"gyro":3})"},
  };
  for (const auto& c : cases) {
    std::string json =
        std::string(R"({"id":"a","name":"b","input":"c","settings":)") + c.settings + "}";
    auto layer = from_command<Layer>(json.c_str());
    ASSERT_TRUE(layer) << json << layer.error();
    // Both sides are compared as JSON values, so spacing and key order do not matter, but an added
    // or missing key does.
    EXPECT_EQ(layer->settings.get(), nlohmann::json::parse(c.normalised)) << c.settings;
  }
  // The settings themselves must be an object, although the values inside are not checked at this
  // point: the table accepts a gyro of 3.
  EXPECT_EQ(failure(from_command<Layer>(R"({"id":"a","name":"b","input":"c","settings":[]})")),
            "invalid type: sequence, expected a map");
}

// The applied-profile comparison relies on these texts carrying every key in a fixed order.
TEST(ProfileText, FeedbackTouchpadAndFilterRecordsAreCompleteAndDeterministic) {
  // Default members are written out too, and whole floats keep their decimal part, as in 1.0. A
  // key left out or moved would make equal records give different texts.
  EXPECT_EQ(RecordIo<FeedbackConfig>::to_json_text(FeedbackConfig{}),
            R"({"rumble_enabled":true,"rumble_gain":1.0,"lightbar_enabled":true,)"
            R"("audio_haptics_enabled":false,"audio_haptics_gain":1.0,"dualsense_triggers":false,)"
            R"("dualsense_speaker":false,"dualsense_bt_haptics":false})");
  EXPECT_EQ(RecordIo<TouchpadConfig>::to_json_text(TouchpadConfig{}),
            R"({"enabled":false,"passthrough":false,"pointer_speed":1.0,"scroll_speed":1.0,)"
            R"("natural_scroll":true})");
  FilterConfig empty;
  EXPECT_EQ(RecordIo<FilterConfig>::to_json_text(empty),
            R"({"api_version":1,"id":"","name":"","enabled":true,"requires_accel":false,)"
            R"("stage":"before_builtin","source":"","params":{}})");
  // The two maps are filled in opposite orders and must still give the same text, so the output
  // follows the sorted keys and not the order of insertion.
  FilterConfig a;
  a.params["z"] = 1.0;
  // JSON has no NaN, so it is written as null. Comparing the texts also finds two NaN parameters
  // equal, whereas comparing the numbers would not, because NaN differs from itself.
  a.params["a"] = NAN;
  FilterConfig b;
  b.params["a"] = NAN;
  b.params["z"] = 1.0;
  EXPECT_EQ(RecordIo<FilterConfig>::to_json_text(a), RecordIo<FilterConfig>::to_json_text(b));
  EXPECT_TRUE(RecordIo<FilterConfig>::to_json_text(a).ends_with(R"("params":{"a":null,"z":1.0}})"));
}

}  // namespace
}  // namespace pivora::records
