#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pivora/platform/keyboard_mouse.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

TEST(SimKeyboard, HeldKeysFollowTheStateFile) {
  platform::testing::ScratchDir dir("keyboard");
  auto keyboard = open_keyboard_mouse(dir.context());
  EXPECT_FALSE(keyboard->key_down(kVirtualKeyF12));  // no file: nothing held

  set_sim_key_down(dir.path(), kVirtualKeyF12, true);
  EXPECT_TRUE(platform::testing::eventually([&] { return keyboard->key_down(kVirtualKeyF12); }));
  EXPECT_FALSE(keyboard->key_down(0x7A));
  // Another process's keyboard sees the same desktop.
  EXPECT_TRUE(open_keyboard_mouse(dir.context())->key_down(kVirtualKeyF12));

  set_sim_key_down(dir.path(), kVirtualKeyF12, false);
  EXPECT_TRUE(platform::testing::eventually([&] { return !keyboard->key_down(kVirtualKeyF12); }));

  // An unreadable file holds no key.
  std::ofstream(dir.path() / "platform-sim" / "keyboard.json") << "{not json";
  EXPECT_TRUE(platform::testing::eventually([&] { return !keyboard->key_down(kVirtualKeyF12); }));
}

// Every way a state file changes under a keyboard that is already asking: each step changes the
// files, and the key must follow within the wait. A look that misses a change waits in vain.
TEST(SimKeyboard, HeldKeysFollowEveryWayTheFileChanges) {
  namespace fs = std::filesystem;
  struct Step {
    std::function<void(const fs::path& data_dir)> change;
    bool f12_down;
  };
  const auto sim = [](const fs::path& data_dir) { return data_dir / "platform-sim"; };
  const auto file = [&](const fs::path& data_dir) { return sim(data_dir) / "keyboard.json"; };
  const auto press = [](bool down) {
    return [down](const fs::path& d) { set_sim_key_down(d, kVirtualKeyF12, down); };
  };
  // Written where it lies, as an editor saving in place does.
  const auto write = [&](std::string text) {
    return [&, text](const fs::path& d) {
      fs::create_directories(sim(d));
      std::ofstream(file(d), std::ios::trunc) << text;
    };
  };
  // Written in place to the same length and given back its time stamp: a rewrite within one
  // tick of the file system's clock looks like this.
  const auto rewrite_same_stamp = [&](std::string text) {
    return [&, text](const fs::path& d) {
      const auto stamp = fs::last_write_time(file(d));
      ASSERT_EQ(fs::file_size(file(d)), text.size());
      std::ofstream(file(d), std::ios::trunc) << text;
      fs::last_write_time(file(d), stamp);
    };
  };
  const auto remove_file = [&](const fs::path& d) { fs::remove(file(d)); };
  const auto remove_folder = [&](const fs::path& d) { fs::remove_all(sim(d)); };
  const auto rename_folder = [&](const fs::path& d) { fs::rename(sim(d), d / "platform-sim.old"); };
  // keyboard.json a link to a file elsewhere, which then changes.
  const auto link_to = [&](std::string text) {
    return [&, text](const fs::path& d) {
      std::ofstream(d / "elsewhere.json", std::ios::trunc) << text;
      fs::create_directories(sim(d));
      fs::remove(file(d));
      fs::create_symlink(d / "elsewhere.json", file(d));
    };
  };
  const auto change_target = [&](std::string text) {
    return [&, text](const fs::path& d) { std::ofstream(d / "elsewhere.json") << text; };
  };

  const std::string f12 = R"({"down": [123]})";
  const std::string f11 = R"({"down": [122]})";
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"folder and file created after the first look", {{press(true), true}}},
      {"replaced by rename", {{press(true), true}, {press(false), false}, {press(true), true}}},
      {"written in place", {{write(f12), true}, {write("{}"), false}, {write(f12), true}}},
      {"rewritten within one clock tick", {{write(f12), true}, {rewrite_same_stamp(f11), false}}},
      {"deleted and created again",
       {{press(true), true}, {remove_file, false}, {write(f12), true}}},
      {"folder deleted and made again",
       {{press(true), true}, {remove_folder, false}, {press(true), true}}},
      {"folder renamed away and made again",
       {{press(true), true}, {rename_folder, false}, {press(true), true}}},
      {"a link whose target changes",
       {{link_to(f12), true}, {change_target("{}"), false}, {change_target(f12), true}}},
  };
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    platform::testing::ScratchDir dir("keyboard-changes");
    auto keyboard = open_keyboard_mouse(dir.context());
    EXPECT_FALSE(keyboard->key_down(kVirtualKeyF12));  // asked before anything exists
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      steps[i].change(dir.path());
      const bool want = steps[i].f12_down;
      EXPECT_TRUE(platform::testing::eventually(
          [&] { return keyboard->key_down(kVirtualKeyF12) == want; }));
    }
  }
}

