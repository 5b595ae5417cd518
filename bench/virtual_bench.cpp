// One virtual-pad submit: inputs set by name, the report built and handed to the bus, for the
// ViGEm Xbox 360 and DualShock 4 targets (with a motion sample on every report) over a bus that
// accepts every request at once, and for the virtual DualSense (motion and touch on every report)
// served nowhere. Reports ns per submit; a submit that allocates fails the benchmark (goal: at
// most 2 µs, no allocation).
#include <benchmark/benchmark.h>

#include <cmath>

#include "pivora/platform/vigem.h"
#include "tavix/core/testing/alloc_counter.h"
#include "tavix/virtual/composite_dualsense.h"
#include "tavix/virtual/ds4.h"
#include "tavix/virtual/dualsense_profile.h"
#include "tavix/virtual/xbox.h"

namespace {

namespace pp = pivora::platform;
namespace vd = tavix::virtual_devices;
using tavix::core::Signal;

// A bus that takes every request and never has feedback (the notification request ends at once).
class NullBus final : public pp::VigemBus {
 public:
  std::expected<std::uint32_t, pp::WindowsError> request(std::uint32_t code,
                                                         std::span<const std::uint8_t> input,
                                                         std::span<std::uint8_t>) override {
    if (code == pp::kVigemXusbNotification || code == pp::kVigemDs4Notification) {
      return std::unexpected(pp::kErrorOperationAborted);
    }
    benchmark::DoNotOptimize(input.data());
    return 0;
  }
  std::expected<std::unique_ptr<pp::VigemBus>, pp::WindowsError> duplicate() override {
    return std::make_unique<NullBus>();
  }
  void cancel() override {}
};

class NullDriver final : public pp::VigemDriver {
 public:
  std::expected<std::vector<pp::VigemInterface>, pp::WindowsError> interfaces() override {
    return std::vector<pp::VigemInterface>{std::string("null")};
  }
  std::expected<std::unique_ptr<pp::VigemBus>, pp::WindowsError> open(const std::string&) override {
    return std::make_unique<NullBus>();
  }
};

template <class Pad, class Feed>
void run(benchmark::State& state, Pad& pad, Feed feed) {
  if (!pad.is_connected()) {
    state.SkipWithError("the pad did not plug in");
    return;
  }
  std::uint32_t n = 0;
  const auto submit = [&] {
    const float t = static_cast<float>(++n) * 0.001f;
    pad.set_input("left_stick", Signal::make_vec2(std::sin(t), std::cos(t)));
    pad.set_input("right_stick_x", Signal::make_float(std::cos(t)));
    pad.set_input("right_trigger", Signal::make_float(0.5f + 0.5f * std::sin(t)));
    pad.set_input("btn_south", Signal::make_bool((n & 64) != 0));
    pad.set_input("dpad", Signal::make_vec2((n & 128) != 0 ? 1.0f : 0.0f, 0.0f));
    feed(n, t);
    if (!pad.submit_report()) state.SkipWithError("submit failed");
  };
  for (int i = 0; i < 1000; ++i) submit();
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) submit();
  const double per_submit =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_submit"] = per_submit;
  if (per_submit != 0.0) state.SkipWithError("a submit allocated");
}

void BM_Xbox360Submit(benchmark::State& state) {
  NullDriver driver;
  auto pad = vd::VirtualXbox::create(driver);
  run(state, *pad, [](std::uint32_t, float) {});
}

void BM_Ds4SubmitWithMotion(benchmark::State& state) {
  NullDriver driver;
  auto pad = vd::VirtualDS4::create(driver);
  auto& ds4 = *pad;
  run(state, ds4, [&](std::uint32_t n, float t) {
    ds4.push_motion(vd::Ds4MotionSample{std::uint64_t{n} * 1'000'000, 10.0f * std::sin(t), 0.5f,
                                        -0.5f, 0.0f, 0.0f, 1.0f});
  });
}

// Served nowhere, so the post is left out; the same encoding as a served pad.
void BM_CompositeSubmitWithMotionAndTouch(benchmark::State& state) {
  auto made = vd::CompositeDualSense::create_unserved("bench", vd::dualsense_composite_profile());
  if (!made) {
    state.SkipWithError("the profile did not load");
    return;
  }
  auto& pad = **made;
  struct Pad {
    vd::CompositeDualSense& device;
    bool is_connected() const { return true; }
    void set_input(std::string_view name, Signal value) { device.set_input(name, value); }
    std::expected<void, int> submit_report() {
      device.submit();
      return {};
    }
  } wrapped{pad};
  run(state, wrapped, [&](std::uint32_t n, float t) {
    pad.push_motion(std::uint64_t{n} * 1'000'000, {10.0f * std::sin(t), 0.5f, -0.5f},
                    {0.0f, 0.0f, 1.0f});
    pad.set_touches({(n & 32) != 0, std::sin(t), std::cos(t)}, vd::TouchContact{});
  });
}

BENCHMARK(BM_Xbox360Submit);
BENCHMARK(BM_Ds4SubmitWithMotion);
BENCHMARK(BM_CompositeSubmitWithMotionAndTouch);

}  // namespace

BENCHMARK_MAIN();
