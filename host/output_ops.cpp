// The simplest sound form of the output-side operations, for a machine where no output sink,
// guardian, feedback worker or display clock exists yet: nothing is emitted, every release
// succeeds, and a session that asks for output fails where its sink would be built.
#include "host/output_ops.h"

#include <cmath>
#include <cstdlib>

#include "engine/input_device.h"
#include "host/calibration.h"
#include "host/key_mouse_sink.h"
#include "host/session.h"

namespace pivora::host {

namespace {

using tavix::devices::InputKind;

float axis_value(std::uint8_t index, std::int16_t raw) {
  const float v = static_cast<float>(raw) / 32767.0f;
  if (index >= 4) return std::clamp(v, 0.0f, 1.0f);
  return std::clamp(v, -1.0f, 1.0f);
}

}  // namespace

std::expected<void, Error> handle_input_event(Runtime& rt, const tavix::devices::InputEvent& event,
                                              bool with_output) {
  if (auto consumed = overlay_control_filter(rt, event, !with_output); !consumed) {
    return std::unexpected(std::move(consumed.error()));
  } else if (*consumed) {
    return {};
  }
  if (event.kind() == InputKind::Removed) return on_controller_disconnected(rt);
  Status& s = rt.status;
  switch (event.kind()) {
    case InputKind::Button:
      if (event.index() < s.buttons.size()) {
        if (event.down() && with_output && !s.buttons[event.index()]) {
          s.last_input = std::string(engine::gamepad_button_name(event.index()));
          ++s.input_serial;
        }
        s.buttons[event.index()] = event.down();
      }
      break;
    case InputKind::Axis:
      if (event.index() < s.axes.size())
        s.axes[event.index()] = axis_value(event.index(), event.value());
      break;
    case InputKind::Touch: {
      const bool valid = !event.down() || (std::isfinite(event.x()) && std::isfinite(event.y()) &&
                                           event.x() >= 0.0f && event.x() <= 1.0f &&
                                           event.y() >= 0.0f && event.y() <= 1.0f);
      if (valid && event.touchpad() < 2 && event.finger() < 2) {
        auto& contact = s.touches[event.touchpad()][event.finger()];
        contact.active = event.down();
        contact.x = event.down() ? event.x() : 0.0f;
        contact.y = event.down() ? event.y() : 0.0f;
      }
      break;
    }
    case InputKind::Gyro:
      if (std::isfinite(event.x()) && std::isfinite(event.y()) && std::isfinite(event.z())) {
        s.gyro = {event.x() * 57.29578f, event.y() * 57.29578f, event.z() * 57.29578f};
      }
      if (rt.static_calibration) {
        add_gyro_sample(*rt.static_calibration, rt.now(), {event.x(), event.y(), event.z()});
      }
      break;
    case InputKind::Accel:
      if (rt.static_calibration) {
        add_accel_sample(*rt.static_calibration, rt.now(), {event.x(), event.y(), event.z()});
      }
      break;
    default:
      break;
  }
  if (event.kind() == InputKind::Button || event.kind() == InputKind::Axis ||
      event.kind() == InputKind::Touch) {
    std::array<std::uint8_t, 26> pressed{};
    for (std::size_t i = 0; i < pressed.size() && i < s.buttons.size(); ++i) {
      pressed[i] = s.buttons[i] ? 1 : 0;
    }
    rt.navigator.update(pressed, s.axes, !with_output);
    if (rt.navigator.serial() != s.navigation_serial || rt.navigator.held() != s.navigation_held) {
      s.navigation_serial = rt.navigator.serial();
      s.navigation_events = rt.navigator.events();
      s.navigation_held = rt.navigator.held();
    }
  }
  if (rt.session) {
    auto& engine = rt.session->engine;
    engine.process_event(event, with_output && !rt.probe.running());
    s.processed_axes = engine.raw_axis_values();
  }
  return {};
}

std::expected<void, Error> apply_layers(Runtime&, bool) {
  return {};
}
void evaluate_pad_shortcuts(Runtime&, bool) {}
std::expected<void, Error> pause_until_neutral(Runtime&) {
  return {};
}

std::expected<std::unique_ptr<OutputStage>, Error> build_output_stage(Runtime& rt) {
  if (!rt.config) return std::unexpected(Error("Missing configuration"));
  const engine::GamepadTarget target = rt.config->profile.virtual_gamepad;
  // Only the legacy backend's keyboard and mouse exist on this system; the virtual pads and the
  // HIDMaestro devices are refused by name rather than replaced by something else.
  if (target == engine::GamepadTarget::dualsense) {
    return std::unexpected(Error("虚拟 DualSense 输出在此版本中不可用"));
  }
  if (rt.config->output_backend == OutputBackend::hid_maestro) {
    return std::unexpected(Error("HIDMaestro 输出在此版本中不可用"));
  }
  if (target != engine::GamepadTarget::none) {
    return std::unexpected(Error("ViGEm 虚拟手柄输出在此版本中不可用"));
  }
  if (!rt.env.keyboard_mouse) {
    const char* dir = std::getenv("PIVORA_DATA_DIR");
    rt.env.keyboard_mouse = platform::open_keyboard_mouse(dir != nullptr ? dir : "");
  }
  auto stage = std::make_unique<OutputStage>(
      std::make_unique<GuardedSink>(std::make_unique<KeyMouseSink>(rt.env.keyboard_mouse)));
  stage->paced = true;
  return stage;
}

std::unique_ptr<OutputStage> null_output_stage() {
  auto stage = std::make_unique<OutputStage>(make_null_sink());
  stage->paced = true;
  return stage;
}

std::optional<GamepadStatus> output_gamepad_status(Runtime& rt) {
  return rt.output ? rt.output->sink().gamepad_status() : std::nullopt;
}

std::array<float, 2> rumble_levels(Runtime& rt) {
  return rt.input ? rt.input->rumble_levels() : std::array<float, 2>{0.0f, 0.0f};
}

std::vector<std::string> output_protected_devices(Runtime& rt) {
  return rt.output ? rt.output->sink().protected_devices() : std::vector<std::string>{};
}
std::expected<void, Error> release_stage_outputs(Runtime& rt) {
  return rt.output ? rt.output->release_all() : std::expected<void, Error>{};
}
void clear_output_remainder(Runtime& rt) {
  if (rt.output) rt.output->clear_remainder();
}
std::expected<void, Error> flush_output_stage(Runtime& rt) {
  return rt.output ? rt.output->flush() : std::expected<void, Error>{};
}

void clear_layers(Runtime& rt) {
  rt.active_layers.clear();
  rt.status.active_layers.clear();
}

bool has_physical_feedback_workers(const Runtime&) {
  return false;
}
std::optional<std::string> physical_feedback_error(const Runtime&) {
  return std::nullopt;
}
std::expected<void, Error> stop_physical_feedback_workers(Runtime&) {
  return {};
}
void forget_remembered_haptics(Runtime&) {}

std::expected<void, Error> ensure_hidmaestro_driver_ready() {
  return std::unexpected(Error("请先到「设置与组件」安装 HIDMaestro 输出驱动"));
}
std::expected<void, Error> check_virtual_dualsense_available() {
  return std::unexpected(Error("Native output is disabled for this session"));
}
std::expected<void, Error> probe_vigem_bus() {
  return std::unexpected(
      Error("ViGEmBus unavailable", {"The system cannot find the file specified. (os error 2)"}));
}
std::expected<void, Error> shutdown_previous_output_session() {
  return {};
}
std::expected<void, Error> check_output_session(Runtime&) {
  return {};
}

std::expected<void, Error> set_binding_capture(Runtime&, bool) {
  return std::unexpected(Error(kEngineNotRunning));
}

}  // namespace pivora::host
