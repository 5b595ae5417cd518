/*
 * Turns key presses, controller events and cursor visibility into profile switches, one polling
 * tick at a time. A tick takes a snapshot of the engine and the rules in force, drops remembered
 * input that a change has made stale, brings the engine's controller list into line, then gathers
 * fired rules and the confirmed cursor change. With the control lock in hand it checks that world
 * again, folds the queued rules into one target and applies it. Queued entries are positions in
 * the rule list, so they mean something only while that list stays the same.
 */
#include "desktop/policy/policy_loop.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <variant>

#include "desktop/app/calibration_session.h"
#include "engine/shortcut_rules.h"

namespace pivora::desktop::policy {

// With a hold of 250 ms and shown committed, hidden first seen at 500 ms gives nothing at 749 ms
// and false at 750 ms. Seeing the committed value again in between drops the pending change, so
// the time starts over.
std::optional<bool> DebouncedFlag::update(bool observed, platform::MonoInstant now,
                                          std::chrono::milliseconds hold) {
  const Committed seen = observed ? Committed::shown : Committed::hidden;
  if (committed == seen) {
    pending_since.reset();
    return std::nullopt;
  }
  // The candidate can differ from the observation only before a baseline exists; afterwards a flip
  // back equals the committed value and has already returned.
  if (!pending_since || candidate != observed) {
    candidate = observed;
    pending_since = now;
  }
  // A clock that went back counts as no time elapsed. With a hold of 0 this still passes the test
  // below, so the change is reported on the pass that first sees it.
  const auto elapsed = std::max(now - *pending_since, platform::MonoInstant::duration::zero());
  if (elapsed < hold) return std::nullopt;
  const Committed previous = std::exchange(committed, seen);
  pending_since.reset();
  if (previous == Committed::unknown) return std::nullopt;
  return observed;
}

// The slot is read and written here: from a with an empty slot and target b the result is b and
// the slot becomes a; repeated on b, the result is a and the slot is emptied.
std::optional<std::string> toggle_switch_target(std::optional<std::string>& slot,
                                                std::string_view current, std::string_view target) {
  if (target == current) return app::resolve_switch_target(slot, current, RestoreSwitch{});
  return app::resolve_switch_target(slot, current, ProfileSwitch{std::string(target)});
}

// Two firings of a returning rule to b, starting from a, go a, b, a: the result equals the current
// profile, which the caller treats as nothing to apply.
std::string fold_fired_rules(const std::deque<std::size_t>& queue, std::string_view current,
                             const std::vector<ShortcutRule>& rules,
                             std::optional<std::string>& slot) {
  std::string cur(current);
  for (const std::size_t index : queue) {
    if (index >= rules.size()) continue;
    const ShortcutRule& rule = rules[index];
    std::optional<std::string> next =
        rule.return_on_repeat ? toggle_switch_target(slot, cur, rule.target)
                              : app::resolve_switch_target(slot, cur, ProfileSwitch{rule.target});
    if (next) cur = std::move(*next);
  }
  return cur;
}

std::expected<void, std::string> AppPolicyEngine::set_pad_shortcuts(
    std::vector<records::PadShortcut> bindings) {
  auto replied = state_.engine->request(protocol::SetPadShortcuts{std::move(bindings)});
  if (!replied) return std::unexpected(std::move(replied.error()));
  return {};
}

std::expected<void, std::string> AppPolicyEngine::apply(std::string_view profile_id,
                                                        SwitchKind kind) {
  return kind == SwitchKind::shortcut ? state_.apply_profile(profile_id)
                                      : state_.apply_cursor_profile(profile_id);
}

namespace {

bool running_or_observing(const protocol::Status& status) {
  return status.state == "running" || status.state == "observing";
}

// The controller rules in rule order: the engine's list and the rule each entry came from.
void gamepad_rules(const std::vector<ShortcutRule>& rules, std::vector<records::PadShortcut>& pads,
                   std::vector<std::size_t>& indices) {
  pads.clear();
  indices.clear();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (const auto* pad = std::get_if<GamepadTrigger>(&rules[i].trigger)) {
      pads.push_back({pad->input, rules[i].target});
      // Entry k of both lists describes the same rule. For a keyboard rule followed by two
      // controller rules the indices are 1 and 2, so an engine event with index 0 means rule 1.
      indices.push_back(i);
    }
  }
}

}  // namespace

