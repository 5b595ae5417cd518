#include "hidmaestro_output/output_helper.h"

#include <fmt/format.h>

#include "helper_pipe/helper_pipe.h"
#include "hidmaestro_output/messages.h"
#include "pivora/platform/errors.h"

namespace pivora::hidmaestro_output {

namespace hm = tavix::hidmaestro;
using namespace std::chrono_literals;

namespace {

// Waits for the first message: the parent must send it within 5 s while it runs.
std::expected<Control, codec::Error> handshake(HelperHost& host, helper_pipe::HelperPipe& pipe,
                                               platform::ProcessHandle& parent) {
  const auto deadline = host.clock.now() + kHandshakeWait;
  for (;;) {
    auto got = pipe.try_receive<Control>();
    if (!got) return std::unexpected(codec::Error(got.error()));
    if (*got) return std::move(**got);
    if (parent.has_exited()) {
      // What it sent before it went still counts.
      got = pipe.try_receive<Control>();
      if (!got) return std::unexpected(codec::Error(got.error()));
      if (*got) return std::move(**got);
      return std::unexpected(codec::Error("HIDMaestro 输出辅助进程已结束"));
    }
    if (host.clock.now() >= deadline) {
      return std::unexpected(codec::Error("HIDMaestro 输出辅助进程响应超时"));
    }
    if (host.f12_held && host.f12_held()) {
      return std::unexpected(codec::Error("F12 已取消输出初始化"));
    }
    host.sleep(1ms);
  }
}

std::expected<void, codec::Error> send(helper_pipe::HelperPipe& pipe, const Reply& reply) {
  if (auto sent = pipe.send(reply); !sent) return std::unexpected(codec::Error(sent.error()));
  return {};
}

// Answers the engine until it shuts the helper down, goes silent for 2 s or ends.
std::expected<void, codec::Error> serve(HelperHost& host, helper_pipe::HelperPipe& pipe,
                                        platform::ProcessHandle& parent, HelperDevices& devices) {
  auto last = host.clock.now();
  while (!parent.has_exited()) {
    // More than one whole second past the last message: two seconds or more of silence.
    if (std::chrono::duration_cast<std::chrono::seconds>(host.clock.now() - last).count() > 1) {
      return {};
    }
    auto got = pipe.try_receive<Control>();
    if (!got) return std::unexpected(codec::Error(got.error()));
    if (!*got) {
      host.sleep(10ms);
      continue;
    }
    const Control& message = **got;
    if (std::holds_alternative<Begin>(message)) {
      return std::unexpected(codec::Error("Duplicate output handshake"));
    }
    if (const auto* configure = std::get_if<Configure>(&message)) {
      if (auto done = configure_pad(host.devices, devices, configure->target); !done) return done;
      if (auto sent = send(pipe, Reply{Ready{describe_devices(devices)}}); !sent) return sent;
    } else if (std::holds_alternative<Heartbeat>(message)) {
      if (devices.pad && devices.pad->companion_instance_id() && host.devices.check_xinput_ready) {
        auto ready = host.devices.check_xinput_ready(*devices.pad->companion_instance_id());
        if (!ready) return ready;
      }
      if (auto sent = send(pipe, Reply{Ok{}}); !sent) return sent;
    } else {
      return {};  // Shutdown
    }
    last = host.clock.now();
  }
  return {};
}

std::expected<void, codec::Error> run_output(HelperHost& host, helper_pipe::HelperPipe& pipe,
                                             platform::ProcessHandle& parent) {
  if (auto ready = host.ensure_driver_ready(); !ready) return ready;
  auto mutex = acquire_output_mutex(host);
  if (!mutex) return std::unexpected(mutex.error());
  DeviceServices& services = host.devices;
  if (auto claimed = services.owners.register_owner(); !claimed) {
    return std::unexpected(
        codec::Error(fmt::format("HIDMaestro ownership claim failed: {}", claimed.error())));
  }
  // Nodes of this program's devices that no live helper guards are what a killed helper left.
  (void)hm::sweep_stale_devices(services.machine, services.pipes);
  HelperDevices devices;
  if (auto created = create_keyboard_and_mouse(services, devices); !created) return created;
  std::expected<void, codec::Error> served = send(pipe, Reply{Ready{describe_devices(devices)}});
  if (served) served = serve(host, pipe, parent, devices);
  devices.release();
  return served;
}

std::expected<void, codec::Error> run_install(HelperHost& host, helper_pipe::HelperPipe& pipe) {
  using Kind = hm::DriverStoreState::Kind;
  const Kind kind = host.devices.store.driver_store_hidmaestro_state().kind;
  std::expected<void, codec::Error> done = kind == Kind::Missing   ? host.install_driver()
                                           : kind == Kind::Partial ? host.ensure_driver_ready()
                                                                   : host.check_driver_version();
  if (!done) return done;
  if (auto ready = host.ensure_driver_ready(); !ready) return ready;
  return send(pipe, Reply{Ok{}});
}

std::expected<void, codec::Error> run_uninstall(HelperHost& host, helper_pipe::HelperPipe& pipe) {
  auto mutex = acquire_output_mutex(host, kDevicesInUse);
  if (!mutex) return std::unexpected(mutex.error());
  DeviceServices& services = host.devices;
  if (services.owners.find_live_foreign_owner())
    return std::unexpected(codec::Error(kDevicesInUse));
  for (const hm::HidMaestroNode& node : hm::scan_hidmaestro_nodes(services.machine)) {
    const bool guarded =
        node.controller_index >= 0 &&
        hm::owner_pipe_exists(services.pipes, static_cast<std::uint32_t>(node.controller_index));
    if (guarded || hm::device_node_status(services.machine, node.instance_id).started) {
      return std::unexpected(codec::Error(kDevicesInUse));
    }
  }
  if (auto removed = host.uninstall_driver(); !removed) return removed;
  return send(pipe, Reply{Ok{}});
}

}  // namespace

std::expected<std::unique_ptr<platform::NamedMutexHandle>, codec::Error> acquire_output_mutex(
    HelperHost& host, std::string_view held) {
  auto created = host.create_mutex(kOutputMutexName);
  if (!created) return std::unexpected(codec::Error("取得输出控制权", {created.error()}));
  if (created->already_existed) return std::unexpected(codec::Error(std::string(held)));
  return std::move(created->handle);
}

std::expected<void, codec::Error> run_output_helper(HelperHost& host, std::uint32_t parent_pid,
                                                    std::string_view token, HelperMode mode) {
  auto parent = host.open_process(parent_pid);
  if (!parent) return std::unexpected(codec::Error(parent.error()));
  auto client = helper_pipe::connect_parent_pipe(token, parent_pid, host.open_pipe);
  if (!client) return std::unexpected(codec::Error(client.error()));
  helper_pipe::HelperPipe pipe(std::move(*client));
  auto first = handshake(host, pipe, **parent);
  if (!first) return std::unexpected(first.error());
  if (!std::holds_alternative<Begin>(*first)) {
    return std::unexpected(codec::Error("Invalid output handshake"));
  }
  std::expected<void, codec::Error> outcome =
      mode == HelperMode::output    ? run_output(host, pipe, **parent)
      : mode == HelperMode::install ? run_install(host, pipe)
                                    : run_uninstall(host, pipe);
  host.devices.owners.unregister_owner();
  if (!outcome) (void)pipe.send(Reply{Error{outcome.error().render()}});
  return outcome;
}

}  // namespace pivora::hidmaestro_output
