// A shell for the binding window's tests: windows are records with a focus a test sets, a
// destroyed window's event goes to the binding windows' handler at once, and blocking tasks run
// on threads the shell joins.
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

namespace pivora::desktop::binding_window::testing {

class TestShell;

class TestWindow final : public platform::ShellWindow {
 public:
  TestWindow(TestShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  platform::LogicalPosition position() override { return at; }
  platform::LogicalSize inner_size() override { return size; }
  void set_position(platform::LogicalPosition p) override { at = p; }
  void set_size(platform::LogicalSize s) override { size = s; }
  void show() override { shown = true; }
  void focus() override { focused = true; }
  bool is_focused() override { return focus_query ? focus_query() : focused; }
  void close() override { destroy(); }
  void destroy() override;
  void set_theme(std::optional<platform::Theme>) override {}
  platform::Theme theme() override { return platform::Theme::light; }
  std::uintptr_t native_handle() override { return 0; }

  platform::LogicalPosition at{100, 100};
  platform::LogicalSize size{525, 580};
  bool shown = false;
  bool focused = false;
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
    windows.push_back(w);
    return w;
  }
  std::expected<std::shared_ptr<platform::ShellWindow>, std::string> create_native_window(
      const platform::NativeWindowSpec&) override {
    return std::unexpected("none");
  }
  std::shared_ptr<platform::ShellWindow> window(std::string_view label) override {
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
  }
  void event(platform::WindowEventKind kind) { binding_window_event(*windows_, {kLabel, kind}); }
  void join_tasks() { runtime_.join(); }

  std::vector<platform::WebViewWindowSpec> specs;
  std::vector<std::shared_ptr<TestWindow>> windows;
  std::vector<platform::Monitor> monitor_list;
  std::optional<std::string> build_error;

 private:
  class Runtime final : public platform::TaskRuntime {
   public:
    ~Runtime() override { join(); }
    void spawn(std::function<void()> task) override { spawn_blocking(std::move(task)); }
    void spawn_blocking(std::function<void()> task) override {
      std::lock_guard hold(lock_);
      threads_.emplace_back(std::move(task));
    }
    void join() {
      std::vector<std::thread> threads;
      {
        std::lock_guard hold(lock_);
        threads.swap(threads_);
      }
      for (auto& t : threads) t.join();
    }

   private:
    std::mutex lock_;
    std::vector<std::thread> threads_;
  };

  std::shared_ptr<BindingWindows> windows_;
  std::mutex lock_;
  Runtime runtime_;
};

inline void TestWindow::destroy() {
  shell_.ended(*this);
}

}  // namespace pivora::desktop::binding_window::testing
