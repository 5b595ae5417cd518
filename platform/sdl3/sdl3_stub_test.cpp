// The stand-in's own behaviour that the loader tests do not reach: scripted input, the gamepad
// view of triggers, and fake HID devices.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pivora/platform/shared_library.h"
#include "platform/sdl3/sdl3_types.h"
#include "platform/testing/eventually.h"

namespace {

using pivora::platform::SharedLibrary;
using pivora::platform::testing::eventually;
using namespace sdl3_stub;

class StubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lib = pivora::platform::load_shared_library(PIVORA_SDL3_STUB_PATH);
    ASSERT_TRUE(lib.has_value()) << lib.error();
    lib_ = std::move(*lib);
    dir_ = std::filesystem::temp_directory_path() /
           ("pivora_sdl3_stub_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
            std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    fn<bool (*)(const char*, const char*)>("SDL_SetHint")("SDL_AUTO_UPDATE_JOYSTICKS", "0");
  }
  void TearDown() override {
    fn<void (*)()>("SDL_Quit")();
    control(R"({"cmd":"reset"})");
    unsetenv("PIVORA_SDL_STUB_SCRIPT");
    std::filesystem::remove_all(dir_);
  }

  template <typename F>
  F fn(const char* name) {
    auto address = lib_->symbol(name);
    EXPECT_TRUE(address.has_value()) << name;
    return reinterpret_cast<F>(address.value_or(nullptr));
  }

  std::string control(const std::string& command) {
    return fn<const char* (*)(const char*)>("PivoraSdlStub_Control")(command.c_str());
  }

  void use_script(const std::string& text) {
    const auto path = dir_ / "session.jsonl";
    std::ofstream(path) << text;
    setenv("PIVORA_SDL_STUB_SCRIPT", path.c_str(), 1);
  }

  // A virtual gamepad of 6 axes and 15 buttons whose input callback is `update`.
  static SDL_VirtualJoystickDesc virtual_gamepad(const char* name, void* userdata,
                                                 void (*update)(void*)) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = sizeof desc;
    desc.type = kJoystickTypeGamepad;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = name;
    desc.userdata = userdata;
    desc.Update = update;
    return desc;
  }

  // The ids SDL_GetGamepads lists.
  std::vector<SDL_JoystickID> gamepads() {
    int count = 0;
    SDL_JoystickID* ids = fn<SDL_JoystickID* (*)(int*)>("SDL_GetGamepads")(&count);
    std::vector<SDL_JoystickID> out(ids, ids + count);
    EXPECT_EQ(ids[count], 0u) << "the list ends with 0";
    fn<void (*)(void*)>("SDL_free")(ids);
    return out;
  }

  // SDL_GetTicksNS and new events' timestamps read `ns` from now on (0 lets the clock run).
  void hold_clock(Uint64 ns) {
    control("{\"cmd\":\"hold_clock\",\"ns\":" + std::to_string(ns) + "}");
  }

  // Holds the clock at `start`, starts SDL and opens the scripted controller, the one gamepad it
  // lists.
  void open_scripted_pad(Uint64 start, SDL_Gamepad*& pad) {
    hold_clock(start);
    ASSERT_TRUE(fn<bool (*)(SDL_InitFlags)>("SDL_Init")(0x2000))
        << fn<const char* (*)()>("SDL_GetError")();
    const auto ids = gamepads();
    ASSERT_EQ(ids.size(), 1u);
    pad = fn<SDL_Gamepad* (*)(SDL_JoystickID)>("SDL_OpenGamepad")(ids[0]);
    ASSERT_NE(pad, nullptr);
  }

  // Starts SDL, adds a six-axis gamepad with `buttons` (a JSON member) and opens it.
  void open_added_pad(const std::string& buttons, SDL_JoystickID& id, SDL_Gamepad*& pad) {
    ASSERT_TRUE(fn<bool (*)(SDL_InitFlags)>("SDL_Init")(0x2000));
    const std::string reply =
        control(R"({"cmd":"add_joystick","name":"pad","axes":6,)" + buttons + "}");
    ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
    const auto ids = gamepads();
    ASSERT_EQ(ids.size(), 1u);
    id = ids[0];
    pad = fn<SDL_Gamepad* (*)(SDL_JoystickID)>("SDL_OpenGamepad")(id);
    ASSERT_NE(pad, nullptr);
  }

  // One update round, then every queued event. Polling itself updates nothing (the hint is off
  // in SetUp), so the events are those of that one round.
  std::vector<SDL_Event> drain() {
    fn<void (*)()>("SDL_UpdateGamepads")();
    std::vector<SDL_Event> out;
    SDL_Event e;
    while (fn<bool (*)(SDL_Event*)>("SDL_PollEvent")(&e)) out.push_back(e);
    return out;
  }

  std::unique_ptr<SharedLibrary> lib_;
  std::filesystem::path dir_;
};

