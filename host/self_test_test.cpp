#include "host/self_test.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/engine.h"
#include "tavix/devices/testing.h"

namespace pivora::host {
namespace {

std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(SelfTestProfile, BuiltInTextAndVariants) {
  EXPECT_EQ(self_test_profile_text().size(), 323u);
  const auto parsed = engine::parse_and_check_profile(self_test_profile_text());
  ASSERT_TRUE(parsed) << parsed.error().render();
  EXPECT_EQ(parsed->name, "手柄与体感");
  EXPECT_EQ(parsed->gyro.activation, "left_trigger");
  const records::Profile motion = self_test_motion_profile(*parsed);
  EXPECT_EQ(motion.gyro.activation, "always");
  EXPECT_EQ(motion.gyro.timestamp_source, records::TimestampSource::sensor);
  EXPECT_EQ(motion.virtual_gamepad, records::GamepadTarget::xbox_360);
  const records::Profile touch = self_test_touch_profile(motion);
  EXPECT_FALSE(touch.gyro.enabled);
  EXPECT_TRUE(touch.touchpad.enabled);
  EXPECT_EQ(touch.virtual_gamepad, records::GamepadTarget::none);
  EXPECT_TRUE(engine::Engine::create(motion));
  EXPECT_TRUE(engine::Engine::create(touch));
}

TEST(SelfTest, PassesTwiceAndPrintsOneLine) {
  tavix::devices::testing::reset_stub();
  std::FILE* out = std::tmpfile();
  const auto result = run_self_test(tavix::devices::testing::sdl_library_path(), out);
  ASSERT_TRUE(result) << result.error().render();
  EXPECT_EQ(read_all(out),
            "{\"ok\":true,\"gyro_events\":3,\"touch_events\":3,\"system_output\":false}\n");
  std::fclose(out);
}

TEST(SelfTest, UnloadableSdlPrintsNothing) {
  std::FILE* out = std::tmpfile();
  const auto result = run_self_test("/nonexistent/libSDL3.so.0", out);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().render().find("/nonexistent/libSDL3.so.0"), std::string::npos)
      << result.error().render();
  EXPECT_EQ(read_all(out), "");
  std::fclose(out);
}

}  // namespace
}  // namespace pivora::host
