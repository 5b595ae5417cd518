#include "desktop/binding_window/binding_window.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/record.h"
#include "codec/record_io.h"
#include "codec/utf8.h"
#include "codec/uuid.h"
#include "desktop/records/argument_tables.h"
#include "desktop/records/enum_tables.h"
#include "engine/bindings.h"
#include "pivora/platform/random.h"
#include "records/record_tables.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::binding_window::BatchScope> {
  using R = desktop::binding_window::BatchScope;
  static constexpr std::string_view type_name = "struct BatchScope";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("profileId", &R::profile_id), required("profileName", &R::profile_name),
      required("layerId", &R::layer_id), optional("layerName", &R::layer_name),
      required("actions", &R::actions), required<UsizeCodec>("maxActions", &R::max_actions));
};

template <>
struct RecordSpec<desktop::binding_window::BindingSession> {
  using R = desktop::binding_window::BindingSession;
  static constexpr std::string_view type_name = "struct BindingSession";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("scope", &R::scope), required("progress", &R::progress),
      required("split", &R::split), required("language", &R::language),
      required("theme", &R::theme), optional("outcome", &R::outcome));
};

template struct RecordIo<desktop::binding_window::BatchScope>;
template struct RecordIo<desktop::binding_window::BindingSession>;

}  // namespace pivora::codec

namespace pivora::desktop::binding_window {

namespace {

constexpr char kWindowScript[] = "window.__PIVORA_BINDING_WINDOW__ = true;";
constexpr platform::LogicalSize kWindowSize{525, 580};
constexpr platform::LogicalSize kWindowMinSize{395, 360};
constexpr double kMarginLogical = 16;

std::int32_t saturate_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t saturate_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool is_output_chord(std::string_view text) {
  return engine::parse_output_chord(text).has_value();
}

}  // namespace

std::expected<BatchScope, codec::ReadError> deserialize_batch_scope_value(
    const nlohmann::json& value) {
  return codec::RecordIo<BatchScope>::from_json_value(value);
}

std::string serialize_binding_session(const BindingSession& session) {
  return codec::RecordIo<BindingSession>::to_json_text(session);
}

std::expected<void, std::string> validate_batch_fill(const Progress& progress,
                                                     std::uint64_t scope_actions,
                                                     std::uint64_t max_actions) {
  const auto invalid = std::unexpected(std::string(kInvalidFill));
  const std::uint64_t added = progress.added.size();
  // Counts beyond the limit are refused before they could overflow the sum.
  if (max_actions > kMaxActions || scope_actions > max_actions || added > max_actions) {
    return invalid;
  }
  const std::uint64_t total = scope_actions + added;
  if (total > max_actions) return invalid;
  if (total == 0 ? progress.cursor != 0 : progress.cursor >= total) return invalid;
  if (progress.values.size() != total) return invalid;
  for (const auto& value : progress.values) {
    if (value && !is_output_chord(*value)) return invalid;
  }
  for (const RecordedAction& action : progress.added) {
    if (codec::count_scalars(action.name) > kMaxAddedNameCharacters) return invalid;
    if (!is_output_chord(action.output)) return invalid;
  }
  return {};
}

PhysicalPosition tool_window_position(const WorkArea& area, std::int32_t width) {
  const std::int32_t margin = saturate_i32(std::round(kMarginLogical * area.scale));
  const std::int64_t room = std::int64_t{area.width} - width - margin;
  return {saturate_i32(std::int64_t{area.x} + std::max<std::int64_t>(room, 0)),
          saturate_i32(std::int64_t{area.y} + margin)};
}

std::optional<WorkArea> window_work_area(platform::Shell& shell, platform::ShellWindow& window) {
  const platform::LogicalPosition at = window.position();
  for (const platform::Monitor& monitor : shell.monitors()) {
    const auto& b = monitor.bounds;
    if (at.x < b.position.x || at.y < b.position.y || at.x >= b.position.x + b.size.width ||
        at.y >= b.position.y + b.size.height) {
      continue;
    }
    const double s = monitor.scale_factor;
    const auto& w = monitor.work_area;
    return WorkArea{
        saturate_i32(std::round(w.position.x * s)), saturate_i32(std::round(w.position.y * s)),
        saturate_i32(std::round(w.size.width * s)), saturate_i32(std::round(w.size.height * s)), s};
  }
  return std::nullopt;
}

void place_tool_window(platform::ShellWindow& window, const WorkArea& area, double width) {
  const PhysicalPosition at =
      tool_window_position(area, saturate_i32(std::round(width * area.scale)));
  window.set_position({at.x / area.scale, at.y / area.scale});
}

std::shared_ptr<platform::ShellWindow> find_binding_window(platform::Shell& shell) {
  return shell.window(kLabel);
}

std::expected<std::string, std::string> random_session_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (const std::uint32_t status = platform::system_random(bytes); status != 0) {
    return std::unexpected(fmt::format("The system's random generator failed ({})", status));
  }
  return codec::format_uuid(codec::uuid_v4(bytes));
}

