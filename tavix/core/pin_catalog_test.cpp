#include "tavix/core/pin_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavix::core {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(PinCatalog, FixedIds) {
  const PinCatalog& c = pin_catalog();
  EXPECT_EQ(c.size(), 215u);
  EXPECT_EQ(c.consumed_base, 127u);
  const std::pair<const char*, PinId> cases[] = {
      {"left_stick", 0},
      {"btn_south", 23},
      {"touch2_pressure", 87},
      {"left_stick_up", 88},
      {"touch_right", 102},
      {"imu_gyro_pitch", 103},
      {"imu_tilt_right", 126},
      {"__consumed__:left_stick", 127},
      {"__consumed__:btn_south", 150},
      {"__consumed__:touch2_pressure", 214},
  };
  for (const auto& [name, id] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.index_of(name), id);
    EXPECT_EQ(c.name(id), name);
  }
}

TEST(PinCatalog, LookupIsExact) {
  const PinCatalog& c = pin_catalog();
  for (const char* name : {"Left_Stick", "BTN_SOUTH", "", "left_stick ", " left_stick",
                           "__consumed__:", "__consumed__:imu_tilt_up"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(c.index_of(name).has_value());
  }
}

TEST(PinCatalog, EveryNameFindsItsOwnId) {
  const PinCatalog& c = pin_catalog();
  for (PinId id = 0; id < c.size(); ++id) {
    EXPECT_EQ(c.index_of(c.names[id]), id) << c.names[id];
    EXPECT_EQ(c.ids.at(c.names[id]), id);
    // Near misses: one byte more, one byte less, and a changed last byte.
    std::string longer = c.names[id] + "_";
    std::string shorter = c.names[id].substr(0, c.names[id].size() - 1);
    std::string changed = c.names[id];
    changed.back() = '\x01';
    EXPECT_FALSE(c.index_of(longer).has_value()) << longer;
    EXPECT_FALSE(c.index_of(shorter).has_value()) << shorter;
    EXPECT_FALSE(c.index_of(changed).has_value()) << changed;
  }
}

TEST(PinCatalog, NamesAreUniqueAndMatchTheDeviceTable) {
  const PinCatalog& c = pin_catalog();
  const std::set<std::string> unique(c.names.begin(), c.names.end());
  EXPECT_EQ(unique.size(), c.names.size());
  ASSERT_EQ(device_pins().size(), kDevicePinCount);
  for (std::size_t i = 0; i < kDevicePinCount; ++i) {
    EXPECT_EQ(c.names[i], device_pins()[i].name);
    EXPECT_EQ(c.names[c.consumed_base + i], "__consumed__:" + std::string(device_pins()[i].name));
  }
  EXPECT_EQ(device_pins()[17].display_name, "Orientation (absolute)");
  EXPECT_EQ(device_pins()[17].kind, PinKind::Orientation);
  EXPECT_EQ(device_pins()[49].display_name, "C (GameChat)");
  EXPECT_EQ(device_pins()[21].kind, PinKind::Bool);
}

TEST(PinCatalog, BuiltOnceAcrossThreads) {
  std::vector<const PinCatalog*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &pin_catalog(); });
  }
  for (auto& t : threads) t.join();
  for (const PinCatalog* c : seen) EXPECT_EQ(c, &pin_catalog());
}

TEST(PinCatalog, NeutralValues) {
  const std::pair<const char*, Signal> cases[] = {
      {"btn_south", Signal::make_bool(false)},
      {"dpad", Signal::make_vec2(0, 0)},
      {"orientation", Signal::make_float(0)},
      {"left_trigger", Signal::make_float(0)},
      {"rumble_strong", Signal::make_float(0)},
      {"left_stick_up", Signal::make_float(0)},
      {"", Signal::make_float(0)},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(pin_neutral_value(name), expected);
  }
}

Pairs pair(std::vector<std::string_view> requested, std::vector<std::string_view> offered) {
  return pair_offered_pins(requested, offered);
}

TEST(PinCatalog, PairOfferedPins) {
  struct Case {
    const char* name;
    std::vector<std::string_view> requested;
    std::vector<std::string_view> offered;
    Pairs expected;
  };
  const Case cases[] = {
      {"direct",
       {"btn_south", "btn_east"},
       {"btn_east", "btn_south"},
       {{"btn_south", "btn_south"}, {"btn_east", "btn_east"}}},
      {"alias", {"btn_mute"}, {"btn_capture"}, {{"btn_mute", "btn_capture"}}},
      {"alias used by direct match",
       {"btn_mute", "btn_capture"},
       {"btn_capture"},
       {{"btn_capture", "btn_capture"}}},
      {"digital trigger once", {"btn_lt_dig"}, {"left_trigger"}, {{"btn_lt_dig", "left_trigger"}}},
      {"digital trigger both offered",
       {"btn_lt_dig"},
       {"btn_lt_dig", "left_trigger"},
       {{"btn_lt_dig", "btn_lt_dig"}, {"btn_lt_dig", "left_trigger"}}},
      {"analog trigger from digital",
       {"right_trigger"},
       {"btn_rt_dig"},
       {{"right_trigger", "btn_rt_dig"}}},
      // The pass for digital triggers ignores the used set: the analog trigger already serves
      // a direct request.
      {"trigger source ignores used",
       {"left_trigger", "btn_lt_dig"},
       {"left_trigger"},
       {{"left_trigger", "left_trigger"}, {"btn_lt_dig", "left_trigger"}}},
      {"nothing offered", {"btn_south", "btn_lt_dig"}, {}, {}},
      {"not offered", {"btn_south"}, {"btn_east"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pair(c.requested, c.offered), c.expected);
  }
  const std::vector<std::string> requested = {"btn_mute"};
  const std::vector<std::string> offered = {"btn_capture"};
  EXPECT_EQ(pair_offered_pins(requested, offered), (Pairs{{"btn_mute", "btn_capture"}}));
}

}  // namespace
}  // namespace tavix::core
