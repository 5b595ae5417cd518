#include "host/output_sink.h"

#include <gtest/gtest.h>

#include <limits>

#include "host/testing/recording_sink.h"

namespace pivora::host {
namespace {

using testing::RecordingKeyMouse;
using testing::RecordingPad;
using testing::SinkLog;
using Calls = std::vector<std::string>;

struct Guarded {
  std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
  OutputSink sink{std::make_unique<RecordingKeyMouse>(log),
                  std::make_unique<RecordingPad>(log, false), OutputSink::Guard::on};
};

engine::PadState pressed_pad() {
  records::PadState pad;
  pad.buttons = 1;
  return pad;
}

TEST(NullSink, HoldsNothingAndAcceptsEverything) {
  auto sink = make_null_sink();
  EXPECT_FALSE(sink->poll_feedback());
  EXPECT_FALSE(sink->gamepad_status());
  EXPECT_FALSE(sink->mouse_trace());
  EXPECT_TRUE(sink->protected_devices().empty());
  EXPECT_EQ(sink->output_stats(), protocol::OutputStats{});
  EXPECT_EQ(sink->key_mouse_preview(), records::KeyMousePreview{});
  EXPECT_TRUE(sink->set_key("pad:a", true));
  EXPECT_TRUE(sink->submit_pad(pressed_pad()));
  EXPECT_TRUE(sink->submit_sensor(SensorReport{SensorReport::Kind::Sample, 1, {}, {}}));
  EXPECT_TRUE(sink->scroll(5000, 0));
}

TEST(PadOutput, SensorPassthroughDefaultTakesOnlyOff) {
  // The interface's own submit_sensor, as pads without motion sensors keep it.
  struct Plain final : PadOutput {
    std::vector<std::string> protected_devices() override { return {}; }
    SinkResult check_health() override { return {}; }
    SinkResult release_all() override { return {}; }
    std::optional<PadFeedback> poll_feedback() override { return {}; }
    std::optional<protocol::GamepadStatus> gamepad_status() override { return {}; }
    SinkResult submit_pad(const records::PadState&) override { return {}; }
    SinkResult flush_pending_pad() override { return {}; }
    SinkResult refresh_pad() override { return {}; }
  } sink;
  EXPECT_TRUE(sink.submit_sensor(SensorReport::off()));
  const auto refused = sink.submit_sensor(SensorReport::neutral());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Output sink does not support sensor passthrough");
}

TEST(SensorReport, EqualityAndFrameReports) {
  const SensorReport a{SensorReport::Kind::Sample, 7, {1, 2, 3}, {0, 0, 1}};
  SensorReport b = a;
  EXPECT_EQ(a, b);
  b.accel[2] = 0.5f;
  EXPECT_NE(a, b);
  // The values of a report without a sample are not compared.
  EXPECT_EQ((SensorReport{SensorReport::Kind::Neutral, 5, {}, {}}), SensorReport::neutral());
  EXPECT_NE(SensorReport::neutral(), SensorReport::off());

  engine::OutputFrame frame;
  EXPECT_EQ(sensor_report_of(frame), SensorReport::off());
  frame.imu_kind = 1;
  EXPECT_EQ(sensor_report_of(frame), SensorReport::neutral());
  frame.imu_kind = 2;
  frame.imu_timestamp_ns = 9;
  frame.imu_gyro = {1, 2, 3};
  frame.imu_accel = {4, 5, 6};
  EXPECT_EQ(sensor_report_of(frame),
            (SensorReport{SensorReport::Kind::Sample, 9, {1, 2, 3}, {4, 5, 6}}));
}

// The test without a report built says what comparing the built report says, for every kind of
// frame against every kind of report, with values that differ in one place, a NaN and zeros of
// both signs.
TEST(SensorReport, FrameTestWithoutTheReportMatchesTheBuiltReport) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::array<std::array<float, 3>, 4> values{
      {{1, 2, 3}, {1, 2, 4}, {0.0f, -0.0f, 0}, {nan, 0, 0}}};
  std::vector<engine::OutputFrame> frames;
  std::vector<SensorReport> reports{SensorReport::off(), SensorReport::neutral()};
  for (const std::uint8_t kind : {0, 1, 2, 3}) {
    for (const std::uint64_t t : {0u, 9u}) {
      for (const auto& gyro : values) {
        for (const auto& accel : values) {
          engine::OutputFrame f;
          f.imu_kind = kind;
          f.imu_timestamp_ns = t;
          f.imu_gyro = gyro;
          f.imu_accel = accel;
          frames.push_back(f);
          reports.push_back({static_cast<SensorReport::Kind>(kind % 3), t, gyro, accel});
        }
      }
    }
  }
  std::size_t same = 0;
  for (const auto& f : frames) {
    for (const auto& r : reports) {
      const bool built = sensor_report_of(f) == r;
      ASSERT_EQ(sensor_report_is(f, r), built)
          << int(f.imu_kind) << " " << f.imu_timestamp_ns << " " << int(r.kind);
      same += built;
    }
  }
  EXPECT_GT(same, frames.size());
}

TEST(PadFeedback, ReadRumbleFeedbackClampsAndNeedsTheWholeLight) {
  std::map<std::string, float, std::less<>> values = {{"rumble_strong", 1.5f},
                                                      {"rumble_weak", std::nanf("")},
                                                      {"lightbar_r", 0.5f},
                                                      {"lightbar_g", -1.0f}};
  const auto lookup = [&](std::string_view name) -> std::optional<float> {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<float>(it->second);
  };
  PadFeedback f = read_rumble_feedback(lookup, {});
  EXPECT_EQ(f.strong, 1.0f);
  EXPECT_EQ(f.weak, 0.0f);
  EXPECT_FALSE(f.light);
  values["lightbar_b"] = 0.25f;
  f = read_rumble_feedback(lookup, {});
  ASSERT_TRUE(f.light);
  EXPECT_EQ(*f.light, (PadFeedback::Light{0.5f, 0.0f, 0.25f}));
  EXPECT_FALSE(f.dualsense);
}

TEST(GuardedOutputSink, OnlyKeyAndMouseButtonNamesReachTheInnerSink) {
  Guarded g;
  for (const char* name : {"key:A", "key:anything", "mouse:left", "mouse:x2"}) {
    EXPECT_TRUE(g.sink.set_key(name, true)) << name;
  }
  for (const char* name : {"pad:a", "mouse:wheel", "Key:A", ""}) {
    const auto refused = g.sink.set_key(name, true);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().message, std::string("Unsupported output button: ") + name);
  }
  EXPECT_EQ(g.log->calls, (Calls{"set_key key:A down", "set_key key:anything down",
                                 "set_key mouse:left down", "set_key mouse:x2 down"}));
}

