/*
 * Covers the pin table, the reading of ranges from parameters, strength shaping and the gravity
 * estimator. The estimator tests drive a state through repeated calls, since each result depends
 * on the gravity left by the previous one. Gyro input is zero wherever gravity is followed, so
 * those tests show the accelerometer correction alone.
 */
#include "tavix/core/imu_pins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavix::core {
namespace {

TEST(ImuPins, SpecsByName) {
  // A bare prefix or a partial name is no match; the whole name has to be equal.
  EXPECT_EQ(imu_pin_spec("imu_"), nullptr);
  EXPECT_EQ(imu_pin_spec("imu_gyro"), nullptr);
  EXPECT_EQ(imu_pin_spec("gyro_x"), nullptr);
  const ImuPinSpec* up = imu_pin_spec("imu_tilt_up");
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->axis, 6);
  EXPECT_EQ(up->half_sign, std::optional<float>(1.0f));
  EXPECT_EQ(up->imu_class, ImuClass::Tilt);
  EXPECT_FALSE(imu_pin_spec("imu_accel_fb")->half_sign);
  EXPECT_EQ(imu_pin_spec("imu_gyro_yaw_left")->half_sign, std::optional<float>(-1.0f));
  EXPECT_EQ(imu_pin_spec("imu_gyro_yaw_left")->short_label, "Y←");
  EXPECT_EQ(imu_pin_specs().size(), 24u);
}

TEST(ImuPins, RangesFromParameters) {
  struct Case {
    std::string json;
    ImuPinRanges want;
    bool as_nan = false;  // every value replaced by NaN, which JSON text cannot hold
  };
  // The rows cover defaults, clamping at either limit, a number given as text, and NaN, where the
  // default must win over the lower limit.
  const std::vector<Case> cases = {
      {R"({})", {360, 1, 45, 0}},
      {R"({"imu_range_gyro": 5})", {10, 1, 45, 0}},
      {R"({"imu_range_gyro": 5000})", {2000, 1, 45, 0}},
      {R"({"imu_range_gyro": "90"})", {360, 1, 45, 0}},
      {R"({"imu_log": -3, "imu_range_accel": 0.01, "imu_range_tilt": 100})", {360, 0.05f, 90, -1}},
      {R"({"imu_range_gyro": 0, "imu_range_accel": 0, "imu_range_tilt": 0, "imu_log": 0})",
       {360, 1, 45, 0},
       true},
  };
  for (const Case& c : cases) {
    NodeParams params;
    const Json parsed = Json::parse(c.json);
    for (const auto& [k, v] : parsed.items()) params.emplace(k, c.as_nan ? Json(std::nan("")) : v);
    const ImuPinRanges r = ImuPinRanges::from_params(params);
    EXPECT_FLOAT_EQ(r.gyro_range, c.want.gyro_range) << c.json;
    EXPECT_FLOAT_EQ(r.accel_range, c.want.accel_range) << c.json;
    EXPECT_FLOAT_EQ(r.tilt_range, c.want.tilt_range) << c.json;
    EXPECT_FLOAT_EQ(r.curve, c.want.curve) << c.json;
  }
}

TEST(ImuPins, Strength) {
  const ImuPinSpec& gyro = *imu_pin_spec("imu_gyro_yaw");
  ImuPinRanges r;
  EXPECT_FLOAT_EQ(imu_pin_strength(r, gyro, 0.5f), 0.5f);
  EXPECT_FLOAT_EQ(imu_pin_strength(r, gyro, -0.25f), -0.25f);
  // 3.0 stands for 1080 deg/s, three times the default range, and saturates at 1.
  EXPECT_FLOAT_EQ(imu_pin_strength(r, gyro, 3.0f), 1.0f);
  EXPECT_TRUE(std::signbit(imu_pin_strength(r, gyro, -0.0f)));
  EXPECT_TRUE(std::isnan(imu_pin_strength(r, gyro, NAN)));
  r.gyro_range = 180;
  // Halving the range doubles the strength: 0.5 is 180 deg/s, which now fills it.
  EXPECT_FLOAT_EQ(imu_pin_strength(r, gyro, 0.5f), 1.0f);
  r = ImuPinRanges{};
  r.curve = 1;
  // Curve 1 gives the exponent 2^3 = 8.
  EXPECT_FLOAT_EQ(imu_pin_strength(r, gyro, 0.5f), std::pow(0.5f, 8.0f));
  r.curve = -1;
  EXPECT_FLOAT_EQ(imu_pin_strength(r, gyro, 0.5f), std::pow(0.5f, 0.125f));
}

TEST(ImuPins, ReadingsWithoutGravityStayUninitialised) {
  ImuTiltState s;
  auto r = imu_readings(s, {0.01f, 0.02f, 0.03f}, std::nullopt, 1.0f / 128);
  EXPECT_FLOAT_EQ(r[0], 40.0f);  // pitch from gyro y
  EXPECT_FLOAT_EQ(r[1], 60.0f);  // yaw from gyro z
  EXPECT_FLOAT_EQ(r[2], 20.0f);  // roll from gyro x
  for (int i = 3; i < 8; ++i) EXPECT_EQ(r[i], 0.0f);
  EXPECT_FALSE(s.initialized);
  // 0.01 scales to 0.08 g, just under the 0.1 g needed to seed the estimate.
  r = imu_readings(s, {0, 0, 0}, std::array<float, 3>{0, 0, 0.01f}, 1.0f / 128);
  EXPECT_FALSE(s.initialized);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(r[i], 0.0f);
}

TEST(ImuPins, TiltConvergesToTheMeasuredGravity) {
  ImuTiltState s;
  // Lying flat: m = (0, 0, 1) g comes from accel z = -1/8.
  auto r = imu_readings(s, {0, 0, 0}, std::array<float, 3>{0, 0, -0.125f}, 1.0f / 128);
  EXPECT_TRUE(s.initialized);
  for (int i = 3; i < 8; ++i) EXPECT_NEAR(r[i], 0.0f, 1e-6) << i;
  // Nose up by 30 degrees: m = (0.5, 0, 0.866).
  const float dt = 1.0f / 128;
  // 1024 steps cover 8 s, or 16 time constants, so only about e^-16 of the initial gap is left.
  for (int i = 0; i < 128 * 8; ++i) {
    r = imu_readings(s, {0, 0, 0}, std::array<float, 3>{0.0625f, 0, -0.10825f}, dt);
  }
  EXPECT_NEAR(r[6], 30.0f, 0.01f);
  EXPECT_NEAR(r[7], 0.0f, 1e-4);
  // Once the estimate has caught up, a steady tilt no longer counts as linear acceleration.
  EXPECT_NEAR(r[5], 0.0f, 1e-4);
  // One step after the change moves the estimate by alpha of the gap.
  ImuTiltState one;
  // The first call only seeds gravity as flat; the second moves gravity[0] from 0 towards 0.5 by
  // one blend step, to about 0.00775.
  imu_readings(one, {0, 0, 0}, std::array<float, 3>{0, 0, -0.125f}, dt);
  imu_readings(one, {0, 0, 0}, std::array<float, 3>{0.0625f, 0, -0.10825f}, dt);
  EXPECT_NEAR(one.gravity[0], 0.5f * (1.0f - std::exp(-2.0f * dt)), 1e-6);
}

}  // namespace
}  // namespace tavix::core
