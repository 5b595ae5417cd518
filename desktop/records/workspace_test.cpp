#include "desktop/records/workspace.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pivora::desktop {
namespace {

ProfileEntry entry(const char* id, const char* name) {
  ProfileEntry e;
  e.id = id;
  e.profile.name = name;
  return e;
}

TEST(WorkspaceValue, KeysOrderAndForms) {
  Workspace w;
  w.data_dir = "/data";
  w.profiles = {entry("4", "beta"), entry("1", "alpha"), entry("2", "Zeta"), entry("3", "Alpha"),
                entry("5", "alpha")};
  w.profiles[0].profile.stick_deadzone = 0.1f;
  w.profiles[0].profile.gamepad_bindings = std::vector<records::GamepadBinding>{};
  w.profiles[0].profile.stick_zones.hysteresis = NAN;
  w.settings.calibrations["b"] = {0, 0, 0};
  w.settings.calibrations["a"] = {0.1f, 0, 0};
  w.warnings = {"配置 x 未加载：bad", "start-up"};
  nlohmann::json value = w.serialize_value();

  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"data_dir", "profiles", "settings", "snapshot", "warnings"}));
  std::vector<std::string> ids;
  for (const auto& p : value["profiles"]) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "2", "1", "5", "4"}));

  const nlohmann::json& beta = value["profiles"][4]["profile"];
  EXPECT_EQ(beta["stick_deadzone"].get<double>(), 0.10000000149011612);
  EXPECT_TRUE(beta["stick_zones"]["hysteresis"].is_null());
  EXPECT_EQ(beta["gamepad_bindings"], nlohmann::json::array());
  EXPECT_FALSE(beta.contains("layers"));
  EXPECT_FALSE(beta.contains("stick_rebound_ms"));
  EXPECT_FALSE(beta["gyro"].contains("aim_engine"));
  EXPECT_FALSE(value["profiles"][0]["profile"].contains("gamepad_bindings"));

  const nlohmann::json& settings = value["settings"];
  EXPECT_FALSE(settings.contains("games"));
  EXPECT_FALSE(settings.contains("update_source"));
  EXPECT_TRUE(settings["shortcut_profile"].is_null());
  EXPECT_EQ(settings["cursor_shown"], nlohmann::json::parse(R"({"kind":"none"})"));
  EXPECT_EQ(settings["calibrations"].begin().key(), "a");
  EXPECT_EQ(settings["calibrations"]["a"][0].get<double>(), 0.1f);
  EXPECT_EQ(value["snapshot"], w.snapshot.serialize_value());
  EXPECT_EQ(value["warnings"][0], "配置 x 未加载：bad");
}

TEST(ComponentStatusText, MembersInOrder) {
  ComponentStatus status;
  status.hidhide = {"installed", std::nullopt};
  status.vigem = {"missing", "not found"};
  status.devices.push_back({"id1", "Pad", "desc", true, false, true, 2});
  status.hidden_count = 1;
  EXPECT_EQ(status.serialize(),
            R"({"supported":false,"hidhide":{"status":"installed","error":null},)"
            R"("vigem":{"status":"missing","error":"not found"},)"
            R"("hidmaestro":{"status":"","error":null},"usbip":{"status":"","error":null},)"
            R"("uninstallMethods":{},"cliAvailable":false,"controlAvailable":false,)"
            R"("hidhideSession":false,"cloakEnabled":false,"inverse":false,)"
            R"("engineAllowed":false,"enginePath":"","hiddenCount":1,"managedCount":0,)"
            R"("devices":[{"id":"id1","name":"Pad","description":"desc","listed":true,)"
            R"("managed":false,"xinputAvailable":true,"sharedFunctions":2}],"error":null})");
  status.uninstall_methods.usbip = UninstallMethod::windows;
  EXPECT_NE(status.serialize().find(R"("uninstallMethods":{"usbip":"windows"},)"),
            std::string::npos);
  status.uninstall_methods.hidhide = UninstallMethod::direct;
  EXPECT_NE(
      status.serialize().find(R"("uninstallMethods":{"hidhide":"direct","usbip":"windows"},)"),
      std::string::npos);
}

