/*
 * Assembles a complete status record out of the runtime and offers it to the event queue. The
 * stored status is copied first and then partly overwritten with values held by the probe, the
 * display clock, the input, the output and the session's engine, so the copy has to come before
 * any overlay. A part that no branch overwrites keeps its stored value. The periodic route reuses
 * a record handed back by the writer and ignores a refused offer, while the queued route builds a
 * new record and reports the refusal.
 */
#include "host/status_report.h"

#include <algorithm>
#include <cmath>

#include "host/calibration.h"
#include "host/output_ops.h"

namespace pivora::host {

namespace {

// True only when nothing holds the mapping back; one of these conditions is enough to make it
// false.
bool live(const Runtime& rt) {
  return !rt.static_calibration && !rt.status.binding_capture && !rt.awaiting_neutral &&
         !rt.backlog_hold && !rt.probe.running() && !rt.status.ui_navigation;
}

}  // namespace

protocol::Status build_status(Runtime& rt) {
  protocol::Status status;
  build_status_into(rt, status);
  return status;
}

void build_status_into(Runtime& rt, protocol::Status& status) {
  // The motion figures change with every event and tick but are read only here, so the record
  // is filled when a status is made rather than after each event.
  refresh_motion_status(rt);
  // Replaces the whole record, so nothing remains from the status a reused one carried before.
  status = rt.status;
  // The probe record starts out as waiting for a mark, and a phase not named in the switch keeps
  // that value.
  if (rt.probe.phase != ProbePhase::none) {
    protocol::CurveProbeStatus probe{rt.probe.session_id, rt.probe.percent,
                                     protocol::CurveProbeWaitingForMark{}};
    switch (rt.probe.phase) {
      case ProbePhase::timing:
        probe.phase = protocol::CurveProbeTiming{};
        break;
      case ProbePhase::finished:
        probe.phase = protocol::CurveProbeFinished{rt.probe.seconds};
        break;
      case ProbePhase::interrupted:
        probe.phase = protocol::CurveProbeInterrupted{};
        break;
      default:
        break;
    }
    status.curve_probe = std::move(probe);
  } else {
    status.curve_probe.reset();
  }
  status.mouse_display_sync.reset();
  // The field was cleared just above, so without display sync, a running clock or a snapshot the
  // status carries no display figures.
  if (rt.clock.display_sync && rt.display_clock->running()) {
    if (const auto snapshot = display_clock_snapshot(rt.display_clock.get(), rt.now())) {
      const double hz = std::round(static_cast<double>(snapshot->measured_hz));
      protocol::DisplaySyncStatus sync;
      // The comparison is negated so that NaN, like zero and negatives, gives 0. The upper bound
      // comes before the cast because converting a double outside the integer's range is
      // undefined. A measured 143.86 was rounded to 144 above and is sent as 144.
      sync.frame_hz = !(hz > 0.0)          ? 0u
                      : hz >= 4294967295.0 ? 4294967295u
                                           : static_cast<std::uint32_t>(hz);
      sync.reports_per_frame = kDisplaySlots;
      // Held within 30 to 4000: a rate of 0 is reported as 30, and 5000 as 4000.
      sync.fallback_hz =
          std::clamp<std::uint32_t>(display_sync_rate(rt.display_clock.get()), 30, 4000);
      sync.live = snapshot->live;
      sync.vrr = snapshot->variable_refresh;
      status.mouse_display_sync = sync;
    }
  }
  if (rt.input) {
    status.feedback.rumble = rumble_levels(rt);
    status.feedback.active = status.emitting && live(rt);
  }
  status.output_gamepad.reset();
  if (rt.output && rt.session && rt.config && rt.config->emit &&
      rt.config->profile.virtual_gamepad != records::GamepadTarget::none) {
    status.output_gamepad = output_gamepad_status(rt);
  }
  const bool shows_output = status.emitting || status.state == "observing";
  // A running probe makes live() false, yet its preview is still refreshed; the mapping list is
  // not. When something else holds the mapping, both keep the stored values.
  if (shows_output && (live(rt) || rt.probe.running())) {
    if (rt.output) {
      status.output_preview = rt.output->preview();
    } else {
      status.output_preview.reset();
    }
    if (live(rt)) {
      status.mapping =
          rt.session ? rt.session->engine.mapping_status() : std::vector<records::MappingStatus>{};
    }
  }
  // Filters belong to the session's engine, so without a session the list is emptied rather than
  // left at its stored contents.
  if (rt.session) {
    status.motion.filters = rt.session->engine.motion_input().processor.filter_bank().status();
  } else {
    status.motion.filters.clear();
  }
}

void send_status(EventSender& events, const protocol::Status& status) {
  (void)events.try_send(protocol::StatusEvent{std::make_unique<protocol::Status>(status)});
}

void publish_status(Runtime& rt) {
  // The built record moves into the event rather than being copied: the tick loop publishes
  // every 66 ms.
  std::unique_ptr<protocol::Status> box = rt.status_boxes ? rt.status_boxes->take() : nullptr;
  // There is no spare when the runtime has no box store or the writer has not handed a record back
  // yet; a new one is then allocated.
  if (box) {
    build_status_into(rt, *box);
  } else {
    box = std::make_unique<protocol::Status>(build_status(rt));
  }
  (void)rt.events.try_send(protocol::StatusEvent{std::move(box)});
}

std::expected<void, Error> queue_status(Runtime& rt) {
  return queue_event(rt.events,
                     protocol::StatusEvent{std::make_unique<protocol::Status>(build_status(rt))});
}

}  // namespace pivora::host
