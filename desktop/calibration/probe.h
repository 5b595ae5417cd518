#pragma once

// The stick-curve probe: the engine holds the virtual right stick at one deflection while the
// user times full laps of the game camera; every deflection is compared with the full one, and
// the comparison becomes the profile's right-stick curve.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/app/calibration_session.h"
#include "desktop/calibration/action.h"
#include "desktop/records/snapshot.h"
#include "records/profile.h"

namespace pivora::desktop::calibration {

// Stick deflections in percent, in slot order: full and three intermediate levels first, the
// two optional ones after.
inline constexpr std::array<std::uint8_t, 6> PROBE_LEVELS{100, 25, 50, 75, 10, 90};
inline constexpr std::size_t kRequiredLevels = 4;
inline constexpr std::array<std::uint8_t, 5> LAP_COUNTS{1, 3, 5, 10, 20};

inline constexpr char kProbeInterruptedNote[] =
    "本档测量已中断，摇杆输出已回中。可重新开始这一档。";
inline constexpr char kProbeNotMonotonicNote[] =
    "测得的转速随推杆量下降或超过满杆转速。请重新测量可疑档位后再保存。";
inline constexpr char kProbeIncomplete[] = "请完成满杆和三个中间档位的测量。";

struct ProbePoint {
  std::uint8_t level = 0;  // percent
  double speed = 0.0;      // percent of the full-stick speed
  bool operator==(const ProbePoint&) const = default;
};

// What the panel shows of the probe; built without allocating.
struct ProbeView {
  std::array<ProbePoint, 6> point_slots{};
  std::size_t point_count = 0;
  std::optional<std::string_view> note;
  bool can_save = false;
  // 0 idle, 1 waiting for the start mark, 2 timing, 3 finished, 4 interrupted.
  std::uint8_t phase = 0;
  std::uint8_t level_percent = 100;
  std::uint8_t laps = 1;

  // Sorted by level.
  std::span<const ProbePoint> points() const { return {point_slots.data(), point_count}; }
};

app::CurveProbe new_curve_probe(const std::optional<records::RightStickCurve>& curve);

// The action a controller button (0 to 5) triggers for this probe.
CalibrationAction probe_pad_action(const app::CurveProbe& probe, std::uint8_t code);

// Advances the probe from the engine's curve-probe status; nothing for an angle session or
// another mapping.
void update_probe_from_status(app::CalibrationSession& session, const EngineSnapshot& snapshot);

ProbeView probe_view(const app::CurveProbe& probe);

// The right-stick curve the probe measured, checked as a profile's curve is.
std::expected<records::RightStickCurve, std::string> probe_curve(
    const app::CalibrationSession& session);

}  // namespace pivora::desktop::calibration