TEST(InstallerResultText, MembersInOrderWithTheExitCodeUnsigned) {
  const struct {
    InstallerResult result;
    const char* text;
  } cases[] = {
      {{}, R"({"cancelled":false,"rebootRequired":false,"exitCode":0})"},
      {{true, false, 1223}, R"({"cancelled":true,"rebootRequired":false,"exitCode":1223})"},
      {{false, true, 3010}, R"({"cancelled":false,"rebootRequired":true,"exitCode":3010})"},
      {{true, false, 2147944002u},
       R"({"cancelled":true,"rebootRequired":false,"exitCode":2147944002})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.serialize(), c.text);
  EXPECT_EQ((RepairResult{"HidHide 已就绪", true}).serialize(),
            R"({"message":"HidHide 已就绪","rebootRequired":true})");
}

TEST(GameBundleText, ReadAndWritten) {
  auto bundle = GameBundle::deserialize_json(
      R"({"name":"g","profiles":["a = 1"],"default_profile":0,"use_game_rules":true})");
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_FALSE(bundle->switching);
  EXPECT_EQ(bundle->serialize_json(),
            R"({"name":"g","profiles":["a = 1"],"default_profile":0,"use_game_rules":true,)"
            R"("switching":null})");
  auto again = GameBundle::deserialize_json(bundle->serialize_json());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *bundle);

  const std::pair<const char*, const char*> refused[] = {
      {R"({"name":"g","profiles":[],"default_profile":0,"use_game_rules":true,"x":1})",
       "unknown field `x`, expected one of `name`, `profiles`, `default_profile`, "
       "`use_game_rules`, `switching` at line 1 column 69"},
      {R"({"name":"g","profiles":["a",1]})",
       "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"({"name":"g","profiles":[],"default_profile":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 45"},
      {R"({"name":"g","profiles":[],"default_profile":1.0})",
       "invalid type: floating point `1.0`, expected usize at line 1 column 45"},
      {R"({"name":"g","profiles":[],"default_profile":true})",
       "invalid type: boolean `true`, expected usize at line 1 column 45"},
      {R"({"name":"g","profiles":[],"default_profile":0})",
       "missing field `use_game_rules` at line 1 column 1"},
      {R"({"name":"g","profiles":[],"default_profile":0,"use_game_rules":true,)"
       R"("switching":{"cursor_enabled":true,"cursor_debounce_ms":0,)"
       R"("cursor_shown":{"kind":{}},"cursor_hidden":{"kind":"none"},"shortcut_rules":[]}})",
       "invalid value: map, expected map with a single key at line 1 column 150"},
      {R"({"name":"g","profiles":[],"default_profile":0,"use_game_rules":true,)"
       R"("switching":{"cursor_enabled":true,"cursor_debounce_ms":0,)"
       R"("cursor_shown":{"kind":1},"cursor_hidden":{"kind":"none"},"shortcut_rules":[]}})",
       "expected value at line 1 column 150"},
      {R"({"name":"g","profiles":[],"default_profile":0,"use_game_rules":true,)"
       R"("switching":{"cursor_enabled":true,"cursor_debounce_ms":0,)"
       R"("cursor_shown":{"kind":"none"},"cursor_hidden":{"kind":"none"},)"
       R"("shortcut_rules":[{"trigger":{"kind":1,"input":"a"},"target":"p"}]}})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 227"},
  };
  for (const auto& [input, message] : refused) {
    auto read = GameBundle::deserialize_json(input);
    EXPECT_EQ(read ? std::string() : read.error(), message) << input;
  }
}

}  // namespace
}  // namespace pivora::desktop
