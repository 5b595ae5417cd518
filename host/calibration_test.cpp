// Calibration runs on synthetic samples, the curve probe's timeline, the overlay's controller
// buttons and the refusals of the calibration and measurement commands.
#include "host/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/output_stage.h"
#include "host/runtime_fixture.h"
#include "host/testing/recording_sink.h"

namespace pivora::host {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavix::devices::InputEvent;
using tavix::devices::InputKind;
using tavix::devices::testing::add_stub_pad;
using tavix::devices::testing::stub_control;
using testing::kPadPath;

// A start far from zero, so a run that measured time from the clock's origin instead of from its
// own `started` would show up in the tests.
const MonoInstant kStart{std::chrono::seconds(1000)};

// A run whose samples are given as sums: `count` samples of mean `mean` and standard deviation
// `deviation` on every axis.
SampleSums sums(std::uint64_t count, std::array<double, 3> mean, double deviation) {
  // Works backwards from the variance identity: the mean of the squares is the deviation squared
  // plus the mean squared, so each sum is that average times `n`. For 500 samples of mean 9.8 and
  // deviation 0.17 the sum is 4900 and the sum of squares (0.0289 + 96.04) × 500 = 48034.45. No
  // sample times are involved, so the 2 s settling period plays no part in runs built this way.
  SampleSums s;
  s.count = count;
  const double n = static_cast<double>(count);
  for (std::size_t a = 0; a < 3; ++a) {
    s.sum[a] = mean[a] * n;
    s.sum_sq[a] = (deviation * deviation + mean[a] * mean[a]) * n;
  }
  return s;
}

// The default arguments describe a static run without a single accelerometer sample. `started`
// keeps its default, because the tests that use this helper go straight to `finish_calibration`
// with the sums already complete.
CalibrationRun run_of(SampleSums gyro, SampleSums accel = {}, std::uint8_t face = kFaceNone,
                      std::uint64_t axis = 0) {
  CalibrationRun run;
  run.gyro = gyro;
  run.accel = accel;
  run.face = face;
  run.axis = axis;
  return run;
}

// Takes the probe by value, so the command shared by several checks keeps its own percentage.
json with_percent(json probe, int percent) {
  probe["percent"] = percent;
  return probe;
}

// Folds success and refusal into one string, which lets a table hold a single expected text for
// each case.
std::string failure(const std::expected<CalibrationResult, Error>& r) {
  return r ? std::string("ok") : r.error().message;
}

TEST(FinishCalibration, StillnessLimitsAndSampleCounts) {
  const records::SensorCalibration base;
  // The face cases separate direction from magnitude. {3.5, 0, 9.0} has a length of about 9.66,
  // close to gravity, but leans about 21° from +Z and is refused. {0.5, -0.5, 8.0} is only about
  // 8.03 long, yet leans about 5° and is accepted, so a badly scaled sensor can still be
  // calibrated.
  struct Case {
    const char* name;
    CalibrationRun run;
    std::string expected;
  } cases[] = {
      {"99 gyro samples", run_of(sums(99, {0, 0, 0}, 0.0)), "体感样本不足，请检查手柄连接后重试"},
      {"100 gyro samples", run_of(sums(100, {0, 0, 0}, 0.0)), "ok"},
      // 1024 samples keep the sums exact, so the mean is the limit itself.
      {"mean at 0.15", run_of(sums(1024, {0.15, -0.15, 0}, 0.0)), "ok"},
      {"mean at 0.1500001", run_of(sums(1024, {0, 0, 0.1500001}, 0.0)),
       "手柄未保持静止，校准结果未保存"},
      {"deviation at 0.03", run_of(sums(1024, {0, 0, 0}, 0.03)), "ok"},
      {"deviation at 0.0300001", run_of(sums(1024, {0, 0, 0}, 0.0300001)),
       "手柄未保持静止，校准结果未保存"},
      {"mean not finite", run_of(sums(1024, {INFINITY, 0, 0}, 0.0)),
       "手柄未保持静止，校准结果未保存"},
      {"accelerometer moving", run_of(sums(500, {0, 0, 0}, 0.0), sums(500, {0, 0, 9.8}, 0.18)),
       "加速度计检测到移动，请放稳后重试"},
      {"accelerometer still", run_of(sums(500, {0, 0, 0}, 0.0), sums(500, {0, 0, 9.8}, 0.17)),
       "ok"},
      {"face without accelerometer samples",
       run_of(sums(500, {0, 0, 0}, 0.0), sums(99, {0, 0, 9.8}, 0.0), kFacePositive, 2),
       "加速度样本不足，无法记录这一面"},
      {"+Z lying on its back",
       run_of(sums(500, {0, 0, 0}, 0.0), sums(500, {0, 0, -9.8}, 0.0), kFacePositive, 2),
       "方向不符，请按提示将指定传感器轴朝上，再采集这一面"},
      {"+Z tilted",
       run_of(sums(500, {0, 0, 0}, 0.0), sums(500, {3.5, 0, 9.0}, 0.0), kFacePositive, 2),
       "方向不符，请按提示将指定传感器轴朝上，再采集这一面"},
      {"+Z up",
       run_of(sums(500, {0, 0, 0}, 0.0), sums(500, {0.5, -0.5, 8.0}, 0.0), kFacePositive, 2), "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(finish_calibration(c.run, base)), c.expected) << c.name;
  }
  // The result is checked like any calibration given to the engine.
  records::SensorCalibration broken;
  // The run itself would pass, so the refusal can only come from the sign carried over from the
  // base calibration.
  broken.gyro_sign[1] = 0.5f;
  EXPECT_EQ(failure(finish_calibration(run_of(sums(100, {0, 0, 0}, 0.0)), broken)),
            "传感器方向必须为 +1 或 -1");
}

TEST(FinishCalibration, StaticRunAt250HzGivesBiasAndNoise) {
  auto run = start_face_run(0, true, kStart);
  ASSERT_TRUE(run);
  CalibrationRun still;
  still.started = kStart;
  // 5 s at 250 Hz: the gyro alternates around its bias, the controller lies flat.
  for (int i = 0; i < 1250; ++i) {
    // Sample i lies 4 ms × i after the start, so the 1250 samples run from 0 to 4.996 s.
    const MonoInstant t = kStart + std::chrono::microseconds(4000 * i);
    // An even number of counted samples gives as many +0.01 as -0.01 steps: the mean stays at the
    // bias and the deviation is exactly the step.
    const float wobble = (i % 2 == 0) ? 0.01f : -0.01f;
    add_gyro_sample(still, t, {0.02f + wobble, -0.01f, 0.005f});
    add_accel_sample(still, t, {0.1f, -0.2f, 9.8f});
  }
  // Samples of the first 2 s are left out; so are samples that are not finite.
  add_gyro_sample(still, kStart + 3s, {NAN, 0, 0});
  add_accel_sample(still, kStart + 3s, {0, INFINITY, 0});
  // Sample 500 falls at exactly 2.000 s and counts, which leaves 1250 - 500 = 750. The two samples
  // at 3 s are inside the sampling period, so only their non-finite component can have kept them
  // out, and one bad component discards the whole sample.
  EXPECT_EQ(still.gyro.count, 750u);
  EXPECT_EQ(still.accel.count, 750u);

  records::SensorCalibration base;
  // A non-zero offset, so that keeping the base's value can be told from resetting it to the
  // default.
  base.accel_offset = {0.2f, 0.0f, 0.0f};
  auto done = finish_calibration(still, base);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_NEAR(done->bias[0], 0.02f, 1e-6);
  EXPECT_NEAR(done->bias[1], -0.01f, 1e-6);
  EXPECT_NEAR(done->bias[2], 0.005f, 1e-6);
  // Three times the deviation (0.01 rad/s on X only) in degrees per second.
  EXPECT_NEAR(done->calibration.gyro_noise_dps, 3.0 * 0.01 * 180.0 / std::numbers::pi, 1e-3);
  // The accelerometer samples are all the same, so their deviation is zero except for rounding in
  // the sums; hence a tolerance and not equality.
  EXPECT_NEAR(done->calibration.accel_noise_g, 0.0f, 1e-4);
  // A static run keeps the accelerometer's offsets and scales.
  EXPECT_EQ(done->calibration.accel_offset, base.accel_offset);
  EXPECT_EQ(done->calibration.accel_scale, base.accel_scale);
}

TEST(FinishCalibration, BothFacesOfAnAxisGiveOffsetAndScale) {
  const SampleSums gyro = sums(500, {0, 0, 0}, 0.0);
  auto negative = finish_calibration(run_of(gyro, sums(500, {-9.7, 0, 0}, 0.0), kFaceNegative, 0),
                                     records::SensorCalibration{});
  ASSERT_TRUE(negative) << negative.error().message;
  // One face alone changes neither offset nor scale.
  EXPECT_EQ(negative->calibration.accel_faces[0][0], -9.7f);
  // The faces are indexed by axis and then side, 0 for negative and 1 for positive. A side stays
  // empty until its face has been recorded.
  EXPECT_FALSE(negative->calibration.accel_faces[0][1]);
  EXPECT_EQ(negative->calibration.accel_offset[0], 0.0f);
  EXPECT_EQ(negative->calibration.accel_scale[0], 1.0f);

  // The base is the first run's result, because that is where the recorded negative face lives.
  // With a fresh calibration as the base this run would again have one face only, and offset and
  // scale would not move.
  auto both = finish_calibration(run_of(gyro, sums(500, {9.9, 0, 0}, 0.0), kFacePositive, 0),
                                 negative->calibration);
  ASSERT_TRUE(both) << both.error().message;
  // The offset is the midpoint of the two faces: (9.9 + -9.7) / 2 = 0.1.
  EXPECT_NEAR(both->calibration.accel_offset[0], 0.1f, 1e-5);
  // The scale is twice standard gravity (2 × 9.80665 = 19.6133) over the distance between the
  // faces, 9.9 - -9.7 = 19.6, or about 1.0007.
  EXPECT_NEAR(both->calibration.accel_scale[0], 19.6133f / 19.6f, 1e-5);
  // An axis without both faces keeps its scale, so the axes can be calibrated one at a time and in
  // any order.
  EXPECT_EQ(both->calibration.accel_scale[1], 1.0f);
}

TEST(FinishCalibration, FaceRunsCheckTheirAxis) {
  EXPECT_EQ(start_face_run(3, true, kStart).error().message, "校准轴必须为 X、Y 或 Z");
  auto run = start_face_run(2, false, kStart);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->axis, 2u);
  EXPECT_EQ(run->face, kFaceNegative);
  EXPECT_EQ(run->started, kStart);
}

// --- the runtime --------------------------------------------------------------------------

class CalibrationTest : public testing::RuntimeFixture {
 protected:
  // Events of one kind queued since the last drain.
  template <typename T>
  std::vector<T> events_of() {
    // Looks through the events set aside by `answer` as well as those still queued, the older ones
    // first, so an event sent during a command's own pass is not lost.
    std::vector<T> out;
    for (auto& e : drain()) kept_.push_back(std::move(e));
    for (auto& e : kept_) {
      if (auto* x = std::get_if<T>(&e)) out.push_back(std::move(*x));
    }
    // Events of the other kinds are dropped here too. A test that needs two kinds from the same
    // stretch cannot get the second with another call.
    kept_.clear();
    return out;
  }
  // The command's reply: "ok" or its error; the other events are kept for events_of.
  std::string answer(const json& command, std::uint64_t id = 7) {
    // Runs exactly one pass, so a command has to be answered in the pass that reads it. The
    // default id can be reused because each call drains the queue before the next command goes
    // out.
    json line = command;
    line["id"] = id;
    request(line.dump());
    EXPECT_TRUE(pass().has_value());
    std::optional<protocol::Reply> reply;
    for (auto& e : drain()) {
      // Only the reply with this command's id is taken; a reply to another id is kept like any
      // other event.
      if (auto* r = std::get_if<protocol::Reply>(&e); r && r->id == id) {
        reply = std::move(*r);
      } else {
        kept_.push_back(std::move(e));
      }
    }
    // A distinct text makes a missing reply fail the caller's comparison instead of passing for
    // "ok".
    if (!reply) return "no reply";
    return reply->error.value_or("ok");
  }
  // The runtime as a running mapping with output would be: the checks read these fields.
  void pretend_running() {
    // Only the status changes: no output stage or virtual pad is created. Commands that need the
    // pad are therefore still refused after this call.
    rt_->status.emitting = true;
    rt_->status.state = "running";
  }
  void open_overlay(std::uint64_t opened_at_ns = 0) {
    // Sets the overlay directly, without the checks of `set_calibration_controls`. The opening
    // time is on the same clock as the event times passed to `button`.
    rt_->calibration_overlay = CalibrationOverlay{session_, opened_at_ns};
  }
  void run_probe(ProbePhase phase, std::uint8_t percent, std::uint64_t marked_at_ns) {
    // Puts the probe straight into a phase, with no output frame written and no hold on mapping.
    // The 0.0 is the measured time in seconds, which the finishing mark fills in.
    rt_->probe = CurveProbe{phase, 0.0, session_, percent, marked_at_ns};
  }
  std::expected<bool, Error> button(std::uint8_t index, bool down, std::uint64_t t,
                                    bool observe = false) {
    // Calls the filter without an input pass, so `status.buttons` does not follow these events; a
    // test that needs a held button sets it there itself.
    return overlay_control_filter(*rt_, InputEvent::button(index, down, t), observe);
  }

