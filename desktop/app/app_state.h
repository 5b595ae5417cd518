#pragma once

// The desktop program's shared application state: one handle, copied into the shell's managed
// state, the background threads and any command that needs it for a while, through which they all
// reach the engine client, the data directory, the settings and the small cells that coordinate
// profile switching, the shortcut capture and the tool windows. Copies share every cell.
//
// Lock order: the control lock first, then any one of the settings, return-profile,
// capture-deadline and status locks, never two of those at once, except that an edit of the game
// library, holding the settings lock, reads the engine's status and then forgets the return
// profile, each briefly and one after the other. The control lock serialises
// what changes what the engine runs or captures (profile activation, automatic switching, profile
// creation, the binding capture and its windows, calibration sessions, the start-up overlay
// task); it is held across their engine requests, the others never are.
//
// Standard mutexes are not left unusable by a thread that fails while holding them, so the
// "poisoned lock: another task failed inside" failures cannot arise here.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/uuid.h"
#include "desktop/engine_client/engine_client.h"
#include "desktop/records/snapshot.h"
#include "desktop/settings/settings.h"
#include "desktop/store/store.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::app {

inline constexpr char kFinishCaptureFirst[] = "请先结束映射录入，再保存配置";
inline constexpr char kFinishMeasurementFirst[] = "请先结束或取消转角测量，再保存配置";
// How long the front-end's shortcut recording keeps shortcuts from firing.
inline constexpr std::chrono::seconds kShortcutCaptureWindow{5};

struct SettingsCell {
  std::mutex lock;
  Settings value;
};

template <class T>
struct LockedCell {
  std::mutex lock;
  T value{};
};

// What the configuration-notice window thread is handed: the text waiting to be shown and the
// closing request, behind its own lock.
struct NoticeState {
  std::mutex lock;
  std::condition_variable wake;
  std::optional<std::string> pending;
  bool closing = false;
  // The display time of the waiting text.
  std::chrono::milliseconds duration{2500};
  // Hide the shown notice at once (the settings changed).
  bool reset = false;
  // Why the thread ended, told to every later caller.
  std::optional<std::string> error;
};

// An open game-calibration session; its content belongs to the calibration tool.
struct CalibrationSession;

// The native game-calibration window, as the engine-message handling reaches it.
class CalibrationWindowLink {
 public:
  virtual ~CalibrationWindowLink() = default;
  // The session the window belongs to.
  virtual codec::Uuid session() const = 0;
  // Asks the window to redraw from the current engine state (at most one request outstanding).
  virtual void request_refresh() = 0;
  // Tells the window a button waits in `buttons`: false when the window cannot be told.
  virtual bool announce_button() = 0;
  // Button codes (0 to 5) not yet taken by the window, oldest first; under the cell's lock.
  std::deque<std::uint8_t> buttons;
};

struct CalibrationWindowCell {
  std::mutex lock;
  std::shared_ptr<CalibrationWindowLink> link;
};

class AppState;

// The path of a downloaded installer that an update left to be started once the program has
// ended; the update state stores it just before it asks the application to exit.
struct PendingInstaller {
  std::mutex lock;
  std::optional<std::filesystem::path> path;
};

// The places later parts of the program fill in. Each default does nothing, so the program runs
// without them: no notice window, no policy thread, no overlay.
class AppHooks {
 public:
  virtual ~AppHooks() = default;
  // Entry, before set-up: the update state over `pending` and the streaming-overlay source (not
  // running).
  virtual void register_entry_states(platform::Shell& /*shell*/,
                                     std::shared_ptr<PendingInstaller> /*pending*/) {}
  // Exit: stops a running streaming-overlay server.
  virtual void stop_recording_source(platform::Shell& /*shell*/) {}
  // Every command a page invokes; unknown without a command surface.
  virtual void invoke(platform::Shell& /*shell*/, platform::Invocation /*call*/,
                      platform::Reply reply) {
    reply.not_found();
  }
  // Set-up, after the state is registered: the binding windows' state.
  virtual void register_binding_windows(platform::Shell& /*shell*/) {}
  // Set-up: the notice-window thread over the state's `notice`.
  virtual void start_notice_thread(const AppState& /*state*/) {}
  // Set-up: the notice window beside the shell's windows; starts the notice-window thread.
  virtual void start_notice_window(platform::Shell& /*shell*/, const AppState& state) {
    start_notice_thread(state);
  }
  // Shows the profile's name in the notice window, as the settings ask; a failure's text.
  virtual std::optional<std::string> show_configuration_notice(const AppState& /*state*/,
                                                               const std::string& /*name*/,
                                                               const Settings& /*settings*/) {
    return std::nullopt;
  }
  // Every window event, after the program's own handling (the binding window's ends).
  virtual void window_event(platform::Shell& /*shell*/, const platform::WindowEvent& /*event*/) {}
  // Set-up: the policy thread, which owns this copy of the state.
  virtual void start_policy_thread(AppState /*state*/);
  // Set-up, on the blocking pool with the control lock held: shows or closes the controller
  // overlay and starts or stops the streaming-overlay server; a failure's text.
  virtual std::optional<std::string> apply_overlay_settings(
      const AppState& /*state*/, const ControllerOverlaySettings& /*overlay*/) {
    return std::nullopt;
  }
};

