#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/records/enum_names.h"
#include "desktop/records/sample_records.h"
#include "desktop/records/snapshot.h"

namespace pivora::desktop {
namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string("records/testdata/") + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

EngineSnapshot sample_snapshot() {
  EngineSnapshot snapshot;
  snapshot.status = testing::sample_status(1, 1);
  snapshot.status.calibration_progress = 0.1f;
  snapshot.status.processed_axes[1] = std::numeric_limits<float>::quiet_NaN();
  protocol::Device broken = testing::sample_device();
  broken.open_error = "access denied";
  snapshot.devices = {testing::sample_device(), broken};
  snapshot.restart_count = 2;
  snapshot.engine_ready = true;
  snapshot.logs = {"started", "引擎通信中断：x"};
  return snapshot;
}

// The polled text keeps declaration order; the value sorts every object's keys, carries 32-bit
// floats as their exact 64-bit values and writes what is not finite as null. Its reply text
// spells those floats with their 32-bit digits, as the polled text does.
TEST(EngineSnapshotWriter, TextAndValue) {
  EngineSnapshot snapshot = sample_snapshot();
  EXPECT_EQ(snapshot.serialize_json(), fixture("snapshot.json"));
  EXPECT_EQ(snapshot.serialize_value().dump(), fixture("snapshot_value.json"));
  std::string reply = fixture("snapshot_value.json");
  for (std::size_t at; (at = reply.find("0.10000000149011612")) != std::string::npos;) {
    reply.replace(at, 19, "0.1");
  }
  EXPECT_EQ(serialize_value_response(snapshot.serialize_value()), reply);
}

// A profile reads the same from a save's reply (its record text) and from the workspace (a value
// tree): the page compares the two to tell whether the draft holds unsaved edits.
TEST(ValueResponse, ThirtyTwoBitFloatsKeepTheirDigits) {
  records::Profile profile;
  profile.gyro.acceleration.power_reference = 0.01f;
  profile.stick_deadzone = 0.12f;
  ProfileEntry entry{"p1", profile};
  const nlohmann::json reply = nlohmann::json::parse(entry.serialize_response());
  const nlohmann::json listed = nlohmann::json::parse(
      serialize_value_response(codec::RecordIo<ProfileEntry>::to_json_value(entry)));
  EXPECT_EQ(listed, reply);
  EXPECT_EQ(listed["profile"]["gyro"]["acceleration"]["power_reference"].get<double>(), 0.01);

  struct Case {
    double value;
    const char* text;
  };
  // Numbers that no 32-bit float holds keep their own digits.
  for (const Case& c : {Case{0.1, "[0.1]"}, Case{1e300, "[1e+300]"},
                        Case{static_cast<double>(0.3f), "[0.3]"}, Case{2.5, "[2.5]"}}) {
    EXPECT_EQ(serialize_value_response(nlohmann::json::array({c.value})), c.text) << c.value;
  }
}

TEST(EngineSnapshotWriter, LeavesOutWhatTheEngineLeavesOut) {
  EngineSnapshot idle;
  idle.status.output_gamepad = protocol::GamepadStatus{};
  nlohmann::json value = idle.serialize_value();
  EXPECT_EQ(value.dump(), fixture("snapshot_idle_value.json"));
  const nlohmann::json& status = value["status"];
  for (const char* key : {"mouse_display_sync", "output_preview", "curve_probe"}) {
    EXPECT_FALSE(status.contains(key)) << key;
  }
  EXPECT_FALSE(status["output_gamepad"].contains("sensor_queue_drops"));
  EXPECT_TRUE(status["output_gamepad"]["player_index"].is_null());
  EXPECT_FALSE(status["stats"]["output"].contains("hid_gamepad"));
  EXPECT_FALSE(status["motion"].contains("filters"));
  EXPECT_TRUE(status["device"].is_null());
  EXPECT_TRUE(value["policy_error"].is_null());
  EXPECT_EQ(value["devices"], nlohmann::json::array());
  EXPECT_EQ(value["logs"], nlohmann::json::array());
  std::string text = idle.serialize_json();
  EXPECT_EQ(text.find("mouse_display_sync"), std::string::npos);
  EXPECT_EQ(text.find("sensor_queue_drops"), std::string::npos);
  EXPECT_TRUE(
      text.ends_with(R"(],"restart_count":0,"engine_ready":false,"policy_error":null,"logs":[]})"))
      << text;
}

// The kept text is the writer's text after every kind of change, each marked by the member it
// touched, one after another on the same snapshot.
TEST(SnapshotText, IsTheWritersTextAfterEachMarkedChange) {
  struct Change {
    const char* what;
    unsigned members;
    void (*apply)(EngineSnapshot&);
  };
  const Change changes[] = {
      {"a new status", SnapshotText::status,
       [](EngineSnapshot& s) { s.status = testing::sample_status(3, 2); }},
      {"the message alone", SnapshotText::status,
       [](EngineSnapshot& s) { s.status.message = "连接尚未就绪"; }},
      {"no device", SnapshotText::devices, [](EngineSnapshot& s) { s.devices.clear(); }},
      {"devices again", SnapshotText::devices,
       [](EngineSnapshot& s) { s.devices.assign(3, testing::sample_device()); }},
      {"a restart", SnapshotText::restart_count | SnapshotText::status,
       [](EngineSnapshot& s) {
         ++s.restart_count;
         s.status = protocol::Status{};
       }},
      {"ready", SnapshotText::engine_ready, [](EngineSnapshot& s) { s.engine_ready = false; }},
      {"a policy failure", SnapshotText::policy_error,
       [](EngineSnapshot& s) { s.policy_error = "快捷键 \"F13\" 无效"; }},
      {"the failure gone", SnapshotText::policy_error,
       [](EngineSnapshot& s) { s.policy_error.reset(); }},
      {"a log line", SnapshotText::logs,
       [](EngineSnapshot& s) { s.logs.push_back("line\twith \"quotes\""); }},
      {"the oldest line dropped", SnapshotText::logs,
       [](EngineSnapshot& s) { s.logs.erase(s.logs.begin()); }},
      {"everything", SnapshotText::kEvery, [](EngineSnapshot& s) { s = EngineSnapshot{}; }},
  };
  EngineSnapshot snapshot = sample_snapshot();
  SnapshotText text;
  EXPECT_EQ(text.text(snapshot), fixture("snapshot.json"));
  for (const Change& change : changes) {
    change.apply(snapshot);
    text.changed(change.members);
    EXPECT_EQ(text.text(snapshot), snapshot.serialize_json()) << change.what;
    // Asked again without a change, the same text.
    EXPECT_EQ(text.text(snapshot), snapshot.serialize_json()) << change.what;
  }
}

TEST(DeviceWriter, OpenErrorOnlyWhenPresent) {
  protocol::Device device = testing::sample_device();
  std::string text;
  protocol::write_device(text, device);
  EXPECT_EQ(text,
            R"({"id":3,"name":"Pad \"one\"","vendor":1356,"product":3302,"path":"usb-1",)"
            R"("origin":"physical","gyro":true,"gamepad":true,"accelerometer":true,"touchpads":1,)"
            R"("rumble":true,"lightbar":true,"buttons":["south","east"]})");
  EXPECT_FALSE(device_value(device).contains("open_error"));
  device.open_error = "x";
  text.clear();
  protocol::write_device(text, device);
  EXPECT_TRUE(text.ends_with(R"("buttons":["south","east"],"open_error":"x"})")) << text;
  EXPECT_EQ(device_value(device)["open_error"], "x");
}

