/*
 * Checks the profile records' defaults, reading rules, error wording, writers and round trips,
 * mostly through RecordIo. Small helpers turn TOML or JSON text into a record or a failure string,
 * and tables of cases compare that string with the exact expected text. The tests share constants
 * but no mutable state, so they can run in any order. Those that use the full fixture read it from
 * a relative testdata directory. Changing a field's name, order, default or omission rule usually
 * means changing expected strings here too.
 */
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "codec/toml_reader.h"
#include "records/profile.h"
#include "records/profile_io.h"

namespace pivora::records {
namespace {

using codec::RecordIo;

// The path is relative, so the working directory must contain testdata. Binary mode keeps line
// endings as they are on disk. A file that cannot be opened yields an empty string, which shows up
// in the caller as a failed profile read rather than as a file error.
std::string read_test_data(const char* name) {
  std::ifstream in(std::string("testdata/") + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads a record from a TOML document whose root table is the record.
template <class R>
std::expected<R, std::string> from_toml_text(const std::string& text) {
  // Syntax errors and record errors are both rendered against the same text, because the rendered
  // form quotes the offending line and marks its column. Passing a different string to the
  // renderer would point at the wrong place.
  auto root = codec::parse_toml(text);
  if (!root) return std::unexpected(codec::render_toml_error(root.error(), text));
  auto record = RecordIo<R>::from_toml(*root);
  if (!record) return std::unexpected(codec::render_toml_error(record.error(), text));
  // The result's error type differs from the codec's, so the record is moved out and wrapped in a
  // new expected instead of returning `record` itself.
  return std::move(*record);
}

// The message and dotted key path of a failed read, for tables of cases.
template <class R>
std::string toml_failure(const std::string& text) {
  // Gives the bare message, without the quoted source line that from_toml_text adds, so that
  // tables stay short. A syntax error returns its message without a path, and success returns an
  // empty string.
  auto root = codec::parse_toml(text);
  if (!root) return root.error().message;
  auto record = RecordIo<R>::from_toml(*root);
  if (record) return "";
  std::string out = record.error().message;
  for (std::size_t i = 0; i < record.error().key_path.size(); ++i) {
    // The first path element is introduced by " @ " and later ones by a dot: the path gyro, output
    // gives " @ gyro.output". An empty path, as for a key missing from the root, adds nothing.
    out += (i == 0 ? " @ " : ".") + record.error().key_path[i];
  }
  return out;
}

// Reads through a parsed nlohmann::json value, so the cases must be well-formed JSON: malformed
// text makes parse throw instead of returning a failure. The key path is not part of the result,
// unlike in toml_failure.
template <class R>
std::string json_failure(const char* json) {
  auto record = RecordIo<R>::from_json_value(nlohmann::json::parse(json));
  return record ? "" : record.error().message;
}

// The tail of the message for an unknown root key. The names must stand in the order the reader
// lists them, so a field added to Profile has to be added here at the same position.
constexpr const char* kProfileKeys =
    "one of `schema_version`, `name`, `virtual_gamepad`, `gamepad_bindings`, `stick_deadzone`, "
    "`input`, `feedback`, `touchpad`, `stick_mouse`, `gyro`, `actions`, `trigger_stages`, "
    "`stick_zones`, `stick_rebound_ms`, `layers`, `layer_reset_input`";

// Holds the two keys a profile cannot be read without. It ends in a newline so that cases can
// append lines directly, and it opens no table, so appended keys still belong to the root until a
// case writes a table header.
const std::string kMinimal = "schema_version = 1\nname = \"x\"\n";

// ---------------------------------------------------------------------------------------------
// Defaults

TEST(ProfileRecords, EmptyTablesGiveTheDefaults) {
  // The other fields are left out, so the values below come from the record's defaults. The float
  // comparisons can be exact because both sides are the same float constants, with no arithmetic
  // in between.
  auto profile = from_toml_text<Profile>(kMinimal);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->virtual_gamepad, GamepadTarget::none);
  // An absent list stays an unset optional here, which differs from a list that is present but
  // empty. TomlValues checks the second case.
  EXPECT_FALSE(profile->gamepad_bindings);
  EXPECT_EQ(profile->stick_deadzone, 0.12f);
  EXPECT_EQ(profile->input.lstick_radial, std::vector<float>(72, 1.0f));
  EXPECT_EQ(profile->input.trig_debounce_ms, 4.0f);
  EXPECT_TRUE(profile->feedback.rumble_enabled);
  EXPECT_TRUE(profile->touchpad.natural_scroll);
  EXPECT_EQ(profile->stick_mouse.speed, 1200.0f);
  EXPECT_EQ(profile->gyro.counts_per_degree, 40.0f);
  EXPECT_EQ(profile->gyro.activation, "always");
  EXPECT_EQ(profile->gyro.acceleration.points,
            (std::vector<FloatPair>{{0.0f, 1.0f}, {180.0f, 2.0f}}));
  EXPECT_TRUE(profile->gyro.jsm_response.is_default());
  EXPECT_EQ(profile->gyro.motion.flick.rotate_smooth_override, -1.0f);
  EXPECT_EQ(profile->trigger_stages.left_mode, JsmTriggerMode::of(JsmTriggerMode::Kind::no_skip));
  EXPECT_EQ(profile->trigger_stages.skip_delay_ms, 150.0f);
  EXPECT_EQ(profile->stick_zones.hysteresis, 0.05f);
  EXPECT_FALSE(profile->stick_rebound_ms);
  EXPECT_TRUE(profile->layers.empty());

  // An empty table and an empty array read the same as a missing key.
  for (const char* form : {"{}", "[]"}) {
    // A record may also be given as an array of its fields in order, and fields past the end of
    // the array take their defaults. The empty array is the limit of that rule, so it must match
    // the empty table.
    std::string text = kMinimal + "touchpad = " + form + "\ngyro = " + form +
                       "\nstick_zones = " + form + "\ninput = " + form + "\n";
    auto same = from_toml_text<Profile>(text);
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, *profile) << form;
  }
}

TEST(ProfileRecords, ListElementDefaults) {
  // The empty inline table shows that a binding has no required key. The turn sets degrees to the
  // integer -90, which also shows that a float field accepts a TOML integer.
  auto motion = from_toml_text<MotionConfig>("bindings = [{}]\nturns = [{degrees = -90}]\n");
  ASSERT_TRUE(motion) << motion.error();
  const MotionBinding& b = motion->bindings.at(0);
  EXPECT_EQ(b.name, "倾斜动作");
  EXPECT_EQ(b.input, "imu_tilt_left");
  EXPECT_EQ(b.output, "key:Q");
  EXPECT_EQ(b.range, 45.0f);
  EXPECT_EQ(b.threshold, 0.4f);
  EXPECT_EQ(b.turbo_ms, 100.0f);
  EXPECT_EQ(b.curve, (std::vector<FloatPair>{{0.0f, 0.0f}, {1.0f, 1.0f}}));
  const TurnBinding& t = motion->turns.at(0);
  EXPECT_EQ(t.name, "转身");
  EXPECT_EQ(t.input, "right_stick_click");
  EXPECT_EQ(t.degrees, -90.0f);
  EXPECT_EQ(t.output, AimOutput::mouse);

  // The id and source given here are not required: TomlValues reads a FilterConfig from params
  // alone.
  auto filter = from_toml_text<FilterConfig>("id = \"f\"\nsource = \"x\"\n");
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->api_version, 1u);
  EXPECT_TRUE(filter->enabled);
  EXPECT_EQ(filter->stage, Stage::before_builtin);
  EXPECT_TRUE(filter->params.empty());

