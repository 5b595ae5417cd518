/*
 * Checks the profile reader and writers from outside: TOML text goes through parse_profile_toml,
 * and the resulting Profile goes through RecordIo<Profile> to TOML, to a JSON value or to JSON
 * text and back. Expected results are compared as whole rendered texts or whole records, so a
 * changed key order, message or number format fails here. The larger cases share one fixture
 * profile, read anew by each test that needs it, so no state passes between tests and they can run
 * in any order.
 */
#include "records/profile_toml.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/toml_reader.h"
#include "records/profile_io.h"

namespace pivora::records {
namespace {

using codec::RecordIo;

// Opens the file in binary mode so that line ends reach the reader unchanged. The path is
// relative, so the tests must run in the directory that holds testdata. A file that cannot be
// opened gives an empty string, and the fault then shows up in the caller's parse or comparison.
std::string read_fixture(const char* name) {
  std::ifstream in(std::string("testdata/") + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The texts the programs carry and read at start-up or on request.
constexpr const char* kBlankProfile =
    "schema_version = 1\nname = \"空白配置\"\nvirtual_gamepad = \"none\"\nstick_deadzone = "
    "0.12\n[gyro]\nenabled = false\n";
// Names a virtual gamepad but sets no gamepad_bindings, so reading it also exercises the filling
// in of default bindings.
constexpr const char* kSelfTestProfile =
    "# 按住左扳机时，陀螺仪和实体右摇杆共同控制虚拟右摇杆。\n"
    "# 可把虚拟目标换成 \"dualshock_4\"。\n"
    "schema_version = 1\n"
    "name = \"手柄与体感\"\n"
    "virtual_gamepad = \"xbox_360\"\n"
    "stick_deadzone = 0.12\n"
    "\n"
    "[gyro]\n"
    "enabled = true\n"
    "output = \"right_stick\"\n"
    "activation = \"left_trigger\"\n"
    "stick_full_scale_dps = 360.0\n";

TEST(ProfileDocument, BuiltInProfilesRead) {
  // The sizes are in bytes, not characters: each of the four Chinese characters in the blank
  // profile's name takes three bytes in UTF-8. Pinning them makes an accidental edit of either
  // text fail at once.
  ASSERT_EQ(std::string_view(kBlankProfile).size(), 111u);
  ASSERT_EQ(std::string_view(kSelfTestProfile).size(), 323u);

  auto blank = parse_profile_toml(kBlankProfile);
  ASSERT_TRUE(blank) << blank.error().render();
  // Only the name is set, so the comparison below also demands that a default Profile has schema
  // version 1, no virtual gamepad, a stick deadzone of 0.12 and the gyro disabled, as the text
  // says.
  Profile expected_blank;
  expected_blank.name = "空白配置";
  EXPECT_EQ(*blank, expected_blank);

  auto self_test = parse_profile_toml(kSelfTestProfile);
  ASSERT_TRUE(self_test) << self_test.error().render();
  EXPECT_EQ(self_test->name, "手柄与体感");
  EXPECT_EQ(self_test->virtual_gamepad, GamepadTarget::xbox_360);
  EXPECT_EQ(self_test->gamepad_bindings, default_gamepad_bindings(GamepadTarget::xbox_360));
  EXPECT_TRUE(self_test->gyro.enabled);
  EXPECT_EQ(self_test->gyro.output, GyroOutput::right_stick);
  EXPECT_EQ(self_test->gyro.activation, "left_trigger");
  // The text has no [gyro.motion] table, so the whole motion record must come out at its defaults.
  EXPECT_EQ(self_test->gyro.motion, MotionConfig{});

  // Here the fixture only has to be accepted; ShooterProfileReadsAsWritten looks at its values.
  auto shooter = parse_profile_toml(read_fixture("shooter_profile.toml"));
  ASSERT_TRUE(shooter) << shooter.error().render();
}

TEST(ProfileDocument, DefaultGamepadBindingsFilledAfterReading) {
  // Holds the two required keys, so that each row below varies nothing but the gamepad keys. The
  // rows follow it directly, which is why it must end in a newline and open no table.
  const std::string head = "schema_version = 1\nname = \"x\"\n";
  const struct {
    const char* rest;
    std::size_t bindings;  // SIZE_MAX: not set
    // Input of the last binding, looked at only when the row expects at least one binding.
    const char* last_input;
  } cases[] = {
      {"", SIZE_MAX, ""},
      {"virtual_gamepad = \"none\"\n", SIZE_MAX, ""},
      {"virtual_gamepad = \"xbox_360\"\n", 19, "right_trigger"},
      {"virtual_gamepad = true\n", 19, "right_trigger"},
      {"virtual_gamepad = false\n", SIZE_MAX, ""},
      {"virtual_gamepad = \"dualshock_4\"\n", 20, "touchpad"},
      {"virtual_gamepad = \"dualsense\"\n", 20, "touchpad"},
      // A list that is set stays as read, even an empty one.
      {"virtual_gamepad = \"dualsense\"\ngamepad_bindings = []\n", 0, ""},
      {"virtual_gamepad = \"xbox_360\"\n[[gamepad_bindings]]\ninput = \"south\"\noutput = "
       "\"east\"\n",
       1, "south"},
  };
  for (const auto& c : cases) {
    auto p = parse_profile_toml(head + c.rest);
    // The streamed message is evaluated only when the assertion fails, so error() is called only
    // on a result that holds an error.
    ASSERT_TRUE(p) << c.rest << p.error().render();
    // An unset list and a set but empty one are different results: SIZE_MAX demands that the
    // optional holds nothing, while 0 demands a list with no entries.
    if (c.bindings == SIZE_MAX) {
      EXPECT_FALSE(p->gamepad_bindings) << c.rest;
      continue;
    }
    ASSERT_TRUE(p->gamepad_bindings) << c.rest;
    EXPECT_EQ(p->gamepad_bindings->size(), c.bindings) << c.rest;
    // back() on an empty vector is undefined, so the row with an empty list stops at the size
    // check.
    if (c.bindings != 0) {
      EXPECT_EQ(p->gamepad_bindings->back().input, c.last_input) << c.rest;
    }
  }
}

// Compares the complete rendered error, down to the spaces before the carets. In the curve row,
// for example, the text before "high" takes 27 characters, so the fault is at column 28, and six
// carets cover the word with its two quotes. The lists of expected keys follow the order of the
// record tables, so adding or moving a key there changes these texts.
TEST(ProfileDocument, RefusedDocumentsRenderTheirFault) {
  const struct {
    std::string text;
    std::string rendered;
  } cases[] = {
      // Unknown key at the root.
      {"schema_version = 1\nname = \"x\"\ncolour = 1\n",
       "配置格式错误: TOML parse error at line 3, column 1\n  |\n3 | colour = 1\n  | ^^^^^^\n"
       "unknown field `colour`, expected one of `schema_version`, `name`, `virtual_gamepad`, "
       "`gamepad_bindings`, `stick_deadzone`, `input`, `feedback`, `touchpad`, `stick_mouse`, "
       "`gyro`, `actions`, `trigger_stages`, `stick_zones`, `stick_rebound_ms`, `layers`, "
       "`layer_reset_input`\n"},
      // Unknown key deep inside: a motion binding.
      {"schema_version = 1\nname = \"x\"\n[[gyro.motion.bindings]]\nname = \"a\"\nrnage = 30\n",
       "配置格式错误: TOML parse error at line 5, column 1\n  |\n5 | rnage = 30\n  | ^^^^^\n"
       "unknown field `rnage`, expected one of `name`, `input`, `output`, `range`, `threshold`, "
       "`mode`, `turbo_ms`, `curve`, `curve_model`, `curve_bezier`\n"},
      // A wrong type deep inside: a curve point of a motion binding.
      {"schema_version = 1\nname = \"x\"\n[[gyro.motion.bindings]]\ncurve = [[0.0, 0.0], [1.0, "
       "\"high\"]]\n",
       "配置格式错误: TOML parse error at line 4, column 28\n  |\n4 | curve = [[0.0, 0.0], [1.0, "
       "\"high\"]]\n  |                            ^^^^^^\n"
       "invalid type: string \"high\", expected f32\n"},
      // An unknown enumeration name inside a turn.
      {"schema_version = 1\nname = \"x\"\n[[gyro.motion.turns]]\noutput = \"keyboard\"\n",
       "配置格式错误: TOML parse error at line 4, column 10\n  |\n4 | output = \"keyboard\"\n  | "
       "         ^^^^^^^^^^\n"
       "unknown variant `keyboard`, expected one of `mouse`, `right_stick`, `both`\n"},
      // A key given twice is refused by the TOML reader itself.
      {"schema_version = 1\nname = \"x\"\n[gyro]\nenabled = true\nenabled = false\n",
       "配置格式错误: TOML parse error at line 5, column 11\n  |\n5 | enabled = false\n  | "
       "          ^\nduplicate key `enabled` in table `gyro`\n"},
      {"schema_version = 1\nname = \"x\"\n", ""},
      {"name = \"x\"\n", "配置格式错误: missing field `schema_version`\n"},
      {"schema_version = 1\nname = \"x\"\nvirtual_gamepad = \"xbox\"\n",
       "配置格式错误: TOML parse error at line 3, column 19\n  |\n3 | virtual_gamepad = "
       "\"xbox\"\n  |                   ^^^^^^\n"
       "data did not match any variant of untagged enum Value\n"},
      {"schema_version = 1\nname = \"x\"\nstick_rebound_ms = 20.5\n",
       "配置格式错误: TOML parse error at line 3, column 20\n  |\n3 | stick_rebound_ms = 20.5\n"
       "  |                    ^^^^\ninvalid type: floating point `20.5`, expected u32\n"},
      // An old configuration: the root has "jsm", so the user is sent to the import.
      {"jsm = \"GYRO_SENS = 2\"\n",
       "这份旧版配置需要转换。请在「导入文本配置」中选择此 TOML 文件。"},
      {"schema_version = 1\nname = \"x\"\n[jsm]\nfiles = []\n",
       "这份旧版配置需要转换。请在「导入文本配置」中选择此 TOML 文件。"},
  };
  for (const auto& c : cases) {
    auto p = parse_profile_toml(c.text);
    // An empty expected text marks a document that must be accepted: the two required keys alone
    // make a profile.
    if (c.rendered.empty()) {
      EXPECT_TRUE(p) << c.text;
      continue;
    }
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().render(), c.rendered) << c.text;
  }
}

TEST(ProfileDocument, OnlyARootJsmKeyMarksAnOldConfiguration) {
  // Nested "jsm" keys, and text that is no TOML at all, stay format errors.
  for (const char* text :
       {"schema_version = 1\nname = \"x\"\n[gyro]\njsm = 1\n", "jsm = \n", "[jsm\n"}) {
    // The first text is valid TOML, but its jsm key belongs to the gyro table. The other two do
    // mention jsm at the root, yet they do not parse, so there is no root table in which to find
    // the key.
    auto p = parse_profile_toml(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().message, "配置格式错误") << text;
    // The single cause is the rendered error of the TOML reader; the general message stays apart
    // from it.
    EXPECT_EQ(p.error().causes.size(), 1u) << text;
  }
}

TEST(ProfileDocument, SizeLimit) {
  // Ends in an open comment, so the filler added next is valid TOML whatever its length and only
  // the size limit is under test.
  const std::string head = "schema_version = 1\nname = \"x\"\n#";
  // The filler leaves room for the head and the final newline: head + (limit - head - 1) + 1 is
  // exactly the limit, the largest size that is accepted.
  std::string text = head + std::string(kProfileSizeLimit - head.size() - 1, 'x') + "\n";
  ASSERT_EQ(text.size(), kProfileSizeLimit);
  EXPECT_TRUE(parse_profile_toml(text));

  // Inserted before the final newline, the extra byte stays inside the comment. The text is still
  // valid TOML and just one byte over the limit.
  text.insert(text.end() - 1, 'x');
  auto p = parse_profile_toml(text);
  ASSERT_FALSE(p);
  // The list of causes is empty, because the text never reached the TOML reader and there is no
  // reader error to attach.
  EXPECT_EQ(p.error(), (ProfileError{"配置文件超过 512 KB", {}}));
  // Refused before parsing: even text that is no TOML gets the size message.
  EXPECT_EQ(parse_profile_toml(std::string(kProfileSizeLimit + 1, '[')).error().message,
            "配置文件超过 512 KB");
}

// ---------------------------------------------------------------------------------------------
// Round trips over a whole realistic profile

Profile shooter_profile() {
  auto p = parse_profile_toml(read_fixture("shooter_profile.toml"));
  // An ASSERT macro returns without a value and so cannot be used in a function that returns a
  // Profile. A failed read is recorded here, and the caller goes on with a default Profile instead
  // of reading an empty result.
  EXPECT_TRUE(p) << p.error().render();
  return p.value_or(Profile{});
}

TEST(ProfileDocument, ShooterProfileReadsAsWritten) {
  Profile p = shooter_profile();
  EXPECT_EQ(p.virtual_gamepad, GamepadTarget::xbox_360);
  ASSERT_TRUE(p.gamepad_bindings);
  // Must stop the test on a mismatch, since the lines below index the fourth binding.
  ASSERT_EQ(p.gamepad_bindings->size(), 4u);
  EXPECT_EQ((*p.gamepad_bindings)[3].trigger, Trigger::on_press);
  EXPECT_EQ((*p.gamepad_bindings)[3].turbo_ms, 80u);
  EXPECT_EQ(p.input.trig_debounce_ms, 5.0f);
  EXPECT_EQ(p.stick_mouse.speed, 1000.0f);
  EXPECT_EQ(p.gyro.activation_mode, GyroActivationMode::toggle);
  EXPECT_EQ(p.gyro.jsm_response.mouse_x_axes, 1);
  EXPECT_EQ(p.gyro.motion.flick.rotate_only, true);
  EXPECT_EQ(p.gyro.motion.bindings.size(), 2u);
  EXPECT_EQ(p.gyro.motion.bindings[1].turbo_ms, 50.5f);
  // at() throws if the filter or its parameter is missing, which fails this test instead of
  // reading out of range.
  EXPECT_EQ(p.gyro.motion.custom_filters.at(0).params.at("window"), 3.0);
  EXPECT_EQ(p.actions.size(), 4u);
  EXPECT_EQ(p.trigger_stages.left_mode, JsmTriggerMode::pad_of(3));
  ASSERT_EQ(p.layers.size(), 2u);
  // The old gyro keys of the layer's settings are gone; flick's two modes are made explicit.
  EXPECT_EQ(p.layers[0].settings.get(),
            nlohmann::json::parse(R"({"b":1,"gyro":{"sensitivity":0.5,"motion":{"flick":)"
                                  R"({"only":true,"rotate_only":false}}}})"));
  EXPECT_EQ(p.layers[1].actions.size(), 0u);
}

// Goes from profile to text to profile to text. Equal profiles show that writing loses nothing,
// and equal texts show that the written form is a fixed point, so saving a file again does not
// change it.
TEST(ProfileDocument, TomlRoundTripIsStable) {
  Profile p = shooter_profile();
  auto first = RecordIo<Profile>::to_toml(p);
  ASSERT_TRUE(first) << first.error().message;
  auto again = parse_profile_toml(*first);
  ASSERT_TRUE(again) << again.error().render() << *first;
  EXPECT_EQ(*again, p);
  auto second = RecordIo<Profile>::to_toml(*again);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Numbers are widened to 64 bits; the legacy keys are never written.
  EXPECT_NE(first->find("stick_deadzone = 0.10000000149011612\n"), std::string::npos) << *first;
  EXPECT_NE(first->find("virtual_gamepad = \"xbox_360\"\n"), std::string::npos);
  EXPECT_EQ(first->find("aim_engine"), std::string::npos);
  // In the table of the flick record the old output key stands directly before enable_input, so
  // this pair of lines would appear if that key were written.
  EXPECT_EQ(first->find("output = \"mouse\"\nenable_input"), std::string::npos);
}

TEST(ProfileDocument, JsonValueRoundTrip) {
  Profile p = shooter_profile();
  nlohmann::json value = RecordIo<Profile>::to_json_value(p);
  auto back = RecordIo<Profile>::from_json_value(value);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, p);
  // 32-bit floats are held exactly, so the value of 0.1 is the widened float, not 0.1.
  EXPECT_EQ(value["stick_deadzone"].get<double>(), static_cast<double>(0.1f));
  // dump() gives the keys in alphabetical order because nlohmann::json keeps objects sorted, so
  // this is not the order of the record table. The pointer speed shows a 32-bit 1.4 widened to 64
  // bits.
  EXPECT_EQ(value["touchpad"].dump(),
            R"({"enabled":true,"natural_scroll":false,"passthrough":false,)"
            R"("pointer_speed":1.399999976158142,"scroll_speed":1.0})");
  // An absent optional is written as null unless its table entry has a rule that omits it. That is
  // why vertical_input is present here while exit_input of the second layer, further down, is not.
  EXPECT_TRUE(value["gyro"]["motion"]["trackball"]["vertical_input"].is_null());
  EXPECT_FALSE(value["gyro"]["motion"]["flick"].contains("output"));
  EXPECT_FALSE(value["layers"][1].contains("exit_input"));
  EXPECT_EQ(value["trigger_stages"]["left_mode"], nlohmann::json::parse(R"({"pad":3})"));
}

// Compares the text byte for byte with the fixture, so key order and number format count as well.
// Newlines at the end of the fixture are dropped first, since the compact text has none.
TEST(ProfileDocument, CompactJsonText) {
  Profile p = shooter_profile();
  std::string text = RecordIo<Profile>::to_json_text(p);
  std::string expected = read_fixture("shooter_profile.json");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(text, expected);
  auto back = RecordIo<Profile>::from_json_text(text);
  ASSERT_TRUE(back) << codec::render_json_text_error(back.error(), text);
  EXPECT_EQ(*back, p);
}

TEST(ProfileDocument, CompactJsonTextOfTheBlankProfile) {
  auto p = parse_profile_toml(kBlankProfile);
  ASSERT_TRUE(p);
  std::string text = RecordIo<Profile>::to_json_text(*p);
  // No gamepad bindings, stick rebound, layers or layer reset: none of the four keys.
  for (const char* key : {"\"gamepad_bindings\"", "\"stick_rebound_ms\"", "\"layers\"",
                          "\"layer_reset_input\"", "\"jsm_response\"", "\"ds4_imu_filter\"",
                          "\"right_stick_curve\"", "\"deadzone_left\"", "\"response_points\""}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  // Keys come in the order of the Profile table, and a 32-bit float is written in its short form:
  // 0.12 here, where to_toml would write the widened digits.
  EXPECT_TRUE(text.starts_with(
      R"({"schema_version":1,"name":"空白配置","virtual_gamepad":"none","stick_deadzone":0.12,)"))
      << text;
  EXPECT_NE(text.find(R"("pause_input":null,"counts_per_degree":40.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("reset_input":null,"neutral_input":null,)"), std::string::npos);
  // These are the last three fields of the motion record, so its closing brace follows; they also
  // show that empty lists without an omission rule are written as [].
  EXPECT_NE(text.find(R"("bindings":[],"turns":[],"custom_filters":[]})"), std::string::npos);
  EXPECT_NE(text.find(R"("actions":[],"trigger_stages":{"left_mode":"no_skip",)"),
            std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

// The two texts differ only in the old keys aim_engine and flick output, so equal JSON text proves
// that reading accepts them and keeps nothing of them. The output value is a table of made-up
// content, to show that its shape does not matter.
TEST(ProfileDocument, LegacyKeysLeaveNoTrace) {
  const std::string base = "schema_version = 1\nname = \"x\"\n[gyro]\nenabled = true\n";
  auto plain = parse_profile_toml(base + "[gyro.motion.flick]\nenabled = true\n");
  auto legacy = parse_profile_toml(base +
                                   "aim_engine = \"jsm\"\n[gyro.motion.flick]\nenabled = "
                                   "true\noutput = { anything = [1, 2] }\n");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(legacy) << legacy.error().render();
  EXPECT_EQ(RecordIo<Profile>::to_json_text(*legacy), RecordIo<Profile>::to_json_text(*plain));
}

}  // namespace
}  // namespace pivora::records