void binding_window_event(BindingWindows& windows, const platform::WindowEvent& event) {
  if (event.label != kLabel) return;
  std::function<void(platform::WindowEventKind)> handler;
  {
    std::lock_guard lock(windows.handler_lock);
    if (event.kind == platform::WindowEventKind::destroyed) {
      handler = std::exchange(windows.handler, nullptr);
    } else {
      handler = windows.handler;
    }
  }
  if (handler) handler(event.kind);
}

std::expected<std::string, std::string> open_binding_window(
    platform::Shell& shell, std::string_view caller, const app::AppState& state,
    const std::shared_ptr<BindingWindows>& windows, OpenRequest request, const SessionIds& new_id) {
  if (caller != kMainLabel) return std::unexpected(kOpenFromMain);
  if (auto valid = validate_batch_fill(request.progress, request.scope.actions.size(),
                                       request.scope.max_actions);
      !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  for (const records::Action& action : request.scope.actions) {
    if (!action.input.empty() && !engine::parse_input_chord(action.input)) {
      return std::unexpected(kInvalidFill);
    }
  }
  Language language;
  {
    std::lock_guard lock(state.settings->lock);
    language = state.settings->value.language;
  }
  auto id = new_id();
  if (!id) return std::unexpected(std::move(id.error()));

  {
    std::lock_guard lock(windows->session_lock);
    if ((windows->session && !windows->session->outcome) || find_binding_window(shell)) {
      return std::unexpected(kAlreadyOpen);
    }
    windows->session = BindingSession{*id,
                                      std::move(request.scope),
                                      std::move(request.progress),
                                      request.theme == "dark" ? "dark" : "light",
                                      request.split,
                                      language,
                                      std::nullopt,
                                      std::nullopt};
  }

  platform::WebViewWindowSpec spec;
  spec.label = kLabel;
  spec.page = "index.html";
  spec.title = language == Language::en ? "Pivora · Game bindings" : "Pivora · 动作录入";
  spec.start_script = kWindowScript;
  spec.size = kWindowSize;
  spec.min_size = kWindowMinSize;
  spec.always_on_top = true;
  spec.minimizable = false;
  spec.maximizable = false;
  spec.skip_taskbar = true;
  spec.visible = false;
  spec.focused = false;
  auto built = shell.create_window(spec);
  if (!built) {
    std::lock_guard lock(windows->session_lock);
    windows->session.reset();
    return std::unexpected(std::move(built.error()));
  }
  const std::shared_ptr<platform::ShellWindow> window = *built;

  {
    std::lock_guard lock(windows->handler_lock);
    // The handler lives inside the cells it changes: a weak share keeps them from owning
    // themselves.
    windows->handler = [&runtime = shell.runtime(), state = state.clone(),
                        cells = std::weak_ptr<BindingWindows>(windows),
                        session_id = *id](platform::WindowEventKind kind) {
      if (auto shared = cells.lock()) {
        on_binding_window_event(runtime, state, shared, session_id, kind);
      }
    };
  }

  // Beside the game on the monitor the window stands on, by its width with the frame; a size or
  // monitor the window system cannot tell leaves the shell's place.
  if (const auto outer = window->outer_size()) {
    if (const auto area = window_work_area(shell, *window)) {
      place_tool_window(*window, *area, outer->width);
    }
  }
  // A window that cannot be shown goes; its session stays and ends by its destroyed event.
  if (auto shown = window->try_show(); !shown) {
    (void)window->try_destroy();
    return std::unexpected(std::move(shown.error()));
  }
  (void)window->try_focus();
  return *id;
}

std::expected<BindingSession, std::string> binding_window_state(
    std::string_view caller, BindingWindows& windows, const std::optional<std::string>& id) {
  std::lock_guard lock(windows.session_lock);
  const auto& session = windows.session;
  const bool visible = session && ((caller == kMainLabel && id && *id == session->id) ||
                                   (caller == kLabel && !session->outcome));
  if (!visible) return std::unexpected(kClosed);
  return *session;
}

std::expected<void, std::string> update_binding_window(platform::Shell& shell,
                                                       std::string_view caller,
                                                       BindingWindows& windows,
                                                       const UpdateRequest& request) {
  const bool from_window = caller == kLabel;
  const bool main_returns =
      caller == kMainLabel && !request.progress && request.finish == FinishMode::finish_return;
  if (!from_window && !main_returns) return std::unexpected(kOperateInWindow);
  {
    std::lock_guard lock(windows.session_lock);
    auto& session = windows.session;
    if (!session || session->id != request.id || session->outcome || session->pending_finish) {
      return std::unexpected(kClosed);
    }
    if (request.progress) {
      if (auto valid = validate_batch_fill(*request.progress, session->scope.actions.size(),
                                           session->scope.max_actions);
          !valid) {
        return valid;
      }
      session->progress = *request.progress;
    }
    session->pending_finish = request.finish;
  }
  if (!request.finish) return {};

  // Applies to the session with this id only: another may have replaced it meanwhile.
  const auto with_session = [&](auto&& change) {
    std::lock_guard lock(windows.session_lock);
    if (windows.session && windows.session->id == request.id) change(*windows.session);
  };
  if (const auto window = find_binding_window(shell)) {
    if (auto destroyed = window->try_destroy(); !destroyed) {
      with_session([](BindingSession& s) { s.pending_finish.reset(); });
      return destroyed;
    }
    return {};
  }
  with_session([&](BindingSession& s) { s.outcome = request.finish; });
  return {};
}

std::expected<void, std::string> show_binding_window(platform::Shell& shell,
                                                     std::string_view caller,
                                                     BindingWindows& windows,
                                                     const std::optional<std::string>& id) {
  if (auto readable = binding_window_state(caller, windows, id); !readable) {
    return std::unexpected(std::move(readable.error()));
  }
  const auto window = find_binding_window(shell);
  if (!window) return std::unexpected(kClosed);
  if (auto shown = window->try_show(); !shown) return shown;
  return window->try_focus();
}

bool binding_session_matches(const std::optional<CaptureOwner>& owner, std::string_view capture_id,
                             std::string_view label, std::uint32_t restart_count) {
  return owner && owner->capture_id == capture_id && owner->label == label &&
         owner->engine_restart_count == restart_count;
}

std::expected<void, std::string> check_binding_session(const app::AppState& state,
                                                       BindingWindows& windows,
                                                       std::string_view label,
                                                       std::string_view capture_id) {
  std::lock_guard control(*state.control_lock);
  std::optional<CaptureOwner> taken;
  {
    std::lock_guard lock(windows.capture_lock);
    if (windows.capture && windows.capture->capture_id == capture_id &&
        windows.capture->label == label) {
      taken = std::exchange(windows.capture, std::nullopt);
    }
  }
  if (!taken) return {};
  return stop_binding_capture(state, taken->engine_restart_count);
}

std::expected<void, std::string> stop_binding_capture(const app::AppState& state,
                                                      std::uint32_t restart_count) {
  if (auto disarmed = state.arm_shortcut_capture(false); !disarmed) return disarmed;
  const EngineSnapshot snapshot = state.engine->snapshot();
  if (snapshot.restart_count != restart_count || !snapshot.status.binding_capture ||
      snapshot.status.state != "capturing") {
    return {};
  }
  auto stopped = state.engine->request(protocol::SetBindingCapture{false});
  if (!stopped) return std::unexpected(std::move(stopped.error()));
  return {};
}

void end_binding_window_capture(platform::TaskRuntime& runtime, const app::AppState& state,
                                const std::shared_ptr<BindingWindows>& windows) {
  std::string capture_id;
  {
    std::lock_guard lock(windows->capture_lock);
    if (!windows->capture || windows->capture->label != kLabel) return;
    capture_id = windows->capture->capture_id;
  }
  runtime.spawn_blocking([state = state.clone(), windows, capture_id] {
    (void)check_binding_session(state, *windows, kLabel, capture_id);
  });
}

void on_binding_window_event(platform::TaskRuntime& runtime, const app::AppState& state,
                             const std::shared_ptr<BindingWindows>& windows,
                             std::string_view session_id, platform::WindowEventKind kind) {
  if (kind == platform::WindowEventKind::focused) return;
  end_binding_window_capture(runtime, state, windows);
  if (kind != platform::WindowEventKind::destroyed) return;
  std::lock_guard lock(windows->session_lock);
  if (windows->session && windows->session->id == session_id) {
    windows->session->outcome = windows->session->pending_finish == FinishMode::keep
                                    ? FinishMode::keep
                                    : FinishMode::finish_return;
  }
}

}  // namespace pivora::desktop::binding_window