TEST_F(StubTest, ScriptedControllerReplaysSamplesAsGamepadEvents) {
  use_script(
      "{\"t_ms\": 0, \"buttons\": {\"south\": true}, \"axes\": {\"left_y\": -32768, "
      "\"right_trigger\": 32767, \"left_trigger\": 12345}, \"gyro\": [0.5, 0, 0], \"accel\": [0, "
      "9.8, 0],"
      " \"touch\": [{\"touchpad\": 0, \"finger\": 1, \"down\": true, \"x\": 0.25, \"y\": 0.75, "
      "\"pressure\": 1}]}\n"
      "\n"
      "{\"t_ms\": 3600000, \"buttons\": {\"south\": false}}\n");
  ASSERT_TRUE(fn<bool (*)(SDL_InitFlags)>("SDL_Init")(0x2000))
      << fn<const char* (*)()>("SDL_GetError")();

  const auto ids = gamepads();
  ASSERT_EQ(ids.size(), 1u);
  const SDL_JoystickID id = ids[0];
  // A physical DualSense as SDL presents one, so that the engine may take it.
  EXPECT_FALSE(fn<bool (*)(SDL_JoystickID)>("SDL_IsJoystickVirtual")(id));
  EXPECT_STREQ(fn<const char* (*)(SDL_JoystickID)>("SDL_GetJoystickPathForID")(id),
               "\\\\?\\HID#VID_054C&PID_0CE6&MI_03#8&2b1c53a&0&0000#"
               "{4d1e55b2-f16f-11cf-88cb-001111000030}");

  SDL_Gamepad* pad = fn<SDL_Gamepad* (*)(SDL_JoystickID)>("SDL_OpenGamepad")(id);
  ASSERT_NE(pad, nullptr);
  EXPECT_STREQ(fn<const char* (*)(SDL_Gamepad*)>("SDL_GetGamepadName")(pad),
               "DualSense Wireless Controller");
  EXPECT_STREQ(fn<const char* (*)(SDL_Gamepad*)>("SDL_GetGamepadSerial")(pad), "a0:b1:c2:d3:e4:f5");
  EXPECT_EQ(fn<Uint16 (*)(SDL_Gamepad*)>("SDL_GetGamepadVendor")(pad), 0x054C);
  EXPECT_EQ(fn<Uint16 (*)(SDL_Gamepad*)>("SDL_GetGamepadProduct")(pad), 0x0CE6);
  ASSERT_TRUE(fn<bool (*)(SDL_Gamepad*, int, bool)>("SDL_SetGamepadSensorEnabled")(pad, 2, true));

  bool south = false, trigger = false, stick = false, gyro = false, accel = false, touch = false;
  for (const SDL_Event& e : drain()) {
    // No event type fills more than its first 48 bytes: the rest of every event is zero.
    EXPECT_TRUE(
        std::all_of(e.padding + 48, e.padding + sizeof e.padding, [](Uint8 b) { return b == 0; }))
        << "event type " << e.type;
    if (e.type == 0x651 && e.gbutton.button == 0) south = e.gbutton.down;
    if (e.type == 0x650 && e.gaxis.axis == 5) trigger = e.gaxis.value == 32767;
    if (e.type == 0x650 && e.gaxis.axis == 1) stick = e.gaxis.value == -32768;
    if (e.type == 0x659 && e.gsensor.sensor == 2) gyro = e.gsensor.data[0] == 0.5f;
    if (e.type == 0x659 && e.gsensor.sensor == 1) accel = true;
    if (e.type == 0x656) {
      touch = e.gtouchpad.finger == 1 && e.gtouchpad.x == 0.25f && e.gtouchpad.y == 0.75f;
    }
  }
  EXPECT_TRUE(south);
  EXPECT_TRUE(trigger);
  EXPECT_TRUE(stick);
  EXPECT_TRUE(gyro);
  EXPECT_FALSE(accel) << "the accelerometer was never enabled";
  EXPECT_TRUE(touch);
  // A trigger reads back exactly as scripted, through SDL's conversion of the joystick value.
  EXPECT_EQ(fn<Sint16 (*)(SDL_Gamepad*, int)>("SDL_GetGamepadAxis")(pad, 4), 12345);
  // The second line lies an hour ahead: the button stays down meanwhile.
  EXPECT_TRUE(fn<bool (*)(SDL_Gamepad*, int)>("SDL_GetGamepadButton")(pad, 0));
  fn<void (*)(SDL_Gamepad*)>("SDL_CloseGamepad")(pad);
}

