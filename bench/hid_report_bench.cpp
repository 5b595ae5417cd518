// One virtual-gamepad report: inputs set by name, the state normalised, encoded into the model's
// report (or the XUSB companion's block) and published through a real shared-memory input slot.
// Reports ns per report for a DualSense-sized model (64-byte report with motion and touch) and
// an XUSB companion model; a report that allocates fails the benchmark (goal: under 1 µs).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "pivora/platform/shared_objects.h"
#include "tavix/core/testing/alloc_counter.h"
#include "tavix/hidmaestro/channels.h"
#include "tavix/hidmaestro/encode.h"

namespace {

namespace hm = tavix::hidmaestro;

hm::DeviceModel load_model(const char* file) {
  std::ifstream in(std::string(PIVORA_HID_MODELS) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  auto model = hm::parse_model_profile(text.str());
  if (!model) throw std::runtime_error(model.error().display());
  return std::move(*model);
}

// A data directory of its own for the named objects, removed afterwards.
struct Scratch {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("pivora_hid_report_bench_" + std::to_string(std::random_device{}()));
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() { std::filesystem::remove_all(dir); }
};

void run(benchmark::State& state, const char* file) {
  const hm::DeviceModel model = load_model(file);
  Scratch scratch;
  auto objects = pivora::platform::open_shared_objects(pivora::platform::Context(scratch.dir));
  auto channels = hm::create_device_channels(*objects, 0, 1);
  if (!channels) {
    state.SkipWithError(channels.error().display().c_str());
    return;
  }
  std::array<std::uint8_t, 256> buffer{};
  const std::size_t length = std::min<std::size_t>(model.input_report_size, buffer.size());
  const std::size_t skip = model.layout.report_id != 0 ? 1 : 0;  // published without its id
  hm::PinState pad;
  std::uint32_t n = 0;
  const auto report = [&] {
    const float t = static_cast<float>(++n) * 0.001f;
    pad.set_named("left_stick_x", std::sin(t), false);
    pad.set_named("left_stick_y", std::cos(t), false);
    pad.set_named("right_trigger", 0.5f + 0.5f * std::sin(t), false);
    pad.set_named("gyro_y", 0.25f * std::cos(t), false);
    pad.set_named("btn_south", 0, (n & 64) != 0);
    pad.set_named("dpad_up", 0, (n & 128) != 0);
    pad.set_named("touch1_active", 0, (n & 256) != 0);
    const hm::NormalizedState normal = hm::normalize_gamepad_state(pad);
    if (model.requires_xusb_companion) {
      const hm::GipData gip = hm::gip_from_state(normal);
      channels->input.publish_report(std::span(buffer.data(), length), &gip);
    } else {
      hm::encode_input_report(model, normal, std::span(buffer.data(), length));
      channels->input.publish_report(std::span(buffer.data() + skip, length - skip));
    }
  };
  for (int i = 0; i < 1000; ++i) report();
  const tavix::testing::AllocationCounter allocations;
  for (auto _ : state) {
    report();
    benchmark::DoNotOptimize(buffer.data());
  }
  const double per_report =
      static_cast<double>(allocations.count()) / static_cast<double>(state.iterations());
  state.counters["allocs_per_report"] = per_report;
  if (per_report != 0.0) state.SkipWithError("a report allocated");
}

void BM_DualSenseSizedReport(benchmark::State& state) {
  run(state, "dualsense_like.json");
}
void BM_XusbCompanionReport(benchmark::State& state) {
  run(state, "xbox_like.json");
}
BENCHMARK(BM_DualSenseSizedReport);
BENCHMARK(BM_XusbCompanionReport);

}  // namespace

BENCHMARK_MAIN();
