/*
 * Runs a calibration session from opening to saving. Opening checks the profile and the engine,
 * arms the engine's calibration controls and then publishes the session in a slot guarded by a
 * lock. Panel and controller work on copies of it: a button code is resolved to an action against
 * a fresh snapshot, ActionRun carries the action out on the copy, and the copy is written back if
 * the same session is still open. Angle sessions adjust one turn value through trial turns or
 * measurements, while curve sessions carry a probe. The session is tied to an engine run,
 * connection, profile and revision, and actions that change the calibration are refused when these
 * no longer match.
 */
#include "desktop/calibration/session.h"

#include <array>
#include <charconv>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "codec/utf8.h"
#include "desktop/app/translations.h"
#include "desktop/calibration/probe.h"
#include "pivora/platform/random.h"

namespace pivora::desktop::calibration {

namespace {

using records::GyroOutput;

// These outputs have no turn value to calibrate, so sessions refuse them.
bool is_passthrough(GyroOutput output) {
  return output == GyroOutput::ds4_imu || output == GyroOutput::dualsense_imu;
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The id ties engine commands and button presses to one panel, so a failed random read gives an
// error and not an id built from zeros.
std::expected<codec::Uuid, std::string> new_session_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (const std::uint32_t status = platform::system_random(bytes); status != 0) {
    return std::unexpected(fmt::format("The system's random generator failed ({})", status));
  }
  return codec::uuid_v4(bytes);
}

// A 32-bit float written as a number alone: an optional sign, digits with an optional point and
// exponent, or inf, infinity and nan in any case.
std::optional<float> parse_float(std::string_view text) {
  // from_chars does not accept a leading plus. After dropping it, "+-5" would read as -5, hence
  // the refusal.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  // from_chars takes "nan(...)"; a plain number reader does not.
  if (text.find('(') != std::string_view::npos) return std::nullopt;
  const char* end = text.data() + text.size();
  float value = 0.0f;
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  // Trailing text such as "12abc" stops the reader early and is refused. An out-of-range number is
  // still consumed whole, so it passes on to the next check.
  if (at != end) return std::nullopt;
  // from_chars leaves the value unchanged here, so the result is chosen by hand. 1e50 becomes
  // infinity, which validate_turn_value then refuses.
  if (ec == std::errc::result_out_of_range) {
    // Out of the float's range: rounded as a correctly rounding reader would, to infinity or 0.
    const bool negative = text.front() == '-';
    const auto e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
    if (tiny) return negative ? -0.0f : 0.0f;
    return negative ? -INFINITY : INFINITY;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Every output other than the right stick takes the mouse branch, so callers first rule out
// passthrough with turn_value_of.
void set_turn_value(records::Gyro& gyro, float value) {
  if (gyro.output == GyroOutput::right_stick) {
    gyro.stick_full_scale_dps = value;
  } else {
    gyro.counts_per_degree = value;
  }
}

// Stricter than session_matches_mapping: it also needs the session's revision, a ready engine that
// is running and emitting, and a device.
bool engine_usable(const app::CalibrationSession& session, const EngineSnapshot& snapshot) {
  const auto& status = snapshot.status;
  return session_matches_mapping(session, snapshot) && status.revision == session.revision &&
         snapshot.engine_ready && status.emitting && status.state == "running" &&
         status.device.has_value();
}

// One action on the working copy; the changes made before a failure stay.
class ActionRun {
 public:
  ActionRun(const app::AppState& state, platform::Shell& app, app::CalibrationSession& session,
            const EngineSnapshot& snapshot)
      : state_(state), app_(app), s_(session), snapshot_(snapshot) {}

  // Probe actions branch off first, then a session with a probe is limited to its own save; the
  // rest of the method can therefore assume an angle session.
  std::expected<void, std::string> run(const CalibrationAction& action,
                                       const std::optional<std::string>& input) {
    const ActionCode code = action.code;
    if (action.is_probe_action()) return probe_action(action);
    if (s_.probe) {
      // A probe session offers only probe actions and its own save.
      if (code == ActionCode::save) return probe_save();
      if (code == ActionCode::none) return {};
      return fail(kMappingChanged);
    }
    // These actions use or leave behind the turn value, so text typed in the panel is taken over
    // before they run. Other actions ignore the input.
    if (code == ActionCode::trial_turn || code == ActionCode::nudge_short ||
        code == ActionCode::nudge_over || code == ActionCode::more_methods ||
        code == ActionCode::save) {
      if (auto ready = ready_for_change(); !ready) return ready;
      if (input) {
        const auto value = parse_float(codec::trim_white_space(*input));
        if (!value) return fail(kInvalidValue);
        if (auto valid = validate_turn_value(s_.output, *value); !valid) return fail(valid.error());
        // The typed value is stored before the action itself, so it survives if, for example, the
        // nudge that follows leaves the range.
        s_.turn_value = *value;
      }
    }
    switch (code) {
      case ActionCode::trial_turn:
        return start_measurement(
            state_.engine->request(protocol::TrialTurn{s_.turn_value, s_.revision}), true);
      case ActionCode::nudge_short:
      case ActionCode::nudge_over:
        return nudge(code == ActionCode::nudge_short);
      case ActionCode::more_methods:
        if (!s_.manual_available) return fail(kManualUnavailable);
        s_.manual_mode = true;
        // ready_for_change has already established that the engine is not measuring, so open flags
        // left at this point are stale.
        s_.measure_open = false;
        s_.trial_open = false;
        return {};
      case ActionCode::back_to_trial:
        // Touches the session alone, so it needs no engine check and works even when the mapping
        // has changed.
        s_.manual_mode = false;
        s_.measurement.reset();
        return {};
      case ActionCode::begin_measure: {
        if (auto ready = ready_for_change(); !ready) return ready;
        auto sent =
            state_.engine->send(protocol::BeginMeasure{action.axis, s_.turn_value, s_.revision});
        // A failed send goes through the same failure path as a trial turn, so the engine is asked
        // to end whatever may have begun.
        if (!sent) return start_measurement(std::unexpected(std::move(sent.error())), false);
        // An empty measurement stands for a successful start, as there is no result yet.
        return start_measurement(std::optional<records::GameAngleMeasurement>{}, false);
      }
      case ActionCode::end_measure:
      case ActionCode::cancel_measure:
        return end_measurement(code == ActionCode::end_measure);
      case ActionCode::save:
        return angle_save();
      default:
        return {};
    }
  }

 private:
  // A saved session is closed to further changes as well: save_result makes this fail just as a
  // running measurement does.
  std::expected<void, std::string> ready_for_change() const {
    if (auto problem = calibration_session_problem(s_, snapshot_)) return fail(*problem);
    if (snapshot_.status.motion.measuring || s_.save_result) return fail(kEndMeasurementFirst);
    return {};
  }

  // A started trial turn or measurement; a failed start is ended again in the engine, and the
  // session keeps the measurement open when even that failed.
  std::expected<void, std::string> start_measurement(const engine_client::ReplyOutcome& started,
                                                     bool trial) {
    if (started) {
      s_.measure_open = true;
      s_.trial_open = trial;
      s_.measurement.reset();
      return {};
    }
    // The start may have failed after the engine acted on it. If ending succeeds, both flags are
    // cleared, otherwise both are set.
    const bool ended = state_.engine->request(protocol::EndMeasure{s_.revision}).has_value();
    s_.measure_open = !ended;
    // This holds for a plain measurement too; pad_button_action tests the trial flag first, so
    // button 0 then offers to cancel.
    s_.trial_open = !ended;
    // The caller gets the reason the start failed, whether or not the ending worked.
    return fail(started.error());
  }

  std::expected<void, std::string> nudge(bool short_turn) {
    // A short turn needs more counts per degree, or a lower assumed full-stick speed.
    const bool mouse = s_.output == GyroOutput::mouse;
    // Equal flags mean up. Mouse and short are both true, giving more counts per degree; stick and
    // short differ, giving a lower full-stick speed; stick and over are both false, giving a
    // higher one.
    const float factor = short_turn == mouse ? kNudgeUp : kNudgeDown;
    const float next = s_.turn_value * factor;
    // A result outside the range leaves the working value as it was.
    if (auto valid = validate_turn_value(s_.output, next); !valid) return fail(valid.error());
    s_.turn_value = next;
    return {};
  }

  std::expected<void, std::string> end_measurement(bool end) {
    std::optional<records::GameAngleMeasurement> measured;
    // The engine is asked only while the session still fits it. Otherwise the measurement is
    // closed locally, and ending it reports an interruption.
    if (s_.measure_open && session_matches_mapping(s_, snapshot_) &&
        snapshot_.status.revision == s_.revision) {
      auto reply = state_.engine->request(protocol::EndMeasure{s_.revision});
      // The open flags are still set here, so the user can try ending again.
      if (!reply) return std::unexpected(std::move(reply.error()));
      measured = std::move(*reply);
    }
    s_.measure_open = false;
    s_.trial_open = false;
    // Cancelling throws the reply away even if the engine returned a measurement.
    s_.measurement = end ? measured : std::nullopt;
    if (!end) return {};
    if (!measured) return fail(kMeasurementInterrupted);
    // The profile is read again for its current gyro settings. Nothing is written to it here; a
    // usable result goes into the session's working value.
    auto entry = state_.load_profile(s_.profile_id);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (is_passthrough(entry->profile.gyro.output)) return fail(kPassthrough);
    auto finished = finish_turn_measurement(s_, *measured, entry->profile.gyro);
    if (!finished) return std::unexpected(std::move(finished.error()));
    return {};
  }

  std::expected<void, std::string> angle_save() {
    if (auto problem = calibration_session_problem(s_, snapshot_)) return fail(*problem);
    auto entry = state_.load_profile(s_.profile_id);
    if (!entry) return std::unexpected(std::move(entry.error()));
    records::Gyro& gyro = entry->profile.gyro;
    if (gyro.output != s_.output) return fail(kMappingChanged);
    const auto current = turn_value_of(gyro);
    if (!current) return fail(kPassthrough);
    // Changed elsewhere since the session opened: the calibration no longer fits it.
    if (*current != s_.opened_turn_value) return fail(kMappingChanged);
    // Opening accepts the profile's value without a range check, so an untouched value is tested
    // here for the first time.
    if (auto valid = validate_turn_value(s_.output, s_.turn_value); !valid) {
      return fail(valid.error());
    }
    set_turn_value(gyro, s_.turn_value);
    return save_profile(*entry);
  }

  std::expected<void, std::string> probe_save() {
    if (auto problem = calibration_session_problem(s_, snapshot_)) return fail(*problem);
    auto entry = state_.load_profile(s_.profile_id);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (s_.save_result) return fail(kMappingChanged);
    const auto& now = entry->profile.gyro.right_stick_curve;
    const auto& opened = s_.probe->opened_curve;
    // Two absent curves count as unchanged; a curve on one side alone counts as a change, as do
    // two that differ.
    const bool same = now ? opened && *now == *opened : !opened;
    if (!same) return fail(kMappingChanged);
    // The curve is built and checked before the loaded profile is altered, so a refusal writes
    // nothing.
    auto curve = probe_curve(s_);
    if (!curve) return std::unexpected(std::move(curve.error()));
    entry->profile.gyro.right_stick_curve = std::move(*curve);
    return save_profile(*entry);
  }

  // The common end of both saves: write and re-apply, announce, and keep the engine's
  // calibration controls with the panel after a reload made a new revision.
  std::expected<void, std::string> save_profile(const ProfileEntry& entry) {
    auto reply = state_.save_profile_checked(entry);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // From here on the session counts as saved: further changes are refused and the controller
    // offers nothing but closing the panel.
    s_.save_result = app::SaveResult{reply->warning, reply->applied};
    s_.measure_open = false;
    s_.trial_open = false;
    s_.measurement.reset();
    // The profile is already written, so a failed announcement is logged and does not turn the
    // save into a failure.
    if (auto emitted = game_calibration::emit_game_calibration_saved(app_, *reply); !emitted) {
      state_.engine->push_log(emitted.error());
    }
    if (!reply->applied) return {};
    // The snapshot held by this object dates from before the save, so the new revision has to be
    // read afresh.
    const EngineSnapshot after = state_.engine->snapshot();
    if (!session_matches_mapping(s_, after) || after.status.revision == s_.revision) return {};
    const std::uint64_t revision = after.status.revision;
    // The session moves to the new revision only after the engine has accepted the controls for
    // it. On failure the error is returned, but save_result stays set.
    if (auto armed = arm_calibration_controls(s_, state_, revision, true); !armed) return armed;
    s_.revision = revision;
    return {};
  }

  std::expected<void, std::string> probe_action(const CalibrationAction& action) {
    if (auto problem = calibration_session_problem(s_, snapshot_)) return fail(*problem);
    if (s_.save_result || !s_.probe) return fail(kMappingChanged);
    app::CurveProbe& probe = *s_.probe;
    bool offered = false;
    // An action is valid if some button would trigger it in the probe's present state, so panel
    // and controller follow one set of rules.
    for (std::uint8_t code = 0; code < kPadButtonCount && !offered; ++code) {
      offered = probe_pad_action(probe, code) == action;
    }
    // An action that came too late, such as a stop after the push has ended, is dropped without an
    // error.
    if (!offered) return {};
    const auto cancel = [&] {
      return state_.engine->send(protocol::CancelCurveProbe{s_.session_id});
    };
    switch (action.code) {
      case ActionCode::start_push: {
        auto started = state_.engine->send(
            protocol::StartCurveProbe{s_.session_id, s_.revision, PROBE_LEVELS[probe.level]});
        if (!started) {
          // The engine must not keep a push the probe does not know of.
          (void)cancel();
          return std::unexpected(std::move(started.error()));
        }
        // update_probe_from_status ignores a probe that is not pushing, so the phase must be set
        // here for the engine's progress to be followed.
        probe.phase = app::CurveProbe::kWaitingForMark;
        return {};
      }
      case ActionCode::mark_start:
        // The phase is left alone; it changes when the engine's next status reports the timing.
        return state_.engine->send(protocol::MarkCurveProbe{s_.session_id});
      case ActionCode::stop_push:
      case ActionCode::record_zero: {
        // Cancelling comes first: if it fails, the probe keeps its phase and results and goes on
        // following the push.
        if (auto cancelled = cancel(); !cancelled) return cancelled;
        probe.phase = app::CurveProbe::kIdle;
        if (action.code == ActionCode::record_zero) {
          probe.results[probe.level] = {app::LevelResult::Kind::zero, 0.0};
          // The same rule as after a timed result: the first required level without a result is
          // selected next.
          for (std::uint8_t slot = 0; slot < kRequiredLevels; ++slot) {
            if (!probe.results[slot].has_result()) {
              probe.level = slot;
              break;
            }
          }
        }
        return {};
      }
      case ActionCode::switch_laps:
        // The choice wraps round, so 20 laps at index 4 is followed by 1 lap at index 0.
        probe.lap_choice[probe.level] =
            static_cast<std::uint8_t>((probe.lap_choice[probe.level] + 1) % LAP_COUNTS.size());
        return {};
      case ActionCode::previous_level:
      case ActionCode::next_level: {
        bool all = true;
        for (std::size_t slot = 0; slot < kRequiredLevels; ++slot) {
          all = all && probe.results[slot].has_result();
        }
        // The two optional slots join the cycle once the four required ones have results.
        const unsigned n = all ? 6 : 4;
        // Adding n - 1 is one step back without going below zero: from slot 0 of four, (0 + 3) % 4
        // is slot 3.
        const unsigned step = action.code == ActionCode::next_level ? 1 : n - 1;
        probe.level = static_cast<std::uint8_t>((probe.level + step) % n);
        // Changing the level also clears an interruption and with it the note.
        probe.phase = app::CurveProbe::kIdle;
        return {};
      }
      default:
        return {};
    }
  }

  const app::AppState& state_;
  platform::Shell& app_;
  app::CalibrationSession& s_;
  const EngineSnapshot& snapshot_;
};

}  // namespace

std::expected<OpenedSession, std::string> open_calibration_session(const app::AppState& state,
                                                                   std::string_view profile_id,
                                                                   bool curve_mode) {
  // Held to the end, so two openings under this lock cannot both find the slot empty and then both
  // fill it.
  std::lock_guard control(*state.control_lock);
  if (app::calibration_session_open(state)) return fail(kOpeningOrClosing);
  auto entry = state.load_profile(profile_id);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const records::Profile& profile = entry->profile;
  const records::Gyro& gyro = profile.gyro;

  // A curve session does not adjust this value, but the session still carries one; an angle
  // session replaces it with the value for its output.
  float turn_value = gyro.stick_full_scale_dps;
  if (!curve_mode) {
    const auto value = turn_value_of(gyro);
    if (!value) return fail(kPassthrough);
    turn_value = *value;
    const auto& flick = gyro.motion.flick;
    // With the gyro off, an angle session still opens if flick runs standalone and either flick or
    // its stick aim is on.
    if (!gyro.enabled && !(flick.standalone && (flick.enabled || flick.stick_aim))) {
      return fail(kEnableMotionFirst);
    }
  }

  // The language is read before the engine state: saves and library edits take the settings
  // lock first and read the engine state under it, so the other order could deadlock.
  bool english = false;
  {
    std::lock_guard settings(state.settings->lock);
    english = state.settings->value.language == Language::en;
  }
  const EngineSnapshot snapshot = state.engine->snapshot();
  const auto& status = snapshot.status;

  if (curve_mode) {
    // The probe moves the virtual stick, so a connected virtual pad of the kind the profile names
    // must exist.
    const auto& pad = status.output_gamepad;
    if (profile.virtual_gamepad == records::GamepadTarget::none || !pad || !pad->connected ||
        pad->target != profile.virtual_gamepad) {
      return fail(kVirtualPadFirst);
    }
  }

  auto id = new_session_id();
  if (!id) return std::unexpected(std::move(id.error()));
  app::CalibrationSession session;
  session.session_id = *id;
  if (curve_mode) session.probe = new_curve_probe(gyro.right_stick_curve);
  session.profile_id = entry->id;
  session.profile_name = profile.name;
  session.revision = status.revision;
  session.reconnects = status.reconnects;
  session.restart_count = snapshot.restart_count;
  // Both start equal: the working value changes during calibration, while the opened one lets the
  // save detect a change made elsewhere.
  session.opened_turn_value = turn_value;
  session.turn_value = turn_value;
  session.turn_stick = gyro.motion.flick.stick;
  session.english = english;
  // A probe works on the right stick whatever the profile's gyro output is.
  session.output = curve_mode ? GyroOutput::right_stick : gyro.output;
  session.manual_available = gyro.enabled && gyro.motion.mode == records::MotionMode::pointer &&
                             status.device && status.device->gyro;

  // The session was just filled from this snapshot, so the run, connection and revision match;
  // what can fail is that the engine runs another profile, is not running, or has a layer or
  // binding capture active.
  if (auto problem = calibration_session_problem(session, snapshot)) return fail(*problem);
  if (status.motion.measuring) return fail(kEndMeasurementFirst);

  // Arming comes before publishing, so a session in the slot has had its controls accepted. After
  // a failure they are switched off again in case the request took effect.
  if (auto armed = arm_calibration_controls(session, state, session.revision, true); !armed) {
    (void)arm_calibration_controls(session, state, session.revision, false);
    return std::unexpected(std::move(armed.error()));
  }
  // Taken now because the session is moved into the slot below.
  const OpenedSession opened{session.session_id, english};
  {
    std::lock_guard lock(state.calibration_session->lock);
    state.calibration_session->value =
        std::make_shared<app::CalibrationSession>(std::move(session));
  }
  return opened;
}

game_calibration::WindowResult await_window_attach(
    std::future<game_calibration::WindowResult> attached) {
  // Calling get on a future without shared state is undefined, so this is tested first.
  if (!attached.valid()) return fail(kClosedChannel);
  try {
    return attached.get();
  } catch (const std::future_error&) {
    // The UI thread dropped its end without an answer.
    return fail(kClosedChannel);
  }
}

// Returns a copy made under the lock, so the caller can read it without holding the lock.
std::expected<app::CalibrationSession, std::string> calibration_session_status(SessionSlot& slot) {
  std::lock_guard lock(slot.lock);
  if (!slot.value) return fail(kWindowClosed);
  return *slot.value;
}

std::expected<app::CalibrationSession, std::string> calibration_session_snapshot(
    SessionSlot& slot, const EngineSnapshot& snapshot) {
  std::lock_guard lock(slot.lock);
  if (!slot.value) return fail(kWindowClosed);
  // Updating and copying happen under one lock, so the copy includes the progress just stored.
  update_probe_from_status(*slot.value, snapshot);
  return *slot.value;
}

// The revision is left out on purpose of this comparison: save_profile needs a match that survives
// a reload, and other callers compare the revision themselves.
bool session_matches_mapping(const app::CalibrationSession& session,
                             const EngineSnapshot& snapshot) {
  const auto& status = snapshot.status;
  return snapshot.restart_count == session.restart_count &&
         status.reconnects == session.reconnects && status.profile_id &&
         *status.profile_id == session.profile_id;
}

std::optional<std::string_view> calibration_session_problem(const app::CalibrationSession& session,
                                                            const EngineSnapshot& snapshot) {
  // A changed mapping is reported before a held layer, since releasing the layer would not help in
  // that case.
  if (!engine_usable(session, snapshot) || snapshot.status.binding_capture) {
    return std::string_view(kMappingChanged);
  }
  if (!snapshot.status.active_layers.empty()) return std::string_view(kReleaseLayer);
  return std::nullopt;
}

CalibrationAction pad_button_action(const app::CalibrationSession& session,
                                    const EngineSnapshot& snapshot, std::uint8_t code) {
  using A = CalibrationAction;
  if (code >= kPadButtonCount || !engine_usable(session, snapshot)) return A::none();
  // After a save the confirm and close buttons both close the panel, so pressing save twice does
  // no harm to the result.
  if (session.save_result) {
    return code == 1 || code == 5 ? A::of(ActionCode::close_window) : A::none();
  }
  // The engine is known to be usable here, so what remains is a binding capture or an active
  // layer; closing stays possible.
  if (calibration_session_problem(session, snapshot)) {
    return code == 5 ? A::of(ActionCode::close_window) : A::none();
  }
  if (snapshot.status.motion.measuring) {
    if (code == 0) {
      // A trial turn gives no result to keep, so button 0 cancels it, whereas a measurement is
      // ended and evaluated. If the engine is measuring without either flag, the buttons do
      // nothing.
      if (session.trial_open) return A::of(ActionCode::cancel_measure);
      if (session.measure_open) return A::of(ActionCode::end_measure);
      return A::none();
    }
    if (code == 5 && session.measure_open) return A::of(ActionCode::cancel_measure);
    return A::none();
  }
  if (session.probe) return probe_pad_action(*session.probe, code);
  if (!session.manual_mode) {
    switch (code) {
      case 0:
        return A::of(ActionCode::trial_turn);
      case 1:
        return A::of(ActionCode::save);
      case 2:
        return A::of(ActionCode::nudge_short);
      case 3:
        return A::of(ActionCode::nudge_over);
      case 4:
        return session.manual_available ? A::of(ActionCode::more_methods) : A::none();
      default:
        return A::of(ActionCode::close_window);
    }
  }
  switch (code) {
    case 0:
      return A::begin_measure("yaw");
    case 4:
      return A::begin_measure("pitch");
    case 5:
      return A::of(ActionCode::back_to_trial);
    default:
      return A::none();
  }
}

CalibrationAction resolve_pad_action(const EngineSnapshot& snapshot, SessionSlot& slot,
                                     const codec::Uuid& panel_session, std::uint8_t code) {
  auto session = calibration_session_snapshot(slot, snapshot);
  // A press from a panel whose session has been replaced must not act on the new one.
  if (!session || session->session_id != panel_session) return CalibrationAction::none();
  return pad_button_action(*session, snapshot, code);
}

std::expected<void, std::string_view> validate_turn_value(GyroOutput output, float value) {
  switch (output) {
    case GyroOutput::right_stick:
      // Both limits are allowed. The negated form also refuses NaN, for which each comparison is
      // false.
      if (!(value >= 30.0f && value <= 1440.0f)) return std::unexpected(kStickSpeedRange);
      return {};
    case GyroOutput::mouse:
      if (!(std::isfinite(value) && value > 0.0f && value <= 10000.0f)) {
        return std::unexpected(kMouseRatioRange);
      }
      return {};
    default:
      return std::unexpected(kPassthrough);
  }
}

std::expected<Verdict, std::string_view> measurement_verdict(
    const records::GameAngleMeasurement& m) {
  if (m.error) return std::unexpected(std::string_view(*m.error));
  // The game view is taken to have turned half a circle for pitch and a full one for yaw; another
  // axis has no target.
  float target = 0.0f;
  if (m.axis == "pitch") {
    target = 180.0f;
  } else if (m.axis == "yaw") {
    target = 360.0f;
  } else {
    return std::unexpected(kMeasurementFirst);
  }
  // The direction of the turn does not matter, so -350 degrees counts as 350. Less than one
  // degree, or a value that is not finite, is refused.
  const float d = std::fabs(m.degrees);
  if (!std::isfinite(d) || d < 1.0f || !std::isfinite(std::fabs(m.peak))) {
    return std::unexpected(kTooLittleTurn);
  }
  // A peak of exactly 1 passes, and mouse output has no such limit.
  if (m.peak > 1.0f && m.output == GyroOutput::right_stick) return std::unexpected(kOverFullStick);
  return Verdict{d, target};
}

std::expected<void, std::string_view> apply_angle_measurement(
    records::Gyro& gyro, const records::GameAngleMeasurement& m) {
  const auto verdict = measurement_verdict(m);
  if (!verdict) return std::unexpected(verdict.error());
  if (gyro.output != m.output) return std::unexpected(kMappingChanged);
  const auto current = turn_value_of(gyro);
  if (!current) return std::unexpected(kPassthrough);
  // The correction multiplies the scale the measurement ran with, so it would be wrong on top of
  // another value.
  if (*current != m.scale) return std::unexpected(kMappingChanged);
  const float d = verdict->controller_degrees;
  const float target = verdict->target_degrees;
  // The game turned the target while the controller turned d.
  if (gyro.output == GyroOutput::mouse) {
    // If the controller turned 180 degrees for 360 in the game, 10 counts per degree become 180 /
    // 360 * 10 = 5.
    gyro.counts_per_degree = (d / target) * *current;
  } else {
    // The ratio is inverted, because a higher assumed full-stick speed deflects the stick less:
    // 300 with the same turn becomes 360 / 180 * 300 = 600.
    gyro.stick_full_scale_dps = (target / d) * *current;
  }
  return {};
}

// An empty result is how the callers recognize an output that cannot be calibrated.
std::optional<float> turn_value_of(const records::Gyro& gyro) {
  switch (gyro.output) {
    case GyroOutput::mouse:
      return gyro.counts_per_degree;
    case GyroOutput::right_stick:
      return gyro.stick_full_scale_dps;
    default:
      return std::nullopt;
  }
}

std::expected<float, std::string> finish_turn_measurement(
    app::CalibrationSession& session, const records::GameAngleMeasurement& measurement,
    const records::Gyro& profile_gyro) {
  // Stored first, so a measurement that is refused below stays in the session; success clears it
  // at the end.
  session.measurement = measurement;
  // Works on a copy, so the caller's profile settings are not changed.
  records::Gyro gyro = profile_gyro;
  if (!turn_value_of(gyro)) return fail(kPassthrough);
  // The measurement ran with its own scale, which the working value may have moved away from
  // the stored profile's.
  set_turn_value(gyro, measurement.scale);
  if (auto applied = apply_angle_measurement(gyro, measurement); !applied) {
    return fail(applied.error());
  }
  const float value = *turn_value_of(gyro);
  // A valid measurement can still lead out of range: 1000 doubled to 2000 exceeds the stick's
  // 1440, and the working value is then kept.
  if (auto valid = validate_turn_value(gyro.output, value); !valid) return fail(valid.error());
  session.turn_value = value;
  // Success returns the panel to the trial view, where the new value can be tried.
  session.manual_mode = false;
  session.measurement.reset();
  return value;
}

// Text without an exact translation is returned as it is.
std::string_view translate_text(bool english, std::string_view text) {
  if (!english) return text;
  return app::translate_exact(text).value_or(text);
}

std::expected<void, std::string> arm_calibration_controls(const app::CalibrationSession& session,
                                                          const app::AppState& state,
                                                          std::uint64_t revision, bool active) {
  auto reply =
      state.engine->request(protocol::SetCalibrationControls{session.session_id, revision, active});
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

std::optional<std::string> run_calibration_action(const app::AppState& state, platform::Shell& app,
                                                  app::CalibrationSession session,
                                                  const EngineSnapshot& snapshot,
                                                  const CalibrationAction& action,
                                                  const std::optional<std::string>& input) {
  // The session came in by value, so engine requests run on a copy without holding the slot's
  // lock, which is taken below just for writing back.
  auto done = ActionRun(state, app, session, snapshot).run(action, input);
  std::optional<std::string> failure;
  if (!done) failure = std::move(done.error());
  std::lock_guard lock(state.calibration_session->lock);
  auto& stored = state.calibration_session->value;
  // A panel closed meanwhile: the copy is dropped, nothing is revived.
  if (stored && stored->session_id == session.session_id) {
    // Success clears an earlier notice. After a failure the copy is still stored, because steps
    // done before it, such as a cleared measurement, must not be lost.
    session.notice = failure;
    *stored = std::move(session);
  }
  return failure;
}

}  // namespace pivora::desktop::calibration
