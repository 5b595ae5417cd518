// What SDL3 itself does that the input session has to live with, checked through SDL's own
// functions on a virtual gamepad, so that they hold on the stand-in and on a real SDL3 alike
// (PIVORA_TEST_SDL3 names one).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

// SDL's joystick events that the session leaves to SDL, read here to see their order.
constexpr std::uint32_t kEventJoystickButtonDown = 0x603;
constexpr std::uint32_t kEventJoystickButtonUp = 0x604;
constexpr std::uint32_t kEventJoystickRemoved = 0x606;

// What a removal shows a caller, in SDL's order. SDL first takes the open joystick back to rest:
// every axis that has had a value since the joystick was opened back to its first value (its
// zero), in axis order, then every button up and every finger up; each value change gives the
// gamepad event before the joystick event. Then the open gamepad is recentred on its own: an
// axis that still reads away from 0 is reported at 0 in the gamepad view only, its reading
// unchanged. The removal follows, and the next update ends the recentring's round.
TEST_F(SdlBehaviour, RemovingAnOpenPadReleasesWhatIsHeldThenRecentresItsAxes) {
  // One step of input: an axis value, a button or a finger (1 down), or the pad closed and
  // opened again. A round of steps takes effect at one update.
  struct Step {
    char what;  // 'a'xis, 'b'utton, 'f'inger, 'o'pened again
    int index;
    int value;
  };
  const struct {
    const char* what;
    std::vector<std::vector<Step>> rounds;
    std::vector<std::string> events;
    std::array<int, 6> reads;  // the gamepad's axes afterwards
  } cases[] = {
      {"held input, axes away from their first values",
       {{{'a', 0, 100}}, {{'a', 1, -32768}, {'a', 5, 32767}, {'b', 3, 1}, {'f', 1, 1}}},
       {"gamepad axis 1 0", "joystick axis 1 0", "gamepad axis 5 0", "joystick axis 5 -32768",
        "gamepad button 3 up", "joystick button 3 up", "finger 1 up", "gamepad axis 0 0",
        "gamepad removed", "joystick removed", "gamepad update complete",
        "joystick update complete"},
       {100, 0, 0, 0, 0, 0}},
      {"no axis changed since the opening",
       {{{'b', 2, 1}}},
       {"gamepad button 2 up", "joystick button 2 up", "gamepad removed", "joystick removed",
        "gamepad update complete", "joystick update complete"},
       {0, 0, 0, 0, 0, 0}},
      {"a trigger whose first value was full",
       {{{'a', 5, 32767}}, {{'a', 5, 100}}},
       {"gamepad axis 5 32767", "joystick axis 5 32767", "gamepad axis 5 0", "gamepad removed",
        "joystick removed", "gamepad update complete", "joystick update complete"},
       {0, 0, 0, 0, 0, 32767}},
      {"opened again, the first values start over",
       {{{'a', 0, 100}}, {{'o', 0, 0}}, {{'a', 0, 200}}, {{'a', 0, 300}}},
       {"gamepad axis 0 200", "joystick axis 0 200", "gamepad axis 0 0", "gamepad removed",
        "joystick removed", "gamepad update complete", "joystick update complete"},
       {200, 0, 0, 0, 0, 0}},
  };
  const auto told = [this](const sdl::Event& e) -> std::string {
    if (e.jdevice.which != id_) return {};
    const std::string axis = std::to_string(e.gaxis.axis) + " " + std::to_string(e.gaxis.value);
    const std::string button = std::to_string(e.gbutton.button);
    switch (e.type) {
      case sdl::kEventGamepadAxisMotion:
        return "gamepad axis " + axis;
      case sdl::kEventJoystickAxisMotion:
        return "joystick axis " + axis;
      case sdl::kEventGamepadButtonUp:
        return "gamepad button " + button + " up";
      case kEventJoystickButtonUp:
        return "joystick button " + button + " up";
      case sdl::kEventGamepadButtonDown:
        return "gamepad button " + button + " down";
      case kEventJoystickButtonDown:
        return "joystick button " + button + " down";
      case sdl::kEventGamepadTouchpadUp:
        return "finger " + std::to_string(e.gtouchpad.finger) + " up";
      case sdl::kEventGamepadRemoved:
        return "gamepad removed";
      case kEventJoystickRemoved:
        return "joystick removed";
      case sdl::kEventGamepadUpdateComplete:
        return "gamepad update complete";
      case sdl::kEventJoystickUpdateComplete:
        return "joystick update complete";
      default:
        return {};
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    attach();
    for (const auto& round : c.rounds) {
      for (const Step& s : round) {
        if (s.what == 'a') {
          v_.SDL_SetJoystickVirtualAxis(joystick_, s.index, static_cast<std::int16_t>(s.value));
        } else if (s.what == 'b') {
          v_.SDL_SetJoystickVirtualButton(joystick_, s.index, s.value != 0);
        } else if (s.what == 'f') {
          v_.SDL_SetJoystickVirtualTouchpad(joystick_, 0, s.index, s.value != 0, 0.25f, 0.75f,
                                            1.0f);
        } else {
          api().SDL_CloseGamepad(gamepad_);
          v_.SDL_CloseJoystick(joystick_);
          gamepad_ = api().SDL_OpenGamepad(id_);
          ASSERT_NE(gamepad_, nullptr) << api().SDL_GetError();
          joystick_ = v_.SDL_OpenJoystick(id_);
          ASSERT_NE(joystick_, nullptr) << api().SDL_GetError();
        }
      }
      api().SDL_UpdateGamepads();
    }
    drain();

    ASSERT_TRUE(v_.SDL_DetachVirtualJoystick(id_));
    api().SDL_UpdateGamepads();
    std::vector<std::string> events;
    for (const sdl::Event& e : drain()) {
      if (std::string text = told(e); !text.empty()) events.push_back(std::move(text));
    }
    EXPECT_EQ(events, c.events);
    for (int axis = 0; axis < 6; ++axis) {
      EXPECT_EQ(api().SDL_GetGamepadAxis(gamepad_, axis), c.reads[axis]) << "axis " << axis;
    }
    api().SDL_CloseGamepad(gamepad_);
    gamepad_ = nullptr;
    v_.SDL_CloseJoystick(joystick_);
    joystick_ = nullptr;
    id_ = 0;
  }
}

// An event that the event filter drops is one SDL did not queue, and SDL says so by clearing
// its error text; a caller must not take that text as a record of what went wrong before. An
// unknown id finds no gamepad and leaves the error text as it was.
TEST_F(SdlBehaviour, AnEventTheFilterDropsClearsTheErrorText) {
  attach();
  api().SDL_SetEventFilter(
      [](void*, sdl::Event* e) { return e->type != sdl::kEventGamepadAxisMotion; }, nullptr);
  EXPECT_EQ(api().SDL_OpenGamepad(id_ + 1000), nullptr);
  const std::string failed_open = api().SDL_GetError();
  ASSERT_NE(failed_open, "");
  EXPECT_EQ(api().SDL_GetGamepadFromID(id_ + 1000), nullptr);
  EXPECT_EQ(api().SDL_GetError(), failed_open);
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
