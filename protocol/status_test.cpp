#include "protocol/status.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "protocol/events.h"

namespace pivora::protocol {
namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string("testdata/") + name, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string text(const Status& status) {
  std::string out;
  write_status(out, status);
  return out;
}

// The top-level keys of a status line, in order (nested objects skipped).
std::vector<std::string> top_keys(const std::string& json) {
  std::vector<std::string> keys;
  int depth = 0;
  bool in_string = false;
  bool expect_key = false;
  std::string current;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (expect_key) keys.push_back(current);
        expect_key = false;
      } else if (expect_key) {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
      expect_key = depth == 1 && (json[i - 1] == '{' || json[i - 1] == ',');
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

records::InputDevice pad_device() {
  records::InputDevice d;
  d.id = 3;
  d.name = "Pad";
  d.vendor = 0x054c;
  d.product = 0x0ce6;
  d.path = "usb-1";
  d.origin = records::DeviceOrigin::Physical;
  d.gyro = true;
  d.gamepad = true;
  d.accelerometer = true;
  d.touchpads = 1;
  d.rumble = true;
  d.lightbar = true;
  d.buttons = {"south"};
  return d;
}

// Every key present, every optional value given, every list holding one entry at least.
Status full_status() {
  Status s;
  s.state = "running";
  s.message = "映射中";
  s.profile_id = "p1";
  s.profile_name = "Aim";
  s.device = pad_device();
  s.emitting = true;
  s.binding_capture = false;
  s.active_layers = {"base"};
  s.mapping = {{"jump", "south", "key:SPACE", records::Trigger::on_press, true, false, "active"}};
  s.visibility = {true, true, {"usb-1"}, std::nullopt};
  s.output_backend = OutputBackend::hid_maestro;
  GamepadStatus pad;
  pad.target = records::GamepadTarget::dualsense;
  pad.backend = GamepadBackend::usb_ip;
  pad.connected = true;
  pad.player_index = 1;
  pad.sensor_queue_drops = 4;
  pad.protected_devices = {"usb-1"};
  s.output_gamepad = pad;
  s.mouse_display_sync = DisplaySyncStatus{true, 144, 2, true, 60};
  records::OutputPreview preview;
  preview.generation = 9;
  preview.mouse = {{1, 16, {-5, 7}, 32}};
  preview.key_mouse.held = {"key:W"};
  preview.key_mouse.recent = {{10, records::WheelChange{{0, -1}}},
                              {20, records::ButtonChange{"mouse:left", true}}};
  records::PadState state;
  state.buttons = 0x1001;
  state.touches[0] = std::array<std::int16_t, 2>{100, -200};
  state.left_trigger = 255;
  state.left_x = -32768;
  preview.pad = state;
  preview.pad_trace = {{2, 16, {1, -1, 0, 32767}}};
  preview.pad_time_ms = 48;
  preview.sample_ms = 16;
  s.output_preview = preview;
  s.feedback = {true,
                false,
                {0.25f, 0.5f},
                std::array<float, 3>{1.0f, 0.0f, 0.5f},
                12,
                HapticStatus{"streaming", 1, 2, 3, 4, 5, 6, "late"}};
  s.revision = 18446744073709551615u;
  s.reconnects = 2;
  s.reload_error = "bad";
  s.buttons = {true, false};
  s.axes = {0.5f, -0.5f, 0.0f, 1.0f, 0.0f, 0.1f};
  s.processed_axes = {0.25f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 0.0f, 0.0f};
  s.stick_regions = {StickRegion::outer, StickRegion::center};
  s.pad_region_capture = {5, {"left_stick", "south"}};
  s.pad_outer_capture = {0, {}};
  s.touches[0][0] = {true, 0.5f, 0.25f};
  s.gyro = {1.5f, -2.0f, 0.0f};
  s.calibration_progress = 0.75f;
  filters::FilterStatus filter;
  filter.id = "f1";
  filter.name = "Smooth";
  filter.stage = records::Stage::after_builtin;
  filter.enabled = true;
  filter.error = "slow";
  filter.calls = 10;
  filter.last_us = 3;
  filter.max_us = 9;
  s.motion.filters = {filter};
  s.motion.accel_g = {0.0f, 0.0f, 1.0f};
  s.motion.accel_fresh = true;
  s.motion.orientation_quat = std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f};
  s.motion.measuring = "yaw";
  s.curve_probe = CurveProbeStatus{*codec::parse_uuid("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"), 50,
                                   CurveProbeFinished{0.125}};
  s.input_serial = 77;
  s.pad_shortcuts = {{"options+south", "next"}};
  s.pad_shortcut_events = {{3, 0}};
  s.pad_shortcut_serial = 3;
  s.pad_shortcut_baseline = 1;
  s.last_input = "south";
  s.input_chord = {"south"};
  s.ui_navigation = true;
  s.navigation_serial = 4;
  s.navigation_events = {{4, NavCommand::previous_zone}};
  s.navigation_held = {NavCommand::confirm};
  s.stats.gyro_events = 1000;
  s.stats.gyro_hz = 1000.0;
  s.stats.mouse_counts = {-12, 34};
  HidGamepadStats hid;
  hid.ack_available = true;
  hid.hid_identity = std::array<std::uint16_t, 2>{0x054c, 0x0ce6};
  hid.submitted_reports = 5;
  hid.max_pending_reports = 2;
  hid.recent = {{10, 7, 6, 1, 400, std::nullopt, 1000, 20, std::array<std::uint8_t, 2>{128, 0}}};
  s.stats.output.queued = 8;
  s.stats.output.hid_gamepad = hid;
  return s;
}

TEST(StatusMessage, FullyPopulatedByteExact) {
  std::string line = text(full_status());
  EXPECT_EQ(line, fixture("status_full.json"));
  EXPECT_EQ(top_keys(line).size(), 41u);
}

TEST(StatusMessage, IdleLeavesOutTheThreeOmittableKeys) {
  std::string line = text(Status{});
  EXPECT_EQ(line, fixture("status_idle.json"));
  std::vector<std::string> keys = top_keys(line);
  EXPECT_EQ(keys.size(), 38u);
  for (const char* key : {"mouse_display_sync", "output_preview", "curve_probe"}) {
    EXPECT_EQ(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  // Absent optional values that are not left out are written as null.
  EXPECT_NE(line.find(R"("device":null,)"), std::string::npos);
  EXPECT_NE(line.find(R"("output_backend":null,)"), std::string::npos);
}

TEST(StatusMessage, NestedOmissionsAndForms) {
  Status s;
  s.output_gamepad = GamepadStatus{};
  s.stats.output.hid_gamepad.reset();
  std::string line = text(s);
  // No sensor queue count: the key is left out; no player index: null.
  EXPECT_NE(line.find(R"("output_gamepad":{"target":"none","backend":"vigem","connected":false,)"
                      R"("player_index":null,"protected_devices":[]})"),
            std::string::npos);
  EXPECT_EQ(line.find("hid_gamepad"), std::string::npos);
  // Non-finite 64-bit floats are written as null too.
  s.stats.gyro_hz = std::numeric_limits<double>::infinity();
  EXPECT_NE(text(s).find(R"("gyro_hz":null,)"), std::string::npos);
  // Without custom filters the motion telemetry starts with "accel_g".
  EXPECT_NE(line.find(R"("motion":{"accel_g":[0.0,0.0,0.0],)"), std::string::npos);

  struct Case {
    CurveProbePhase phase;
    std::string expected;
  };
  const Case cases[] = {
      {CurveProbeWaitingForMark{}, R"("phase":{"phase":"waiting_for_mark"}})"},
      {CurveProbeTiming{}, R"("phase":{"phase":"timing"}})"},
      {CurveProbeFinished{1.5}, R"("phase":{"phase":"finished","seconds":1.5}})"},
      {CurveProbeInterrupted{}, R"("phase":{"phase":"interrupted"}})"},
  };
  for (const Case& c : cases) {
    s.curve_probe = CurveProbeStatus{codec::Uuid{}, 100, c.phase};
    EXPECT_NE(text(s).find(R"("curve_probe":{"session_id":"00000000-0000-0000-0000-000000000000",)"
                           R"("percent":100,)" +
                           c.expected),
              std::string::npos)
        << c.expected;
  }
}

// The desktop program reads what the engine writes: every record and union reads back.
TEST(StatusMessage, ReadsBackWhatItWrites) {
  Status status = full_status();
  status.processed_axes[1] = 0.0f;  // a non-finite value is written as null, which reads no float
  auto again = codec::RecordIo<Status>::from_json_text(text(status));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, status);
  for (const CurveProbePhase& phase :
       {CurveProbePhase{CurveProbeWaitingForMark{}}, CurveProbePhase{CurveProbeInterrupted{}}}) {
    status.curve_probe->phase = phase;
    auto read = codec::RecordIo<Status>::from_json_text(text(status));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->curve_probe, status.curve_probe);
  }
}

TEST(StatusMessage, StatusEventWrapsTheRecord) {
  Event event = StatusEvent{std::make_unique<Status>()};
  std::string out;
  write_ipc_message(out, event);
  EXPECT_EQ(out, R"({"type":"status","status":)" + fixture("status_idle.json") + "}");
}

}  // namespace
}  // namespace pivora::protocol