TEST_F(StubTest, TheScriptsDeviceLineNamesTheController) {
  use_script(
      "{\"device\": {\"path\": \"/dev/hidraw7\", \"name\": \"Xbox Wireless Controller\", "
      "\"vendor\": 1118, \"product\": 2835, \"serial\": \"3033363030\"}}\n"
      "{\"t_ms\": 0}\n");
  ASSERT_TRUE(fn<bool (*)(SDL_InitFlags)>("SDL_Init")(0x2000))
      << fn<const char* (*)()>("SDL_GetError")();
  const auto ids = gamepads();
  ASSERT_EQ(ids.size(), 1u);
  const SDL_JoystickID id = ids[0];
  EXPECT_STREQ(fn<const char* (*)(SDL_JoystickID)>("SDL_GetJoystickPathForID")(id), "/dev/hidraw7");
  EXPECT_STREQ(fn<const char* (*)(SDL_JoystickID)>("SDL_GetJoystickNameForID")(id),
               "Xbox Wireless Controller");
  EXPECT_EQ(fn<Uint16 (*)(SDL_JoystickID)>("SDL_GetJoystickVendorForID")(id), 0x045E);
  EXPECT_EQ(fn<Uint16 (*)(SDL_JoystickID)>("SDL_GetJoystickProductForID")(id), 0x0B13);
  EXPECT_FALSE(fn<bool (*)(SDL_JoystickID)>("SDL_IsJoystickVirtual")(id));
}

TEST_F(StubTest, ScriptedLinesApplyOnceTheirTimeHasCome) {
  use_script(
      "{\"t_ms\": 0, \"buttons\": {\"east\": true}}\n"
      "{\"t_ms\": 400, \"buttons\": {\"east\": false}}\n");
  // The test holds the SDL clock, so that the script's time passes exactly as it says however
  // loaded the machine is.
  const Uint64 start = 7'000'000'000;
  const auto hold = [&](Uint64 ns) {
    EXPECT_NE(
        control("{\"cmd\":\"hold_clock\",\"ns\":" + std::to_string(ns) + "}").find("\"ok\":true"),
        std::string::npos);
  };
  hold(start);
  ASSERT_TRUE(fn<bool (*)(SDL_InitFlags)>("SDL_Init")(0x2000));
  const auto ids = gamepads();
  ASSERT_EQ(ids.size(), 1u);
  SDL_Gamepad* pad = fn<SDL_Gamepad* (*)(SDL_JoystickID)>("SDL_OpenGamepad")(ids[0]);
  const auto update = fn<void (*)()>("SDL_UpdateGamepads");
  const auto button = fn<bool (*)(SDL_Gamepad*, int)>("SDL_GetGamepadButton");
  const auto ticks = fn<Uint64 (*)()>("SDL_GetTicksNS");
  update();
  EXPECT_EQ(ticks(), start);
  ASSERT_TRUE(button(pad, 1));
  // The release's line applies at 400 ms after the start, not a nanosecond before.
  hold(start + 399'999'999);
  update();
  EXPECT_TRUE(button(pad, 1));
  hold(start + 400'000'000);
  update();
  EXPECT_FALSE(button(pad, 1));
  // Let go, the stand-in's own clock runs again.
  hold(0);
  const Uint64 running = ticks();
  EXPECT_TRUE(eventually([&] { return ticks() != running; }));
  fn<void (*)(SDL_Gamepad*)>("SDL_CloseGamepad")(pad);
}

// The scripted controller is hardware: SDL shut down and started again finds it once, as before.
TEST_F(StubTest, TheScriptedControllerIsFoundOnceWhenSdlStartsAgain) {
  use_script("{\"t_ms\": 0}\n");
  const auto init = fn<bool (*)(SDL_InitFlags)>("SDL_Init");
  const auto quit_subsystem = fn<void (*)(SDL_InitFlags)>("SDL_QuitSubSystem");
  ASSERT_TRUE(init(0x2000));
  const auto first = gamepads();
  ASSERT_EQ(first.size(), 1u);
  quit_subsystem(0x2000);
  fn<void (*)()>("SDL_Quit")();
  ASSERT_TRUE(init(0x2000));
  EXPECT_EQ(gamepads(), first);
  quit_subsystem(0x2000);
  ASSERT_TRUE(init(0x2000));
  EXPECT_EQ(gamepads(), first);
}