  // Members are initialised in the order they are declared, so this one cannot be parsed from
  // `session_text_` below it. The two literals have to stay equal, since commands carry the text
  // and the runtime's state carries the parsed value.
  const codec::Uuid session_ = *codec::parse_uuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  const std::string session_text_ = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  std::vector<protocol::Event> kept_;
};

TEST_F(CalibrationTest, StaticCalibrationSamplesFiveSecondsAndSendsItsResult) {
  observe();
  EXPECT_EQ(answer({{"type", "calibrate"}}), "ok");
  EXPECT_EQ(rt_->status.state, "calibrating");
  EXPECT_EQ(rt_->status.message, "请把手柄平放，2 秒后开始采样；此时输出已暂停");
  EXPECT_FALSE(rt_->status.emitting);
  // A second run is refused while this one lasts.
  EXPECT_EQ(answer({{"type", "calibrate"}}), "请先选择体感手柄并开始观察或映射");
  EXPECT_EQ(answer({{"type", "calibrate_face"}, {"axis", 0}, {"positive", true}}),
            "请先连接带加速度计的体感接口，并等待当前校准完成");
  EXPECT_EQ(answer({{"type", "set_sensor_calibration"}, {"calibration", json::object()}}),
            "请先结束当前校准或转角测量");

  // Copied before the loop, because the run and its start time are gone once it finishes.
  const MonoInstant started = rt_->static_calibration->started;
  float progress = 0.0f;
  // The run should end itself at 5 s; the 6 s bound only keeps a run that never ends from looping
  // forever.
  while (rt_->static_calibration && clock_.now() - started < 6s) {
    stub_control({{"cmd", "send_sensor"},
                  {"id", pad_id_},
                  {"sensor", "gyro"},
                  {"data", {0.02, -0.01, 0.0}}});
    stub_control(
        {{"cmd", "send_sensor"}, {"id", pad_id_}, {"sensor", "accel"}, {"data", {0.0, 0.0, 9.8}}});
    ASSERT_TRUE(pass().has_value());
    // The highest value is remembered because the progress falls back to 0 in the pass that ends
    // the run.
    progress = std::max(progress, rt_->status.calibration_progress);
    clock_.advance(4ms);
  }
  EXPECT_FALSE(rt_->static_calibration);
  EXPECT_GT(progress, 0.9f);
  EXPECT_EQ(rt_->status.calibration_progress, 0.0f);
  const auto sent = events_of<protocol::CalibrationEvent>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].device_path, kPadPath);
  EXPECT_NEAR(sent[0].bias[0], 0.02f, 1e-6);
  EXPECT_NEAR(sent[0].bias[1], -0.01f, 1e-6);
  // The new bias has to reach the stored configuration as well as the running session; otherwise
  // the next session built from the configuration would start with the old one.
  EXPECT_EQ(rt_->config->bias, sent[0].bias);
  // Mapping resumes with the new bias.
  EXPECT_EQ(rt_->status.state, "observing");
  ASSERT_TRUE(rt_->session);
  EXPECT_EQ(rt_->session->bias, sent[0].bias);
}

