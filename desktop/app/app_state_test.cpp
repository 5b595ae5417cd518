// The application state's operations over a store in a scratch folder and an engine client on
// the fake engine.
#include "desktop/app/app_state.h"

#include <gtest/gtest.h>

#include "desktop/app/engine_host.h"
#include "desktop/app/testing/fake_shell.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "desktop/store/profile_store.h"
#include "desktop/store/settings_store.h"
#include "desktop/store/test_support.h"
#include "platform/testing/fake_clock.h"

namespace pivora::desktop::app {
namespace {

using namespace std::chrono_literals;
using store::testing::FailingFiles;
using store::testing::profile_text;
using store::testing::put;

// Built outside the fixture so that the plain TEST on serialization can use it too; the rest of
// the profile keeps its defaults.
ProfileEntry named_entry(const std::string& id, const std::string& name) {
  ProfileEntry e{id, {}};
  e.profile.name = name;
  return e;
}

// Stands in for the hooks of the program: each notice is noted down instead of shown, and the test
// chooses what the call reports back.
class NoticeRecorder final : public AppHooks {
 public:
  std::optional<std::string> show_configuration_notice(const AppState&, const std::string& name,
                                                       const Settings& settings) override {
    // Joining both values lets a single string comparison check the name and the settings that
    // were passed, as in "体感|gyro".
    shown.push_back(name + "|" + settings.selected_profile);
    return failure;
  }
  std::vector<std::string> shown;
  // Empty reports success. A text set here is returned by each later call, which still records its
  // notice first.
  std::optional<std::string> failure;
};

// The files and hooks are shared with the state under test, so a test can switch on a failure or
// read the notices after the state has been built.
class AppStateTest : public engine_client::testing::EngineFixture {
 protected:
  // Creates the client first, because the state takes client_. The settings exist only in memory:
  // no settings file is written until an operation saves one.
  AppState make_state(engine_client::Timing timing = {}) {
    make_client(timing, &clock_);
    Settings settings;
    // The settings start with this one game, so the selection test can see its last_profile move
    // to b.
    settings.games.push_back(Game{"g1", "Game", {"a", "b"}, "a", std::nullopt, false, {}});
    return AppState(client_, store::Store(data(), files_), {"warning"}, settings, hooks_);
  }
  void put_profile(const std::string& id, const std::string& name) {
    put(data() / "profiles" / (id + ".toml"), profile_text(name));
  }
  ProfileEntry entry(const std::string& id, const std::string& name) {
    return named_entry(id, name);
  }
  // Writes the status straight into the client's snapshot, so a test decides which profile counts
  // as running whatever the scripted engine does.
  void engine_runs(std::optional<std::string> profile, std::string state = "running") {
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.status.state = state;
      s.status.profile_id = profile;
    });
  }

  platform::testing::FakeClock clock_;
  std::shared_ptr<FailingFiles> files_ = std::make_shared<FailingFiles>();
  std::shared_ptr<NoticeRecorder> hooks_ = std::make_shared<NoticeRecorder>();
};

// Tests that register a clone with the shell and then change the original rely on this sharing: a
// change made through either copy must be visible through the other.
TEST_F(AppStateTest, CopiesShareEveryCell) {
  AppState state = make_state();
  AppState copy = state.clone();
  ++*copy.ui_revision;
  {
    std::lock_guard hold(copy.return_profile->lock);
    copy.return_profile->value = "x";
  }
  EXPECT_EQ(state.ui_revision->load(), 1u);
  EXPECT_EQ(state.return_profile->value, "x");
  // A mutex cannot be compared by value, so this checks that both copies refer to the same lock,
  // not merely to similar ones.
  EXPECT_EQ(copy.control_lock, state.control_lock);
  EXPECT_EQ(copy.engine, state.engine);
  EXPECT_EQ(copy.warnings, std::vector<std::string>{"warning"});
}

