/*
 * Checks the self test itself: that it passes on a sound library, and that it names the fault when
 * input goes missing. Faults are introduced through the lookup argument, which swaps or withholds
 * a single SDL function and forwards the other names to the loaded library. The replacements are
 * plain functions that reach the real ones through global pointers, so a test must fill those
 * pointers before it runs the script. After a run the joystick count shows whether the virtual
 * gamepad was detached.
 */
#include "engine/sdl_self_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tavix/devices/testing.h"

namespace pivora::engine {
namespace {

using tavix::devices::testing::add_stub_pad;
using tavix::devices::testing::FakeClock;
using tavix::devices::testing::stub_control;
using tavix::devices::testing::stub_function;

// Holds the SdlInput in an optional, so that a test can end the session and start another. The
// clock is declared first and is therefore destroyed last, after the session that uses it.
class SelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tavix::devices::testing::reset_stub();
    auto input = load_sdl(tavix::devices::testing::sdl_library_path(),
                          {.clock = &clock_, .device_nodes = nullptr});
    ASSERT_TRUE(input.has_value()) << input.error().render();
    input_.emplace(std::move(*input));
  }
  void TearDown() override {
    // Ends the session before the stub under it is reset.
    input_.reset();
    tavix::devices::testing::reset_stub();
  }

  // The number of joysticks SDL lists now.
  int joysticks() {
    int count = 0;
    // SDL hands over an allocated array that the caller must free. Only the count matters here,
    // and it stays 0 if the call fails to set it.
    auto* ids = input_->library().api.SDL_GetJoysticks(&count);
    input_->library().api.SDL_free(ids);
    return count;
  }

  FakeClock clock_;
  std::optional<SdlInput> input_;
};

TEST_F(SelfTest, TheScriptComesBackThroughTheWholeInputPath) {
  const auto events = run_sdl_self_test(*input_);
  ASSERT_TRUE(events.has_value()) << events.error().render();
  // How a library interleaves kinds within one update round, and how it reports the axes it
  // did not move, is its own affair: each kind is compared in its own arrival order.
  std::map<InputKind, std::vector<std::string>> by_kind;
  std::uint64_t previous = 0;
  for (const auto& e : *events) {
    // Event times are the SDL clock's: present and never running backwards.
    EXPECT_GE(e.time_ns(), previous);
    EXPECT_GT(e.time_ns(), 0u);
    previous = e.time_ns();
    std::string text = tavix::devices::describe(e);
    const auto time = text.find(", time_ns: ");
    const auto sensor = text.find(", sensor_time_ns: ");
    // Cuts out the event time, which differs from run to run. Without a sensor time the cut ends
    // two characters before the end, at the closing " }", so "Button { index: 0, down: 1, time_ns:
    // 7 }" becomes "Button { index: 0, down: 1 }". With one, it ends where the sensor time starts,
    // and that fixed value stays in the text.
    text.erase(time, (sensor == std::string::npos ? text.size() - 2 : sensor) - time);
    by_kind[e.kind()].push_back(text);
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(by_kind[InputKind::Button],
            (V{"Button { index: 0, down: 1 }", "Button { index: 0, down: 0 }"}));
  EXPECT_EQ(by_kind[InputKind::Accel],
            (V{"Accel { x: 0, y: 9.80665, z: 0, sensor_time_ns: 1000000 }",
               "Accel { x: 0, y: 9.80665, z: 0, sensor_time_ns: 2000000 }",
               "Accel { x: 0, y: 9.80665, z: 0, sensor_time_ns: 3000000 }"}));
  EXPECT_EQ(by_kind[InputKind::Gyro],
            (V{"Gyro { x: 0, y: -1.5707964, z: 0, sensor_time_ns: 1000000 }",
               "Gyro { x: 0, y: -1.5707964, z: 0, sensor_time_ns: 2000000 }",
               "Gyro { x: 0, y: -0.7853982, z: 0, sensor_time_ns: 3000000 }"}));
  EXPECT_EQ(by_kind[InputKind::Touch],
            (V{"Touch { touchpad: 0, finger: 0, down: 1, x: 0.5, y: 0.5 }",
               "Touch { touchpad: 0, finger: 0, down: 1, x: 0.6, y: 0.5 }",
               "Touch { touchpad: 0, finger: 0, down: 0, x: 0.6, y: 0.5 }"}));
  // The stick moved once; any other axis report is of an axis at rest.
  const V& axes = by_kind[InputKind::Axis];
  // Looks for the scripted move anywhere in the list, because reports of resting axes may stand
  // around it.
  EXPECT_NE(std::find(axes.begin(), axes.end(), "Axis { index: 1, value: -32768 }"), axes.end());
  for (const std::string& a : axes) {
    EXPECT_TRUE(a == "Axis { index: 1, value: -32768 }" || a.ends_with(" value: 0 }")) << a;
  }
  // Indexing the map above has already created all five entries, so this can only fail through an
  // additional kind. A kind that is missing fails its own comparison instead.
  EXPECT_EQ(by_kind.size(), 5u) << "nothing but the injected kinds";
  EXPECT_EQ(joysticks(), 0) << "the virtual gamepad is detached";
}

TEST_F(SelfTest, RefusesASessionWithASelection) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  const auto id = add_stub_pad();
  ASSERT_TRUE(input_->select_input(id, false, false).has_value());
  const auto result = run_sdl_self_test(*input_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(), "Synthetic test requires an unselected SDL session");
  // The one joystick left is the stub pad, so the refusal came before the attach.
  EXPECT_EQ(joysticks(), 1) << "nothing attached";
}

