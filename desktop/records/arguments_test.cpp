#include "desktop/records/arguments.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "codec/toml_reader.h"
#include "engine/engine.h"
#include "records/profile_io.h"
#include "records/profile_toml.h"

namespace pivora::desktop {
namespace {

using nlohmann::json;

template <class T>
std::string failure(const std::expected<T, codec::ReadError>& read) {
  return read ? std::string() : read.error().message;
}

constexpr const char* kProfile = R"({"schema_version":1,"name":"p"})";

TEST(FrontEndArguments, ProfileEntries) {
  auto entry = deserialize_profile_entry_value(json::parse(
      std::string(R"({"id":"a","extra":{"anything":[1]},"profile":)") + kProfile + "}"));
  ASSERT_TRUE(entry) << failure(entry);
  EXPECT_EQ(entry->id, "a");
  EXPECT_EQ(entry->profile.name, "p");
  auto positional =
      deserialize_profile_entry_value(json::parse(std::string(R"(["a",)") + kProfile + "]"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional, *entry);

  const std::pair<const char*, const char*> refused[] = {
      {R"({"profile":{"schema_version":1,"name":"p"}})", "missing field `id`"},
      {"{}", "missing field `id`"},
      {R"(["a"])", "invalid length 1, expected struct ProfileEntry with 2 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct ProfileEntry"},
      {R"({"id":"a","profile":{"schema_version":1}})", "missing field `name`"},
  };
  for (const auto& [input, message] : refused) {
    EXPECT_EQ(failure(deserialize_profile_entry_value(json::parse(input))), message) << input;
  }
}

TEST(FrontEndArguments, ProgressAndRecordedActions) {
  auto progress =
      deserialize_progress_value(json::parse(R"({"cursor":2,"values":["south",null],"note":[1],
                      "added":[{"name":"a","output":"key_a","x":1},["b","key_b"]]})"));
  ASSERT_TRUE(progress) << failure(progress);
  EXPECT_EQ(progress->cursor, 2u);
  ASSERT_EQ(progress->values.size(), 2u);
  EXPECT_EQ(progress->values[0], "south");
  EXPECT_FALSE(progress->values[1]);
  ASSERT_EQ(progress->added.size(), 2u);
  EXPECT_EQ(progress->added[1], (RecordedAction{"b", "key_b"}));

  auto bare = deserialize_progress_value(json::parse(R"([0,["a"]])"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->added.empty());

  const std::pair<const char*, const char*> refused[] = {
      {R"({"values":[]})", "missing field `cursor`"},
      {R"({"cursor":-1,"values":[]})", "invalid value: integer `-1`, expected usize"},
      {R"({"cursor":1.5,"values":[]})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"cursor":0})", "missing field `values`"},
      {R"({"cursor":0,"values":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"cursor":0,"values":{}})", "invalid type: map, expected a sequence"},
      {R"([0])", "invalid length 1, expected struct Progress with 3 elements"},
      {R"([0,[],[],1])", "invalid length 4, expected fewer elements in array"},
      {R"({"cursor":0,"values":[],"added":[{"name":"a"}]})", "missing field `output`"},
      {R"({"cursor":0,"values":[],"added":[["a"]]})",
       "invalid length 1, expected struct RecordedAction with 2 elements"},
      {R"({"cursor":0,"values":[],"added":[1]})",
       "invalid type: integer `1`, expected struct RecordedAction"},
  };
  for (const auto& [input, message] : refused) {
    EXPECT_EQ(failure(deserialize_progress_value(json::parse(input))), message) << input;
  }
}

TEST(FrontEndArguments, CalibrationsAndFilters) {
  auto filter = deserialize_filter_config_value(json::parse("{}"));
  ASSERT_TRUE(filter);
  EXPECT_EQ(*filter, records::FilterConfig{});
  auto params = deserialize_filter_config_value(
      json::parse(R"({"params":{"gain":2,"cutoff":0.5},"stage":{"after_builtin":null}})"));
  ASSERT_TRUE(params);
  EXPECT_EQ(params->stage, records::Stage::after_builtin);
  EXPECT_EQ(params->params.begin()->first, "cutoff");
  EXPECT_EQ(params->params.at("gain"), 2.0);

  const std::pair<const char*, const char*> refused_filters[] = {
      {R"({"params":{"gain":"2"}})", "invalid type: string \"2\", expected f64"},
      {R"({"params":[]})", "invalid type: sequence, expected a map"},
      {R"({"stage":"After_builtin"})",
       "unknown variant `After_builtin`, expected one of `raw_gyro`, `before_builtin`, "
       "`after_builtin`"},
      {R"({"stage":2})", "invalid type: integer `2`, expected string or map"},
      {R"({"stage":{"after_builtin":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"api_version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"ID":"x"})",
       "unknown field `ID`, expected one of `api_version`, `id`, `name`, `enabled`, "
       "`requires_accel`, `stage`, `source`, `params`"},
  };
  for (const auto& [input, message] : refused_filters) {
    EXPECT_EQ(failure(deserialize_filter_config_value(json::parse(input))), message) << input;
  }

  auto calibration = deserialize_sensor_calibration_value(
      json::parse(R"({"accel_faces":[[1.0,null],[null,null],[-1,0.98]]})"));
  ASSERT_TRUE(calibration) << failure(calibration);
  EXPECT_EQ(calibration->accel_faces[2][1], 0.98f);
  EXPECT_EQ(failure(deserialize_sensor_calibration_value(json::parse(R"({"accel_offset":[0,0]})"))),
            "invalid length 2, expected an array of length 3");
  EXPECT_EQ(failure(deserialize_sensor_calibration_value(json::parse(R"({"foo":1})"))),
            "unknown field `foo`, expected one of `accel_offset`, `accel_scale`, `gyro_sign`, "
            "`accel_sign`, `mounting`, `gyro_noise_dps`, `accel_noise_g`, `accel_faces`");
}

TEST(FrontEndArguments, SharedSourcesRefuseOtherKeys) {
  auto code = deserialize_shared_source_value(json::parse(R"({"code":"PV1.x","kind":"code"})"));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, SharedSource(CodeSource{"PV1.x"}));
  auto community = deserialize_shared_source_value(
      json::parse(R"({"kind":"community","content":"t","sha256":"ab"})"));
  ASSERT_TRUE(community);
  EXPECT_EQ(*community, SharedSource(CommunitySource{"t", "ab"}));