// Traced from zero: arming at 0 s and 2 s moves the deadline to 5 s, then 7 s, with one revision.
// Disarming at 3 s gives 2, and arming there gives 3 with a deadline of 8 s. At 9 s the window has
// already run out, so disarming adds nothing; arming gives 4 and a deadline of 14 s. Arming at
// exactly 14 s gives 5, so a window counts as closed at its deadline.
TEST_F(AppStateTest, ShortcutCaptureCountsOnlyChangesOfWhetherItIsOpen) {
  AppState state = make_state();
  struct Step {
    const char* what;
    std::chrono::seconds advance;
    bool active;
    std::uint64_t revision;  // after the step
  };
  // The steps build on one another through the same state and clock, so inserting or reordering
  // one changes the revisions expected after it.
  const Step steps[] = {
      {"arming", 0s, true, 1},
      {"arming again within 5 s", 2s, true, 1},
      {"disarming while open", 1s, false, 2},
      {"arming again", 0s, true, 3},
      {"disarming after the window ran out", 6s, false, 3},
      {"arming after it ran out", 0s, true, 4},
      {"arming when the renewed window ran out", 5s, true, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The clock moves before the call, so the deadline checked below is counted from the moment of
    // arming.
    clock_.t += step.advance;
    ASSERT_TRUE(state.arm_shortcut_capture(step.active));
    EXPECT_EQ(state.ui_revision->load(), step.revision);
    EXPECT_EQ(state.capture_deadline->value,
              step.active ? std::optional(clock_.t + 5s) : std::nullopt);
  }
}

// Three calls in a row: a profile without a device, a device without a profile, and a save that
// fails. An argument left out keeps its stored value, and each call moves the revision by one.
TEST_F(AppStateTest, RememberingASelectionSavesItAndForgetsTheReturnProfile) {
  put_profile("a", "A");
  put_profile("b", "B");
  AppState state = make_state();
  state.return_profile->value = "old";
  state.settings->value.device_path = "pad-1";

  auto saved = state.remember_selection("b", std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->selected_profile, "b");
  EXPECT_EQ(saved->games[0].last_profile, "b");
  EXPECT_EQ(saved->device_path, "pad-1");  // no device given: the stored one stays
  EXPECT_EQ(state.return_profile->value, std::nullopt);
  EXPECT_EQ(state.ui_revision->load(), 1u);
  EXPECT_EQ(state.settings_copy(), *saved);
  // Read back from disk to show that the returned settings, the ones in memory and the file all
  // agree.
  const auto reread = store::load_settings(state.store);
  ASSERT_TRUE(reread) << reread.error().render();
  EXPECT_EQ(*reread, *saved);

  // The opposite case: without a profile the selection stays at b and only the device changes.
  saved = state.remember_selection(std::nullopt, "pad-2");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->selected_profile, "b");
  EXPECT_EQ(saved->device_path, "pad-2");

  // A failed save changes nothing in memory, but the return profile and the revision have moved.
  state.return_profile->value = "old";
  const Settings before = state.settings_copy();
  // Both switches are set so that the save can get through neither by replacing the file nor by
  // writing it.
  files_->fail_replace = true;
  files_->fail_write = [](const auto&) { return true; };
  saved = state.remember_selection("a", "pad-3");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("injected failure"), std::string::npos) << saved.error();
  EXPECT_EQ(state.settings_copy(), before);
  EXPECT_EQ(state.return_profile->value, std::nullopt);
  // Two successful calls and the failed one: the front end is told to redraw even when nothing was
  // saved.
  EXPECT_EQ(state.ui_revision->load(), 3u);
}

// The refusal depends on the client's snapshot alone, so no engine is started here. When both
// activities are open, the capture is checked first and gives the text.
TEST_F(AppStateTest, SavingIsRefusedDuringCaptureOrMeasurement) {
  AppState state = make_state();
  struct Case {
    const char* what;
    bool capture;
    bool measuring;
    const char* refusal;
  };
  const Case cases[] = {
      {"binding capture", true, false, kFinishCaptureFirst},
      {"turn measurement", false, true, kFinishMeasurementFirst},
      {"both: the capture is named", true, true, kFinishCaptureFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both fields are set in each round, so nothing carries over from the case before.
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.status.binding_capture = c.capture;
      s.status.motion.measuring = c.measuring ? std::optional<std::string>("turn") : std::nullopt;
    });
    auto saved = state.save_profile_checked(entry("a", "A"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.refusal);
    // The check has to come before the write: a refused save leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(data() / "profiles" / "a.toml"));
  }
}