// With "repeat_ms" the replay starts over every period, for as long as the program runs, and
// the sensor times go on growing from round to round.
TEST_F(StubTest, ARepeatingScriptStartsOverEveryPeriod) {
  use_script(
      "{\"repeat_ms\": 500}\n"
      "{\"t_ms\": 0, \"buttons\": {\"east\": true}}\n"
      "{\"t_ms\": 200, \"buttons\": {\"east\": false}, \"gyro\": [0.5, 0, 0]}\n");
  const Uint64 start = 9'000'000'000;
  SDL_Gamepad* pad = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_scripted_pad(start, pad));
  ASSERT_TRUE(fn<bool (*)(SDL_Gamepad*, int, bool)>("SDL_SetGamepadSensorEnabled")(pad, 2, true));
  const auto button = fn<bool (*)(SDL_Gamepad*, int)>("SDL_GetGamepadButton");
  const struct {
    Uint64 at_ms;
    bool east;
    std::vector<Uint64> gyro_times_ms;
  } steps[] = {{0, true, {}},         {200, false, {200}}, {499, false, {}},
               {500, true, {}},       {700, false, {700}}, {1000, true, {}},
               {1350, false, {1200}}, {10'100, true, {}},  {10'200, false, {10'200}}};
  for (const auto& step : steps) {
    hold_clock(start + step.at_ms * 1'000'000);
    std::vector<Uint64> gyro_times;
    for (const SDL_Event& e : drain()) {
      if (e.type == 0x659) gyro_times.push_back(e.gsensor.sensor_timestamp / 1'000'000);
    }
    EXPECT_EQ(button(pad, 1), step.east) << step.at_ms << " ms";
    EXPECT_EQ(gyro_times, step.gyro_times_ms) << step.at_ms << " ms";
  }
  hold_clock(0);
  fn<void (*)(SDL_Gamepad*)>("SDL_CloseGamepad")(pad);
}

// A late update that finds several lines due reads them like reports read one after the other:
// no two sensor samples carry the same host time, and an accelerometer sample is never stamped
// after the gyroscope sample of its own line.
TEST_F(StubTest, SamplesOfALateUpdateCarryRisingTimes) {
  use_script(
      "{\"t_ms\": 0}\n"
      "{\"t_ms\": 1, \"gyro\": [0.1, 0, 0], \"accel\": [0, 9.8, 0]}\n"
      "{\"t_ms\": 2, \"gyro\": [0.2, 0, 0], \"accel\": [0, 9.8, 0]}\n"
      "{\"t_ms\": 3, \"gyro\": [0.3, 0, 0], \"accel\": [0, 9.8, 0]}\n"
      "{\"t_ms\": 4, \"gyro\": [0.4, 0, 0]}\n");
  const Uint64 start = 5'000'000'000;
  SDL_Gamepad* pad = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_scripted_pad(start, pad));
  ASSERT_TRUE(fn<bool (*)(SDL_Gamepad*, int, bool)>("SDL_SetGamepadSensorEnabled")(pad, 1, true));
  ASSERT_TRUE(fn<bool (*)(SDL_Gamepad*, int, bool)>("SDL_SetGamepadSensorEnabled")(pad, 2, true));
  drain();
  struct Sample {
    int sensor;
    Uint64 host_ns, sensor_ms;
  };
  const auto samples = [&] {
    std::vector<Sample> out;
    for (const SDL_Event& e : drain()) {
      if (e.type == 0x659) {
        out.push_back({e.gsensor.sensor, e.common.timestamp, e.gsensor.sensor_timestamp / 1'000'000});
      }
    }
    return out;
  };
  // Three lines are due in one late update, read at one clock reading.
  hold_clock(start + 3'000'000);
  const auto late = samples();
  ASSERT_EQ(late.size(), 6u);
  for (std::size_t i = 0; i < late.size(); ++i) {
    EXPECT_EQ(late[i].host_ns, start + 3'000'000 + i) << i;
    EXPECT_EQ(late[i].sensor_ms, 1 + i / 2) << i;
    EXPECT_EQ(late[i].sensor, i % 2 == 0 ? 1 : 2) << i;  // accelerometer, then gyroscope
  }
  // The next update stamps from its own reading again.
  hold_clock(start + 4'000'000);
  const auto next = samples();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].host_ns, start + 4'000'000);
  hold_clock(0);
  fn<void (*)(SDL_Gamepad*)>("SDL_CloseGamepad")(pad);
}

