// The simplest sound form of the output-side operations, for a machine where no output sink,
// guardian, feedback worker or display clock exists yet: nothing is emitted, every release
// succeeds, and a session that asks for output fails where its sink would be built.
#include "host/output_ops.h"

#include <cmath>
#include <cstdlib>

#include "engine/hidmaestro/output_session.h"
#include "engine/hidmaestro/readiness.h"
#include "engine/input_device.h"
#include "host/calibration.h"
#include "host/hidmaestro_sink.h"
#include "host/session.h"
#include "host/vigem_sink.h"
#include "pivora/platform/processes.h"

namespace pivora::host {

namespace {

std::filesystem::path data_dir() {
  const char* dir = std::getenv("PIVORA_DATA_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

// The HIDMaestro sink over the process's output session, with the session's pad for `target`.
std::expected<std::unique_ptr<OutputSink>, Error> open_hidmaestro_sink(
    engine::GamepadTarget target) {
  namespace hm = engine::hidmaestro;
  auto output = hm::open_output_session(target);
  if (!output) return std::unexpected(std::move(output.error()));
  HidMaestroSink::Parts parts;
  parts.target = output->target;
  parts.session_token = std::move(output->token);
  parts.protected_ids = std::move(output->protected_ids);
  parts.pad = std::move(output->pad);
  parts.worker = std::move(output->worker);
  HidMaestroSink::Session session;
  session.heartbeat = [](std::string_view token) { return hm::heartbeat_output_session(token); };
  session.shutdown = [] { return hm::shutdown_previous_output_session(); };
  return std::make_unique<HidMaestroSink>(std::move(parts), std::move(session));
}

}  // namespace

std::expected<std::unique_ptr<OutputStage>, Error> build_output_stage(Runtime& rt) {
  if (!rt.config) return std::unexpected(Error("Missing configuration"));
  const engine::GamepadTarget target = rt.config->profile.virtual_gamepad;
  // What this system cannot present is refused by name rather than replaced by something else.
  if (target == engine::GamepadTarget::dualsense) {
    return std::unexpected(Error("虚拟 DualSense 输出在此版本中不可用"));
  }
  if (rt.config->output_backend == OutputBackend::hid_maestro) {
    // Keys and mouse through the HIDMaestro session; its pad too unless the pad goes to ViGEm,
    // whose half is refused here as on the legacy backend.
    if (target != engine::GamepadTarget::none &&
        rt.config->gamepad_backend == GamepadBackend::vigem) {
      return std::unexpected(Error("ViGEm 虚拟手柄输出在此版本中不可用"));
    }
    auto sink = open_hidmaestro_sink(target);
    if (!sink) return std::unexpected(std::move(sink.error()));
    auto stage = std::make_unique<OutputStage>(std::make_unique<GuardedSink>(std::move(*sink)));
    stage->paced = true;
    return stage;
  }
  if (target != engine::GamepadTarget::none) {
    return std::unexpected(Error("ViGEm 虚拟手柄输出在此版本中不可用"));
  }
  if (!rt.env.keyboard_mouse) rt.env.keyboard_mouse = platform::open_keyboard_mouse(data_dir());
  VigemServices services;
  services.desktop = rt.env.keyboard_mouse;
  services.clock = rt.env.clock;
  auto sink = create_vigem_pad(target, std::move(services));
  if (!sink) return std::unexpected(std::move(sink.error()));
  auto stage = std::make_unique<OutputStage>(std::make_unique<GuardedSink>(std::move(*sink)));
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
  const auto processes = platform::open_processes(data_dir());
  return engine::hidmaestro::ensure_hidmaestro_driver_ready(
      tavix::hidmaestro::DriverStore(tavix::hidmaestro::windows_root(*processes)));
}
std::expected<void, Error> check_virtual_dualsense_available() {
  return std::unexpected(Error("Native output is disabled for this session"));
}
std::expected<void, Error> probe_vigem_bus() {
  return probe_vigem_bus(*platform::open_vigem_driver(data_dir()));
}
std::expected<void, Error> shutdown_previous_output_session() {
  return engine::hidmaestro::shutdown_previous_output_session();
}
std::expected<void, Error> check_output_session(Runtime&) {
  return engine::hidmaestro::poll_output_session();
}

}  // namespace pivora::host
