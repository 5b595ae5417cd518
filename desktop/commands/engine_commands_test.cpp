// Steering the running engine and the motion sensors: for each engine state and arguments, the
// request lines the engine gets, the change to the settings and the reply.
#include "desktop/commands/engine_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "desktop/commands/motion_commands.h"
#include "desktop/commands/test_support.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::commands {
namespace {

using testing::CommandsFixture;
using testing::error_of;

// The load failure of the fixture's invalid profile begins so.
constexpr char kBadProfileText[] = "配置格式错误: TOML parse error at line 2";

using Body = std::function<std::expected<void, std::string>(const app::AppState&)>;

// The engine state a row starts from.
struct StartingEngine {
  std::string state = "idle";
  std::optional<std::string> profile{};  // the profile it runs
  std::optional<std::string> device{};   // the controller it works with
  bool ui_navigation = false;
  bool ready = true;
};

records::SensorCalibration tuned() {
  records::SensorCalibration c;
  c.accel_offset = {0.01f, 0.0f, -0.01f};
  c.gyro_noise_dps = 0.5f;
  return c;
}

struct SteeringRow {
  const char* name;
  StartingEngine engine;
  Body body;
  std::vector<std::string> sent;  // request lines without their "id"
  // The settings as saved (nothing saved: no file).
  std::optional<std::function<void(Settings&)>> saved;
  std::string reply;  // empty: success
  std::vector<std::string> notices = {};
  std::optional<std::string> refusal = std::nullopt;  // the engine refuses the first request
};

Settings initial() {
  Settings s;
  s.selected_profile = "b";
  s.device_path = "pad-1";
  s.games.push_back(testing::game("g", "Game", {"a", "b"}));
  return s;
}

std::string without_id(const std::string& line) {
  const auto at = line.find("\"id\":");
  if (at == std::string::npos) return line;
  const auto end = line.find(',', at);
  return line.substr(0, at) + line.substr(end + 1);
}

class SteeringTest : public CommandsFixture {};

TEST_F(SteeringTest, EachStateAndArgumentsGiveTheirRequestsSettingsAndReply) {
  auto select = [](std::string id) {
    return std::function<void(Settings&)>([id](Settings& s) {
      s.selected_profile = id;
      s.games[0].last_profile = id;
    });
  };
  auto calibration_of = [](std::string path) {
    return std::function<void(Settings&)>(
        [path](Settings& s) { s.motion_calibrations[path] = tuned(); });
  };
  const std::string tuned_json =
      R"({"accel_offset":[0.01,0.0,-0.01],"accel_scale":[1.0,1.0,1.0],"gyro_sign":[1.0,1.0,1.0],)"
      R"("accel_sign":[1.0,1.0,1.0],"mounting":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0],)"
      R"("gyro_noise_dps":0.5,"accel_noise_g":0.0,"accel_faces":[[null,null],[null,null],[null,null]]})";
  const std::string set_calibration =
      R"({"type":"set_sensor_calibration","calibration":)" + tuned_json + "}";
  auto activate = [](std::string id, std::optional<bool> applied) {
    return Body([=](const app::AppState& s) { return activate_profile(s, id, applied); });
  };
  auto action = [](std::string a) {
    return Body([=](const app::AppState& s) { return engine_action(s, a); });
  };
  auto motion = [](std::string a, std::optional<std::uint64_t> axis, std::optional<bool> positive) {
    return Body([=](const app::AppState& s) { return motion_action(s, a, axis, positive); });
  };
  auto calibrate = [](std::string path, records::SensorCalibration c = tuned()) {
    return Body([=](const app::AppState& s) { return save_sensor_calibration(s, path, c); });
  };
  auto navigate = [](bool active, std::string path) {
    return Body([=](const app::AppState& s) { return set_ui_navigation(s, active, path); });
  };
  records::SensorCalibration skewed = tuned();
  skewed.gyro_sign[1] = 0.5f;
  const std::string apply_a_prefix = R"({"type":"apply","profile_id":"a",)";

  const SteeringRow rows[] = {
      {"activate with the engine idle only remembers",
       {},
       activate("a", false),
       {},
       select("a"),
       ""},
      {"activate the running profile already applied",
       {"running", "a"},
       activate("a", true),
       {},
       select("a"),
       ""},
      {"activate the running profile again",
       {"running", "a"},
       activate("a", false),
       {apply_a_prefix},
       select("a"),
       ""},
      {"activate another profile",
       {"observing", "b"},
       activate("a", true),
       {apply_a_prefix},
       select("a"),
       "",
       {"A"}},
      {"activate while the engine refuses",
       {"running", "b"},
       activate("a", std::nullopt),
       {apply_a_prefix},
       std::nullopt,
       "配置无效",
       {},
       "配置无效"},
      {"activate an invalid profile",
       {"running", "b"},
       activate("bad", false),
       {},
       std::nullopt,
       kBadProfileText},
      {"activate while navigating counts as idle",
       {"navigating", "b", {}, true},
       activate("a", false),
       {},
       select("a"),
       ""},
      {"navigation on",
       {},
       navigate(true, "pad-2"),
       {R"({"type":"navigate","device_path":"pad-2"})"},
       [](Settings& s) { s.device_path = "pad-2"; },
       ""},
      {"navigation on refused",
       {},
       navigate(true, "pad-2"),
       {R"({"type":"navigate","device_path":"pad-2"})"},
       std::nullopt,
       "无手柄",
       {},
       "无手柄"},
      {"navigation off while navigating",
       {"navigating", {}, {}, true},
       navigate(false, "x"),
       {R"({"type":"stop"})"},
       std::nullopt,
       ""},
      {"navigation off while mapping",
       {"running", "a"},
       navigate(false, "x"),
       {},
       std::nullopt,
       ""},
      {"binding capture",
       {"running", "a"},
       [](const app::AppState& s) { return set_binding_capture(s, true); },
       {R"({"type":"set_binding_capture","active":true})"},
       std::nullopt,
       ""},
      {"stop", {"running", "a"}, action("stop"), {R"({"type":"stop"})"}, std::nullopt, ""},
      {"scan", {}, action("scan"), {R"({"type":"scan"})"}, std::nullopt, ""},
      {"calibrate", {}, action("calibrate"), {R"({"type":"calibrate"})"}, std::nullopt, ""},
      {"Stop", {}, action("Stop"), {}, std::nullopt, kUnknownEngineAction},
      {" stop", {}, action(" stop"), {}, std::nullopt, kUnknownEngineAction},
      {"reset_pose ignores the face",
       {"running"},
       motion("reset_pose", 1, true),
       {R"({"type":"reset_pose"})"},
       std::nullopt,
       ""},
      {"reset_filters",
       {"running"},
       motion("reset_filters", {}, {}),
       {R"({"type":"reset_filters"})"},
       std::nullopt,
       ""},
      {"calibrate_face passes the axis on",
       {"calibrating"},
       motion("calibrate_face", 7, false),
       {R"({"type":"calibrate_face","axis":7,"positive":false})"},
       std::nullopt,
       ""},
      {"calibrate_face refused by the engine",
       {"calibrating"},
       motion("calibrate_face", 3, true),
       {R"({"type":"calibrate_face","axis":3,"positive":true})"},
       std::nullopt,
       "校准轴必须为 X、Y 或 Z",
       {},
       "校准轴必须为 X、Y 或 Z"},
      {"calibrate_face without axis",
       {},
       motion("calibrate_face", {}, true),
       {},
       std::nullopt,
       kMissingAxis},
      {"calibrate_face without direction",
       {},
       motion("calibrate_face", 0, {}),
       {},
       std::nullopt,
       kMissingDirection},
      {"unknown motion action",
       {},
       motion("Reset_pose", {}, {}),
       {},
       std::nullopt,
       kUnknownMotionAction},
      {"calibration while idle", {}, calibrate("pad-1"), {}, calibration_of("pad-1"), ""},
      {"calibration while faulted",
       {"faulted", {}, "pad-1"},
       calibrate("pad-1"),
       {},
       calibration_of("pad-1"),
       ""},
      {"calibration while navigating",
       {"navigating", {}, "pad-1", true},
       calibrate("pad-1"),
       {},
       calibration_of("pad-1"),
       ""},
      {"calibration while the engine is not ready",
       {"running", "a", "pad-1", false, false},
       calibrate("pad-1"),
       {},
       calibration_of("pad-1"),
       ""},
      {"calibration while mapping another device",
       {"running", "a", "pad-2"},
       calibrate("pad-1"),
       {},
       calibration_of("pad-1"),
       ""},
      {"calibration while mapping this device",
       {"running", "a", "pad-1"},
       calibrate("pad-1"),
       {set_calibration},
       std::nullopt,
       ""},
      {"calibration waiting for the chosen device",
       {"waiting"},
       calibrate("pad-1"),
       {set_calibration},
       std::nullopt,
       ""},
      {"calibration preparing for the chosen device",
       {"preparing_output"},
       calibrate("pad-1"),
       {set_calibration},
       std::nullopt,
       ""},
      {"calibration waiting for another device",
       {"waiting"},
       calibrate("pad-3"),
       {},
       calibration_of("pad-3"),
       ""},
      {"calibration refused by the engine",
       {"running", "a", "pad-1"},
       calibrate("pad-1"),
       {set_calibration},
       std::nullopt,
       "设备已断开",
       {},
       "设备已断开"},
      {"calibration under an untrimmed path",
       {},
       calibrate(" pad-1 "),
       {},
       calibration_of(" pad-1 "),
       ""},
      {"calibration for a blank path", {}, calibrate(" \t\u3000"), {}, std::nullopt, kChooseDevice},
      {"a bad calibration before a blank path",
       {},
       calibrate(" ", skewed),
       {},
       std::nullopt,
       "传感器方向必须为 +1 或 -1"},
  };
  for (const SteeringRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(data() / "requests.log");
    std::filesystem::remove(settings_path());
    put_profile("a", "A");
    put_profile("b", "B");
    testing::put(profile_file("bad"), "schema_version = 1\nname = 7\n");
    auto state = make_state(initial());
    if (row.refusal) {
      refuse_first(*row.refusal);
    } else {
      serve();
    }
    set_status([&](EngineSnapshot& s) {
      s.engine_ready = row.engine.ready;
      s.status.state = row.engine.state;
      s.status.profile_id = row.engine.profile;
      s.status.ui_navigation = row.engine.ui_navigation;
      if (row.engine.device) {
        s.status.device.emplace();
        s.status.device->path = *row.engine.device;
      }
    });

    const auto replied = row.body(state);
    if (row.reply.empty()) {
      EXPECT_TRUE(replied) << replied.error();
    } else if (row.reply == kBadProfileText) {
      ASSERT_FALSE(replied);
      EXPECT_TRUE(replied.error().starts_with(kBadProfileText)) << replied.error();
    } else {
      ASSERT_FALSE(replied);
      EXPECT_EQ(error_of(replied), row.reply);
    }
    std::vector<std::string> sent;
    for (const auto& line : requests()) sent.push_back(without_id(line));
    ASSERT_EQ(sent.size(), row.sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      if (row.sent[i] == apply_a_prefix) {
        EXPECT_TRUE(sent[i].starts_with(apply_a_prefix)) << sent[i];
      } else {
        EXPECT_EQ(sent[i], row.sent[i]);
      }
    }
    if (row.saved) {
      Settings expected = initial();
      (*row.saved)(expected);
      EXPECT_EQ(stored_settings(), expected);
    } else {
      EXPECT_FALSE(std::filesystem::exists(settings_path()));
    }
    // Memory follows the file.
    EXPECT_EQ(state.settings_copy(), row.saved ? stored_settings() : initial());
    EXPECT_EQ(hooks_->notices(), row.notices);
    client_->terminate();
    hooks_ = std::make_shared<testing::RecordingHooks>();
  }
}

// The engine already navigates with the controller, or the calibration was just measured: memory
// keeps the new value for this session even when "settings.json" cannot take it.
TEST_F(SteeringTest, AFailedSettingsWriteKeepsTheNewValueInMemoryOnly) {
  const struct {
    const char* name;
    Body body;
    void (*change)(Settings&);
  } writers[] = {
      {"navigation", [](const app::AppState& s) { return set_ui_navigation(s, true, "pad-2"); },
       [](Settings& s) { s.device_path = "pad-2"; }},
      {"calibration",
       [](const app::AppState& s) { return save_sensor_calibration(s, "pad-2", tuned()); },
       [](Settings& s) { s.motion_calibrations["pad-2"] = tuned(); }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    files_->fail_write = [](const auto&) { return false; };
    std::filesystem::remove(settings_path());
    auto state = make_state(initial());
    serve();
    ASSERT_TRUE(state.save_settings(initial()));
    files_->fail_write = [](const std::filesystem::path& p) {
      return p.filename() == "settings.json";
    };
    EXPECT_EQ(error_of(writer.body(state)), "injected failure");
    Settings expected = initial();
    writer.change(expected);
    EXPECT_EQ(state.settings_copy(), expected);
    EXPECT_EQ(stored_settings(), initial());
    client_->terminate();
  }
}

TEST_F(SteeringTest, RecoverStartsANewEngineProcess) {
  auto state = make_state(initial());
  serve();
  const auto generation = client_->generation();
  ASSERT_TRUE(engine_action(state, "recover"));
  EXPECT_GT(client_->generation(), generation);
  EXPECT_EQ(client_->snapshot().restart_count, 1u);
  EXPECT_EQ(client_->snapshot().status.message, engine_client::kEngineRecovered);
  client_->exit();
  EXPECT_EQ(error_of(engine_action(state, "recover")), engine_client::kAppExiting);
}

}  // namespace
}  // namespace pivora::desktop::commands
