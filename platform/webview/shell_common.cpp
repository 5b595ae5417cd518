// The backend-independent parts of the shell interface: answer slots, managed state, threads
// with their own stack size, the task runtime and the choice of backend.
#include <pthread.h>

#include <cstdlib>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "platform/webview/shell_core.h"
#include "platform/webview/task_runtime.h"

namespace pivora::platform {

Reply::Reply(std::string command, Sink sink)
    : command_(std::move(command)), sink_(std::make_shared<Sink>(std::move(sink))) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) reject("command " + command_ + " gave no reply");
    command_ = std::move(other.command_);
    sink_ = std::move(other.sink_);
  }
  return *this;
}
Reply::~Reply() {
  if (sink_) reject("command " + command_ + " gave no reply");
}

void Reply::resolve(std::string json_text) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  (*sink)(true, std::move(json_text));
}

void Reply::reject(std::string_view message) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  (*sink)(false, webview::json_string(message));
}

void Reply::not_found() {
  reject("command " + command_ + " not found");
}

bool Shell::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard hold(state_lock_);
  return states_.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> Shell::state_any(std::type_index type) const {
  std::lock_guard hold(state_lock_);
  const auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

StartedThread::StartedThread(StartedThread&& other) noexcept
    : handle_(other.handle_), joinable_(other.joinable_) {
  other.joinable_ = false;
}
StartedThread& StartedThread::operator=(StartedThread&& other) noexcept {
  if (this != &other) {
    detach();
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}
StartedThread::~StartedThread() {
  detach();
}

void StartedThread::join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
}

void StartedThread::detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(static_cast<pthread_t>(handle_));
}

namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // Linux keeps at most 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  try {
    start->body();
  } catch (...) {
    // A thread's body reports its own failures; nothing may escape it.
  }
  return nullptr;
}

class PoolRuntime final : public TaskRuntime {
 public:
  PoolRuntime()
      : tasks_(std::max(2u, std::thread::hardware_concurrency())), blocking_(kBlockingThreads) {}
  ~PoolRuntime() override {
    tasks_.join();
    blocking_.join();
  }
  void spawn(std::function<void()> task) override { asio::post(tasks_, guarded(std::move(task))); }
  void spawn_blocking(std::function<void()> task) override {
    asio::post(blocking_, guarded(std::move(task)));
  }

 private:
  static constexpr std::size_t kBlockingThreads = 16;
  static std::function<void()> guarded(std::function<void()> task) {
    return [task = std::move(task)] {
      try {
        task();
      } catch (...) {
      }
    };
  }
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

}  // namespace

std::expected<StartedThread, std::string> start_thread(std::string_view name,
                                                       std::size_t stack_bytes,
                                                       std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected("thread attributes unavailable");
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected("stack size " + std::to_string(stack_bytes) + " refused");
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name), std::move(body)});
  pthread_t handle{};
  const int rc = pthread_create(&handle, &attr, thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected("thread could not start (error " + std::to_string(rc) + ")");
  start.release();
  StartedThread thread;
  thread.handle_ = static_cast<unsigned long>(handle);
  thread.joinable_ = true;
  return thread;
}

namespace webview {
std::unique_ptr<TaskRuntime> make_task_runtime() {
  return std::make_unique<PoolRuntime>();
}
}  // namespace webview

std::expected<std::unique_ptr<Shell>, std::string> open_shell(ShellSpec spec) {
  const char* forced = std::getenv("PIVORA_SHELL");
  const std::string_view choice = forced ? forced : "";
  if (choice == "bridge") return open_bridge_shell(std::move(spec), nullptr);
  if (choice == "webkit") return open_webkit_shell(std::move(spec));
  if (!choice.empty()) {
    return std::unexpected("PIVORA_SHELL must be webkit or bridge, not " + std::string(choice));
  }
  // Without a display GTK cannot start; the bridge serves the same pages to a browser.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    return open_bridge_shell(std::move(spec), nullptr);
  }
  auto shell = open_webkit_shell(spec);
  if (shell) return shell;
  return open_bridge_shell(std::move(spec), nullptr);
}

}  // namespace pivora::platform