TEST_F(CalibrationTest, AFailedCalibrationKeepsTheOldOneAndResumes) {
  observe();
  const auto bias = rt_->config->bias;
  EXPECT_EQ(answer({{"type", "calibrate_face"}, {"axis", 1}, {"positive", false}}), "ok");
  EXPECT_EQ(rt_->status.message, "六面校准：将 −Y（手柄正面） 轴朝上并放稳，2 秒后开始采样");
  // No sensor data is sent, so at 5 s the run has no samples and fails on the gyroscope count
  // before the face's direction matters.
  run_for(5100ms);
  EXPECT_FALSE(rt_->static_calibration);
  // The command was already answered "ok" when the run started, so a later failure can only be
  // reported through the status.
  EXPECT_EQ(rt_->status.reload_error, "体感样本不足，请检查手柄连接后重试");
  EXPECT_TRUE(events_of<protocol::CalibrationEvent>().empty());
  EXPECT_EQ(rt_->config->bias, bias);
  EXPECT_EQ(rt_->status.state, "observing");
}

// The order of the checks is part of the behaviour: where two reasons apply at once, the expected
// text shows which one is tested first.
TEST_F(CalibrationTest, CalibrationCommandsRefuseInOrder) {
  // Nothing running at all.
  start_runtime(*rt_);
  drain();
  EXPECT_EQ(answer({{"type", "calibrate"}}), "请先选择体感手柄并开始观察或映射");
  // An empty object is a valid calibration made of defaults, so what is refused here is the
  // missing session. The bad sign in the next check is reported although nothing runs, which shows
  // that the values are checked first.
  EXPECT_EQ(answer({{"type", "set_sensor_calibration"}, {"calibration", json::object()}}),
            "请先开始观察或映射");
  EXPECT_EQ(
      answer({{"type", "set_sensor_calibration"}, {"calibration", {{"gyro_sign", {1, -1, 2}}}}}),
      "传感器方向必须为 +1 或 -1");
  // Axis 3 is reported even though no controller is connected, so the axis check comes before the
  // connection check.
  EXPECT_EQ(answer({{"type", "calibrate_face"}, {"axis", 3}, {"positive", true}}),
            "校准轴必须为 X、Y 或 Z");
  EXPECT_EQ(answer({{"type", "calibrate_face"}, {"axis", 2}, {"positive", true}}),
            "请先连接带加速度计的体感接口，并等待当前校准完成");

  // A controller without an accelerometer, or without any motion sensor.
  pad_id_ = add_stub_pad({{"path", kPadPath}, {"sensors", {"gyro"}}});
  request(start_line());
  passes(3);
  drain();
  ASSERT_EQ(rt_->status.state, "observing");
  EXPECT_EQ(answer({{"type", "calibrate_face"}, {"axis", 2}, {"positive", true}}),
            "请先连接带加速度计的体感接口，并等待当前校准完成");
  rt_->status.binding_capture = true;
  EXPECT_EQ(answer({{"type", "calibrate"}}), "请先结束映射录入");
  // The same bad axis now gives the binding capture's text, so the capture is checked even before
  // the axis.
  EXPECT_EQ(answer({{"type", "calibrate_face"}, {"axis", 3}, {"positive", true}}),
            "请先结束映射录入");
  EXPECT_EQ(answer({{"type", "set_sensor_calibration"}, {"calibration", json::object()}}),
            "请先结束映射录入");
  rt_->status.binding_capture = false;
  rt_->status.device->gyro = false;
  EXPECT_EQ(answer({{"type", "calibrate"}}), "请先选择体感手柄并开始观察或映射");
  EXPECT_FALSE(rt_->static_calibration);
}

