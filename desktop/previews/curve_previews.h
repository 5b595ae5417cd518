#pragma once

// The charts of the profile editor's curves, computed from the settings the editor sends with
// the engine's own curve code: the right-stick response curve, anchor insertion into a Bezier
// curve, the flick release ease and the gyro acceleration curve. Nothing is read from disk and
// the engine process is not asked. Each returns its value or one message for the user.
//
// A chart is a list of points [x, reference, y] (engine::PreviewPoint): reference is the unshaped
// value at x, y the shaped one.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "desktop/records/enum_names.h"
#include "engine/stability_preview.h"
#include "records/profile.h"

namespace pivora::desktop::previews {

using engine::PreviewPoint;

inline constexpr char kAnchorLimitText[] = "已达到当前曲线的锚点上限。";
inline constexpr char kAxisRangeText[] = "数值超出此轴范围。";
inline constexpr char kStickMouseInvalidText[] = "摇杆鼠标参数无效";

struct RightStickPreview {
  std::vector<PreviewPoint> samples;  // [deflection %, deflection %, game speed %]
  float travel = 0.0f;                // the deflection (%) at which the curve gives the target
  bool operator==(const RightStickPreview&) const = default;
};

// The curve in percent (a flattened Bezier curve, or its points with 32 steps inside every bowed
// segment) and the stick travel that reaches `target_percent` of the game's turn speed.
std::expected<RightStickPreview, std::string> right_stick_curve_preview(
    const records::RightStickCurve& curve, float target_percent);

struct BezierSplit {
  std::vector<records::FloatPair> points;
  std::size_t index = 0;  // the point index of the anchor at the travel
  bool operator==(const BezierSplit&) const = default;
};

// `points` with an anchor at x = `travel`: an anchor already there is returned as it is; inside
// the curve its segment is split where it crosses the travel, so the curve keeps its shape;
// outside, a straight segment leads to the new end anchor.
std::expected<BezierSplit, std::string> split_bezier_segment(std::vector<records::FloatPair> points,
                                                             float travel, CurveDomain domain);

// The stick-mouse response of the default settings with `exponent` (1 to 4) as [x, y] pairs.
std::expected<std::vector<records::FloatPair>, std::string> stick_mouse_response_preview(
    float exponent);

// The stick travel (%) at which a game curve reaches `target_percent` of the game's turn speed,
// clamped to the curve's first and last anchors.
std::expected<float, std::string> bezier_travel_preview(
    const std::vector<records::FloatPair>& points, float target_percent);

// 101 points [p, p, 100 × ease(p / 100)] for p = 0 .. 100.
std::expected<std::vector<PreviewPoint>, std::string> flick_release_preview(float strength);

// The acceleration curve as [speed °/s, 1, multiplier]: with `jsm` (and any curve but a Bezier
// one) 201 samples of the legacy mapper's form, else `acceleration_curve_samples`.
std::expected<std::vector<PreviewPoint>, std::string> gyro_acceleration_preview(
    const records::GyroAcceleration& acceleration, bool jsm);

// 40 samples between every two neighbouring breakpoints of the curve, and one at the end speed.
std::expected<std::vector<PreviewPoint>, std::string> acceleration_curve_samples(
    const records::GyroAcceleration& acceleration);

}  // namespace pivora::desktop::previews
