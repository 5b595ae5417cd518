// What SDL3 itself does that the input session has to live with, checked through SDL's own
// functions on a virtual gamepad, so that they hold on the stand-in and on a real SDL3 alike
// (PIVORA_TEST_SDL3 names one).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tavix/devices/sdl_session.h"
#include "tavix/devices/testing.h"
#include "tavix/devices/virtual_joystick.h"

namespace tavix::devices {
namespace {

constexpr char kAutoUpdateHint[] = "SDL_AUTO_UPDATE_JOYSTICKS";

class SdlBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_stub();
    auto resolved = resolve_virtual_joystick_api(library_lookup(testing::stub_library()));
    if (!resolved) GTEST_SKIP() << "no virtual joysticks: " << resolved.error().render();
    v_ = *resolved;
    // Polling must not update the joysticks: each test chooses the round its changes land in.
    api().SDL_SetHint(kAutoUpdateHint, "0");
    ASSERT_TRUE(api().SDL_Init(sdl::kInitGamepad)) << api().SDL_GetError();
  }
  void TearDown() override {
    if (gamepad_ != nullptr) api().SDL_CloseGamepad(gamepad_);
    if (joystick_ != nullptr) v_.SDL_CloseJoystick(joystick_);
    if (id_ != 0) v_.SDL_DetachVirtualJoystick(id_);
    if (v_.SDL_UpdateJoysticks != nullptr) {
      api().SDL_Quit();
      api().SDL_SetHint(kAutoUpdateHint, "1");
    }
    testing::reset_stub();
  }

  const sdl::Api& api() { return testing::stub_library().api; }

  // The classic pad with one two-finger touchpad and no sensors, opened as a gamepad and
  // as a joystick for input.
  void attach() {
    static const sdl::VirtualJoystickTouchpadDesc touchpads[1] = {{2, {0, 0, 0}}};
    const sdl::VirtualJoystickDesc desc =
        classic_gamepad_desc("Pivora SDL behaviour test", touchpads, {});
    id_ = v_.SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id_, 0u) << api().SDL_GetError();
    gamepad_ = api().SDL_OpenGamepad(id_);
    ASSERT_NE(gamepad_, nullptr) << api().SDL_GetError();
    joystick_ = v_.SDL_OpenJoystick(id_);
    ASSERT_NE(joystick_, nullptr) << api().SDL_GetError();
  }

  // Every queued event; a bound keeps a misbehaving library from looping forever.
  std::vector<sdl::Event> drain() {
    const auto poll = testing::stub_function<bool (*)(sdl::Event*)>("SDL_PollEvent");
    std::vector<sdl::Event> out;
    sdl::Event e;
    while (out.size() < 100000 && poll(&e)) out.push_back(e);
    return out;
  }

  // The gamepad axis events of `events` as (axis, value).
  static std::vector<std::pair<int, int>> axes_of(const std::vector<sdl::Event>& events) {
    std::vector<std::pair<int, int>> out;
    for (const sdl::Event& e : events) {
      if (e.type == sdl::kEventGamepadAxisMotion) out.emplace_back(e.gaxis.axis, e.gaxis.value);
    }
    return out;
  }

  VirtualJoystickApi v_;
  sdl::JoystickId id_ = 0;
  sdl::Gamepad* gamepad_ = nullptr;
  sdl::Joystick* joystick_ = nullptr;
};

TEST_F(SdlBehaviour, ArrivalAndUpdateCompleteAreQueuedWithGamepadEventsOff) {
  api().SDL_SetGamepadEventsEnabled(false);
  attach();
  v_.SDL_SetJoystickVirtualButton(joystick_, 0, true);
  for (int i = 0; i < 3; ++i) api().SDL_UpdateGamepads();
  int added = 0, complete = 0;
  for (const sdl::Event& e : drain()) {
    added += e.type == sdl::kEventGamepadAdded && e.gdevice.which == id_;
    complete += e.type == sdl::kEventGamepadUpdateComplete && e.gdevice.which == id_;
    EXPECT_FALSE(e.type >= sdl::kEventGamepadAxisMotion &&
                 e.type <= sdl::kEventGamepadSensorUpdate && e.type != sdl::kEventGamepadAdded)
        << std::hex << e.type;
  }
  EXPECT_EQ(added, 1);
  // The press changes the first round only; rounds without a change queue nothing.
  EXPECT_EQ(complete, 1) << "one per update round in which a value changed";
}

TEST_F(SdlBehaviour, TheFirstAxisChangeReportsEveryAxisTwice) {
  attach();
  api().SDL_UpdateGamepads();
  drain();
  v_.SDL_SetJoystickVirtualAxis(joystick_, 0, 1000);
  api().SDL_UpdateGamepads();
  EXPECT_EQ(axes_of(drain()), (std::vector<std::pair<int, int>>{{0, 1000},
                                                                {0, 1000},
                                                                {1, 0},
                                                                {1, 0},
                                                                {2, 0},
                                                                {2, 0},
                                                                {3, 0},
                                                                {3, 0},
                                                                {4, 0},
                                                                {4, 0},
                                                                {5, 0},
                                                                {5, 0}}));
  v_.SDL_SetJoystickVirtualAxis(joystick_, 0, 2000);
  api().SDL_UpdateGamepads();
  EXPECT_EQ(axes_of(drain()), (std::vector<std::pair<int, int>>{{0, 2000}}));
}

