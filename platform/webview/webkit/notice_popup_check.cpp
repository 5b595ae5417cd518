// Shows the configuration notice's GTK popup over a focused WebKit window (under a virtual
// display) and checks that the window keeps the focus: no focus loss, still active after the
// popup is shown, faded and hidden. Exit status 0 when it kept it.
//   notice_popup_check DATA_DIR
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "pivora/platform/notice_surface.h"
#include "pivora/platform/webview_shell.h"

namespace {

using namespace pivora::platform;
using namespace std::chrono_literals;

// Waits for `condition`, checking every 10 ms, at most `limit`.
template <class F>
bool wait_until(F condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Returns once the loop has run every job posted before this call, twice over, so that what
// those jobs asked of the window system has been handled.
void settle(Shell& shell) {
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> ran{false};
    shell.run_on_loop([&] { ran = true; });
    wait_until([&] { return ran.load(); }, 10s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: notice_popup_check DATA_DIR\n";
    return 2;
  }
  std::atomic<bool> lost{false};
  std::atomic<int> result{1};
  std::thread checker;
  ShellSpec spec;
  spec.data_dir = argv[1];
  WebViewWindowSpec main_window;
  main_window.label = "main";
  main_window.title = "focused";
  spec.windows.push_back(main_window);
  spec.pages = [](std::string_view) -> std::optional<ServedPage> {
    return ServedPage{"<!doctype html><title>t</title><body>focused</body>", "text/html", ""};
  };
  spec.granted = [](std::string_view, std::string_view) { return false; };
  spec.window_event = [&](Shell&, const WindowEvent& e) {
    if (e.label == "main" && e.kind == WindowEventKind::focus_lost) lost = true;
  };
  spec.setup = [&](Shell& shell) -> std::expected<void, std::string> {
    checker = std::thread([&shell, &lost, &result, data_dir = spec.data_dir] {
      const auto main = [&] { return shell.window("main"); };
      if (!wait_until([&] { return main() && (main()->focus(), main()->is_focused()); }, 60s)) {
        std::cerr << "the main window never had the focus\n";
        return shell.exit(1);
      }
      auto surface = open_notice_surface(shell, data_dir);
      const auto monitor = surface->foreground_monitor();
      if (!monitor) {
        std::cerr << "no monitor\n";
        return shell.exit(1);
      }
      const auto& wa = monitor->work_area;
      const auto width = surface->text_width("体感瞄准 · 示例配置", 14).value_or(200) + 24;
      surface->show({"体感瞄准 · 示例配置",
                     {wa.x + wa.width - 14 - width, wa.y + wa.height - 46, width, 32},
                     14,
                     12,
                     12,
                     245});
      settle(shell);
      const bool kept_while_shown = main()->is_focused();
      surface->set_alpha(100);
      surface->hide();
      settle(shell);
      const bool kept = kept_while_shown && main()->is_focused() && !lost.load();
      if (!kept) std::cerr << "the notice took the focus\n";
      surface.reset();
      settle(shell);
      result = kept ? 0 : 1;
      shell.exit(result);
    });
    return {};
  };
  auto shell = open_webkit_shell(std::move(spec));
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  const int status = (*shell)->run();
  if (checker.joinable()) checker.join();
  return status == 0 ? result.load() : status;
}
