#include "desktop/settings/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "desktop/settings/settings_tables.h"

namespace pivora::desktop {
namespace {

std::string read_settings_fixture(const std::string& name) {
  std::ifstream in("settings/testdata/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pretty text without its layout: line feeds with their indent gone, ": " reduced to ":".
std::string without_layout(const std::string& pretty) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += pretty[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '\n' || c == ' ') continue;
    out += c;
  }
  return out;
}

TEST(SettingsFile, DefaultRecordIsTheFixtureByteForByte) {
  const std::string fixture = read_settings_fixture("default_settings.json");
  ASSERT_FALSE(fixture.empty());
  const Settings defaults = Settings::default_record();
  EXPECT_EQ(defaults.serialize_json_pretty(), fixture);
  EXPECT_EQ(defaults.serialize_json(), without_layout(fixture));

  for (const char* text : {"{}", " {} \n", "[]", "\r\n\t{}"}) {
    auto read = Settings::deserialize_json(text);
    ASSERT_TRUE(read) << text << read.error();
    EXPECT_EQ(*read, defaults) << text;
  }
  auto back = Settings::deserialize_json(fixture);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, defaults);
  auto from_value = Settings::deserialize_value(nlohmann::json::object());
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, defaults);

  // The value form carries the same keys as the text, in byte order.
  nlohmann::json value = defaults.serialize_value();
  EXPECT_EQ(value, nlohmann::json::parse(fixture));
  EXPECT_EQ(value.dump(), nlohmann::json::parse(fixture).dump());
}

TEST(SettingsFile, FullRecordRoundTripsByteForByte) {
  const std::string fixture = read_settings_fixture("full_settings.json");
  auto read = Settings::deserialize_json(fixture);
  ASSERT_TRUE(read) << read.error();
  const Settings& s = *read;
  EXPECT_EQ(s.device_path, "usb\tpad/手柄");
  ASSERT_EQ(s.games.size(), 2u);
  EXPECT_EQ(s.games[0].name, "射击 \"Shooter\"");
  ASSERT_TRUE(s.games[0].switching);
  EXPECT_EQ(s.games[0].switching->cursor_shown, SwitchTarget(ProfileSwitch{"desk"}));
  EXPECT_EQ(s.games[0].switching->cursor_hidden, SwitchTarget(RestoreSwitch{}));
  ASSERT_EQ(s.games[0].switching->shortcut_rules.size(), 2u);
  EXPECT_EQ(s.games[0].switching->shortcut_rules[0].trigger,
            ShortcutTrigger(KeyboardTrigger{Shortcut{"F8", true, false, false}}));
  EXPECT_EQ(s.games[0].switching->shortcut_rules[1].trigger,
            ShortcutTrigger(GamepadTrigger{"back+start"}));
  EXPECT_FALSE(s.games[1].switching);
  EXPECT_EQ(s.update_source, UpdateSource::sealos);
  EXPECT_FALSE(s.shortcut_key);
  ASSERT_TRUE(s.shortcut_rules);
  EXPECT_TRUE(s.shortcut_rules->empty());
  EXPECT_EQ(s.calibrations.at("a"), (DeviceBias{0.0f, 0.1f, -0.05f}));
  EXPECT_EQ(s.calibrations.at("B")[2], 3.4028235e+38f);
  const auto& cal = s.motion_calibrations.at("dev");
  EXPECT_EQ(cal.accel_faces[0][0], 9.8f);
  EXPECT_FALSE(cal.accel_faces[0][1]);
  EXPECT_EQ(cal.accel_faces[1][1], -9.8f);

  EXPECT_EQ(s.serialize_json_pretty(), fixture);
  EXPECT_EQ(s.serialize_json(), without_layout(fixture));
  auto again = Settings::deserialize_value(s.serialize_value());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, s);
  // The value carries 32-bit floats exactly widened.
  EXPECT_EQ(s.serialize_value()["calibrations"]["a"][1].get<double>(), 0.1f);
}