TEST_F(StubTest, ABadScriptLineFailsInitialisationNamingTheLine) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"{\"t_ms\": 0}\n{\"t_ms\": 5, \"buttons\": {\"jump\": true}}\n",
       "line 2: unknown button \"jump\""},
      {"{\"t_ms\": 10}\n{\"t_ms\": 5}\n", "line 2: \"t_ms\" 5 is earlier than the line before"},
      {"{\"t_ms\": 0, \"axes\": {\"left_trigger\": -1}}\n",
       "line 1: axis \"left_trigger\" must be an integer from 0 to 32767, got -1"},
      {"{\"t_ms\": 0, \"touch\": [{\"finger\": 2}]}\n",
       "line 1: touch \"finger\" must be an integer from 0 to 1, got 2"},
      {"{\"t_ms\": 0, \"gyro\": [1, 2]}\n",
       "line 1: \"gyro\" must be an array of three numbers, got [1,2]"},
      {"{\"t_ms\": 0,\n", "line 1: not valid JSON"},
      {"{\"t_ms\": 0}\n{\"device\": {}}\n",
       "line 2: a \"device\" line must come before every sample"},
      {"{\"device\": {\"vendor\": 70000}}\n",
       "line 1: device \"vendor\" must be an integer from 1 to 65535, got 70000"},
      {"{\"device\": {\"colour\": \"red\"}}\n", "line 1: unknown device key \"colour\""},
      {"{\"t_ms\": 0}\n{\"repeat_ms\": 100}\n",
       "line 2: a \"repeat_ms\" line must come before every sample"},
      {"{\"repeat_ms\": 0}\n",
       "line 1: \"repeat_ms\" must be a positive integer alone on its line"},
      {"{\"repeat_ms\": 100}\n{\"t_ms\": 100}\n",
       "line 1: \"repeat_ms\" must be later than the last line's \"t_ms\""},
  };
  for (const Case& c : cases) {
    use_script(c.text);
    EXPECT_FALSE(fn<bool (*)(SDL_InitFlags)>("SDL_Init")(0x2000)) << c.text;
    const std::string error = fn<const char* (*)()>("SDL_GetError")();
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(error.rfind("Scripted input ", 0), 0u) << error;
    fn<void (*)()>("SDL_Quit")();
  }
}

// SDL asks a virtual joystick for its input once every update round while it is open, and a
// device the control commands mark virtual without callbacks is updated as any other.
TEST_F(StubTest, AnOpenVirtualJoystickIsAskedForItsInputEveryRound) {
  ASSERT_TRUE(fn<bool (*)(SDL_InitFlags)>("SDL_Init")(0x2000));
  int asked = 0;
  const SDL_VirtualJoystickDesc desc = virtual_gamepad(
      "virtual", &asked, [](void* userdata) { ++*static_cast<int*>(userdata); });
  const auto attach =
      fn<SDL_JoystickID (*)(const SDL_VirtualJoystickDesc*)>("SDL_AttachVirtualJoystick");
  const SDL_JoystickID id = attach(&desc);
  ASSERT_NE(id, 0u);
  const auto update = fn<void (*)()>("SDL_UpdateGamepads");
  update();
  EXPECT_EQ(asked, 0) << "asked before it was opened";
  SDL_Gamepad* pad = fn<SDL_Gamepad* (*)(SDL_JoystickID)>("SDL_OpenGamepad")(id);
  ASSERT_NE(pad, nullptr);
  for (int round = 1; round <= 3; ++round) {
    update();
    EXPECT_EQ(asked, round);
  }
  const std::string reply =
      control(R"({"cmd":"add_joystick","name":"marked","axes":6,"virtual":true})");
  ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
  const auto open = fn<SDL_Gamepad* (*)(SDL_JoystickID)>("SDL_OpenGamepad");
  for (const SDL_JoystickID other : gamepads()) {
    if (other == id) continue;
    ASSERT_NE(open(other), nullptr);
  }
  update();
  EXPECT_EQ(asked, 4);
}

TEST_F(StubTest, TriggersSpreadTheJoystickRangeOverTheGamepadRange) {
  SDL_JoystickID id = 0;
  SDL_Gamepad* pad = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_added_pad(R"("buttons":[0])", id, pad));
  const auto axis = fn<Sint16 (*)(SDL_Gamepad*, int)>("SDL_GetGamepadAxis");
  EXPECT_EQ(axis(pad, 4), 0) << "a trigger at rest";
  // SDL converts in float and truncates: the middle of the joystick range reads 16383.
  const std::pair<int, int> table[] = {{-32768, 0}, {32767, 32767}, {0, 16383}, {-32767, 0}};
  for (const auto& [joystick, gamepad] : table) {
    control("{\"cmd\":\"set_axis\",\"id\":" + std::to_string(id) +
            ",\"axis\":4,\"value\":" + std::to_string(joystick) + "}");
    fn<void (*)()>("SDL_UpdateGamepads")();
    EXPECT_EQ(axis(pad, 4), gamepad) << joystick;
  }
  fn<void (*)(SDL_Gamepad*)>("SDL_CloseGamepad")(pad);
}

