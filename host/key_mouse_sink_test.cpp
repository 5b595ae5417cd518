#include "host/key_mouse_sink.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/testing/recording_desktop.h"
#include "host/vigem_sink.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::host {
namespace {

namespace p = platform;

using FakeDesktop = testing::RecordingDesktop;

// The keys as the legacy backend pairs them when there is no virtual pad.
struct SinkFixture {
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  engine::PreviewInstant now{};
  OutputSink sink{std::make_unique<KeyMouseSink>(desktop, [this] { return now; }),
                  std::move(*create_vigem_gamepad(records::GamepadTarget::none, {}))};
};

TEST(KeyMouseSink, RecordsOfKeysAndButtons) {
  SinkFixture f;
  struct Case {
    const char* name;
    bool down;
    p::InputRecord record;
  };
  const Case cases[] = {
      {"key:A", true, p::KeyboardInput{0, 0x1E, p::kKeyEventScanCode}},
      {"key:A", false, p::KeyboardInput{0, 0x1E, p::kKeyEventScanCode | p::kKeyEventKeyUp}},
      {"key:PRINTSCREEN", true, p::KeyboardInput{0x2C, 0, p::kKeyEventExtendedKey}},
      {"key:PAUSE", false, p::KeyboardInput{0x13, 0, p::kKeyEventKeyUp}},
      {"mouse:left", true, p::MouseInput{0, 0, 0, 0x0002}},
      {"mouse:right", false, p::MouseInput{0, 0, 0, 0x0010}},
      {"mouse:middle", true, p::MouseInput{0, 0, 0, 0x0020}},
      {"mouse:x1", true, p::MouseInput{0, 0, 1, 0x0080}},
      {"mouse:x2", false, p::MouseInput{0, 0, 2, 0x0100}},
  };
  for (const Case& c : cases) {
    f.desktop->sent.clear();
    ASSERT_TRUE(f.sink.set_key(c.name, c.down)) << c.name;
    ASSERT_EQ(f.desktop->sent.size(), 1u) << c.name;
    EXPECT_EQ(f.desktop->sent[0], c.record) << c.name;
  }
}

TEST(KeyMouseSink, RefusedNames) {
  SinkFixture f;
  const std::pair<const char*, const char*> cases[] = {
      {"key:a", "Unsupported key: a"},
      {"key:F12", "Unsupported key: F12"},
      {"key:B", "No scan code for B"},  // the fake desktop knows only A
      {"mouse:wheel", "Unsupported mouse button: mouse:wheel"},
      {"pad:a", "Unsupported mouse button: pad:a"},
  };
  for (const auto& [name, message] : cases) {
    const auto r = f.sink.set_key(name, true);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, message);
  }
  EXPECT_TRUE(f.desktop->sent.empty());
}

TEST(KeyMouseSink, WheelMotionAndHistory) {
  SinkFixture f;
  ASSERT_TRUE(f.sink.scroll(-2, 3));
  ASSERT_TRUE(f.sink.move_mouse(7, -9));
  EXPECT_EQ(f.desktop->sent, (std::vector<p::InputRecord>{
                                 p::MouseInput{0, 0, 360, p::kMouseEventWheel},
                                 p::MouseInput{0, 0, -240, p::kMouseEventHWheel},
                                 p::MouseInput{7, -9, 0, 0x2001},
                             }));
  EXPECT_EQ(f.sink.scroll(1025, 0).error().message, "Oversized wheel output");
  EXPECT_EQ(f.sink.scroll(0, -1025).error().message, "Oversized wheel output");
  EXPECT_EQ(f.desktop->sent.size(), 3u);

  ASSERT_TRUE(f.sink.set_key("key:A", true));
  ASSERT_TRUE(f.sink.set_key("key:A", true));  // a repeat records nothing more
  records::KeyMousePreview preview = f.sink.key_mouse_preview();
  EXPECT_EQ(preview.held, std::vector<std::string>{"key:A"});
  ASSERT_EQ(preview.recent.size(), 3u);
  EXPECT_EQ(preview.recent[0].change, (records::KeyMouseChange{records::WheelChange{{0, 3}}}));
  EXPECT_EQ(preview.recent[1].change, (records::KeyMouseChange{records::WheelChange{{-2, 0}}}));
  EXPECT_EQ(preview.recent[2].change,
            (records::KeyMouseChange{records::ButtonChange{"key:A", true}}));

  // release_all forgets the history; the key itself is released by name.
  ASSERT_TRUE(f.sink.release_all());
  EXPECT_EQ(f.sink.key_mouse_preview(), records::KeyMousePreview{});
  EXPECT_EQ(f.desktop->sent.size(), 5u);
}

TEST(KeyMouseSink, NoPadAndRefusedRecords) {
  SinkFixture f;
  EXPECT_FALSE(f.sink.gamepad_status());
  EXPECT_TRUE(f.sink.submit_pad({}));
  records::PadState pressed;
  pressed.buttons = 4;
  EXPECT_EQ(f.sink.submit_pad(pressed).error().message, "Virtual gamepad was not enabled");
  EXPECT_TRUE(f.sink.submit_sensor(SensorReport::off()));
  EXPECT_EQ(f.sink.submit_sensor(SensorReport::neutral()).error().message,
            "DS4 sensor reports require a ViGEm DS4 target");

  f.desktop->refuse = 5;
  const auto r = f.sink.set_key("key:A", true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with(
      "SendInput returned 0/1 (Windows may block input to an elevated app): "))
      << r.error().message;
  EXPECT_TRUE(f.sink.key_mouse_preview().held.empty());  // nothing recorded
}

TEST(KeyMouseSink, DrivesTheStandInDesktop) {
  p::testing::ScratchDir dir("key-mouse-sink");
  KeyMouseSink sink(p::open_keyboard_mouse(dir.context()));
  ASSERT_TRUE(sink.set_key("key:CTRL", true));
  ASSERT_TRUE(sink.set_key("key:UP", true));
  ASSERT_TRUE(sink.set_key("mouse:x1", true));
  p::SimHeldInput held = p::sim_held_input(dir.path());
  EXPECT_EQ(held.keys, (std::vector<p::SimHeldKey>{{0xA2, 0x1D, false}, {0x26, 0x48, true}}));
  EXPECT_EQ(held.buttons, std::vector<std::string>{"x1"});
  ASSERT_TRUE(sink.set_key("key:UP", false));
  ASSERT_TRUE(sink.set_key("key:CTRL", false));
  ASSERT_TRUE(sink.set_key("mouse:x1", false));
  EXPECT_TRUE(p::sim_held_input(dir.path()).empty());
  EXPECT_EQ(p::sim_input_log(dir.path()).size(), 6u);
}

}  // namespace
}  // namespace pivora::host
