#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "pivora/platform/shared_objects.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

TEST(NamedMutex, ExistsWhileTheFirstHandleIsOpen) {
  testing::ScratchDir dir("mutex");
  testing::RuntimeDir runtime(dir.path());
  auto first = create_named_mutex("Local\\PivoraOutput");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->already_existed);
  auto second = create_named_mutex("Local\\PivoraOutput");
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->already_existed);
  // Another name is another object.
  auto other = create_named_mutex("Local\\PivoraUI");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->already_existed);
  second->handle.reset();
  first->handle.reset();
  auto again = create_named_mutex("Local\\PivoraOutput");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->already_existed);
  // The name cannot reach outside the directory.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pivora" / "mutex-Local_PivoraOutput.lock"));
  auto sneaky = create_named_mutex("../../x");
  ASSERT_TRUE(sneaky);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pivora" / "mutex-.._.._x.lock"));
}

TEST(NamedMutex, RefusesADirectoryOthersMayEnter) {
  testing::ScratchDir dir("mutex");
  testing::RuntimeDir runtime(dir.path());
  std::filesystem::create_directory(dir.path() / "pivora");
  ::chmod((dir.path() / "pivora").c_str(), 0777);
  auto opened = create_named_mutex("Local\\PivoraOutput");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("not a private directory"), std::string::npos) << opened.error();
}

}  // namespace
}  // namespace pivora::platform
