// The web-view application shell: the windows that show the front-end, the bridge through which
// its pages call the desktop program's commands and receive its events, the pages served from
// the program's own table under its policy, the shell operations each window is granted, file
// dialogs, and the loop, task runtime and threads the desktop program runs on.
//
// Two backends, one factory each: a WebKit window on a desktop with a display, and a loopback
// HTTP bridge on 127.0.0.1 that a browser drives when there is none. `open_shell` picks one.
// Callers never name a backend otherwise, and pages see the same page global in both
// (platform/webview/PAGE_GLOBAL.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "codec/json_value.h"

namespace pivora::platform {

enum class Theme { light, dark };

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct LogicalRect {
  LogicalPosition position;
  LogicalSize size;
  bool operator==(const LogicalRect&) const = default;
};

struct Monitor {
  std::string name;
  LogicalRect bounds;
  LogicalRect work_area;
  double scale_factor = 1.0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// A web-view window as its owner describes it. Sizes are logical pixels.
struct WebViewWindowSpec {
  std::string label;
  // A page of the program's table ("index.html"), or an http:// URL for the development server.
  std::string page = "index.html";
  std::string title;
  // Runs before any script of the page, after the page global exists.
  std::string start_script;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalPosition> position;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focused = true;
  std::optional<Theme> theme;
  // A borderless, transparent window that lets every click through to what lies below.
  bool transparent_click_through = false;
};

// A window whose content the program draws itself through the native handle.
struct NativeWindowSpec {
  std::string label;
  std::string title;
  LogicalSize size{400, 300};
  std::optional<LogicalSize> min_size;
  std::optional<LogicalPosition> position;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  // Whether the window takes the focus when it is shown; it can take it later either way.
  bool focused = true;
  std::optional<Theme> theme;
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual const std::string& label() const = 0;
  virtual LogicalPosition position() = 0;
  virtual LogicalSize inner_size() = 0;
  // The size with the window's frame; a backend without frames keeps the inner size.
  virtual std::expected<LogicalSize, std::string> outer_size() { return inner_size(); }
  virtual void set_position(LogicalPosition position) = 0;
  virtual void set_size(LogicalSize size) = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual bool is_focused() = 0;
  // Asks the window to close, as its close button does; `destroy` ends it at once.
  virtual void close() = 0;
  virtual void destroy() = 0;
  // The same operations for callers that report the window system's failure; a backend whose
  // window system reports none keeps these, which always succeed.
  virtual std::expected<void, std::string> try_show() {
    show();
    return {};
  }
  virtual std::expected<void, std::string> try_focus() {
    focus();
    return {};
  }
  virtual std::expected<void, std::string> try_destroy() {
    destroy();
    return {};
  }
  // None follows the system.
  virtual void set_theme(std::optional<Theme> theme) = 0;
  virtual Theme theme() = 0;
  // The native window's handle for a plain window; 0 for a web-view window or where none exists.
  virtual std::uintptr_t native_handle() = 0;
};

enum class WindowEventKind { focused, focus_lost, destroyed };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

// The answer slot of one command call. The first answer counts; a slot dropped unanswered
// answers with a failure naming the command. Any thread may answer.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  Reply(std::string command, Sink sink);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // The command's result as JSON text.
  void resolve(std::string json_text);
  // The command's error text; the page receives it as a string.
  void reject(std::string_view message);
  // The answer to a command nobody knows: "command <name> not found".
  void not_found();
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  std::shared_ptr<Sink> sink_;
};

// One call of a program command from a page. Channels passed in `args` arrive as
// {"__pivora_channel__": id}.
struct Invocation {
  std::string command;
  codec::JsonObject args;
  // The calling window's label, known to the shell; never taken from the page.
  std::string label;
};

enum class ChosenKind { open, save };

// The shell's own operations a page may ask for; each needs a grant for the calling window.
inline constexpr std::string_view kOpListen = "event.listen";
inline constexpr std::string_view kOpUnlisten = "event.unlisten";
inline constexpr std::string_view kOpTheme = "window.theme";
inline constexpr std::string_view kOpSetTheme = "window.set_theme";
inline constexpr std::string_view kOpOpenDialog = "dialog.open";
inline constexpr std::string_view kOpSaveDialog = "dialog.save";
// "shell operation <op> is not allowed in this window"
std::string refusal_text(std::string_view op);

// A page of the program's table, ready to send.
struct ServedPage {
  std::string body;
  std::string content_type;
  // The security policy that goes with an HTML page; empty for other files.
  std::string policy;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom
};

class Shell;

// Everything the program hands the shell before it runs.
struct ShellSpec {
  // Created when the shell starts, in this order (the main window).
  std::vector<WebViewWindowSpec> windows;
  // Looks a request path up in the program's pages; none when even the fallback is missing.
  std::function<std::optional<ServedPage>(std::string_view path)> pages;
  // Whether the window `label` may use the shell operation `op`.
  std::function<bool(std::string_view op, std::string_view label)> granted;
  // Runs once on the loop thread once the windows above exist, before any page of theirs calls;
  // an error ends `run` with status 1 and closes them.
  std::function<std::expected<void, std::string>(Shell&)> setup;
  std::function<void(Shell&, const WindowEvent&)> window_event;
  // Runs on the loop thread when the shell is about to leave `run`, with the exit status.
  std::function<void(Shell&, int status)> exit;
  // Every command call, on the loop thread; must not block: answer later from any thread.
  // Without a handler every command is not found.
  std::function<void(Shell&, Invocation, Reply)> invoke;
  // Each path a dialog returned to a page, with the dialog's kind.
  std::function<void(const std::filesystem::path&, ChosenKind)> path_chosen;
  std::optional<RgbaImage> icon;
  // Where the stand-ins keep their state (platform-sim/ below it).
  std::filesystem::path data_dir;
};

// Tasks off the loop thread: short ones on a small pool, blocking work on its own pool.
class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
};

