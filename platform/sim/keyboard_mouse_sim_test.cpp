#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "pivora/platform/keyboard_mouse.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;

TEST(SimKeyboard, HeldKeysFollowTheStateFile) {
  platform::testing::ScratchDir dir("keyboard");
  auto keyboard = open_keyboard_mouse(dir.path());
  EXPECT_FALSE(keyboard->key_down(kVirtualKeyF12));  // no file: nothing held

  set_sim_key_down(dir.path(), kVirtualKeyF12, true);
  std::this_thread::sleep_for(15ms);
  EXPECT_TRUE(keyboard->key_down(kVirtualKeyF12));
  EXPECT_FALSE(keyboard->key_down(0x7A));
  // Another process's keyboard sees the same desktop.
  EXPECT_TRUE(open_keyboard_mouse(dir.path())->key_down(kVirtualKeyF12));

  set_sim_key_down(dir.path(), kVirtualKeyF12, false);
  std::this_thread::sleep_for(15ms);
  EXPECT_FALSE(keyboard->key_down(kVirtualKeyF12));

  // An unreadable file holds no key.
  std::ofstream(dir.path() / "platform-sim" / "keyboard.json") << "{not json";
  std::this_thread::sleep_for(15ms);
  EXPECT_FALSE(keyboard->key_down(kVirtualKeyF12));
}

}  // namespace
}  // namespace pivora::platform
