// The component status query and the HidHide quick controls over the platform stand-ins, the
// HidHide client stand-in and the fake engine.
#include "desktop/commands/component_commands.h"

#include "desktop/commands/component_test_support.h"
#include "desktop/components/inventory.h"

namespace pivora::desktop::commands {
namespace {

using Args = std::vector<std::string>;
using testing::kOtherPad;
using testing::kPad;
using testing::kPadBase;
using testing::kPadXusb;

class ComponentAction : public testing::ComponentCommandsFixture {
 protected:
  std::expected<ComponentStatus, std::string> act(std::string_view action,
                                                  std::string_view device = kPad,
                                                  bool xinput = false) {
    return component_action(context(), state(), action, device, xinput);
  }
  std::string nt_engine() const { return "\\Device" + engine_path_; }
};

TEST_F(ComponentAction, HideRegistersTheEngineAndHidesTheControllerInOneRun) {
  const auto status = act("hide", kPad, true);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(changes(),
            (std::vector<Args>{{"--app-reg", engine_path_, "--dev-hide", kPad, "--dev-hide",
                                kPadXusb, "--dev-hide", kPadBase, "--cloak-on"}}));
  const auto rules = this->rules();
  EXPECT_EQ(rules.apps, Args{engine_path_});
  EXPECT_EQ(rules.added_devices, (Args{kPad, kPadXusb, kPadBase}));
  EXPECT_EQ(rules.groups, (TextListMap{{kPad, {kPad, kPadXusb, kPadBase}}}));
  EXPECT_EQ(blocked(), (Args{kPad, kPadXusb, kPadBase}));
  EXPECT_TRUE(hidhide()["active"].get<bool>());
  EXPECT_EQ(status->managed_count, 3u);

  // Without the companion only the function's own path; a base container off USB never counts.
  forget_runs();
  ASSERT_TRUE(act("hide", kOtherPad, false));
  EXPECT_EQ(
      changes(),
      (std::vector<Args>{{"--app-reg", engine_path_, "--dev-hide", kOtherPad, "--cloak-on"}}));
  EXPECT_EQ(this->rules().apps, Args{engine_path_});  // recorded once
}

TEST_F(ComponentAction, AllowPassesTheEngineEvenWhenListedButRecordsOnlyWhatItAdded) {
  f_.write_hidhide(false, false, {kPad}, {nt_engine()});
  ASSERT_TRUE(act("allow", "ignored", true));
  EXPECT_EQ(changes(), (std::vector<Args>{{"--app-reg", engine_path_}}));
  EXPECT_TRUE(rules().apps.empty());

  // A path HidHide already blocks joins the controller's group, not the added devices, so a
  // later restore leaves it hidden.
  ASSERT_TRUE(act("hide", kPad));
  EXPECT_EQ(rules().groups, (TextListMap{{kPad, {kPad}}}));
  EXPECT_TRUE(rules().added_devices.empty());
  forget_runs();
  ASSERT_TRUE(act("restore"));
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(blocked(), Args{kPad});
  EXPECT_TRUE(rules().groups.empty());
}

TEST_F(ComponentAction, TheRulesAreWrittenBeforeTheClientRuns) {
  interpose_client("kill");
  const auto killed = act("hide", kPad, true);
  ASSERT_FALSE(killed);
  EXPECT_NE(killed.error().find("HidHide CLI failed (137)"), std::string::npos) << killed.error();
  EXPECT_TRUE(blocked().empty());
  const auto kept = rules();
  EXPECT_EQ(kept.apps, Args{engine_path_});
  EXPECT_EQ(kept.added_devices, (Args{kPad, kPadXusb, kPadBase}));
  EXPECT_EQ(kept.groups.size(), 1u);

  // What the interrupted run recorded is what a restore gives back.
  std::filesystem::rename(cli_.parent_path() / "real-cli", cli_);
  forget_runs();
  ASSERT_TRUE(act("restore"));
  EXPECT_EQ(changes(), (std::vector<Args>{{"--dev-unhide", kPad, "--dev-unhide", kPadXusb,
                                           "--dev-unhide", kPadBase}}));
  EXPECT_TRUE(rules().groups.empty());
  EXPECT_TRUE(rules().added_devices.empty());
  EXPECT_EQ(rules().apps, Args{engine_path_});  // the engine's registration stays
}

TEST_F(ComponentAction, WhatHidHideDoesNotConfirmIsAFailure) {
  interpose_client("ignore");
  EXPECT_EQ(act("allow").error(), kEngineAccessUnconfirmed);
  EXPECT_EQ(act("hide").error(), kEngineAccessUnconfirmed);
  // The entries stay recorded for a restore.
  EXPECT_EQ(rules().added_devices, Args{kPad});

  f_.write_hidhide(false, false, {}, {nt_engine()});
  EXPECT_EQ(act("hide").error(), kHideUnconfirmed);
  f_.write_hidhide(true, false, {}, {nt_engine()});
  EXPECT_EQ(act("hide").error(), kHideUnconfirmed);

  f_.write_hidhide(true, false, {kPad}, {nt_engine()});
  const std::string before = components::testing::read_file(rules_file());
  EXPECT_EQ(act("show").error(), kRestoreUnconfirmed);
  EXPECT_EQ(act("restore").error(), kRestoreUnconfirmed);
  EXPECT_EQ(components::testing::read_file(rules_file()), before);
}

TEST_F(ComponentAction, RefusalsBeforeHidHideChanges) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* action;
    const char* device;
    bool xinput;
    std::string error;
  };
  const Case cases[] = {
      {"an action in another letter case", [] {}, "Hide", kPad, false, kUnknownControlAction},
      {"an unknown action", [] {}, "unhide", kPad, false, kUnknownControlAction},
      {"an inverted application list", [&] { f_.write_hidhide(false, true, {}, {}); }, "allow",
       kPad, false, kInverseApplicationList},
      {"a controller no longer there", [] {}, "hide", "HID\\GONE\\1", false,
       components::kControllerGone},
      {"no XInput companion", [] {}, "hide", kOtherPad, true, components::kNoCompanion},
      {"the engine program missing",
       [&] { std::filesystem::remove(context().engine_executable().value()); }, "allow", kPad,
       false, kEngineFileMissing},
      {"no client installed", [&] { f_.environment().erase("ProgramW6432"); }, "show", kPad, false,
       kInstallHidHideFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f_.write_hidhide(false, false, {}, {});
    c.arrange();
    forget_runs();
    EXPECT_EQ(act(c.action, c.device, c.xinput).error(), c.error);
    EXPECT_TRUE(changes().empty());
    EXPECT_FALSE(std::filesystem::exists(rules_file()));
  }
}

TEST_F(ComponentAction, TheEnginesHidingKeepsTheRulesAsTheyAre) {
  const struct {
    const char* state;
    bool requested;
    bool active;
    const char* action;
    bool refused;
  } cases[] = {
      {"running", true, false, "restore", true}, {"idle", true, false, "allow", true},
      {"idle", false, true, "show", true},       {"idle", false, true, "hide", true},
      {"idle", false, true, "restore", false},   {"observing", false, false, "restore", true},
      {"running", false, false, "allow", false}, {"navigating", false, false, "restore", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.action);
    engine_status(c.state, c.requested, c.active);
    const auto result = act(c.action);
    if (c.refused) {
      EXPECT_EQ(result.error(), kStopMappingBeforeRules);
    } else {
      EXPECT_TRUE(result) << result.error();
    }
  }
}

TEST_F(ComponentAction, ShowGivesBackOnlyPathsNoOtherControllerNeeds) {
  put_rules({{{kPad, {kPad, kPadBase}}, {kOtherPad, {kOtherPad, kPadBase}}},
             {},
             {kPad, kPadBase, kOtherPad}});
  f_.write_hidhide(true, false, {kPad, kPadBase, kOtherPad}, {});
  ASSERT_TRUE(act("show", "hid\\vid_054c&pid_0ce6&mi_03\\7&1"));
  EXPECT_EQ(changes(), (std::vector<Args>{{"--dev-unhide", kPad}}));
  EXPECT_EQ(blocked(), (Args{kPadBase, kOtherPad}));
  EXPECT_EQ(rules().groups, (TextListMap{{kOtherPad, {kOtherPad, kPadBase}}}));
  EXPECT_EQ(rules().added_devices, (Args{kPadBase, kOtherPad}));

  // A controller without a group: no change, one more read, the rules written unchanged.
  const auto before = rules();
  std::filesystem::remove(rules_file());
  put_rules(before);
  forget_runs();
  ASSERT_TRUE(act("show", kPad));
  EXPECT_EQ(cli_runs().size(), 2u);
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(rules(), before);
}

TEST_F(ComponentAction, RestoreAsksTheRunningEngineFirst) {
  script("serve\n");
  ASSERT_TRUE(client_->start());
  // Nothing recorded: no client run at all, a status after the engine's recovery.
  const auto status = act("restore");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(cli_runs().empty());
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_NE(requests()[0].find(R"("type":"recover_visibility")"), std::string::npos);
  EXPECT_TRUE(status->supported);
}

TEST_F(ComponentAction, AFailedRecoveryEndsTheRestoreUntouched) {
  script(
      "read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":false,\"error\":\"恢复失败\"}\nlisten\n");
  ASSERT_TRUE(client_->start());
  put_rules({{{kPad, {kPad}}}, {}, {kPad}});
  f_.write_hidhide(true, false, {kPad}, {});
  EXPECT_EQ(act("restore").error(), "恢复失败");
  EXPECT_TRUE(cli_runs().empty());
  EXPECT_EQ(blocked(), Args{kPad});
  EXPECT_EQ(rules().added_devices, Args{kPad});
}

TEST_F(ComponentAction, WithoutAnEngineProcessRestoreStillGivesBackTheDesktopsRules) {
  put_rules({{{kPad, {kPad}}}, {}, {kPad, kOtherPad}});
  f_.write_hidhide(true, false, {kPad, kOtherPad}, {});
  const auto status = act("restore");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(changes(), (std::vector<Args>{{"--dev-unhide", kPad, "--dev-unhide", kOtherPad}}));
  EXPECT_TRUE(blocked().empty());
  EXPECT_EQ(rules(), components::RecoveryRules{});
  EXPECT_TRUE(hidhide()["active"].get<bool>());  // cloaking stays as it was
}

TEST_F(ComponentAction, TheStatusQueryCarriesTheEnginesHiding) {
  engine_status("running", true, false);
  const auto status = component_status(context(), state());
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->hidhide_session);
  EXPECT_EQ(status->hidhide.status, "pending");
  EXPECT_TRUE(status->cli_available);
}

}  // namespace
}  // namespace pivora::desktop::commands
