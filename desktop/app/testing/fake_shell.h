// A shell without windows on screen: its loop runs jobs on the thread that called `run`, windows
// are records that end when closed or destroyed (the loop ends with the last one, as the real
// shells' do), and what the program asks of it is recorded for the tests.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/thread_runtime.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::app::testing {

class FakeShell;

// Lines from several parties in the order they happened; outlives the shell.
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard hold(lock_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard hold(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// A message sent on a channel a page passed to a command.
struct ChannelMessage {
  std::string label;
  std::uint64_t channel = 0;
  std::string message;
  bool operator==(const ChannelMessage&) const = default;
};

// A place ("position", x, y) or size ("size", width, height) a window was given.
struct GeometryCall {
  std::string label;
  std::string kind;
  double a = 0;
  double b = 0;
  bool operator==(const GeometryCall&) const = default;
};

class FakeWindow final : public platform::ShellWindow {
 public:
  FakeWindow(FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  platform::LogicalPosition position() override { return {}; }
  platform::LogicalSize inner_size() override { return {800, 600}; }
  void set_position(platform::LogicalPosition position) override;
  void set_size(platform::LogicalSize size) override;
  void show() override;
  void focus() override {}
  bool is_focused() override { return false; }
  void close() override;
  void destroy() override;
  void set_theme(std::optional<platform::Theme>) override {}
  platform::Theme theme() override { return platform::Theme::light; }
  std::uintptr_t native_handle() override { return 0; }

 private:
  FakeShell& shell_;
  std::string label_;
};

class FakeShell final : public platform::Shell {
 public:
  explicit FakeShell(platform::ShellSpec spec,
                     std::shared_ptr<Journal> journal = std::make_shared<Journal>())
      : spec_(std::move(spec)), journal_(std::move(journal)) {}
  ~FakeShell() override = default;

  int run() override {
    if (spec_.setup) {
      if (auto done = spec_.setup(*this); !done) {
        record("set-up failed: " + done.error());
        return 1;
      }
    }
    for (const auto& window : spec_.windows) (void)create_window(window);
    std::unique_lock hold(lock_);
    while (!stopped_) {
      wake_.wait(hold, [&] { return stopped_ || !jobs_.empty(); });
      while (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        hold.unlock();
        job();
        hold.lock();
      }
    }
    record("loop ended");
    return status_;
  }

  void exit(int status) override {
    run_on_loop([this, status] {
      if (exiting_) return;
      exiting_ = true;
      if (spec_.exit) spec_.exit(*this, status);
      std::lock_guard hold(lock_);
      status_ = status;
      stopped_ = true;
    });
  }

  void run_on_loop(std::function<void()> job) override {
    std::lock_guard hold(lock_);
    jobs_.push_back(std::move(job));
    wake_.notify_all();
  }

  platform::TaskRuntime& runtime() override { return runtime_; }

  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard hold(lock_);
    emitted_.emplace_back(std::string(event), std::string(payload));
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    std::lock_guard hold(lock_);
    emitted_to_.push_back({std::string(label), std::string(event), std::string(payload)});
  }
  // Every message is taken while a window of the label is open.
  bool send_channel(std::string_view label, std::uint64_t channel,
                    std::string_view message) override {
    std::lock_guard hold(lock_);
    const bool open = std::any_of(windows_.begin(), windows_.end(),
                                  [&](const auto& w) { return w->label() == label; });
    if (open) channel_messages_.push_back({std::string(label), channel, std::string(message)});
    return open;
  }

  std::expected<std::shared_ptr<platform::ShellWindow>, std::string> create_window(
      const platform::WebViewWindowSpec& spec) override {
    {
      std::lock_guard hold(lock_);
      built_.push_back(spec);
      if (create_failure_) return std::unexpected(*std::exchange(create_failure_, std::nullopt));
    }
    return add_window(spec.label);
  }
  std::expected<std::shared_ptr<platform::ShellWindow>, std::string> create_native_window(
      const platform::NativeWindowSpec& spec) override {
    return add_window(spec.label);
  }
  std::shared_ptr<platform::ShellWindow> window(std::string_view label) override {
    std::lock_guard hold(lock_);
    for (auto& w : windows_) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }
  std::vector<platform::Monitor> monitors() override {
    std::function<void()> listed;
    {
      std::lock_guard hold(lock_);
      listed = on_monitors_;
    }
    if (listed) listed();
    std::lock_guard hold(lock_);
    return monitors_;
  }
  std::expected<void, std::string> open_location(std::string_view location) override {
    record("opened " + std::string(location));
    return {};
  }

  // Ends the window on the loop: the destroyed event, then the loop's end with the last one.
  void end_window(const std::string& label) {
    run_on_loop([this, label] {
      {
        std::lock_guard hold(lock_);
        std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
      }
      record("destroyed " + label);
      if (spec_.window_event) {
        spec_.window_event(*this, {label, platform::WindowEventKind::destroyed});
      }
      bool last = false;
      {
        std::lock_guard hold(lock_);
        last = windows_.empty();
      }
      if (last) exit(0);
    });
  }

  // The monitors listed from now on; `listed` runs on every listing, before it answers.
  void set_monitors(std::vector<platform::Monitor> monitors,
                    std::function<void()> listed = nullptr) {
    std::lock_guard hold(lock_);
    monitors_ = std::move(monitors);
    on_monitors_ = std::move(listed);
  }
  // The next window build fails with `text`.
  void fail_next_create(std::string text) {
    std::lock_guard hold(lock_);
    create_failure_ = std::move(text);
  }
  // Gone at once, without an event (a window the loop has already ended).
  void drop_window(std::string_view label) {
    std::lock_guard hold(lock_);
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
  }
  // Every window asked for, in order, failed builds included.
  std::vector<platform::WebViewWindowSpec> built() {
    std::lock_guard hold(lock_);
    return built_;
  }
  // The places and sizes windows were given, in order.
  void record_geometry(GeometryCall call) {
    std::lock_guard hold(lock_);
    geometry_.push_back(std::move(call));
  }
  std::vector<GeometryCall> geometry() {
    std::lock_guard hold(lock_);
    return geometry_;
  }
  // The channel messages taken, in order.
  std::vector<ChannelMessage> channel_messages() {
    std::lock_guard hold(lock_);
    return channel_messages_;
  }
  // The labels of the windows asked to show, in order.
  void record_shown(const std::string& label) {
    std::lock_guard hold(lock_);
    shown_.push_back(label);
  }
  std::vector<std::string> shown() {
    std::lock_guard hold(lock_);
    return shown_;
  }

  // What happened, in order: windows ended, the loop's end, locations opened.
  void record(std::string line) { journal_->add(std::move(line)); }
  Journal& journal() { return *journal_; }
  std::vector<std::pair<std::string, std::string>> emitted() {
    std::lock_guard hold(lock_);
    return emitted_;
  }
  // Events sent to one window: its label, the event and the payload.
  std::vector<std::array<std::string, 3>> emitted_to() {
    std::lock_guard hold(lock_);
    return emitted_to_;
  }
  std::vector<std::string> labels() {
    std::lock_guard hold(lock_);
    std::vector<std::string> out;
    for (auto& w : windows_) out.push_back(w->label());
    return out;
  }

 private:
  std::shared_ptr<platform::ShellWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(*this, label);
    std::lock_guard hold(lock_);
    windows_.push_back(w);
    return w;
  }

  platform::ShellSpec spec_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  bool exiting_ = false;
  int status_ = 0;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::vector<std::pair<std::string, std::string>> emitted_;
  std::vector<std::array<std::string, 3>> emitted_to_;
  std::vector<platform::Monitor> monitors_;
  std::function<void()> on_monitors_;
  std::optional<std::string> create_failure_;
  std::vector<platform::WebViewWindowSpec> built_;
  std::vector<GeometryCall> geometry_;
  std::vector<std::string> shown_;
  std::vector<ChannelMessage> channel_messages_;
  std::shared_ptr<Journal> journal_;
  platform::testing::ThreadRuntime runtime_;
};

inline void FakeWindow::set_position(platform::LogicalPosition position) {
  shell_.record_geometry({label_, "position", position.x, position.y});
}
inline void FakeWindow::set_size(platform::LogicalSize size) {
  shell_.record_geometry({label_, "size", size.width, size.height});
}

inline void FakeWindow::show() {
  shell_.record_shown(label_);
}

inline void FakeWindow::close() {
  shell_.end_window(label_);
}
inline void FakeWindow::destroy() {
  shell_.end_window(label_);
}

}  // namespace pivora::desktop::app::testing
