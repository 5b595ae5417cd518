/*
 * Turns timed camera laps at fixed stick deflections into a right-stick curve. The probe held in
 * the session is the shared state: update_probe_from_status writes the engine's progress and
 * results into it, and probe_view derives sorted speeds, a note and the permission to save from
 * it. Button offers and the final curve both rest on that derived view, so the panel, the
 * controller and the save apply the same conditions. Slot 0, the full deflection, has to be
 * measured first, because the other speeds are percentages of it.
 */
#include "desktop/calibration/probe.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "desktop/calibration/session.h"
#include "engine/stick_response.h"

namespace pivora::desktop::calibration {

namespace {

using Kind = app::LevelResult::Kind;

// A level that did not move counts as done too, so a zero at 25 % does not block saving.
bool required_levels_done(const app::CurveProbe& probe) {
  return std::all_of(probe.results.begin(), probe.results.begin() + kRequiredLevels,
                     [](const app::LevelResult& r) { return r.has_result(); });
}

// After a result, the first required level still to measure becomes the selected one.
void select_first_open_level(app::CurveProbe& probe) {
  // With slots 0 and 1 done this selects slot 2. When the four required slots have results, the
  // selection stays where it is, for example on an optional level.
  for (std::uint8_t slot = 0; slot < kRequiredLevels; ++slot) {
    if (!probe.results[slot].has_result()) {
      probe.level = slot;
      return;
    }
  }
}

std::uint8_t selected_percent(const app::CurveProbe& probe) {
  return PROBE_LEVELS[probe.level];
}
// Each level keeps its own lap choice: index 3 means 10 laps.
std::uint8_t selected_laps(const app::CurveProbe& probe) {
  return LAP_COUNTS[probe.lap_choice[probe.level]];
}

}  // namespace

// The curve is copied, so the probe keeps what the profile held at opening; saving later compares
// the profile with it.
app::CurveProbe new_curve_probe(const std::optional<records::RightStickCurve>& curve) {
  app::CurveProbe probe;
  if (curve) probe.opened_curve = std::make_shared<const records::RightStickCurve>(*curve);
  return probe;
}

CalibrationAction probe_pad_action(const app::CurveProbe& probe, std::uint8_t code) {
  if (probe.pushing()) {
    switch (code) {
      case 0:
        return CalibrationAction::of(ActionCode::mark_start);
      case 4:
        // Full stick cannot be recorded as zero, since its lap time is the reference for the other
        // levels.
        return probe.phase == app::CurveProbe::kWaitingForMark && probe.level != 0
                   ? CalibrationAction::of(ActionCode::record_zero)
                   : CalibrationAction::none();
      case 5:
        return CalibrationAction::of(ActionCode::stop_push);
      default:
        return CalibrationAction::none();
    }
  }
  const bool full_measured = probe.results[0].has_result();
  switch (code) {
    case 0:
      return CalibrationAction::of(ActionCode::start_push);
    case 1:
      // An interrupted probe can still be saved if its stored results suffice.
      return probe_view(probe).can_save ? CalibrationAction::of(ActionCode::save)
                                        : CalibrationAction::none();
    case 2:
      return full_measured ? CalibrationAction::of(ActionCode::previous_level)
                           : CalibrationAction::none();
    case 3:
      return full_measured ? CalibrationAction::of(ActionCode::next_level)
                           : CalibrationAction::none();
    case 4:
      return CalibrationAction::of(ActionCode::switch_laps);
    case 5:
      return CalibrationAction::of(ActionCode::close_window);
    default:
      return CalibrationAction::none();
  }
}

void update_probe_from_status(app::CalibrationSession& session, const EngineSnapshot& snapshot) {
  if (!session.probe || !session_matches_mapping(session, snapshot) ||
      snapshot.status.revision != session.revision) {
    return;
  }
  app::CurveProbe& probe = *session.probe;
  // Finishing sets the phase to idle, so a finished status that is read again is not stored twice.
  if (!probe.pushing()) return;
  const auto& status = snapshot.status.curve_probe;
  if (!status || status->session_id != session.session_id ||
      status->percent != selected_percent(probe)) {
    // The push is gone (or belongs to another level): back to idle, nothing stored.
    probe.phase = app::CurveProbe::kIdle;
    return;
  }
  std::visit(
      [&](const auto& phase) {
        using P = std::decay_t<decltype(phase)>;
        if constexpr (std::is_same_v<P, protocol::CurveProbeWaitingForMark>) {
          probe.phase = app::CurveProbe::kWaitingForMark;
        } else if constexpr (std::is_same_v<P, protocol::CurveProbeTiming>) {
          probe.phase = app::CurveProbe::kTiming;
        } else if constexpr (std::is_same_v<P, protocol::CurveProbeFinished>) {
          if (std::isfinite(phase.seconds) && phase.seconds > 0.0) {
            // The laps and the slot belong to the level just timed, so the division must come
            // before the selection moves: 12 s over 10 laps gives 1.2 s.
            probe.results[probe.level] = {Kind::measured, phase.seconds / selected_laps(probe)};
            probe.phase = app::CurveProbe::kIdle;
            select_first_open_level(probe);
          } else {
            probe.phase = app::CurveProbe::kInterrupted;
          }
        } else {
          probe.phase = app::CurveProbe::kInterrupted;
        }
      },
      status->phase);
}

ProbeView probe_view(const app::CurveProbe& probe) {
  ProbeView view;
  view.level_percent = selected_percent(probe);
  view.laps = selected_laps(probe);
  const app::LevelResult& full = probe.results[0];
  if (full.kind == Kind::measured) {
    const double t_full = full.seconds_per_lap;
    for (std::size_t slot = 0; slot < probe.results.size(); ++slot) {
      const app::LevelResult& r = probe.results[slot];
      if (r.kind == Kind::empty) continue;
      // With 2 s a lap at full stick, a level at 10/3 s gets 100 * 2 / (10/3) = 60 %.
      const double speed = r.kind == Kind::zero ? 0.0 : 100.0 * t_full / r.seconds_per_lap;
      view.point_slots[view.point_count++] = {PROBE_LEVELS[slot], speed};
    }
    // Slots run 100, 25, 50, 75, 10, 90, while the check below and the saved curve need rising
    // levels.
    std::sort(view.point_slots.begin(), view.point_slots.begin() + view.point_count,
              [](const ProbePoint& a, const ProbePoint& b) { return a.level < b.level; });
  }
  const auto points = view.points();
  bool monotonic = true;
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Equal speeds pass. A level faster than full stick fails, because the 100 % point sorts last
    // with speed 100.
    if (points[i - 1].speed > points[i].speed) monotonic = false;
  }
  const bool required = required_levels_done(probe);
  view.can_save = monotonic && required && !probe.pushing();
  // Finished is derived from an idle probe and also needs a result at the selected level; an empty
  // optional level shows as idle although saving is allowed.
  view.phase = monotonic && required && probe.phase == app::CurveProbe::kIdle &&
                       probe.results[probe.level].has_result()
                   ? app::CurveProbe::kFinished
                   : probe.phase;
  if (view.phase == app::CurveProbe::kInterrupted) {
    view.note = kProbeInterruptedNote;
  } else if (!monotonic) {
    view.note = kProbeNotMonotonicNote;
  }
  return view;
}

