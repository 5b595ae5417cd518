#include "host/display_clock_adapter.h"

#include "tavix/virtual/display_clock.h"

namespace pivora::host {
namespace {

namespace tv = tavix::virtual_devices;

class ThreadDisplayClock final : public DisplayClock {
 public:
  ThreadDisplayClock(std::unique_ptr<platform::Displays> displays, platform::MonotonicClock& clock)
      : thread_(std::move(displays), clock) {}

  // The run value is the number of reports per frame; the period stays the measured one (the
  // fixed-rate flag off), so a variable-refresh display paces on its nominal rate.
  void start(std::uint32_t slots, double, std::uint32_t) override { thread_.start(slots, false); }
  void stop() override { thread_.stop(); }
  // Stopped as soon as it is asked to stop, though the thread only leaves at its next pass.
  bool running() const override { return thread_.shared().run.load() != 0; }

  DisplayTiming timing() const override {
    const tv::DisplayTimingSnapshot s = thread_.shared().snapshot();
    DisplayTiming t;
    // The last blank is only published together with an anchor; without one no timing is known.
    if (s.phase_anchor) t.last_vblank = s.last_vblank;
    t.phase_anchor = s.phase_anchor;
    t.frame_period_s = s.frame_period_s;
    return t;
  }

  std::uint32_t refresh_hz() const override { return thread_.shared().nominal_rate.load(); }

  std::optional<DisplayClockSnapshot> snapshot(MonoInstant now) const override {
    if (!running()) return std::nullopt;
    const tv::DisplayTimingSnapshot s = thread_.shared().snapshot();
    DisplayClockSnapshot out;
    out.display_name = thread_.shared().display_name();
    out.refresh_hz = thread_.shared().nominal_rate.load();
    out.measured_hz = s.frame_rate;
    out.variable_refresh = s.variable_refresh;
    out.live = s.phase_anchor && now - s.last_vblank <= kStaleBlank;
    return out;
  }

 private:
  tv::DisplayClockThread thread_;
};

}  // namespace

std::unique_ptr<DisplayClock> open_display_clock(std::unique_ptr<platform::Displays> displays,
                                                 platform::MonotonicClock& clock) {
  return std::make_unique<ThreadDisplayClock>(std::move(displays), clock);
}

}  // namespace pivora::host
