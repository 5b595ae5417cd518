// The display clock: a thread that follows the vertical blanks of the display showing the
// foreground window, estimates the frame period from the observed intervals (median of the last
// 15), tells variable refresh from the nominal rate, and publishes a small snapshot that the
// engine's display-synchronised pacing turns into deadlines.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "pivora/platform/display.h"
#include "pivora/platform/timers.h"

namespace tavix::virtual_devices {

using pivora::platform::MonoInstant;

struct DisplayTimingSnapshot {
  std::optional<MonoInstant> phase_anchor;  // none while no timing is known
  MonoInstant last_vblank{};
  double frame_period_s = 0.0;
  float frame_rate = 0.0f;
  bool variable_refresh = false;
};

// The display whose blanks are followed.
struct ClockDisplay {
  std::string name;  // without the "\\.\" prefix; empty when none could be read
  pivora::platform::MonitorHandle monitor = 0;
  std::u16string device_name;  // the 32-character GDI name, or empty
  std::uint32_t rate = 0;      // 0 when unknown
};

// The display now showing the foreground window when it differs from `current` (or `force` asks
// to look again and something changed); none when the current one stays (its monitor handle is
// updated in place).
std::optional<ClockDisplay> query_foreground_display(pivora::platform::Displays& displays,
                                                     std::optional<ClockDisplay>& current,
                                                     bool force);

// What the clock publishes, behind its locks; the settings are plain values the runtime writes.
struct DisplayClockShared {
  std::atomic<std::uint32_t> run{0};  // 0 stops; otherwise reports per frame (1 to 16)
  std::atomic<bool> fixed_rate{false};
  std::atomic<std::uint32_t> nominal_rate{0};

  DisplayTimingSnapshot snapshot() const;
  std::string display_name() const;

  mutable std::mutex snapshot_lock;
  DisplayTimingSnapshot published;
  mutable std::mutex name_lock;
  std::string name;
};

// One pass of the clock's loop at a time, so that tests drive it with a fake display and clock.
class DisplayClockLoop {
 public:
  using Sleep = std::function<void(std::chrono::nanoseconds)>;
  DisplayClockLoop(pivora::platform::Displays& displays, pivora::platform::MonotonicClock& clock,
                   Sleep sleep, DisplayClockShared& shared);
  ~DisplayClockLoop();

  // One pass: the display check when due, then one wait for a vertical blank (or a sleep).
  void step();
  // Closes the adapter and drops the display, as the thread does when it leaves.
  void finish();

  const std::optional<ClockDisplay>& display() const { return display_; }
  bool has_adapter() const { return adapter_ != nullptr; }
  std::uint32_t interval_count() const { return count_; }

  static constexpr std::size_t kRing = 15;
  static constexpr std::uint32_t kMaxWaitFailures = 10;

 private:
  void publish(MonoInstant t, double estimate, bool variable);

  pivora::platform::Displays& displays_;
  pivora::platform::MonotonicClock& clock_;
  Sleep sleep_;
  DisplayClockShared& shared_;
  std::optional<ClockDisplay> display_;
  std::unique_ptr<pivora::platform::DisplayAdapter> adapter_;
  double nominal_period_ = 0.0;  // 0 when the rate is unknown
  std::array<double, kRing> intervals_{};
  std::size_t write_ = 0;
  std::uint32_t count_ = 0;
  std::optional<MonoInstant> previous_;
  std::optional<MonoInstant> anchor_;
  MonoInstant next_check_{};
  MonoInstant next_forced_{};
  std::uint32_t failures_ = 0;
};

// The thread "display-clock": started on demand, once per process; a start while it runs only
// updates the settings. Setting the run value to 0 lets it end at its next pass, which clears the
// published phase anchor.
class DisplayClockThread {
 public:
  DisplayClockThread(std::unique_ptr<pivora::platform::Displays> displays,
                     pivora::platform::MonotonicClock& clock);
  ~DisplayClockThread();

  void start(std::uint32_t run, bool fixed_rate);
  void stop() { shared_.run.store(0); }
  bool running() const { return running_.load(); }
  const DisplayClockShared& shared() const { return shared_; }

 private:
  void body();

  std::unique_ptr<pivora::platform::Displays> displays_;
  pivora::platform::MonotonicClock& clock_;
  DisplayClockShared shared_;
  std::atomic<bool> running_{false};
  std::mutex thread_lock_;
  std::thread thread_;
};

}  // namespace tavix::virtual_devices
