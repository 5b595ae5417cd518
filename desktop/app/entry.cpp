/*
 * Runs the program from the single-instance check to the hand-over to a downloaded installer.
 * run_entry builds the context and the shell specification, opens the shell, registers the shared
 * states and runs the loop; setup, window events and exit come back through the callbacks placed
 * in the specification. Started carries what setup created over to the exit callback, and
 * StopRelay lets another thread end the loop.
 */
#include "desktop/app/entry.h"

#include <iostream>

#include "desktop/app/paths.h"
#include "desktop/context/context.h"
#include "desktop/engine_client/error_texts.h"
#include "pivora/platform/processes.h"

namespace pivora::desktop::app {

void StopRelay::request() {
  std::lock_guard hold(lock_);
  // Remembered even when no shell is attached, so a request made during startup is not lost.
  requested_ = true;
  if (shell_ != nullptr) shell_->exit(0);
}

bool StopRelay::attach(platform::Shell* shell) {
  std::lock_guard hold(lock_);
  shell_ = shell;
  // False means a stop was requested earlier; run_entry then skips the loop and returns status 0.
  return !requested_;
}

EntryOptions program_entry_options(std::string engine_manifest) {
  EntryOptions options;
  options.create_mutex = platform::create_named_mutex;
  options.open_shell = platform::open_shell;
  options.assets = &assets::generated_asset_table();
  options.setup = program_setup_options(std::move(engine_manifest));
  options.launch = [](const std::filesystem::path& program) -> std::expected<void, std::string> {
    auto started = platform::spawn_detached(program, {});
    if (!started) return std::unexpected(std::move(started.error()));
    return {};
  };
  return options;
}

void on_window_event(platform::Shell& shell, const platform::WindowEvent& event) {
  // The hook sees each event first, including the main window's destruction, before the tool
  // windows are closed.
  if (const auto state = shell.state<AppState>()) state->hooks->window_event(shell, event);
  if (event.kind != platform::WindowEventKind::destroyed || event.label != context::kMainLabel) {
    return;
  }
  for (const auto label : kToolWindows) {
    if (auto window = shell.window(label)) window->close();
  }
}

// The order matters: the recording source and the notice are stopped first, then the engine, and
// the host is detached last so that it can still pass on messages while the engine exits.
void on_exit(platform::Shell& shell, const Started& started) {
  const auto state = shell.state<AppState>();
  if (state) state->hooks->stop_recording_source(shell);
  if (state) {
    std::lock_guard hold(state->notice->lock);
    state->notice->pending.reset();
    // Set under the lock before the wake-up, so a woken waiter finds closing already true and no
    // notice pending.
    state->notice->closing = true;
    state->notice->wake.notify_all();
  }
  // Both pointers may be empty when setup did not get far enough to fill them.
  if (started.engine) started.engine->exit();
  // Reader threads may still hand over a last message: none reaches the shell from now on.
  if (started.host) started.host->detach();
}

int run_entry(EntryOptions options) {
  std::ostream& errors = options.errors ? *options.errors : std::cerr;
  auto instance = options.create_mutex(kInstanceMutex);
  if (!instance) {
    errors << "pivora: the single-instance lock cannot be taken: " << instance.error() << std::endl;
    return 0;
  }
  if (instance->already_existed) {
    errors << kAlreadyRunning << std::endl;
    return 0;
  }

  auto pending = std::make_shared<PendingInstaller>();
  // One hooks object serves setup, the invoke callback and the entry states; the default is used
  // when none was given.
  auto hooks = options.setup.hooks ? options.setup.hooks : std::make_shared<AppHooks>();
  options.setup.hooks = hooks;

  auto make_context =
      options.create_context ? options.create_context : context::create_context_on_thread;
  auto built = make_context(
      assets::EmbeddedAssets(options.assets ? *options.assets : assets::generated_asset_table()),
      {context::program_icon(), 32, {}});
  if (!built) {
    errors << "pivora: " << built.error() << std::endl;
    return kContextFailedStatus;
  }
  const auto app_context = std::move(*built);
  // Managed state once the shell exists, so the commands that read or write a picked file find
  // the paths the dialogs gave.
  auto chosen = std::make_shared<context::ChosenPaths>();
  Started started;
  auto spec = context::shell_spec(app_context, *chosen);
  if (options.setup.data_dir) {
    if (auto dir = options.setup.data_dir()) spec.data_dir = *dir;
  }
  // Captures by reference, which works because options and started outlive the shell declared
  // further down.
  spec.setup = [&options, &started](platform::Shell& shell) {
    return setup_app(shell, options.setup, started);
  };
  spec.window_event = on_window_event;
  spec.exit = [&started](platform::Shell& shell, int) { on_exit(shell, started); };
  spec.invoke = [hooks](platform::Shell& shell, platform::Invocation call, platform::Reply reply) {
    hooks->invoke(shell, std::move(call), std::move(reply));
  };
  auto shell = engine_client::expect_startup(options.open_shell(std::move(spec)));
  shell->manage(chosen);
  // The front-end's files for whoever serves them outside the shell (the streaming page).
  shell->manage(std::make_shared<assets::EmbeddedAssets>(app_context.assets));
  hooks->register_entry_states(*shell, pending);

  int status = 0;
  if (!options.stop || options.stop->attach(shell.get())) status = shell->run();
  // From here on a late stop request is only recorded and no longer touches the shell.
  if (options.stop) options.stop->attach(nullptr);

  // Releases the instance lock before the installer is launched, so a program started from here
  // does not find this one still holding it.
  instance->handle.reset();
  std::optional<std::filesystem::path> installer;
  {
    std::lock_guard hold(pending->lock);
    installer = std::exchange(pending->path, std::nullopt);
  }
  if (installer) {
    // With no launcher or a failed launch, the installer's folder is opened so the user can start
    // it by hand. A bare "setup.exe" has no parent path, so "." is opened.
    if (!options.launch || !options.launch(*installer)) {
      const auto folder =
          installer->has_parent_path() ? installer->parent_path() : std::filesystem::path(".");
      (void)shell->open_location(folder.string());
    }
  }
  return status;
}

}  // namespace pivora::desktop::app
