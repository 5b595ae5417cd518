// The output-side operations of the runtime: the output stage over the backend's sinks
// (keyboard and mouse, with a ViGEm pad or the virtual DualSense), the start checks, and the
// physical controller's feedback workers.
#include "host/output_ops.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include "engine/input_device.h"
#include "engine/virtual_dualsense.h"
#include "hiding/inventory.h"
#include "hidmaestro_output/output_session.h"
#include "hidmaestro_output/readiness.h"
#include "host/calibration.h"
#include "host/dualsense_sink.h"
#include "host/hidmaestro_sink.h"
#include "host/session.h"
#include "host/vigem_sink.h"
#include "pivora/platform/audio.h"
#include "pivora/platform/device_io.h"
#include "pivora/platform/device_nodes.h"
#include "pivora/platform/processes.h"

namespace pivora::host {

namespace {

// The HIDMaestro keyboard and mouse over the process's output session, with the session's pad
// for `target`.
std::expected<HidMaestroHalves, Error> open_hidmaestro_halves(const platform::Context& platform,
                                                              records::GamepadTarget target) {
  namespace hm = hidmaestro_output;
  auto output = hm::open_output_session(platform, target);
  if (!output) return std::unexpected(std::move(output.error()));
  HidMaestroParts parts;
  parts.target = output->target;
  parts.session_token = std::move(output->token);
  parts.protected_ids = std::move(output->protected_ids);
  parts.pad = std::move(output->pad);
  parts.worker = std::move(output->worker);
  HidMaestroSession::Calls session;
  session.heartbeat = [](std::string_view token) { return hm::heartbeat_output_session(token); };
  session.shutdown = [] { return hm::shutdown_previous_output_session(); };
  return hidmaestro_halves(std::move(parts), std::move(session));
}

// The device-node table the input session reads, else the system's.
std::shared_ptr<platform::DeviceNodes> device_nodes(const Runtime& rt) {
  if (rt.env.sdl_options.device_nodes) return rt.env.sdl_options.device_nodes;
  return platform::open_device_nodes(rt.env.platform);
}

engine::VirtualDualSenseServices dualsense_services(const platform::Context& platform,
                                                    std::shared_ptr<platform::DeviceNodes> nodes,
                                                    platform::MonotonicClock* clock) {
  engine::VirtualDualSenseServices services;
  services.host = {nodes, platform::open_device_io(platform)};
  services.clock = clock;
  services.game_interfaces = [nodes] {
    std::vector<engine::GameInterfaceEntry> entries;
    for (auto& candidate : hiding::find_game_hid_interfaces(*nodes)) {
      entries.push_back({std::move(candidate.instance_id), std::move(candidate.ancestors)});
    }
    return entries;
  };
  return services;
}

// The ViGEm pad of `target`, none for none.
std::expected<std::unique_ptr<PadOutput>, Error> open_vigem_gamepad(Runtime& rt,
                                                                    records::GamepadTarget target) {
  VigemServices services;
  services.clock = rt.env.clock;
  if (target != records::GamepadTarget::none) {
    services.driver = platform::open_vigem_driver(rt.env.platform);
    services.virtual_game_interfaces = [nodes = device_nodes(rt)] {
      return hiding::virtual_candidate_ids(hiding::find_game_hid_interfaces(*nodes));
    };
  }
  auto pad = create_vigem_gamepad(target, std::move(services));
  if (!pad) return std::unexpected(std::move(pad.error()));
  return std::unique_ptr<PadOutput>(std::move(*pad));
}

// Drops HIDMaestro keys whose stage could not be completed: no half-made output stays behind,
// the helper takes its devices down with it.
void discard_hidmaestro_keys(std::unique_ptr<KeyMouseOutput>& keys) {
  keys.reset();
  (void)hidmaestro_output::shutdown_previous_output_session();
}

// The virtual DualSense on the USB/IP server, its audio going to the physical controller's
// feedback, beside the backend's keyboard and mouse (`open_keys`, opened once the feedback
// target is there).
std::expected<std::unique_ptr<OutputSink>, Error> open_dualsense_sink(
    Runtime& rt,
    const std::function<std::expected<std::unique_ptr<KeyMouseOutput>, Error>()>& open_keys,
    bool hidmaestro_keys) {
  // The feedback target comes first: the virtual DualSense is created around it.
  auto audio = open_dualsense_feedback_target(rt);
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto keys = open_keys();
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto made = engine::create_virtual_dualsense(
      std::move(*audio), dualsense_services(rt.env.platform, device_nodes(rt), rt.env.clock));
  if (!made) {
    if (hidmaestro_keys) discard_hidmaestro_keys(*keys);
    return std::unexpected(Error(std::move(made.error())));
  }
  return std::make_unique<OutputSink>(
      std::move(*keys),
      std::make_unique<DualSensePad>(std::move(made->device), std::move(made->interfaces)),
      OutputSink::Guard::on);
}

// The stage of a session with output: guarded, paced.
std::unique_ptr<OutputStage> output_stage_of(std::unique_ptr<OutputSink> sink) {
  auto stage = std::make_unique<OutputStage>(std::move(sink));
  stage->paced = true;
  return stage;
}

bool is_physical_dualsense_pad(const records::InputDevice& device) {
  return device.gamepad && device.origin != records::DeviceOrigin::Virtual &&
         device.vendor == 0x054C && (device.product == 0x0CE6 || device.product == 0x0DF2);
}

}  // namespace

std::expected<std::unique_ptr<OutputStage>, Error> build_output_stage(Runtime& rt) {
  if (!rt.config) return std::unexpected(Error("Missing configuration"));
  const records::GamepadTarget target = rt.config->profile.virtual_gamepad;
  if (rt.config->output_backend == protocol::OutputBackend::hid_maestro) {
    // Keys and mouse through the HIDMaestro session; its pad too unless the pad is the virtual
    // DualSense or goes to ViGEm.
    const bool dualsense = target == records::GamepadTarget::dualsense;
    const bool vigem_pad = !dualsense && target != records::GamepadTarget::none &&
                           rt.config->gamepad_backend == protocol::GamepadBackend::vigem;
    const auto open_keys = [&rt]() -> std::expected<std::unique_ptr<KeyMouseOutput>, Error> {
      auto halves = open_hidmaestro_halves(rt.env.platform, records::GamepadTarget::none);
      if (!halves) return std::unexpected(std::move(halves.error()));
      return std::move(halves->keys);
    };
    if (dualsense) {
      auto sink = open_dualsense_sink(rt, open_keys, true);
      if (!sink) return std::unexpected(std::move(sink.error()));
      return output_stage_of(std::move(*sink));
    }
    if (vigem_pad) {
      auto keys = open_keys();
      if (!keys) return std::unexpected(std::move(keys.error()));
      auto pad = open_vigem_gamepad(rt, target);
      if (!pad) {
        discard_hidmaestro_keys(*keys);
        return std::unexpected(std::move(pad.error()));
      }
      return output_stage_of(
          std::make_unique<OutputSink>(std::move(*keys), std::move(*pad), OutputSink::Guard::on));
    }
    auto halves = open_hidmaestro_halves(rt.env.platform, target);
    if (!halves) return std::unexpected(std::move(halves.error()));
    return output_stage_of(std::make_unique<OutputSink>(
        std::move(halves->keys), std::move(halves->pad), OutputSink::Guard::on));
  }
  if (!rt.env.keyboard_mouse)
    rt.env.keyboard_mouse = platform::open_keyboard_mouse(rt.env.platform);
  const auto open_keys = [&]() -> std::expected<std::unique_ptr<KeyMouseOutput>, Error> {
    return std::make_unique<KeyMouseSink>(rt.env.keyboard_mouse);
  };
  if (target == records::GamepadTarget::dualsense) {
    auto sink = open_dualsense_sink(rt, open_keys, false);
    if (!sink) return std::unexpected(std::move(sink.error()));
    return output_stage_of(std::move(*sink));
  }
  auto pad = open_vigem_gamepad(rt, target);
  if (!pad) return std::unexpected(std::move(pad.error()));
  return output_stage_of(
      std::make_unique<OutputSink>(*open_keys(), std::move(*pad), OutputSink::Guard::on));
}

std::unique_ptr<OutputStage> null_output_stage() {
  auto stage = std::make_unique<OutputStage>(make_null_sink());
  stage->paced = true;
  return stage;
}

std::optional<protocol::GamepadStatus> output_gamepad_status(Runtime& rt) {
  return rt.output ? rt.output->sink().gamepad_status() : std::nullopt;
}

std::array<float, 2> rumble_levels(Runtime& rt) {
  // With a physical DualSense taking effects, its rumble is the last record written there.
  if (rt.dualsense_relay) {
    const engine::RumblePair pair = engine::rumble_levels(*rt.dualsense_relay);
    return {pair.strong, pair.weak};
  }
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

bool relay_needed(const records::FeedbackConfig& feedback) {
  return feedback.dualsense_bt_haptics || feedback.dualsense_triggers || feedback.dualsense_speaker;
}

std::expected<void, Error> open_dualsense_relay(Runtime& rt) {
  if (!rt.config || !relay_needed(rt.config->profile.feedback)) return {};
  const auto& device = rt.status.device;
  if (!device) return std::unexpected(Error("Selected controller unavailable"));
  // The effects go through the gamepad that SDL has open.
  if (!rt.input) return std::unexpected(Error("SDL unavailable"));
  engine::DualSenseOptions options;
  options.sdl = &rt.input->library().api;
  options.nodes = device_nodes(rt);
  options.audio = platform::open_audio_system(rt.env.platform, rt.env.clock);
  options.clock = rt.env.clock;
  auto opened = engine::open_dualsense_feedback(*device, options);
  if (!opened) return std::unexpected(std::move(opened.error()));
  rt.dualsense_relay = std::move(*opened);
  return {};
}

std::expected<tavix::usbip::AudioSink, Error> open_dualsense_feedback_target(Runtime& rt) {
  if (auto opened = open_haptic_worker(rt); !opened) return std::unexpected(opened.error());
  if (auto opened = open_dualsense_relay(rt); !opened) return std::unexpected(opened.error());
  if (rt.haptic_worker) return tavix::usbip::AudioSink(rt.haptic_worker->pcm_sink());
  if (rt.dualsense_relay) {
    auto sink = engine::audio_sink(*rt.dualsense_relay);
    return sink ? tavix::usbip::AudioSink(std::move(*sink)) : tavix::usbip::AudioSink();
  }
  if (rt.status.device && is_physical_dualsense_pad(*rt.status.device)) {
    auto handle = std::make_shared<engine::DualSenseAudioRelay>(rt.env.clock);
    rt.dualsense_feedback = handle;
    return engine::make_dualsense_audio_sink(std::move(handle), {});
  }
  return tavix::usbip::AudioSink();
}

bool has_physical_feedback_workers(const Runtime& rt) {
  return rt.haptic_worker.has_value() || rt.dualsense_relay != nullptr;
}
std::optional<std::string> physical_feedback_error(const Runtime& rt) {
  const auto& haptics = rt.status.feedback.haptics;
  return haptics ? haptics->error : std::nullopt;
}
namespace {

// Stops a haptic worker; its last word stays in the status. The first stop error is kept.
void stop_haptic_worker(Runtime& rt, haptics::HapticWorker& worker,
                        std::expected<void, Error>& first) {
  auto stopped = worker.stop();
  rt.status.feedback.haptics = worker.status();
  if (!stopped && first) first = std::unexpected(std::move(stopped.error()));
}

}  // namespace

std::expected<void, Error> stop_physical_feedback_workers(Runtime& rt) {
  std::expected<void, Error> first;
  rt.dualsense_feedback.reset();
  // Dropping the relay switches the controller's effects off and stops its audio; its Bluetooth
  // haptics worker is stopped first, so that what it last said is kept.
  if (auto relay = std::move(rt.dualsense_relay)) {
    if (haptics::HapticWorker* worker = relay->bt_haptics()) stop_haptic_worker(rt, *worker, first);
  }
  if (rt.haptic_worker) {
    haptics::HapticWorker worker = std::move(*rt.haptic_worker);
    rt.haptic_worker.reset();
    if (rt.status.device) {
      if (auto identity = worker.identity()) {
        rt.remembered_haptics = RememberedHaptics{rt.status.device->path, std::move(*identity)};
      }
    }
    stop_haptic_worker(rt, worker, first);
  }
  return first;
}
void forget_remembered_haptics(Runtime& rt) {
  rt.remembered_haptics.reset();
}

std::expected<void, Error> open_haptic_worker(Runtime& rt) {
  if (!rt.config || !rt.config->profile.feedback.audio_haptics_enabled) return {};
  const auto& device = rt.status.device;
  if (!device) return std::unexpected(Error("Selected controller unavailable"));
  if (!rt.input) return std::unexpected(Error("SDL unavailable"));
  rt.input->stop_rumble();
  auto backend = rt.input->open_feedback_backend(*device);
  if (!backend) return std::unexpected(std::move(backend.error()));
  std::optional<std::vector<std::uint8_t>> expected;
  if (rt.remembered_haptics && rt.remembered_haptics->path == device->path) {
    expected = rt.remembered_haptics->identity;
  }
  auto worker = haptics::HapticWorker::start_apex(std::move(*backend), std::move(expected));
  if (!worker) return std::unexpected(std::move(worker.error()));
  rt.haptic_worker.reset();
  rt.haptic_worker.emplace(std::move(*worker));
  return {};
}

std::expected<void, Error> ensure_hidmaestro_driver_ready(const platform::Context& platform) {
  const auto processes = platform::open_processes(platform);
  return hidmaestro_output::ensure_hidmaestro_driver_ready(
      tavix::hidmaestro::DriverStore(tavix::hidmaestro::windows_root(*processes)));
}
std::expected<void, Error> check_virtual_dualsense_available(const platform::Context& platform) {
  engine::VirtualDualSenseServices services;
  services.host.nodes = platform::open_device_nodes(platform);
  auto available = engine::check_virtual_dualsense_available(services);
  if (!available) return std::unexpected(Error(std::move(available.error())));
  return {};
}
std::expected<void, Error> probe_vigem_bus(const platform::Context& platform) {
  return probe_vigem_bus(*platform::open_vigem_driver(platform));
}
std::expected<void, Error> shutdown_previous_output_session() {
  return hidmaestro_output::shutdown_previous_output_session();
}
}  // namespace pivora::host
