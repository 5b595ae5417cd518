// `tessel`, the engine program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/engine_main.h"
#include "host/evaluators_setup.h"
#include "host/helper_modes.h"
#include "host/hiding_controller.h"
#include "host/runtime.h"
#include "host/runtime_state.h"
#include "host/self_test.h"
#include "pivora/platform/device_nodes.h"
#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/processes.h"

namespace {

std::filesystem::path data_dir() {
  const char* dir = std::getenv("PIVORA_DATA_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

}  // namespace

int main(int argc, char** argv) {
  // A desktop program that has gone shows as a failed write, never as a kill with keys held.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv, argv + argc);
  pivora::host::install_engine_evaluators();
  using pivora::host::Error;
  pivora::host::ModeRunners runners;
  runners.hidmaestro_helper = pivora::host::run_hidmaestro_helper;
  runners.hidhide_lease_helper = pivora::host::run_hidhide_lease_helper;
  runners.guardian = [] { return pivora::host::run_guardian(data_dir()); };
  runners.self_test = [](const std::filesystem::path& sdl) {
    return pivora::host::run_self_test(sdl, stdout);
  };
  runners.list = [](const std::filesystem::path& sdl) {
    return pivora::host::list_devices_mode(sdl, stdout);
  };
  runners.engine = [](const std::filesystem::path& sdl) {
    pivora::host::RuntimeServices services;
    std::shared_ptr<pivora::platform::KeyboardMouse> keyboard =
        pivora::platform::open_keyboard_mouse(data_dir());
    services.f12_pressed = [keyboard] {
      return keyboard->key_down(pivora::platform::kVirtualKeyF12);
    };
    services.keyboard_mouse = keyboard;
    services.visibility = pivora::host::hiding_controller(
        pivora::platform::open_device_nodes(data_dir()), services.f12_pressed);
    return pivora::host::run_runtime(sdl, std::move(services));
  };
  runners.executable = [] { return pivora::platform::current_executable(); };
  const int status = pivora::host::engine_main(arguments, runners, stderr);
  std::fflush(stdout);
  return status;
}
