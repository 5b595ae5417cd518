#include "desktop/engine_client/watchdog.h"

#include <thread>

namespace pivora::desktop::engine_client {

Watchdog::Watchdog(std::shared_ptr<EngineClient> client, WatchdogTiming timing,
                   std::function<void(std::chrono::milliseconds)> sleep)
    : client_(std::move(client)), timing_(timing), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void Watchdog::run() {
  while (!client_->exiting()) {
    sleep_(timing_.period);
    if (!check()) return;
  }
}

bool Watchdog::check() {
  std::unique_lock lifecycle(client_->lifecycle(), std::try_to_lock);
  if (!lifecycle.owns_lock()) return !client_->exiting();
  if (client_->exiting()) return false;

  const bool ended = client_->process_ended().value_or(false);
  bool preparing = false;
  client_->read_snapshot([&](const EngineSnapshot& snapshot, auto) {
    preparing = snapshot.status.state == "preparing_output";
  });
  const auto limit = preparing ? timing_.preparing_silence : timing_.silence;
  bool failed = ended;
  if (!client_->holds_process()) {
    // Taken away between the two looks: only an end seen before counts. The watchdog never
    // starts an engine nobody holds.
    if (!ended) return true;
  } else if (!ended) {
    failed = client_->clock().now() - client_->last_activity() > limit;
  }
  if (failed) recover();
  return true;
}

void Watchdog::recover() {
  client_->push_log(kEngineFailed);
  const auto now = client_->clock().now();
  while (!history_.empty() && std::chrono::duration_cast<std::chrono::seconds>(
                                  now - history_.front()) >= timing_.restart_window) {
    history_.pop_front();
  }
  if (history_.size() < timing_.restart_limit) {
    history_.push_back(now);
    if (auto restarted = client_->restart(); !restarted) {
      client_->push_log(restarted.error());
      client_->set_status_message(restarted.error());
    }
    return;
  }
  client_->terminate();
  client_->update_snapshot(
      [](EngineSnapshot& snapshot) {
        snapshot.status.state = "faulted";
        snapshot.status.emitting = false;
        snapshot.status.message = kEngineFaulted;
      },
      SnapshotText::status);
}

void engine_watchdog(std::shared_ptr<EngineClient> client) {
  try {
    Watchdog(client).run();
  } catch (const std::exception& e) {
    client->push_log(std::string("engine watchdog failed: ") + e.what());
  } catch (...) {
    client->push_log("engine watchdog failed");
  }
}

}  // namespace pivora::desktop::engine_client
