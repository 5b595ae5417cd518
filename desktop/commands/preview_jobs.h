#pragma once

// The blocking bodies of the preview commands: each takes its decoded arguments by value, runs
// one preview calculation and hands back its record or the calculation's message. They read and
// write nothing else (no engine request, settings, files or events), hold no state, and give the
// same result for the same arguments; several may run at once.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/app_state.h"
#include "desktop/previews/curve_previews.h"
#include "desktop/previews/filter_preview.h"
#include "engine/stability_preview.h"
#include "records/filter_config.h"
#include "records/profile.h"

namespace pivora::desktop::commands {

// One custom filter run, as enabled, over 300 samples of the test signal.
std::expected<previews::FilterPreview, std::string> preview_motion_filter(
    const app::AppState& state, records::FilterConfig filter, PreviewSignal signal);

// The stability charts of a gyro section; `sensor_noise` absent when the caller has none.
std::expected<engine::StabilityPreview, std::string> preview_motion_stability(
    const app::AppState& state, records::Gyro gyro, std::optional<float> sensor_noise);

// The acceleration curve: the legacy mapper's form with `jsm` (a Bezier curve keeps its own),
// else the breakpoint sampler.
std::expected<std::vector<previews::PreviewPoint>, std::string> preview_gyro_acceleration(
    const app::AppState& state, records::GyroAcceleration acceleration, bool jsm);

// The flick release ease of `strength`, 101 points.
std::expected<std::vector<previews::PreviewPoint>, std::string> preview_flick_release(
    const app::AppState& state, float strength);

}  // namespace pivora::desktop::commands
