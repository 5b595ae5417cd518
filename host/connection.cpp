// The configured controller: found by its path among the devices SDL sees, checked for the
// sensors the profile needs, hidden when asked, opened, and handed to output preparation; its
// loss while a session runs; closing the input.
#include <cctype>

#include "engine/motion_config.h"
#include "host/calibration.h"
#include "host/commands.h"
#include "host/output_ops.h"
#include "host/session.h"
#include "host/status_report.h"

namespace pivora::host {

namespace {

using namespace std::chrono_literals;

// The config is left in place, so a later attempt can look for the same path again. Nothing is
// published here.
void wait_for_controller(Runtime& rt, const char* message) {
  close_input(rt);
  rt.status.state = "waiting";
  rt.status.message = message;
  rt.next_scan = rt.now() + 2s;
}

bool starts_with_xinput(std::string_view path) {
  constexpr std::string_view prefix = "xinput#";
  // The length is tested first, so "xinput" alone does not match, while "XINPUT#0" does, as case
  // is ignored.
  return path.size() >= prefix.size() && device_path_equals(path.substr(0, prefix.size()), prefix);
}

}  // namespace

bool device_path_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, whatever the locale: 'H' (72) becomes 72 - 65 + 97 = 104, 'h'.
    // Other bytes must match exactly.
    const auto fold = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::expected<std::vector<records::InputDevice>, Error> list_controllers(Runtime& rt) {
  // SDL is loaded on first use and kept until close_input. After a failed load the input stays
  // empty, so the next call tries again.
  if (!rt.input) {
    auto loaded = engine::load_sdl(rt.sdl_path, rt.env.sdl_options);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    rt.input.emplace(std::move(*loaded));
  }
  return rt.input->list_devices();
}

void close_input(Runtime& rt) {
  // Everything tied to the open device goes with it. With status.device cleared,
  // connect_controller cannot reuse the old device and has to search again.
  rt.input.reset();
  rt.calibration_overlay.reset();
  rt.probe = CurveProbe{};
  clear_swallowed_buttons(rt);
  rt.backlog_hold = false;
  rt.measurement_interrupted = false;
  rt.status.device.reset();
  rt.status.buttons.assign(26, false);
  rt.status.axes = {};
  rt.status.touches = {};
  rt.status.gyro = {};
}

// On false the outcome is already recorded as a fault or a wait, so the caller just returns.
bool prepare_hiding(Runtime& rt, const std::string& device_path,
                    const std::optional<std::string>& container) {
  rt.status.state = "preparing_output";
  rt.status.message = "正在隐藏所选实体手柄并登记引擎读取权限";
  publish_status(rt);
  auto acquired = rt.visibility->acquire(device_path, container);
  if (!acquired) {
    fault_session(rt, "自动隐藏未就绪，映射已停止：" + acquired.error().message);
    return false;
  }
  // No error but no value either: the device is not there yet, which means waiting, not a fault.
  if (!*acquired) {
    wait_for_controller(rt, "等待所选实体手柄连接；尚未新增隐藏规则");
    return false;
  }
  rt.status.visibility = std::move(**acquired);
  return true;
}

std::expected<void, Error> connect_controller(Runtime& rt) {
  if (!rt.config) return std::unexpected(Error("Missing configuration"));
  const protocol::RunConfig& config = *rt.config;
  const std::string path = config.device_path;
  const bool passthrough = engine::profile_uses_sensor_passthrough(config.profile);
  const bool needs_motion = config.profile.gyro.enabled || passthrough;
  const bool needs_accel =
      passthrough ||
      (config.profile.gyro.enabled && engine::profile_needs_accelerometer(config.profile.gyro));
  const bool hide = config.emit && config.auto_hide;
  const bool device_key = engine::is_hex64_path(path);
  // An ordinary path is hidden before the search. A hex64 path has to wait until the device is
  // found, because its container id is needed.
  if (hide && !device_key && !prepare_hiding(rt, path, std::nullopt)) return {};

  std::optional<records::InputDevice> found;
  bool reused = false;
  // The device already open is kept if it is still connected and has the configured path, which
  // skips both the search and the selection.
  if (rt.status.device && rt.input && rt.input->selected_connected() &&
      device_path_equals(rt.status.device->path, path)) {
    found = rt.status.device;
    reused = true;
  } else {
    if (rt.input && rt.input->selected_input()) close_input(rt);
    auto devices = list_controllers(rt);
    if (!devices) return std::unexpected(std::move(devices.error()));
    for (const auto& device : *devices) {
      // Virtual devices are passed over, so a virtual gamepad cannot become the input.
      if (device_path_equals(device.path, path) && device.gamepad &&
          device.origin != records::DeviceOrigin::Virtual && !device.open_error) {
        found = device;
        break;
      }
    }
    // The match was copied, so the list can be moved away; it is sent even when nothing matched.
    if (!rt.events.send(protocol::DevicesEvent{std::move(*devices)})) {
      return std::unexpected(Error(kEventQueueUnavailable));
    }
    if (!found) {
      wait_for_controller(rt, "等待所选手柄重新连接；不会切换到其他接口");
      return {};
    }
  }

  // Passthrough without both sensors is a fault, while the two checks below only wait. Passthrough
  // sets both needs, so it must be tested first.
  if (passthrough && (!found->gyro || !found->accelerometer)) {
    fault_session(rt, "传感器直通需要同时支持陀螺仪和加速度计的手柄接口");
    return {};
  }
  if (needs_motion && !found->gyro) {
    wait_for_controller(rt, "所选接口没有体感，请选择第三方接管的体感接口");
    return {};
  }
  if (needs_accel && !found->accelerometer) {
    wait_for_controller(rt, "当前体感设置需要加速度计，请选择支持的接口或关闭依赖重力的功能");
    return {};
  }
  if (hide && device_key && !prepare_hiding(rt, path, found->container_id)) return {};

  if (!reused) {
    auto selected = rt.input->select_input(found->id, needs_motion, !rt.status.ui_navigation);
    if (!selected) return std::unexpected(std::move(selected.error()));
    rt.status.device = std::move(*selected);
  }
  if (auto prepared = prepare_output(rt); !prepared) {
    fault_session(rt, "无法初始化输出，已暂停：" + prepared.error().message);
  }
  return {};
}

std::expected<void, Error> on_controller_disconnected(Runtime& rt) {
  // With nothing configured, the next scan is due at once.
  if (!rt.config) {
    auto stopped = stop_session(rt, "手柄已断开", false);
    if (!stopped) return stopped;
    rt.next_scan = rt.now();
    publish_status(rt);
    return {};
  }
  clear_layers(rt);
  rt.capture_deadline.reset();
  rt.awaiting_neutral = false;
  rt.status.binding_capture = false;
  // These paths end the session and need a new choice; any other path keeps its config and waits
  // for the device to return.
  if (starts_with_xinput(rt.config->device_path)) {
    auto stopped = stop_session(rt, "XInput 接口已断开，请重新选择手柄", false);
    if (!stopped) return stopped;
    publish_status(rt);
    return {};
  }
  // If this fails, the session and input are left as they are.
  if (auto shut = shutdown_outputs(rt, true); !shut) return shut;
  // Read before the session and input are dropped, and added to the message once that is set.
  const std::optional<std::string> note = physical_feedback_error(rt);
  rt.static_calibration.reset();
  rt.pending_reload.reset();
  refresh_motion_status(rt);
  rt.session.reset();
  close_input(rt);
  protocol::Status& s = rt.status;
  s.state = "waiting";
  s.message = "手柄已断开，已释放输出，正在等待原接口";
  ++s.reconnects;
  s.processed_axes = {};
  s.stick_regions = {};
  s.pad_shortcut_events.clear();
  // The shortcut serial runs on and the baseline catches up with it (serial 7 gives baseline 7),
  // whereas the navigation serial restarts at 0 with its new navigator.
  s.pad_shortcut_baseline = s.pad_shortcut_serial;
  s.input_chord.clear();
  rt.navigator = engine::UiNavigator();
  s.navigation_serial = 0;
  s.navigation_events.clear();
  s.navigation_held.clear();
  s.motion = protocol::MotionTelemetry{};
  s.calibration_progress = 0.0f;
  if (note) s.message += "; output cleanup unconfirmed: " + *note;
  // The first retry comes sooner than the 2 s that wait_for_controller sets.
  rt.next_scan = rt.now() + 500ms;
  publish_status(rt);
  return {};
}

}  // namespace pivora::host
