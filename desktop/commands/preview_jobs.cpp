/*
 * Passes decoded arguments on to the preview calculations and returns their result or message
 * unchanged. The state parameter is unnamed in each definition, so no job can read it.
 */
#include "desktop/commands/preview_jobs.h"

#include <utility>

namespace pivora::desktop::commands {

std::expected<previews::FilterPreview, std::string> preview_motion_filter(
    const app::AppState& /*state*/, records::FilterConfig filter, PreviewSignal signal) {
  // `filter` is this call's own copy, so it can be moved on.
  return previews::run_filter_preview(std::move(filter), signal);
}

std::expected<engine::StabilityPreview, std::string> preview_motion_stability(
    const app::AppState& /*state*/, records::Gyro gyro, std::optional<float> sensor_noise) {
  return engine::motion_stability_preview(gyro, sensor_noise);
}

std::expected<std::vector<previews::PreviewPoint>, std::string> preview_gyro_acceleration(
    const app::AppState& /*state*/, records::GyroAcceleration acceleration, bool jsm) {
  // The two samplers differ in size as well as form: a power curve gives 201 points here and 161
  // below.
  if (jsm) return previews::gyro_acceleration_preview(acceleration, true);
  return previews::acceleration_curve_samples(acceleration);
}

std::expected<std::vector<previews::PreviewPoint>, std::string> preview_flick_release(
    const app::AppState& /*state*/, float strength) {
  return previews::flick_release_preview(strength);
}

}  // namespace pivora::desktop::commands
