#include "host/runtime_loop.h"

#include <algorithm>

#include "host/calibration.h"
#include "host/commands.h"
#include "host/input_handling.h"
#include "host/output_ops.h"
#include "host/session.h"
#include "host/status_report.h"

namespace pivora::host {

namespace {

using namespace std::chrono_literals;
using tavix::devices::InputKind;
using Ns = std::chrono::nanoseconds;

constexpr std::size_t kRawEventsPerPass = 256;
constexpr std::uint64_t kStaleEventNs = 100'000'000;

// --- the pass's steps ---------------------------------------------------------------------

void tick_error(Runtime& rt, const Error& error) {
  fault_session(rt, "输出已暂停：" + error.message);
}

bool controller_neutral(const protocol::Status& s) {
  if (std::any_of(s.buttons.begin(), s.buttons.end(), [](bool b) { return b; })) return false;
  for (const auto& pad : s.touches) {
    for (const auto& contact : pad) {
      if (contact.active) return false;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(s.axes[i]) > 0.25f) return false;
  }
  return s.axes[4] <= 0.1f && s.axes[5] <= 0.1f;
}

std::expected<void, Error> replay_pending_reload(Runtime& rt) {
  if (!rt.pending_reload) return {};
  PendingReload pending = std::move(*rt.pending_reload);
  rt.pending_reload.reset();
  auto result = std::make_unique<std::expected<records::Profile, std::string>>(*pending.result);
  auto handled = handle_command(rt, Inbound{ProfileChanged{pending.path, std::move(result)}});
  if (!handled) return std::unexpected(std::move(handled.error()));
  return {};
}

// The input step's run of events: while it lasts an event's axes may wait for the next event's
// (see handle_input_event); when it ends, however it ends, the status reads what the last one
// left.
struct DeferredAxisReadouts {
  explicit DeferredAxisReadouts(Runtime& runtime) : rt(runtime) {
    rt.axis_readout_deferred = rt.spare_axis_readouts;
  }
  ~DeferredAxisReadouts() {
    rt.axis_readout_deferred = false;
    settle_processed_axes(rt);
  }
  DeferredAxisReadouts(const DeferredAxisReadouts&) = delete;
  DeferredAxisReadouts& operator=(const DeferredAxisReadouts&) = delete;
  Runtime& rt;
};

// The pending input state advanced to the present, `ticks`, once the queue is drained: what a
// re-evaluation changed reaches the status, the layers and the output.
std::expected<void, Error> reevaluate_to(Runtime& rt, std::uint64_t ticks) {
  auto& engine = rt.session->engine;
  const bool changed = engine.reevaluate(ticks);
  const engine::Engine::Reevaluation& done = engine.last_reevaluation();
  if (!done.ran) {
    // The engine as the last pass left it: its stages, axes and frame are the status's.
    evaluate_pad_shortcuts(rt, false);
    return {};
  }
  rt.status.processed_axes = engine.raw_axis_values();
  evaluate_pad_shortcuts(rt, false);
  if (done.stages_changed) {
    if (auto layered = apply_layers(rt, true); !layered) return layered;
  }
  if ((done.stages_changed || changed) && rt.session) {
    if (auto committed = commit_output_frame(rt, rt.session->engine.frame()); !committed) {
      return committed;
    }
  }
  return {};
}

std::expected<void, Error> input_step(Runtime& rt) {
  if (!rt.input) return {};
  std::uint64_t ticks = rt.input->sdl_ticks_ns();
  if (auto pumped = rt.input->pump(); !pumped) return pumped;
  bool drained = false;
  bool handled_any = false;
  // The reading that ended one event's handling starts the next one's: between the two lie only
  // the queue's pop and the age's bookkeeping, nanoseconds, so each event costs one reading.
  // A step that does more in between (a backlog's pause, the overlay's filter, a dropped event)
  // gives the next event a reading of its own.
  std::optional<MonoInstant> handled_until;
  {
    const DeferredAxisReadouts deferred(rt);
    for (std::size_t n = 0; n < kRawEventsPerPass && rt.input; ++n) {
      const auto event = rt.input->poll_raw_event();
      const InputKind kind = event.kind();
      if (kind == InputKind::Error) [[unlikely]] {
        return std::unexpected(engine::SdlInput::event_error(event));
      }
      if (kind == InputKind::Empty) {
        drained = true;
        break;
      }
      if (kind == InputKind::Removed) [[unlikely]] {
        settle_processed_axes(rt);
        if (auto lost = on_controller_disconnected(rt); !lost) return lost;
        break;
      }
      handled_any = true;
      const std::uint64_t age = ticks > event.time_ns() ? ticks - event.time_ns() : 0;
      if (age > kStaleEventNs) [[unlikely]] {
        ++rt.status.stats.stale_events;
        if (!rt.backlog_hold) {
          handled_until.reset();
          settle_processed_axes(rt);
          if (auto paused = pause_until_neutral(rt); !paused) return paused;
        }
      }
      if (rt.backlog_hold || (rt.measurement_interrupted && static_cast<std::uint8_t>(kind) >= 3))
          [[unlikely]] {
        handled_until.reset();
        continue;
      }
      if (rt.measurement_interrupted) [[unlikely]] {
        handled_until.reset();
        settle_processed_axes(rt);
        auto consumed = overlay_control_filter(rt, event, true);
        if (!consumed) return std::unexpected(std::move(consumed.error()));
        if (*consumed) continue;
      }
      rt.queue_latency.add(age);
      const MonoInstant started =
          handled_until && rt.share_handling_readings ? *handled_until : rt.now();
      auto handled =
          handle_input_event(rt, event, rt.config.has_value() && !rt.measurement_interrupted);
      if (!handled) return handled;
      handled_until = rt.now();
      rt.process_latency.add(static_cast<std::uint64_t>(
          std::chrono::duration_cast<Ns>(*handled_until - started).count()));
    }
  }
  if (rt.backlog_hold && drained && rt.input) [[unlikely]] {
    // The queue has caught up: mapping resumes from the controller's present state, unless
    // something new arrived meanwhile.
    const auto state = rt.input->poll_events();
    const auto next = rt.input->poll_raw_event();
    if (next.kind() == InputKind::Error)
      return std::unexpected(engine::SdlInput::event_error(next));
    if (next.kind() == InputKind::Removed) return on_controller_disconnected(rt);
    if (next.kind() == InputKind::Empty) {
      if (auto resumed = resume_after_hold(rt, state); !resumed) return resumed;
    }
  }
  if (rt.status.device && (!rt.input || !rt.input->selected_connected())) [[unlikely]] {
    return on_controller_disconnected(rt);
  }
  if (drained && rt.config && rt.session && !rt.static_calibration && !rt.status.binding_capture &&
      !rt.measurement_interrupted && !rt.probe.running() && !rt.priming && !rt.backlog_hold &&
      rt.input) {
    // A poll that took no event is still at the instant read at its start.
    if (handled_any) ticks = rt.input->sdl_ticks_ns();
    if (!handled_any) rt.pass_sdl_ticks = ticks;
    return reevaluate_to(rt, ticks);
  }
  return {};
}

// The output's instant: the cost learnt, the display slot waited for, the anchor set.
void record_output_tick(Runtime& rt, const TickPlan& plan) {
  if (plan.target) {
    update_output_cost(rt.clock, plan, rt.now());
    wait_until_precise(rt.clock, *plan.target);
  }
  rt.clock.anchor = rt.now();
}

std::expected<void, Error> output_step(Runtime& rt, const TickPlan& plan) {
  const MonoInstant t = plan.target && *plan.target < plan.now ? *plan.target : plan.now;
  const float dt = std::chrono::duration<float>(t - rt.last_output).count();
  rt.last_output = t;
  if (rt.probe.running()) [[unlikely]] {
    record_output_tick(rt, plan);
    return curve_probe_output(rt, rt.probe.percent);
  }
  if (rt.static_calibration || rt.status.binding_capture || rt.backlog_hold ||
      rt.measurement_interrupted) [[unlikely]] {
    // Nothing mapped goes out now; only a pad report already due does.
    record_output_tick(rt, plan);
    return rt.output ? rt.output->sink().flush_pending_pad() : std::expected<void, Error>{};
  }
  if (!rt.session) [[unlikely]] {
    record_output_tick(rt, plan);
    return {};
  }
  auto& engine = rt.session->engine;
  // A poll of this pass that took no event read the ticks moments ago.
  const std::uint64_t ticks = !rt.input                ? 0
                              : rt.pass_sdl_ticks != 0 ? rt.pass_sdl_ticks
                                                       : rt.input->sdl_ticks_ns();
  engine.advance(dt, ticks);
  if (auto committed = commit_output_frame(rt, engine.frame()); !committed) return committed;
  record_output_tick(rt, plan);
  return rt.output ? flush_output_stage(rt) : std::expected<void, Error>{};
}

void update_stats(Runtime& rt, MonoInstant now) {
  const double window = std::chrono::duration<double>(now - rt.stats_since).count();
  protocol::Stats& stats = rt.status.stats;
  if (rt.session) {
    const auto& engine = rt.session->engine;
    const std::uint64_t count = engine.gyro_events();
    stats.gyro_events = count;
    stats.gyro_hz = count > rt.last_gyro_count && window > 0.0
                        ? static_cast<double>(count - rt.last_gyro_count) / window
                        : 0.0;
    rt.last_gyro_count = count;
    stats.invalid_timestamps = engine.sample_stats().timestamp_errors;
    stats.gaps = engine.sample_stats().gaps;
  } else {
    stats.gyro_hz = 0.0;
  }
  stats.process_p99_us = rt.process_latency.p99();
  stats.queue_p99_us = rt.queue_latency.p99();
  if (rt.output) {
    stats.mouse_counts = rt.output->mouse_counts();
    stats.output = rt.output->sink().output_stats();
  }
  rt.stats_since = now;
  rt.process_latency.clear();
  rt.queue_latency.clear();
}

}  // namespace

void start_runtime(Runtime& rt) {
  auto recovered = rt.visibility->recover();
  if (recovered) {
    rt.status.visibility = std::move(*recovered);
  } else {
    rt.status.message = "上次隐藏恢复未完成：" + recovered.error().message;
    rt.status.state = "faulted";
    send_status(rt.events, rt.status);
  }
  close_input(rt);
  if (auto found = refresh_devices(rt); !found) {
    rt.status.message = "设备发现暂不可用：" + found.error().message;
  }
}

namespace {

// 2. Inbound items, at most 16 a pass so that a flood cannot starve input and output.
std::expected<PassEnd, Error> take_inbound(Runtime& rt, InboundReceiver& inbound) {
  for (std::size_t i = 0; i < kInboundPerPass; ++i) {
    auto item = inbound.try_receive();
    if (!item) break;
    auto outcome = handle_command(rt, std::move(*item));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == CommandOutcome::stop) return PassEnd::stop;
  }
  return PassEnd::proceed;
}

// 3-6. What can stop or fault the session from outside the controller: the emergency stop, a
// curve probe left without its mark, the hiding lease and the output helper's session.
void watch_session(Runtime& rt) {
  if (rt.config && rt.env.f12_pressed && rt.env.f12_pressed()) [[unlikely]] {
    if (auto stopped = stop_mapping(rt, "F12 紧急停止：输出已释放"); !stopped) {
      tick_error(rt, stopped.error());
    } else {
      publish_status(rt);
    }
  }
  if (rt.probe.running()) [[unlikely]] {
    if (!rt.input) {
      tick_error(rt, Error(kEngineNotRunning));
    } else if (rt.input->sdl_ticks_ns() - rt.probe.marked_at_ns >= kProbeLimitNs) {
      rt.probe.phase = ProbePhase::interrupted;
      if (auto paused = pause_until_neutral(rt); !paused) {
        tick_error(rt, paused.error());
      } else {
        publish_status(rt);
      }
    }
  }
  if (auto polled = rt.visibility->poll(); !polled) [[unlikely]] {
    tick_error(rt, polled.error());
  } else if (*polled) [[unlikely]] {
    rt.status.visibility = std::move(**polled);
  }
  if (auto checked = check_output_session(rt); !checked) tick_error(rt, checked.error());
}

// 11. Reconnect: a controller for the mapping, or a retry in 2 s.
void reconnect(Runtime& rt) {
  auto connected = connect_controller(rt);
  if (connected) return;
  if (auto shut = shutdown_outputs(rt, false); !shut) {
    tick_error(rt, shut.error());
    return;
  }
  refresh_motion_status(rt);
  rt.session.reset();
  close_input(rt);
  rt.status.state = "waiting";
  rt.status.message = "连接尚未就绪，稍后重试：" + connected.error().message;
  rt.next_scan = rt.now() + 2s;
}

// 7-12. The timed steps of the session's life, each at its instant; returns the clock's reading
// after them. The clock is read again only after a step that did something: on a pass at rest
// the timed steps share one reading.
MonoInstant timed_steps(Runtime& rt) {
  MonoInstant now = rt.now();
  // 7. End of a binding capture's time.
  if (rt.capture_deadline && now >= *rt.capture_deadline) [[unlikely]] {
    if (auto ended = set_binding_capture(rt, false); !ended) tick_error(rt, ended.error());
    now = rt.now();
  }
  // 8. Mapping resumes after a capture once the controller is neutral.
  if (rt.awaiting_neutral && !rt.backlog_hold && controller_neutral(rt.status)) [[unlikely]] {
    rt.awaiting_neutral = false;
    rt.status.binding_capture = false;
    if (rt.session) {
      if (auto prepared = prepare_output(rt); !prepared) tick_error(rt, prepared.error());
    } else if (!rt.config) {
      rt.status.state = "idle";
      rt.status.message = "录入已结束";
    }
    if (auto replayed = replay_pending_reload(rt); !replayed) tick_error(rt, replayed.error());
    now = rt.now();
  }
  // 9. Discovery while idle.
  if (!rt.config && !rt.status.binding_capture && now >= rt.next_scan) [[unlikely]] {
    if (auto found = refresh_devices(rt); !found) {
      rt.status.message = "设备发现暂不可用：" + found.error().message;
    }
    now = rt.now();
  }
  // 10. The guardian's lease.
  if (rt.guardian) [[unlikely]] {
    if (auto kept = keep_guardian_lease(rt); !kept) tick_error(rt, kept.error());
    now = rt.now();
  }
  // 11. Reconnect.
  if (rt.config && !rt.session && !rt.status.binding_capture && now >= rt.next_scan) [[unlikely]] {
    reconnect(rt);
    now = rt.now();
  }
  // 12. A static or face calibration: its progress, and its end after 5 s.
  if (rt.static_calibration) [[unlikely]] {
    if (auto ended = calibration_step(rt); !ended) {
      tick_error(rt, ended.error());
    } else if (*ended) {
      if (auto prepared = prepare_output(rt); !prepared) {
        tick_error(rt, prepared.error());
      } else if (auto replayed = replay_pending_reload(rt); !replayed) {
        tick_error(rt, replayed.error());
      }
    }
    now = rt.now();
  }
  return now;
}

// 14-16. Statistics, feedback and the periodic status after a pass that polled or put out, then
// the wait for the next tick. An output step read the clock as it ended.
void periodic_steps(Runtime& rt, const TickPlan& plan) {
  const MonoInstant now =
      plan.output_due && rt.clock.anchor >= plan.now ? rt.clock.anchor : rt.now();
  bool stepped = false;
  if (now - rt.stats_since >= 1s) [[unlikely]] {
    update_stats(rt, now);
    stepped = true;
  }
  if (now - rt.last_feedback >= 8ms) [[unlikely]] {
    relay_feedback(rt);
    rt.last_feedback = now;
    stepped = true;
  }
  if (now - rt.last_publish >= (rt.status.ui_navigation ? 33ms : 66ms)) [[unlikely]] {
    publish_status(rt);
    rt.last_publish = now;
    stepped = true;
  }
  // Most passes run none of the three: the reading they were timed by is then the pass's end.
  if (stepped || !rt.share_handling_readings) {
    wait_next_tick(rt.clock, plan);
  } else {
    wait_next_tick(rt.clock, plan, now);
  }
}

}  // namespace

std::expected<PassEnd, Error> run_pass(Runtime& rt, InboundReceiver& inbound,
                                       const std::atomic<bool>& stop_flag) {
  if (stop_flag.load()) return PassEnd::stop;
  if (auto taken = take_inbound(rt, inbound); !taken || *taken == PassEnd::stop) return taken;
  watch_session(rt);
  const MonoInstant now = timed_steps(rt);
  // 13. Pacing.
  rt.pass_sdl_ticks = 0;
  const TickPlan plan = plan_tick(rt.clock, now);
  if (plan.poll_due) {
    if (auto polled = input_step(rt); !polled) [[unlikely]] {
      tick_error(rt, polled.error());
    }
  }
  if (plan.output_due) {
    if (auto produced = output_step(rt, plan); !produced) [[unlikely]] {
      tick_error(rt, produced.error());
    }
  }
  if (!plan.poll_due && !plan.output_due) {
    sleep_until(rt.clock, plan.wake);
    return PassEnd::proceed;
  }
  periodic_steps(rt, plan);
  return PassEnd::proceed;
}

void end_runtime(Runtime& rt) {
  (void)stop_session(rt, "引擎退出", false);
  rt.output.reset();
  rt.input.reset();
}

}  // namespace pivora::host
