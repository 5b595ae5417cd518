#include "tavix/core/quat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavix::core {
namespace {

constexpr float kHalf = 0.70710678f;

Quat mul(Quat a, Quat b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

void expect_quat_near(Quat got, Quat want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
  EXPECT_NEAR(got.w, want.w, 1e-5f);
}

TEST(Quat, HeadingInverse) {
  expect_quat_near(heading_inverse({0, 0, 0, 1}), {0, 0, 0, 1});
  expect_quat_near(heading_inverse({0, 0, kHalf, kHalf}), {0, 0, -kHalf, kHalf});
}

TEST(Quat, HeadingInverseFallsBackNearVertical) {
  // 90 degrees about y: the x axis points along -z, so the reversed z axis, (-1, 0, 0), gives
  // the heading: a half turn about z either way.
  const Quat r = heading_inverse({0, kHalf, 0, kHalf});
  EXPECT_NEAR(r.x, 0.0f, 1e-6f);
  EXPECT_NEAR(r.y, 0.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(r.z), 1.0f, 1e-6f);
  EXPECT_NEAR(r.w, 0.0f, 1e-6f);
}

TEST(Quat, HeadingInverseCancelsHeading) {
  // Yaw of 40 degrees on top of a 20-degree tilt about x: after the correction, the x axis
  // has no sideways component left.
  const float yaw = 40.0f * 3.14159265f / 180.0f;
  const float tilt = 20.0f * 3.14159265f / 180.0f;
  const Quat q = mul({0, 0, std::sin(yaw / 2), std::cos(yaw / 2)},
                     {std::sin(tilt / 2), 0, 0, std::cos(tilt / 2)});
  const Quat level = mul(heading_inverse(q), q);
  const float vy = 2.0f * (level.x * level.y + level.w * level.z);
  EXPECT_NEAR(vy, 0.0f, 1e-5f);
}

TEST(Quat, AxisChangesAreInverse) {
  const Quat q{0.1f, -0.2f, 0.3f, 0.9f};
  EXPECT_EQ(quat_y_up_to_z_up(q), (Quat{-0.3f, -0.1f, -0.2f, 0.9f}));
  EXPECT_EQ(quat_z_up_to_y_up(q), (Quat{0.2f, 0.3f, -0.1f, 0.9f}));
  EXPECT_EQ(quat_z_up_to_y_up(quat_y_up_to_z_up(q)), q);
  EXPECT_EQ(quat_y_up_to_z_up(quat_z_up_to_y_up(q)), q);
}

TEST(Quat, RotateVector) {
  // A quarter turn about z carries x to y; a half turn about x carries -y to +y.
  const auto a = rotate_vector({0, 0, kHalf, kHalf}, {1, 0, 0});
  EXPECT_NEAR(a[0], 0.0f, 1e-6f);
  EXPECT_NEAR(a[1], 1.0f, 1e-6f);
  EXPECT_NEAR(a[2], 0.0f, 1e-6f);
  const auto b = rotate_vector({1, 0, 0, 0}, {0, -1, 0});
  EXPECT_NEAR(b[0], 0.0f, 1e-6f);
  EXPECT_NEAR(b[1], 1.0f, 1e-6f);
  EXPECT_NEAR(b[2], 0.0f, 1e-6f);
  const auto c = rotate_vector({0, 0, 0, 1}, {0.25f, -2, 3});
  EXPECT_EQ(c, (std::array<float, 3>{0.25f, -2, 3}));
}

}  // namespace
}  // namespace tavix::core