// What a left-out key, a null and an empty object give where they differ.
TEST(SettingsFile, AbsentNullAndEmptyDiffer) {
  auto absent = Settings::deserialize_json("{}");
  auto null_key = Settings::deserialize_json(R"({"shortcut_key":null})");
  auto empty_key = Settings::deserialize_json(R"({"shortcut_key":{}})");
  ASSERT_TRUE(absent && null_key && empty_key);
  EXPECT_EQ(absent->shortcut_key, Shortcut{});
  EXPECT_FALSE(null_key->shortcut_key);
  EXPECT_EQ(empty_key->shortcut_key, Shortcut{});
  EXPECT_NE(null_key->serialize_json().find(R"("shortcut_key":null)"), std::string::npos);
  EXPECT_EQ(*Settings::deserialize_json(null_key->serialize_json()), *null_key);

  auto overlay_empty = Settings::deserialize_json(R"({"controller_overlay":{}})");
  auto overlay_one = Settings::deserialize_json(R"({"controller_overlay":[true]})");
  auto overlay_null = Settings::deserialize_json(R"({"controller_overlay":null})");
  ASSERT_TRUE(overlay_empty && overlay_one);
  EXPECT_EQ(absent->controller_overlay.content, OverlayContent::key_mouse);
  EXPECT_EQ(overlay_empty->controller_overlay, ControllerOverlaySettings{});
  EXPECT_EQ(overlay_empty->controller_overlay.content, OverlayContent::controller);
  EXPECT_TRUE(overlay_one->controller_overlay.enabled);
  EXPECT_EQ(overlay_one->controller_overlay.content, OverlayContent::controller);
  ASSERT_FALSE(overlay_null);
  EXPECT_EQ(overlay_null.error(),
            "invalid type: null, expected struct ControllerOverlaySettings at line 1 column 23");

  auto update_null = Settings::deserialize_json(R"({"update_source":null,"games":[]})");
  ASSERT_TRUE(update_null);
  EXPECT_EQ(*update_null, Settings{});
  auto rules_empty = Settings::deserialize_json(R"({"shortcut_rules":[]})");
  ASSERT_TRUE(rules_empty);
  EXPECT_NE(rules_empty->serialize_json_pretty().find("\"shortcut_rules\": []"), std::string::npos);
  auto rules_null = Settings::deserialize_json(R"({"shortcut_rules":null})");
  ASSERT_TRUE(rules_null);
  EXPECT_FALSE(rules_null->shortcut_rules);

  // A repeated device path keeps its later entry; entries are kept in byte order.
  auto maps = Settings::deserialize_json(
      R"({"calibrations":{"b":[0,0,0],"dev":[1,1,1],"a":[0,0,0],"dev":[0,0,0],"B":[0,0,0]}})");
  ASSERT_TRUE(maps) << maps.error();
  EXPECT_EQ(maps->calibrations.at("dev"), (DeviceBias{0, 0, 0}));
  EXPECT_NE(maps->serialize_json().find(R"("calibrations":{"B":[0.0,0.0,0.0],"a":)"),
            std::string::npos);

  // Games in array form: all seven values, or the reader refuses it.
  auto game7 = Settings::deserialize_value(
      nlohmann::json::parse(R"({"games":[["g1","Shooter",["gyro"],null,null,true,null]]})"));
  ASSERT_TRUE(game7) << game7.error().message;
  EXPECT_TRUE(game7->games[0].use_game_rules);
  EXPECT_NE(Settings{}.serialize_json().find(R"("selected_profile":"gyro","device_path")"),
            std::string::npos);

  // Arrays of the whole record: short ones take the default record for the rest.
  auto short_array = Settings::deserialize_json(R"([7,"desk"])");
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->version, 7u);
  EXPECT_EQ(short_array->selected_profile, "desk");
  EXPECT_EQ(short_array->shortcut_key, Shortcut{});
}

TEST(SettingsFile, WrittenTextLeavesNothingAfterTheBrace) {
  Settings s;
  s.device_path = std::string("a\x01\"\\/") + "é";
  const std::string text = s.serialize_json_pretty();
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find(R"("device_path": "a\u0001\"\\/é")"), std::string::npos);
  s.calibrations["nan"] = {std::nanf(""), INFINITY, -0.0f};
  EXPECT_NE(s.serialize_json().find(R"("nan":[null,null,-0.0])"), std::string::npos);
}

// One row per reading rule, with each source's exact text: the front-end's JSON value, the file
// text (with the position) and buffered content. "-" marks a source the row does not apply to.
struct SettingsRow {
  const char* input;
  const char* value;
  const char* text;
  const char* buffered;
};

std::string read_value(const char* input) {
  auto read = Settings::deserialize_value(nlohmann::json::parse(input));
  return read ? "" : read.error().message;
}

std::string read_text(const char* input) {
  auto read = Settings::deserialize_json(input);
  return read ? "" : read.error();
}

std::string read_buffered(const char* input) {
  auto node = codec::parse_json_text(input);
  if (!node) return "parse: " + node.error().message;
  auto read =
      codec::RecordIo<Settings>::from_content(*node, codec::Context{codec::Source::buffered});
  return read ? "" : read.error().message;
}

constexpr const char* kSettingsKeys =
    "`version`, `selected_profile`, `games`, `device_path`, `output_backend`, "
    "`gamepad_backend`, `mouse_display_sync`, `io_rates`, `auto_hide`, `overlay_enabled`, "
    "`overlay_duration_ms`, `overlay_position`, `controller_overlay`, `language`, "
    "`update_source`, `cursor_enabled`, `cursor_debounce_ms`, `cursor_shown`, `cursor_hidden`, "
    "`shortcut_profile`, `shortcut_key`, `shortcut_pad`, `shortcut_rules`, `calibrations`, "
    "`motion_calibrations`";