TEST(ResultWriters, PreviewsFiltersAndReplies) {
  records::KeyMousePreview empty;
  EXPECT_EQ(key_mouse_preview_value(empty).dump(), R"({"held":[],"recent":[]})");
  records::KeyMousePreview preview;
  preview.held = {"key:W"};
  preview.recent = {{8, records::WheelChange{{-1, 2}}}, {9, records::ButtonChange{"key:W", false}}};
  EXPECT_EQ(key_mouse_preview_value(preview).dump(),
            R"({"held":["key:W"],"recent":[{"age_ms":8,"delta":[-1,2],"kind":"wheel"},)"
            R"({"age_ms":9,"down":false,"kind":"button","name":"key:W"}]})");
  EXPECT_EQ(mouse_trace_value({{1, 16, {-5, 7}, 32}}).dump(),
            R"([{"age_ms":32,"position":[-5,7],"sequence":1,"time_ms":16}])");

  filters::FilterStatus filter;
  filter.id = "f";
  filter.name = "n";
  filter.stage = records::Stage::before_builtin;
  filter.calls = 18446744073709551615u;
  std::string text;
  append_filter_status_json(text, filter);
  EXPECT_EQ(text, R"({"id":"f","name":"n","stage":"before_builtin","enabled":false,)"
                  R"("bypassed":false,"error":null,"calls":18446744073709551615,"last_us":0,)"
                  R"("max_us":0})");

  EXPECT_EQ(serialize_response_points_response({}), "[]");
  EXPECT_EQ(serialize_response_points_response({{0.0f, 0.5f, 1.0f}, {1.0f, 0.25f, 2.0f}}),
            "[[0.0,0.5,1.0],[1.0,0.25,2.0]]");
  EXPECT_EQ(serialize_value_response(nlohmann::json{{"b", 1}, {"a", {0.5, nullptr}}}),
            R"({"a":[0.5,null],"b":1})");

  ProfileEntry entry{"p1", records::Profile{}};
  std::string response = entry.serialize_response();
  std::string profile = codec::RecordIo<records::Profile>::to_json_text(entry.profile);
  EXPECT_EQ(response, R"({"id":"p1","profile":)" + profile + "}");
}

