#include "desktop/engine_client/driver_maintenance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "hidmaestro_output/output_session.h"
#include "pivora/platform/errors.h"
#include "pivora/platform/named_pipes.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::engine_client {
namespace {

// The elevated start of the stand-in runs the fake engine, which plays the helper's part.
class DriverMaintenance : public ::testing::Test {
 protected:
  ~DriverMaintenance() override { ::unsetenv("PIVORA_FAKE_HELPER_REPLY"); }
  std::expected<void, std::string> run(const char* reply, MaintenanceAction action) {
    ::setenv("PIVORA_FAKE_HELPER_REPLY", reply, 1);
    auto processes = platform::open_processes(dir_.path());
    return action == MaintenanceAction::install
               ? hidmaestro_install(*processes, PIVORA_FAKE_ENGINE_PATH)
               : hidmaestro_uninstall(*processes, PIVORA_FAKE_ENGINE_PATH);
  }
  platform::testing::ScratchDir dir_{"maintenance"};
};

TEST_F(DriverMaintenance, AnswersOfTheHelper) {
  EXPECT_TRUE(run("ok", MaintenanceAction::uninstall));
  EXPECT_TRUE(run("ok", MaintenanceAction::install));
  EXPECT_EQ(run("error:driver store locked", MaintenanceAction::install).error(),
            "driver store locked");
  EXPECT_EQ(run("ready", MaintenanceAction::install).error(), kInvalidMaintenanceReply);
  // A helper that ends without answering closes its end of the pipe.
  EXPECT_EQ(run("none", MaintenanceAction::uninstall).error(),
            platform::windows_error_text(platform::kErrorBrokenPipe));
}

TEST_F(DriverMaintenance, ADeclinedElevationIsReported) {
  std::filesystem::create_directories(dir_.path() / "platform-sim");
  std::ofstream(dir_.path() / "platform-sim" / "faults.json") << R"({"elevation_declined": true})";
  EXPECT_EQ(run("ok", MaintenanceAction::install).error(), hidmaestro_output::kElevationDeclined);
}

}  // namespace
}  // namespace pivora::desktop::engine_client