  // An action needs name, input and output, so this is the smallest one that reads. An unset
  // repeat_ms is checked as absent rather than as zero, since zero is a value of its own.
  auto action = from_toml_text<Action>("name = \"a\"\ninput = \"south\"\noutput = \"key:A\"\n");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->trigger_ms, 250u);
  EXPECT_TRUE(action->sustain);
  EXPECT_EQ(action->chord_wait_ms, 80u);
  EXPECT_FALSE(action->repeat_ms);
}

TEST(ProfileRecords, ActionDebugText) {
  // The name and output carry a quote and a newline to show that both are escaped in the debug
  // text, while the non-ASCII character is printed as it is. The unset optionals print as None.
  Action a;
  a.name = "跳 \"x\"";
  a.input = "south";
  a.output = "key:SPACE\n";
  EXPECT_EQ(
      action_debug_text(a),
      "Action { name: \"跳 \\\"x\\\"\", input: \"south\", output: \"key:SPACE\\n\", toggle: false, "
      "threshold: 0.5, repeat_ms: None, trigger: Down, trigger_ms: 250, sustain: true, "
      "turbo_ms: None, allow_simultaneous: false, chord_wait_ms: 80 }");
  // A small threshold switches to exponent form, so 0.00001 prints as 1e-5. Set optionals print
  // inside Some, and turbo_ms at 0 must give Some(0) and not None, since a zero is still a set
  // value.
  a.threshold = 0.00001f;
  a.repeat_ms = 100;
  a.turbo_ms = 0;
  a.trigger = Trigger::on_release;
  std::string text = action_debug_text(a);
  EXPECT_NE(text.find("threshold: 1e-5, repeat_ms: Some(100), trigger: OnRelease,"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("turbo_ms: Some(0),"), std::string::npos) << text;
}

TEST(ProfileRecords, GamepadTargetNames) {
  EXPECT_EQ(gamepad_target_from_name("dualshock_4").value(), GamepadTarget::dualshock_4);
  EXPECT_EQ(gamepad_target_name(GamepadTarget::xbox_360), "xbox_360");
  // The byte 0xff cannot occur in UTF-8. The message must replace it with U+FFFD so that the error
  // text itself stays valid UTF-8 even when the name was not.
  auto bad = gamepad_target_from_name("Xbox\xff");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "unknown variant `Xbox\uFFFD`, expected one of `none`, `xbox_360`, `dualshock_4`, "
            "`dualsense`");
}

