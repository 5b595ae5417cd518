#include "tavix/core/quat.h"

#include <cmath>

namespace tavix::core {

Quat quat_slerp(Quat a, Quat b, float t) {
  float d = quat_dot(a, b);
  if (d < 0.0f) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  if (d > 0.9995f) {
    return quat_normalize({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                           a.w + (b.w - a.w) * t});
  }
  const float theta0 = std::acos(d);
  const float sin0 = std::sin(theta0);
  const float ka = std::sin(theta0 * (1.0f - t)) / sin0;
  const float kb = std::sin(theta0 * t) / sin0;
  return {a.x * ka + b.x * kb, a.y * ka + b.y * kb, a.z * ka + b.z * kb, a.w * ka + b.w * kb};
}

Quat heading_inverse(Quat q) {
  // Where the body's x axis points, seen from above.
  float vx = 1.0f - 2.0f * (q.y * q.y + q.z * q.z);
  float vy = 2.0f * (q.x * q.y + q.w * q.z);
  if (vx * vx + vy * vy < 0.25f) {
    // The x axis lies within 30 degrees of vertical and its heading is unreliable; the turned
    // z axis, reversed, points the way the body faces instead.
    vx = -(2.0f * (q.x * q.z + q.w * q.y));
    vy = -(2.0f * (q.y * q.z - q.w * q.x));
  }
  const float heading = std::atan2(vy, vx);
  return {0.0f, 0.0f, std::sin(-heading / 2.0f), std::cos(-heading / 2.0f)};
}

std::array<float, 3> rotate_vector(Quat q, std::array<float, 3> v) {
  // v + 2w (u x v) + 2 u x (u x v), with u the vector part of q.
  const float tx = 2.0f * (q.y * v[2] - q.z * v[1]);
  const float ty = 2.0f * (q.z * v[0] - q.x * v[2]);
  const float tz = 2.0f * (q.x * v[1] - q.y * v[0]);
  return {v[0] + q.w * tx + (q.y * tz - q.z * ty), v[1] + q.w * ty + (q.z * tx - q.x * tz),
          v[2] + q.w * tz + (q.x * ty - q.y * tx)};
}

}  // namespace tavix::core
