#pragma once

// The reply texts of the preview commands: compact JSON, keys in declaration order, a number
// that is not finite written as null.
//
//   chart                 [[x, reference, y], ...]
//   pairs                 [[x, y], ...]
//   number                a 32-bit float's shortest text
//   right-stick curve     [chart, travel]
//   Bezier split          [[[x, y], ...], index]
//   stability preview     {"smoothing", "idle", "recovery", "snap", "brake", "drift" (charts),
//                          "measured_noise", "noise_floor"}
//   filter preview        {"points": [{"t", "input": [x, y, z], "output": [x, y, z]}, ...],
//                          "status": the filter's status}

#include <string>
#include <vector>

#include "desktop/previews/curve_previews.h"
#include "desktop/previews/filter_preview.h"
#include "engine/stability_preview.h"

namespace pivora::desktop::previews {

std::string serialize_chart(const std::vector<PreviewPoint>& chart);
std::string serialize_pairs(const std::vector<records::FloatPair>& pairs);
std::string serialize_number(float value);
std::string serialize_right_stick_preview(const RightStickPreview& preview);
std::string serialize_bezier_split(const BezierSplit& split);
std::string serialize_stability_preview(const engine::StabilityPreview& preview);
std::string serialize_filter_preview(const FilterPreview& preview);

}  // namespace pivora::desktop::previews
