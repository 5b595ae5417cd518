// The calibration panel as GTK draws it in the WebKit shell's plain window (under a virtual
// display): builds it for a trial-turn session, saves a picture, clicks "没转够 · 微调 1%" through
// the display and waits until the action step has corrected the session's value and the redraw
// shows it, then saves a second picture. Exit status 0 when all of that happened. With "en" the
// panel shows its English texts.
//   calibration_panel_check DATA_DIR FIRST.png SECOND.png [en]
#include <atomic>
#include <future>
#include <iostream>
#include <thread>

#include "desktop/app/app_state.h"
#include "desktop/calibration/calibration_window.h"
#include "desktop/calibration/session.h"
#include "desktop/calibration/testing/sessions.h"
#include "platform/testing/eventually.h"
#include "platform/webview/webkit/webkit_testing.h"

namespace {

using namespace pivora;
using namespace pivora::desktop;

codec::Uuid session_id() {
  return calibration::testing::session_uuid();
}

// Both halves are needed: the session goes in under its lock, and the engine snapshot is replaced
// to go with it, because the panel's view is worked out by comparing the two.
void open_session(app::AppState& state, bool english) {
  app::CalibrationSession s = calibration::testing::angle_session();
  s.profile_name = "体感瞄准 · 示例配置";
  s.english = english;
  {
    std::lock_guard lock(state.calibration_session->lock);
    state.calibration_session->value = std::make_shared<app::CalibrationSession>(s);
  }
  state.engine->update_snapshot(
      [](EngineSnapshot& e) { e = calibration::testing::usable_snapshot(); });
}

// Takes the session lock on each call, since the action step changes the value while the check
// polls. A session that has gone away reads as 0 instead of being dereferenced.
float turn_value(app::AppState& state) {
  std::lock_guard lock(state.calibration_session->lock);
  return state.calibration_session->value ? state.calibration_session->value->turn_value : 0.0f;
}

// Saves a picture of the window once it has been drawn; the corner's colour, or none.
std::optional<std::uint32_t> picture(platform::Shell& shell, const std::string& png) {
  // The callback holds a reference to this local promise, so the wait on its future has to come
  // before the function returns. The wait also makes an asynchronous snapshot look like a plain
  // call, which is why this belongs on the checker thread and not on the shell's loop.
  std::promise<std::pair<std::string, std::uint32_t>> taken;
  platform::webkit_testing::save_window_snapshot(shell, game_calibration::kCalibrationLabel, png,
                                                 [&](std::string error, std::uint32_t colour) {
                                                   taken.set_value({std::move(error), colour});
                                                 });
  auto [error, colour] = taken.get_future().get();
  if (!error.empty()) {
    std::cerr << "no picture: " << error << "\n";
    return std::nullopt;
  }
  return colour;
}

// Runs on the checker thread and returns the exit status: 1 at the first step that fails, 0 at the
// end. The steps depend on each other: the content is built before the window is shown, and the
// first picture is taken before the click changes the value.
int check(platform::Shell& shell, app::AppState& state, const std::string& first,
          const std::string& second, bool english) {
  platform::NativeWindowSpec spec;
  spec.label = game_calibration::kCalibrationLabel;
  spec.title = english ? "Pivora · Game angle calibration" : "Pivora · 游戏内转角校准";
  spec.size = {490, 540};
  spec.always_on_top = true;
  spec.visible = false;
  auto window = shell.create_native_window(spec);
  if (!window) {
    std::cerr << window.error() << "\n";
    return 1;
  }
  const std::uintptr_t handle = (*window)->native_handle();
  // The promise is move-only, but the loop's job is a copyable std::function, so the lambda
  // carries it through a shared_ptr. The future is taken first because the job moves the promise
  // away.
  auto built = std::make_shared<std::promise<game_calibration::WindowResult>>();
  auto result = built->get_future();
  shell.run_on_loop([&shell, handle, built] {
    game_calibration::calibration_window_task(
        std::move(*built),
        calibration::calibration_window_content(shell, handle, session_id(), false));
  });
  // Blocks until the loop has run the build job. On the loop's own thread this wait would hold up
  // the very job it waits for.
  if (auto made = result.get(); !made) {
    std::cerr << "the panel was not built: " << made.error() << "\n";
    return 1;
  }
  (*window)->show();

  const auto corner = picture(shell, first);
  if (!corner) return 1;
  if (*corner != 0xF7F9FB) {
    std::cerr << "the background is " << std::hex << *corner << ", not the light theme's\n";
    return 1;
  }

  // Slot 2 of the grid, at its centre.
  const auto layout = calibration::calibration_layout({490, 540}, 96, true, false, true);
  // In the trial-turn view index 2 holds nudge_short. The layout is computed for the same 490 by
  // 540 as spec.size, so a change to one size needs the other, or the click lands elsewhere.
  const auto& b = layout.buttons[2];
  platform::webkit_testing::click_window(shell, game_calibration::kCalibrationLabel,
                                         b.x + b.width / 2, b.y + b.height / 2);
  // Compared with ==, so the action step has to reach exactly the float that 10.0f * kNudgeUp
  // gives from a starting value of 10. A nearly equal result counts as no correction.
  const float nudged = 10.0f * calibration::kNudgeUp;
  if (!platform::testing::eventually([&] { return turn_value(state) == nudged; })) {
    std::cerr << "the click did not correct the value (" << turn_value(state) << ")\n";
    for (const auto& line : state.engine->snapshot().logs)
      std::cerr << "engine log: " << line << "\n";
    {
      std::lock_guard lock(state.calibration_session->lock);
      if (auto& s = state.calibration_session->value; s && s->notice) {
        std::cerr << "notice: " << *s->notice << "\n";
      }
    }
    return 1;
  }
  // The step's redraw request reaches the panel through the loop; the picture after it.
  calibration::request_window_refresh(*state.calibration_window);
  if (!picture(shell, second)) return 1;
  (*window)->destroy();
  return 0;
}

}  // namespace