// The none target has no default bindings and the Xbox target has 19. The two PlayStation targets
// have 20, with the touchpad as the last entry, so the order of the list is checked as well as its
// length.
TEST(ProfileRecords, DefaultGamepadBindings) {
  EXPECT_TRUE(default_gamepad_bindings(GamepadTarget::none).empty());
  auto xbox = default_gamepad_bindings(GamepadTarget::xbox_360);
  ASSERT_EQ(xbox.size(), 19u);
  EXPECT_EQ(xbox.front().input, "south");
  EXPECT_EQ(xbox.back().output, "right_trigger");
  for (GamepadTarget t : {GamepadTarget::dualshock_4, GamepadTarget::dualsense}) {
    auto pads = default_gamepad_bindings(t);
    ASSERT_EQ(pads.size(), 20u);
    EXPECT_EQ(pads.back().input, "touchpad");
    EXPECT_EQ(pads.back().threshold, 0.5f);
    EXPECT_FALSE(pads.back().turbo_ms);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading rules on the real records

struct Case {
  std::string text;
  std::string failure;  // message and " @ key.path"; empty for success
};

// Covers the reading rules one document at a time. A key path names the fields leading to the
// failure but no list index, so a bad element of actions is reported at `actions`. A missing key
// is reported at the table that lacks it, while a bad value is reported at its own key.
TEST(ProfileRecords, TomlReadingTable) {
  // A short alias for the required keys. Cases that test those keys themselves, or the order of
  // the checks, spell out their document instead. One with an unknown key and no name reports the
  // unknown key, because missing fields are checked after the keys have been read.
  const std::string m = kMinimal;
  // Arrays given for a record fill fields in order: a layer with three strings reads, because its
  // required fields come first, while two strings fail. Fixed-length TOML arrays must be long
  // enough, but surplus elements are not looked at, so hold_angles = [10, 20, 30, "x"] succeeds. A
  // bare date acts like a table with the single key `$__toml_private_datetime`, which is why a
  // record calls it an unknown field and a map of numbers reports a bad string below that key.
  const Case cases[] = {
      {"name = \"x\"\nName = 1\n", std::string("unknown field `Name`, expected ") + kProfileKeys},
      {"stick_deadzone = 0.2\n", "missing field `schema_version`"},
      {"schema_version = 1\n", "missing field `name`"},
      {"colour = 1\nschema_version = 1\n",
       std::string("unknown field `colour`, expected ") + kProfileKeys},
      {"schema_version = -1\nname = \"x\"\n",
       "invalid value: integer `-1`, expected u32 @ schema_version"},
      {"schema_version = 0\nname = \"x\"\n", ""},
      {m + "stick_deadzone = 0\n", ""},
      {m + "stick_deadzone = \"0\"\n", "invalid type: string \"0\", expected f32 @ stick_deadzone"},
      {m + "stick_rebound_ms = 20.5\n",
       "invalid type: floating point `20.5`, expected u32 @ stick_rebound_ms"},
      {m + "virtual_gamepad = true\n", ""},
      {m + "virtual_gamepad = \"xbox\"\n",
       "data did not match any variant of untagged enum Value @ virtual_gamepad"},
      {m + "virtual_gamepad = 1\n",
       "data did not match any variant of untagged enum Value @ virtual_gamepad"},
      {m + "virtual_gamepad = {dualsense = {}}\n",
       "data did not match any variant of untagged enum Value @ virtual_gamepad"},
      {m + "layers = {id = \"a\"}\n", "invalid type: map, expected a sequence @ layers"},
      {m + "touchpad = \"on\"\n",
       "invalid type: string \"on\", expected struct TouchpadConfig @ touchpad"},
      {m + "touchpad = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected one of `enabled`, `passthrough`, "
       "`pointer_speed`, `scroll_speed`, `natural_scroll` @ touchpad"},
      {m + "[gyro]\nsensitivty = 2.0\n",
       "unknown field `sensitivty`, expected one of `enabled`, `aim_engine`, `jsm_response`, "
       "`right_stick_curve`, `output`, `activation`, `activation_mode`, `activation_threshold`, "
       "`pause_input`, `counts_per_degree`, `stick_full_scale_dps`, `sensitivity`, "
       "`vertical_ratio`, `invert_y`, `timestamp_source`, `smoothing_ms`, `noise_threshold`, "
       "`acceleration`, `ds4_imu_filter`, `motion` @ gyro"},
      {m + "[gyro.acceleration]\nstart_dps = \"fast\"\n",
       "invalid type: string \"fast\", expected f32 @ gyro.acceleration.start_dps"},
      {m + "[gyro]\naim_engine = \"jsm\"\n", ""},
      {m + "[gyro]\naim_engine = \"legacy\"\n",
       "unknown variant `legacy`, expected `jsm` or `pivora` @ gyro.aim_engine"},
      {m + "[gyro]\noutput = \"Mouse\"\n",
       "unknown variant `Mouse`, expected one of `mouse`, `right_stick`, `ds4_imu`, "
       "`dualsense_imu` @ gyro.output"},
      {m + "[gyro]\ntimestamp_source = \"x\"\n",
       "unknown variant `x`, expected `host` or `sensor` @ gyro.timestamp_source"},
      {m + "[gyro.jsm_response]\nmouse_x_axes = 256\n",
       "invalid value: integer `256`, expected u8 @ gyro.jsm_response.mouse_x_axes"},
      {m + "[gyro.right_stick_curve]\npoints = [[0.5]]\n",
       "invalid length 1, expected tuple struct ResponsePoint with 3 elements @ "
       "gyro.right_stick_curve.points"},
      {m + "[gyro.right_stick_curve]\npoints = [{x = 1}]\n",
       "invalid type: map, expected tuple struct ResponsePoint @ gyro.right_stick_curve.points"},
      {m + "[gyro.motion]\nhold_angles = [10, 20]\n",
       "invalid length 2, expected an array of length 3 @ gyro.motion.hold_angles"},
      {m + "[gyro.motion]\nhold_angles = [10, 20, 30, \"x\"]\n", ""},
      {m + "[gyro.motion.flick]\nsuppress = \"partial\"\n",
       "unknown variant `partial`, expected one of `full`, `deadzone`, `off` @ "
       "gyro.motion.flick.suppress"},
      {m + "[[gyro.motion.bindings]]\nmode = {turbo = {}}\nrange = 1\n[[gyro.motion.bindings]]\nx "
           "= 1\n",
       "unknown field `x`, expected one of `name`, `input`, `output`, `range`, `threshold`, "
       "`mode`, "
       "`turbo_ms`, `curve`, `curve_model`, `curve_bezier` @ gyro.motion.bindings"},
      {m + "[gyro.motion]\nbindings = [\"x\"]\n",
       "invalid type: string \"x\", expected struct MotionBinding @ gyro.motion.bindings"},
      {m + "[[gyro.motion.custom_filters]]\nstage = \"after\"\n",
       "unknown variant `after`, expected one of `raw_gyro`, `before_builtin`, `after_builtin` @ "
       "gyro.motion.custom_filters.stage"},
      {m + "[[gyro.motion.custom_filters]]\nparams = {gain = \"x\"}\n",
       "invalid type: string \"x\", expected f64 @ gyro.motion.custom_filters.params.gain"},
      {m + "[[gyro.motion.custom_filters]]\nparams = [1]\n",
       "invalid type: sequence, expected a map @ gyro.motion.custom_filters.params"},
      {m + "[[gyro.motion.custom_filters]]\nparams = 1979-05-27\n",
       "invalid type: string \"1979-05-27\", expected f64 @ "
       "gyro.motion.custom_filters.params.$__toml_private_datetime"},
      {m + "[input]\nlstick_center = [0.1, -0.2, 5]\n", ""},
      {m + "[input]\nlstick_center = [0.1]\n",
       "invalid length 1, expected an array of length 2 @ input.lstick_center"},
      {m + "[input]\nlstick_radial = [1, \"x\"]\n",
       "invalid type: string \"x\", expected f32 @ input.lstick_radial"},
      {m + "[[actions]]\nname = \"a\"\ninput = \"b\"\n", "missing field `output` @ actions"},
      {m + "[[actions]]\nname = \"a\"\ninput = \"b\"\noutput = \"c\"\ntrigger = \"long_press\"\n",
       "unknown variant `long_press`, expected one of `down`, `short`, `long`, `double`, "
       "`on_press`, `on_release` @ actions.trigger"},
      {m + "[[actions]]\nname = \"a\"\ninput = \"b\"\noutput = \"c\"\nturbo_ms = 0\n", ""},
      {m + "actions = [[\"a\", \"b\"]]\n",
       "invalid length 2, expected struct Action with 12 elements @ actions"},
      {m + "layers = [[\"a\", \"b\"]]\n",
       "invalid length 2, expected struct Layer with 10 elements @ layers"},
      {m + "layers = [[\"a\", \"b\", \"c\"]]\n", ""},
      {m + "[[layers]]\nname = \"n\"\n", "missing field `id` @ layers"},
      {m + "[[layers]]\nid = \"a\"\nname = \"n\"\ninput = \"i\"\nsettings = \"x\"\n",
       "invalid type: string \"x\", expected a map @ layers.settings"},
      {m + "[[layers]]\nid = \"a\"\nname = \"n\"\ninput = \"i\"\ndisabled_inputs = [\"south\", "
           "1]\n",
       "invalid type: integer `1`, expected a string @ layers.disabled_inputs"},
      {m + "[[gamepad_bindings]]\noutput = \"south\"\n",
       "missing field `input` @ gamepad_bindings"},
      {m + "[trigger_stages]\nleft_mode = \"pad\"\n",
       "invalid type: unit variant, expected newtype variant @ trigger_stages.left_mode"},
      {m + "[trigger_stages]\nleft_mode = {pad = -1}\n",
       "invalid value: integer `-1`, expected usize @ trigger_stages.left_mode"},
      {m + "[trigger_stages]\nleft_mode = {pad = 2.5}\n",
       "invalid type: floating point `2.5`, expected usize @ trigger_stages.left_mode"},
      {m + "[trigger_stages]\nleft_mode = {no_skip = {}, pad = 1}\n",
       "wanted exactly 1 element, more than 1 element @ trigger_stages.left_mode"},
      {m + "[trigger_stages]\nleft_mode = {pad = 0}\n", ""},
      {m + "[trigger_stages]\nleft_mode = \"skip\"\n",
       "unknown variant `skip`, expected one of `no_full`, `no_skip`, `no_skip_exclusive`, "
       "`must_skip`, `may_skip`, `must_skip_r`, `may_skip_r`, `pad` @ trigger_stages.left_mode"},
      {m + "[trigger_stages]\nleft_mode = {no_full = 1}\n",
       "expected table, found integer @ trigger_stages.left_mode"},
      {m + "stick_zones = [0.9, 0.9, 0.05, \"x\", true]\n", ""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the document is printed with it, since the
  // failure string alone may not tell which case went wrong.
  for (const auto& c : cases) EXPECT_EQ(toml_failure<Profile>(c.text), c.failure) << c.text;
}

TEST(ProfileRecords, RenderedErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"schema_version = 1\n", "missing field `name`\n"},
      {"schema_version = 1\nname = \"x\"\n[gyro.acceleration]\nstart_dps = \"fast\"\n",
       "TOML parse error at line 4, column 13\n  |\n4 | start_dps = \"fast\"\n  |             "
       "^^^^^^\n"
       "invalid type: string \"fast\", expected f32\n"},
      {"schema_version = 1\nname = \"x\"\n[[layers]]\nid = \"a\"\n",
       "TOML parse error at line 3, column 1\n  |\n3 | [[layers]]\n  | ^^^^^^^^^^\nmissing field "
       "`name`\n"},
  };
  for (const auto& [text, rendered] : cases) {
    auto p = from_toml_text<Profile>(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error(), rendered) << text;
  }
}

TEST(ProfileRecords, TomlValues) {
  // The root keys come before the first table header on purpose: in TOML a key after
  // `[trigger_stages]` would belong to that table. The case mixes shortened, overlong and ignored
  // values that TomlReadingTable checks for success or failure but not for the result.
  auto p =
      from_toml_text<Profile>(kMinimal +
                              "virtual_gamepad = true\ngamepad_bindings = []\nstick_deadzone = 0\n"
                              "stick_zones = [0.9]\n[trigger_stages]\nright_mode = {pad = 3}\n"
                              "[gyro.motion.flick]\noutput = [[{a = 1}], "
                              "1979-05-27]\n[input]\nlstick_center = [0.1, -0.2, 5]\n");
  ASSERT_TRUE(p) << p.error();
  // The boolean form of virtual_gamepad is accepted beside the names, and true selects the Xbox
  // 360 target.
  EXPECT_EQ(p->virtual_gamepad, GamepadTarget::xbox_360);
  // The key was present with an empty array, so the optional must be set and hold an empty list,
  // unlike the unset optional of a profile that lacks the key.
  ASSERT_TRUE(p->gamepad_bindings);
  EXPECT_TRUE(p->gamepad_bindings->empty());
  EXPECT_EQ(p->stick_deadzone, 0.0f);
  // The one-element array sets left_outer to 0.9, and the other two fields keep their defaults of
  // 0.85 and 0.05.
  EXPECT_EQ(p->stick_zones, (StickZones{0.9f, 0.85f, 0.05f}));
  EXPECT_EQ(p->trigger_stages.right_mode, JsmTriggerMode::pad_of(3));
  // The flick table held a nested array and a date under `output`. The reader accepts the key and
  // drops its value, so the record still equals a default Flick.
  EXPECT_EQ(p->gyro.motion.flick, Flick{});
  // The third number, 5, lies past the end of the pair and is dropped without an error.
  EXPECT_EQ(p->input.lstick_center, (FloatPair{0.1f, -0.2f}));

  // The integer 2 is widened to 2.0 because the map holds doubles. The entries compare equal in
  // either order of writing, since std::map sorts them by key.
  auto f = from_toml_text<FilterConfig>("params = {gain = 2, cutoff = 0.5}\n");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->params, (std::map<std::string, double>{{"cutoff", 0.5}, {"gain", 2.0}}));
}

TEST(ProfileRecords, LayerSettingsAreNormalised) {
  // An aim_engine of `jsm` or `pivora` is removed, while another string or a number is kept. If
  // only or rotate_only is true, the missing one of the two is added as false; a lone false adds
  // nothing. The flick output is removed too. Tables emptied by a removal disappear up to the
  // root, so a flick with just an output leaves {}, but a flick that was empty in the document
  // stays.
  const std::pair<const char*, const char*> cases[] = {
      {"{gyro = {aim_engine = \"jsm\"}}", "{}"},
      {"{gyro = {aim_engine = \"pivora\", sensitivity = 2.0}}", R"({"gyro":{"sensitivity":2.0}})"},
      {"{gyro = {aim_engine = \"other\"}}", R"({"gyro":{"aim_engine":"other"}})"},
      {"{gyro = {aim_engine = 1}}", R"({"gyro":{"aim_engine":1}})"},
      {"{gyro = {motion = {flick = {only = true}}}}",
       R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":false}}}})"},
      {"{gyro = {motion = {flick = {rotate_only = true}}}}",
       R"({"gyro":{"motion":{"flick":{"only":false,"rotate_only":true}}}})"},
      {"{gyro = {motion = {flick = {only = true, rotate_only = true}}}}",
       R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":true}}}})"},
      {"{gyro = {motion = {flick = {only = false}}}}",
       R"({"gyro":{"motion":{"flick":{"only":false}}}})"},
      {"{gyro = {motion = {flick = {output = \"mouse\"}}}}", "{}"},
      {"{gyro = {motion = {flick = {output = \"mouse\"}}, enabled = true}}",
       R"({"gyro":{"enabled":true}})"},
      {"{gyro = {motion = {flick = {}}}}", R"({"gyro":{"motion":{"flick":{}}}})"},
      {"{b = 1, a = {d = true, c = 2.5}}", R"({"a":{"c":2.5,"d":true},"b":1})"},
      {"1979-05-27", R"({"$__toml_private_datetime":"1979-05-27"})"},
      {"{}", "{}"},
  };
  for (const auto& [settings, json] : cases) {
    std::string text =
        kMinimal + "[[layers]]\nid = \"a\"\nname = \"n\"\ninput = \"i\"\nsettings = " + settings +
        "\n";
    auto p = from_toml_text<Profile>(text);
    ASSERT_TRUE(p) << p.error();
    // Both sides are compared as dumped text because nlohmann::json treats 2 and 2.0 as equal
    // numbers, and a change from integer to float would go unseen. Parsing the expected text first
    // puts its keys in the same sorted order as the settings.
    EXPECT_EQ(p->layers.at(0).settings.get().dump(), nlohmann::json::parse(json).dump())
        << settings;
  }
}

TEST(ProfileRecords, JsonValueReadingTable) {
  // An enum may be written as a name or as an object with that name as its single key and null as
  // the value. Two keys are refused. Null is accepted for pause_input, which is optional, but not
  // for stick_zones, which is a record.
  const std::pair<const char*, const char*> profile_cases[] = {
      {R"({"schema_version":1,"name":"x","virtual_gamepad":{"dualsense":null}})", ""},
      {R"({"schema_version":1,"name":"x","virtual_gamepad":{"dualsense":null,"none":null}})",
       "data did not match any variant of untagged enum Value"},
      {R"({"schema_version":1,"name":"x","virtual_gamepad":"xbox"})",
       "data did not match any variant of untagged enum Value"},
      {R"({"schema_version":1,"name":"x","virtual_gamepad":false})", ""},
      {R"({"schema_version":1,"name":"x","stick_zones":null})",
       "invalid type: null, expected struct StickZones"},
      {R"({"schema_version":1,"name":"x","gyro":{"pause_input":null}})", ""},
  };
  for (const auto& [json, failure] : profile_cases)
    EXPECT_EQ(json_failure<Profile>(json), failure) << json;

  // nlohmann::json iterates an object's keys in sorted order, and the reader stops at the first
  // failure. So `aaa` is reported before the bad hysteresis, while with `zzz` the bad hysteresis
  // is reached first. The array case shows that JSON values refuse a fourth element that the TOML
  // reader would ignore.
  const std::pair<const char*, const char*> zones[] = {
      {R"({"left_outer":0.9})", ""},
      {R"({"Left_Outer":0.9})",
       "unknown field `Left_Outer`, expected one of `left_outer`, `right_outer`, `hysteresis`"},
      {R"({"aaa":1,"hysteresis":"x"})",
       "unknown field `aaa`, expected one of `left_outer`, `right_outer`, `hysteresis`"},
      {R"({"zzz":1,"hysteresis":"x"})", "invalid type: string \"x\", expected f32"},
      {R"([0.9,0.9,0.05,1])", "invalid length 4, expected fewer elements in array"},
  };
  for (const auto& [json, failure] : zones)
    EXPECT_EQ(json_failure<StickZones>(json), failure) << json;

  // The pad kind carries a count, so the bare name is refused and its value must be a whole number
  // from zero up. The other kinds carry nothing, so in object form they need null. An object with
  // two keys is refused for its size before the names in it matter.
  const std::pair<const char*, const char*> stages[] = {
      {R"({"left_mode":"must_skip"})", ""},
      {R"({"left_mode":{"pad":3}})", ""},
      {R"({"left_mode":"pad"})", "invalid type: unit variant, expected newtype variant"},
      {R"({"left_mode":{"pad":-1}})", "invalid value: integer `-1`, expected usize"},
      {R"({"left_mode":{"pad":1.5}})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"left_mode":{"no_full":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"left_mode":{"a":null,"b":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"left_mode":3})", "invalid type: integer `3`, expected string or map"},
  };
  for (const auto& [json, failure] : stages) {
    EXPECT_EQ(json_failure<TriggerStagesConfig>(json), failure) << json;
  }

  EXPECT_EQ(json_failure<Rotation>(R"({"relative":1})"),
            "invalid type: integer `1`, expected a boolean");
  // The object form of an enum works for a nested field too: {"left":null} reads the same as the
  // plain string "left".
  auto rotation =
      RecordIo<Rotation>::from_json_value(nlohmann::json::parse(R"({"stick":{"left":null}})"));
  ASSERT_TRUE(rotation);
  EXPECT_EQ(rotation->stick, Stick::left);
  // JSON values hold a fixed-length array to its exact length, with different messages for too
  // many and too few elements. The TOML reader is looser, as it accepts surplus ones.
  EXPECT_EQ(json_failure<MotionConfig>(R"({"hold_angles":[10,20,30,40]})"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(json_failure<MotionConfig>(R"({"hold_angles":[10,20]})"),
            "invalid length 2, expected an array of length 3");
  EXPECT_EQ(json_failure<InputConfig>(R"({"lstick_center":[0.5,0.5,0.5]})"),
            "invalid length 3, expected fewer elements in array");
}

TEST(ProfileRecords, JsonTextRefusesRepeatedKeys) {
  // This has to start from text, because a parsed nlohmann::json object holds one value per key
  // and the repeat would be lost before the record reader ran. The value of `output` is ignored by
  // Flick, yet the key still counts as known and may not appear twice.
  auto flick = RecordIo<Flick>::from_json_text(R"({"output":1,"output":{"x":[]}})");
  ASSERT_FALSE(flick);
  EXPECT_EQ(flick.error().message, "duplicate field `output`");
  auto once = RecordIo<Flick>::from_json_text(R"({"output":{"x":[]},"stick":"left"})");
  ASSERT_TRUE(once);
  EXPECT_EQ(once->stick, Stick::left);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(ProfileRecords, CompactJsonTextOmissions) {
  // Fields follow different rules at their defaults: gamepad_bindings, layers and several gyro
  // sections are left out, actions is written as an empty array, and pause_input, reset_input and
  // neutral_input are written as null. A float with a whole value keeps its fraction, so 4 is
  // written as 4.0.
  Profile p;
  p.name = "n";
  std::string text = RecordIo<Profile>::to_json_text(p);
  EXPECT_EQ(text.find("gamepad_bindings"), std::string::npos);
  EXPECT_EQ(text.find("\"layers\""), std::string::npos);
  EXPECT_EQ(text.find("jsm_response"), std::string::npos);
  EXPECT_EQ(text.find("ds4_imu_filter"), std::string::npos);
  EXPECT_EQ(text.find("right_stick_curve"), std::string::npos);
  EXPECT_EQ(text.find("aim_engine"), std::string::npos);
  EXPECT_EQ(text.find("\"output\":\"mouse\",\"activation\""), text.find("\"output\":\"mouse\""));
  EXPECT_NE(text.find("\"pause_input\":null"), std::string::npos);
  EXPECT_NE(text.find("\"reset_input\":null,\"neutral_input\":null"), std::string::npos);
  EXPECT_NE(text.find("\"actions\":[],\"trigger_stages\""), std::string::npos);
  EXPECT_NE(text.find("\"trig_debounce_ms\":4.0"), std::string::npos);

  // A set but empty list must be written as [], or reading the text back would give an unset
  // optional and change the profile.
  p.gamepad_bindings.emplace();
  // Negative zero compares equal to zero, so the response still counts as default and the whole
  // section stays out of the text.
  p.gyro.jsm_response.right_unpower = -0.0f;
  EXPECT_NE(RecordIo<Profile>::to_json_text(p).find("\"gamepad_bindings\":[]"), std::string::npos);
  EXPECT_EQ(RecordIo<Profile>::to_json_text(p).find("jsm_response"), std::string::npos);

  // One field away from its default is enough to write the section, and its zero-valued fields are
  // then written as well.
  JsmResponse r;
  r.right_unpower = 0.5f;
  Gyro g;
  g.jsm_response = r;
  EXPECT_NE(
      RecordIo<Gyro>::to_json_text(g).find(
          R"("jsm_response":{"auto_calibrate_gyro":false,"cutoff_recovery_dps":0.0,)"
          R"("right_undeadzone_inner":0.0,"right_undeadzone_outer":0.0,"right_unpower":0.5})"),
      std::string::npos);
  // JSON has no number for NaN, so the writer puts null. NaN also differs from the default zero,
  // which keeps the section in the output.
  g.jsm_response.right_unpower = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(RecordIo<Gyro>::to_json_text(g).find("\"right_unpower\":null"), std::string::npos);

  g.ds4_imu_filter.noise_gate = 0.25f;
  EXPECT_NE(
      RecordIo<Gyro>::to_json_text(g).find(
          R"("ds4_imu_filter":{"smoothing_ms":0.0,"noise_gate":0.25,"use_custom_filters":false})"),
      std::string::npos);

  // The exact match covers omission as well: Layer has ten fields, as the reader's message says,
  // and nine keys appear here. The empty actions and disabled_inputs are among those written.
  Layer layer;
  EXPECT_EQ(RecordIo<Layer>::to_json_text(layer),
            R"({"id":"","name":"","input":"","activation_mode":"hold","activation_threshold":0.5,)"
            R"("activation_hysteresis":0.1,"settings":{},"actions":[],"disabled_inputs":[]})");

  TriggerStagesConfig stages;
  // The pad kind is written as an object holding its count, and the other kinds as a plain name,
  // which matches the two forms the reader accepts.
  stages.left_mode = JsmTriggerMode::pad_of(12);
  stages.right_mode = JsmTriggerMode::of(JsmTriggerMode::Kind::may_skip_r);
  EXPECT_EQ(
      RecordIo<TriggerStagesConfig>::to_json_text(stages),
      R"({"left_mode":{"pad":12},"right_mode":"may_skip_r","soft_threshold":0.25,"skip_delay_ms":150.0})");

  FilterConfig filter;
  // The entries are given as b, a and must come out as a, b, since std::map iterates in key order.
  // That keeps the text the same for equal records.
  filter.params = {{"b", 1.0}, {"a", 2.0}};
  EXPECT_NE(RecordIo<FilterConfig>::to_json_text(filter).find(R"("params":{"a":2.0,"b":1.0})"),
            std::string::npos);

  StickMouse mouse;
  // JSON text writes floats in their short float form, so the deadzone appears as 0.15. The TOML
  // writer widens to double first, as TomlWriterLayout shows with stick_deadzone.
  std::string m = RecordIo<StickMouse>::to_json_text(mouse);
  EXPECT_EQ(m,
            R"({"enabled":false,"stick":"right","speed":1200.0,"deadzone":0.15,"exponent":1.6})");

  Action action;
  // Zero is a set value and must be written, while the unset turbo_ms is left out.
  action.repeat_ms = 0;
  EXPECT_NE(RecordIo<Action>::to_json_text(action).find("\"repeat_ms\":0,"), std::string::npos);
  EXPECT_EQ(RecordIo<Action>::to_json_text(action).find("turbo_ms"), std::string::npos);
}

TEST(ProfileRecords, TomlWriterLayout) {
  Profile p;
  p.name = "n";
  p.virtual_gamepad = GamepadTarget::xbox_360;
  p.trigger_stages.left_mode = JsmTriggerMode::pad_of(3);
  auto text = RecordIo<Profile>::to_toml(p);
  ASSERT_TRUE(text) << text.error().message;
  // A search from the back limited to position 0 matches just at the start, so this checks a
  // prefix. Plain values and the empty actions array must come before the first header, since a
  // later key would fall into that table. The default 0.12 is a float widened to double, hence
  // 0.11999999731779099.
  EXPECT_EQ(text->rfind("schema_version = 1\nname = \"n\"\nvirtual_gamepad = \"xbox_360\"\n"
                        "stick_deadzone = 0.11999999731779099\nactions = []\n\n[input]\n",
                        0),
            0u)
      << *text;
  EXPECT_NE(text->find("lstick_center = [\n    0.0,\n    0.0,\n]\n"), std::string::npos);
  // A pad mode becomes a subtable, so left_mode moves behind the section's plain keys even though
  // right_mode is written as a string. Keeping it in place would pull the following keys into
  // [trigger_stages.left_mode].
  EXPECT_NE(text->find("\n[trigger_stages]\nright_mode = \"no_skip\"\nsoft_threshold = 0.25\n"
                       "skip_delay_ms = 150.0\n\n[trigger_stages.left_mode]\npad = 3\n"),
            std::string::npos)
      << *text;
  // TOML has no null, so unset optionals such as pause_input and reset_input are left out here,
  // although the JSON text writes them as null.
  for (const char* absent : {"gamepad_bindings", "stick_rebound_ms", "layers", "layer_reset_input",
                             "aim_engine", "jsm_response", "deadzone_left", "pause_input",
                             "right_stick_curve", "ds4_imu_filter", "reset_input"}) {
    EXPECT_EQ(text->find(absent), std::string::npos) << absent;
  }

  Layer layer;
  layer.id = "l";
  // Layer settings are free-form JSON and can hold a null, which TOML cannot express. The writer
  // must report an error for the whole profile rather than drop the key.
  layer.settings = codec::JsonObject(nlohmann::json::parse(R"({"gyro":{"smoothing":null}})"));
  p.layers.push_back(layer);
  auto failed = RecordIo<Profile>::to_toml(p);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "unsupported unit type");
  // Replacing the null with a number makes the same profile writable. The integer stays an integer
  // in the output, `2` and not `2.0`. The settings header follows its `[[layers]]` entry, because
  // TOML attaches such a subtable to the latest element of the array.
  p.layers[0].settings = codec::JsonObject(nlohmann::json::parse(R"({"gyro":{"smoothing_ms":2}})"));
  auto written = RecordIo<Profile>::to_toml(p);
  ASSERT_TRUE(written);
  EXPECT_NE(written->find("\n[[layers]]\nid = \"l\"\n"), std::string::npos);
  EXPECT_NE(written->find("\n[layers.settings.gyro]\nsmoothing_ms = 2\n"), std::string::npos)
      << *written;
}

// ---------------------------------------------------------------------------------------------
// Round trips of every record

template <class R>
void expect_round_trips(const R& value, const char* what, bool toml_form = true) {
  // The assertions below sit on the same lines for all record types, so the trace is what names
  // the record that failed. A failed ASSERT returns from this helper alone, and the caller goes on
  // to its next record.
  SCOPED_TRACE(what);
  // The first trip goes through a JSON value and the next through JSON text, which have separate
  // readers and writers. A value passed in must not contain NaN: it would be written as null, and
  // NaN does not compare equal to itself anyway.
  auto from_value = RecordIo<R>::from_json_value(RecordIo<R>::to_json_value(value));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, value);

  const std::string text = RecordIo<R>::to_json_text(value);
  auto from_text = RecordIo<R>::from_json_text(text);
  ASSERT_TRUE(from_text) << from_text.error().message;
  EXPECT_EQ(*from_text, value);
  // The size check, counted without writing, holds the text's own length against a limit.
  EXPECT_TRUE(RecordIo<R>::json_text_fits(value, text.size()));
  // Together the two checks pin the limit exactly: a text of 100 bytes fits a limit of 100 and not
  // one of 99. A count that is off by one in either direction fails one of them.
  EXPECT_FALSE(RecordIo<R>::json_text_fits(value, text.size() - 1));

  // A tuple record has no document form of its own; it is covered inside its owner.
  if (!toml_form) return;
  // The compile-time test keeps the TOML calls from being instantiated for ResponsePoint. The
  // toml_form flag is tested at run time, so for a record passed with false the code below is
  // still compiled but not run.
  if constexpr (!std::is_same_v<R, ResponsePoint>) {
    auto toml = RecordIo<R>::to_toml(value);
    ASSERT_TRUE(toml) << toml.error().message;
    auto from_toml = from_toml_text<R>(*toml);
    ASSERT_TRUE(from_toml) << from_toml.error() << "\n" << *toml;
    EXPECT_EQ(*from_toml, value) << *toml;
  }
}

TEST(ProfileRecords, EveryRecordRoundTrips) {
  auto full = from_toml_text<Profile>(read_test_data("full_profile.toml"));
  ASSERT_TRUE(full) << full.error();
  const Profile& p = *full;
  // The fixture reaches every record with values away from the defaults.
  ASSERT_EQ(p.gamepad_bindings->size(), 2u);
  // These size checks are ASSERTs so that a shortened fixture stops the test before the elements
  // are indexed below.
  ASSERT_EQ(p.layers.size(), 2u);
  ASSERT_EQ(p.gyro.motion.custom_filters.size(), 1u);
  // The fixture uses a non-ASCII key and a small negative value here, so the round trip also
  // covers key quoting in TOML and exponent notation.
  EXPECT_EQ(p.gyro.motion.custom_filters[0].params.at("名"), -1e-7);
  // The settings were normalised when the fixture was read, so rotate_only may appear as false
  // next to only = true. The record that goes into the round trip is this normalised form, and
  // reading it again must not change it further.
  EXPECT_EQ(p.layers[0].settings.get().dump(),
            R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":false}},"sensitivity":2.0},)"
            R"("stick_deadzone":0.2})");
  EXPECT_EQ(p.trigger_stages.right_mode, JsmTriggerMode::pad_of(1));
  EXPECT_TRUE(p.gyro.right_stick_curve->linearize_stick);

  expect_round_trips(p, "Profile");
  expect_round_trips(p.layers[0], "Layer");
  expect_round_trips(p.actions[1], "Action");
  expect_round_trips((*p.gamepad_bindings)[0], "GamepadBinding");
  // A pad shortcut is not part of the profile, so it is built by hand rather than taken from the
  // fixture.
  expect_round_trips(PadShortcut{"guide+south", "profile-2"}, "PadShortcut");
  expect_round_trips(p.input, "InputConfig");
  expect_round_trips(p.stick_mouse, "StickMouse");
  expect_round_trips(p.stick_zones, "StickZones");
  expect_round_trips(p.trigger_stages, "TriggerStagesConfig");
  expect_round_trips(p.touchpad, "TouchpadConfig");
  expect_round_trips(p.feedback, "FeedbackConfig");
  expect_round_trips(p.gyro, "Gyro");
  expect_round_trips(p.gyro.jsm_response, "JsmResponse");
  expect_round_trips(*p.gyro.right_stick_curve, "RightStickCurve");
  expect_round_trips(p.gyro.right_stick_curve->points[1], "ResponsePoint");
  expect_round_trips(p.gyro.acceleration, "GyroAcceleration");
  expect_round_trips(p.gyro.ds4_imu_filter, "ImuFilter");
  expect_round_trips(p.gyro.motion.custom_filters[0], "FilterConfig");
  expect_round_trips(p.gyro.motion, "MotionConfig");
  expect_round_trips(p.gyro.motion.edge, "Edge");
  expect_round_trips(p.gyro.motion.rotation, "Rotation");
  expect_round_trips(p.gyro.motion.flick, "Flick");
  expect_round_trips(p.gyro.motion.trackball, "Trackball");
  expect_round_trips(p.gyro.motion.bindings[1], "MotionBinding");
  expect_round_trips(p.gyro.motion.turns[0], "TurnBinding");
  SensorCalibration calibration;
  calibration.accel_offset = {0.01f, -0.02f, 0.5f};
  calibration.mounting = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  calibration.accel_faces[0] = {1.0f, -1.0f};
  // Sets one reading of this face and leaves the other absent, so that a null and a number stand
  // in the same pair. Face 0 has both readings, and face 1 has none.
  calibration.accel_faces[2][1] = -0.98f;
  // Calibration travels only as JSON; TOML has no null for its absent face readings.
  expect_round_trips(calibration, "SensorCalibration", false);
  Profile defaults;
  defaults.name = "defaults";
  expect_round_trips(defaults, "default Profile");

  // Writing the file again is stable: text -> record -> text -> record -> text.
  auto once = RecordIo<Profile>::to_toml(p);
  ASSERT_TRUE(once);
  auto again = from_toml_text<Profile>(*once);
  ASSERT_TRUE(again);
  // Comparing the text, and not just the records, catches changes that equality of values would
  // miss, such as a different key order or number format.
  EXPECT_EQ(RecordIo<Profile>::to_toml(*again).value(), *once);
}

// A command's pad shortcuts pass over keys they do not know; the records around them do not.
TEST(ProfileRecords, FieldsCopiedOneKeyAtATime) {
  auto full = from_toml_text<Profile>(read_test_data("full_profile.toml"));
  ASSERT_TRUE(full) << full.error();
  const std::span<const std::string_view> keys = profile_field_keys();
  ASSERT_EQ(keys.front(), "schema_version");
  ASSERT_EQ(keys.back(), "layer_reset_input");
  // The loop below needs the loaded profile to differ from a default one in each field, so the
  // test sets these two itself instead of relying on the fixture.
  full->layer_reset_input = "guide";
  full->schema_version = 7;
  // Every key but one copied: the profile differs exactly in that key's section.
  for (std::size_t skip = 0; skip < keys.size(); ++skip) {
    // The copy starts from the defaults. Skipping one key must leave a difference, and copying it
    // afterwards must remove that difference. An index that reached the wrong member would leave
    // the skipped field already filled or another still at its default, and one of the two
    // comparisons would fail.
    Profile copy;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i != skip) copy_profile_field(copy, *full, i);
    }
    const std::string written = RecordIo<Profile>::to_json_value(copy).dump();
    EXPECT_NE(copy, *full) << keys[skip];
    copy_profile_field(copy, *full, skip);
    EXPECT_EQ(copy, *full) << keys[skip] << ": " << written;
  }
  Profile untouched;
  // The first index past the end is accepted and copies nothing, so the target stays a default
  // profile.
  copy_profile_field(untouched, *full, keys.size());
  EXPECT_EQ(untouched, Profile{});
}

