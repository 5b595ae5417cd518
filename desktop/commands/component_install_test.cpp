// Installing, removing and repairing the driver components over the platform stand-ins, the
// fixture installers, a msiexec.exe stand-in and the fake engine: one table of decisions.
#include "desktop/commands/component_install.h"

#include <functional>
#include <variant>

#include "desktop/app/component_context.h"
#include "desktop/app/testing/fake_shell.h"
#include "desktop/commands/component_test_support.h"
#include "desktop/components/manifests.h"
#include "desktop/components/testing/exiting_processes.h"
#include "desktop/components/testing/fixture_installers.h"
#include "desktop/engine_client/error_texts.h"
#include "platform/sim/pnputil_sim.h"

namespace pivora::desktop::commands {
namespace {

using nlohmann::json;

// As Windows Installer registers it, and as msiexec.exe is given it.
constexpr char kRegisteredProduct[] = "{11111111-2222-3333-4444-5555555555aa}";
constexpr char kProduct[] = "{11111111-2222-3333-4444-5555555555AA}";
constexpr char kHidHideUpgrade[] = "{8822CC70-E2A5-4CB7-8F14-E27101150A1D}";
constexpr char kRefusal[] = "引擎拒绝";

// How Windows holds HidHide (and whether HIDMaestro's helper can remove its driver).
enum class World : std::uint8_t {
  nothing,             // no component at all
  hidhide_msi,         // HidHide running, one installer product
  hidhide_two_setups,  // HidHide running, two products: only the apps settings remove it
  hidmaestro,          // the HIDMaestro driver package installed
};

enum class Engine : std::uint8_t { none, serving, refusing };

struct Install {
  const char* kind;
};
struct Uninstall {
  ComponentKind kind;
  UninstallMethod method;
};
struct Repair {};
using Command = std::variant<Install, Uninstall, Repair>;

struct Row {
  const char* what;
  Command command;
  World world = World::nothing;
  Engine engine = Engine::serving;
  const char* state = "idle";
  bool requested = false;
  bool active = false;
  std::optional<std::string> hiding_error = std::nullopt;
  bool ready = true;
  bool navigation = false;
  bool record = false;  // "hidhide-session.json" left in the data directory
  std::uint32_t exit_code = 0;
  std::optional<std::string> helper_error = std::nullopt;
  bool system_directory = true;
  // The reply's text, or "error: " and the failure's text.
  std::string reply{};
  std::vector<std::string> requests = {};  // the engine commands sent, by type
  std::vector<std::string> started = {};   // programs started, with msiexec's parameters
  bool opened_settings = false;
};

std::string error(const std::string& text) {
  return "error: " + text;
}
std::string installer(bool cancelled, bool reboot, std::uint32_t code) {
  return InstallerResult{cancelled, reboot, code}.serialize();
}
std::string repaired(const char* message, bool reboot = false) {
  return RepairResult{message, reboot}.serialize();
}

class Decision : public testing::ComponentCommandsFixture {
 public:
  void TestBody() override {}

  std::string run(const Row& row) {
    arrange(row);
    struct Visit {
      Decision& d;
      std::string operator()(const Install& c) const {
        return text(install_component(d.context(), d.state(), c.kind));
      }
      std::string operator()(const Uninstall& c) const {
        return text(uninstall_component(d.shell_, d.context(), d.state(), c.kind, c.method));
      }
      std::string operator()(const Repair&) const {
        return text(repair_hidhide(d.context(), d.state()));
      }
    };
    return std::visit(Visit{*this}, row.command);
  }

  std::vector<std::string> request_types() const {
    std::vector<std::string> types;
    for (const std::string& line : requests()) types.push_back(json::parse(line)["type"]);
    return types;
  }
  std::vector<std::string> started() const {
    std::vector<std::string> out;
    std::ifstream in(platform::sim::elevated_start_log(f_.data_dir()));
    for (std::string line; std::getline(in, line);) {
      const json start = json::parse(line);
      const std::string name =
          std::filesystem::path(start["program"].get<std::string>()).filename().string();
      std::string entry = name;
      if (name == "msiexec.exe") entry += " " + start["parameters"].get<std::string>();
      out.push_back(entry + " (" + start["verb"].get<std::string>() + ")");
    }
    return out;
  }
  bool opened_settings() {
    const auto lines = shell_.journal().lines();
    return std::ranges::find(lines, std::string("opened ") + kAppsSettingsPage) != lines.end();
  }