// The result of saving a profile: {"entry", "applied", "warning"}.
struct SaveProfileReply {
  ProfileEntry entry;
  bool applied = false;
  std::optional<std::string> warning;
  bool operator==(const SaveProfileReply&) const = default;
  std::string serialize() const;
};

class AppState {
 public:
  // Every cell empty or zero, beside the engine client, the store over the data directory, the
  // start-up warnings and the loaded settings.
  AppState(std::shared_ptr<engine_client::EngineClient> engine, store::Store store,
           std::vector<std::string> warnings, Settings settings,
           std::shared_ptr<AppHooks> hooks = std::make_shared<AppHooks>());

  // Another handle of the same cells.
  AppState clone() const { return *this; }

  std::shared_ptr<engine_client::EngineClient> engine;
  store::Store store;
  std::shared_ptr<SettingsCell> settings;
  std::shared_ptr<LockedCell<std::optional<std::string>>> return_profile;
  std::shared_ptr<std::mutex> control_lock;
  std::shared_ptr<LockedCell<std::optional<platform::MonoInstant>>> capture_deadline;
  std::shared_ptr<std::atomic<std::uint64_t>> ui_revision;
  std::vector<std::string> warnings;
  std::shared_ptr<NoticeState> notice;
  std::shared_ptr<LockedCell<std::shared_ptr<CalibrationSession>>> calibration_session;
  std::shared_ptr<CalibrationWindowCell> calibration_window;
  std::shared_ptr<AppHooks> hooks;

  const std::filesystem::path& data_dir() const { return store.data_dir(); }
  Settings settings_copy() const;
  bool engine_active() const { return engine->engine_active(); }

  // The store's operations, their failures as texts (the message, then each cause after ": ").
  std::expected<ProfileEntry, std::string> load_profile(std::string_view id) const;
  std::expected<std::filesystem::path, std::string> profile_path(std::string_view id) const;
  std::expected<void, std::string> write_profile(const ProfileEntry& entry) const;
  std::expected<void, std::string> save_settings(const Settings& settings) const;

  // The user picked a profile or a device: forgets the return profile, counts a UI revision and
  // saves the settings with the choice; the in-memory settings change only once the file has.
  std::expected<Settings, std::string> remember_selection(
      const std::optional<std::string>& profile_id,
      const std::optional<std::string>& device_path) const;
  // Refused while a binding capture or a turn measurement runs; re-applies the profile when the
  // engine runs it (a failed re-apply is the reply's warning).
  std::expected<SaveProfileReply, std::string> save_profile_checked(
      const ProfileEntry& entry) const;
  // Loads the stored profile and hands it to the engine ("apply"; "apply_cursor" for a switch
  // the cursor's visibility chose). Neither changes the settings or the selection.
  std::expected<void, std::string> apply_profile(std::string_view id) const;
  std::expected<void, std::string> apply_cursor_profile(std::string_view id) const;
  // Opens (now + 5 s) or closes the shortcut-capture window; a change of whether it is open
  // counts a UI revision.
  std::expected<void, std::string> arm_shortcut_capture(bool active) const;
  // Shows the applied profile's name in the notice window; never fails towards the caller.
  void notify_profile_applied(std::string_view id) const;
};

}  // namespace pivora::desktop::app