  const std::pair<const char*, const char*> refused[] = {
      {R"({"kind":"code","code":"x","note":1})", "unknown field `note`, expected `code`"},
      {R"({"kind":"community","content":"t","sha256":"ab","code":"x"})",
       "unknown field `code`, expected `content` or `sha256`"},
      {R"({"kind":"community","Content":"t","sha256":"ab"})",
       "unknown field `Content`, expected `content` or `sha256`"},
      {R"({"kind":"community","content":"t"})", "missing field `sha256`"},
      {R"({"code":"x"})", "missing field `kind`"},
      {R"({"kind":"file"})", "unknown variant `file`, expected `code` or `community`"},
      {R"({"kind":"code","code":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& [input, message] : refused) {
    EXPECT_EQ(failure(deserialize_shared_source_value(json::parse(input))), message) << input;
  }
}

TEST(FrontEndArguments, LibraryEdits) {
  auto move = deserialize_library_edit_value(
      json::parse(R"({"kind":"move","profile_ids":["a"],"comment":"x","game_id":null})"));
  ASSERT_TRUE(move) << failure(move);
  EXPECT_EQ(*move, LibraryEdit(MoveProfiles{{"a"}, std::nullopt, std::nullopt}));
  auto rules = deserialize_library_edit_value(json::parse(
      R"({"kind":"set_rules","id":"g","switching":{"cursor_enabled":true,"cursor_debounce_ms":5,
          "cursor_shown":[2,"desk"],"cursor_hidden":{"kind":"none"},
          "shortcut_rules":[{"trigger":{"kind":1,"input":"a"},"target":"p"}]}})"));
  ASSERT_TRUE(rules) << failure(rules);
  const auto& policy = std::get<SetGameRules>(*rules).switching;
  EXPECT_EQ(policy.cursor_shown, SwitchTarget(ProfileSwitch{"desk"}));
  EXPECT_EQ(policy.shortcut_rules[0].trigger, ShortcutTrigger(GamepadTrigger{"a"}));

  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"rename","id":"g","name":"n","x":1})", ""},
      {R"({"kind":"set_default","id":"g","profile_id":"p"})", ""},
      {R"({"kind":"enable_rules","id":"g","enabled":true})", ""},
      {R"({"kind":"ungroup","id":"g"})", ""},
      {R"({"kind":"rename","id":"g"})", "missing field `name`"},
      {R"({"kind":"move"})", "missing field `profile_ids`"},
      {R"({"kind":"enable_rules","id":"g","enabled":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"set_rules","id":"g","switching":null})",
       "invalid type: null, expected struct SwitchPolicy"},
      {R"({"kind":"Rename","id":"g","name":"n"})",
       "unknown variant `Rename`, expected one of `rename`, `move`, `set_default`, "
       "`enable_rules`, `set_rules`, `ungroup`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":{"rename":null}})", "invalid type: map, expected variant identifier"},
      {R"({"id":"g"})", "missing field `kind`"},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(failure(deserialize_library_edit_value(json::parse(input))), message) << input;
  }
}

