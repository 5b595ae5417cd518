#include "desktop/calibration/probe.h"

namespace pivora::desktop::calibration {

app::CurveProbe new_curve_probe(const std::optional<records::RightStickCurve>& curve) {
  app::CurveProbe probe;
  if (curve) probe.opened_curve = std::make_shared<const records::RightStickCurve>(*curve);
  return probe;
}

CalibrationAction probe_pad_action(const app::CurveProbe&, std::uint8_t) {
  return {};
}

void update_probe_from_status(app::CalibrationSession&, const EngineSnapshot&) {}

ProbeView probe_view(const app::CurveProbe&) {
  return {};
}

std::expected<records::RightStickCurve, std::string> probe_curve(const app::CalibrationSession&) {
  return std::unexpected(kProbeIncomplete);
}

}  // namespace pivora::desktop::calibration
