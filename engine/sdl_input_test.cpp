/*
 * Runs SdlInput against the SDL library that the testing helpers name, from loading through
 * selection to feedback. Tests that script pads or read the call log need the stub's control
 * channel and skip themselves without it. The loaded library belongs to the process and outlives a
 * single test, while a session lasts only as long as its SdlInput, and several tests depend on
 * that difference. Time comes from a FakeClock handed to load_sdl.
 */
#include "engine/sdl_input.h"

#include <gtest/gtest.h>

#include "tavix/devices/testing.h"

namespace pivora::engine {
namespace {

using nlohmann::json;
using tavix::devices::testing::add_stub_pad;
using tavix::devices::testing::FakeClock;
using tavix::devices::testing::stub_control;

// Resets the stub on both sides of a test, so that neither leftovers from before nor this test's
// own pads and log entries carry over. The SdlInput objects are locals of the test bodies, so
// their sessions have ended by the time TearDown runs.
class SdlInputTest : public ::testing::Test {
 protected:
  void SetUp() override { tavix::devices::testing::reset_stub(); }
  void TearDown() override { tavix::devices::testing::reset_stub(); }

  std::expected<SdlInput, Error> load(
      const std::filesystem::path& path = tavix::devices::testing::sdl_library_path()) {
    return load_sdl(path, {.clock = &clock_, .device_nodes = nullptr});
  }

