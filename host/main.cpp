// `tessel`, the engine program.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/engine_main.h"
#include "host/evaluators_setup.h"
#include "host/helper_modes.h"
#include "host/hiding_controller.h"
#include "host/runtime.h"
#include "host/runtime_state.h"
#include "host/self_test.h"
#include "pivora/platform/context.h"
#include "pivora/platform/device_nodes.h"
#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/processes.h"

int main(int argc, char** argv) {
  // A desktop program that has gone shows as a failed write, never as a kill with keys held.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv, argv + argc);
  pivora::host::install_engine_evaluators();
  using pivora::host::Error;
  namespace platform = pivora::platform;
  // Opened once; a mode that needs it fails with its error (after the arguments were checked).
  const std::expected<platform::Context, std::string> opened = platform::open_platform();
  auto on_platform = [&opened](const auto& run) -> std::expected<void, Error> {
    if (!opened) return std::unexpected(Error(opened.error()));
    return run(*opened);
  };
  pivora::host::ModeRunners runners;
  runners.hidmaestro_helper = [&](std::uint32_t parent, const std::string& token,
                                  std::uint8_t mode) {
    return on_platform([&](const platform::Context& context) {
      return pivora::host::run_hidmaestro_helper(context, parent, token, mode);
    });
  };
  runners.hidhide_lease_helper = [&](std::uint32_t parent, const std::string& token) {
    return on_platform([&](const platform::Context& context) {
      return pivora::host::run_hidhide_lease_helper(context, parent, token);
    });
  };
  runners.guardian = [&] {
    return on_platform(
        [](const platform::Context& context) { return pivora::host::run_guardian(context); });
  };
  runners.self_test = [&](const std::filesystem::path& sdl) {
    return on_platform([&](const platform::Context& context) {
      return pivora::host::run_self_test(sdl, stdout, {.device_nodes = open_device_nodes(context)});
    });
  };
  runners.list = [&](const std::filesystem::path& sdl) {
    return on_platform([&](const platform::Context& context) {
      return pivora::host::list_devices_mode(sdl, stdout,
                                             {.device_nodes = open_device_nodes(context)});
    });
  };
  runners.engine = [&](const std::filesystem::path& sdl) {
    return on_platform([&](const platform::Context& context) {
      pivora::host::RuntimeServices services;
      std::shared_ptr<platform::KeyboardMouse> keyboard = platform::open_keyboard_mouse(context);
      services.f12_pressed = [keyboard] { return keyboard->key_down(platform::kVirtualKeyF12); };
      services.keyboard_mouse = keyboard;
      services.visibility = pivora::host::hiding_controller(
          context, platform::open_device_nodes(context), services.f12_pressed);
      return pivora::host::run_runtime(context, sdl, std::move(services));
    });
  };
  runners.executable = [] { return platform::current_executable(); };
  const int status = pivora::host::engine_main(arguments, runners, stderr);
  std::fflush(stdout);
  return status;
}