PolicyLoop::PolicyLoop(app::AppState state, platform::KeyboardMouse& desktop, PolicyEngine& engine)
    : state_(std::move(state)), desktop_(desktop), engine_(engine) {}

PolicyLoop::CursorRecord PolicyLoop::cursor_of(const SwitchPolicy& policy) {
  return {policy.cursor_enabled, policy.cursor_debounce_ms, policy.cursor_shown,
          policy.cursor_hidden};
}

store::EffectiveSwitchPolicy PolicyLoop::scope_for(const std::optional<std::string>& profile_id) {
  std::lock_guard lock(state_.settings->lock);
  return store::effective_switch_policy(state_.settings->value, profile_id);
}

bool PolicyLoop::capture_armed(platform::MonoInstant now) {
  std::lock_guard lock(state_.capture_deadline->lock);
  // The deadline ends the capture by itself: at the exact instant it is no longer armed, even if
  // nobody clears the value.
  return state_.capture_deadline->value && now < *state_.capture_deadline->value;
}

bool PolicyLoop::active(const protocol::Status& status) {
  return running_or_observing(status) && !status.ui_navigation && !status.binding_capture &&
         !app::calibration_session_open(state_) && !status.motion.measuring;
}

void PolicyLoop::reset_watches() {
  for (auto& watch : watches_) watch = store::KeyChordWatch{};
}

// The flag itself is left alone; with no record the next active tick sees a mismatch and gives it
// a new baseline.
void PolicyLoop::forget_cursor() {
  cursor_record_.reset();
  cursor_event_ = app::CursorChange::none;
}

void PolicyLoop::set_policy_error(std::optional<std::string> error) {
  state_.engine->update_snapshot(
      [&](EngineSnapshot& snapshot) { snapshot.policy_error = std::move(error); },
      SnapshotText::policy_error);
}

// True means only that the lock was obtained, also when the list was stale or the send failed. The
// engine's list then still differs, so a later tick tries again.
bool PolicyLoop::sync_pad_shortcuts(const store::EffectiveSwitchPolicy& scope,
                                    const std::vector<records::PadShortcut>& pads) {
  std::unique_lock control(*state_.control_lock, std::try_to_lock);
  if (!control) return false;
  // A profile or settings change since the tick began makes this list stale.
  const auto again = scope_for(state_.engine->snapshot().status.profile_id);
  if (again.game_id != scope.game_id ||
      again.policy.shortcut_rules != scope.policy.shortcut_rules) {
    return true;
  }
  auto sent = engine_.set_pad_shortcuts(pads);
  if (!sent) {
    set_policy_error(kPadShortcutsFailedPrefix + sent.error());
    return true;
  }
  // The engine holds the list now: an earlier failure to send it no longer stands.
  state_.engine->update_snapshot(
      [](EngineSnapshot& snapshot) {
        // Only this function's own kind of report is removed; a failed switch stays visible until
        // a switch succeeds.
        if (snapshot.policy_error &&
            snapshot.policy_error->starts_with(kPadShortcutsFailedPrefix)) {
          snapshot.policy_error.reset();
        }
      },
      SnapshotText::policy_error);
  return true;
}

// Here armed means that chords may fire, the opposite of the capture flag of that name in tick,
// which passes its negation.
void PolicyLoop::read_keyboard(const std::vector<ShortcutRule>& rules, bool armed,
                               std::vector<std::size_t>& fired) {
  store::ModifierState modifiers;
  modifiers.ctrl = desktop_.key_down(platform::kVirtualKeyControl);
  modifiers.alt = desktop_.key_down(platform::kVirtualKeyMenu);
  modifiers.shift = desktop_.key_down(platform::kVirtualKeyShift);
  modifiers.win = desktop_.key_down(platform::kVirtualKeyLeftWin) ||
                  desktop_.key_down(platform::kVirtualKeyRightWin);
  const std::size_t count = std::min(watches_.size(), rules.size());
  std::optional<std::string> target;
  for (std::size_t i = 0; i < count; ++i) {
    const auto* keyboard = std::get_if<KeyboardTrigger>(&rules[i].trigger);
    if (keyboard == nullptr) continue;
    const auto code = engine::lookup_shortcut_key(keyboard->key.key);
    // A key name without a code counts as never down, so its rule cannot fire.
    const bool down = code && desktop_.key_down(*code);
    target = rules[i].target;
    if (!watches_[i].update(keyboard->key, target, down, modifiers, armed)) continue;
    // The list already holds this tick's controller rules, so a key can merge with those too.
    // Unmerged, two returning rules to b would fold a to b and back to a, cancelling each other.
    const bool merged = std::any_of(fired.begin(), fired.end(), [&](std::size_t j) {
      return rules[j].target == rules[i].target &&
             rules[j].return_on_repeat == rules[i].return_on_repeat;
    });
    if (!merged) fired.push_back(i);
  }
}

