#include "tavix/core/quat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavix::core {
namespace {

constexpr float kHalf = 0.70710678f;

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
  const Quat q = quat_mul({0, 0, std::sin(yaw / 2), std::cos(yaw / 2)},
                          {std::sin(tilt / 2), 0, 0, std::cos(tilt / 2)});
  const Quat level = quat_mul(heading_inverse(q), q);
  const float vy = 2.0f * (level.x * level.y + level.w * level.z);
  EXPECT_NEAR(vy, 0.0f, 1e-5f);
}

Quat read_quat(std::istream& in) {
  Quat q;
  in >> q.x >> q.y >> q.z >> q.w;
  return q;
}

Vec3 read_vec3(std::istream& in) {
  Vec3 v;
  in >> v.x >> v.y >> v.z;
  return v;
}

// Quaternions standing for rotations: q and -q are the same rotation.
void expect_same_rotation(Quat got, Quat want, const std::string& line) {
  const float s = quat_dot(got, want) < 0.0f ? -1.0f : 1.0f;
  EXPECT_NEAR(got.x, s * want.x, 2e-6f) << line;
  EXPECT_NEAR(got.y, s * want.y, 2e-6f) << line;
  EXPECT_NEAR(got.z, s * want.z, 2e-6f) << line;
  EXPECT_NEAR(got.w, s * want.w, 2e-6f) << line;
}

// The reference table is written by testdata/quat_table.py from an independent implementation.
TEST(Quat, HelpersMatchTheReferenceTable) {
  std::ifstream file("testdata/quat_table.txt");
  ASSERT_TRUE(file) << "testdata/quat_table.txt";
  std::string line;
  std::size_t checked = 0;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string op;
    in >> op;
    if (op == "mul") {
      const Quat a = read_quat(in);
      const Quat b = read_quat(in);
      const Quat want = read_quat(in);
      expect_same_rotation(quat_mul(a, b), want, line);
    } else if (op == "conj") {
      const Quat q = read_quat(in);
      expect_same_rotation(quat_conj(q), read_quat(in), line);
    } else if (op == "normalize") {
      const Quat q = read_quat(in);
      const Quat want = read_quat(in);
      const Quat got = quat_normalize(q);
      // Normalizing keeps the sign.
      EXPECT_GT(quat_dot(got, want), 0.0f) << line;
      expect_same_rotation(got, want, line);
    } else if (op == "rotate") {
      const Quat q = read_quat(in);
      const Vec3 v = read_vec3(in);
      const Vec3 want = read_vec3(in);
      const Vec3 got = quat_rotate(q, v);
      EXPECT_NEAR(got.x, want.x, 1e-5f) << line;
      EXPECT_NEAR(got.y, want.y, 1e-5f) << line;
      EXPECT_NEAR(got.z, want.z, 1e-5f) << line;
    } else if (op == "axis_angle") {
      const Vec3 axis = read_vec3(in);
      float angle = 0.0f;
      in >> angle;
      expect_same_rotation(quat_from_axis_angle(axis, angle), read_quat(in), line);
    } else if (op == "slerp") {
      const Quat a = read_quat(in);
      const Quat b = read_quat(in);
      float t = 0.0f;
      in >> t;
      expect_same_rotation(quat_slerp(a, b, t), read_quat(in), line);
    } else {
      ADD_FAILURE() << "unknown operation: " << line;
      continue;
    }
    ASSERT_FALSE(in.fail()) << line;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST(Quat, DegenerateInputs) {
  // Nothing to normalize, no axis to turn about: the identity.
  EXPECT_EQ(quat_normalize({0, 0, 0, 0}), kQuatIdentity);
  EXPECT_EQ(quat_from_axis_angle({0, 0, 0}, 1.0f), kQuatIdentity);
  // The ends of an interpolation are its inputs (up to sign on the far side).
  const Quat a = quat_from_axis_angle({0, 0, 1}, 1.0f);
  const Quat b = quat_from_axis_angle({1, 0, 0}, -2.0f);
  expect_same_rotation(quat_slerp(a, b, 0.0f), a, "t = 0");
  expect_same_rotation(quat_slerp(a, b, 1.0f), b, "t = 1");
  expect_same_rotation(quat_slerp(a, a, 0.5f), a, "equal ends");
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