std::expected<records::RightStickCurve, std::string> probe_curve(
    const app::CalibrationSession& session) {
  if (!session.probe) return std::unexpected(kProbeIncomplete);
  const ProbeView view = probe_view(*session.probe);
  // A running push blocks saving without setting a note, so the incomplete text stands in.
  if (!view.can_save) return std::unexpected(std::string(view.note.value_or(kProbeIncomplete)));
  const records::RightStickCurve base =
      session.probe->opened_curve ? *session.probe->opened_curve : records::RightStickCurve{};
  records::RightStickCurve curve;
  curve.enabled = true;
  curve.linearize_stick = base.linearize_stick;
  curve.bezier_points = base.bezier_points;
  curve.model = records::CurveModel::points;
  curve.points.clear();
  // The origin is not measured, so it is added here; 50 % deflection at 60 % speed then follows as
  // {0.5, 0.6, 1}.
  curve.points.push_back({0.0f, 0.0f, 1.0f});
  for (const ProbePoint& p : view.points()) {
    curve.points.push_back(
        {static_cast<float>(p.level / 100.0), static_cast<float>(p.speed / 100.0), 1.0f});
  }
  if (auto checked = engine::validate_right_stick_curve(curve); !checked) {
    return std::unexpected(checked.error().render());
  }
  return curve;
}

}  // namespace pivora::desktop::calibration
