/*
 * Checks the preview jobs against fixed expectations: point counts, end points, input signals,
 * noise floors and refusal texts. The fixture supplies an application state over an engine client
 * and a data directory, which the jobs take as an argument. The last test runs two of the jobs on
 * several threads, compares them with runs made alone, and then looks at that state and directory
 * for changes.
 */
#include "desktop/commands/preview_jobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <numbers>
#include <vector>

#include "desktop/commands/test_support.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "desktop/previews/preview_json.h"

namespace pivora::desktop::commands {
namespace {

using testing::doubling;

// The state is optional because it takes `client_`, which make_client() has to set up first; SetUp
// then fills it before each test. state() may be called only after that.
class PreviewJobs : public engine_client::testing::EngineFixture {
 protected:
  void SetUp() override {
    make_client();
    state_.emplace(client_, store::Store(data()), std::vector<std::string>{}, Settings{});
  }
  const app::AppState& state() const { return *state_; }

  std::optional<app::AppState> state_;
};

TEST_F(PreviewJobs, FlickRelease) {
  // 1.0000001f is the next float above 1, so the upper bound is tested as tightly as a float
  // allows. NAN compares false with everything, so a check written only as "below 0 or above 1"
  // would let it through.
  for (const float bad : {1.0000001f, -0.0001f, NAN, INFINITY}) {
    const auto p = preview_flick_release(state(), bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error(), "Flick 缓出强度 需为 0–1");
  }
  // The remaining distance 1 - p is raised to 1, 2 and 3 for strengths 0, 0.5 and 1. At p = 0.5
  // that gives 0.5, 0.75 and 0.875. Negative zero must pass as zero.
  const struct {
    float strength;
    float (*eased)(float);  // 0..1 to 0..1
  } rows[] = {
      {0.0f, [](float p) { return p; }},
      {-0.0f, [](float p) { return p; }},
      {0.5f, [](float p) { return 1.0f - (1.0f - p) * (1.0f - p); }},
      {1.0f, [](float p) { return 1.0f - (1.0f - p) * (1.0f - p) * (1.0f - p); }},
  };
  for (const auto& r : rows) {
    const auto p = preview_flick_release(state(), r.strength);
    ASSERT_TRUE(p) << r.strength;
    ASSERT_EQ(p->size(), 101u);
    EXPECT_EQ(p->front(), (previews::PreviewPoint{0, 0, 0}));
    EXPECT_EQ(p->back(), (previews::PreviewPoint{100, 100, 100}));
    // x and y both carry the plain percentage, and the eased value is in `exponent`: point 50 at
    // strength 0.5 is (50, 50, 75).
    for (int i = 0; i <= 100; ++i) {
      EXPECT_EQ((*p)[i].x, static_cast<float>(i));
      EXPECT_EQ((*p)[i].y, static_cast<float>(i));
      EXPECT_NEAR((*p)[i].exponent, 100.0f * r.eased(static_cast<float>(i) / 100.0f), 1e-4f);
    }
  }
}

TEST_F(PreviewJobs, MotionStabilityNoiseFloor) {
  // A reading of 0 or 25 is treated like no reading: it is not refused, but the floor stays at
  // 0.25 and the result says unmeasured. 3.5 is used as the floor itself.
  const struct {
    std::optional<float> noise;
    bool measured;
    float floor;
  } rows[] = {{std::nullopt, false, 0.25f},
              {0.0f, false, 0.25f},
              {25.0f, false, 0.25f},
              {3.5f, true, 3.5f}};
  for (const auto& r : rows) {
    const auto p = preview_motion_stability(state(), records::Gyro{}, r.noise);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->measured_noise, r.measured);
    EXPECT_EQ(p->noise_floor, r.floor);
    EXPECT_EQ(p->smoothing.size(), 201u);
    EXPECT_EQ(p->idle.size(), 161u);
    EXPECT_TRUE(p->recovery.empty());  // the default gyro aims the mouse by the legacy response
    EXPECT_EQ(p->snap.size(), 181u);
    EXPECT_EQ(p->brake.size(), 121u);
  }
  records::Gyro g;
  // One above the 50 ms limit; the rest of the record keeps its defaults, so the smoothing time is
  // what gets refused.
  g.smoothing_ms = 51.0f;
  EXPECT_EQ(preview_motion_stability(state(), g, std::nullopt).error(),
            "平滑时间需为 0–50 ms，静止抑制需为 0–5 °/s");
}

TEST_F(PreviewJobs, MotionFilter) {
  records::FilterConfig off = doubling();
  // The preview runs a filter that is switched off as if it were on, so the status below must
  // still say enabled.
  off.enabled = false;
  const auto disabled = preview_motion_filter(state(), off, PreviewSignal::noise);
  ASSERT_TRUE(disabled) << disabled.error();
  EXPECT_EQ(disabled->points.size(), 300u);
  EXPECT_TRUE(disabled->status.enabled);
  EXPECT_EQ(disabled->points.front().t, 0.0);
  // Samples are 2 ms apart and start at 0, so the last of 300 is at 299 × 0.002 = 0.598 s.
  EXPECT_DOUBLE_EQ(disabled->points.back().t, 0.598);

  const auto step = preview_motion_filter(state(), doubling(), PreviewSignal::step);
  ASSERT_TRUE(step);
  for (std::size_t i = 0; i < 300; ++i) {
    // The first axis is 30 from sample 75 to 199 (0.15 s to 0.398 s), and the second is -15 from
    // sample 150 on, so samples 150 to 199 have both.
    EXPECT_EQ(step->points[i].input[0], i >= 75 && i <= 199 ? 30.0 : 0.0) << i;
    EXPECT_EQ(step->points[i].input[1], i >= 150 ? -15.0 : 0.0) << i;
  }

  // The stage changes what the filter is fed: before_builtin leaves the third axis at 0, while the
  // raw stage gets a sine of amplitude 5 and period 1 s there.
  const auto before =
      preview_motion_filter(state(), doubling(records::Stage::before_builtin), PreviewSignal::sine);
  const auto raw = preview_motion_filter(state(), doubling(), PreviewSignal::sine);
  ASSERT_TRUE(before && raw);
  for (std::size_t i = 0; i < 300; ++i) {
    EXPECT_EQ(before->points[i].input[2], 0.0);
    EXPECT_NEAR(raw->points[i].input[2], 5.0 * std::sin(2.0 * std::numbers::pi * raw->points[i].t),
                1e-9);
  }
  // The status has its nine keys, the stage among them.
  const std::string text = previews::serialize_filter_preview(*raw);
  // Pins the order of the keys as well as their values. The match stops at `last_us`, whose number
  // varies from run to run; `calls` is one per sample.
  EXPECT_NE(
      text.find(R"("status":{"id":"double","name":"Double","stage":"raw_gyro","enabled":true,)"
                R"("bypassed":false,"error":null,"calls":300,"last_us":)"),
      std::string::npos);
}

// The point counts tell which sampler ran. With `jsm` a power curve gives 201 points and a Bezier
// curve 121, so the Bezier form is not replaced by the legacy one.
TEST_F(PreviewJobs, GyroAccelerationChoosesTheSampler) {
  records::GyroAcceleration a;
  a.curve = records::Curve::power;
  EXPECT_EQ(preview_gyro_acceleration(state(), a, true)->size(), 201u);
  EXPECT_EQ(preview_gyro_acceleration(state(), a, false)->size(), 161u);
  a.curve = records::Curve::bezier;
  a.bezier_points = {{0, 1}, {100, 1}, {200, 3}, {300, 3}};
  EXPECT_EQ(preview_gyro_acceleration(state(), a, true)->size(), 121u);
  // The same curve was accepted just above, so this multiplier alone causes the refusal.
  a.fast_multiplier = 0.5f;
  EXPECT_FALSE(preview_gyro_acceleration(state(), a, true));
}

// The jobs share nothing but the drift table: run side by side they give what they give alone,
// and they leave the data directory and the settings as they were.
TEST_F(PreviewJobs, ConcurrentRunsAreIndependentAndTouchNothing) {
  records::Gyro g;
  g.motion.mode = records::MotionMode::stick_rotation;
  g.smoothing_ms = 10.0f;
  const auto stability = preview_motion_stability(state(), g, 2.0f);
  const auto filter = preview_motion_filter(state(), doubling(), PreviewSignal::sine);
  ASSERT_TRUE(stability && filter);
  // Declared after the records and results that the tasks capture by reference, so it is destroyed
  // before them; a future from std::async waits for its task when destroyed.
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [&] {
      return *preview_motion_stability(state(), g, 2.0f) == *stability;
    }));
    // Only the points are compared, because the status holds call times.
    runs.push_back(std::async(std::launch::async, [&] {
      return preview_motion_filter(state(), doubling(), PreviewSignal::sine)->points ==
             filter->points;
    }));
  }
  for (auto& r : runs) EXPECT_TRUE(r.get());
  EXPECT_TRUE(std::filesystem::is_empty(data()));
  EXPECT_EQ(state().settings_copy(), Settings{});
  EXPECT_FALSE(state().engine_active());
}

}  // namespace
}  // namespace pivora::desktop::commands
