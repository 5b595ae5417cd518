#include "tavix/core/busmap.h"

#include <gtest/gtest.h>

namespace tavix::core {
namespace {

TEST(BusMap, SetThenGet) {
  BusMap bus;
  bus.set("dev", "btn_south", Signal::make_bool(true));
  const Signal* s = bus.get("dev", "btn_south");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->as_bool());
}

}  // namespace
}  // namespace tavix::core
