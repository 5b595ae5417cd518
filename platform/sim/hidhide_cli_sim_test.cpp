/*
 * Runs the simulated HidHide client against a scratch data directory and compares its exit code
 * and texts with the state file it leaves behind. The driver is installed first where a command is
 * meant to work, because the client refuses without it. One test follows changes, queries and
 * their undoing; the other goes through the refusals.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pivora/platform/device_io.h"
#include "platform/sim/hidhide_sim.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform::sim {
namespace {

// Reads the file anew at each call, so the checks see what was really saved and not what the
// client held in memory.
nlohmann::json state_of(const std::filesystem::path& data_dir) {
  return nlohmann::json::parse(std::ifstream(hidhide_state_path(data_dir)));
}

// The client changes the state the control device answers from, and reports it back.
TEST(HidHideCliSim, AppliesItsOptionsToTheDriverStateAndReportsThem) {
  testing::ScratchDir dir("hidhide_cli_sim");
  ASSERT_TRUE(install_hidhide_driver(dir.path()));
  // The second --dev-hide differs from the first only in letter case, so it adds nothing and the
  // first spelling stays in the list.
  const std::vector<std::string> change = {"--app-reg",  "\\work\\tessel",
                                           "--dev-hide", "HID\\VID_054C&PID_0CE6\\1",
                                           "--dev-hide", "hid\\vid_054c&pid_0ce6\\1",
                                           "--cloak-on"};
  const auto changed = run_hidhide_cli(dir.path(), change);
  EXPECT_EQ(changed.exit_code, 0) << changed.errors;
  const auto state = state_of(dir.path());
  EXPECT_EQ(state["hidden_devices"], nlohmann::json({"HID\\VID_054C&PID_0CE6\\1"}));
  // The path was given without "\Device"; the client puts it in front before storing, and the
  // listing below takes it off again.
  EXPECT_EQ(state["allowed_applications"], nlohmann::json({"\\Device\\work\\tessel"}));
  EXPECT_EQ(state["active"], true);

  // The reports come in the order of the options; --dev-gaming is accepted and prints nothing.
  const std::vector<std::string> query = {"--cloak-state", "--inv-state", "--dev-list",
                                          "--app-list", "--dev-gaming"};
  EXPECT_EQ(run_hidhide_cli(dir.path(), query).output,
            "--cloak-on\r\n--inv-off\r\n--dev-hide \"HID\\VID_054C&PID_0CE6\\1\"\r\n"
            "--app-reg \"\\work\\tessel\"\r\n");

  // The other letter case still finds the stored device.
  const std::vector<std::string> give_back = {"--dev-unhide", "hid\\vid_054c&pid_0ce6\\1",
                                              "--cloak-off"};
  EXPECT_EQ(run_hidhide_cli(dir.path(), give_back).exit_code, 0);
  EXPECT_EQ(state_of(dir.path())["hidden_devices"], nlohmann::json::array());
  EXPECT_EQ(state_of(dir.path())["active"], false);
}

TEST(HidHideCliSim, RefusesWithoutTheDriverWhileHeldAndOnABadCommandLine) {
  testing::ScratchDir dir("hidhide_cli_sim");
  const std::vector<std::string> query = {"--cloak-state"};
  EXPECT_EQ(run_hidhide_cli(dir.path(), query).exit_code, 3);
  ASSERT_TRUE(install_hidhide_driver(dir.path()));
  {
    // flock counts separate openings of the lock file as separate holders, so this device shuts
    // the client out even within one process. The block's end releases it for the cases below.
    auto held = open_hidhide_device(dir.path(), kGenericWrite);
    ASSERT_TRUE(held);
    EXPECT_EQ(run_hidhide_cli(dir.path(), query).exit_code, 5);
  }
  struct Case {
    std::vector<std::string> arguments;
    std::string errors;
  };
  // Both cases put a valid change before the mistake, which shows that changes made in memory are
  // dropped when a later option is refused.
  for (const Case& c : {Case{{"--dev-hide", "X", "--bogus"}, "unknown option --bogus\n"},
                        Case{{"--cloak-on", "--dev-hide"}, "--dev-hide needs a value\n"}}) {
    const auto run = run_hidhide_cli(dir.path(), c.arguments);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.output, "");
    // Nothing of a refused command line is applied.
    EXPECT_EQ(state_of(dir.path())["hidden_devices"], nlohmann::json::array());
    EXPECT_EQ(state_of(dir.path())["active"], false);
  }
}

}  // namespace
}  // namespace pivora::platform::sim
