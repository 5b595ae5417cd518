#pragma once

// The watchdog: four times a second it looks at the engine, and when the process has ended or
// has been silent too long it logs the failure and restarts the engine in standby (never resuming
// a mapping session). After three of its own restarts within a minute it stops retrying and marks
// the engine "faulted". It never waits for the lifecycle lock: while another operation holds it,
// checks are skipped.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "desktop/engine_client/engine_client.h"

namespace pivora::desktop::engine_client {

inline constexpr char kEngineFailed[] =
    "引擎意外退出或无响应；清理输出后恢复待机，不自动恢复映射。";
inline constexpr char kEngineFaulted[] = "引擎连续故障，自动重试已停止。可查看诊断后手动恢复。";

struct WatchdogTiming {
  std::chrono::milliseconds period{250};
  std::chrono::milliseconds silence{6'000};
  std::chrono::milliseconds preparing_silence{120'000};  // while outputs are prepared
  std::chrono::seconds restart_window{60};
  std::size_t restart_limit = 3;
};

class Watchdog {
 public:
  // The sleep between checks is a thread sleep when empty.
  Watchdog(std::shared_ptr<EngineClient> client, WatchdogTiming timing = {},
           std::function<void(std::chrono::milliseconds)> sleep = {});

  // Checks until the client is exiting.
  void run();
  // One check without the sleep before it: false when the client is exiting.
  bool check();

 private:
  void recover();

  std::shared_ptr<EngineClient> client_;
  WatchdogTiming timing_;
  std::function<void(std::chrono::milliseconds)> sleep_;
  std::deque<platform::MonoInstant> history_;  // this watchdog's restarts
};

// The body of the watchdog thread.
void engine_watchdog(std::shared_ptr<EngineClient> client);

}  // namespace pivora::desktop::engine_client
