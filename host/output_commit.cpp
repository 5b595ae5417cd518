// Between the engine's output and the outside world: each frame committed to the output stage
// inside the guardian's leases, the output side taken down, and the game's feedback passed on
// to the physical controller (or silenced).
#include <algorithm>
#include <cmath>

#include "host/commands.h"
#include "host/output_ops.h"
#include "host/session.h"
#include "pivora/platform/processes.h"

namespace pivora::host {

namespace {

// The held names of a frame (sorted, without duplicates) compared with a lease's set, without
// building anything.
bool same_held(const std::vector<std::string>& frame, const std::set<std::string>& lease) {
  return std::ranges::equal(frame, lease);
}

engine::FeedbackRelaySettings feedback_settings(const Runtime& rt) {
  engine::FeedbackRelaySettings settings;
  if (rt.session) {
    const auto& feedback = rt.session->engine.profile().feedback;
    settings.gain = feedback.rumble_gain;
    settings.rumble = feedback.rumble_enabled;
    settings.light = feedback.lightbar_enabled;
  }
  return settings;
}

// The status's "feedback" from the relay's state (the haptics entry is the worker's own).
void copy_feedback_status(const engine::FeedbackRelayState& state,
                          protocol::FeedbackStatus& status) {
  status.active = state.relay_on;
  status.awaiting_new_command = state.fresh_idle;
  status.rumble = {state.last_rumble.strong, state.last_rumble.weak};
  if (state.last_light.kind == 1) {
    status.lightbar =
        std::array<float, 3>{state.last_light.r, state.last_light.g, state.last_light.b};
  } else {
    status.lightbar.reset();
  }
  status.forwarded = state.send_count;
}

// The game's feedback as the relay reads it. A report counts as a new command when anything in
// it changed, so that feedback held back while forwarding was off is not replayed until the game
// sends something new.
engine::FeedbackReport game_report(Runtime& rt, const PadFeedback& feedback) {
  if (!rt.last_game_feedback || *rt.last_game_feedback != feedback) {
    ++rt.game_feedback_serial;
    rt.last_game_feedback = feedback;
  }
  engine::FeedbackReport report;
  report.report_id = rt.game_feedback_serial;
  report.rumble = {feedback.strong, feedback.weak};
  if (feedback.light) {
    report.light = {1, feedback.light->r, feedback.light->g, feedback.light->b};
  }
  return report;
}

engine::TriggerEffect trigger_of(const std::array<std::uint8_t, 11>& blob) {
  engine::TriggerEffect effect;
  effect.kind = 1;
  effect.mode = blob[0];
  std::copy(blob.begin() + 1, blob.end(), effect.params.begin());
  return effect;
}

std::uint8_t scaled_motor(std::uint32_t level, float gain) {
  const float scaled = static_cast<float>(level & 0xFF) * gain;
  return static_cast<std::uint8_t>(std::lround(std::clamp(scaled, 0.0f, 255.0f)));
}

// Copies a haptic worker's status into the feedback status; a worker that failed faults the
// session (which may drop the worker). Returns whether it failed.
bool check_haptic_status(Runtime& rt, const haptics::HapticWorker& worker) {
  rt.status.feedback.haptics = worker.status();
  if (!rt.status.feedback.haptics->error) return false;
  fault_session(rt, "Haptic output failed: " + *rt.status.feedback.haptics->error);
  return true;
}

// The physical DualSense takes the game's feedback as effects; an error faults the session.
void relay_dualsense_effect(Runtime& rt, const PadFeedback& game, const engine::PadFeedback& mixed,
                            bool allowed) {
  static const DualSenseOutput kNothing;
  const records::FeedbackConfig feedback =
      rt.session ? rt.session->engine.profile().feedback : records::FeedbackConfig{};
  DualSenseEffectPlan plan =
      plan_dualsense_effect(game.dualsense ? *game.dualsense : kNothing, mixed.light, feedback);
  // While nothing may flow the pair carries data (nothing requested), so that a trigger effect
  // still running is switched off.
  if (!allowed) plan.triggers = {};
  if (auto sent = engine::send_dualsense_effect(
          *rt.dualsense_relay, allowed, plan.triggers, plan.rumble, plan.lightbar,
          plan.speaker_test_request, feedback.audio_haptics_gain);
      !sent) {
    fault_session(rt, sent.error().render());
    return;
  }
  // Its Bluetooth haptics are set as a haptic worker is (the effect call switched them off when
  // feedback stopped flowing), silent while legacy rumble runs.
  if (haptics::HapticWorker* worker = rt.dualsense_relay->bt_haptics()) {
    if (allowed) {
      const bool rumbling = rt.dualsense_relay->last_rumble().packed() != 0;
      worker->apply_settings(feedback.dualsense_bt_haptics,
                             rumbling ? 0.0f : feedback.audio_haptics_gain, {0.0f, 0.0f});
    }
    (void)check_haptic_status(rt, *worker);
  }
}

}  // namespace

DualSenseEffectPlan plan_dualsense_effect(const DualSenseOutput& game,
                                          const std::optional<engine::PadFeedback::Light>& light,
                                          const records::FeedbackConfig& feedback) {
  DualSenseEffectPlan plan;
  // A pair whose right entry has no data is not looked at: a game that set only the left
  // trigger leaves the right one as it is rather than losing the left one.
  if (!feedback.dualsense_triggers || (!game.right_trigger && !game.left_trigger)) {
    plan.triggers.right.kind = 2;
  } else {
    if (game.right_trigger) plan.triggers.right = trigger_of(*game.right_trigger);
    if (game.left_trigger) {
      plan.triggers.left = trigger_of(*game.left_trigger);
    } else {
      plan.triggers.left.kind = 2;
    }
  }
  if (feedback.rumble_enabled) {
    const float gain = std::isfinite(feedback.rumble_gain) ? feedback.rumble_gain : 0.0f;
    plan.rumble.reserve(game.rumble.size());
    for (const std::uint32_t command : game.rumble) {
      plan.rumble.push_back({static_cast<std::uint16_t>(command & 0xFFFF),
                             scaled_motor(command >> 16, gain), scaled_motor(command >> 24, gain)});
    }
  }
  if (light) plan.lightbar = {true, light->r, light->g, light->b};
  plan.speaker_test_request = feedback.dualsense_speaker ? game.host_request : 0;
  return plan;
}

std::expected<void, Error> commit_output_frame_in_full(Runtime& rt,
                                                       const engine::OutputFrame& output) {
  // The frame goes out as given, unless retired sessions add what they still hold: then a copy
  // of it with their outputs does.
  const engine::OutputFrame* committed = &output;
  if (!rt.retired_sessions.empty()) {
    if (&output != &rt.frame_copy) rt.frame_copy = output;
    for (const auto& retired : rt.retired_sessions) {
      engine::retired_held_outputs(retired, rt.frame_copy);
    }
    committed = &rt.frame_copy;
  }
  const engine::OutputFrame& frame = *committed;
  if (rt.guardian && !same_held(frame.held_outputs, rt.guardian->held())) {
    std::set<std::string> both = rt.guardian->held();
    both.insert(frame.held_outputs.begin(), frame.held_outputs.end());
    if (auto leased = lease_if_changed(*rt.guardian, both, rt.now()); !leased) return leased;
  }
  if (rt.output) {
    if (auto applied = rt.output->apply_frame(frame); !applied) return applied;
  }
  if (rt.guardian && !same_held(frame.held_outputs, rt.guardian->held())) {
    std::set<std::string> exact(frame.held_outputs.begin(), frame.held_outputs.end());
    if (auto leased = send_lease(*rt.guardian, std::move(exact), rt.now()); !leased) return leased;
  }
  return {};
}

std::expected<void, Error> shutdown_outputs(Runtime& rt, bool drop_relay) {
  if (rt.clock.display_sync) {
    rt.clock.display_sync = false;
    configure_display_clock(*rt.display_clock, kDisplaySlots, kDisplayPhase, kDisplayModeStop);
  }
  if (drop_relay) {
    // Dropped before anything else: its workers end and the status forgets them.
    rt.dualsense_relay.reset();
  }
  auto released = release_all_outputs(rt);
  auto result =
      combine_shutdown_errors(std::move(released), restore_physical_feedback(rt), drop_relay);
  // Dropping the stage releases whatever it still holds; dropping the link closes the
  // guardian's pipe, and the guardian lets go of whatever its last lease named.
  rt.output.reset();
  rt.guardian.reset();
  rt.status.emitting = false;
  rt.status.output_backend.reset();
  return result;
}

std::expected<void, Error> combine_shutdown_errors(std::expected<void, Error> released,
                                                   const std::expected<void, Error>& restored,
                                                   bool drop_relay) {
  if (drop_relay || restored) return released;
  if (released) return restored;
  return std::unexpected(
      Error(released.error().message + "; haptic cleanup failed: " + restored.error().message));
}

std::expected<void, Error> reset_feedback(Runtime& rt) {
  if (rt.dualsense_feedback) {
    (void)engine::take_fresh_dualsense_feedback(*rt.dualsense_feedback, false);
  }
  if (rt.haptic_worker) rt.haptic_worker->disable();
  if (rt.dualsense_relay) {
    if (haptics::HapticWorker* worker = rt.dualsense_relay->bt_haptics()) worker->disable();
  }
  const auto& before = rt.feedback_state;
  const bool sent_before = before.last_rumble.strong != 0.0f || before.last_rumble.weak != 0.0f ||
                           before.last_light.kind != 0;
  if (rt.output) (void)rt.output->sink().poll_feedback();
  rt.feedback_state = engine::FeedbackRelayState{};
  rt.feedback_state.previous_settings = feedback_settings(rt);
  auto haptics = std::move(rt.status.feedback.haptics);
  rt.status.feedback = protocol::FeedbackStatus{};
  rt.status.feedback.haptics = std::move(haptics);
  // A physical DualSense taking effects is silenced through them instead.
  if (rt.dualsense_relay) return engine::release_dualsense_feedback(*rt.dualsense_relay);
  if (rt.input && sent_before) rt.input->stop_rumble();
  return {};
}

bool feedback_forwarding_allowed(const Runtime& rt) {
  return rt.session && rt.config && rt.config->emit &&
         rt.config->profile.virtual_gamepad != records::GamepadTarget::none && rt.status.emitting &&
         !rt.status.ui_navigation && !rt.probe.running() && !rt.measurement_interrupted &&
         !rt.backlog_hold && !rt.status.binding_capture && !rt.static_calibration;
}

void relay_feedback(Runtime& rt) {
  const bool allowed = feedback_forwarding_allowed(rt);
  if (!rt.output) return;
  const auto feedback = rt.output->sink().poll_feedback();
  if (!feedback) return;
  const auto report = game_report(rt, *feedback);
  const auto settings = feedback_settings(rt);
  const std::uint64_t now_ms = rt.input ? rt.input->sdl_ticks_ns() / 1'000'000 : 0;
  // The haptics a game plays on the virtual DualSense raise the rumble it asked for.
  engine::RumblePair haptics;
  if (rt.dualsense_feedback) {
    const auto [left, right] =
        engine::take_fresh_dualsense_feedback(*rt.dualsense_feedback, allowed && settings.rumble);
    haptics = {left, right};
  }
  const engine::PadFeedback out =
      engine::step_feedback_relay(rt.feedback_state, report, settings, allowed, now_ms, haptics);
  copy_feedback_status(rt.feedback_state, rt.status.feedback);
  if (rt.dualsense_relay) {
    // The controller's rumble and light go with its effects, not through the plain path.
    relay_dualsense_effect(rt, *feedback, out, allowed);
    return;
  }
  if (rt.haptic_worker) {
    const bool wanted = rt.session && rt.session->engine.profile().feedback.audio_haptics_enabled;
    const float gain = rt.session ? rt.session->engine.profile().feedback.audio_haptics_gain : 1.0f;
    rt.haptic_worker->apply_settings(allowed && wanted, gain, rt.status.feedback.rumble);
    if (check_haptic_status(rt, *rt.haptic_worker)) return;
  }
  if (rt.input) rt.input->apply_feedback(out);
}

// --- the guardian --------------------------------------------------------------------------

std::expected<void, Error> ensure_guardian(Runtime& rt) {
  if (rt.guardian) return {};
  auto link = rt.env.guardian_program ? spawn_guardian(*rt.env.guardian_program, *rt.env.clock,
                                                       rt.env.guardian_ready_timeout)
                                      : spawn_guardian(*rt.env.clock);
  if (!link) return std::unexpected(std::move(link.error()));
  rt.guardian.emplace(std::move(*link));
  return {};
}

std::expected<void, Error> refresh_guardian_lease(Runtime& rt) {
  if (!rt.guardian) return {};
  return refresh_lease(*rt.guardian, rt.now());
}

std::expected<void, Error> clear_guardian_lease(Runtime& rt) {
  if (!rt.guardian || rt.guardian->held().empty()) return {};
  return send_lease(*rt.guardian, {}, rt.now());
}

std::expected<void, Error> keep_guardian_lease(Runtime& rt) {
  return refresh_guardian_lease(rt);
}

}  // namespace pivora::host