TEST(ProfileRecords, PadShortcutSkipsUnknownKeys) {
  auto read = [](const char* json) -> std::string {
    // The text is parsed into the codec's own buffered content, which still holds repeated keys
    // when the record reader gets it. That is how the second case below can report the duplicate;
    // a nlohmann::json object would have merged the two.
    auto content = codec::parse_json_text(json);
    if (!content) return content.error().message;
    auto shortcut = RecordIo<PadShortcut>::from_buffered(*content);
    if (!shortcut) return shortcut.error().message;
    return shortcut->input + " -> " + shortcut->target;
  };
  // Unknown keys are skipped whatever their value, including the nested object under `extra`, and
  // whether they stand before or between the known ones. Known keys keep the strict rules: a
  // repeat or a missing target is still an error.
  EXPECT_EQ(read(R"({"label":"x","input":"guide+south","extra":{"a":[1,null]},"target":"p2"})"),
            "guide+south -> p2");
  EXPECT_EQ(read(R"({"input":"a","input":"b","target":"p"})"), "duplicate field `input`");
  EXPECT_EQ(read(R"({"input":"a","note":1})"), "missing field `target`");
  // The same kind of extra key makes a Layer fail, so leniency belongs to PadShortcut and not to
  // the buffered path. Just the start of the message is compared, which keeps the test independent
  // of the rest of the layer's key list.
  auto layer = RecordIo<Layer>::from_buffered(
      *codec::parse_json_text(R"({"id":"l","name":"n","input":"south","label":"x"})"));
  ASSERT_FALSE(layer);
  EXPECT_TRUE(layer.error().message.starts_with("unknown field `label`, expected one of `id`"))
      << layer.error().message;
}

TEST(ProfileRecords, OutOfRangeFloatsReadAsInfinity) {
  // The largest finite float is about 3.4e38, so 1e40 does not fit and must become infinity with
  // its sign kept, not an error. TOML also has a literal for NaN, which is tested with isnan
  // because NaN is unequal to itself.
  auto zones =
      from_toml_text<StickZones>("left_outer = 1e40\nright_outer = -1e40\nhysteresis = nan\n");
  ASSERT_TRUE(zones);
  EXPECT_EQ(zones->left_outer, std::numeric_limits<float>::infinity());
  EXPECT_EQ(zones->right_outer, -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(zones->hysteresis));
  // 1e300 is still a finite double, so the JSON parser accepts it, and the overflow to infinity
  // happens when the record reader narrows it to float.
  auto json =
      RecordIo<StickZones>::from_json_value(nlohmann::json::parse(R"({"left_outer":1e300})"));
  ASSERT_TRUE(json);
  EXPECT_EQ(json->left_outer, std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace pivora::records
