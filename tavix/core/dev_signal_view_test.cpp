#include "tavix/core/dev_signal_view.h"

#include <gtest/gtest.h>

namespace tavix::core {
namespace {

class DevSignalViewTest : public ::testing::Test {
 protected:
  BusMap primary;
  BusMap fallback;
  bool use_primary = true;
  std::optional<std::string> fallback_key;
  DevSignalView view{use_primary, primary, "dev", fallback_key, fallback};
};

TEST_F(DevSignalViewTest, PrimaryFirstThenFallbackBank) {
  primary.set("dev", "btn_south", Signal::make_bool(true));
  fallback.set("fb", "btn_east", Signal::make_bool(true));
  fallback.set("fb", "left_trigger", Signal::make_float(0.25f));
  EXPECT_TRUE(view.read_bool("btn_south"));
  // Without a fallback key, a pin missing from the primary bank reads false or 0, even though
  // the fallback bus has it under the device key.
  fallback.set("dev", "btn_east", Signal::make_bool(true));
  EXPECT_FALSE(view.read_bool("btn_east"));
  EXPECT_EQ(view.read_f32("left_trigger"), 0.0f);
  fallback_key = "fb";  // read at every call
  EXPECT_TRUE(view.read_bool("btn_east"));
  EXPECT_EQ(view.read_f32("left_trigger"), 0.25f);
}

TEST_F(DevSignalViewTest, EmptyPrimaryValueFallsThrough) {
  primary.set("dev", "btn_south", Signal());
  fallback.set("fb", "btn_south", Signal::make_bool(true));
  fallback_key = "fb";
  EXPECT_TRUE(view.read_bool("btn_south"));
}

TEST_F(DevSignalViewTest, WithoutPrimaryReadsTheDeviceBankOfTheFallbackBus) {
  primary.set("dev", "btn_south", Signal::make_bool(true));
  fallback.set("dev", "btn_east", Signal::make_bool(true));
  fallback.set("fb", "btn_north", Signal::make_bool(true));
  fallback_key = "fb";
  use_primary = false;
  EXPECT_FALSE(view.read_bool("btn_south"));
  EXPECT_TRUE(view.read_bool("btn_east"));
  EXPECT_FALSE(view.read_bool("btn_north"));
}

TEST_F(DevSignalViewTest, ReadTouch) {
  primary.set("dev", "touch1_active", Signal::make_bool(true));
  primary.set("dev", "touch1_x", Signal::make_float(0.3f));
  EXPECT_FALSE(view.read_touch("touch1_active", "touch1_x", "touch1_y").has_value());
  primary.set("dev", "touch1_y", Signal::make_float(-0.5f));
  EXPECT_EQ(view.read_touch("touch1_active", "touch1_x", "touch1_y"), (Vec2{0.3f, -0.5f}));
  primary.set("dev", "touch1_active", Signal::make_bool(false));
  EXPECT_FALSE(view.read_touch("touch1_active", "touch1_x", "touch1_y").has_value());
  EXPECT_FALSE(view.read_touch("touch2_active", "touch2_x", "touch2_y").has_value());
}

// What a view found is kept from one read to the next (and by callers from tick to tick): names
// and banks that appear later, another name and another fallback key are still read right.
TEST_F(DevSignalViewTest, KeptIdsFollowNewNamesAndKeys) {
  fallback_key = "fb";
  EXPECT_EQ(view.resolve("__extra"), nullptr);
  EXPECT_EQ(view.resolve("btn_south"), nullptr);
  fallback.set("fb", "__extra", Signal::make_float(1.0f));
  fallback.set("fb", "btn_south", Signal::make_bool(true));
  EXPECT_EQ(view.read_f32("__extra"), 1.0f);
  EXPECT_TRUE(view.read_bool("btn_south"));
  primary.set("dev", "__extra", Signal::make_float(2.0f));
  EXPECT_EQ(view.read_f32("__extra"), 2.0f);
  fallback.set("fb2", "__other", Signal::make_float(3.0f));
  fallback.set("fb2", "btn_east", Signal::make_bool(true));
  fallback_key = "fb2";
  EXPECT_EQ(view.read_f32("__other"), 3.0f);
  EXPECT_TRUE(view.read_bool("btn_east"));
  EXPECT_FALSE(view.read_bool("btn_south"));
  EXPECT_EQ(view.read_f32("__extra"), 2.0f);  // the primary bank's
  // A second view given the first one's findings reads the same.
  DevSignalView again{use_primary, primary, "dev", fallback_key, fallback};
  again.banks = view.banks;
  EXPECT_EQ(again.read_f32("__other"), 3.0f);
  EXPECT_EQ(again.read_f32("__extra"), 2.0f);
  // Or views given a record of their own to keep their findings in, which they fill in place.
  DevSignalView::Banks kept;
  DevSignalView first{use_primary, primary, "dev", fallback_key, fallback, {}, &kept};
  EXPECT_EQ(first.read_f32("__other"), 3.0f);
  EXPECT_EQ(kept.name, "__other");
  EXPECT_TRUE(first.banks.name.empty());
  primary.set("dev", "__other", Signal::make_float(4.0f));
  DevSignalView second{use_primary, primary, "dev", fallback_key, fallback, {}, &kept};
  EXPECT_EQ(second.read_f32("__other"), 4.0f);
  EXPECT_TRUE(second.read_bool("btn_east"));
}

}  // namespace
}  // namespace tavix::core
