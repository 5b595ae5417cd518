#include "desktop/components/installers.h"

#include <future>

#include <gtest/gtest.h>

#include "desktop/components/component_removal.h"
#include "desktop/components/hide_session.h"
#include "desktop/components/manifests.h"
#include "desktop/components/testing/component_fixture.h"
#include "desktop/components/testing/fixture_installers.h"
#include "pivora/platform/errors.h"
#include "platform/sim/pnputil_sim.h"

namespace pivora::desktop::components {
namespace {

using nlohmann::json;
using testing::ComponentFixture;

// What install_driver handed to the judgement of the exit code.
struct Judged {
  std::expected<std::uint32_t, std::string> exit = 0;
  std::string kind;
  std::filesystem::path log;
  int calls = 0;
};

class InstallDriver : public ::testing::Test {
 protected:
  InstallDriver() : f_("install_driver") {
    testing::install_fixture_installers(f_);
    f_.context().installer_outcome =
        [this](const std::expected<std::uint32_t, std::string>& exit, std::string_view kind,
               const std::filesystem::path& log) -> std::expected<InstallerResult, std::string> {
      judged_ = {exit, std::string(kind), log, judged_.calls + 1};
      return InstallerResult{false, false, exit.value_or(99)};
    };
  }
  std::vector<json> elevated_starts() {
    std::vector<json> out;
    std::ifstream in(platform::sim::elevated_start_log(f_.data_dir()));
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  ComponentFixture f_;
  Judged judged_;
};

TEST_F(InstallDriver, RunsEachSetupElevatedInItsFolderWithItsSwitches) {
  const auto drivers = f_.context().resource_dir().value() / "drivers";
  const auto data = f_.data_dir() / "not yet" / "data";
  f_.context().data_dir = [data]() -> PathResult<std::filesystem::path> { return data; };
  testing::set_installer_exit_code(f_, 5);
  for (const char* kind : {"hidhide", "vigem", "usbip"}) {
    std::filesystem::remove_all(data);
    const auto result = install_driver(f_.context(), kind);
    ASSERT_TRUE(result.has_value()) << kind << ": " << result.error();
    // The data directory is made before the start, so the installer can write its log there.
    EXPECT_TRUE(std::filesystem::is_directory(data)) << kind;
    EXPECT_EQ(judged_.exit, 5u) << kind;
    EXPECT_EQ(judged_.kind, kind);
    EXPECT_EQ(judged_.log, data / (std::string("driver-install-") + kind + ".log"));
  }
  const auto starts = elevated_starts();
  ASSERT_EQ(starts.size(), 3u);
  const std::string log = (data / "driver-install-").string();
  EXPECT_EQ(starts[0]["program"], (drivers / "HidHide_1.5.230_x64.exe").string());
  EXPECT_EQ(starts[0]["working_directory"], drivers.string());
  EXPECT_EQ(starts[0]["parameters"], "/exenoui /qn /norestart /L*V \"" + log + "hidhide.log\"");
  EXPECT_EQ(starts[0]["arguments"],
            json({"/exenoui", "/qn", "/norestart", "/L*V", log + "hidhide.log"}));
  EXPECT_EQ(starts[1]["parameters"], "/exenoui /qn /norestart /L*V \"" + log + "vigem.log\"");
  EXPECT_EQ(starts[2]["parameters"],
            "/SILENT /TYPE=compact /NORESTART /RESTARTEXITCODE=3010 /LOG=\"" + log + "usbip.log\"");
}

TEST_F(InstallDriver, ADeclinedPromptIsExitCode1223) {
  f_.write_sim("faults.json", {{"elevation_declined", true}});
  ASSERT_TRUE(install_driver(f_.context(), "usbip").has_value());
  EXPECT_EQ(judged_.exit, platform::kErrorCancelled);
  const auto starts = elevated_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["declined"], true);
}

TEST_F(InstallDriver, ManifestAndFileNameFaults) {
  const auto manifest_with = [](json entry) {
    return json{{"version", 1}, {"installers", {{"vigem", entry}}}}.dump();
  };
  const json good = {{"file", "v.exe"}, {"sha256", "ab"}, {"size", 1}};
  const struct {
    const char* name;
    std::string manifest;
    std::string error;
  } cases[] = {
      {"not JSON", "{", "EOF while parsing an object at line 1 column 2"},
      {"another version", R"({"version":2,"installers":{}})", kUnsupportedManifest},
      {"no entry for the kind (this build's manifest)", R"({"version":1,"installers":{}})",
       kInstallerMissing},
      {"a folder in the name", manifest_with({{"file", "a/v.exe"}, {"sha256", "ab"}, {"size", 1}}),
       kInvalidInstallerName},
      {"a backslash in the name",
       manifest_with({{"file", "a\\v.exe"}, {"sha256", "ab"}, {"size", 1}}), kInvalidInstallerName},
      {"an upper-case extension", manifest_with({{"file", "V.EXE"}, {"sha256", "ab"}, {"size", 1}}),
       kInvalidInstallerName},
      {"another kind of file", manifest_with({{"file", "v.msi"}, {"sha256", "ab"}, {"size", 1}}),
       kInvalidInstallerName},
      {"the file missing from the folder", manifest_with(good),
       std::string(kShippedFileNotFound) + "No such file or directory"},
  };
  for (const auto& c : cases) {
    f_.context().installers_manifest = c.manifest;
    EXPECT_EQ(install_driver(f_.context(), "vigem").error(), c.error) << c.name;
  }
  // A changed installer fails its check.
  testing::install_fixture_installers(f_);
  testing::write_file(
      f_.context().resource_dir().value() / "drivers" / testing::kInstallerFiles.at("hidhide"),
      "#!/bin/sh\nexit 1\n");
  EXPECT_EQ(install_driver(f_.context(), "hidhide").error(), kShippedFileSizeMismatch);
  EXPECT_TRUE(elevated_starts().empty());
  EXPECT_EQ(judged_.calls, 0);
}

TEST_F(InstallDriver, OnlyAMissingComponentIsInstalled) {
  const json registered = {{"code", "{11111111-2222-3333-4444-555555555555}"},
                           {"upgrade_codes", {"{8822CC70-E2A5-4CB7-8F14-E27101150A1D}"}},
                           {"name", "HidHide"}};
  const struct {
    const char* name;
    const char* kind;
    json services;
    json products;
  } cases[] = {
      {"running", "hidhide", {{{"name", "HidHide"}, {"state", "running"}}}, json::array()},
      {"stopped", "vigem", {{{"name", "ViGEmBus"}, {"state", 1}}}, json::array()},
      {"partial", "hidhide", json::array(), {registered}},
      {"restart required",
       "hidhide",
       {{{"name", "HidHide"}, {"marked_for_delete", true}}},
       json::array()},
      {"unavailable", "usbip", {{{"name", "usbip2_ude"}, {"state", 1}}}, json::array()},
      {"unknown", "usbip", {{{"name", "usbip2_ude"}, {"open_error", 5}}}, json::array()},
  };
  for (const auto& c : cases) {
    f_.write_sim("services.json", {{"services", c.services}});
    f_.write_sim("installer-products.json", {{"products", c.products}});
    EXPECT_EQ(install_driver(f_.context(), c.kind).error(), kAlreadyInstalled) << c.name;
  }
  EXPECT_TRUE(elevated_starts().empty());
  EXPECT_EQ(judged_.calls, 0);
}

TEST_F(InstallDriver, AnUnknownKindIsAnsweredWhileAnotherInstallHoldsTheLock) {
  std::promise<void> held;
  std::promise<void> release;
  std::thread holder([&] {
    const std::lock_guard lock(*f_.context().control_lock);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto answer = std::async(std::launch::async, [&] { return install_driver(f_.context(), "x"); });
  const auto ready = answer.wait_for(std::chrono::seconds(30));
  release.set_value();
  holder.join();
  ASSERT_EQ(ready, std::future_status::ready);
  EXPECT_EQ(answer.get().error(), kUnknownInstaller);
}

TEST_F(InstallDriver, HidMaestroThroughTheEngineHelper) {
  const auto engine = f_.context().engine_executable().value();
  f_.context().engine_manifest =
      json{{"files", {{{"name", "tessel"}, {"sha256", file_sha256(engine).value()}}}}}.dump();
  const struct {
    const char* name;
    ComponentState driver;
    std::expected<void, std::string> helper;
    std::expected<InstallerResult, std::string> result;
  } cases[] = {
      {"installed", {"missing", std::nullopt}, {}, InstallerResult{}},
      {"declined",
       {"missing", std::nullopt},
       std::unexpected(kElevationDeclined),
       InstallerResult{true, false, 1223}},
      {"declined, wrapped",
       {"missing", std::nullopt},
       std::unexpected(std::string("驱动维护失败: ") + kElevationDeclined + " (os error 1223)"),
       InstallerResult{true, false, 1223}},
      {"a bad reply",
       {"missing", std::nullopt},
       std::unexpected("Invalid driver maintenance reply"),
       std::unexpected("HIDMaestro 安装失败：Invalid driver maintenance reply")},
      {"already running", {"running", std::nullopt}, {}, std::unexpected(kHidMaestroInstalled)},
      {"partial",
       {"partial", "the package is partial"},
       {},
       std::unexpected("the package is partial")},
      {"incompatible", {"incompatible", "another version"}, {}, std::unexpected("another version")},
  };
  for (const auto& c : cases) {
    int helper_runs = 0;
    f_.context().hidmaestro_driver_state = [&] { return c.driver; };
    f_.context().hidmaestro_install = [&](const std::filesystem::path& path) {
      ++helper_runs;
      EXPECT_EQ(path, engine);
      return c.helper;
    };
    EXPECT_EQ(install_driver(f_.context(), "hidmaestro"), c.result) << c.name;
    EXPECT_EQ(helper_runs, c.driver.status == "missing" ? 1 : 0) << c.name;
  }
  // An engine that fails its check never reaches the helper.
  f_.context().hidmaestro_driver_state = [] { return ComponentState{"missing", std::nullopt}; };
  f_.context().hidmaestro_install = [](const std::filesystem::path&) {
    ADD_FAILURE() << "the helper ran";
    return std::expected<void, std::string>{};
  };
  testing::write_file(engine, "replaced engine");
  EXPECT_EQ(install_driver(f_.context(), "hidmaestro").error(), kShippedFileChecksumMismatch);
}

// The setup programs the build delivers install their drivers into the simulated machine, where
// detection then finds them running with their removal routes; an installer product goes again
// through msiexec.exe, after which the driver is missing and can be installed anew.
TEST(StandInSetups, InstallTheirDriversForDetectionAndRemoval) {
  ComponentFixture f("stand_in_setups");
  testing::install_stand_in_setups(f);
  f.context().installer_outcome =
      [](const std::expected<std::uint32_t, std::string>& exit, std::string_view,
         const std::filesystem::path&) -> std::expected<InstallerResult, std::string> {
    if (!exit) return std::unexpected(exit.error());
    return InstallerResult{false, false, *exit};
  };
  using Kind = RemovalMethod::Kind;
  const struct {
    ComponentKind kind;
    Kind route;
  } cases[] = {{ComponentKind::hidhide, Kind::msi},
               {ComponentKind::vigem, Kind::msi},
               {ComponentKind::usbip, Kind::windows}};
  for (const auto& c : cases) {
    const std::string kind(component_name(c.kind));
    ASSERT_EQ(probe_removal(f.context(), c.kind).state.status, "missing") << kind;
    EXPECT_EQ(install_driver(f.context(), kind), InstallerResult{}) << kind;
    const auto probe = probe_removal(f.context(), c.kind);
    EXPECT_EQ(probe.state, (ComponentState{"running", std::nullopt})) << kind;
    EXPECT_EQ(probe.method.kind, c.route) << kind;
    const auto log = testing::read_file(f.data_dir() / ("driver-install-" + kind + ".log"));
    EXPECT_NE(log.find("Installed"), std::string::npos) << kind << ": " << log;
    if (c.route != Kind::msi) continue;
    const auto removed = run_elevated_installer(
        f.context(), *f.context().processes->system_directory() / "msiexec.exe",
        "/x " + platform::format_guid(probe.method.product_code) + " /norestart",
        InstallerVerb::open);
    EXPECT_EQ(removed, 0u) << kind;
    EXPECT_EQ(probe_removal(f.context(), c.kind).state.status, "missing") << kind;
  }
  // HidHide's control device answers once its setup ran, and not after its removal.
  EXPECT_EQ(hide_session_state(f.context(), {"missing", std::nullopt}, std::nullopt).state.status,
            "missing");
  EXPECT_EQ(install_driver(f.context(), "hidhide"), InstallerResult{});
  const auto session = hide_session_state(
      f.context(), probe_removal(f.context(), ComponentKind::hidhide).state, std::nullopt);
  EXPECT_EQ(session.state, (ComponentState{"running", std::nullopt}));
  EXPECT_TRUE(session.driver.has_value());
}

TEST(RunElevatedInstaller, LaunchFailures) {
  ComponentFixture f("run_elevated_installer");
  EXPECT_EQ(run_elevated_installer(f.context(), "setup.exe", "").error(),
            kInvalidInstallerLocation);
  EXPECT_EQ(run_elevated_installer(f.context(), f.data_dir() / "none.exe", "").error(),
            kLaunchFailed + platform::windows_error_text(2));
}

}  // namespace
}  // namespace pivora::desktop::components