TEST_F(SdlBehaviour, TriggersConvertTheJoystickRangeInFloat) {
  attach();
  const std::pair<int, int> table[] = {{0, 16383}, {32767, 32767}, {-32768, 0}};
  for (const auto& [joystick, trigger] : table) {
    v_.SDL_SetJoystickVirtualAxis(joystick_, 4, static_cast<std::int16_t>(joystick));
    api().SDL_UpdateGamepads();
    const auto axes = axes_of(drain());
    ASSERT_FALSE(axes.empty()) << joystick;
    const auto& last =
        *std::find_if(axes.rbegin(), axes.rend(), [](auto a) { return a.first == 4; });
    EXPECT_EQ(last.second, trigger) << joystick;
    EXPECT_EQ(api().SDL_GetGamepadAxis(gamepad_, 4), trigger) << joystick;
  }
}

TEST_F(SdlBehaviour, RemovingAnOpenPadReleasesWhatIsHeldThenRecentresItsAxes) {
  attach();
  v_.SDL_SetJoystickVirtualAxis(joystick_, 0, 100);  // the first change, out of the way
  api().SDL_UpdateGamepads();
  v_.SDL_SetJoystickVirtualAxis(joystick_, 1, -32768);
  v_.SDL_SetJoystickVirtualAxis(joystick_, 5, 32767);
  v_.SDL_SetJoystickVirtualButton(joystick_, 3, true);
  v_.SDL_SetJoystickVirtualTouchpad(joystick_, 0, 1, true, 0.25f, 0.75f, 1.0f);
  api().SDL_UpdateGamepads();
  drain();

  ASSERT_TRUE(v_.SDL_DetachVirtualJoystick(id_));
  id_ = 0;
  api().SDL_UpdateGamepads();
  std::vector<std::string> released;
  bool removed = false;
  for (const sdl::Event& e : drain()) {
    if (e.type == sdl::kEventGamepadRemoved) {
      removed = true;
      continue;
    }
    std::string what;
    if (e.type == sdl::kEventGamepadAxisMotion) {
      what = "axis " + std::to_string(e.gaxis.axis) + " " + std::to_string(e.gaxis.value);
    } else if (e.type == sdl::kEventGamepadButtonUp) {
      what = "button " + std::to_string(e.gbutton.button) + " up";
    } else if (e.type == sdl::kEventGamepadTouchpadUp) {
      what = "finger " + std::to_string(e.gtouchpad.finger) + " up";
    } else {
      continue;
    }
    EXPECT_FALSE(removed) << what << " came after the removal";
    released.push_back(what);
  }
  EXPECT_TRUE(removed);
  EXPECT_EQ(released, (std::vector<std::string>{"button 3 up", "finger 1 up", "axis 0 0",
                                                "axis 1 0", "axis 5 0"}));
  // The gamepad, still open, reads the values its axes had before the removal.
  const std::pair<int, int> axes[] = {{0, 100}, {1, -32768}, {5, 32767}};
  for (const auto& [axis, value] : axes) {
    EXPECT_EQ(api().SDL_GetGamepadAxis(gamepad_, axis), value) << "axis " << axis;
  }
}

// An event that the event filter drops is one SDL did not queue, and SDL says so by clearing
// its error text; a caller must not take that text as a record of what went wrong before.
TEST_F(SdlBehaviour, AnEventTheFilterDropsClearsTheErrorText) {
  attach();
  api().SDL_SetEventFilter(
      [](void*, sdl::Event* e) { return e->type != sdl::kEventGamepadAxisMotion; }, nullptr);
  EXPECT_EQ(api().SDL_GetGamepadFromID(id_ + 1000), nullptr);
  ASSERT_STRNE(api().SDL_GetError(), "");
  v_.SDL_SetJoystickVirtualAxis(joystick_, 0, 1000);
  api().SDL_UpdateGamepads();
  EXPECT_STREQ(api().SDL_GetError(), "");
  api().SDL_SetEventFilter(nullptr, nullptr);
}

// SDL's queue refuses every event once 65535 wait in it, and SDL queues some whatever their
// switch says; the session's pump must keep it empty however long it runs.
TEST_F(SdlBehaviour, ALongSessionLeavesSdlsQueueEmpty) {
  testing::FakeClock clock;
  auto session = SdlSession::start(testing::stub_library(), {.clock = &clock});
  ASSERT_TRUE(session.has_value()) << session.error().render();
  attach();
  ASSERT_TRUE((*session)->select(id_, false, false).has_value());
  int moves = 0;
  for (int round = 0; round < 100000; ++round) {
    if (round % 100 == 0) {
      v_.SDL_SetJoystickVirtualAxis(joystick_, 0,
                                    static_cast<std::int16_t>(++moves % 2 ? 100 : -100));
    }
    ASSERT_TRUE((*session)->pump().has_value());
    while ((*session)->poll_raw_event().kind() != InputKind::Empty) {
    }
  }
  // The error text is SDL's last word, cleared by every event the filter drops: a full queue
  // would leave its refusal there.
  EXPECT_STRNE(api().SDL_GetError(), "Event queue is full");
  EXPECT_TRUE(drain().empty());
  v_.SDL_CloseJoystick(joystick_);
  joystick_ = nullptr;
  api().SDL_CloseGamepad(gamepad_);
  gamepad_ = nullptr;
  v_.SDL_DetachVirtualJoystick(id_);
  id_ = 0;
}

}  // namespace
}  // namespace tavix::devices