TEST_F(CalibrationTest, SensorCalibrationBeforeTheEngineExistsIsStoredAndSent) {
  start_runtime(*rt_);
  // The configured controller is not connected: the session waits without an engine.
  request(start_line());
  passes(2);
  drain();
  ASSERT_TRUE(rt_->config);
  ASSERT_FALSE(rt_->session);
  // Kept to compare against: storing a calibration while no engine exists must leave the revision
  // alone, whereas rebuilding a session with one must raise it.
  const std::uint64_t revision = rt_->status.revision;
  EXPECT_EQ(answer({{"type", "set_sensor_calibration"},
                    {"calibration", {{"accel_offset", {0.5, 0, 0}}}}}),
            "ok");
  EXPECT_EQ(rt_->config->sensor_calibration.accel_offset[0], 0.5f);
  EXPECT_FALSE(rt_->session);
  EXPECT_EQ(rt_->status.revision, revision);
  const auto sent = events_of<protocol::CalibrationEvent>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].sensor.accel_offset[0], 0.5f);
  EXPECT_EQ(sent[0].bias, rt_->config->bias);

  // Once the controller connects, its engine is built with the stored calibration.
  pad_id_ = add_stub_pad({{"path", kPadPath}});
  // The waiting session finds the controller in the loop's own passes; no further command is
  // needed.
  run_for(2100ms);
  ASSERT_TRUE(rt_->session);
  EXPECT_EQ(rt_->session->sensor_calibration.accel_offset[0], 0.5f);

  // With an engine the session is rebuilt with it.
  EXPECT_EQ(answer({{"type", "set_sensor_calibration"},
                    {"calibration", {{"accel_offset", {0.25, 0, 0}}}}}),
            "ok");
  EXPECT_EQ(rt_->session->sensor_calibration.accel_offset[0], 0.25f);
  EXPECT_GT(rt_->status.revision, revision);
}

