// A task runtime for tests that runs every task on a thread of its own, so that a test sees
// tasks run at once and side by side, as the shell's pools run them.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pivora/platform/webview_shell.h"

namespace pivora::platform::testing {

class ThreadRuntime final : public TaskRuntime {
 public:
  ThreadRuntime() = default;
  ThreadRuntime(const ThreadRuntime&) = delete;
  ThreadRuntime& operator=(const ThreadRuntime&) = delete;
  ~ThreadRuntime() override { join(); }

  void spawn(std::function<void()> task) override { spawn_blocking(std::move(task)); }
  void spawn_blocking(std::function<void()> task) override {
    std::lock_guard hold(lock_);
    threads_.emplace_back(std::move(task));
  }

  // Waits for every task, and for the tasks they spawn while it waits: a thread left unjoined
  // would end the process when it is destroyed.
  void join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard hold(lock_);
        if (threads_.empty()) return;
        threads.swap(threads_);
      }
      for (auto& t : threads) t.join();
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::thread> threads_;
};

}  // namespace pivora::platform::testing
