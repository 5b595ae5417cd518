#pragma once

// The binding window: a small always-on-top window beside the game in which the user fills game
// keys into the actions of one profile layer. The main window opens it with the actions and the
// fill progress; the window reports every change of the progress and finishes by returning
// without applying or by keeping the result. While the page records keys, the engine holds back
// its mapped output (a binding capture); this file also ends such a capture when its window goes.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_state.h"
#include "desktop/records/arguments.h"
#include "desktop/records/enum_names.h"
#include "pivora/platform/timers.h"
#include "pivora/platform/webview_shell.h"
#include "records/profile.h"

namespace pivora::desktop::binding_window {

inline constexpr char kLabel[] = "binding-window";
inline constexpr char kMainLabel[] = "main";
inline constexpr char kOpenFromMain[] = "请在 Pivora 打开录入悬浮窗。";
inline constexpr char kInvalidFill[] = "批量填键数据无效，请重新打开动作列表。";
inline constexpr char kAlreadyOpen[] = "录入悬浮窗已打开。";
inline constexpr char kClosed[] = "录入悬浮窗已关闭。";
inline constexpr char kOperateInWindow[] = "请在录入悬浮窗中操作。";
inline constexpr char kPoisonedLock[] = "poisoned lock: another task failed inside";
inline constexpr std::size_t kMaxActions = 128;
inline constexpr std::size_t kMaxAddedNameCharacters = 100;

// The actions to fill, as the main window sends them.
struct BatchScope {
  std::string profile_id;
  std::string profile_name;
  std::string layer_id;  // "" for the base layer
  std::optional<std::string> layer_name;
  std::vector<records::Action> actions;
  std::uint64_t max_actions = 0;
  bool operator==(const BatchScope&) const = default;
};

// One opening of the binding window.
struct BindingSession {
  std::string id;
  BatchScope scope;
  Progress progress;
  std::string theme;  // "dark" or "light"
  bool split = false;
  Language language = Language::zh_cn;
  std::optional<FinishMode> outcome;
  // The finish the window asked for, taking effect when the window is destroyed; never sent.
  std::optional<FinishMode> pending_finish;
  bool operator==(const BindingSession&) const = default;
};

// {"profileId", "profileName", "layerId", "layerName", "actions", "maxActions"}.
std::expected<BatchScope, codec::ReadError> deserialize_batch_scope_value(
    const nlohmann::json& value);
// {"id", "scope", "progress", "split", "language", "theme", "outcome"}; the pending finish is the
// desktop's own.
std::string serialize_binding_session(const BindingSession& session);

// The binding capture that runs now, and who started it.
struct CaptureOwner {
  std::string capture_id;
  std::string label;  // "main" or "binding-window"
  platform::MonoInstant expires;
  std::uint32_t engine_restart_count = 0;
};

// The binding-window state the shell manages: the one session and the one capture owner, each
// behind its own lock, shared by every holder.
struct BindingWindows {
  std::mutex session_lock;
  std::optional<BindingSession> session;
  std::mutex capture_lock;
  std::optional<CaptureOwner> capture;
  // The event handler of the window that exists now, attached when it was opened.
  std::mutex handler_lock;
  std::function<void(platform::WindowEventKind)> handler;
};

// Hands a window event of the binding window to its handler; a destroyed window's handler goes.
void binding_window_event(BindingWindows& windows, const platform::WindowEvent& event);

// Checks the fill data against the scope's action count and limit; kInvalidFill when it fails.
std::expected<void, std::string> validate_batch_fill(const Progress& progress,
                                                     std::uint64_t scope_actions,
                                                     std::uint64_t max_actions);

// A monitor as physical pixels: its work area and scale factor.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// Top right of the work area, one margin (16 scaled pixels) from its right and top edges; a
// window wider than the work area stands at its left edge.
PhysicalPosition tool_window_position(const WorkArea& area, std::int32_t width);
// The work area of the monitor the window stands on; none when no monitor holds it.
std::optional<WorkArea> window_work_area(platform::Shell& shell, platform::ShellWindow& window);
// Moves a tool window whose outer width is `width` logical pixels to the top right of the work
// area, in the physical pixels of that area's monitor.
void place_tool_window(platform::ShellWindow& window, const WorkArea& area, double width);

std::shared_ptr<platform::ShellWindow> find_binding_window(platform::Shell& shell);

// The id of a new session: a version 4 UUID, lower-case and hyphenated.
using SessionIds = std::function<std::expected<std::string, std::string>()>;
std::expected<std::string, std::string> random_session_id();

struct OpenRequest {
  BatchScope scope;
  Progress progress;
  bool split = false;
  std::string theme;
};
// Opens the window for the main window and returns the new session's id.
std::expected<std::string, std::string> open_binding_window(
    platform::Shell& shell, std::string_view caller, const app::AppState& state,
    const std::shared_ptr<BindingWindows>& windows, OpenRequest request,
    const SessionIds& new_id = random_session_id);

// The session as the calling window may see it: the main window with the session's id
// (whatever its outcome), the binding window while the session has no outcome.
std::expected<BindingSession, std::string> binding_window_state(
    std::string_view caller, BindingWindows& windows, const std::optional<std::string>& id);

struct UpdateRequest {
  std::string id;
  std::optional<Progress> progress;
  std::optional<FinishMode> finish;
};
// Takes the window's progress and its finish for the open session `id`. The binding window may
// send either or both; the main window may only end the session with "return". A finish
// destroys the window (its destroyed event sets the outcome) or, with the window already gone,
// sets the outcome at once. Window work runs outside the session lock; what depends on it
// applies only to the session with this id.
std::expected<void, std::string> update_binding_window(platform::Shell& shell,
                                                       std::string_view caller,
                                                       BindingWindows& windows,
                                                       const UpdateRequest& request);

// Brings the session's window to the front and gives it the focus, for a caller that may read
// the session with `id`.
std::expected<void, std::string> show_binding_window(platform::Shell& shell,
                                                     std::string_view caller,
                                                     BindingWindows& windows,
                                                     const std::optional<std::string>& id);

bool binding_session_matches(const std::optional<CaptureOwner>& owner, std::string_view capture_id,
                             std::string_view label, std::uint32_t restart_count);

// Ends the capture of the owner with this label and capture id, if it still runs: removed under
// the capture lock, so racing calls end it once.
std::expected<void, std::string> check_binding_session(const app::AppState& state,
                                                       BindingWindows& windows,
                                                       std::string_view label,
                                                       std::string_view capture_id);

// Tells the engine to end its binding capture when the same engine run still captures.
std::expected<void, std::string> stop_binding_capture(const app::AppState& state,
                                                      std::uint32_t restart_count);

// The binding window lost the focus or went: a capture it started ends on the blocking pool.
// Never waits.
void end_binding_window_capture(platform::TaskRuntime& runtime, const app::AppState& state,
                                const std::shared_ptr<BindingWindows>& windows);

// The binding window's events: focus loss ends its capture; destruction ends its capture and
// the session, whose outcome is the finish it asked for ("return" when it asked for none).
void on_binding_window_event(platform::TaskRuntime& runtime, const app::AppState& state,
                             const std::shared_ptr<BindingWindows>& windows,
                             std::string_view session_id, platform::WindowEventKind kind);

}  // namespace pivora::desktop::binding_window
