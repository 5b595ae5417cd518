#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pivora/platform/shared_objects.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;

TEST(SharedObjects, MappingsAreSharedByNameWithinTheirNamespace) {
  testing::ScratchDir dir("objects");
  testing::ScratchDir other("objects_other");
  auto objects = open_shared_objects(dir.context());
  auto other_space = open_shared_objects(other.context());
  {
    auto created = objects->create_mapping("Global\\Test0", 100);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ((*created)->bytes().size(), 100u);
    EXPECT_TRUE(std::all_of((*created)->bytes().begin(), (*created)->bytes().end(),
                            [](std::uint8_t b) { return b == 0; }));
    (*created)->bytes()[99] = 7;
    auto opened = objects->open_mapping("Global\\Test0", 100);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->bytes()[99], 7);
    // Larger than the object: refused as Windows refuses a view past a mapping's end.
    EXPECT_EQ(objects->open_mapping("Global\\Test0", 101).error(),
              (ObjectError{ObjectError::Step::view, 5}));
    EXPECT_EQ(other_space->open_mapping("Global\\Test0", 100).error(),
              (ObjectError{ObjectError::Step::mapping, 2}));
    EXPECT_EQ(objects->open_mapping("Global_Test0", 100).error().code, 2u);
  }
  // Gone with its creator.
  EXPECT_EQ(objects->open_mapping("Global\\Test0", 100).error(),
            (ObjectError{ObjectError::Step::mapping, 2}));
  EXPECT_EQ(objects->open_event("Global\\Test0").error(),
            (ObjectError{ObjectError::Step::event, 2}));
}

TEST(SharedObjects, EventsResetAutomatically) {
  testing::ScratchDir dir("objects");
  auto objects = open_shared_objects(dir.context());
  auto created = objects->create_event("Global\\Ev");
  ASSERT_TRUE(created.has_value());
  auto opened = objects->open_event("Global\\Ev");
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE((*opened)->wait(0ms));
  (*created)->set();
  (*created)->set();  // a second set before the wait is not remembered
  EXPECT_TRUE((*opened)->wait(0ms));
  EXPECT_FALSE((*opened)->wait(0ms));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE((*opened)->wait(15ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    (*created)->set();
  });
  EXPECT_TRUE((*opened)->wait(5s));
  setter.join();
}

}  // namespace
}  // namespace pivora::platform