TEST_F(CalibrationTest, MeasurementCommandsRefuseInOrder) {
  observe({}, {{"gyro", {{"enabled", true}}}});
  const std::uint64_t revision = rt_->status.revision;
  const json stale = {{"expected_revision", revision + 1}};
  // Keys of `b` replace those of `a`, so a stale revision overrides the good one already in
  // `trial`. `begin` carries no revision, and the later checks show that it is then accepted
  // without one.
  auto with = [](json a, const json& b) {
    a.update(b);
    return a;
  };
  const json begin = {{"type", "begin_measure"}, {"axis", "yaw"}};
  const json trial = {{"type", "trial_turn"}, {"scale", 10.0}, {"expected_revision", revision}};
  // The session is only observing at this point, which is a reason for refusal in itself, so these
  // answers show that the revision is compared first.
  EXPECT_EQ(answer(with(begin, stale)), kCalibrationMappingChanged);
  EXPECT_EQ(answer(with(trial, stale)), kCalibrationMappingChanged);
  EXPECT_EQ(answer({{"type", "end_measure"}, {"expected_revision", revision + 1}}),
            kCalibrationMappingChanged);
  // Observing emits nothing.
  EXPECT_EQ(answer(begin), "转角测量需要先保存配置并启用映射输出");
  EXPECT_EQ(answer(trial), "试转需要先保存配置并启用映射输出");
  pretend_running();
  // The pass that answers ends the hold too, once it finds the input queue drained.
  rt_->backlog_hold = true;
  EXPECT_EQ(answer(begin), "正在恢复手柄输入，请稍后重新开始转角测量");
  // Set again because the pass that answered the previous command cleared it. Beginning a
  // measurement has its own text for this hold, while a trial turn reports it like missing output.
  rt_->backlog_hold = true;
  EXPECT_EQ(answer(trial), "试转需要先保存配置并启用映射输出");
  rt_->backlog_hold = false;
  rt_->active_layers = {0};
  EXPECT_EQ(answer(begin), "请松开配置层按键，切回基础层后再校准。");
  EXPECT_EQ(answer(trial), "请松开配置层按键，切回基础层后再校准。");
  rt_->active_layers.clear();
  // The engine's own refusal is passed on.
  EXPECT_EQ(answer({{"type", "begin_measure"}, {"axis", "roll"}}), [&] {
    // The expected text is taken from a fresh engine with the same profile, so the test checks
    // that the refusal is passed on unchanged without fixing its wording.
    auto engine = engine::Engine::create(rt_->config->profile);
    return engine->begin_measure("roll", std::nullopt).error().message;
  }());

  // "end_measure" without a measurement answers ok and leaves the interruption alone.
  rt_->measurement_interrupted = true;
  EXPECT_EQ(answer({{"type", "end_measure"}}, 40), "ok");
  EXPECT_TRUE(rt_->measurement_interrupted);

  EXPECT_EQ(answer(begin, 41), "ok");
  EXPECT_EQ(rt_->status.motion.measuring, "yaw");
  EXPECT_EQ(answer({{"type", "calibrate"}}), "请先选择体感手柄并开始观察或映射");
  EXPECT_EQ(answer({{"type", "set_sensor_calibration"}, {"calibration", json::object()}}),
            "请先结束当前校准或转角测量");
  // Sent by hand because `answer` gives back only the error text, and this check needs the
  // measurement inside the reply.
  request(json{{"id", 42}, {"type", "end_measure"}}.dump());
  ASSERT_TRUE(pass().has_value());
  const auto ended = reply_of(42);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->ok);
  EXPECT_TRUE(ended->measurement.has_value());
  EXPECT_FALSE(rt_->measurement_interrupted);
  EXPECT_FALSE(rt_->status.motion.measuring);

  // Without an engine "end_measure" only answers.
  stop_mapping(*rt_, "x");
  EXPECT_EQ(answer({{"type", "end_measure"}}), "ok");
}