TEST_F(SelfTest, AnSdlWithoutVirtualJoysticksFailsBeforeAttaching) {
  const auto& library = input_->library();
  // Withholds one function and forwards the rest, so the failure can only come from that name.
  const tavix::devices::SymbolLookup without = [&](const char* name) {
    if (std::string_view(name) == "SDL_SetJoystickVirtualTouchpad") {
      return std::expected<void*, std::string>(
          std::unexpected("undefined symbol: " + std::string(name)));
    }
    return library.module->symbol(name);
  };
  const auto result = run_sdl_self_test(*input_, without);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(), "undefined symbol: SDL_SetJoystickVirtualTouchpad");
  EXPECT_EQ(joysticks(), 0);
}

// Stand-ins for SDL functions that lose one input, as a faulty SDL build might.
bool (*g_real_sensor)(tavix::devices::sdl::Joystick*, int, std::uint64_t, const float*,
                      int) = nullptr;
// Global because the replacements travel as bare function addresses and cannot capture anything.
bool (*g_real_button)(tavix::devices::sdl::Joystick*, int, bool) = nullptr;

// Drops the third gyro sample but still reports success, so the script carries on and the loss can
// only be found by counting what arrives.
bool losing_third_gyro(tavix::devices::sdl::Joystick* j, int type, std::uint64_t time,
                       const float* data, int n) {
  if (type == tavix::devices::sdl::kSensorGyro && time == 3000000) return true;
  return g_real_sensor(j, type, time, data, n);
}

// Passes presses on and swallows releases, again reporting success.
bool losing_release(tavix::devices::sdl::Joystick* j, int button, bool down) {
  return down ? g_real_button(j, button, down) : true;
}

TEST_F(SelfTest, LostInputIsNamedByTheFirstFailedCheck) {
  const auto& library = input_->library();
  g_real_sensor = stub_function<decltype(g_real_sensor)>("SDL_SendJoystickVirtualSensorData");
  g_real_button = stub_function<decltype(g_real_button)>("SDL_SetJoystickVirtualButton");
  struct Case {
    const char* function;
    void* replacement;
    const char* error;
  };
  // Three gyro samples less the one at 3000000 leave 2, and a press without its release leaves the
  // edge list [1].
  const Case cases[] = {
      {"SDL_SendJoystickVirtualSensorData", reinterpret_cast<void*>(&losing_third_gyro),
       "SDL delivered 2 of 3 synthetic gyro samples"},
      {"SDL_SetJoystickVirtualButton", reinterpret_cast<void*>(&losing_release),
       "SDL lost a button edge: [1]"},
  };
  for (const Case& c : cases) {
    const tavix::devices::SymbolLookup lookup = [&](const char* name) {
      if (std::string_view(name) == c.function) {
        return std::expected<void*, std::string>(c.replacement);
      }
      return library.module->symbol(name);
    };
    // A finished run leaves its input selected, and the self test refuses such a session, so each
    // case gets a new one. The old session has to end first because only one may be active.
    input_.reset();
    auto input = load_sdl(tavix::devices::testing::sdl_library_path(),
                          {.clock = &clock_, .device_nodes = nullptr});
    ASSERT_TRUE(input.has_value());
    input_.emplace(std::move(*input));
    const auto result = run_sdl_self_test(*input_, lookup);
    ASSERT_FALSE(result.has_value()) << c.function;
    EXPECT_EQ(result.error().render(), c.error);
    EXPECT_EQ(joysticks(), 0);
  }
}

// Floods the selected virtual pad with axis motion on its first update, as a stalled engine
// would see it, then lets the test go on.
std::uint32_t g_flood_target = 0;
void (*g_real_update)() = nullptr;
// Limits the flood to one update per test. As a global it keeps its value, so the test clears it
// before use.
bool g_flooded = false;

// Calls the real update inside the loop and not itself, and sets the flag first, so there is no
// recursion. The axis flips between -1 and 1 so that every round brings a change, and nothing
// drains the queue meanwhile. The last call then does the update that was asked for.
void flooding_update() {
  if (!g_flooded) {
    g_flooded = true;
    for (int i = 0; i < 4100; ++i) {
      stub_control(
          {{"cmd", "set_axis"}, {"id", g_flood_target}, {"axis", 0}, {"value", i % 2 ? 1 : -1}});
      g_real_update();
    }
  }
  g_real_update();
}

TEST_F(SelfTest, OverflowDuringTheTestIsReportedAndThePadStillDetached) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  const auto& library = input_->library();
  g_real_update = stub_function<void (*)()>("SDL_UpdateJoysticks");
  g_flooded = false;
  // The virtual pad takes the next joystick id; ids count up from the last one SDL gave.
  g_flood_target = add_stub_pad() + 1;
  stub_control({{"cmd", "remove_joystick"}, {"id", g_flood_target - 1}});
  const tavix::devices::SymbolLookup flooding = [&](const char* name) {
    // Only the script's own updates are replaced. The session pumps through its own functions, so
    // the flood starts after the settling drain, at the update that follows the button press.
    if (std::string_view(name) == "SDL_UpdateJoysticks") {
      return std::expected<void*, std::string>(reinterpret_cast<void*>(&flooding_update));
    }
    return library.module->symbol(name);
  };
  const auto result = run_sdl_self_test(*input_, flooding);
  ASSERT_FALSE(result.has_value());
  // The overflow is met by the drain after the script, which returns early, and the count below
  // shows that the gamepad was detached all the same.
  EXPECT_EQ(result.error().render(), "手柄输入事件积压，无法继续处理");
  EXPECT_EQ(joysticks(), 0);
}

}  // namespace
}  // namespace pivora::engine
