// Plays the HIDMaestro driver for tests of the output helper, on a thread of its own: every few
// milliseconds it looks at the channels of controller indices 0 to count - 1, marks each device
// it finds as served (its status word), acknowledges the last complete input report and keeps
// a copy of it, so a test sees what each device last reported. Knobs make it stop
// acknowledging, stop serving, or report configuration errors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pivora/platform/shared_objects.h"
#include "tavix/hidmaestro/channels.h"

namespace pivora::engine::hidmaestro::testing {

class SimDriver {
 public:
  struct Knobs {
    std::atomic<bool> serve{true};
    std::atomic<bool> acknowledge{true};
    std::atomic<std::uint8_t> hid_error{0};
    std::atomic<std::uint8_t> xinput_error{0};
  };

  explicit SimDriver(platform::SharedObjects& objects, std::uint32_t count = 8)
      : objects_(objects), count_(count), thread_([this] { run(); }) {}
  ~SimDriver() {
    stop_.store(true);
    thread_.join();
  }
  SimDriver(const SimDriver&) = delete;
  SimDriver& operator=(const SimDriver&) = delete;

  // The last complete input report of the device at that index, as long as it existed.
  std::optional<std::vector<std::uint8_t>> last_report(std::uint32_t index) {
    std::lock_guard lock(mu_);
    auto it = reports_.find(index);
    if (it == reports_.end()) return std::nullopt;
    return it->second;
  }
  // Reports acknowledged so far at that index.
  std::uint32_t acknowledged(std::uint32_t index) {
    std::lock_guard lock(mu_);
    return counts_[index];
  }

  Knobs knobs;

 private:
  static std::uint32_t load(std::span<std::uint8_t> b, std::size_t at) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(b.data() + at))
        .load(std::memory_order_acquire);
  }
  static void store(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(b.data() + at))
        .store(v, std::memory_order_release);
  }

  void visit(std::uint32_t index) {
    auto ack = objects_.open_mapping(tavix::hidmaestro::input_ack_mapping_name(index),
                                     tavix::hidmaestro::kInputAckMappingSize);
    auto input = objects_.open_mapping(tavix::hidmaestro::input_mapping_name(index),
                                       tavix::hidmaestro::kInputMappingSize);
    if (!ack || !input) return;
    std::span<std::uint8_t> a = (*ack)->bytes();
    std::span<std::uint8_t> in = (*input)->bytes();
    const bool serve = knobs.serve.load();
    store(a, tavix::hidmaestro::kDriverStatusOffset,
          tavix::hidmaestro::encode_driver_status(
              {static_cast<std::uint8_t>(serve ? 4 : 1), static_cast<std::uint8_t>(serve ? 4 : 1),
               serve, serve, knobs.hid_error.load(), knobs.xinput_error.load()}));
    if (!knobs.acknowledge.load()) return;
    const std::uint32_t sequence = load(in, 0);
    if ((sequence & 1u) != 0 || load(a, 0) == sequence) return;
    const std::uint32_t length = std::min<std::uint32_t>(load(in, 4), 256);
    std::vector<std::uint8_t> report(in.begin() + 8, in.begin() + 8 + length);
    if (load(in, 0) != sequence) return;  // torn: read it again next time
    {
      std::lock_guard lock(mu_);
      reports_[index] = std::move(report);
      ++counts_[index];
    }
    store(a, 0, sequence);
    if (auto event = objects_.open_event(tavix::hidmaestro::input_ack_event_name(index))) {
      (*event)->set();
    }
  }

  void run() {
    while (!stop_.load()) {
      for (std::uint32_t i = 0; i < count_; ++i) visit(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  platform::SharedObjects& objects_;
  std::uint32_t count_;
  std::mutex mu_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> reports_;
  std::map<std::uint32_t, std::uint32_t> counts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pivora::engine::hidmaestro::testing