TEST(GuardedOutputSink, AFailedPadStateIsSentAgainAtTheNextFlush) {
  Guarded g;
  g.log->failures["submit_pad"] = "pad gone";
  const auto failed = g.sink.submit_pad(pressed_pad());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "pad gone");
  g.log->failures.clear();
  EXPECT_TRUE(g.sink.check_health());
  EXPECT_TRUE(g.sink.check_health());  // sent: not again
  EXPECT_EQ(g.log->calls, (Calls{"submit_pad buttons=1 lx=0", "check_health",
                                 "submit_pad buttons=1 lx=0", "check_health", "check_health"}));
}

TEST(GuardedOutputSink, ScrollFlushesAndReportsTheFirstFailure) {
  Guarded g;
  EXPECT_TRUE(g.sink.scroll(0, 0));  // no wheel call, only the flush
  EXPECT_EQ(g.log->calls, (Calls{"check_health"}));
  g.log->calls.clear();
  g.log->failures = {{"scroll", "wheel failed"}, {"check_health", "backend gone"}};
  const auto failed = g.sink.scroll(0, 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "wheel failed");  // the later failure is discarded
  EXPECT_EQ(g.log->calls, (Calls{"scroll 0 2", "check_health"}));
  // The remembered failure was handed out: the next call reports only its own.
  g.log->failures.clear();
  EXPECT_TRUE(g.sink.check_health());
}

TEST(GuardedOutputSink, ReleaseAllDropsThePendingPad) {
  Guarded g;
  g.log->failures["submit_pad"] = "pad gone";
  EXPECT_FALSE(g.sink.submit_pad(pressed_pad()));
  g.log->failures.clear();
  g.log->calls.clear();
  EXPECT_TRUE(g.sink.release_all());
  EXPECT_TRUE(g.sink.check_health());
  EXPECT_EQ(g.log->calls, (Calls{"release_all", "check_health"}));
  g.log->failures["release_all"] = "cannot release";
  EXPECT_EQ(g.sink.release_all().error().message, "cannot release");
}

struct Combined {
  std::shared_ptr<SinkLog> keys = std::make_shared<SinkLog>();
  std::shared_ptr<SinkLog> pad = std::make_shared<SinkLog>();
  OutputSink sink{std::make_unique<RecordingKeyMouse>(keys), std::make_unique<RecordingPad>(pad)};
};

