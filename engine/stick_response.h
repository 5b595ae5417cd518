// User-drawn response curves as point lists: their validity rules, and the right-stick curve's
// evaluation in both directions (stick deflection to game turn speed and back).
#pragma once

#include <span>
#include <string_view>

#include "engine/profile_checks.h"
#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

// 2 to 32 points, each inside [0, max_x] x [0, max_y], x strictly rising.
Check validate_control_points(std::string_view name, std::span<const FloatPair> points, float max_x,
                              float max_y);

// 2 to 256 rows from (0, 0) to (1, 1), x strictly rising, y never falling, positive finite
// segment exponents, the last exponent 1; and its Bezier list when it is used.
Check validate_right_stick_curve(const RightStickCurve& curve);

// Forward: stick deflection to game turn speed; inverse: turn speed back to deflection. Inputs
// at or below 0 (and NaN) give 0; inputs above 1 count as 1.
float evaluate_response_curve(const RightStickCurve& curve, float x, bool inverse);

// The engine's two uses: forward unless the curve linearises the stick, and inverse.
float stick_response_forward(const RightStickCurve& curve, float x);
float stick_response_inverse(const RightStickCurve& curve, float x);

}  // namespace pivora::engine