// The running application. Every member may be called from any thread unless it says otherwise.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the loop on the calling thread until `exit`, then returns the exit status. Call once.
  virtual int run() = 0;
  virtual void exit(int status) = 0;
  virtual void run_on_loop(std::function<void()> job) = 0;
  virtual TaskRuntime& runtime() = 0;

  // Events to the pages that listen to them: every window, or the window with `label`.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string_view payload_json) = 0;
  // A message on a channel a page passed to a command; false once the window is gone.
  virtual bool send_channel(std::string_view label, std::uint64_t channel,
                            std::string_view message_json) = 0;

  virtual std::expected<std::shared_ptr<ShellWindow>, std::string> create_window(
      const WebViewWindowSpec& spec) = 0;
  virtual std::expected<std::shared_ptr<ShellWindow>, std::string> create_native_window(
      const NativeWindowSpec& spec) = 0;
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  // Opens a folder, file or web address with the desktop's default handler.
  virtual std::expected<void, std::string> open_location(std::string_view location) = 0;

  // Managed state by type; the first value of a type stays, a later one is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }

 protected:
  bool manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;

 private:
  mutable std::mutex state_lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The WebKit backend; fails when GTK finds no display.
std::expected<std::unique_ptr<Shell>, std::string> open_webkit_shell(ShellSpec spec);

// The loopback bridge on 127.0.0.1 at a free port. The main window's address goes to
// `announce` (standard output when null) as one line once it listens.
std::expected<std::unique_ptr<Shell>, std::string> open_bridge_shell(ShellSpec spec,
                                                                     std::ostream* announce);

// PIVORA_SHELL=webkit or =bridge forces a backend; otherwise WebKit when a display answers,
// else the bridge.
std::expected<std::unique_ptr<Shell>, std::string> open_shell(ShellSpec spec);

// A thread with its own stack size and name; joined or detached by its owner.
class StartedThread {
 public:
  StartedThread() = default;
  StartedThread(StartedThread&& other) noexcept;
  StartedThread& operator=(StartedThread&& other) noexcept;
  ~StartedThread();  // detaches a thread still joinable
  void join();
  void detach();
  bool joinable() const { return joinable_; }

 private:
  friend std::expected<StartedThread, std::string> start_thread(std::string_view, std::size_t,
                                                                std::function<void()>);
  unsigned long handle_ = 0;
  bool joinable_ = false;
};
std::expected<StartedThread, std::string> start_thread(std::string_view name,
                                                       std::size_t stack_bytes,
                                                       std::function<void()> body);

// Decodes an icon file (.ico): its best image, scaled to `size` pixels square.
std::expected<RgbaImage, std::string> decode_icon(std::span<const std::uint8_t> file, int size);

}  // namespace pivora::platform