TEST(EnumNames, WritersAndTriggerModes) {
  EXPECT_EQ(enum_value(protocol::OutputBackend::legacy), "legacy");
  EXPECT_EQ(enum_value(Language::zh_cn), "zh-CN");
  EXPECT_EQ(enum_value(OverlayContent::key_mouse), "key_mouse");
  EXPECT_EQ(enum_value(records::NavCommand::next_zone), "next_zone");
  EXPECT_EQ(enum_value(FinishMode::finish_return), "return");
  records::JsmTriggerMode pad = records::JsmTriggerMode::pad_of(0);
  EXPECT_EQ(jsm_trigger_mode_value(pad).dump(), R"({"pad":0})");
  std::string text;
  append_jsm_trigger_mode_json(text, pad);
  append_jsm_trigger_mode_json(text,
                               records::JsmTriggerMode::of(records::JsmTriggerMode::Kind::no_full));
  EXPECT_EQ(text, R"({"pad":0}"no_full")");
}

std::string read_name(const char* json) {
  auto value = nlohmann::json::parse(json);
  auto mode = read_enum_value<records::LayerMode>(value);
  if (!mode) return mode.error().message;
  return std::string(enum_value(*mode));
}

TEST(EnumNames, ReadingFromValues) {
  const std::pair<const char*, std::string> cases[] = {
      {R"("hold")", "hold"},
      {R"({"toggle":null})", "toggle"},
      {R"("Hold")", "unknown variant `Hold`, expected `hold` or `toggle`"},
      {R"(" hold")", "unknown variant ` hold`, expected `hold` or `toggle`"},
      {R"({"toggle":1})", "invalid type: integer `1`, expected unit"},
      {R"({"toggle":{}})", "invalid type: map, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(read_name(json), expected) << json;

  auto source = read_enum_value<UpdateSource>(nlohmann::json("gitee"));
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().message, "unknown variant `gitee`, expected `github` or `sealos`");
  auto curve = read_enum_value<records::Curve>(nlohmann::json("x"));
  EXPECT_EQ(curve.error().message,
            "unknown variant `x`, expected one of `linear`, `natural`, `power`, `quadratic`, "
            "`sigmoid`, `jump`, `custom`, `bezier`");
  EXPECT_EQ(*read_enum_value<records::GyroOutput>(nlohmann::json("dualsense_imu")),
            records::GyroOutput::dualsense_imu);
  EXPECT_FALSE(read_enum_value<records::GyroOutput>(nlohmann::json("dualsense")));
  nlohmann::json null_value;
  EXPECT_EQ(*read_opt_enum_value<FinishMode>(nullptr), std::nullopt);
  EXPECT_EQ(*read_opt_enum_value<FinishMode>(&null_value), std::nullopt);
  nlohmann::json keep("keep");
  EXPECT_EQ(*read_opt_enum_value<FinishMode>(&keep), FinishMode::keep);
  EXPECT_EQ(read_enum_value<UninstallMethod>(null_value).error().message,
            "invalid type: null, expected string or map");
  auto nav = read_enum_value<records::NavCommand>(nlohmann::json("nextzone"));
  EXPECT_EQ(nav.error().message,
            "unknown variant `nextzone`, expected one of `up`, `down`, `left`, `right`, "
            "`confirm`, `back`, `edit`, `save`, `sidebar`, `menu`, `previous_zone`, `next_zone`");
}

}  // namespace
}  // namespace pivora::desktop