// With polling updating the joysticks, as it does by default, `while (SDL_PollEvent(&e))` ends:
// a round in which nothing changed queues nothing, and a round with a change queues its events
// and one update-complete of each kind.
TEST_F(StubTest, PollingUntilTheQueueIsEmptyEndsWithAGamepadOpen) {
  fn<bool (*)(const char*, const char*)>("SDL_SetHint")("SDL_AUTO_UPDATE_JOYSTICKS", "1");
  SDL_JoystickID id = 0;
  SDL_Gamepad* pad = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_added_pad(R"("buttons":[0,1])", id, pad));
  const auto poll = fn<bool (*)(SDL_Event*)>("SDL_PollEvent");
  // Every event until the queue is empty; a bound turns a queue that never empties into a
  // failure instead of a hang.
  const auto poll_all = [&] {
    std::vector<Uint32> types;
    SDL_Event e;
    while (types.size() < 10000 && poll(&e)) types.push_back(e.type);
    EXPECT_LT(types.size(), 10000u) << "polling never emptied the queue";
    return types;
  };
  const auto count = [](const std::vector<Uint32>& types, Uint32 type) {
    return std::count(types.begin(), types.end(), type);
  };
  poll_all();  // the arrival
  struct Case {
    const char* change;  // null: nothing changes before the poll
    Uint32 event;        // the gamepad event the change gives
  };
  const Case cases[] = {
      {nullptr, 0},
      {R"("cmd":"set_button","button":1,"down":true)", kEventGamepadButtonDown},
      {nullptr, 0},
      {R"("cmd":"set_axis","axis":0,"value":12000)", kEventGamepadAxisMotion},
      {R"("cmd":"set_button","button":1,"down":false)", kEventGamepadButtonUp},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    if (c.change != nullptr) {
      control("{" + std::string(c.change) + ",\"id\":" + std::to_string(id) + "}");
    }
    const auto types = poll_all();
    const long rounds = c.change != nullptr ? 1 : 0;
    EXPECT_EQ(count(types, kEventJoystickUpdateComplete), rounds) << (c.change ? c.change : "-");
    EXPECT_EQ(count(types, kEventGamepadUpdateComplete), rounds) << (c.change ? c.change : "-");
    if (c.change != nullptr) {
      EXPECT_GE(count(types, c.event), 1) << c.change;
    }
  }
  fn<void (*)(SDL_Gamepad*)>("SDL_CloseGamepad")(pad);
}

// A virtual joystick's input callback sets its axis from inside the update, calling back in on
// the updating thread, while another thread takes the events out of the queue: every value
// arrives once and in order.
TEST_F(StubTest, CallsFromTwoThreadsAndFromACallbackTakeTheWorldInTurn) {
  ASSERT_TRUE(fn<bool (*)(SDL_InitFlags)>("SDL_Init")(0x2000));
  struct Feed {
    bool (*set_axis)(SDL_Joystick*, int, Sint16) = nullptr;
    SDL_Joystick* joystick = nullptr;
    int next = 0;
  } feed;
  feed.set_axis = fn<bool (*)(SDL_Joystick*, int, Sint16)>("SDL_SetJoystickVirtualAxis");
  const SDL_VirtualJoystickDesc desc = virtual_gamepad("fed", &feed, [](void* userdata) {
    Feed& f = *static_cast<Feed*>(userdata);
    if (f.joystick != nullptr) f.set_axis(f.joystick, 0, static_cast<Sint16>(++f.next));
  });
  const SDL_JoystickID id =
      fn<SDL_JoystickID (*)(const SDL_VirtualJoystickDesc*)>("SDL_AttachVirtualJoystick")(&desc);
  ASSERT_NE(id, 0u);
  SDL_Gamepad* pad = fn<SDL_Gamepad* (*)(SDL_JoystickID)>("SDL_OpenGamepad")(id);
  ASSERT_NE(pad, nullptr);
  feed.joystick = fn<SDL_Joystick* (*)(SDL_Gamepad*)>("SDL_GetGamepadJoystick")(pad);
  ASSERT_NE(feed.joystick, nullptr);
  const auto update = fn<void (*)()>("SDL_UpdateJoysticks");
  const auto poll = fn<bool (*)(SDL_Event*)>("SDL_PollEvent");
  // The first change reports every axis twice: taken before the threads start.
  update();
  for (SDL_Event e; poll(&e);) {
  }
  constexpr int kRounds = 3000;
  std::atomic<bool> updated{false};
  std::thread updater([&] {
    for (int i = 0; i < kRounds; ++i) update();
    updated.store(true);
  });
  std::vector<int> seen;
  const auto take = [&] {
    SDL_Event e;
    if (!poll(&e)) return false;
    if (e.type == kEventGamepadAxisMotion && e.gaxis.axis == 0) seen.push_back(e.gaxis.value);
    return true;
  };
  // Until the updater is done and the queue is empty: an event lost or repeated shows below.
  for (;;) {
    const bool last = updated.load();
    if (take()) continue;
    if (last) break;
    std::this_thread::yield();
  }
  updater.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(seen[i], i + 2) << "round " << i;
  fn<void (*)(SDL_Gamepad*)>("SDL_CloseGamepad")(pad);
}

