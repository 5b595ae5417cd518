// Fakes of the keyboard and mouse devices for tests and benchmarks: a clock that only the
// worker's pacing timer moves, and both devices' channels and the helper process as the driver
// would show them, recording every report with its time and acknowledging at once unless told
// otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "hidmaestro_output/keymouse_writer.h"
#include "pivora/platform/timers.h"
#include "platform/testing/eventually.h"

namespace pivora::hidmaestro_output::testing {

using namespace std::chrono_literals;
using platform::MonoInstant;

// A clock that the worker's pacing timer moves; the worker thread and the test both read it.
class StepClock final : public platform::MonotonicClock {
 public:
  MonoInstant now() override { return MonoInstant(std::chrono::nanoseconds(ns_.load())); }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
  void advance_to(MonoInstant t) {
    std::int64_t target = t.time_since_epoch().count();
    std::int64_t seen = ns_.load();
    while (seen < target && !ns_.compare_exchange_weak(seen, target)) {
    }
  }

 private:
  std::atomic<std::int64_t> ns_{std::chrono::nanoseconds(100s).count()};
};

class StepTimer final : public platform::HighResolutionTimer {
 public:
  explicit StepTimer(StepClock& clock) : clock_(clock) {}
  bool sleep_until(MonoInstant deadline) override {
    clock_.advance_to(deadline);
    return true;
  }

 private:
  StepClock& clock_;
};

struct Sent {
  KeyMouseDevice device;
  std::vector<std::uint8_t> bytes;
  MonoInstant at;
};

// Both devices' channels and the helper, as the driver and the helper process would show them.
struct FakeDevices {
  explicit FakeDevices(StepClock& c) : clock(c) {}

  StepClock& clock;
  std::mutex mutex;
  std::condition_variable opened;
  std::vector<Sent> sent;
  bool gated = false;         // acknowledgements wait for `open_gate`
  int unacknowledged = 0;     // this many acknowledgements time out
  int keyboard_refusals = 0;  // keyboard acknowledgements that time out
  std::atomic<bool> helper_exited{false};
  // Off: reports are only counted (nothing allocated), for benchmarks.
  bool keep_reports = true;
  std::uint64_t published = 0;

  void close_gate() {
    std::lock_guard lock(mutex);
    gated = true;
  }
  void open_gate() {
    std::lock_guard lock(mutex);
    gated = false;
    opened.notify_all();
  }
  std::vector<Sent> reports() {
    std::lock_guard lock(mutex);
    return sent;
  }
  // The last report each device shows.
  std::vector<std::uint8_t> last(KeyMouseDevice device) {
    std::lock_guard lock(mutex);
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
      if (it->device == device) return it->bytes;
    }
    return {};
  }
};

class FakePort final : public ReportPort {
 public:
  FakePort(FakeDevices& d, KeyMouseDevice device) : d_(d), device_(device) {}
  void publish(std::span<const std::uint8_t> report) override {
    std::lock_guard lock(d_.mutex);
    ++d_.published;
    if (!d_.keep_reports) return;
    d_.sent.push_back({device_, {report.begin(), report.end()}, d_.clock.now()});
  }
  bool wait_for_ack(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(d_.mutex);
    if (timeout == 0ms) return !d_.gated;
    d_.opened.wait_for(lock, 5s, [&] { return !d_.gated; });
    if (device_ == KeyMouseDevice::keyboard && d_.keyboard_refusals > 0) {
      --d_.keyboard_refusals;
      return false;
    }
    if (d_.unacknowledged > 0) {
      --d_.unacknowledged;
      return false;
    }
    return true;
  }

 private:
  FakeDevices& d_;
  KeyMouseDevice device_;
};

class FakeHelperWatch final : public HelperWatch {
 public:
  explicit FakeHelperWatch(FakeDevices& d) : d_(d) {}
  bool exited() override { return d_.helper_exited.load(); }

 private:
  FakeDevices& d_;
};

inline std::shared_ptr<KeyMouseReportWriter> fake_writer(FakeDevices& d) {
  return std::make_shared<KeyMouseReportWriter>(
      std::make_unique<FakePort>(d, KeyMouseDevice::keyboard),
      std::make_unique<FakePort>(d, KeyMouseDevice::mouse), std::make_unique<FakeHelperWatch>(d));
}

using platform::testing::eventually;

}  // namespace pivora::hidmaestro_output::testing
