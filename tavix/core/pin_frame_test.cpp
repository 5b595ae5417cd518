#include "tavix/core/pin_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tavix/core/busmap.h"

namespace tavix::core {
namespace {

// Frames recycle through a per-thread list, so each test starts from a known list: run on a
// fresh thread.
template <class F>
void on_fresh_thread(F&& body) {
  std::thread t(std::forward<F>(body));
  t.join();
}

std::vector<std::string> names_of(const PinFrame& frame) {
  std::vector<std::string> out;
  for (const FramePin& p : frame.iter()) out.emplace_back(p.name);
  return out;
}

TEST(PinFrame, NewFrameReadsNothingAndAllocatesNoSlots) {
  PinFrame frame;
  EXPECT_EQ(frame.get("btn_south"), nullptr);
  EXPECT_EQ(frame.lookup("custom"), nullptr);
  EXPECT_FALSE(frame.has_slots());
  EXPECT_TRUE(names_of(frame).empty());
}

TEST(PinFrame, CatalogueAndDynamicWrites) {
  PinFrame frame;
  frame.set_str("custom", Signal::make_float(1));
  EXPECT_FALSE(frame.has_slots());  // dynamic names never need the slot array
  frame.set_str("btn_south", Signal::make_bool(true));
  EXPECT_TRUE(frame.has_slots());
  EXPECT_EQ(frame.slots().size(), kCatalogSize);
  EXPECT_EQ(*frame.get("btn_south"), Signal::make_bool(true));
  EXPECT_EQ(*frame.get("custom"), Signal::make_float(1));
  frame.set_string(std::string("custom"), Signal::make_float(2));
  frame.insert("btn_south", Signal::make_bool(false));
  EXPECT_EQ(*frame.get("custom"), Signal::make_float(2));
  EXPECT_EQ(*frame.get("btn_south"), Signal::make_bool(false));
  EXPECT_EQ(frame.dynamic().size(), 1u);
}

TEST(PinFrame, EmptyDynamicEntryIsKeptAndReadAsStored) {
  PinFrame frame;
  frame.set_str("custom", Signal());
  const Signal* s = frame.get("custom");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->is_empty());
  frame.set_if_absent("custom", Signal::make_float(1));
  EXPECT_TRUE(frame.get("custom")->is_empty());
  // An empty catalogue slot, on the other hand, reads as nothing and is not "set".
  frame.set_str("btn_south", Signal());
  EXPECT_EQ(frame.get("btn_south"), nullptr);
  frame.set_if_absent("btn_south", Signal::make_bool(true));
  EXPECT_EQ(*frame.get("btn_south"), Signal::make_bool(true));
  frame.set_if_absent("btn_south", Signal::make_bool(false));
  EXPECT_EQ(*frame.get("btn_south"), Signal::make_bool(true));
  frame.set_if_absent("fresh", Signal::make_int(4));
  EXPECT_EQ(*frame.get("fresh"), Signal::make_int(4));
}

TEST(PinFrame, IterListsCataloguePinsInIdOrderThenDynamic) {
  PinFrame frame;
  frame.set_str("dyn", Signal());
  frame.set_str("btn_east", Signal::make_bool(true));
  frame.set_str("left_stick", Signal::make_vec2(0, 0));
  frame.set_str("imu_tilt_up", Signal::make_float(0.5f));
  frame.set_str("btn_south", Signal());  // empty slot: skipped
  EXPECT_EQ(names_of(frame),
            (std::vector<std::string>{"left_stick", "btn_east", "imu_tilt_up", "dyn"}));
  const auto entries = PinFrame::into_entries(std::move(frame));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].first, "left_stick");
  EXPECT_EQ(entries[3].first, "dyn");
  EXPECT_TRUE(entries[3].second.is_empty());
}

TEST(PinFrame, ReleasedArrayIsReusedEmpty) {
  on_fresh_thread([] {
    PinFrame frame;
    frame.set_str("btn_south", Signal::make_bool(true));
    const Signal* array = frame.slots().data();
    frame.release();
    EXPECT_FALSE(frame.has_slots());
    EXPECT_EQ(frame.get("btn_south"), nullptr);
    EXPECT_EQ(frame_free_list_size(), 1u);

    PinFrame next;
    next.ensure_slots();
    EXPECT_EQ(next.slots().data(), array);
    EXPECT_EQ(next.get("btn_south"), nullptr);
    EXPECT_EQ(frame_free_list_size(), 0u);
  });
}

TEST(PinFrame, DroppingAFrameReturnsItsArray) {
  on_fresh_thread([] {
    {
      PinFrame frame;
      frame.set_str("btn_south", Signal::make_bool(true));
    }
    EXPECT_EQ(frame_free_list_size(), 1u);
    {
      PinFrame moved_from;
      moved_from.ensure_slots();
      PinFrame target = std::move(moved_from);
      EXPECT_TRUE(target.has_slots());
      EXPECT_FALSE(moved_from.has_slots());
    }
    // Only one array went back: the moved-from frame had none to return.
    EXPECT_EQ(frame_free_list_size(), 1u);
  });
}

TEST(PinFrame, FreeListHoldsAtMost64Arrays) {
  on_fresh_thread([] {
    std::vector<PinFrame> frames(kFrameFreeListLimit + 1);
    for (PinFrame& f : frames) f.ensure_slots();
    for (std::size_t i = 0; i < kFrameFreeListLimit; ++i) frames[i].release();
    EXPECT_EQ(frame_free_list_size(), kFrameFreeListLimit);
    frames.back().release();  // the list is full: this array is freed
    EXPECT_EQ(frame_free_list_size(), kFrameFreeListLimit);
    EXPECT_FALSE(frames.back().has_slots());
  });
}

TEST(PinFrame, FromBanks) {
  BusMap bus;
  bus.set("p", "btn_south", Signal());
  bus.set("p", "btn_east", Signal::make_bool(false));
  bus.set("p", "imu_tilt_up", Signal::make_float(1));  // beyond the device pins
  bus.set("s", "btn_south", Signal::make_bool(true));
  bus.set("s", "btn_east", Signal::make_bool(true));
  bus.set("s", "btn_north", Signal::make_bool(true));
  PinFrame frame = PinFrame::from_banks(bus.bank_slots("p"), bus.bank_slots("s"));
  EXPECT_EQ(*frame.get("btn_south"), Signal::make_bool(true));
  EXPECT_EQ(*frame.get("btn_east"), Signal::make_bool(false));
  EXPECT_EQ(*frame.get("btn_north"), Signal::make_bool(true));
  EXPECT_EQ(frame.get("imu_tilt_up"), nullptr);

  PinFrame none = PinFrame::from_banks({}, {});
  EXPECT_TRUE(none.has_slots());
  EXPECT_TRUE(names_of(none).empty());
}

}  // namespace
}  // namespace tavix::core
