// Orientation quaternion operations shared by the gyro processing and the publishing of
// orientation neutrals: cancelling an orientation's heading, and moving between the device's
// y-up axes and the z-up axes in which heading is a rotation about z.
#pragma once

#include <array>

#include "tavix/core/signal.h"

namespace tavix::core {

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
