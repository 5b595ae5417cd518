#include "tavix/core/pin_key.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavix::core {
namespace {

TEST(PinKey, OwnedAndBorrowedFormsHashAndCompareAlike) {
  const PinKey key("sdl:selected", "btn_south");
  const PinKeyView view{"sdl:selected", "btn_south"};
  EXPECT_EQ(key.hash(), pin_key_hash(view));
  EXPECT_TRUE(pin_key_eq(key, view));
  EXPECT_FALSE(pin_key_eq(key, PinKeyView{"sdl:selected", "btn_east"}));
  EXPECT_FALSE(pin_key_eq(key, PinKeyView{"sdl:other", "btn_south"}));
  // The split point matters: ("ab", "c") is not ("a", "bc").
  EXPECT_FALSE(pin_key_eq(PinKeyView{"ab", "c"}, PinKeyView{"a", "bc"}));
  EXPECT_EQ(PinKey("a", "b"), PinKey("a", "b"));
}

TEST(PinKey, MapsAreSearchedWithBorrowedPairs) {
  PinKeyMap<int> map;
  map.emplace(PinKey("dev", "btn_south"), 1);
  map.emplace(PinKey("dev", "btn_east"), 2);
  auto it = map.find(PinKeyView{"dev", "btn_east"});
  ASSERT_NE(it, map.end());
  EXPECT_EQ(it->second, 2);
  EXPECT_EQ(map.find(PinKeyView{"dev", "btn_north"}), map.end());
  PinKeySet set;
  set.insert(PinKey("a", "b"));
  EXPECT_TRUE(set.contains(PinKeyView{"a", "b"}));
}

TEST(PinKey, DroppedKeysLendTheirBuffersToNewOnes) {
  std::thread([] {
    const std::string long_bank(64, 'b');
    const std::string long_pin(64, 'p');
    const char* bank_buffer = nullptr;
    {
      PinKey key(long_bank, long_pin);
      bank_buffer = key.bank.data();
    }
    EXPECT_EQ(pin_key_pool_size(), 1u);
    const PinKey reused("short", "pin");
    EXPECT_EQ(reused.bank.data(), bank_buffer);
    EXPECT_EQ(reused.bank, "short");
    EXPECT_EQ(reused.pin, "pin");
    EXPECT_EQ(pin_key_pool_size(), 0u);
    // Keys short enough to live inside the string object have nothing worth pooling.
    { PinKey small("a", "b"); }
    EXPECT_EQ(pin_key_pool_size(), 0u);
  }).join();
}

}  // namespace
}  // namespace tavix::core
