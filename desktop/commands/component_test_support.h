#pragma once

// What the component bodies' tests share: a component context over the platform stand-ins in a
// scratch data directory (HidHide's client stand-in installed, a game-controller inventory) and
// an application state over the same data directory, with an engine client on the fake engine
// whose snapshot the test sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app/app_state.h"
#include "desktop/components/recovery_rules.h"
#include "desktop/components/testing/component_fixture.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "platform/testing/runtime_dir.h"

namespace pivora::desktop::commands::testing {

inline constexpr char kPad[] = "HID\\VID_054C&PID_0CE6&MI_03\\7&1";
inline constexpr char kPadXusb[] = "HID\\VID_054C&PID_0CE6&IG_00\\8&1";
inline constexpr char kPadBase[] = "USB\\VID_054C&PID_0CE6\\5&2";
inline constexpr char kOtherPad[] = "HID\\VID_045E&PID_0B13\\9&1";

inline nlohmann::json inventory() {
  return nlohmann::json::parse(R"([
  {"friendlyName": "DualSense", "devices": [
    {"present": true, "gamingDevice": true, "description": "HID game controller",
     "product": "DualSense", "deviceInstancePath": "HID\\VID_054C&PID_0CE6&MI_03\\7&1",
     "xusbDeviceInstancePath": "HID\\VID_054C&PID_0CE6&IG_00\\8&1",
     "baseContainerDeviceInstancePath": "USB\\VID_054C&PID_0CE6\\5&2",
     "baseContainerDeviceCount": 4}]},
  {"friendlyName": "Xbox pad", "devices": [
    {"present": true, "gamingDevice": true, "description": "HID game controller",
     "product": "", "deviceInstancePath": "HID\\VID_045E&PID_0B13\\9&1",
     "baseContainerDeviceInstancePath": "BTHLE\\DEV_1\\1",
     "baseContainerDeviceCount": 1}]}])");
}

class ComponentCommandsFixture : public engine_client::testing::EngineFixture {
 protected:
  ComponentCommandsFixture() : f_("component_commands"), runtime_(f_.data_dir()) {
    make_client();
    state_.emplace(client_, store::Store(f_.data_dir()), std::vector<std::string>{}, Settings{});
    cli_ = f_.install_cli();
    f_.write_hidhide(false, false, {}, {});
    f_.write_sim("hidhide-cli.json", {{"inventory", inventory()}});
    engine_path_ = std::filesystem::canonical(f_.context().engine_executable().value()).string();
    std::replace(engine_path_.begin(), engine_path_.end(), '/', '\\');
  }

  const app::AppState& state() const { return *state_; }
  components::ComponentContext& context() { return f_.context(); }

  // Every run of HidHide's client, by its arguments; `changes` leaves out the state queries.
  std::vector<std::vector<std::string>> cli_runs() const {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(f_.sim_dir() / "hidhide-cli-log.jsonl");
    for (std::string line; std::getline(in, line);) {
      runs.push_back(nlohmann::json::parse(line)["arguments"].get<std::vector<std::string>>());
    }
    return runs;
  }
  std::vector<std::vector<std::string>> changes() const {
    auto runs = cli_runs();
    std::erase_if(runs, [](const auto& run) { return !run.empty() && run[0] == "--cloak-state"; });
    return runs;
  }
  void forget_runs() { std::filesystem::remove(f_.sim_dir() / "hidhide-cli-log.jsonl"); }

  std::filesystem::path rules_file() const {
    return f_.data_dir() / components::kRecoveryRulesFile;
  }
  components::RecoveryRules rules() { return components::read_recovery_rules(context()).value(); }
  void put_rules(const components::RecoveryRules& rules) {
    ASSERT_TRUE(components::write_recovery_rules(context(), rules));
  }
  nlohmann::json hidhide() { return f_.read_sim("hidhide.json"); }
  std::vector<std::string> blocked() {
    return hidhide()["hidden_devices"].get<std::vector<std::string>>();
  }

  // Puts a shell in front of the client stand-in: "kill" ends the client by a signal on any run
  // that changes HidHide, "ignore" answers such runs with success and changes nothing.
  void interpose_client(const std::string& mode) {
    const auto real = cli_.parent_path() / "real-cli";
    if (!std::filesystem::exists(real)) std::filesystem::rename(cli_, real);
    const std::string on_change = mode == "kill" ? "kill -9 $$" : "exit 0";
    components::testing::write_file(
        cli_,
        "#!/bin/sh\n"
        "case \" $* \" in\n"
        "  *\" --app-reg \"*|*\" --dev-hide \"*|*\" --dev-unhide \"*) " +
            on_change +
            " ;;\n"
            "esac\n"
            "exec \"$(dirname \"$0\")/real-cli\" \"$@\"\n");
    std::filesystem::permissions(cli_, std::filesystem::perms::owner_all);
  }

  void engine_status(const std::string& state, bool requested = false, bool active = false) {
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.status.state = state;
      s.status.visibility.requested = requested;
      s.status.visibility.active = active;
    });
  }
  std::vector<std::string> requests() const { return recorded("requests.log"); }

  components::testing::ComponentFixture f_;
  platform::testing::RuntimeDir runtime_;
  std::optional<app::AppState> state_;
  std::filesystem::path cli_;
  std::string engine_path_;
};

}  // namespace pivora::desktop::commands::testing