TEST(OutputSink, RoutesKeysAndMouseToOneHalfAndThePadToTheOther) {
  Combined c;
  c.pad->pad = protocol::GamepadStatus{records::GamepadTarget::xbox_360,
                                       protocol::GamepadBackend::vigem, true};
  EXPECT_TRUE(c.sink.set_key("key:A", true));
  EXPECT_TRUE(c.sink.move_mouse(3, -4));
  EXPECT_TRUE(c.sink.idle_tick());
  EXPECT_TRUE(c.sink.scroll(1, 0));
  (void)c.sink.mouse_trace();
  (void)c.sink.key_mouse_preview();
  EXPECT_TRUE(c.sink.submit_pad(pressed_pad()));
  EXPECT_TRUE(c.sink.submit_sensor(SensorReport::neutral()));
  EXPECT_TRUE(c.sink.flush_pending_pad());
  EXPECT_TRUE(c.sink.refresh_pad());
  (void)c.sink.poll_feedback();
  EXPECT_EQ(c.sink.gamepad_status(), c.pad->pad);
  EXPECT_EQ(c.keys->calls, (Calls{"set_key key:A down", "move_mouse 3 -4", "idle_tick",
                                  "scroll 1 0", "mouse_trace", "key_mouse_preview"}));
  EXPECT_EQ(c.pad->calls,
            (Calls{"submit_pad buttons=1 lx=0", "submit_sensor 1", "flush_pending_pad",
                   "refresh_pad", "poll_feedback", "gamepad_status"}));
}

TEST(OutputSink, HealthAndReleaseRunBothHalvesAndReportTheFirstError) {
  struct Case {
    const char* keys_error;
    const char* pad_error;
    const char* expected;  // null: success
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr},
      {"keys down", nullptr, "keys down"},
      {nullptr, "pad down", "pad down"},
      {"keys down", "pad down", "keys down"},
  };
  for (const char* op : {"check_health", "release_all"}) {
    for (const Case& c : cases) {
      Combined s;
      if (c.keys_error) s.keys->failures[op] = c.keys_error;
      if (c.pad_error) s.pad->failures[op] = c.pad_error;
      const auto r =
          std::string(op) == "check_health" ? s.sink.check_health() : s.sink.release_all();
      EXPECT_EQ(s.keys->calls, Calls{op});
      EXPECT_EQ(s.pad->calls, Calls{op});
      if (c.expected) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.expected);
      } else {
        EXPECT_TRUE(r);
      }
    }
  }
}

// Only a sink of two null halves is taken as healthy, and as ticked, without asking: one real
// half is asked its health, and its own tick (the keys' idle tick, the pad's refresh).
TEST(OutputSink, ASinkWithOneRealHalfAsksItsHealthAndTicks) {
  const auto log = std::make_shared<SinkLog>();
  log->failures = {
      {"check_health", "down"}, {"idle_tick", "keys gone"}, {"refresh_pad", "pad gone"}};
  OutputSink keys_real(std::make_unique<RecordingKeyMouse>(log), make_null_pad());
  OutputSink pad_real(make_null_keys(), std::make_unique<RecordingPad>(log));
  for (OutputSink* sink : {&keys_real, &pad_real}) {
    log->calls.clear();
    const auto health = sink->check_health();
    ASSERT_FALSE(health);
    EXPECT_EQ(health.error().message, "down");
    EXPECT_EQ(log->calls, Calls{"check_health"});
  }
  log->calls.clear();
  const auto idle = keys_real.idle_tick();
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().message, "keys gone");
  EXPECT_TRUE(keys_real.refresh_pad());
  EXPECT_EQ(log->calls, Calls{"idle_tick"});
  log->calls.clear();
  EXPECT_TRUE(pad_real.idle_tick());
  const auto refreshed = pad_real.refresh_pad();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message, "pad gone");
  EXPECT_EQ(log->calls, Calls{"refresh_pad"});
  const auto null_sink = make_null_sink();
  EXPECT_TRUE(null_sink->check_health());
  EXPECT_TRUE(null_sink->idle_tick());
  EXPECT_TRUE(null_sink->refresh_pad());
}

TEST(OutputSink, ProtectedDevicesJoinWithoutCaseDuplicates) {
  Combined c;
  c.keys->devices = {"HID\\HIDMAESTRO\\1", "HID\\HIDMAESTRO\\2"};
  c.pad->devices = {"hid\\hidmaestro\\2", "HID\\VID_045E\\3", "hid\\vid_045e\\3"};
  EXPECT_EQ(c.sink.protected_devices(),
            (Calls{"HID\\HIDMAESTRO\\1", "HID\\HIDMAESTRO\\2", "HID\\VID_045E\\3"}));
}

}  // namespace
}  // namespace pivora::host
