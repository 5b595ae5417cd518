/*
 * Feeds a synthetic gyro signal through a filter bank that holds just the one filter under test,
 * and records each sample before and after. The bank is created first, which is where a bad
 * configuration stops the preview; then the samples run in order, since a filter may carry state
 * from one to the next, and the status is read after the last.
 */
#include "desktop/previews/filter_preview.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace pivora::desktop::previews {

std::array<double, 3> preview_signal(PreviewSignal signal, std::size_t i, records::Stage stage) {
  const double n = static_cast<double>(i);
  std::array<double, 3> v{};
  switch (signal) {
    case PreviewSignal::noise:
      // A function of the sample number, so every run shows the same noise.
      v = {0.6 * std::sin(2.37 * n) + 0.25 * std::sin(4.17 * n), 0.4 * std::sin(1.91 * n),
           0.25 * std::cos(2.71 * n)};
      break;
    case PreviewSignal::step:
      // x is on from 0.15 s up to 0.4 s and y drops at 0.3 s, so the two overlap for 0.1 s.
      v = {i >= 75 && i <= 199 ? 30.0 : 0.0, i < 150 ? 0.0 : -15.0, 0.0};
      break;
    case PreviewSignal::sine: {
      // One turn per second: x then swings at 4 Hz, y at 2 Hz and z at 1 Hz.
      const double a = 2.0 * std::numbers::pi * (0.002 * n);
      v = {30.0 * std::sin(4.0 * a), 15.0 * std::sin(2.0 * a), 5.0 * std::sin(a)};
      break;
    }
  }
  if (stage != records::Stage::raw_gyro) v[2] = 0.0;
  return v;
}

std::expected<FilterPreview, std::string> run_filter_preview(records::FilterConfig config,
                                                             PreviewSignal signal,
                                                             filters::Clock clock,
                                                             filters::Clock cpu_clock) {
  // Changes only the local copy, as `config` is passed by value.
  config.enabled = true;
  const records::Stage stage = config.stage;
  auto bank = filters::FilterBank::create(std::span<const records::FilterConfig>(&config, 1),
                                          std::move(clock), std::move(cpu_clock));
  if (!bank) return std::unexpected(bank.error().render());

  FilterPreview out;
  out.points.reserve(kFilterPreviewSamples);
  for (std::size_t i = 0; i < kFilterPreviewSamples; ++i) {
    const std::array<double, 3> in = preview_signal(signal, i, stage);
    filters::FilterSample sample;
    sample.x = sample.raw_x = in[0];
    sample.y = sample.raw_y = in[1];
    sample.z = sample.raw_z = in[2];
    sample.accel = std::array<double, 3>{0.0, 0.0, -1.0};
    sample.dt = 0.002;
    // Both clocks advance by 2 ms per sample, in step with `dt`, with the sensor clock 99 ms
    // ahead.
    sample.host_ns = 2'000'000 * i + 1'000'000;
    sample.sensor_ns = 2'000'000 * i + 100'000'000;
    const filters::FilterOutput result = bank->run_stage(stage, sample);
    out.points.push_back({0.002 * static_cast<double>(i), in, {result.x, result.y, result.z}});
  }
  std::vector<filters::FilterStatus> statuses = bank->status();
  if (statuses.empty()) return std::unexpected(std::string(kMissingFilterStatusText));
  out.status = std::move(statuses.back());
  return out;
}

}  // namespace pivora::desktop::previews