TEST(SettingsReading, OneTableAcrossSources) {
  const std::string unknown_version =
      std::string("unknown field `Version`, expected one of ") + kSettingsKeys;
  const std::string unknown_version_text = unknown_version + " at line 1 column 2";
  const SettingsRow rows[] = {
      {"{\"version\":1.0}", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 12",
       "invalid type: floating point `1.0`, expected u32"},
      {"{\"version\":-1}", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32 at line 1 column 12",
       "invalid value: integer `-1`, expected u32"},
      {"{\"version\":4294967296}", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 12",
       "invalid value: integer `4294967296`, expected u32"},
      {"{\"version\":7,\"selected_profile\":\"\"}", "", "", ""},
      {"{\"selected_profile\":null}", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 21",
       "invalid type: null, expected a string"},
      {"{\"mouse_display_sync\":1}", "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 23",
       "invalid type: integer `1`, expected a boolean"},
      {"{\"version\":1,\"version\":1}", "", "duplicate field `version` at line 1 column 14",
       "duplicate field `version`"},
      {"\"x\"", "invalid type: string \"x\", expected struct Settings",
       "invalid type: string \"x\", expected struct Settings at line 1 column 1",
       "invalid type: string \"x\", expected struct Settings"},
      {"null", "invalid type: null, expected struct Settings",
       "invalid type: null, expected struct Settings at line 1 column 1",
       "invalid type: null, expected struct Settings"},
      {"[1,\"gyro\",[],\"\",\"hid_maestro\",\"vigem\",false,{},true,true,2500,\"bottom_right\",{},"
       "\"zh-CN\",null,false,250,{\"kind\":\"none\"},{\"kind\":\"none\"},null,null,null,null,{},{},"
       "1]",
       "invalid length 26, expected fewer elements in array",
       "trailing characters at line 1 column 1",
       "invalid length 26, expected 25 elements in sequence"},
      {"\xEF\xBB\xBF"
       "{}",
       "-", "expected value at line 1 column 1", "-"},
      {"{\"games\":null}", "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 10",
       "invalid type: null, expected a sequence"},
      {"{\"games\":[1]}", "invalid type: integer `1`, expected struct Game",
       "invalid type: integer `1`, expected struct Game at line 1 column 11",
       "invalid type: integer `1`, expected struct Game"},
      {"{\"games\":[{}]}", "missing field `id`", "missing field `id` at line 1 column 11",
       "missing field `id`"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\"}]}", "missing field `profile_ids`",
       "missing field `profile_ids` at line 1 column 11", "missing field `profile_ids`"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":[],\"color\":{\"r\":[1]}}]}", "",
       "", ""},
      {"{\"games\":[{\"id\":\"g\",\"id\":\"h\",\"name\":\"n\",\"profile_ids\":[]}]}", "",
       "duplicate field `id` at line 1 column 21", "duplicate field `id`"},
      {"{\"games\":[{\"default_profile\":null,\"default_profile\":\"p\",\"id\":\"g\",\"name\":"
       "\"n\",\"profile_ids\":[]}]}",
       "", "duplicate field `default_profile` at line 1 column 35",
       "duplicate field `default_profile`"},
      {"{\"games\":[{\"id\":5}]}", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 17",
       "invalid type: integer `5`, expected a string"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":{}}]}",
       "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 46",
       "invalid type: map, expected a sequence"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":[],\"use_game_rules\":1}]}",
       "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 66",
       "invalid type: integer `1`, expected a boolean"},
      {"{\"games\":[[\"g\",\"n\"]]}", "invalid length 2, expected struct Game with 7 elements",
       "invalid length 2, expected struct Game with 7 elements at line 1 column 11",
       "invalid length 2, expected struct Game with 7 elements"},
      {"{\"games\":[[\"g\",\"n\",[\"p\"],null,null]]}",
       "invalid length 6, expected struct Game with 7 elements",
       "invalid length 6, expected struct Game with 7 elements at line 1 column 11",
       "invalid length 6, expected struct Game with 7 elements"},
      {"{\"games\":[[\"g\",\"n\",[\"p\"],null,null,true]]}",
       "invalid length 6, expected struct Game with 7 elements",
       "invalid length 6, expected struct Game with 7 elements at line 1 column 11",
       "invalid length 6, expected struct Game with 7 elements"},
      {"{\"games\":[[\"g\",\"n\",[\"p\"],null,null,true,null,1]]}",
       "invalid length 8, expected fewer elements in array",
       "trailing characters at line 1 column 11",
       "invalid length 8, expected 7 elements in sequence"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":[],\"switching\":{\"cursor_"
       "enabled\":true,\"cursor_debounce_ms\":0,\"cursor_shown\":{\"kind\":\"none\"},\"cursor_"
       "hidden\":{\"kind\":\"none\"}}}]}",
       "missing field `shortcut_rules`", "missing field `shortcut_rules` at line 1 column 61",
       "missing field `shortcut_rules`"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":[],\"switching\":{\"cursor_"
       "debounce_ms\":0,\"cursor_hidden\":{\"kind\":\"none\"},\"shortcut_rules\":[]}}]}",
       "missing field `cursor_enabled`", "missing field `cursor_enabled` at line 1 column 61",
       "missing field `cursor_enabled`"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":[],\"switching\":{\"cursor_"
       "enabled\":true,\"cursor_debounce_ms\":2.5,\"cursor_shown\":{\"kind\":\"none\"},\"cursor_"
       "hidden\":{\"kind\":\"none\"},\"shortcut_rules\":[]}}]}",
       "invalid type: floating point `2.5`, expected u32",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 105",
       "invalid type: floating point `2.5`, expected u32"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":[],\"switching\":[true,0,["
       "\"none\",null],[\"profile\",\"desk\"],[]]}]}",
       "", "", ""},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":[],\"switching\":[true,0,["
       "\"none\",null],[\"profile\",\"desk\"]]}]}",
       "invalid length 4, expected struct SwitchPolicy with 5 elements",
       "invalid length 4, expected struct SwitchPolicy with 5 elements at line 1 column 61",
       "invalid length 4, expected struct SwitchPolicy with 5 elements"},
      {"{\"games\":[{\"id\":\"g\",\"name\":\"n\",\"profile_ids\":[],\"switching\":{\"note\":1,"
       "\"cursor_enabled\":true,\"cursor_debounce_ms\":0,\"cursor_shown\":{\"kind\":\"none\"},"
       "\"cursor_hidden\":{\"kind\":\"none\"},\"shortcut_rules\":null}}]}",
       "invalid type: null, expected a sequence",
       "invalid type: null, expected a sequence at line 1 column 196",
       "invalid type: null, expected a sequence"},
      {"{\"output_backend\":\"vigem\"}",
       "unknown variant `vigem`, expected `hid_maestro` or `legacy`",
       "unknown variant `vigem`, expected `hid_maestro` or `legacy` at line 1 column 19",
       "unknown variant `vigem`, expected `hid_maestro` or `legacy`"},
      {"{\"output_backend\":{\"legacy\":null}}", "", "", ""},
      {"{\"output_backend\":{\"legacy\":1}}", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit at line 1 column 19",
       "invalid type: integer `1`, expected unit"},
      {"{\"output_backend\":{\"legacy\":{}}}", "invalid type: map, expected unit",
       "invalid type: map, expected unit at line 1 column 19", ""},
      {"{\"output_backend\":{}}", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key at line 1 column 19",
       "invalid value: map, expected map with a single key"},
      {"{\"output_backend\":{\"legacy\":null,\"hid_maestro\":null}}",
       "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key at line 1 column 19",
       "invalid value: map, expected map with a single key"},
      {"{\"output_backend\":5}", "invalid type: integer `5`, expected string or map",
       "expected value at line 1 column 19", "invalid type: integer `5`, expected string or map"},
      {"{\"gamepad_backend\":\"usb_ip\",\"overlay_position\":\"top_right\"}", "", "", ""},
      {"{\"overlay_position\":\"Top_left\"}",
       "unknown variant `Top_left`, expected one of `top_left`, `top_right`, `bottom_left`, "
       "`bottom_right`",
       "unknown variant `Top_left`, expected one of `top_left`, `top_right`, `bottom_left`, "
       "`bottom_right` at line 1 column 21",
       "unknown variant `Top_left`, expected one of `top_left`, `top_right`, `bottom_left`, "
       "`bottom_right`"},
      {"{\"language\":\"EN\"}", "unknown variant `EN`, expected `zh-CN` or `en`",
       "unknown variant `EN`, expected `zh-CN` or `en` at line 1 column 13",
       "unknown variant `EN`, expected `zh-CN` or `en`"},
      {"{\"language\":\"zh-cn\"}", "unknown variant `zh-cn`, expected `zh-CN` or `en`",
       "unknown variant `zh-cn`, expected `zh-CN` or `en` at line 1 column 13",
       "unknown variant `zh-cn`, expected `zh-CN` or `en`"},
      {"{\"language\":null}", "invalid type: null, expected string or map",
       "expected value at line 1 column 13", "invalid type: null, expected string or map"},
      {"{\"language\":{\"en\":null}}", "", "", ""},
      {"{\"update_source\":1}", "invalid type: integer `1`, expected string or map",
       "expected value at line 1 column 18", "invalid type: integer `1`, expected string or map"},
      {"{\"update_source\":\"gitee\"}", "unknown variant `gitee`, expected `github` or `sealos`",
       "unknown variant `gitee`, expected `github` or `sealos` at line 1 column 18",
       "unknown variant `gitee`, expected `github` or `sealos`"},
      {"{\"io_rates\":{\"polling_hz\":1000,\"rate\":1}}",
       "unknown field `rate`, expected `polling_hz` or `output_hz`",
       "unknown field `rate`, expected `polling_hz` or `output_hz` at line 1 column 32",
       "unknown field `rate`, expected `polling_hz` or `output_hz`"},
      {"{\"io_rates\":null}", "invalid type: null, expected struct IoRates",
       "invalid type: null, expected struct IoRates at line 1 column 13",
       "invalid type: null, expected struct IoRates"},
      {"{\"io_rates\":[1000]}", "", "", ""},
      {"{\"io_rates\":[1,2,3]}", "invalid length 3, expected fewer elements in array",
       "trailing characters at line 1 column 13",
       "invalid length 3, expected 2 elements in sequence"},
      {"{\"controller_overlay\":{\"width\":1.5}}",
       "invalid type: floating point `1.5`, expected u32",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 32",
       "invalid type: floating point `1.5`, expected u32"},
      {"{\"controller_overlay\":{\"monitor\":1}}", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 34",
       "invalid type: integer `1`, expected a string"},
      {"{\"controller_overlay\":{\"monitor\":null,\"opacity\":5,\"width\":5000}}", "", "", ""},
      {"{\"controller_overlay\":{\"follow\":true}}",
       "unknown field `follow`, expected one of `enabled`, `obs_enabled`, `content`, `width`, "
       "`opacity`, `position`, `monitor`, `follow_motion`",
       "unknown field `follow`, expected one of `enabled`, `obs_enabled`, `content`, `width`, "
       "`opacity`, `position`, `monitor`, `follow_motion` at line 1 column 24",
       "unknown field `follow`, expected one of `enabled`, `obs_enabled`, `content`, `width`, "
       "`opacity`, `position`, `monitor`, `follow_motion`"},
      {"{\"controller_overlay\":[false,false,\"both\",320,100,\"top_left\",null,true,1]}",
       "invalid length 9, expected fewer elements in array",
       "trailing characters at line 1 column 23",
       "invalid length 9, expected 8 elements in sequence"},
      {"{\"cursor_shown\":{\"profile_id\":\"desk\",\"kind\":\"profile\"}}", "", "", ""},
      {"{\"cursor_shown\":{\"kind\":\"restore\",\"profile_id\":null,\"note\":1}}", "", "", ""},
      {"{\"cursor_shown\":{\"kind\":\"restore\",\"profile_id\":\"gyro\"}}",
       "invalid type: string \"gyro\", expected unit variant SwitchTarget::Restore",
       "invalid type: string \"gyro\", expected unit variant SwitchTarget::Restore at line 1 "
       "column 48",
       "invalid type: string \"gyro\", expected unit variant SwitchTarget::Restore"},
      {"{\"cursor_shown\":{\"kind\":\"none\",\"profile_id\":7}}",
       "invalid type: integer `7`, expected unit variant SwitchTarget::None",
       "invalid type: integer `7`, expected unit variant SwitchTarget::None at line 1 column 45",
       "invalid type: integer `7`, expected unit variant SwitchTarget::None"},
      {"{\"cursor_shown\":{\"kind\":\"profile\",\"profile_id\":null}}",
       "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 48",
       "invalid type: null, expected a string"},
      {"{\"cursor_shown\":{\"kind\":\"profile\"}}", "missing field `profile_id`",
       "missing field `profile_id` at line 1 column 17", "missing field `profile_id`"},
      {"{\"cursor_shown\":{}}", "missing field `kind`", "missing field `kind` at line 1 column 17",
       "missing field `kind`"},
      {"{\"cursor_shown\":{\"profile_id\":\"desk\"}}", "missing field `kind`",
       "missing field `kind` at line 1 column 17", "missing field `kind`"},
      {"{\"cursor_shown\":{\"kind\":\"Profile\"}}",
       "unknown variant `Profile`, expected one of `none`, `restore`, `profile`",
       "unknown variant `Profile`, expected one of `none`, `restore`, `profile` at line 1 column "
       "25",
       "unknown variant `Profile`, expected one of `none`, `restore`, `profile`"},
      {"{\"cursor_shown\":{\"kind\":{\"profile\":null},\"profile_id\":\"desk\"}}", "", "", ""},
      {"{\"cursor_shown\":{\"kind\":{}}}", "invalid value: map, expected map with a single key",
       "invalid value: map, expected map with a single key at line 1 column 25",
       "invalid value: map, expected map with a single key"},
      {"{\"cursor_shown\":{\"kind\":1}}", "invalid type: integer `1`, expected string or map",
       "expected value at line 1 column 25", "invalid type: integer `1`, expected string or map"},
      {"{\"cursor_shown\":{\"kind\":\"none\",\"kind\":\"none\"}}", "",
       "duplicate field `kind` at line 1 column 32", "duplicate field `kind`"},
      {"{\"cursor_shown\":{\"kind\":\"profile\",\"profile_id\":\"a\",\"profile_id\":\"b\"}}", "",
       "duplicate field `profile_id` at line 1 column 52", "duplicate field `profile_id`"},
      {"{\"cursor_shown\":{\"profile_id\":\"a\",\"profile_id\":\"b\"}}", "missing field `kind`",
       "duplicate field `profile_id` at line 1 column 35", "duplicate field `profile_id`"},
      {"{\"cursor_shown\":[\"restore\",null]}", "", "", ""},
      {"{\"cursor_shown\":[\"restore\"]}",
       "invalid length 1, expected adjacently tagged enum SwitchTarget",
       "invalid length 1, expected adjacently tagged enum SwitchTarget at line 1 column 17",
       "invalid length 1, expected adjacently tagged enum SwitchTarget"},
      {"{\"cursor_shown\":[]}", "invalid length 0, expected adjacently tagged enum SwitchTarget",
       "invalid length 0, expected adjacently tagged enum SwitchTarget at line 1 column 17",
       "invalid length 0, expected adjacently tagged enum SwitchTarget"},
      {"{\"cursor_shown\":[\"none\",null,1]}", "invalid length 3, expected fewer elements in array",
       "trailing characters at line 1 column 17",
       "invalid length 3, expected 2 elements in sequence"},
      {"{\"cursor_shown\":[2,\"desk\"]}", "invalid type: integer `2`, expected variant identifier",
       "invalid type: integer `2`, expected variant identifier at line 1 column 18", ""},
      {"{\"cursor_shown\":[3,null]}", "invalid type: integer `3`, expected variant identifier",
       "invalid type: integer `3`, expected variant identifier at line 1 column 18",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"{\"cursor_shown\":true}",
       "invalid type: boolean `true`, expected adjacently tagged enum SwitchTarget",
       "invalid type: boolean `true`, expected adjacently tagged enum SwitchTarget at line 1 "
       "column 17",
       "invalid type: boolean `true`, expected adjacently tagged enum SwitchTarget"},
      {"{\"cursor_shown\":\"none\"}",
       "invalid type: string \"none\", expected adjacently tagged enum SwitchTarget",
       "invalid type: string \"none\", expected adjacently tagged enum SwitchTarget at line 1 "
       "column 17",
       "invalid type: string \"none\", expected adjacently tagged enum SwitchTarget"},
      {"{\"shortcut_key\":{\"key\":\"F10\",\"win\":true}}",
       "unknown field `win`, expected one of `key`, `ctrl`, `alt`, `shift`",
       "unknown field `win`, expected one of `key`, `ctrl`, `alt`, `shift` at line 1 column 30",
       "unknown field `win`, expected one of `key`, `ctrl`, `alt`, `shift`"},
      {"{\"shortcut_key\":{\"key\":\"F8\",\"ctrl\":1}}",
       "invalid type: integer `1`, expected a boolean",
       "invalid type: integer `1`, expected a boolean at line 1 column 36",
       "invalid type: integer `1`, expected a boolean"},
      {"{\"shortcut_key\":[\"F8\",true]}", "", "", ""},
      {"{\"shortcut_key\":[\"F8\",true,false,false,1]}",
       "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 17",
       "invalid length 5, expected 4 elements in sequence"},
      {"{\"shortcut_key\":\"F9\"}", "invalid type: string \"F9\", expected struct Shortcut",
       "invalid type: string \"F9\", expected struct Shortcut at line 1 column 17",
       "invalid type: string \"F9\", expected struct Shortcut"},
      {"{\"shortcut_rules\":{}}", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence at line 1 column 19",
       "invalid type: map, expected a sequence"},
      {"{\"shortcut_rules\":[1]}", "invalid type: integer `1`, expected struct ShortcutRule",
       "invalid type: integer `1`, expected struct ShortcutRule at line 1 column 20",
       "invalid type: integer `1`, expected struct ShortcutRule"},
      {"{\"shortcut_rules\":[{}]}", "missing field `trigger`",
       "missing field `trigger` at line 1 column 20", "missing field `trigger`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"gamepad\",\"input\":\"a\"}}]}",
       "missing field `target`", "missing field `target` at line 1 column 20",
       "missing field `target`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"gamepad\",\"input\":\"a\"},\"target\":{}}]}",
       "invalid type: map, expected a string",
       "invalid type: map, expected a string at line 1 column 71",
       "invalid type: map, expected a string"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"gamepad\",\"input\":\"a\"},\"target\":\"p\","
       "\"enabled\":true}]}",
       "unknown field `enabled`, expected one of `trigger`, `target`, `return_on_repeat`",
       "unknown field `enabled`, expected one of `trigger`, `target`, `return_on_repeat` at line 1 "
       "column 75",
       "unknown field `enabled`, expected one of `trigger`, `target`, `return_on_repeat`"},
      {"{\"shortcut_rules\":[[{\"kind\":\"gamepad\",\"input\":\"a\"}]]}",
       "invalid length 1, expected struct ShortcutRule with 3 elements",
       "invalid length 1, expected struct ShortcutRule with 3 elements at line 1 column 20",
       "invalid length 1, expected struct ShortcutRule with 3 elements"},
      {"{\"shortcut_rules\":[[{\"kind\":\"gamepad\",\"input\":\"a\"},\"p\"]]}", "", "", ""},
      {"{\"shortcut_rules\":[{\"trigger\":{\"input\":\"a\",\"kind\":\"gamepad\"},\"target\":\"p\"}]"
       "}",
       "", "", ""},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"mouse\"},\"target\":\"p\"}]}",
       "unknown variant `mouse`, expected `keyboard` or `gamepad`",
       "unknown variant `mouse`, expected `keyboard` or `gamepad` at line 1 column 39",
       "unknown variant `mouse`, expected `keyboard` or `gamepad`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"Keyboard\",\"key\":{}},\"target\":\"p\"}]}",
       "unknown variant `Keyboard`, expected `keyboard` or `gamepad`",
       "unknown variant `Keyboard`, expected `keyboard` or `gamepad` at line 1 column 39",
       "unknown variant `Keyboard`, expected `keyboard` or `gamepad`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"key\":{}},\"target\":\"p\"}]}", "missing field `kind`",
       "missing field `kind` at line 1 column 31", "missing field `kind`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"keyboard\",\"kind\":\"keyboard\",\"key\":{}},"
       "\"target\":\"p\"}]}",
       "", "duplicate field `kind` at line 1 column 50", "duplicate field `kind`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"keyboard\",\"input\":\"a\"},\"target\":\"p\"}"
       "]}",
       "unknown field `input`, expected `key`",
       "unknown field `input`, expected `key` at line 1 column 50",
       "unknown field `input`, expected `key`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"gamepad\",\"input\":\"a\",\"key\":{}},"
       "\"target\":\"p\"}]}",
       "unknown field `key`, expected `input`",
       "unknown field `key`, expected `input` at line 1 column 61",
       "unknown field `key`, expected `input`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"keyboard\"},\"target\":\"p\"}]}",
       "missing field `key`", "missing field `key` at line 1 column 31", "missing field `key`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"gamepad\"},\"target\":\"p\"}]}",
       "missing field `input`", "missing field `input` at line 1 column 31",
       "missing field `input`"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":1,\"input\":\"a\"},\"target\":\"p\"}]}",
       "invalid type: integer `1`, expected variant identifier",
       "invalid type: integer `1`, expected variant identifier at line 1 column 39", ""},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":2,\"input\":\"a\"},\"target\":\"p\"}]}",
       "invalid type: integer `2`, expected variant identifier",
       "invalid type: integer `2`, expected variant identifier at line 1 column 39",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"{\"shortcut_rules\":[{\"trigger\":[\"keyboard\"],\"target\":\"p\"}]}",
       "invalid length 0, expected struct variant ShortcutTrigger::Keyboard with 1 element",
       "invalid length 0, expected struct variant ShortcutTrigger::Keyboard with 1 element at line "
       "1 column 31",
       "invalid length 0, expected struct variant ShortcutTrigger::Keyboard with 1 element"},
      {"{\"shortcut_rules\":[{\"trigger\":[\"keyboard\",{},{}],\"target\":\"p\"}]}",
       "invalid length 2, expected 1 element in sequence",
       "invalid length 2, expected 1 element in sequence at line 1 column 31",
       "invalid length 2, expected 1 element in sequence"},
      {"{\"shortcut_rules\":[{\"trigger\":[],\"target\":\"p\"}]}", "missing field `kind`",
       "missing field `kind` at line 1 column 31", "missing field `kind`"},
      {"{\"shortcut_rules\":[{\"trigger\":\"keyboard\",\"target\":\"p\"}]}",
       "invalid type: string \"keyboard\", expected internally tagged enum ShortcutTrigger",
       "invalid type: string \"keyboard\", expected internally tagged enum ShortcutTrigger at line "
       "1 column 31",
       "invalid type: string \"keyboard\", expected internally tagged enum ShortcutTrigger"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"keyboard\",\"key\":null},\"target\":\"p\"}]}",
       "invalid type: null, expected struct Shortcut",
       "invalid type: null, expected struct Shortcut at line 1 column 56",
       "invalid type: null, expected struct Shortcut"},
      {"{\"shortcut_rules\":[{\"trigger\":{\"kind\":\"keyboard\",\"key\":[\"F8\",true,false,false,"
       "1]},\"target\":\"p\"}]}",
       "invalid length 5, expected 4 elements in sequence",
       "invalid length 5, expected 4 elements in sequence at line 1 column 56",
       "invalid length 5, expected 4 elements in sequence"},
      {"{\"calibrations\":{\"dev\":[0.1,0.1]}}", "invalid length 2, expected an array of length 3",
       "invalid length 2, expected an array of length 3 at line 1 column 24",
       "invalid length 2, expected an array of length 3"},
      {"{\"calibrations\":{\"dev\":[0,null,0]}}", "invalid type: null, expected f32",
       "invalid type: null, expected f32 at line 1 column 27", "invalid type: null, expected f32"},
      {"{\"calibrations\":{\"dev\":[0,\"1\",0]}}", "invalid type: string \"1\", expected f32",
       "invalid type: string \"1\", expected f32 at line 1 column 27",
       "invalid type: string \"1\", expected f32"},
      {"{\"calibrations\":{\"dev\":[0,0,0,0]}}",
       "invalid length 4, expected fewer elements in array",
       "trailing characters at line 1 column 24",
       "invalid length 4, expected 3 elements in sequence"},
      {"{\"calibrations\":{\"dev\":{}}}", "invalid type: map, expected an array of length 3",
       "invalid type: map, expected an array of length 3 at line 1 column 24",
       "invalid type: map, expected an array of length 3"},
      {"{\"calibrations\":[]}", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map at line 1 column 17",
       "invalid type: sequence, expected a map"},
      {"{\"motion_calibrations\":{\"dev\":{\"offset\":[0,0,0]}}}",
       "unknown field `offset`, expected one of `accel_offset`, `accel_scale`, `gyro_sign`, "
       "`accel_sign`, `mounting`, `gyro_noise_dps`, `accel_noise_g`, `accel_faces`",
       "unknown field `offset`, expected one of `accel_offset`, `accel_scale`, `gyro_sign`, "
       "`accel_sign`, `mounting`, `gyro_noise_dps`, `accel_noise_g`, `accel_faces` at line 1 "
       "column 32",
       "unknown field `offset`, expected one of `accel_offset`, `accel_scale`, `gyro_sign`, "
       "`accel_sign`, `mounting`, `gyro_noise_dps`, `accel_noise_g`, `accel_faces`"},
      {"{\"motion_calibrations\":{\"dev\":{\"accel_faces\":[[9.8],[null,null],[null,null]]}}}",
       "invalid length 1, expected an array of length 2",
       "invalid length 1, expected an array of length 2 at line 1 column 47",
       "invalid length 1, expected an array of length 2"},
      {"{\"motion_calibrations\":{\"dev\":{\"accel_faces\":[[null,null],[null,null]]}}}",
       "invalid length 2, expected an array of length 3",
       "invalid length 2, expected an array of length 3 at line 1 column 46",
       "invalid length 2, expected an array of length 3"},
      {"{\"motion_calibrations\":{\"dev\":{\"mounting\":[1,0,0]}}}",
       "invalid length 3, expected an array of length 9",
       "invalid length 3, expected an array of length 9 at line 1 column 43",
       "invalid length 3, expected an array of length 9"},
      {"{\"motion_calibrations\":{\"dev\":{\"mounting\":[1,0,0,0,1,0,0,0,1,0]}}}",
       "invalid length 10, expected fewer elements in array",
       "trailing characters at line 1 column 43",
       "invalid length 10, expected 9 elements in sequence"},
      {"{\"motion_calibrations\":{\"dev\":{\"gyro_noise_dps\":null}}}",
       "invalid type: null, expected f32", "invalid type: null, expected f32 at line 1 column 49",
       "invalid type: null, expected f32"},
      {"{\"motion_calibrations\":{\"dev\":[[0,0,0.02]]}}", "", "", ""},
      {"{\"motion_calibrations\":{\"dev\":null}}",
       "invalid type: null, expected struct SensorCalibration",
       "invalid type: null, expected struct SensorCalibration at line 1 column 31",
       "invalid type: null, expected struct SensorCalibration"},
  };
  for (const SettingsRow& row : rows) {
    if (std::string(row.value) != "-") {
      EXPECT_EQ(read_value(row.input), row.value) << row.input;
    }
    if (std::string(row.text) != "-") {
      EXPECT_EQ(read_text(row.input), row.text) << row.input;
    }
    if (std::string(row.buffered) != "-") {
      EXPECT_EQ(read_buffered(row.input), row.buffered) << row.input;
    }
  }
  EXPECT_EQ(read_value(R"({"Version":1})"), unknown_version);
  EXPECT_EQ(read_text(R"({"Version":1})"), unknown_version_text);
  EXPECT_EQ(read_buffered(R"({"Version":1})"), unknown_version);
}

}  // namespace
}  // namespace pivora::desktop
