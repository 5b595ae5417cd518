// The process's output session on the machine's own services: the pipe namespace, the elevated
// start of this program, the devices' shared-memory channels, the desktop's F12 key and the
// driver store, all on the platform the latest open was given.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "hidmaestro_output/output_session.h"
#include "hidmaestro_output/readiness.h"
#include "pivora/platform/device_io.h"
#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/random.h"
#include "pivora/platform/shared_objects.h"
#include "tavix/hidmaestro/channels.h"
#include "tavix/hidmaestro/driver_store.h"

namespace pivora::hidmaestro_output {

namespace {

// The platform of the session's services: the one the latest open was given (a process has one;
// tests give each of theirs its own).
class PlatformSlot {
 public:
  void set(const platform::Context& platform) {
    std::lock_guard lock(mutex_);
    platform_ = platform;
  }
  // Only read while an open runs, after it set the slot.
  platform::Context get() {
    std::lock_guard lock(mutex_);
    return *platform_;
  }

 private:
  std::mutex mutex_;
  std::optional<platform::Context> platform_;
};

PlatformSlot& platform_slot() {
  static PlatformSlot slot;
  return slot;
}

std::filesystem::path data_dir() {
  return platform_slot().get().data_dir();
}

// The worker watches the helper through the session's handle of it, never through the session
// (whose lock it must not take).
class ProcessWatch final : public HelperWatch {
 public:
  explicit ProcessWatch(std::shared_ptr<platform::ProcessHandle> process)
      : process_(std::move(process)) {}
  bool exited() override { return process_->has_exited(); }

 private:
  std::shared_ptr<platform::ProcessHandle> process_;
};

std::expected<std::unique_ptr<ReportPort>, codec::Error> open_port(platform::SharedObjects& objects,
                                                                   std::uint32_t index) {
  auto input = tavix::hidmaestro::open_input_channel(objects, index);
  if (!input) return std::unexpected(codec::Error(input.error().display()));
  auto ack = tavix::hidmaestro::open_input_ack_channel(objects, index);
  if (!ack) return std::unexpected(codec::Error(ack.error().display()));
  return std::make_unique<ChannelReportPort>(std::move(*input), std::move(*ack));
}

// The platform is read at each use: tests change it between sessions.
SessionEnvironment machine_environment() {
  SessionEnvironment env;
  // Polled every few milliseconds while a start waits: the desktop stays open per directory.
  auto desktop = std::make_shared<
      std::pair<std::filesystem::path, std::unique_ptr<platform::KeyboardMouse>>>();
  env.f12_pressed = [desktop] {
    if (!desktop->second || desktop->first != data_dir()) {
      *desktop = {data_dir(), platform::open_keyboard_mouse(platform_slot().get())};
    }
    return desktop->second->key_down(platform::kVirtualKeyF12);
  };
  env.driver_ready = [] {
    const auto processes = platform::open_processes(platform_slot().get());
    return ensure_hidmaestro_driver_ready(
        tavix::hidmaestro::DriverStore(tavix::hidmaestro::windows_root(*processes)));
  };
  env.random = [](std::span<std::uint8_t> bytes) { platform::system_random(bytes); };
  env.create_pipe = [](std::string_view name) { return platform::create_session_pipe(name); };
  env.start_helper = [](std::string_view parameters)
      -> std::expected<std::unique_ptr<platform::ProcessHandle>, std::uint32_t> {
    auto exe = platform::current_executable();
    if (!exe) return std::unexpected(platform::kErrorFileNotFound);
    return platform::open_processes(platform_slot().get())
        ->start_elevated_process(*exe, std::string(parameters));
  };
  env.open_keymouse = [](const Devices& devices, std::shared_ptr<platform::ProcessHandle> helper)
      -> std::expected<std::shared_ptr<KeyMouseReportWriter>, codec::Error> {
    const auto objects = platform::open_shared_objects(platform_slot().get());
    auto keyboard = open_port(*objects, devices.keyboard);
    if (!keyboard) return std::unexpected(std::move(keyboard.error()));
    auto mouse = open_port(*objects, devices.mouse);
    if (!mouse) return std::unexpected(std::move(mouse.error()));
    return std::make_shared<KeyMouseReportWriter>(
        std::move(*keyboard), std::move(*mouse), std::make_unique<ProcessWatch>(std::move(helper)));
  };
  env.open_pad = [](records::GamepadTarget target, std::uint32_t index) {
    const auto objects = platform::open_shared_objects(platform_slot().get());
    return open_hidmaestro_pad(*objects, target, index);
  };
  return env;
}

}  // namespace

OutputSessions& process_output_sessions() {
  static OutputSessions sessions(
      (process_output_sessions_made.store(true, std::memory_order_release), machine_environment()));
  return sessions;
}

std::expected<HidMaestroOutput, codec::Error> open_output_session(const platform::Context& platform,
                                                                  records::GamepadTarget target) {
  platform_slot().set(platform);
  return process_output_sessions().open(target);
}
VoidResult heartbeat_output_session(std::string_view token) {
  return process_output_sessions().heartbeat(token);
}
VoidResult poll_output_session() {
  if (!output_sessions_made()) return {};
  return process_output_sessions().poll();
}
VoidResult shutdown_previous_output_session() {
  if (!output_sessions_made()) return {};
  return process_output_sessions().shutdown_previous();
}

}  // namespace pivora::hidmaestro_output