  FakeClock clock_;
};

// The path belongs to the message itself, and the underlying failure is kept as the single cause.
TEST_F(SdlInputTest, MissingFileNamesThePath) {
  const auto result = load("/nonexistent/SDL3.dll");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "SDL DLL not found: /nonexistent/SDL3.dll");
  EXPECT_EQ(result.error().causes.size(), 1u);
}

// These run in a fresh process: once a library is loaded, any other file is "different".
TEST(SdlInputDeathTest, FilesThatAreNotSdl3AreRefusedWithoutBeingRecorded) {
  // The threadsafe style runs the test binary anew for the child instead of only forking, so the
  // child does not inherit a library that an earlier test loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = tavix::devices::testing::fresh_dir("not_sdl");
  const auto text = dir / "SDL3.dll";
  std::ofstream(text) << "this is not a library\n";
  // Both kinds of wrong file, plain text and the one named by the macro, must fail with the same
  // message and one cause.
  for (const std::filesystem::path& path : {text, std::filesystem::path(PIVORA_NOT_SDL_PATH)}) {
    EXPECT_EXIT(
        {
          // The sessions end before the exit, which runs no destructors: a real SDL3 left
          // running holds memory that the leak checker would report.
          const bool passed = [&] {
            // Declared before both results, so it is destroyed after the sessions that use it.
            FakeClock clock;
            const auto first = load_sdl(path, {.clock = &clock, .device_nodes = nullptr});
            const bool refused = !first && first.error().message == "Load Pivora SDL3.dll" &&
                                 first.error().causes.size() == 1;
            // Nothing was recorded, so the real library still loads afterwards.
            const auto second = load_sdl(tavix::devices::testing::sdl_library_path(),
                                         {.clock = &clock, .device_nodes = nullptr});
            // The child reports through its exit code, so both findings are folded into one bool:
            // 0 means refused first and loaded afterwards.
            return refused && second.has_value();
          }();
          std::exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << path;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(SdlInputTest, OneLibraryPerProcessAndOneSessionAtATime) {
  {
    // Kept alive through the second load, which is what makes that load fail. The closing brace
    // ends the session, so the next block can start one.
    auto first = load();
    ASSERT_TRUE(first.has_value()) << first.error().render();
    const auto second = load();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().render(), "手柄输入会话已在运行");
  }
  // The same file under another spelling reuses the loaded library.
  const std::filesystem::path stub = tavix::devices::testing::sdl_library_path();
  // Goes up one directory and back down: /a/lib/x.so becomes /a/lib/../lib/x.so, a different
  // string for the same file.
  const auto same = stub.parent_path() / ".." / stub.parent_path().filename() / stub.filename();
  {
    auto again = load(same);
    ASSERT_TRUE(again.has_value()) << again.error().render();
  }
  const auto dir = tavix::devices::testing::fresh_dir("other_sdl");
  // The copy has identical bytes but is another file, so it is refused: the library is identified
  // by its file and not by its content.
  std::filesystem::copy_file(stub, dir / "libSDL3.so.0");
  const auto other = load(dir / "libSDL3.so.0");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().render(), "The process already uses a different SDL library");
  std::filesystem::remove_all(dir);
}

TEST_F(SdlInputTest, SelectingRecordsTheInputAndOverflowIsReportedInUserText) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  const auto id = add_stub_pad({{"name", "Pad"}});
  auto input = load();
  ASSERT_TRUE(input.has_value());
  // The id is in no device list, so the call fails before the session is asked, and the next check
  // sees that nothing was recorded.
  EXPECT_EQ(input->select_input(id + 100, false, false).error().render(),
            "Selected input is unavailable");
  EXPECT_FALSE(input->selected_input().has_value());
  const auto device = input->select_input(id, true, true);
  ASSERT_TRUE(device.has_value()) << device.error().render();
  EXPECT_EQ(device->name, "Pad");
  EXPECT_EQ(input->selected_input(), id);
  EXPECT_TRUE(input->selected_connected());

  // Nothing is polled inside the loop, so the raw queue fills up. The button alternates, down for
  // even i and up for odd i, because repeating a state would produce no new event. Pump itself
  // keeps succeeding throughout.
  for (int i = 0; i < 4097; ++i) {
    stub_control({{"cmd", "set_button"}, {"id", id}, {"button", 0}, {"down", i % 2 == 0}});
    ASSERT_TRUE(input->pump().has_value());
  }
  // The overflow shows up at the very first poll, ahead of the button events that were queued
  // before it.
  const InputEvent e = input->poll_raw_event();
  ASSERT_EQ(e.kind(), InputKind::Error);
  EXPECT_EQ(SdlInput::event_error(e).render(), "手柄输入事件积压，无法继续处理");
}

TEST_F(SdlInputTest, FeedbackRequestsAndStopReachThePad) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  const auto id = add_stub_pad({{"effects", true}});
  auto input = load();
  ASSERT_TRUE(input.has_value());
  ASSERT_TRUE(input->select_input(id, false, false).has_value());
  auto log = [] { return stub_control({{"cmd", "feedback_log"}}).at("entries"); };

  PadFeedback request;
  request.rumble = PadFeedback::Rumble{1.0f, 0.5f};
  request.light = PadFeedback::Light{1.0f, 0.0f, 0.5f};
  input->apply_feedback(request);
  // The two motors are applied one after the other, so the first rumble call already has the
  // strong level while the weak one is still 0. A level becomes a byte by truncation, 0.5 * 255 =
  // 127.5 to 127, and the byte is widened by 257: 127 * 257 = 32639 and 255 * 257 = 65535.
  EXPECT_EQ(log(), json::parse(R"([
    {"call":"rumble","id":)" + std::to_string(id) +
                               R"(,"low":65535,"high":0,"duration_ms":1000},
    {"call":"rumble","id":)" + std::to_string(id) +
                               R"(,"low":65535,"high":32639,"duration_ms":1000},
    {"call":"led","id":)" + std::to_string(id) +
                               R"(,"r":255,"g":0,"b":127}])"));
  // The weak level comes back as 127 / 255 and not as the requested 0.5, because it is read from
  // the stored byte.
  EXPECT_EQ(input->rumble_levels(), (std::array<float, 2>{1.0f, 127.0f / 255.0f}));

  stub_control({{"cmd", "clear_feedback_log"}});
  input->stop_rumble();
  EXPECT_EQ(input->rumble_levels(), (std::array<float, 2>{0.0f, 0.0f}));
  // One call per motor again. Only the second has both levels at zero, which is why index 1 is
  // checked.
  EXPECT_EQ(log().size(), 2u);
  EXPECT_EQ(log()[1]["low"], 0);
  EXPECT_EQ(log()[1]["high"], 0);
  // The light stays as it is until a colour is asked for again, which then goes out at once.
  PadFeedback rumble_only;
  rumble_only.rumble = PadFeedback::Rumble{0.0f, 0.0f};
  input->apply_feedback(rumble_only);
  // A last entry of rumble shows that asking for the motors alone did not send the light.
  EXPECT_EQ(log().back()["call"], "rumble");
  PadFeedback reset;
  reset.light = PadFeedback::Light{1.0f, 0.0f, 0.5f};
  reset.reset_light = true;
  // The colour equals the one sent at the start, yet it goes out again because it was forgotten in
  // between.
  input->apply_feedback(reset);
  EXPECT_EQ(log().back()["call"], "led");

  // The effect block and HID writes travel through this program's SDL declarations byte for byte.
  stub_control({{"cmd", "clear_feedback_log"}});
  const auto& api = input->library().api;
  const unsigned char effect[] = {0x02, 0xff, 0x00, 0x7f};
  ASSERT_TRUE(api.SDL_SendGamepadEffect(input->session().opened_pads().at(id).handle, effect, 4));
  // The stub is told to answer 2 to a write of 3 bytes, so a wrapper returning the requested
  // length would be noticed.
  stub_control({{"cmd", "add_hid"}, {"path", "hid#apex"}, {"write_result", 2}});
  auto* hid = api.SDL_hid_open_path("hid#apex");
  ASSERT_NE(hid, nullptr);
  const unsigned char report[] = {0x05, 0x00, 0x10};
  EXPECT_EQ(api.SDL_hid_write(hid, report, 3), 2) << "the device's own write result";
  // Only the first two bytes are passed, hence 0500 in the log below.
  EXPECT_EQ(api.SDL_hid_send_feature_report(hid, report, 2), 2);
  EXPECT_EQ(api.SDL_hid_close(hid), 0);
  EXPECT_EQ(log(), json::parse(R"([
    {"call":"effect","id":)" + std::to_string(id) +
                               R"(,"data":"02ff007f"},
    {"call":"hid_write","path":"hid#apex","data":"050010"},
    {"call":"hid_feature","path":"hid#apex","data":"0500"}])"));
}

TEST_F(SdlInputTest, FeedbackWithoutSelectionCallsNothing) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  // The pad is attached but never selected, so the empty log comes from the missing selection and
  // not from a missing device.
  add_stub_pad();
  auto input = load();
  ASSERT_TRUE(input.has_value());
  PadFeedback request;
  request.rumble = PadFeedback::Rumble{1.0f, 1.0f};
  request.light = PadFeedback::Light{1.0f, 1.0f, 1.0f};
  input->apply_feedback(request);
  input->stop_rumble();
  EXPECT_TRUE(stub_control({{"cmd", "feedback_log"}}).at("entries").empty());
  EXPECT_EQ(input->rumble_levels(), (std::array<float, 2>{0.0f, 0.0f}));
}

}  // namespace
}  // namespace pivora::engine
