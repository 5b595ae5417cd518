#pragma once

// A custom IMU filter tried before it is saved: run, as enabled, by a bank of its own over 300
// samples (0.6 s at 500 Hz) of a synthetic gyro signal, with the signal before and after the
// filter and the filter's status. The same filter runtime as the engine's, under the same
// per-sample budget; scripts have no I/O.

#include <array>
#include <expected>
#include <string>
#include <vector>

#include "desktop/records/enum_names.h"
#include "filters/filter_bank.h"
#include "records/filter_config.h"

namespace pivora::desktop::previews {

inline constexpr char kMissingFilterStatusText[] = "Missing filter preview status";
inline constexpr std::size_t kFilterPreviewSamples = 300;

struct FilterPreviewPoint {
  double t = 0.0;                 // s
  std::array<double, 3> input{};  // °/s
  std::array<double, 3> output{};
  bool operator==(const FilterPreviewPoint&) const = default;
};

struct FilterPreview {
  std::vector<FilterPreviewPoint> points;
  filters::FilterStatus status;
  bool operator==(const FilterPreview&) const = default;
};

// The test signal of sample i (°/s): z is 0 unless the filter runs on the raw gyro stage.
std::array<double, 3> preview_signal(PreviewSignal signal, std::size_t i, records::Stage stage);

// The preview of `config` (its `enabled` taken as true) on `signal`, or the first message of the
// filter's checks and compilation. The clocks time the runs (empty: the bank's own clocks).
std::expected<FilterPreview, std::string> run_filter_preview(records::FilterConfig config,
                                                             PreviewSignal signal,
                                                             filters::Clock clock = {},
                                                             filters::Clock cpu_clock = {});

}  // namespace pivora::desktop::previews