// Exit status 2 means wrong usage. A fifth argument other than "en" leaves english false with argc
// at 5, so it is refused as well and not ignored.
int main(int argc, char** argv) {
  const bool english = argc == 5 && std::string_view(argv[4]) == "en";
  if (argc != 4 && !english) {
    std::cerr << "usage: calibration_panel_check DATA_DIR FIRST.png SECOND.png [en]\n";
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  std::filesystem::create_directories(data_dir);
  std::shared_ptr<app::AppState> state;
  std::thread checker;
  // Starts as failure, so a loop that ends before the check has stored its result is not reported
  // as success.
  std::atomic<int> status{1};

  platform::ShellSpec spec;
  spec.data_dir = data_dir;
  spec.granted = [](std::string_view, std::string_view) { return false; };
  // Runs once the shell exists, as the state and the checker need it. It fills main's locals by
  // reference, which is sound because they outlive run().
  spec.setup = [&](platform::Shell& shell) -> std::expected<void, std::string> {
    engine_client::EngineClient::Options options;
    options.paths.resource_dir = [data_dir] {
      return std::expected<std::filesystem::path, std::string>(data_dir);
    };
    options.paths.data_dir = options.paths.resource_dir;
    state = std::make_shared<app::AppState>(engine_client::EngineClient::create(options),
                                            store::Store(data_dir), std::vector<std::string>{},
                                            Settings{});
    shell.manage(state);
    open_session(*state, english);
    // The check waits for work done on the loop, so it gets its own thread and setup can return.
    // The paths are copied into the thread as strings.
    checker = std::thread([&shell, &state, &status, english, first = std::string(argv[2]),
                           second = std::string(argv[3])] {
      // The status is stored before the loop is told to end, so main finds the result in place.
      status = check(shell, *state, first, second, english);
      shell.exit(status);
    });
    return {};
  };
  auto shell = platform::open_webkit_shell(std::move(spec));
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  const int ran = (*shell)->run();
  // The thread uses the shell, the state and the status, so it is joined before they go. It is not
  // joinable when setup never started it.
  if (checker.joinable()) checker.join();
  // A loop that failed by itself decides the exit status, even over a successful check.
  return ran == 0 ? status.load() : ran;
}