TEST(SimKeyboard, InjectedInputIsLoggedAndHeldAcrossProcesses) {
  platform::testing::ScratchDir dir("synthesis");
  auto engine = open_keyboard_mouse(dir.context());
  auto guardian = open_keyboard_mouse(dir.context());  // another process's view of the desktop

  EXPECT_EQ(engine->scan_code(0x41), 0x1E);  // A
  EXPECT_EQ(engine->scan_code(0xA3), 0x1D);  // right Ctrl shares left Ctrl's code
  EXPECT_EQ(engine->scan_code(0xFF), 0);     // no key

  // "A" by scan code, right Ctrl by scan code with the extended flag, Pause by virtual key.
  ASSERT_TRUE(engine->send_input(KeyboardInput{0, 0x1E, kKeyEventScanCode}));
  ASSERT_TRUE(engine->send_input(KeyboardInput{0, 0x1D, kKeyEventScanCode | kKeyEventExtendedKey}));
  ASSERT_TRUE(engine->send_input(KeyboardInput{0x13, 0, 0}));
  ASSERT_TRUE(engine->send_input(MouseInput{0, 0, 0, kMouseEventLeftDown}));
  ASSERT_TRUE(engine->send_input(MouseInput{0, 0, 2, kMouseEventXDown}));
  ASSERT_TRUE(engine->send_input(MouseInput{5, -3, 0, kMouseEventMove}));
  ASSERT_TRUE(engine->send_input(MouseInput{0, 0, 240, kMouseEventWheel}));

  SimHeldInput held = sim_held_input(dir.path());
  EXPECT_EQ(held.keys, (std::vector<SimHeldKey>{
                           {0x41, 0x1E, false}, {0xA3, 0x1D, true}, {0x13, 0x45, false}}));
  EXPECT_EQ(held.buttons, (std::vector<std::string>{"left", "x2"}));

  // Releases from the other handle reach the same state; a repeated release changes nothing.
  ASSERT_TRUE(guardian->send_input(
      KeyboardInput{0, 0x1D, kKeyEventScanCode | kKeyEventExtendedKey | kKeyEventKeyUp}));
  ASSERT_TRUE(guardian->send_input(KeyboardInput{0, 0x1E, kKeyEventScanCode | kKeyEventKeyUp}));
  ASSERT_TRUE(guardian->send_input(KeyboardInput{0, 0x1E, kKeyEventScanCode | kKeyEventKeyUp}));
  ASSERT_TRUE(guardian->send_input(KeyboardInput{0x13, 0, kKeyEventKeyUp}));
  ASSERT_TRUE(guardian->send_input(MouseInput{0, 0, 0, kMouseEventLeftUp}));
  ASSERT_TRUE(guardian->send_input(MouseInput{0, 0, 2, kMouseEventXUp}));
  EXPECT_TRUE(sim_held_input(dir.path()).empty());

  const std::vector<std::string> log = sim_input_log(dir.path());
  ASSERT_EQ(log.size(), 13u);
  EXPECT_EQ(nlohmann::json::parse(log[0]),
            (nlohmann::json{{"type", "keyboard"}, {"vk", 0}, {"scan", 0x1E}, {"flags", 8}}));
  EXPECT_EQ(nlohmann::json::parse(log[5]),
            (nlohmann::json{{"type", "mouse"}, {"dx", 5}, {"dy", -3}, {"data", 0}, {"flags", 1}}));
  // Released everywhere: nothing is down.
  EXPECT_FALSE(engine->key_down(0x41));
}

TEST(SimKeyboard, KeysThatInjectedInputHoldsAreDownAndModifiersCountEitherSide) {
  platform::testing::ScratchDir dir("held-keys");
  auto engine = open_keyboard_mouse(dir.context());
  auto desktop = open_keyboard_mouse(dir.context());
  ASSERT_TRUE(engine->send_input(KeyboardInput{0x41, 0, 0}));
  // Right Ctrl by scan code with the extended flag, as a mapping sends it.
  ASSERT_TRUE(engine->send_input(KeyboardInput{0, 0x1D, kKeyEventScanCode | kKeyEventExtendedKey}));
  set_sim_key_down(dir.path(), 0xA0, true);  // left Shift by hand
  EXPECT_TRUE(desktop->key_down(0x41));
  EXPECT_TRUE(desktop->key_down(0xA3));
  EXPECT_TRUE(desktop->key_down(kVirtualKeyControl));
  EXPECT_TRUE(desktop->key_down(kVirtualKeyShift));
  EXPECT_FALSE(desktop->key_down(kVirtualKeyMenu));
  EXPECT_FALSE(desktop->key_down(0xA2));

  ASSERT_TRUE(engine->send_input(KeyboardInput{0x41, 0, kKeyEventKeyUp}));
  EXPECT_TRUE(platform::testing::eventually([&] { return !desktop->key_down(0x41); }));
}

TEST(SimKeyboard, CursorShowsUntilHiddenAndAFailedQueryTellsNothing) {
  platform::testing::ScratchDir dir("cursor");
  auto desktop = open_keyboard_mouse(dir.context());
  EXPECT_EQ(desktop->cursor_showing(), true);
  set_sim_cursor_showing(dir.path(), false);
  EXPECT_TRUE(platform::testing::eventually([&] { return desktop->cursor_showing() == false; }));
  set_sim_cursor_showing(dir.path(), true);
  EXPECT_TRUE(platform::testing::eventually([&] { return desktop->cursor_showing() == true; }));
  std::ofstream(dir.path() / "platform-sim" / "faults.json") << R"({"GetCursorInfo": 5})";
  EXPECT_EQ(desktop->cursor_showing(), std::nullopt);
}

TEST(SimKeyboard, RefusedRecordsAreLoggedAndHoldNothing) {
  platform::testing::ScratchDir dir("synthesis-refused");
  auto keyboard = open_keyboard_mouse(dir.context());
  std::filesystem::create_directories(dir.path() / "platform-sim");
  std::ofstream(dir.path() / "platform-sim" / "faults.json") << R"({"SendInput": 5})";
  const auto sent = keyboard->send_input(KeyboardInput{0, 0x1E, kKeyEventScanCode});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), 5u);
  EXPECT_TRUE(sim_held_input(dir.path()).empty());
  const std::vector<std::string> log = sim_input_log(dir.path());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(log[0]).value("error", 0), 5);
}

}  // namespace
}  // namespace pivora::platform
