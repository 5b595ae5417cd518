/*
 * Carries out the operations of the shared state handle. Loading and saving go to the store, whose
 * errors become texts; applying a profile loads it from the store and sends it to the engine as a
 * command. Selections and the shortcut capture change locked cells and count a UI revision through
 * which a change can be noticed. Saving a profile joins both paths: it writes first, then applies
 * if the engine is running that profile.
 */
#include "desktop/app/app_state.h"

#include "codec/json_text.h"
#include "desktop/store/library.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"

namespace pivora::desktop::app {

namespace {

template <class T>
std::expected<T, std::string> as_text(std::expected<T, store::Error> result) {
  // The error is rendered here, so callers outside the store see only its text.
  if (!result) return std::unexpected(result.error().render());
  // A void result has no value to move out, so success is built afresh.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

// Defined here because a by-value AppState parameter needs the complete class, which is only
// declared ahead of AppHooks in the header.
void AppHooks::start_policy_thread(AppState /*state*/) {}

std::string SaveProfileReply::serialize() const {
  std::string out = "{\"entry\":";
  entry.serialize_json(out);
  out += ",\"applied\":";
  out += applied ? "true" : "false";
  out += ",\"warning\":";
  // The key is written even without a warning, as null, so the object has the same three keys in
  // either case.
  if (warning) {
    codec::append_json_string(out, *warning);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

// A null hooks pointer is replaced by the do-nothing default, so later calls through it need no
// check.
AppState::AppState(std::shared_ptr<engine_client::EngineClient> engine_client, store::Store store_,
                   std::vector<std::string> warnings_, Settings settings_,
                   std::shared_ptr<AppHooks> hooks_)
    : engine(std::move(engine_client)),
      store(std::move(store_)),
      settings(std::make_shared<SettingsCell>()),
      return_profile(std::make_shared<LockedCell<std::optional<std::string>>>()),
      control_lock(std::make_shared<std::mutex>()),
      capture_deadline(std::make_shared<LockedCell<std::optional<platform::MonoInstant>>>()),
      ui_revision(std::make_shared<std::atomic<std::uint64_t>>(0)),
      warnings(std::move(warnings_)),
      notice(std::make_shared<NoticeState>()),
      calibration_session(std::make_shared<LockedCell<std::shared_ptr<CalibrationSession>>>()),
      calibration_window(std::make_shared<CalibrationWindowCell>()),
      hooks(hooks_ ? std::move(hooks_) : std::make_shared<AppHooks>()) {
  // No lock is needed yet: no other handle shares the cell.
  settings->value = std::move(settings_);
}

// Takes the settings lock, which is not recursive, so a caller must not already hold it.
Settings AppState::settings_copy() const {
  std::lock_guard lock(settings->lock);
  return settings->value;
}

std::expected<ProfileEntry, std::string> AppState::load_profile(std::string_view id) const {
  return as_text(store::load_profile(store, id));
}

std::expected<std::filesystem::path, std::string> AppState::profile_path(
    std::string_view id) const {
  return as_text(store::profile_path(store, id));
}

std::expected<void, std::string> AppState::write_profile(const ProfileEntry& entry) const {
  return as_text(store::write_profile(store, entry));
}

std::expected<void, std::string> AppState::save_settings(const Settings& value) const {
  return as_text(store::save_settings(store, value));
}

std::expected<Settings, std::string> AppState::remember_selection(
    const std::optional<std::string>& profile_id,
    const std::optional<std::string>& device_path) const {
  {
    // This lock is released before the settings lock is taken, since the two must not be held
    // together.
    std::lock_guard lock(return_profile->lock);
    return_profile->value.reset();
  }
  // Counted before the save, so the revision rises even when saving fails.
  ++*ui_revision;
  // Held across the file write, so two simultaneous selections cannot both start from the same old
  // settings and lose one change.
  std::lock_guard lock(settings->lock);
  Settings changed = settings->value;
  if (profile_id) {
    store::set_last_profile(changed, *profile_id);
    changed.selected_profile = *profile_id;
  }
  if (device_path) changed.device_path = *device_path;
  // On failure the edited copy is dropped and memory still matches the last successful state.
  if (auto saved = save_settings(changed); !saved) return std::unexpected(saved.error());
  settings->value = changed;
  return changed;
}

std::expected<SaveProfileReply, std::string> AppState::save_profile_checked(
    const ProfileEntry& entry) const {
  // Both refusals come before the write, so a refused save leaves the stored profile as it was.
  const auto status = engine->snapshot().status;
  if (status.binding_capture) return std::unexpected(kFinishCaptureFirst);
  if (status.motion.measuring) return std::unexpected(kFinishMeasurementFirst);
  if (auto written = write_profile(entry); !written) return std::unexpected(written.error());
  bool current = false;
  if (engine_active()) {
    const auto running = engine->snapshot().status.profile_id;
    current = running && *running == entry.id;
  }
  SaveProfileReply reply{entry, false, std::nullopt};
  // The write must come first, because apply_profile loads the profile from the store again. A
  // failed apply does not undo the write: the reply then has applied false and a warning. With "a"
  // running, saving "b" gives applied false and no warning.
  if (current) {
    if (auto applied = apply_profile(entry.id); !applied) reply.warning = applied.error();
  }
  reply.applied = current && !reply.warning;
  return reply;
}

namespace {

// Both commands take the same fields, so only the type differs; a failed load or path lookup
// returns before anything is sent.
template <class Command>
std::expected<void, std::string> send_profile(const AppState& state, std::string_view id) {
  auto entry = state.load_profile(id);
  if (!entry) return std::unexpected(entry.error());
  auto path = state.profile_path(id);
  if (!path) return std::unexpected(path.error());
  Command command;
  command.profile_id = std::string(id);
  command.profile = std::make_unique<records::Profile>(std::move(entry->profile));
  command.profile_file = path->string();
  return state.engine->send(std::move(command));
}

}  // namespace

std::expected<void, std::string> AppState::apply_profile(std::string_view id) const {
  return send_profile<protocol::Apply>(*this, id);
}

std::expected<void, std::string> AppState::apply_cursor_profile(std::string_view id) const {
  return send_profile<protocol::ApplyCursor>(*this, id);
}

std::expected<void, std::string> AppState::arm_shortcut_capture(bool active) const {
  std::lock_guard lock(capture_deadline->lock);
  const auto now = engine->clock().now();
  // A deadline that has passed counts as closed. Armed at 0 s, a second arming at 3 s moves the
  // deadline to 8 s without a new revision; had it come at 6 s, it would count as a reopening.
  const bool armed = capture_deadline->value && now < *capture_deadline->value;
  capture_deadline->value =
      active ? std::optional<platform::MonoInstant>(now + kShortcutCaptureWindow) : std::nullopt;
  if (active != armed) ++*ui_revision;
  return {};
}

void AppState::notify_profile_applied(std::string_view id) const {
  auto entry = load_profile(id);
  // The notice is optional, so a profile that cannot be loaded is passed over silently, while a
  // failure to show it goes to the engine's log.
  if (!entry) return;
  // Working from a copy keeps the settings lock free while the hook runs.
  const Settings copy = settings_copy();
  if (auto failed = hooks->show_configuration_notice(*this, entry->profile.name, copy)) {
    engine->push_log(std::move(*failed));
  }
}

}  // namespace pivora::desktop::app