void PolicyLoop::tick(platform::MonoInstant now) {
  const EngineSnapshot snapshot = state_.engine->snapshot();
  const protocol::Status& status = snapshot.status;
  const store::EffectiveSwitchPolicy scope = scope_for(status.profile_id);
  const std::vector<ShortcutRule>& rules = scope.policy.shortcut_rules;

  if (scope.game_id != last_game_) {
    queue_.clear();
    reset_watches();
    // Controller events up to this serial belong to the previous scope and must not fire in the
    // new one.
    last_pad_serial_ = status.pad_shortcut_serial;
    forget_cursor();
    last_game_ = scope.game_id;
  }

  gamepad_rules(rules, pads_, pad_rules_);
  if (snapshot.engine_ready && status.pad_shortcuts != pads_) {
    // Keyboard and cursor work resume on a tick whose lists agree; a busy control lock leaves
    // everything for the next tick.
    if (sync_pad_shortcuts(scope, pads_)) queue_.clear();
    return;
  }

  const bool is_active = active(status);
  const bool armed = capture_armed(now);

  const std::uint64_t revision = state_.ui_revision->load();
  if (revision != last_ui_revision_) {
    reset_watches();
    last_ui_revision_ = revision;
    queue_.clear();
    forget_cursor();
  }

  if (rules != rules_) {
    watches_.assign(rules.size(), store::KeyChordWatch{});
    rules_ = rules;
    // Queued positions named the rules of the old list.
    queue_.clear();
  }

  // Events count only above a floor. For the same list and the same engine start that is the last
  // serial seen; otherwise it is the engine's baseline, because serials from before a restart
  // cannot be compared. With baseline 6 after a restart, event 6 is skipped and event 8 fires.
  std::uint64_t floor = status.pad_shortcut_baseline;
  if (pad_ack_ && snapshot.restart_count == pad_ack_restart_ && pads_ == *pad_ack_) {
    floor = last_pad_serial_;
  } else {
    pad_ack_ = pads_;
    pad_ack_restart_ = snapshot.restart_count;
  }
  // Advanced on inactive ticks as well, so events that arrive while switching is paused are passed
  // over instead of firing on resumption.
  last_pad_serial_ = status.pad_shortcut_serial;

  fired_.clear();
  // The lists can still differ here when the engine is not ready, since the sync above is skipped
  // then; event indices would name the wrong rules.
  if (is_active && !armed && status.pad_shortcuts == pads_) {
    const std::uint64_t above = std::max(floor, status.pad_shortcut_baseline);
    for (const auto& event : status.pad_shortcut_events) {
      if (event.serial > above && event.index < pad_rules_.size()) {
        fired_.push_back(pad_rules_[event.index]);
      }
    }
  }

  read_keyboard(rules, is_active && !armed, fired_);

  if (!is_active || armed) {
    cursor_ = DebouncedFlag{};
    forget_cursor();
    queue_.clear();
    return;
  }

  const CursorRecord cursor = cursor_of(scope.policy);
  // New cursor settings need a new baseline, and a change confirmed under the old ones no longer
  // applies.
  if (!cursor_record_ || *cursor_record_ != cursor) {
    cursor_ = DebouncedFlag{};
    cursor_record_ = cursor;
    cursor_event_ = app::CursorChange::none;
  }
  if (cursor.enabled) {
    if (const auto showing = desktop_.cursor_showing()) {
      const auto event =
          cursor_.update(*showing, now, std::chrono::milliseconds(cursor.debounce_ms));
      // A newer change replaces one still waiting for the lock, so at most the latest is acted on.
      if (event) cursor_event_ = *event ? app::CursorChange::shown : app::CursorChange::hidden;
    }
  }

  // Controller rules come before keyboard rules of the same tick. Past the limit the oldest go
  // first: 66 entries lose the first two.
  queue_.insert(queue_.end(), fired_.begin(), fired_.end());
  while (queue_.size() > kPendingLimit) queue_.pop_front();

  if (cursor_event_ == app::CursorChange::none && queue_.empty()) return;
  std::unique_lock control(*state_.control_lock, std::try_to_lock);
  // The queue and cursor event stay as they are for the next tick.
  if (!control) return;
  switch_profile({scope.game_id, status.profile_id, rules, cursor, revision}, now);
}