// A save is followed by an apply request only if the engine is running and the saved id is the one
// it runs. The reply's applied flag tells the two outcomes apart.
TEST_F(AppStateTest, SavingTheRunningProfileAppliesItAgain) {
  // No profile is put on disk beforehand, so the folder the save writes into is created here.
  std::filesystem::create_directories(data() / "profiles");
  script("serve\n");
  AppState state = make_state();
  ASSERT_TRUE(client_->start());

  engine_runs("a");
  auto saved = state.save_profile_checked(entry("a", "Running"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (SaveProfileReply{entry("a", "Running"), true, std::nullopt}));
  // The fake engine writes this log on its side of the connection, so the test polls for the entry
  // instead of expecting it at once.
  EXPECT_TRUE(platform::testing::eventually([&] { return recorded("requests.log").size() == 1; }));
  const auto request = recorded("requests.log").at(0);
  EXPECT_NE(request.find(R"("type":"apply")"), std::string::npos) << request;
  EXPECT_NE(request.find(R"("profile_id":"a")"), std::string::npos) << request;
  EXPECT_NE(request.find((data() / "profiles" / "a.toml").string()), std::string::npos);

  // Another profile, or an engine that maps nothing: saved, not applied, no warning.
  saved = state.save_profile_checked(entry("b", "Other"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (SaveProfileReply{entry("b", "Other"), false, std::nullopt}));
  // The id still matches but the state is idle, which shows that the id alone does not trigger an
  // apply.
  engine_runs("a", "idle");
  saved = state.save_profile_checked(entry("a", "Idle"));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->applied);
  // Still the one request from the first save, so neither of the later saves reached the engine.
  EXPECT_EQ(recorded("requests.log").size(), 1u);
}

// The file is already written when the engine refuses, so the call succeeds and carries the
// engine's text as its warning. Reporting an error instead would suggest that the edit was lost.
TEST_F(AppStateTest, AFailedReapplyIsTheWarningOfASuccessfulSave) {
  std::filesystem::create_directories(data() / "profiles");
  // This engine answers the request with ok false and an error text, where the "serve" script of
  // the other tests accepts it.
  script(
      "read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":false,\"error\":\"配置无效\"}\nlisten\n");
  AppState state = make_state();
  ASSERT_TRUE(client_->start());
  engine_runs("a");
  auto saved = state.save_profile_checked(entry("a", "A"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (SaveProfileReply{entry("a", "A"), false, "配置无效"}));
  EXPECT_TRUE(std::filesystem::exists(data() / "profiles" / "a.toml"));
}

// Covers the failures first, then both kinds of request. The final count of two also shows that
// none of the three failed calls sent anything.
TEST_F(AppStateTest, ApplyingSendsTheStoredProfileAndPassesFailuresOn) {
  put_profile("a", "A");
  script("serve\n");
  AppState state = make_state();
  // Nothing to send before the engine runs; no profile file; an id that cannot be a file.
  EXPECT_EQ(state.apply_profile("a").error(), engine_client::kEngineNotStarted);
  ASSERT_TRUE(client_->start());
  EXPECT_FALSE(state.apply_profile("missing"));
  // The id becomes part of a file name under the profiles folder, and "../x" would lead out of it,
  // so it is refused before any lookup.
  EXPECT_EQ(state.apply_cursor_profile("../x").error(), "Invalid profile ID");

  ASSERT_TRUE(state.apply_profile("a"));
  ASSERT_TRUE(state.apply_cursor_profile("a"));
  const auto requests = recorded("requests.log");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find(R"("type":"apply")"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find(R"("type":"apply_cursor")"), std::string::npos) << requests[1];
  // The cursor request carries the profile's own content, here its name, whereas an ordinary apply
  // names the profile file by its path.
  EXPECT_NE(requests[1].find(R"("name":"A")"), std::string::npos) << requests[1];
  // Applying changes neither the selection nor the settings file.
  EXPECT_EQ(state.settings_copy().selected_profile, "gyro");
  EXPECT_FALSE(std::filesystem::exists(data() / "settings.json"));
}

// The notice uses the name stored in the profile, not its id. A profile that cannot be loaded is
// passed over without a notice or a log line.
TEST_F(AppStateTest, AnAppliedProfileIsAnnouncedAndAFailedNoticeIsLogged) {
  put_profile("a", "体感");
  AppState state = make_state();
  state.notify_profile_applied("missing");  // nothing to show
  state.notify_profile_applied("a");
  EXPECT_EQ(hooks_->shown, std::vector<std::string>{"体感|gyro"});
  EXPECT_TRUE(client_->snapshot().logs.empty());
  // The hook's text goes to the engine client's log, since the call itself returns nothing the
  // test could check.
  hooks_->failure = "配置提示暂不可用";
  state.notify_profile_applied("a");
  EXPECT_EQ(client_->snapshot().logs, std::vector<std::string>{"配置提示暂不可用"});
}

// Whole strings are compared, so the order of the fields is fixed as well. An absent warning is
// written as null rather than left out, quotes are escaped and Chinese text stays as it is.
TEST(SaveProfileReply, SerializesEntryAppliedAndWarningInOrder) {
  const ProfileEntry e = named_entry("p1", "N");
  std::string profile;
  e.serialize_json(profile);
  EXPECT_EQ((SaveProfileReply{e, true, std::nullopt}.serialize()),
            "{\"entry\":" + profile + ",\"applied\":true,\"warning\":null}");
  EXPECT_EQ((SaveProfileReply{e, false, "引擎\"x\""}.serialize()),
            "{\"entry\":" + profile + ",\"applied\":false,\"warning\":\"引擎\\\"x\\\"\"}");
}

// The engine's messages reach the settings and the calibration window once the state is
// registered with the shell.
class EngineHostTest : public AppStateTest {
 protected:
  // A window link whose answers the test controls. Its id equals the one used in the matching
  // button calls, and clearing announce makes it act like a window that cannot be notified.
  class Link final : public CalibrationWindowLink {
   public:
    codec::Uuid session() const override { return id; }
    void request_refresh() override { ++refreshes; }
    bool announce_button() override { return announce; }
    codec::Uuid id{{1, 2, 3}};
    int refreshes = 0;
    bool announce = true;
  };

  // Declared before host_, which is constructed from it and keeps a pointer to it.
  testing::FakeShell shell_{platform::ShellSpec{}};
  ShellEngineHost host_{shell_};
};

// Of the codes sent once a link exists, 4 and 0 are queued; 2 belongs to another session and 5
// cannot be announced. Zero is queued like any other code.
TEST_F(EngineHostTest, CalibrationButtonsAndRedrawsReachOnlyTheLinkedSession) {
  host_.calibration_button(codec::Uuid{{1, 2, 3}}, 1);  // no state registered: dropped
  host_.request_window_refresh();
  AppState state = make_state();
  // The shell gets a clone, yet the link set on the original below reaches the host, because both
  // share the calibration window cell.
  shell_.manage(std::make_shared<AppState>(state.clone()));
  host_.calibration_button(codec::Uuid{{1, 2, 3}}, 1);  // no window linked: dropped

  auto link = std::make_shared<Link>();
  state.calibration_window->link = link;
  host_.calibration_button(codec::Uuid{{1, 2, 3}}, 4);
  host_.calibration_button(codec::Uuid{{9}}, 2);  // another session
  host_.calibration_button(codec::Uuid{{1, 2, 3}}, 0);
  link->announce = false;
  host_.calibration_button(codec::Uuid{{1, 2, 3}}, 5);  // the window cannot be told
  host_.request_window_refresh();
  EXPECT_EQ(link->buttons, (std::deque<std::uint8_t>{4, 0}));
  EXPECT_EQ(link->refreshes, 1);

  // After detaching, the link is still set and the state still registered, but the count stays at
  // 1 and the event is not emitted.
  host_.detach();
  host_.request_window_refresh();
  host_.emit("engine-status", "{}");
  EXPECT_EQ(link->refreshes, 1);
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(EngineHostTest, ACalibrationIsStoredUnderItsDeviceAndSaved) {
  protocol::CalibrationEvent c{"pad-1", {0.01f, 0.02f, 0.03f}, {}};
  // The result is empty here just as after a successful save, so a caller cannot tell the two
  // apart from it.
  EXPECT_EQ(host_.store_calibration(c), std::nullopt);  // no state: nothing stored
  AppState state = make_state();
  shell_.manage(std::make_shared<AppState>(state.clone()));
  // An older value for the same device shows that a new calibration replaces it instead of being
  // ignored.
  state.settings->value.calibrations["pad-1"] = {0.1f, 0.1f, 0.1f};
  EXPECT_EQ(host_.store_calibration(c), std::nullopt);
  const auto saved = store::load_settings(state.store).value();
  EXPECT_EQ(saved.calibrations.at("pad-1"), c.bias);
  EXPECT_EQ(saved.motion_calibrations.at("pad-1"), c.sensor);

  // A failed save keeps the calibration in memory and reports the save's text.
  files_->fail_write = [](const auto&) { return true; };
  files_->fail_replace = true;
  // A new device path, so finding it in memory afterwards can only come from the call whose save
  // failed.
  c.device_path = "pad-2";
  const auto failed = host_.store_calibration(c);
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->find("injected failure"), std::string::npos) << *failed;
  EXPECT_EQ(state.settings_copy().calibrations.count("pad-2"), 1u);
}

}  // namespace
}  // namespace pivora::desktop::app
