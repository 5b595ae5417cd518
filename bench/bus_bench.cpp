// The per-tick work of the signal bus: a device bank's 88 pins written, read back through a pin
// frame, the bus cleared, and a bus copied with clone_from. Each benchmark reports the time of
// one whole operation (one tick's worth of that step).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_frame.h"

namespace {

using tavix::core::BusMap;
using tavix::core::device_pins;
using tavix::core::DevicePin;
using tavix::core::PinFrame;
using tavix::core::PinKind;
using tavix::core::Signal;

constexpr const char* kDevice = "sdl:selected";
constexpr const char* kCollectors[8] = {"collector:0", "collector:1", "collector:2", "collector:3",
                                        "collector:4", "collector:5", "collector:6", "collector:7"};

// Reports the time per device pin beside the time per whole operation.
void per_pin(benchmark::State& state) {
  state.counters["per_pin"] = benchmark::Counter(
      static_cast<double>(tavix::core::kDevicePinCount),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

Signal sample_for(const DevicePin& pin, int tick) {
  const float v = static_cast<float>(tick % 100) / 100.0f;
  switch (pin.kind) {
    case PinKind::Bool:
      return Signal::make_bool(tick % 2 == 0);
    case PinKind::Vec2:
      return Signal::make_vec2(v, -v);
    case PinKind::Int:
      return Signal::make_int(tick);
    case PinKind::Orientation:
      return Signal::make_quat(0.0f, 0.0f, 0.0f, 1.0f);
    case PinKind::Number:
      break;
  }
  return Signal::make_float(v);
}

void write_device_bank(BusMap& bus, int tick) {
  for (const DevicePin& pin : device_pins()) bus.set(kDevice, pin.name, sample_for(pin, tick));
}

// Writing all 88 device pins by name, as the mapping engine does with each input sample (the
// clear that readies the next tick is included; BM_Clear shows its share).
void BM_WriteDeviceBank(benchmark::State& state) {
  BusMap bus;
  int tick = 0;
  for (auto _ : state) {
    write_device_bank(bus, tick++);
    benchmark::DoNotOptimize(bus);
    bus.clear();
  }
  per_pin(state);
}
BENCHMARK(BM_WriteDeviceBank);

// Gathering the device bank into a recycled frame and reading all 88 pins by name.
void BM_ReadThroughFrame(benchmark::State& state) {
  BusMap bus;
  write_device_bank(bus, 1);
  for (auto _ : state) {
    PinFrame frame = PinFrame::from_banks(bus.bank_slots(kDevice), {});
    float sum = 0.0f;
    for (const DevicePin& pin : device_pins()) {
      if (const Signal* s = frame.get(pin.name)) sum += s->as_f32();
    }
    benchmark::DoNotOptimize(sum);
  }
  per_pin(state);
}
BENCHMARK(BM_ReadThroughFrame);

// Clearing a bus whose device bank and a few collector banks were written this tick. The buses
// are refilled in batches outside the timed region, so the pause costs little per clear.
void BM_Clear(benchmark::State& state) {
  constexpr std::size_t kBatch = 256;
  std::vector<BusMap> buses(kBatch);
  auto fill = [&] {
    for (BusMap& bus : buses) {
      write_device_bank(bus, 1);
      for (int i = 0; i < 8; ++i) {
        bus.set(kCollectors[i], "btn_south", Signal::make_bool(true));
        bus.set(kCollectors[i], "custom_out", Signal::make_float(1.0f));
      }
    }
  };
  fill();
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      fill();
      next = 0;
      state.ResumeTiming();
    }
    buses[next++].clear();
  }
}
BENCHMARK(BM_Clear);

// Copying the source bus into the working bus, as every tick does; generations match after the
// first copy, so only bank contents move.
void BM_CloneFrom(benchmark::State& state) {
  BusMap source;
  write_device_bank(source, 1);
  source.set("sdl:other", "btn_east", Signal::make_bool(true));
  source.set(kDevice, "custom_pin", Signal::make_float(0.5f));
  BusMap working;
  for (auto _ : state) {
    working.clone_from(source);
    benchmark::DoNotOptimize(working);
  }
}
BENCHMARK(BM_CloneFrom);

// One whole tick of bus work: write, read through a frame, clone into a working bus, clear.
void BM_Tick(benchmark::State& state) {
  BusMap source;
  BusMap working;
  int tick = 0;
  for (auto _ : state) {
    write_device_bank(source, tick++);
    working.clone_from(source);
    PinFrame frame = PinFrame::from_banks(working.bank_slots(kDevice), {});
    float sum = 0.0f;
    for (const DevicePin& pin : device_pins()) {
      if (const Signal* s = frame.get(pin.name)) sum += s->as_f32();
    }
    benchmark::DoNotOptimize(sum);
    source.clear();
  }
}
BENCHMARK(BM_Tick);

}  // namespace