TEST_F(CalibrationTest, OverlayCommandsCheckTheMappingTheyCalibrate) {
  observe();
  const std::uint64_t revision = rt_->status.revision;
  const json open = {{"type", "set_calibration_controls"},
                     {"session_id", session_text_},
                     {"expected_revision", revision},
                     {"active", true}};
  // An observing session emits nothing.
  EXPECT_EQ(answer(open), kCalibrationMappingChanged);
  pretend_running();
  json stale = open;
  stale["expected_revision"] = revision + 1;
  EXPECT_EQ(answer(stale), kCalibrationMappingChanged);
  // Each condition is broken alone and put back before the next one, so every refusal has a single
  // cause although the text is the same.
  rt_->measurement_interrupted = true;
  EXPECT_EQ(answer(open), kCalibrationMappingChanged);
  rt_->measurement_interrupted = false;
  rt_->status.device->origin = records::DeviceOrigin::Virtual;
  EXPECT_EQ(answer(open), kCalibrationMappingChanged);
  rt_->status.device->origin = records::DeviceOrigin::Physical;

  // The opening time is read from the input's own clock, the one button presses are compared with,
  // so it must fall between two readings taken around the command.
  const std::uint64_t before = rt_->input->sdl_ticks_ns();
  EXPECT_EQ(answer(open), "ok");
  ASSERT_TRUE(rt_->calibration_overlay);
  EXPECT_GE(rt_->calibration_overlay->opened_at_ns, before);
  EXPECT_LE(rt_->calibration_overlay->opened_at_ns, rt_->input->sdl_ticks_ns());
  // Opening again for the same session is accepted; only another session's overlay stands in the
  // way.
  EXPECT_EQ(answer(open), "ok");
  json other = open;
  other["session_id"] = "00000000-0000-0000-0000-000000000001";
  EXPECT_EQ(answer(other), "请先关闭另一份配置的校准悬浮窗。");

  // Starting a probe: the percentage first, then a running probe, then the overlay's checks.
  const json probe = {{"type", "start_curve_probe"},
                      {"session_id", session_text_},
                      {"expected_revision", revision},
                      {"percent", 50}};
  EXPECT_EQ(answer(with_percent(probe, 0)), "推杆量必须在 1% 到 100% 之间。");
  EXPECT_EQ(answer(with_percent(probe, 101)), "推杆量必须在 1% 到 100% 之间。");
  json foreign = probe;
  foreign["session_id"] = "00000000-0000-0000-0000-000000000001";
  EXPECT_EQ(answer(foreign), kCalibrationMappingChanged);
  rt_->active_layers = {0};
  EXPECT_EQ(answer(probe), "请松开配置层按键，切回基础层后再校准。");
  rt_->active_layers.clear();
  // Observing has no virtual pad.
  EXPECT_EQ(answer(probe), "请先连接虚拟手柄并启用映射。");
  run_probe(ProbePhase::timing, 50, 0);
  // The bad percentage is still reported while a probe runs, so it is checked before the running
  // probe.
  EXPECT_EQ(answer(with_percent(probe, 101)), "推杆量必须在 1% 到 100% 之间。");
  EXPECT_EQ(answer(probe), "请先结束当前曲线测量。");
  // The same command was accepted earlier; the running probe is the only thing that now stops the
  // overlay from being opened again.
  EXPECT_EQ(answer(open), kCalibrationMappingChanged);

  // Closing the overlay ends its session's probe; another session's close changes nothing.
  other["active"] = false;
  EXPECT_EQ(answer(other), "ok");
  EXPECT_TRUE(rt_->calibration_overlay);
  EXPECT_TRUE(rt_->probe.running());
  json close = open;
  close["active"] = false;
  EXPECT_EQ(answer(close), "ok");
  EXPECT_FALSE(rt_->calibration_overlay);
  EXPECT_EQ(rt_->probe.phase, ProbePhase::none);
}

