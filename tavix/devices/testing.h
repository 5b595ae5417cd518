// Test helpers shared by the controller input tests: the SDL3 library loaded by path (the
// stand-in built here, or the library PIVORA_TEST_SDL3 names), the stand-in's control entry point,
// a clock the test drives, and a device table for the device-node stand-in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "tavix/devices/clock.h"
#include "tavix/devices/sdl_library.h"

namespace tavix::devices::testing {

class FakeClock final : public Clock {
 public:
  Instant now() override { return now_; }
  void sleep_for(std::chrono::nanoseconds d) override { now_ += d; }
  void advance(std::chrono::nanoseconds d) { now_ += d; }

 private:
  Instant now_{std::chrono::seconds(1000)};
};

// Names an SDL3 library that replaces the stand-in in every SDL test, e.g. a real SDL3.
inline constexpr char kTestSdlVariable[] = "PIVORA_TEST_SDL3";

// The SDL library the tests load: the one the variable names, else the stand-in built here.
inline std::filesystem::path sdl_library_path() {
  const char* named = std::getenv(kTestSdlVariable);
  return named != nullptr && *named != '\0' ? std::filesystem::path(named)
                                            : std::filesystem::path(PIVORA_SDL3_STUB_PATH);
}

inline const SdlLibrary& stub_library() {
  const auto lib = load_sdl_library(sdl_library_path());
  if (!lib) {
    ADD_FAILURE() << lib.error().render();
    std::abort();
  }
  return **lib;
}

// Whether the loaded library is the stand-in, which tests can drive through its control entry
// point; a real SDL3 lacks it.
inline bool has_stub_control() {
  return stub_library().module->symbol("PivoraSdlStub_Control").has_value();
}

// Skips the current test on a library without the stand-in's control entry point.
#define PIVORA_SKIP_WITHOUT_STUB_CONTROL()                                                 \
  do {                                                                                     \
    if (!::tavix::devices::testing::has_stub_control()) {                                  \
      GTEST_SKIP() << "the SDL library " << ::tavix::devices::testing::sdl_library_path()  \
                   << " has no PivoraSdlStub_Control: this test drives the SDL3 stand-in"; \
    }                                                                                      \
  } while (false)

template <typename F>
F stub_function(const char* name) {
  const auto address = stub_library().module->symbol(name);
  if (!address) {
    ADD_FAILURE() << address.error();
    std::abort();
  }
  return reinterpret_cast<F>(*address);
}

// Sends one command to the stand-in; fails the test when it is refused.
inline nlohmann::json stub_control(const nlohmann::json& command) {
  const auto control = stub_function<const char* (*)(const char*)>("PivoraSdlStub_Control");
  auto reply = nlohmann::json::parse(control(command.dump().c_str()));
  EXPECT_TRUE(reply.value("ok", false)) << command.dump() << " -> " << reply.dump();
  return reply;
}

// Empties the stand-in's world; does nothing on another library.
inline void reset_stub() {
  if (has_stub_control()) stub_control({{"cmd", "reset"}});
}

// A gamepad with the 15 classic buttons, six axes, one two-finger touchpad, gyro and
// accelerometer, rumble and light; `extra` overrides or adds fields.
inline std::uint32_t add_stub_pad(const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json cmd = {{"cmd", "add_joystick"},
                        {"name", "Test Pad"},
                        {"buttons", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
                        {"axes", 6},
                        {"touchpads", {2}},
                        {"sensors", {"gyro", "accel"}},
                        {"rumble", true},
                        {"rgb_led", true}};
  cmd.update(extra);
  return stub_control(cmd).at("id").get<std::uint32_t>();
}

// Writes the device table of the device-node stand-in under `data_dir`.
inline void write_device_table(const std::filesystem::path& data_dir, const nlohmann::json& table) {
  const auto path = data_dir / "platform-sim" / "device-nodes.json";
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << table.dump(2);
}

// A new empty directory of its own: tests may run in parallel, in several build trees at once.
inline std::filesystem::path fresh_dir(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pivora_devices_" + name + "_" + (test != nullptr ? test->name() : "") + "_" +
                    std::to_string(std::random_device{}()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tavix::devices::testing