 private:
  template <class T>
  static std::string text(const std::expected<T, std::string>& got) {
    return got ? got->serialize() : error(got.error());
  }

  void arrange(const Row& row) {
    app::link_engine_client(context());
    components::testing::install_fixture_installers(f_);
    const auto engine = context().engine_executable().value();
    context().engine_manifest =
        json{{"files", {{{"name", "tessel"}, {"sha256", components::file_sha256(engine).value()}}}}}
            .dump();
    context().hidmaestro_uninstall =
        [row](const std::filesystem::path&) -> std::expected<void, std::string> {
      if (row.helper_error) return std::unexpected(*row.helper_error);
      return {};
    };
    auto processes = std::make_shared<components::testing::ExitingProcesses>(context().processes);
    processes->code = row.exit_code;
    context().processes = processes;
    const auto msiexec =
        platform::sim::sim_windows_directory(f_.data_dir()) / "System32" / "msiexec.exe";
    components::testing::write_file(msiexec, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(msiexec, std::filesystem::perms::owner_all);
    json faults = json::object();
    if (!row.system_directory) faults["GetSystemDirectoryW"] = true;
    f_.write_sim("faults.json", faults);

    json services = json::array();
    json products = json::array();
    if (row.world == World::hidhide_msi || row.world == World::hidhide_two_setups) {
      services.push_back({{"name", "HidHide"}, {"state", "running"}});
      products.push_back({{"code", kRegisteredProduct},
                          {"upgrade_codes", {kHidHideUpgrade}},
                          {"name", "HidHide"}});
    }
    if (row.world == World::hidhide_two_setups) {
      products.push_back({{"code", "{AAAAAAAA-2222-3333-4444-555555555555}"},
                          {"upgrade_codes", {kHidHideUpgrade}},
                          {"name", "HidHide"}});
    }
    f_.write_sim("services.json", {{"services", services}});
    f_.write_sim("installer-products.json", {{"products", products}});
    if (row.world != World::hidhide_msi && row.world != World::hidhide_two_setups) {
      std::filesystem::remove(f_.sim_dir() / "hidhide.json");
    }
    context().hidmaestro_driver_state = [row] {
      return row.world == World::hidmaestro ? ComponentState{"running", std::nullopt}
                                            : ComponentState{"missing", std::nullopt};
    };
    if (row.record) components::testing::write_file(f_.data_dir() / "hidhide-session.json", "{}");

    if (row.engine == Engine::serving) script("serve\n");
    if (row.engine == Engine::refusing) {
      script(std::string("read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":false,\"error\":\"") +
             kRefusal + "\"}\nlisten\n");
    }
    if (row.engine != Engine::none) {
      ASSERT_TRUE(client_->start());
    }
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.status.state = row.state;
      s.status.visibility.requested = row.requested;
      s.status.visibility.active = row.active;
      s.status.visibility.error = row.hiding_error;
      s.status.ui_navigation = row.navigation;
      s.engine_ready = row.ready;
    });
  }

