// Plays the HIDMaestro driver for tests of the output helper, on a thread of its own: every few
// milliseconds it looks at the channels of controller indices 0 to count - 1, marks each device
// it finds as served (its status word), keeps a copy of the last complete input report and
// acknowledges it, so a test sees what each device last reported. Knobs make it stop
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
#include "platform/testing/eventually.h"
#include "tavix/hidmaestro/channels.h"

namespace pivora::hidmaestro_output::testing {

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
  // Returns once a whole pass has begun and ended after the call, so that knobs set before it
  // rule every later pass: a pass under way may still have read the old ones. False when the
  // driver made no such pass within the generous limit.
  bool settle() {
    const std::uint64_t ended = passes_.load();
    // The pass after the one that may be under way began after this call.
    return platform::testing::eventually([&] { return passes_.load() >= ended + 2; });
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

  // A device's objects as last opened. They are opened again every few passes, so a device that
  // was replaced at the same index is found; between those, a pass costs no system call.
  struct Opened {
    std::unique_ptr<platform::SharedMapping> ack, input;
    std::unique_ptr<platform::SharedEvent> ack_event;
    int passes = 0;
  };
  static constexpr int kReopenEvery = 16;

  Opened* open(std::uint32_t index) {
    Opened& o = opened_[index];
    if (++o.passes < kReopenEvery && (o.input || o.passes > 1)) return o.input ? &o : nullptr;
    o = Opened{};
    auto ack = objects_.open_mapping(tavix::hidmaestro::input_ack_mapping_name(index),
                                     tavix::hidmaestro::kInputAckMappingSize);
    auto input = objects_.open_mapping(tavix::hidmaestro::input_mapping_name(index),
                                       tavix::hidmaestro::kInputMappingSize);
    auto event = objects_.open_event(tavix::hidmaestro::input_ack_event_name(index));
    o.passes = 1;
    if (!ack || !input || !event) return nullptr;
    o.ack = std::move(*ack);
    o.input = std::move(*input);
    o.ack_event = std::move(*event);
    return &o;
  }

  void visit(std::uint32_t index) {
    Opened* o = open(index);
    if (o == nullptr) return;
    std::span<std::uint8_t> a = o->ack->bytes();
    std::span<std::uint8_t> in = o->input->bytes();
    const bool serve = knobs.serve.load();
    store(a, tavix::hidmaestro::kDriverStatusOffset,
          tavix::hidmaestro::encode_driver_status(
              {static_cast<std::uint8_t>(serve ? 4 : 1), static_cast<std::uint8_t>(serve ? 4 : 1),
               serve, serve, knobs.hid_error.load(), knobs.xinput_error.load()}));
    // A report is read as soon as it is complete, also while acknowledgements are withheld: a
    // driver that stalls its acknowledgements still sees what is published.
    const std::uint32_t sequence = load(in, 0);
    if ((sequence & 1u) != 0) return;
    const bool acknowledged = load(a, 0) == sequence;
    std::uint32_t& seen = seen_[index];
    if (seen == sequence && acknowledged) return;
    const std::uint32_t length = std::min<std::uint32_t>(load(in, 4), 256);
    std::vector<std::uint8_t> report(in.begin() + 8, in.begin() + 8 + length);
    if (load(in, 0) != sequence) return;  // torn: read it again next time
    // The acknowledgement goes first: the writer waits for it with a short limit, and a test
    // reading the reports must not hold it up.
    const bool acknowledge = knobs.acknowledge.load() && !acknowledged;
    if (acknowledge) {
      store(a, 0, sequence);
      o->ack_event->set();
    }
    seen = sequence;
    std::lock_guard lock(mu_);
    reports_[index] = std::move(report);
    if (acknowledge) ++counts_[index];
  }

  void run() {
    while (!stop_.load()) {
      for (std::uint32_t i = 0; i < count_; ++i) visit(i);
      passes_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  platform::SharedObjects& objects_;
  std::uint32_t count_;
  std::mutex mu_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> reports_;
  std::map<std::uint32_t, std::uint32_t> counts_;
  std::map<std::uint32_t, std::uint32_t> seen_;  // the driver thread's own
  std::map<std::uint32_t, Opened> opened_;       // the driver thread's own
  std::atomic<std::uint64_t> passes_{0};         // ended so far
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pivora::hidmaestro_output::testing
