// A shell for the tool windows' tests: windows (web and plain) are records with a focus and
// failures a test sets, a destroyed window's event goes to the binding windows' handler and
// the test's own at once, and blocking tasks run on threads the shell joins.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/binding_window/binding_window.h"
#include "pivora/platform/webview_shell.h"
#include "platform/testing/thread_runtime.h"

namespace pivora::desktop::binding_window::testing {

class TestShell;

class TestWindow final : public platform::ShellWindow {
 public:
  TestWindow(TestShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  platform::LogicalPosition position() override { return at; }
  platform::LogicalSize inner_size() override { return size; }
  std::expected<platform::LogicalSize, std::string> outer_size() override {
    if (outer_error) return std::unexpected(*outer_error);
    return outer.value_or(size);
  }
  void set_position(platform::LogicalPosition p) override { at = p; }
  void set_size(platform::LogicalSize s) override { size = s; }
  void show() override { shown = true; }
  void focus() override { focused = true; }
  bool is_focused() override { return focus_query ? focus_query() : focused; }
  void close() override { destroy(); }
  void destroy() override;
  std::expected<void, std::string> try_show() override {
    if (show_error) return std::unexpected(*show_error);
    show();
    return {};
  }
  std::expected<void, std::string> try_focus() override {
    if (focus_error) return std::unexpected(*focus_error);
    focus();
    return {};
  }
  std::expected<void, std::string> try_destroy() override {
    if (before_destroy) before_destroy();
    if (destroy_error) return std::unexpected(*destroy_error);
    destroy();
    return {};
  }
  void set_theme(std::optional<platform::Theme>) override {}
  platform::Theme theme() override { return platform::Theme::light; }
  std::uintptr_t native_handle() override { return handle; }

  platform::LogicalPosition at{100, 100};
  platform::LogicalSize size{525, 580};
  // The size with the frame when it differs from the inner one, and the refusal to tell it.
  std::optional<platform::LogicalSize> outer;
  std::optional<std::string> outer_error;
  bool shown = false;
  bool focused = false;
  std::uintptr_t handle = 0;
  // The window system's refusals, when set.
  std::optional<std::string> show_error;
  std::optional<std::string> focus_error;
  std::optional<std::string> destroy_error;
  // Runs at the start of each checked destroy, as another party acting meanwhile.
  std::function<void()> before_destroy;
  // When set, answers each focus query instead of `focused`.
  std::function<bool()> focus_query;

 private:
  TestShell& shell_;
  std::string label_;
};

// Windows are records; a destroyed window's event goes to the binding windows' handler at once;
// blocking tasks run on threads the shell joins.
class TestShell final : public platform::Shell {
 public:
  explicit TestShell(std::shared_ptr<BindingWindows> windows) : windows_(std::move(windows)) {}
  int run() override { return 0; }
  void exit(int) override {}
  void run_on_loop(std::function<void()> job) override { job(); }
  platform::TaskRuntime& runtime() override { return runtime_; }
  void emit(std::string_view, std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string_view) override {}
  bool send_channel(std::string_view, std::uint64_t, std::string_view) override { return false; }
  std::expected<std::shared_ptr<platform::ShellWindow>, std::string> create_window(
      const platform::WebViewWindowSpec& spec) override {
    std::lock_guard hold(lock_);
    specs.push_back(spec);
    if (build_error) return std::unexpected(*build_error);
    auto w = std::make_shared<TestWindow>(*this, spec.label);
    if (build_hook) build_hook(*w);
    windows.push_back(w);
    return w;
  }
  std::expected<std::shared_ptr<platform::ShellWindow>, std::string> create_native_window(
      const platform::NativeWindowSpec& spec) override {
    std::lock_guard hold(lock_);
    native_specs.push_back(spec);
    if (native_build_error) return std::unexpected(*native_build_error);
    auto w = std::make_shared<TestWindow>(*this, spec.label);
    w->handle = next_native_handle;
    w->size = spec.size;
    if (build_hook) build_hook(*w);
    windows.push_back(w);
    return w;
  }
  std::shared_ptr<platform::ShellWindow> window(std::string_view label) override {
    if (window_lookup_hook) window_lookup_hook();
    if (main_window && label == main_window->label()) return main_window;
    std::lock_guard hold(lock_);
    for (auto& w : windows) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  std::vector<platform::Monitor> monitors() override { return monitor_list; }
  std::expected<void, std::string> open_location(std::string_view) override { return {}; }

  void ended(TestWindow& window) {
    const std::string label = window.label();
    std::shared_ptr<TestWindow> kept;  // the window outlives its own destroy call
    {
      std::lock_guard hold(lock_);
      for (auto& w : windows) {
        if (w.get() == &window) kept = w;
      }
      std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
    }
    binding_window_event(*windows_, {label, platform::WindowEventKind::destroyed});
    if (on_event) on_event({label, platform::WindowEventKind::destroyed});
  }
  void event(platform::WindowEventKind kind) { binding_window_event(*windows_, {kLabel, kind}); }
  void join_tasks() { runtime_.join(); }

  std::vector<platform::WebViewWindowSpec> specs;
  std::vector<std::shared_ptr<TestWindow>> windows;
  std::vector<platform::Monitor> monitor_list;
  std::optional<std::string> build_error;
  std::vector<platform::NativeWindowSpec> native_specs;
  std::optional<std::string> native_build_error;
  // The native handle of each plain window made from now on.
  std::uintptr_t next_native_handle = 0x5150;
  // Every destroyed event, after the binding windows had theirs.
  std::function<void(const platform::WindowEvent&)> on_event;
  // The window that asks, when a test gives one; it is not among `windows`.
  std::shared_ptr<TestWindow> main_window;
  // Prepares each new window before the caller sees it.
  std::function<void(TestWindow&)> build_hook;
  // Runs before each window lookup, as another party acting meanwhile.
  std::function<void()> window_lookup_hook;

 private:
  std::shared_ptr<BindingWindows> windows_;
  std::mutex lock_;
  platform::testing::ThreadRuntime runtime_;
};

inline void TestWindow::destroy() {
  shell_.ended(*this);
}

}  // namespace pivora::desktop::binding_window::testing
