// The motion-stability charts of the profile editor: what the gyro section's smoothing, rest
// suppression and noise gate, cutoff recovery, angle snap, deceleration brake and drift
// correction do to motion, computed by the engine's own motion code on fixed test signals.
//
// Every chart is a list of points [x, reference, y] (the three fields of a `ResponsePoint`):
// x the horizontal value, reference the unshaped value at x and y the shaped one. Speeds are in
// °/s, times in ms.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine {

using PreviewPoint = records::ResponsePoint;

struct StabilityPreview {
  std::vector<PreviewPoint> smoothing;  // 201 points: a test signal 2 ms apart and its smoothing
  std::vector<PreviewPoint> idle;       // 161 points: how slow motion passes
  std::vector<PreviewPoint> recovery;   // 121 points, or none when the legacy response runs
  std::vector<PreviewPoint> snap;       // 181 points: directions 0 to 90° and where they snap
  std::vector<PreviewPoint> brake;      // 121 points: the multiplier after a drop of speed
  std::vector<PreviewPoint> drift;      // 101 points: a slow turn's rate returning to rest
  bool measured_noise = false;          // the caller's sensor noise was used
  float noise_floor = 0.25f;            // °/s
  bool operator==(const StabilityPreview&) const = default;
};

// The charts of `gyro`, or the first message of its checks. `sensor_noise` is the controller's
// measured gyro noise (°/s); it is used when it lies in (0, 20], else the floor is 0.25.
std::expected<StabilityPreview, std::string> motion_stability_preview(
    const Gyro& gyro, std::optional<float> sensor_noise);

// The drift demonstration: the default gyro settings with drift correction, turned slowly for
// 0.2 s and then left at rest, stepped at 10 ms. Built once per process, on first use, however
// many callers ask at once.
const std::vector<PreviewPoint>& drift_demonstration();
// How often the table was built (once, after the first use). Exposed for inspection.
std::size_t drift_demonstration_builds();

}  // namespace pivora::engine
