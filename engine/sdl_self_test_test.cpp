#include "engine/sdl_self_test.h"

#include <gtest/gtest.h>

#include "tavix/devices/testing.h"

namespace pivora::engine {
namespace {

using tavix::devices::testing::add_stub_pad;
using tavix::devices::testing::FakeClock;
using tavix::devices::testing::stub_control;
using tavix::devices::testing::stub_function;

class SelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_control({{"cmd", "reset"}});
    auto input = load_sdl(PIVORA_SDL3_STUB_PATH, {.clock = &clock_, .device_nodes = nullptr});
    ASSERT_TRUE(input.has_value()) << input.error().render();
    input_.emplace(std::move(*input));
  }
  void TearDown() override {
    input_.reset();
    stub_control({{"cmd", "reset"}});
  }

  // The number of joysticks SDL lists now.
  int joysticks() {
    int count = 0;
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
  // The stand-in reports, per update round, axes, then buttons, then touch, then sensor samples
  // in the order they were sent.
  const std::vector<std::string> expected = {
      "Button { index: 0, down: 1 }",
      "Accel { x: 0, y: 9.80665, z: 0, sensor_time_ns: 1000000 }",
      "Gyro { x: 0, y: -1.5707964, z: 0, sensor_time_ns: 1000000 }",
      "Accel { x: 0, y: 9.80665, z: 0, sensor_time_ns: 2000000 }",
      "Gyro { x: 0, y: -1.5707964, z: 0, sensor_time_ns: 2000000 }",
      "Accel { x: 0, y: 9.80665, z: 0, sensor_time_ns: 3000000 }",
      "Gyro { x: 0, y: -0.7853982, z: 0, sensor_time_ns: 3000000 }",
      "Axis { index: 1, value: -32768 }",
      "Button { index: 0, down: 0 }",
      "Touch { touchpad: 0, finger: 0, down: 1, x: 0.5, y: 0.5 }",
      "Touch { touchpad: 0, finger: 0, down: 1, x: 0.6, y: 0.5 }",
      "Touch { touchpad: 0, finger: 0, down: 0, x: 0.6, y: 0.5 }",
  };
  std::vector<std::string> got;
  std::uint64_t previous = 0;
  for (const auto& e : *events) {
    // Event times are the SDL clock's: present and never running backwards.
    EXPECT_GE(e.time_ns(), previous);
    EXPECT_GT(e.time_ns(), 0u);
    previous = e.time_ns();
    std::string text = tavix::devices::describe(e);
    const auto time = text.find(", time_ns: ");
    const auto sensor = text.find(", sensor_time_ns: ");
    text.erase(time, (sensor == std::string::npos ? text.size() - 2 : sensor) - time);
    got.push_back(text);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(joysticks(), 0) << "the virtual gamepad is detached";
}

TEST_F(SelfTest, RefusesASessionWithASelection) {
  const auto id = add_stub_pad();
  ASSERT_TRUE(input_->select_input(id, false, false).has_value());
  const auto result = run_sdl_self_test(*input_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(), "Synthetic test requires an unselected SDL session");
  EXPECT_EQ(joysticks(), 1) << "nothing attached";
}

TEST_F(SelfTest, AnSdlWithoutVirtualJoysticksFailsBeforeAttaching) {
  const auto& library = input_->library();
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
bool (*g_real_button)(tavix::devices::sdl::Joystick*, int, bool) = nullptr;

bool losing_third_gyro(tavix::devices::sdl::Joystick* j, int type, std::uint64_t time,
                       const float* data, int n) {
  if (type == tavix::devices::sdl::kSensorGyro && time == 3000000) return true;
  return g_real_sensor(j, type, time, data, n);
}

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
    input_.reset();
    auto input = load_sdl(PIVORA_SDL3_STUB_PATH, {.clock = &clock_, .device_nodes = nullptr});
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
bool g_flooded = false;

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
  const auto& library = input_->library();
  g_real_update = stub_function<void (*)()>("SDL_UpdateJoysticks");
  g_flooded = false;
  // The virtual pad takes the next joystick id; ids count up from the last one SDL gave.
  g_flood_target = add_stub_pad() + 1;
  stub_control({{"cmd", "remove_joystick"}, {"id", g_flood_target - 1}});
  const tavix::devices::SymbolLookup flooding = [&](const char* name) {
    if (std::string_view(name) == "SDL_UpdateJoysticks") {
      return std::expected<void*, std::string>(reinterpret_cast<void*>(&flooding_update));
    }
    return library.module->symbol(name);
  };
  const auto result = run_sdl_self_test(*input_, flooding);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().render(), "手柄输入事件积压，无法继续处理");
  EXPECT_EQ(joysticks(), 0);
}

}  // namespace
}  // namespace pivora::engine