// The caller holds the control lock. Status and scope are read again because they may have changed
// since the tick took its snapshot; the view carries what the tick decided on.
void PolicyLoop::switch_profile(const TickView& view, platform::MonoInstant now) {
  const protocol::Status status = state_.engine->snapshot().status;
  const store::EffectiveSwitchPolicy scope = scope_for(status.profile_id);
  if (scope.game_id != view.game_id || status.profile_id != view.profile_id) {
    queue_.clear();
    cursor_event_ = app::CursorChange::none;
    return;
  }
  if (scope.policy.shortcut_rules != view.rules) {
    queue_.clear();  // the cursor event waits for the next tick
    return;
  }
  if (cursor_of(scope.policy) != view.cursor) cursor_event_ = app::CursorChange::none;

  // Taken before the remaining checks, so input that is refused below or whose apply fails is used
  // up and not retried.
  const std::deque<std::size_t> taken = std::exchange(queue_, {});
  const app::CursorChange event = std::exchange(cursor_event_, app::CursorChange::none);
  if (taken.empty() && event == app::CursorChange::none) return;

  if (state_.ui_revision->load() != view.ui_revision || capture_armed(now) ||
      !running_or_observing(status) || status.binding_capture || status.ui_navigation ||
      app::calibration_session_open(state_) || status.motion.measuring || !status.profile_id) {
    return;
  }

  const std::string& current = *status.profile_id;
  // The steps work on a copy, so a failed apply leaves the stored return profile unchanged.
  std::optional<std::string> slot;
  {
    std::lock_guard lock(state_.return_profile->lock);
    slot = state_.return_profile->value;
  }
  auto store_slot = [&](std::optional<std::string> value) {
    std::lock_guard lock(state_.return_profile->lock);
    state_.return_profile->value = std::move(value);
  };

  std::string target;
  SwitchKind kind = SwitchKind::shortcut;
  // Shortcuts win over a cursor change from the same pass, and that change is already consumed.
  if (!taken.empty()) {
    target = fold_fired_rules(taken, current, view.rules, slot);
  } else {
    auto chosen =
        app::cursor_switch_target(event, slot, current, view.cursor.shown, view.cursor.hidden);
    if (!chosen) return;
    target = std::move(*chosen);
    kind = SwitchKind::cursor;
  }

  if (app::game_lacks_profile(view.game_id, *state_.settings, target)) {
    store_slot(std::nullopt);
    return;
  }
  // Nothing to apply, but the steps may have emptied or filled the slot, so it is still stored.
  if (target == current) {
    store_slot(std::move(slot));
    return;
  }
  if (auto applied = engine_.apply(target, kind); !applied) {
    set_policy_error(kSwitchFailedPrefix + applied.error());
    return;
  }
  // A switch into another game's profiles leaves nothing of this game to return to.
  if (scope_for(target).game_id != view.game_id) slot.reset();
  store_slot(std::move(slot));
  set_policy_error(std::nullopt);
  state_.notify_profile_applied(target);
}

void run_policy_loop(app::AppState state, platform::KeyboardMouse& desktop,
                     platform::MonotonicClock& clock) {
  AppPolicyEngine engine(state.clone());
  PolicyLoop loop(state.clone(), desktop, engine);
  try {
    while (!state.engine->exiting()) {
      // The wait is counted from the end of the previous tick: one that takes 10 ms puts the next
      // start about 60 ms after its own.
      platform::sleep_until(clock.now() + kPolicyPeriod);
      loop.tick(clock.now());
    }
  } catch (const std::exception& e) {
    state.engine->push_log(std::string("Switching policy stopped: ") + e.what());
  } catch (...) {
    state.engine->push_log("Switching policy stopped: unknown failure");
  }
}

void policy_thread_main(app::AppState state) {
  // The loop keeps only a reference to the desktop, so it is owned here until the loop returns.
  // The data directory is read before the state is moved away.
  auto desktop = platform::open_keyboard_mouse(platform::Context(state.data_dir()));
  run_policy_loop(std::move(state), *desktop, platform::system_monotonic_clock());
}

}  // namespace pivora::desktop::policy
