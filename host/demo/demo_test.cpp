// `make run`'s demo as a user runs it: with its own script and profile it shows the engine
// hiding the controller, pressing and releasing keys (a chord among them) and moving the mouse
// from the gyro, and succeeds; with a controller that does nothing it fails, so a demo that maps
// nothing can never pass for one that works.
#include <gtest/gtest.h>

#include <fstream>

#include "host/testing/tessel_harness.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::e2e {
namespace {

using namespace std::chrono_literals;

// Generous: the demo plays several seconds of script on a sanitizer build of the engine.
constexpr auto kWait = 180s;

TEST(Demo, ShowsTheEngineMappingAndFailsWhenNothingIsMapped) {
  platform::testing::ScratchDir dir("demo");
  const auto idle = dir.path() / "idle.jsonl";
  std::ofstream(idle) << R"({"t_ms": 0, "accel": [0, 9.80665, 0], "gyro": [0, 0, 0]})" << '\n';

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> shown;  // lines or parts of lines the demo prints
  };
  const Case cases[] = {
      {"the demo's own script",
       {},
       0,
       {"hidden from other programs: ", "action 跳跃 (south) on", "press   key:SPACE",
        "release key:SPACE", "press   key:R", "action 快速存档 (left_shoulder+north) on",
        "press   key:F5", "release key:F5", "press   key:W", "mouse moved by (",
        "visible to other programs again", "holds 0 keys or buttons", "is visible again afterwards",
        "The engine mapped the controller"}},
      {"a controller that does nothing",
       {"--script", idle.string()},
       1,
       {"hidden from other programs: ", "FAILED: no key was pressed, the mouse never moved"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TesselOptions o;
    o.program = PIVORA_DEMO_PROGRAM;
    o.arguments = c.arguments;
    const auto run = run_tessel(o, kWait);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, c.status) << run->out << run->err;
    for (const auto& part : c.shown) {
      EXPECT_NE(run->out.find(part), std::string::npos) << part << "\n" << run->out;
    }
    // The demo's count of keys pressed and the mouse's travel, checked apart from its verdict.
    if (c.status == 0) {
      EXPECT_EQ(run->out.find(" 0 key and button presses"), std::string::npos) << run->out;
      EXPECT_EQ(run->out.find("mouse moved +0, +0"), std::string::npos) << run->out;
    }
  }
}

}  // namespace
}  // namespace pivora::e2e