// ---------------------------------------------------------------------------------------------
// Layer settings

TEST(LayerSettings, LegacyEntriesAreCleaned) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"gyro":{"aim_engine":"jsm"}})", "{}"},
      {R"({"gyro":{"aim_engine":"pivora","enabled":true}})", R"({"gyro":{"enabled":true}})"},
      {R"({"gyro":{"aim_engine":"Jsm"}})", R"({"gyro":{"aim_engine":"Jsm"}})"},
      {R"({"gyro":{"aim_engine":1}})", R"({"gyro":{"aim_engine":1}})"},
      {R"({"gyro":{"motion":{"flick":{"only":true}}}})",
       R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":false}}}})"},
      {R"({"gyro":{"motion":{"flick":{"rotate_only":true}}}})",
       R"({"gyro":{"motion":{"flick":{"only":false,"rotate_only":true}}}})"},
      {R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":true}}}})",
       R"({"gyro":{"motion":{"flick":{"only":true,"rotate_only":false}}}})"},
      {R"({"gyro":{"motion":{"flick":{"only":false}}}})",
       R"({"gyro":{"motion":{"flick":{"only":false}}}})"},
      {R"({"gyro":{"motion":{"flick":{"only":1}}}})",
       R"({"gyro":{"motion":{"flick":{"only":1}}}})"},
      {R"({"gyro":{"motion":{"flick":{"output":"mouse"}}}})", "{}"},
      {R"({"gyro":{"motion":{"flick":{"output":"mouse"},"mode":"pointer"}}})",
       R"({"gyro":{"motion":{"mode":"pointer"}}})"},
      {R"({"gyro":{"motion":{"flick":{}}}})", R"({"gyro":{"motion":{"flick":{}}}})"},
      {R"({"gyro":3,"other":[null]})", R"({"gyro":3,"other":[null]})"},
  };
  for (const auto& [settings, cleaned] : cases) {
    auto read = deserialize_layer_settings_value(json::parse(settings));
    ASSERT_TRUE(read) << settings;
    EXPECT_EQ(read->get(), json::parse(cleaned)) << settings;

    // The profile reader first normalises as the engine does, then cleans as the desktop does:
    // the result is the desktop's alone.
    json profile = json::parse(kProfile);
    profile["layers"] = json::array(
        {{{"id", "l"}, {"name", "l"}, {"input", "x"}, {"settings", json::parse(settings)}}});
    auto read_profile = deserialize_profile_value(profile);
    ASSERT_TRUE(read_profile) << failure(read_profile);
    EXPECT_EQ(read_profile->layers[0].settings.get(), json::parse(cleaned)) << settings;
  }
  for (const char* bad : {"[]", "\"x\"", "null", "1"}) {
    auto read = deserialize_layer_settings_value(json::parse(bad));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message.ends_with(", expected a map")) << read.error().message;
  }
}

// ---------------------------------------------------------------------------------------------
// Profile TOML

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

engine::Profile read_toml(const std::string& text) {
  auto node = codec::parse_toml(text);
  EXPECT_TRUE(node) << (node ? "" : node.error().message) << "\n" << text;
  if (!node) return {};
  auto profile = codec::RecordIo<records::Profile>::from_toml(*node);
  EXPECT_TRUE(profile) << (profile ? "" : profile.error().message) << "\n" << text;
  return profile ? *profile : records::Profile{};
}

void expect_reads_back(const records::Profile& profile) {
  auto text = serialize_profile_toml(profile);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(read_toml(*text), profile) << *text;
}

TEST(ProfileToml, FullProfileByteForByte) {
  auto full = records::parse_profile_toml(read_file("../records/testdata/full_profile.toml"));
  ASSERT_TRUE(full);
  auto text = serialize_profile_toml(*full);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, read_file("records/testdata/full_profile_written.toml"));
  expect_reads_back(*full);
}