  app::testing::FakeShell shell_{platform::ShellSpec{}};
};

const std::string kMsiRemoval = std::string("msiexec.exe /x ") + kProduct + " /norestart (open)";
const std::string kHidHideSetup = "HidHide_1.5.230_x64.exe (runas)";

std::string exit_code_text(std::uint32_t code, const char* hex) {
  return error("Driver installer exited with code " + std::to_string(code) + " (0x" + hex +
               "). Check the installer message and try again.");
}

TEST(ComponentInstallation, DecisionTable) {
  const Uninstall hidhide_direct{ComponentKind::hidhide, UninstallMethod::direct};
  const Uninstall hidhide_windows{ComponentKind::hidhide, UninstallMethod::windows};
  const Row rows[] = {
      // Installation.
      {.what = "install while mapping, whatever the kind",
       .command = Install{"bogus"},
       .state = "running",
       .reply = error(kStopBeforeInstall)},
      {.what = "install an unknown kind",
       .command = Install{"bogus"},
       .reply = error("Unknown driver installer")},
      {.what = "install a missing driver",
       .command = Install{"hidhide"},
       .reply = installer(false, false, 0),
       .started = {kHidHideSetup}},
      {.what = "install while observing",
       .command = Install{"vigem"},
       .state = "observing",
       .reply = error(kStopBeforeInstall)},

      // Removal: the guards.
      {.what = "remove while mapping",
       .command = hidhide_direct,
       .world = World::hidhide_msi,
       .state = "capturing",
       .reply = error(kStopBeforeUninstall)},
      {.what = "an installer product removed through the apps settings",
       .command = hidhide_windows,
       .world = World::hidhide_msi,
       .reply = error(kInstallStateChanged)},
      {.what = "only the apps settings can, removed directly",
       .command = hidhide_direct,
       .world = World::hidhide_two_setups,
       .reply = error(kInstallStateChanged)},
      {.what = "nothing to remove",
       .command = Uninstall{ComponentKind::vigem, UninstallMethod::direct},
       .reply = error(kInstallStateChanged)},
      {.what = "HidHide while the engine's hiding is requested",
       .command = hidhide_direct,
       .world = World::hidhide_msi,
       .requested = true,
       .reply = error(kStopBeforeUninstall)},

      // Removal: HidHide's hidden controllers first.
      {.what = "no hiding and no record: the engine is not asked",
       .command = hidhide_direct,
       .world = World::hidhide_msi,
       .reply = installer(false, false, 0),
       .started = {kMsiRemoval}},
      {.what = "active hiding is given back first",
       .command = hidhide_direct,
       .world = World::hidhide_msi,
       .active = true,
       .reply = installer(false, false, 0),
       .requests = {"recover_visibility"},
       .started = {kMsiRemoval}},
      {.what = "a record left behind is given back first",
       .command = hidhide_direct,
       .world = World::hidhide_msi,
       .record = true,
       .reply = installer(false, false, 0),
       .requests = {"recover_visibility"},
       .started = {kMsiRemoval}},
      {.what = "a record and no engine to give it back",
       .command = hidhide_direct,
       .world = World::hidhide_msi,
       .engine = Engine::none,
       .record = true,
       .reply = error(std::string(engine_client::kRestoreVisibilityPrefix) +
                      engine_client::kEngineNotStarted)},
      {.what = "the engine refuses to give them back",
       .command = hidhide_direct,
       .world = World::hidhide_msi,
       .engine = Engine::refusing,
       .active = true,
       .reply = error(std::string(engine_client::kRestoreVisibilityPrefix) + kRefusal),
       .requests = {"recover_visibility"}},

      // Removal: the routes.
      {.what = "the apps settings answer at once",
       .command = hidhide_windows,
       .world = World::hidhide_two_setups,
       .reply = installer(false, false, 0),
       .opened_settings = true},
      {.what = "no system directory",
       .command = hidhide_direct,
       .world = World::hidhide_msi,
       .system_directory = false,
       .reply = error(kSystemDirectoryUnavailable)},
      {.what = "HIDMaestro by its helper",
       .command = Uninstall{ComponentKind::hidmaestro, UninstallMethod::direct},
       .world = World::hidmaestro,
       .reply = installer(false, false, 0)},
      {.what = "HIDMaestro's prompt declined",
       .command = Uninstall{ComponentKind::hidmaestro, UninstallMethod::direct},
       .world = World::hidmaestro,
       .helper_error = "HIDMaestro 卸载失败：已取消 Windows 管理员授权",
       .reply = installer(true, false, 1223)},
      {.what = "HIDMaestro's helper failing",
       .command = Uninstall{ComponentKind::hidmaestro, UninstallMethod::direct},
       .world = World::hidmaestro,
       .helper_error = "Invalid driver maintenance reply",
       .reply = error("Invalid driver maintenance reply")},
      {.what = "HIDMaestro through the apps settings",
       .command = Uninstall{ComponentKind::hidmaestro, UninstallMethod::windows},
       .world = World::hidmaestro,
       .reply = error(kInstallStateChanged)},

      // Repair.
      {.what = "repair while mapping",
       .command = Repair{},
       .world = World::hidhide_msi,
       .state = "running",
       .reply = error(kStopBeforeRepair)},
      {.what = "repair while hiding is requested",
       .command = Repair{},
       .world = World::hidhide_msi,
       .requested = true,
       .reply = error(kStopBeforeRepair)},
      {.what = "HidHide missing, its installation cancelled",
       .command = Repair{},
       .exit_code = 1602,
       .reply = repaired(kRepairCancelled),
       .started = {kHidHideSetup}},
      {.what = "HidHide missing, installed, Windows must restart",
       .command = Repair{},
       .exit_code = 3010,
       .reply = repaired(kRepairNeedsRestart, true),
       .started = {kHidHideSetup}},
      {.what = "installed but still not detected",
       .command = Repair{},
       .reply = error(kHidHideNotReady),
       .started = {kHidHideSetup}},
      {.what = "ready: only a rescan",
       .command = Repair{},
       .world = World::hidhide_msi,
       .reply = repaired(kRepairReady),
       .requests = {"scan"}},
      {.what = "ready, the gamepad interface shown: no rescan",
       .command = Repair{},
       .world = World::hidhide_msi,
       .navigation = true,
       .reply = repaired(kRepairReady)},
      {.what = "ready, the engine not ready: no rescan",
       .command = Repair{},
       .world = World::hidhide_msi,
       .ready = false,
       .reply = repaired(kRepairReady)},
      {.what = "active hiding given back",
       .command = Repair{},
       .world = World::hidhide_msi,
       .active = true,
       .reply = repaired(kRepairRecovered),
       .requests = {"recover_visibility", "scan"}},
      {.what = "a hiding error needs recovery too",
       .command = Repair{},
       .world = World::hidhide_msi,
       .hiding_error = "lost",
       .reply = repaired(kRepairReady),
       .requests = {"recover_visibility", "scan"}},
      {.what = "a record and an engine not ready",
       .command = Repair{},
       .world = World::hidhide_msi,
       .ready = false,
       .record = true,
       .reply = error(kRestartEngineFirst)},
      {.what = "a record the engine leaves behind",
       .command = Repair{},
       .world = World::hidhide_msi,
       .record = true,
       .reply = error(kRecoveryIncomplete),
       .requests = {"recover_visibility"}},
      {.what = "the rescan refused",
       .command = Repair{},
       .world = World::hidhide_msi,
       .engine = Engine::refusing,
       .reply = error(std::string(engine_client::kHidHideRedetectPrefix) + kRefusal),
       .requests = {"scan"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Decision d;
    EXPECT_EQ(d.run(row), row.reply);
    EXPECT_EQ(d.request_types(), row.requests);
    EXPECT_EQ(d.started(), row.started);
    EXPECT_EQ(d.opened_settings(), row.opened_settings);
  }
}

TEST(ComponentInstallation, MsiexecExitCodes) {
  const struct {
    std::uint32_t code;
    std::string reply;
  } rows[] = {
      {0, installer(false, false, 0)},
      {1223, installer(true, false, 1223)},
      {1602, installer(true, false, 1602)},
      {0x80070642, installer(true, false, 2147944002u)},
      {1641, installer(false, true, 1641)},
      {3010, installer(false, true, 3010)},
      {1603, exit_code_text(1603, "00000643")},
      // The installers' own codes for usbip-win2 mean nothing to msiexec.exe.
      {5, exit_code_text(5, "00000005")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    Decision d;
    const Row row{.what = "",
                  .command = Uninstall{ComponentKind::hidhide, UninstallMethod::direct},
                  .world = World::hidhide_msi,
                  .exit_code = r.code};
    EXPECT_EQ(d.run(row), r.reply);
    EXPECT_EQ(d.started(), std::vector<std::string>{kMsiRemoval});
  }
}

}  // namespace
}  // namespace pivora::desktop::commands
