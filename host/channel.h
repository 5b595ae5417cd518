// A bounded queue between threads with ownership of its ends: any number of senders, one
// receiver. A sender learns when the receiver has gone; the receiver learns when every sender
// has gone and nothing is left. Slots are allocated once, so passing an item allocates nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pivora::host {

enum class TrySend : unsigned char { sent, full, closed };

template <typename T>
class ChannelState {
 public:
  explicit ChannelState(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

  // Waits while full; false when the receiver has gone (the item is dropped).
  bool send(T&& item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return !receiver_alive_ || count_ < slots_.size(); });
    if (!receiver_alive_) return false;
    push(std::move(item));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  TrySend try_send(T&& item) {
    std::unique_lock lock(mutex_);
    if (!receiver_alive_) return TrySend::closed;
    if (count_ == slots_.size()) return TrySend::full;
    push(std::move(item));
    lock.unlock();
    not_empty_.notify_one();
    return TrySend::sent;
  }

  // Waits for an item; nothing once every sender has gone and the queue is empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return count_ > 0 || senders_ == 0; });
    if (count_ == 0) return std::nullopt;
    return pop(lock);
  }

  // Waits at most `timeout` for an item; nothing when none came in time or every sender has gone
  // with the queue empty.
  std::optional<T> receive_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_for(lock, timeout, [&] { return count_ > 0 || senders_ == 0; });
    if (count_ == 0) return std::nullopt;
    return pop(lock);
  }

  // The receiver polls an empty queue without taking the lock: an item whose send is under way
  // is taken by the next poll.
  std::optional<T> try_receive() {
    if (queued_.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::unique_lock lock(mutex_);
    if (count_ == 0) return std::nullopt;
    return pop(lock);
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    not_empty_.notify_all();
  }
  void drop_receiver() {
    {
      std::lock_guard lock(mutex_);
      receiver_alive_ = false;
      // Items nobody will take are released now.
      for (auto& slot : slots_) slot.reset();
      count_ = 0;
      queued_.store(0, std::memory_order_release);
    }
    not_full_.notify_all();
  }

 private:
  void push(T&& item) {
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(item));
    ++count_;
    queued_.store(count_, std::memory_order_release);
  }
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    std::optional<T> item = std::move(slots_[head_]);
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    queued_.store(count_, std::memory_order_release);
    lock.unlock();
    not_full_.notify_one();
    return item;
  }

  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  // count_ as the receiver may read it without the lock.
  std::atomic<std::size_t> queued_{0};
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) state_->add_sender();
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Waits while full; false when the receiver has gone or this sender is empty.
  bool send(T item) { return state_ && state_->send(std::move(item)); }
  TrySend try_send(T item) { return state_ ? state_->try_send(std::move(item)) : TrySend::closed; }
  // Items waiting now (0 for an empty sender).
  std::size_t queued() const { return state_ ? state_->size() : 0; }
  void reset() {
    if (state_) state_->drop_sender();
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  std::optional<T> receive() { return state_ ? state_->receive() : std::nullopt; }
  std::optional<T> try_receive() { return state_ ? state_->try_receive() : std::nullopt; }
  std::optional<T> receive_for(std::chrono::nanoseconds timeout) {
    return state_ ? state_->receive_for(timeout) : std::nullopt;
  }
  void reset() {
    if (state_) state_->drop_receiver();
    state_.reset();
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace pivora::host
