#include "feedback/feedback_workers.h"

namespace pivora::feedback {

RelayWorker RelayWorker::spawn(std::function<void(RelayControl&)> body) {
  auto control = std::make_shared<RelayControl>();
  std::thread thread([control, body = std::move(body)] {
    // The owner only ever joins: what made the worker fail has no one to go to.
    try {
      body(*control);
    } catch (...) {
    }
  });
  return RelayWorker(std::move(control), std::move(thread));
}

RelayWorker::RelayWorker(std::shared_ptr<RelayControl> control, std::thread thread)
    : control_(std::move(control)), thread_(std::move(thread)) {}

RelayWorker& RelayWorker::operator=(RelayWorker&& other) noexcept {
  if (this != &other) {
    release();
    control_ = std::move(other.control_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void RelayWorker::release() {
  if (control_) {
    {
      std::lock_guard lock(control_->mutex);
      control_->stop_requested = true;
    }
    control_->wake.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace pivora::feedback
