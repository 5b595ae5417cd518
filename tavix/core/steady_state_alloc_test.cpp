// The per-tick bus work must not allocate once sizes have settled.
#include <gtest/gtest.h>

#include "tavix/core/busmap.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_frame.h"
#include "tavix/core/testing/alloc_counter.h"

namespace tavix::core {
namespace {

using testing::AllocationCounter;

// Repeated calls use the same bank and pin names, so only the first call on a bus brings in new
// ones; the tick changes nothing but the value of custom_output.
void write_tick(BusMap& bus, int tick) {
  for (const DevicePin& pin : device_pins()) {
    bus.set("sdl:selected", pin.name, pin_neutral_value(pin.name));
  }
  bus.set("collector:7", "custom_output", Signal::make_float(static_cast<float>(tick)));
  bus.accumulate("feedback_game:pad", "rumble_strong", Signal::make_float(0.25f));
}

TEST(SteadyState, ClearAndCloneFromAllocateNothing) {
  BusMap source;
  BusMap working;
  // Settling ticks: banks, dynamic pins and slot arrays reach their sizes.
  for (int tick = 0; tick < 3; ++tick) {
    write_tick(source, tick);
    working.clone_from(source);
    working.clear();
    source.clear();
  }
  for (int tick = 3; tick < 10; ++tick) {
    write_tick(source, tick);
    std::size_t allocations = 0;
    {
      // The scope takes in the clone and both clears but not write_tick. The count is copied out
      // before the scope ends and checked after it, so gtest's own work stays out of the figure.
      AllocationCounter counter;
      working.clone_from(source);
      working.clear();
      source.clear();
      allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u) << "tick " << tick;
  }
}

TEST(SteadyState, WritesOfKnownPinsAllocateNothing) {
  BusMap bus;
  write_tick(bus, 0);
  // Clearing before the counter starts makes the second write meet an emptied bus, so the test
  // also relies on clear keeping the storage of known pins.
  bus.clear();
  AllocationCounter counter;
  write_tick(bus, 1);
  EXPECT_EQ(counter.count(), 0u);
}

TEST(SteadyState, FramesRecycleTheirSlots) {
  BusMap bus;
  write_tick(bus, 0);
  { PinFrame warm = PinFrame::from_banks(bus.bank_slots("sdl:selected"), {}); }
  // The warm frame is gone by now, and each frame of the loop ends before the next is built, so
  // one released set of slots can serve all ten.
  AllocationCounter counter;
  for (int i = 0; i < 10; ++i) {
    PinFrame frame = PinFrame::from_banks(bus.bank_slots("sdl:selected"), {});
    EXPECT_NE(frame.get("btn_south"), nullptr);
  }
  EXPECT_EQ(counter.count(), 0u);
}

TEST(SteadyState, CounterSeesAllocations) {
  // Guards the test above against a counter that never counts.
  AllocationCounter counter;
  BusMap bus;
  bus.set("new_bank", "new_pin", Signal::make_int(1));
  EXPECT_GT(counter.count(), 0u);
}

}  // namespace
}  // namespace tavix::core