// A flush takes exactly the events of its range, whether it takes all that wait or some: the
// queue afterwards holds what it held before, in order, without the types in the range.
TEST_F(StubTest, FlushingTakesTheEventsOfItsRangeAndKeepsTheOthersInOrder) {
  SDL_JoystickID id = 0;
  SDL_Gamepad* pad = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_added_pad(R"("buttons":[0,1])", id, pad));
  const auto update = fn<void (*)()>("SDL_UpdateGamepads");
  const auto flush = fn<void (*)(Uint32, Uint32)>("SDL_FlushEvents");
  // The reply's "types" list: numbers between its brackets.
  const auto queued = [&] {
    const std::string reply = control(R"({"cmd":"event_queue"})");
    const std::size_t open = reply.find("\"types\":[");
    EXPECT_NE(open, std::string::npos) << reply;
    std::vector<Uint32> types;
    if (open == std::string::npos) return types;
    const char* p = reply.c_str() + open + 9;
    while (*p != ']' && *p != '\0') {
      char* end = nullptr;
      types.push_back(static_cast<Uint32>(std::strtoul(p, &end, 10)));
      p = *end == ',' ? end + 1 : end;
    }
    return types;
  };
  struct Range {
    Uint32 min_type;
    Uint32 max_type;
  };
  // The pump's range; ones that leave out the lowest or the highest type queued, or the middle;
  // one beyond every type; an empty queue's.
  const Range ranges[] = {{kEventJoystickAxisMotion, kEventGamepadSteamHandleUpdated},
                          {kEventJoystickAxisMotion + 1, 0xFFFF},
                          {0, kEventGamepadUpdateComplete - 1},
                          {kEventJoystickUpdateComplete + 1, kEventGamepadUpdateComplete - 1},
                          {0x8000, 0xFFFF},
                          {0, 0xFFFF},
                          {kEventJoystickAxisMotion, kEventGamepadSteamHandleUpdated}};
  bool down = false;
  for (const Range& r : ranges) {
    // Some rounds' events, and a flush of a part of them, so that events have left the queue
    // before the range's flush.
    for (int round = 0; round < 2; ++round) {
      down = !down;
      control("{\"cmd\":\"set_button\",\"id\":" + std::to_string(id) + ",\"button\":1,\"down\":" +
              (down ? "true" : "false") + "}");
      control("{\"cmd\":\"set_axis\",\"id\":" + std::to_string(id) + ",\"axis\":0,\"value\":" +
              std::to_string(down ? 9000 : -9000) + "}");
      update();
    }
    flush(kEventGamepadButtonDown, kEventGamepadButtonUp);
    std::vector<Uint32> expected = queued();
    std::erase_if(expected, [&](Uint32 t) { return t >= r.min_type && t <= r.max_type; });
    flush(r.min_type, r.max_type);
    EXPECT_EQ(queued(), expected) << std::hex << r.min_type << ".." << r.max_type;
  }
  flush(0, 0xFFFF);
  EXPECT_TRUE(queued().empty());
  fn<void (*)(SDL_Gamepad*)>("SDL_CloseGamepad")(pad);
}

