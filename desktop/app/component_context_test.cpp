/*
 * Checks the linked callbacks by running driver installations whose exit codes the test picks, and
 * by calling the reader callbacks directly. The fixture's context is linked first, then gets the
 * fixture installers and a process runner that ends with the chosen code.
 */
#include "desktop/app/component_context.h"

#include <gtest/gtest.h>

#include "desktop/components/installers.h"
#include "desktop/components/testing/component_fixture.h"
#include "desktop/components/testing/exiting_processes.h"
#include "desktop/components/testing/fixture_installers.h"

namespace pivora::desktop::app {
namespace {

using components::testing::ComponentFixture;
using components::testing::ExitingProcesses;

TEST(ComponentContext, InstallerExitCodesPerKindWithTheLog) {
  ComponentFixture f("component_context");
  link_engine_client(f.context());
  components::testing::install_fixture_installers(f);
  // Wraps the fixture's own runner, which therefore has to be read before the context's pointer is
  // replaced.
  auto processes = std::make_shared<ExitingProcesses>(f.context().processes);
  f.context().processes = processes;
  // The expected text gives the code in decimal and hexadecimal and ends with the log path, whose
  // file name contains the driver kind.
  const auto failed = [&](const char* kind, const char* code_text) {
    return std::string("Driver installer exited with code ") + code_text +
           ". Check the installer message and try again. 安装日志：" +
           (f.data_dir() / (std::string("driver-install-") + kind + ".log")).string();
  };
  using Result = std::expected<InstallerResult, std::string>;
  // The same code can mean different things per kind: 2 and 5 are cancellations for usbip but
  // failures for the others. 2147944002 is 0x80070642, the HRESULT form of 1602, and counts as
  // cancelled too.
  const struct {
    const char* kind;
    std::uint32_t code;
    Result result;
  } cases[] = {
      {"hidhide", 0, InstallerResult{false, false, 0}},
      {"vigem", 3010, InstallerResult{false, true, 3010}},
      {"hidhide", 1641, InstallerResult{false, true, 1641}},
      {"vigem", 1602, InstallerResult{true, false, 1602}},
      {"usbip", 2147944002u, InstallerResult{true, false, 2147944002u}},
      {"usbip", 2, InstallerResult{true, false, 2}},
      {"usbip", 5, InstallerResult{true, false, 5}},
      {"hidhide", 2, std::unexpected(failed("hidhide", "2 (0x00000002)"))},
      {"vigem", 5, std::unexpected(failed("vigem", "5 (0x00000005)"))},
      {"usbip", 4294967295u, std::unexpected(failed("usbip", "4294967295 (0xFFFFFFFF)"))},
  };
  for (const auto& c : cases) {
    processes->code = c.code;
    EXPECT_EQ(components::install_driver(f.context(), c.kind), c.result) << c.kind << " " << c.code;
  }
  // A declined prompt is a cancellation for every setup program.
  f.write_sim("faults.json", {{"elevation_declined", true}});
  for (const char* kind : {"hidhide", "vigem", "usbip"}) {
    EXPECT_EQ(components::install_driver(f.context(), kind),
              (Result{InstallerResult{true, false, 1223}}))
        << kind;
  }
}

// An absent output stands for a failed reader and becomes an error with a fixed text; output that
// is present passes through unchanged.
TEST(ComponentContext, ReaderFailuresUseTheEngineClientsTexts) {
  ComponentFixture f("component_context");
  link_engine_client(f.context());
  EXPECT_EQ(f.context().output_reader_error(std::nullopt).error(), "HidHide output reader failed");
  EXPECT_EQ(f.context().error_reader_error(std::nullopt).error(), "HidHide error reader failed");
  EXPECT_EQ(f.context().output_reader_error("out").value(), "out");
}

}  // namespace
}  // namespace pivora::desktop::app
