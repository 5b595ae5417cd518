#pragma once

// The program from start to end: one instance per user session (a second start ends at once with
// status 0 and one line on standard error, leaving the first alone), the application assembled in
// the shell from the compiled-in context, the event loop on the main thread, and after it the
// single-instance mutex closed and then an installer an update left behind started (its folder
// opened when it cannot start).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/app/setup.h"
#include "desktop/assets/asset_table.h"
#include "desktop/context/context.h"
#include "pivora/platform/shared_objects.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::app {

inline constexpr std::string_view kInstanceMutex = "Local\\PivoraUI";
// What a second start says before it ends: a start that ends without a word looks like a crash.
inline constexpr std::string_view kAlreadyRunning =
    "pivora: Pivora is already running in this session; this start ends here.";
// The exit status when the application context cannot be made (no window exists yet).
inline constexpr int kContextFailedStatus = 101;
// The windows closed with the main window.
inline constexpr std::string_view kToolWindows[] = {"binding-window", "game-calibration",
                                                    "controller-overlay"};

// Hands a request to end the program (Ctrl-C, the system's request) to the running shell; one
// that comes before the shell runs ends the program as soon as it is built.
class StopRelay {
 public:
  void request();
  // The shell that runs now; false when a request came first.
  bool attach(platform::Shell* shell);

 private:
  std::mutex lock_;
  platform::Shell* shell_ = nullptr;
  bool requested_ = false;
};

struct EntryOptions {
  std::function<std::expected<platform::CreatedMutex, std::string>(std::string_view)> create_mutex;
  std::function<std::expected<std::unique_ptr<platform::Shell>, std::string>(platform::ShellSpec)>
      open_shell;
  // The front-end's table.
  const assets::AssetTable* assets = nullptr;
  SetupOptions setup;
  // Starts the pending installer as a process of its own, not waited for.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> launch;
  std::shared_ptr<StopRelay> stop;  // none: requests to end are not relayed
  // Makes the application context; create_context_on_thread when empty.
  std::function<std::expected<context::AppContext, std::string>(assets::EmbeddedAssets,
                                                                context::ContextSources)>
      create_context;
  std::ostream* errors = nullptr;  // standard error when null
};

// The program's own: the named mutex, the shell the desktop offers, the packed front-end, the
// program's set-up and a detached start of the installer.
EntryOptions program_entry_options(std::string engine_manifest);

// The whole program; returns the process's exit status.
int run_entry(EntryOptions options);

// The shell's window-event handler: the main window's end closes the tool windows.
void on_window_event(platform::Shell& shell, const platform::WindowEvent& event);
// The shell's exit handler: the streaming-overlay server, the notice thread and the engine stop.
void on_exit(platform::Shell& shell, const Started& started);

}  // namespace pivora::desktop::app