TEST_F(StubTest, FakeHidDevicesAnswerWithTheirScriptedBytes) {
  control(
      R"({"cmd":"add_hid","path":"hid#1","descriptor":"0501","reports":["01ff"],"write_result":3})");
  const auto open = fn<SDL_hid_device* (*)(const char*)>("SDL_hid_open_path");
  EXPECT_EQ(open("hid#none"), nullptr);
  SDL_hid_device* dev = open("hid#1");
  ASSERT_NE(dev, nullptr);
  unsigned char buf[8] = {};
  EXPECT_EQ(fn<int (*)(SDL_hid_device*, unsigned char*, size_t)>("SDL_hid_get_report_descriptor")(
                dev, buf, sizeof buf),
            2);
  EXPECT_EQ(buf[0], 0x05);
  const auto read =
      fn<int (*)(SDL_hid_device*, unsigned char*, size_t, int)>("SDL_hid_read_timeout");
  EXPECT_EQ(read(dev, buf, sizeof buf, 0), 2);
  EXPECT_EQ(buf[1], 0xff);
  EXPECT_EQ(read(dev, buf, sizeof buf, 0), 0);
  const unsigned char out[4] = {0x02, 0x10, 0x20, 0x30};
  EXPECT_EQ(
      fn<int (*)(SDL_hid_device*, const unsigned char*, size_t)>("SDL_hid_write")(dev, out, 4), 3);
  const std::string log = control(R"({"cmd":"feedback_log"})");
  EXPECT_NE(log.find(R"({"call":"hid_write","data":"02102030","path":"hid#1"})"), std::string::npos)
      << log;
  control(R"({"cmd":"disconnect_hid","path":"hid#1"})");
  EXPECT_EQ(read(dev, buf, sizeof buf, 0), -1);
  EXPECT_EQ(fn<int (*)(SDL_hid_device*)>("SDL_hid_close")(dev), 0);
}

TEST_F(StubTest, FakeHidDevicesAnswerWritesByRuleAndFailTheNthCall) {
  control(R"({"cmd":"add_hid","path":"hid#2","replies":[{"prefix":"0104","reports":["aa","bb"]}],)"
          R"("fail":{"write":3,"result":7}})");
  SDL_hid_device* dev = fn<SDL_hid_device* (*)(const char*)>("SDL_hid_open_path")("hid#2");
  ASSERT_NE(dev, nullptr);
  const auto write = fn<int (*)(SDL_hid_device*, const unsigned char*, size_t)>("SDL_hid_write");
  const auto feature =
      fn<int (*)(SDL_hid_device*, const unsigned char*, size_t)>("SDL_hid_send_feature_report");
  const auto read =
      fn<int (*)(SDL_hid_device*, unsigned char*, size_t, int)>("SDL_hid_read_timeout");
  const auto next_report = [&] {
    unsigned char buf[4] = {};
    const int n = read(dev, buf, sizeof buf, 0);
    return n <= 0 ? std::string("none") : std::to_string(buf[0]);
  };
  const unsigned char probe[3] = {0x01, 0x04, 0x00};
  const unsigned char other[3] = {0x01, 0x05, 0x00};
  // A write with the rule's prefix queues its reports in order; another write queues nothing.
  EXPECT_EQ(write(dev, other, 3), 3);
  EXPECT_EQ(next_report(), "none");
  EXPECT_EQ(write(dev, probe, 3), 3);
  EXPECT_EQ(next_report(), "170");
  EXPECT_EQ(next_report(), "187");
  // The third write fails with the set result and answers nothing; the ones after it succeed.
  EXPECT_EQ(write(dev, probe, 3), 7);
  EXPECT_EQ(next_report(), "none");
  EXPECT_EQ(write(dev, probe, 2), 2);
  EXPECT_EQ(next_report(), "170");
  EXPECT_EQ(next_report(), "187");

  // A rule set again replaces the one with its prefix; one without reports is removed.
  control(R"({"cmd":"hid_reply","path":"hid#2","prefix":"0104","reports":["cc"]})");
  EXPECT_EQ(write(dev, probe, 3), 3);
  EXPECT_EQ(next_report(), "204");
  EXPECT_EQ(next_report(), "none");
  control(R"({"cmd":"hid_reply","path":"hid#2","prefix":"0104"})");
  EXPECT_EQ(write(dev, probe, 3), 3);
  EXPECT_EQ(next_report(), "none");

  // Feature reports fail the same way, counted from when the failure is set.
  control(R"({"cmd":"fail_hid","path":"hid#2","feature":2})");
  EXPECT_EQ(feature(dev, probe, 3), 3);
  EXPECT_EQ(feature(dev, probe, 3), -1);
  EXPECT_EQ(feature(dev, probe, 3), 3);
  const std::string log = control(R"({"cmd":"feedback_log"})");
  EXPECT_NE(log.find(R"({"call":"hid_write","data":"010400","failed":true,"path":"hid#2"})"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"({"call":"hid_feature","data":"010400","failed":true,"path":"hid#2"})"),
            std::string::npos)
      << log;
  EXPECT_EQ(fn<int (*)(SDL_hid_device*)>("SDL_hid_close")(dev), 0);
}

}  // namespace
