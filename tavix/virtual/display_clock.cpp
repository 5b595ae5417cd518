#include "tavix/virtual/display_clock.h"

#include <algorithm>
#include <cmath>

#include "codec/utf16.h"

namespace tavix::virtual_devices {

namespace pp = pivora::platform;
using std::chrono::duration;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

namespace {

constexpr auto kCheckEvery = std::chrono::milliseconds(500);
constexpr auto kForceEvery = std::chrono::seconds(2);
constexpr auto kFailureSleep = std::chrono::milliseconds(20);
constexpr double kMaxInterval = 0.25;
constexpr double kRatioTolerance = 0.06;
constexpr double kAnchorAdvance = 0.6;

double seconds(nanoseconds d) { return duration<double>(d).count(); }

// The name up to its terminating zero, without a leading "\\.\".
std::string display_text(std::u16string_view device_name) {
  const auto end = device_name.find(u'\0');
  const auto units = device_name.substr(0, end);
  auto text = pivora::codec::utf8_from_utf16(std::span(units.data(), units.size()))
                  .value_or(std::string());
  if (text.starts_with("\\\\.\\")) text.erase(0, 4);
  return text;
}

}  // namespace

std::optional<ClockDisplay> query_foreground_display(pp::Displays& displays,
                                                     std::optional<ClockDisplay>& current,
                                                     bool force) {
  const pp::MonitorHandle monitor = displays.foreground_monitor();
  const bool same_monitor = current && current->monitor == monitor;
  if (same_monitor && !force) return std::nullopt;
  ClockDisplay next;
  next.monitor = monitor;
  if (auto name = displays.device_name(monitor)) {
    next.device_name = *name;
    next.name = display_text(*name);
    const std::uint32_t rate = displays.refresh_rate(*name).value_or(0);
    next.rate = rate <= 1 ? 0 : rate;
  }
  if (current) {
    if (next.device_name.empty() && same_monitor) return std::nullopt;
    if (!next.device_name.empty() && next.device_name == current->device_name &&
        next.rate == current->rate) {
      current->monitor = monitor;
      return std::nullopt;
    }
  }
  return next;
}

DisplayTimingSnapshot DisplayClockShared::snapshot() const {
  std::lock_guard guard(snapshot_lock);
  return published;
}

std::string DisplayClockShared::display_name() const {
  std::lock_guard guard(name_lock);
  return name;
}

DisplayClockLoop::DisplayClockLoop(pp::Displays& displays, pp::MonotonicClock& clock, Sleep sleep,
                                   DisplayClockShared& shared)
    : displays_(displays), clock_(clock), sleep_(std::move(sleep)), shared_(shared) {
  next_check_ = next_forced_ = clock_.now();
}

DisplayClockLoop::~DisplayClockLoop() { finish(); }

void DisplayClockLoop::finish() {
  adapter_.reset();
  display_.reset();
}

void DisplayClockLoop::step() {
  MonoInstant now = clock_.now();
  if (now >= next_check_) {
    next_check_ = now + kCheckEvery;
    const bool force = now >= next_forced_;
    if (force) next_forced_ = now + kForceEvery;
    if (auto changed = query_foreground_display(displays_, display_, force)) {
      std::unique_ptr<pp::DisplayAdapter> adapter;
      if (!changed->device_name.empty()) {
        if (auto opened = displays_.open_adapter(changed->device_name)) {
          adapter = std::move(*opened);
        }
      }
      adapter_ = std::move(adapter);
      display_ = std::move(*changed);
      count_ = 0;
      write_ = 0;
      previous_.reset();
      anchor_.reset();
      nominal_period_ = display_->rate != 0 ? 1.0 / display_->rate : 0.0;
      shared_.nominal_rate.store(display_->rate);
      {
        std::lock_guard guard(shared_.name_lock);
        shared_.name = display_->name;
      }
      std::lock_guard guard(shared_.snapshot_lock);
      shared_.published.phase_anchor.reset();
    }
  }
  if (!adapter_) {
    sleep_(kCheckEvery);
    return;
  }
  if (!adapter_->wait_for_vertical_blank()) {
    if (++failures_ >= kMaxWaitFailures) {
      adapter_.reset();
      display_.reset();
      next_check_ = clock_.now();
      failures_ = 0;
    }
    sleep_(kFailureSleep);
    return;
  }
  const MonoInstant t = clock_.now();
  if (previous_) {
    const double gap = seconds(t - *previous_);
    if (gap < kMaxInterval) {
      intervals_[write_] = gap;
      write_ = (write_ + 1) % kRing;
      count_ = std::min<std::uint32_t>(count_ + 1, kRing);
    }
  }
  previous_ = t;
  failures_ = 0;

  const bool rate_known = nominal_period_ > 0.0;
  double estimate = rate_known ? nominal_period_ : 0.0;
  if (count_ >= 3) {
    std::array<double, kRing> sorted = intervals_;
    std::sort(sorted.begin(), sorted.begin() + count_);
    estimate = sorted[count_ / 2];
  }
  bool variable = false;
  if (rate_known && count_ >= 8) {
    std::uint32_t irregular = 0;
    for (std::uint32_t i = 0; i < count_; ++i) {
      const double ratio = intervals_[i] / nominal_period_;
      const double whole = std::round(ratio);
      if (whole < 1.0 || std::abs(ratio - whole) > kRatioTolerance) ++irregular;
    }
    variable = irregular * 10 > count_ * 3;
  }
  if (!anchor_ || (count_ < 3 && !rate_known)) {
    anchor_ = t;
  } else if (shared_.fixed_rate.load() || !variable) {
    if (seconds(t - *anchor_) >= kAnchorAdvance * estimate) anchor_ = t;
  }
  publish(t, estimate, variable);
}

void DisplayClockLoop::publish(MonoInstant t, double estimate, bool variable) {
  const bool rate_known = nominal_period_ > 0.0;
  std::lock_guard guard(shared_.snapshot_lock);
  DisplayTimingSnapshot& p = shared_.published;
  if (count_ < 3 && !rate_known) {
    p.phase_anchor.reset();
    return;
  }
  p.phase_anchor = anchor_;
  p.last_vblank = t;
  if (count_ < 3) {
    p.frame_period_s = nominal_period_;
    p.frame_rate = static_cast<float>(display_->rate);
    p.variable_refresh = false;
  } else if (!rate_known || count_ < 8) {
    p.frame_period_s = estimate;
    p.frame_rate = static_cast<float>(1.0 / estimate);
    p.variable_refresh = false;
  } else {
    p.variable_refresh = variable;
    p.frame_period_s = variable && !shared_.fixed_rate.load() ? nominal_period_ : estimate;
    p.frame_rate = static_cast<float>(1.0 / estimate);
  }
}

DisplayClockThread::DisplayClockThread(std::unique_ptr<pp::Displays> displays,
                                       pp::MonotonicClock& clock)
    : displays_(std::move(displays)), clock_(clock) {}

DisplayClockThread::~DisplayClockThread() {
  stop();
  std::lock_guard guard(thread_lock_);
  if (thread_.joinable()) thread_.join();
}

void DisplayClockThread::start(std::uint32_t run, bool fixed_rate) {
  shared_.fixed_rate.store(fixed_rate);
  shared_.run.store(run);
  if (run == 0 || running_.exchange(true)) return;
  std::lock_guard guard(thread_lock_);
  if (thread_.joinable()) thread_.join();  // a previous thread that has already left
  thread_ = std::thread([this] { body(); });
}

void DisplayClockThread::body() {
  pp::set_thread_name("display-clock");
  pp::boost_thread_priority();
  for (;;) {
    try {
      DisplayClockLoop loop(*displays_, clock_, [](nanoseconds d) {
        std::this_thread::sleep_for(d);
      }, shared_);
      while (shared_.run.load() != 0) loop.step();
    } catch (const std::exception&) {
      // A failed pass ends the thread like a stop; the readers fall back to their timer.
    }
    {
      std::lock_guard guard(shared_.snapshot_lock);
      shared_.published.phase_anchor.reset();
    }
    running_.store(false);
    if (shared_.run.load() == 0 || running_.exchange(true)) return;
  }
}

}  // namespace tavix::virtual_devices