TEST_F(CalibrationTest, ProbeTimelineWithItsSixtySecondLimit) {
  observe();
  pretend_running();
  const std::uint64_t t0 = 5'000'000'000;
  // Marked at t and again 2.5 s later: finished with 2.5 s.
  run_probe(ProbePhase::waiting_for_mark, 50, t0);
  // A press older than the last mark is taken, so it does not reach the mapping, but it does not
  // move the probe.
  EXPECT_EQ(curve_probe_control(*rt_, protocol::CalibrationControl::measure, t0 - 1).value(), true);
  EXPECT_EQ(rt_->probe.phase, ProbePhase::waiting_for_mark);
  EXPECT_TRUE(curve_probe_control(*rt_, protocol::CalibrationControl::measure, t0 + 1'000).value());
  EXPECT_EQ(rt_->probe.phase, ProbePhase::timing);
  EXPECT_EQ(rt_->probe.marked_at_ns, t0 + 1'000);
  // A press at the very time of the first mark is ignored, so one press cannot both start and end
  // the timing.
  EXPECT_TRUE(curve_probe_control(*rt_, protocol::CalibrationControl::measure, t0 + 1'000).value());
  EXPECT_EQ(rt_->probe.phase, ProbePhase::timing);
  EXPECT_TRUE(
      curve_probe_control(*rt_, protocol::CalibrationControl::measure, t0 + 2'500'001'000).value());
  EXPECT_EQ(rt_->probe.phase, ProbePhase::finished);
  // Measured from the first accepted press, not from the time the probe was set up: (t0 +
  // 2,500,001,000) - (t0 + 1,000) is 2.5 s.
  EXPECT_DOUBLE_EQ(rt_->probe.seconds, 2.5);
  EXPECT_EQ(rt_->probe.session_id, session_);
  // A finished probe takes no more controls.
  EXPECT_FALSE(
      curve_probe_control(*rt_, protocol::CalibrationControl::measure, t0 + 3'000'000'000).value());

  // A second mark 61 s after the first interrupts instead.
  run_probe(ProbePhase::waiting_for_mark, 50, t0);
  // While waiting, a press at exactly the stored time counts; once timing, the next press has to
  // be later.
  EXPECT_TRUE(curve_probe_control(*rt_, protocol::CalibrationControl::measure, t0).value());
  EXPECT_EQ(rt_->probe.phase, ProbePhase::timing);
  EXPECT_TRUE(curve_probe_control(*rt_, protocol::CalibrationControl::measure, t0 + 61'000'000'000)
                  .value());
  // 61 s is over the 60 s limit, so the press is taken but yields no measurement, and the first
  // mark's time stays as it was.
  EXPECT_EQ(rt_->probe.phase, ProbePhase::interrupted);
  EXPECT_EQ(rt_->probe.marked_at_ns, t0);
  // Cancelling another session's probe leaves it; this session's is cleared.
  EXPECT_EQ(answer({{"type", "cancel_curve_probe"},
                    {"session_id", "00000000-0000-0000-0000-000000000001"}}),
            "ok");
  EXPECT_EQ(rt_->probe.phase, ProbePhase::interrupted);
  EXPECT_EQ(answer({{"type", "cancel_curve_probe"}, {"session_id", session_text_}}), "ok");
  EXPECT_EQ(rt_->probe.phase, ProbePhase::none);

  // The mark command uses the input clock; a probe of another session is left alone.
  run_probe(ProbePhase::waiting_for_mark, 50, 0);
  EXPECT_EQ(answer({{"type", "mark_curve_probe"},
                    {"session_id", "00000000-0000-0000-0000-000000000001"}}),
            "ok");
  EXPECT_EQ(rt_->probe.phase, ProbePhase::waiting_for_mark);
}

TEST_F(CalibrationTest, ProbeOutputDeflectsOnlyTheRightStickThroughTheStage) {
  // Without an output stage the probe's frame is refused with an error.
  rt_->output.reset();
  EXPECT_EQ(curve_probe_output(*rt_, 50).error().message, kEngineNotRunning);
  auto log = std::make_shared<testing::SinkLog>();
  rt_->output = std::make_unique<OutputStage>(testing::recording_sink(log));
  rt_->output->paced = true;
  // Half of 32767 is 16383.5, so 16384 shows that the value is rounded and not cut off. Zero comes
  // last, so the stick has to return from full deflection and there is a change to send.
  for (const auto& [percent, right_x] : {std::pair{50, 16384}, {100, 32767}, {0, 0}}) {
    // Cleared every round, so a frame left from the previous percentage cannot satisfy the checks.
    log->last_pad.reset();
    ASSERT_TRUE(curve_probe_output(*rt_, static_cast<std::uint8_t>(percent)));
    ASSERT_TRUE(rt_->output->flush());  // the output tick sends the analog change
    ASSERT_TRUE(log->last_pad) << percent;
    EXPECT_EQ(log->last_pad->right_x, right_x) << percent;
    EXPECT_EQ(log->last_pad->left_x, 0);
    EXPECT_EQ(log->last_pad->buttons, 0);
    EXPECT_FALSE(rt_->output->holds("key:SPACE"));
  }
}

TEST_F(CalibrationTest, ProbeControlsTable) {
  observe();
  // While timing, every control except `back` is taken without effect, so a stray press cannot
  // reach the desktop or disturb the measurement; `back` cancels it. While waiting, `mode` is held
  // back at 100 % only. A finished or cleared probe takes nothing.
  struct Case {
    ProbePhase phase;
    std::uint8_t percent;
    protocol::CalibrationControl control;
    bool handled;
    ProbePhase after;
  } cases[] = {
      {ProbePhase::waiting_for_mark, 100, protocol::CalibrationControl::mode, true,
       ProbePhase::waiting_for_mark},
      {ProbePhase::waiting_for_mark, 50, protocol::CalibrationControl::mode, false,
       ProbePhase::waiting_for_mark},
      {ProbePhase::timing, 50, protocol::CalibrationControl::mode, true, ProbePhase::timing},
      {ProbePhase::timing, 50, protocol::CalibrationControl::apply, true, ProbePhase::timing},
      {ProbePhase::timing, 50, protocol::CalibrationControl::less, true, ProbePhase::timing},
      {ProbePhase::timing, 50, protocol::CalibrationControl::more, true, ProbePhase::timing},
      {ProbePhase::timing, 50, protocol::CalibrationControl::back, true, ProbePhase::none},
      {ProbePhase::finished, 50, protocol::CalibrationControl::back, false, ProbePhase::finished},
      {ProbePhase::none, 50, protocol::CalibrationControl::mode, false, ProbePhase::none},
  };
  for (const auto& c : cases) {
    // The mark is set at 1000 and the press comes at 2000, so no case is ignored for being too
    // old.
    run_probe(c.phase, c.percent, 1000);
    auto handled = curve_probe_control(*rt_, c.control, 2000);
    ASSERT_TRUE(handled);
    EXPECT_EQ(*handled, c.handled) << static_cast<int>(c.control);
    EXPECT_EQ(rt_->probe.phase, c.after) << static_cast<int>(c.control);
  }
}

TEST_F(CalibrationTest, OverlayButtonsAndSwallowedReleases) {
  observe();
  open_overlay(1000);
  // A control press is taken and sent to the desktop; its release is swallowed too.
  EXPECT_TRUE(button(0, true, 2000).value());
  auto sent = events_of<protocol::CalibrationButton>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session_id, session_);
  EXPECT_EQ(sent[0].button, protocol::CalibrationControl::measure);
  EXPECT_TRUE(button(0, false, 3000).value());
  // Zero again once the release has come: a taken press is remembered only until its own release.
  EXPECT_EQ(rt_->swallowed_buttons, 0u);
  // Buttons that are no control pass.
  EXPECT_FALSE(button(6, true, 2000).value());
  EXPECT_FALSE(button(6, false, 2000).value());
  // A press before the overlay opened, or one only observed, is taken without a message.
  EXPECT_TRUE(button(1, true, 999).value());
  // The last argument marks the press as observed only: it is kept from the mapping, but the
  // desktop hears nothing.
  EXPECT_TRUE(button(2, true, 2000, true).value());
  EXPECT_TRUE(events_of<protocol::CalibrationButton>().empty());
  // Their releases are swallowed even after the overlay closed.
  rt_->calibration_overlay.reset();
  EXPECT_TRUE(button(1, false, 4000).value());
  EXPECT_TRUE(button(2, false, 4000).value());
  // The first release used up the remembered press, so a second one passes through.
  EXPECT_FALSE(button(1, false, 4000).value());
  EXPECT_FALSE(button(3, true, 4000).value());

  // A button held when the overlay opened stays the mapping's, release included.
  open_overlay(1000);
  // The mapping has already seen this press. If the overlay took the release, the mapping would go
  // on treating the button as held.
  rt_->status.buttons[3] = true;
  EXPECT_FALSE(button(3, true, 2000).value());
  EXPECT_FALSE(button(3, false, 2000).value());
  rt_->status.buttons[3] = false;

  // With a probe at 100 % the mode control is swallowed; at 50 % the desktop gets it.
  run_probe(ProbePhase::waiting_for_mark, 100, 1500);
  EXPECT_TRUE(button(2, true, 2000).value());
  EXPECT_TRUE(events_of<protocol::CalibrationButton>().empty());
  EXPECT_TRUE(button(2, false, 2100).value());
  // The probe declines `mode` at this percentage, and a control it declines goes on to the desktop
  // as an ordinary overlay button.
  run_probe(ProbePhase::waiting_for_mark, 50, 1500);
  EXPECT_TRUE(button(2, true, 2200).value());
  sent = events_of<protocol::CalibrationButton>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].button, protocol::CalibrationControl::mode);

  // Closing the input forgets the swallowed releases.
  EXPECT_NE(rt_->swallowed_buttons, 0u);
  // The last press of button 2 had no release, so one is still awaited here. If it outlived the
  // input, it could swallow a release belonging to a later connection.
  close_input(*rt_);
  EXPECT_EQ(rt_->swallowed_buttons, 0u);
}

TEST_F(CalibrationTest, OverlayButtonsReachTheRuntimeThroughTheInputPass) {
  observe();
  pretend_running();
  // An opening time of 0 keeps the press from counting as older than the overlay, whatever the
  // input clock reads.
  open_overlay(0);
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 13}, {"down", true}});
  // The press now takes the whole way through the loop's input pass instead of a direct call to
  // the filter, which is why `status.buttons` can be checked here.
  passes(3);
  // The overlay took the press: the status never saw it.
  EXPECT_FALSE(rt_->status.buttons[13]);
  auto sent = events_of<protocol::CalibrationButton>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].button, protocol::CalibrationControl::less);
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 13}, {"down", false}});
  passes(3);
  EXPECT_EQ(rt_->swallowed_buttons, 0u);
}

}  // namespace
}  // namespace pivora::host