TEST(ProfileToml, LayoutRules) {
  struct Case {
    const char* what;
    void (*change)(records::Profile&);
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"defaults",
       [](records::Profile&) {},
       {"stick_deadzone = 0.11999999731779099\nactions = []\n\n[input]\n",
        "lstick_center = [\n    0.0,\n    0.0,\n]\n"},
       {"gamepad_bindings", "stick_rebound_ms", "layers", "layer_reset_input", "aim_engine",
        "jsm_response", "ds4_imu_filter", "right_stick_curve", "[[actions]]"}},
      {"one pair and two pairs",
       [](records::Profile& p) {
         p.stick_mouse.response_bezier = {{0.5f, 1.0f}};
         p.input.lstick_radial = {1.0f};
         p.gyro.acceleration.points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
       },
       {"response_bezier = [[\n    0.5,\n    1.0,\n]]\n", "lstick_radial = [1.0]\n",
        "points = [\n    [\n    0.0,\n    0.0,\n],\n    [\n    1.0,\n    1.0,\n],\n]\n"},
       {}},
      {"names in each quoting",
       [](records::Profile& p) {
         p.name = "体感鼠标";
         p.layer_reset_input = "say \"hi\"";
         p.actions.push_back(records::Action{});
         p.actions.back().name = "it's \"both\"";
       },
       {"name = \"体感鼠标\"\n", "layer_reset_input = 'say \"hi\"'\n",
        "name = \"it's \\\"both\\\"\"\n", "\n[[actions]]\n"},
       {"actions = []"}},
      {"filter parameters in byte order, empty ones keep their header",
       [](records::Profile& p) {
         records::FilterConfig a;
         a.id = "a";
         a.params = {{"b", 1.0}, {"a key", 0.5}};
         records::FilterConfig b;
         b.id = "b";
         p.gyro.motion.custom_filters = {a, b};
       },
       {"\n[gyro.motion.custom_filters.params]\n\"a key\" = 0.5\nb = 1.0\n\n"
        "[[gyro.motion.custom_filters]]\n",
        "id = \"b\"\n", "\n[gyro.motion.custom_filters.params]\n\n[trigger_stages]"},
       {}},
      {"empty layer settings keep their header; settings of objects only get none",
       [](records::Profile& p) {
         p.layers.resize(2);
         p.layers[0].id = "empty";
         p.layers[1].id = "objects";
         p.layers[1].settings = codec::JsonObject(json::parse(R"({"gyro":{"motion":{"x":1}}})"));
       },
       {"id = \"empty\"\n", "\n[layers.settings]\n\n[[layers]]\nid = \"objects\"\n",
        "\n[layers.settings.gyro.motion]\nx = 1\n"},
       {"[layers.settings]\n\n[layers.settings.gyro"}},
      {"pad mode",
       [](records::Profile& p) {
         p.trigger_stages.left_mode = records::JsmTriggerMode::pad_of(3);
         p.trigger_stages.right_mode = records::JsmTriggerMode{};
         p.trigger_stages.right_mode.kind = records::JsmTriggerMode::Kind::no_full;
       },
       {"\n[trigger_stages]\nright_mode = \"no_full\"\n",
        "\n[trigger_stages.left_mode]\npad = 3\n"},
       {"left_mode ="}},
      {"jsm response and imu filter away from rest",
       [](records::Profile& p) {
         p.gyro.jsm_response.auto_calibrate_gyro = true;
         p.gyro.ds4_imu_filter.noise_gate = 0.5f;
       },
       {"\n[gyro.jsm_response]\nauto_calibrate_gyro = true\ncutoff_recovery_dps = 0.0\n",
        "\n[gyro.ds4_imu_filter]\nsmoothing_ms = 0.0\nnoise_gate = 0.5\nuse_custom_filters = "
        "false\n"},
       {"mouse_x_axes"}},
      {"negative zero counts as rest",
       [](records::Profile& p) {
         p.gyro.jsm_response.right_unpower = -0.0f;
         p.gyro.ds4_imu_filter.smoothing_ms = -0.0f;
       },
       {},
       {"jsm_response", "ds4_imu_filter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    records::Profile p;
    c.change(p);
    auto text = serialize_profile_toml(p);
    ASSERT_TRUE(text) << text.error();
    for (const char* part : c.present)
      EXPECT_NE(text->find(part), std::string::npos) << part << "\n" << *text;
    for (const char* part : c.absent)
      EXPECT_EQ(text->find(part), std::string::npos) << part << "\n" << *text;
    expect_reads_back(p);
  }

  records::Profile nan;
  nan.gyro.ds4_imu_filter.noise_gate = std::numeric_limits<float>::quiet_NaN();
  auto nan_text = serialize_profile_toml(nan);
  ASSERT_TRUE(nan_text);
  EXPECT_NE(nan_text->find("noise_gate = nan\n"), std::string::npos);
}

TEST(ProfileToml, ValuesTomlCannotHoldFailTheText) {
  records::Profile p;
  p.layers.resize(1);
  p.layers[0].settings = codec::JsonObject(json::parse(R"({"gyro":{"smoothing":null}})"));
  auto null_text = serialize_profile_toml(p);
  ASSERT_FALSE(null_text);
  EXPECT_EQ(null_text.error(), "unsupported unit type");
  p.layers[0].settings = codec::JsonObject(json::parse(R"({"big":[18446744073709551615]})"));
  auto big = serialize_profile_toml(p);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "out-of-range value for u64 type");
  records::Profile pad;
  pad.trigger_stages.left_mode = records::JsmTriggerMode::pad_of(9223372036854775808ull);
  auto pad_text = serialize_profile_toml(pad);
  ASSERT_FALSE(pad_text);
  EXPECT_EQ(pad_text.error(), "out-of-range value for u64 type");
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST(RecordCopies, DeepEqualIndependent) {
  auto full = records::parse_profile_toml(read_file("../records/testdata/full_profile.toml"));
  ASSERT_TRUE(full);
  records::Profile source = *full;
  source.stick_deadzone = -0.0f;
  source.stick_zones.hysteresis = std::numeric_limits<float>::quiet_NaN();
  source.gamepad_bindings = std::vector<records::GamepadBinding>{};
  source.layer_reset_input = std::string();
  source.layers.resize(1);
  source.layers[0].settings =
      codec::JsonObject(json::parse(R"({"gyro":{"motion":{"flick":{"only":true}}},"a":[1,[2]]})"));

  records::Profile copy = source;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(copy.stick_deadzone), 0x80000000u);
  EXPECT_TRUE(std::isnan(copy.stick_zones.hysteresis));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(copy.stick_zones.hysteresis),
            std::bit_cast<std::uint32_t>(source.stick_zones.hysteresis));
  ASSERT_TRUE(copy.gamepad_bindings);
  EXPECT_TRUE(copy.gamepad_bindings->empty());
  ASSERT_TRUE(copy.layer_reset_input);
  EXPECT_TRUE(copy.layer_reset_input->empty());
  EXPECT_EQ(copy.layers[0].settings, source.layers[0].settings);

  copy.layers[0].settings.get()["a"][1][0] = 3;
  copy.name += "!";
  EXPECT_EQ(source.layers[0].settings.get()["a"][1][0], 2);
  EXPECT_NE(copy.name, source.name);

  ControllerOverlaySettings overlay;
  overlay.monitor = std::string();
  ControllerOverlaySettings overlay_copy = overlay;
  ASSERT_TRUE(overlay_copy.monitor);
  EXPECT_TRUE(overlay_copy.monitor->empty());
  EXPECT_EQ(overlay_copy, overlay);
}

// A trial build takes a copy; whether it succeeds or fails, the source stays as it was.
TEST(RecordCopies, TrialBuildLeavesTheSource) {
  records::Profile good;
  good.name = "trial";
  good.virtual_gamepad = records::GamepadTarget::xbox_360;
  good.layers.resize(1);
  good.layers[0].id = "l";
  good.layers[0].name = "l";
  good.layers[0].input = "left_trigger";
  good.layers[0].settings = codec::JsonObject(json::parse(R"({"stick_deadzone":0.2})"));
  const records::Profile good_before = good;
  auto built = engine::Engine::create(good);
  EXPECT_TRUE(built) << (built ? "" : built.error().render());
  EXPECT_EQ(good, good_before);
  EXPECT_FALSE(good.gamepad_bindings);

  records::Profile bad = good;
  bad.stick_deadzone = 5.0f;
  const records::Profile bad_before = bad;
  auto refused = engine::Engine::create(bad);
  EXPECT_FALSE(refused);
  EXPECT_EQ(bad, bad_before);
}

}  // namespace
}  // namespace pivora::desktop
