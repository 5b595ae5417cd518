// Orientation quaternions (x, y, z, w; w the scalar part) and the small algebra the gyro
// processing and the publishing of orientation neutrals share: the Hamilton product, the
// conjugate, rotation of vectors, axis-angle rotations and the interpolation between two
// orientations; cancelling an orientation's heading; and moving between the device's y-up axes
// and the z-up axes in which heading is a rotation about z.
#pragma once

#include <array>

#include <cmath>

#include "tavix/core/signal.h"

namespace tavix::core {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};

[[gnu::always_inline]] constexpr Vec3 operator+(Vec3 a, Vec3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
[[gnu::always_inline]] constexpr Vec3 operator-(Vec3 a, Vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
[[gnu::always_inline]] constexpr Vec3 operator*(Vec3 a, float k) {
  return {a.x * k, a.y * k, a.z * k};
}
[[gnu::always_inline]] constexpr float dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
[[gnu::always_inline]] constexpr Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
[[gnu::always_inline]] inline float length(Vec3 v) {
  return std::sqrt(dot(v, v));
}

inline constexpr Quat kQuatIdentity{0.0f, 0.0f, 0.0f, 1.0f};

// The small algebra below is kept in line: out of line, each result went back to the caller
// through memory, whose read then waited on the stores that made it.

// The Hamilton product a ⊗ b: the rotation b followed by a.
[[gnu::always_inline]] constexpr Quat quat_mul(Quat a, Quat b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// (-x, -y, -z, w): the inverse rotation of a unit quaternion.
[[gnu::always_inline]] constexpr Quat quat_conj(Quat q) {
  return {-q.x, -q.y, -q.z, q.w};
}

[[gnu::always_inline]] constexpr float quat_dot(Quat a, Quat b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// q scaled to unit length; a quaternion of (almost) no length has no direction to keep and gives
// the identity.
[[gnu::always_inline]] inline Quat quat_normalize(Quat q) {
  const float n = std::sqrt(quat_dot(q, q));
  if (!(n > 1e-12f)) return kQuatIdentity;
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// R(q)·v = q v q*, for a unit q: v + 2w (u × v) + 2 u × (u × v), with u the vector part.
[[gnu::always_inline]] constexpr Vec3 quat_rotate(Quat q, Vec3 v) {
  const Vec3 u{q.x, q.y, q.z};
  const Vec3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}

// The rotation by angle radians about axis (normalized here; an axis of no length gives the
// identity).
[[gnu::always_inline]] inline Quat quat_from_axis_angle(Vec3 axis, float angle) {
  const float n = length(axis);
  if (!(n > 1e-12f)) return kQuatIdentity;
  const float s = std::sin(angle / 2.0f) / n;
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0f)};
}

// The orientation a fraction t of the way from a to b along the shorter arc (b's sign is flipped
// when the two lie on opposite hemispheres). Nearly equal orientations (|dot| above 0.9995) blend
// linearly and normalize, where the arc formula loses precision.
Quat quat_slerp(Quat a, Quat b, float t);

// The rotation about z by minus q's heading; multiplying q from the left by it turns q so that
// its heading is 0. q is assumed to be of unit length.
Quat heading_inverse(Quat q);

// v turned by the unit quaternion q (q v q*).
std::array<float, 3> rotate_vector(Quat q, std::array<float, 3> v);

// (x, y, z, w) -> (-z, -x, y, w)
constexpr Quat quat_y_up_to_z_up(Quat q) {
  return {-q.z, -q.x, q.y, q.w};
}
// (x, y, z, w) -> (-y, z, -x, w); the inverse of quat_y_up_to_z_up.
constexpr Quat quat_z_up_to_y_up(Quat q) {
  return {-q.y, q.z, -q.x, q.w};
}

}  // namespace tavix::core
