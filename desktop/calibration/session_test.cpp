// The calibration session over an engine client on the fake engine, which records the requests
// it gets and answers them as each case asks, with the profile "aim" in a scratch store.
#include "desktop/calibration/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/app/translations.h"
#include "desktop/calibration/testing/sessions.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "desktop/game_calibration/calibration_bridge.h"
#include "platform/testing/eventually.h"
#include "tavix/core/testing/alloc_counter.h"

namespace pivora::desktop::calibration {
namespace {

using app::CalibrationSession;
using records::GyroOutput;
using testing::angle_session;
using testing::probe_session;
using testing::session_uuid;
using testing::usable_snapshot;
using A = CalibrationAction;

// The baseline every case starts from. The two turn values differ on purpose: with mouse output
// the turn value is 10, with the right stick it is 360, so a test can tell from the number alone
// which field was read or written.
records::Profile aim_profile() {
  records::Profile p;
  p.name = "Aim";
  p.gyro.enabled = true;
  p.gyro.output = GyroOutput::mouse;
  p.gyro.counts_per_degree = 10.0f;
  p.gyro.stick_full_scale_dps = 360.0f;
  return p;
}

// Switches a profile to stick output and gives it the virtual pad that output goes to. Both turn
// values stay as they were, so on the baseline profile the turn value changes from 10 to 360.
void right_stick(records::Profile& p) {
  p.gyro.output = GyroOutput::right_stick;
  p.virtual_gamepad = records::GamepadTarget::xbox_360;
}

// Holds one app state over an engine that can be replaced between cases. The state, with its
// profile store and session slot, lives for the whole test; the engine, its answers and its
// request log last until the next engine() call.
class CalibrationFixture : public engine_client::testing::EngineFixture {
 protected:
  // engine() has to run first, because its first call creates the state that the profile is then
  // written through.
  CalibrationFixture() {
    engine();
    EXPECT_TRUE(state_->write_profile({"aim", aim_profile()}));
  }

  // A fresh engine that answers as `answers` says (fake-engine "answer" lines) and everything
  // else with ok, showing the usable mapping with `change` applied.
  void engine(const std::string& answers = "",
              const std::function<void(EngineSnapshot&)>& change = {}) {
    // The answer lines go in front of "serve" with nothing put between them, so each one passed in
    // must end with its own newline.
    restart_with(answers + "serve\n");
    // Only the first call builds the state. Later calls keep it, so a profile written before an
    // engine restart is still there afterwards, and so is a stored session.
    if (!state_) {
      state_ = std::make_shared<app::AppState>(client_, store::Store(data()),
                                               std::vector<std::string>{}, Settings{});
      shell_.manage(state_);
    }
    // After a restart the state kept from an earlier call would still hold the previous client, so
    // it is pointed at the current one before the snapshot is set.
    state_->engine = client_;
    engine_shows(change);
  }
  // Replaces what the client reports without restarting the engine, so the request log runs on.
  // `change` is applied last and can override any field of the usable mapping.
  void engine_shows(const std::function<void(EngineSnapshot&)>& change = {}) {
    client_->update_snapshot([&](EngineSnapshot& s) {
      // The logs are moved out and put back because the whole snapshot is overwritten in between;
      // without this each call would drop them.
      auto logs = std::move(s.logs);
      s = usable_snapshot();
      s.logs = std::move(logs);
      if (change) change(s);
    });
  }
  // A failed ASSERT here leaves only this helper, not the test that called it; the test goes on
  // with the profile that was stored before.
  void put_profile(const records::Profile& profile) {
    const auto written = state_->write_profile({"aim", profile});
    ASSERT_TRUE(written) << written.error();
  }
  records::Profile stored_profile() { return state_->load_profile("aim").value().profile; }
  // The raw bytes of the profile file. Comparing them also catches a change that would not show
  // once the file is loaded into a record.
  std::string profile_text() {
    std::ifstream in(state_->profile_path("aim").value());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Puts a fresh copy in the slot, so a test can go on changing its own session without touching
  // the stored one.
  void store(const CalibrationSession& session) {
    std::lock_guard lock(state_->calibration_session->lock);
    state_->calibration_session->value = std::make_shared<CalibrationSession>(session);
  }
  // Copies the session while the lock is held, so the result does not follow later changes. Each
  // call takes a new copy: a pointer from `stored()->` is good only within that expression, and
  // tests that need several fields of one state keep the copy.
  std::optional<CalibrationSession> stored() {
    std::lock_guard lock(state_->calibration_session->lock);
    if (!state_->calibration_session->value) return std::nullopt;
    return *state_->calibration_session->value;
  }
  // The requests the current engine received, as their types.
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const auto& line : recorded("requests.log")) {
      // Takes the first "type" field of each line. The searched text is 8 characters long, so the
      // value begins at `at + 8` and runs to the next quote: `"type":"apply"` gives `apply`. Lines
      // without the field are skipped.
      const auto at = line.find(R"("type":")");
      if (at == std::string::npos) continue;
      const auto start = at + 8;
      out.push_back(line.substr(start, line.find('"', start) - start));
    }
    return out;
  }
  // Counts raw log lines, not entries of types(). An index past the end throws, which fails the
  // test instead of reading a line that is not there.
  std::string request(std::size_t index) { return recorded("requests.log").at(index); }

  app::testing::FakeShell shell_{platform::ShellSpec{}};
  std::shared_ptr<app::AppState> state_;
};

// ---- Opening ----

class OpenTest : public CalibrationFixture {};

// Each case breaks one condition for opening and expects its own text, an empty slot and exactly
// the listed requests. In all but the last case the refusal comes before anything is sent.
TEST_F(OpenTest, RefusesWhatCannotBeCalibratedAndStoresNothing) {
  // An empty `profile` or `engine` function leaves the baseline as it is. `requests` is compared
  // in full, so an empty list means that the engine must not have been asked for anything.
  struct Case {
    const char* name;
    std::function<void(records::Profile&)> profile;
    std::function<void(EngineSnapshot&)> engine;
    bool curve;
    std::string answers;
    std::string error;
    std::vector<std::string> requests;
  };
  // A connected Xbox 360 pad on the engine's side. A probe also needs the profile to ask for the
  // same kind of pad, which is why some cases pair this with `xbox` and others leave the two
  // different.
  const auto pad_output = [](EngineSnapshot& e) {
    e.status.output_gamepad = protocol::GamepadStatus{};
    e.status.output_gamepad->target = records::GamepadTarget::xbox_360;
    e.status.output_gamepad->connected = true;
  };
  const auto xbox = [](records::Profile& p) {
    p.virtual_gamepad = records::GamepadTarget::xbox_360;
  };
  const Case cases[] = {
      {"sensor passthrough",
       [](records::Profile& p) {
         // The gyro stays enabled here, so it is the output alone that leads to the refusal.
         p.gyro.output = GyroOutput::ds4_imu;
         p.virtual_gamepad = records::GamepadTarget::dualshock_4;
       },
       {},
       false,
       "",
       kPassthrough,
       {}},
      {"DualSense passthrough",
       [](records::Profile& p) {
         p.gyro.output = GyroOutput::dualsense_imu;
         p.virtual_gamepad = records::GamepadTarget::dualsense;
       },
       {},
       false,
       "",
       kPassthrough,
       {}},
      {"no motion aim, flick not standalone",
       [](records::Profile& p) {
         // With the gyro off, flick can stand in for it only if it is standalone and also switched
         // on in some form. This case has it on but not standalone; the next has it standalone but
         // not on.
         p.gyro.enabled = false;
         p.gyro.motion.flick.enabled = true;
       },
       {},
       false,
       "",
       kEnableMotionFirst,
       {}},
      {"no motion aim, standalone flick off",
       [](records::Profile& p) {
         p.gyro.enabled = false;
         p.gyro.motion.flick.standalone = true;
       },
       {},
       false,
       "",
       kEnableMotionFirst,
       {}},
      {"a measurement runs",
       {},
       [](EngineSnapshot& e) { e.status.motion.measuring = "yaw"; },
       false,
       "",
       kEndMeasurementFirst,
       {}},
      {"a layer key held",
       {},
       [](EngineSnapshot& e) { e.status.active_layers = {"shift"}; },
       false,
       "",
       kReleaseLayer,
       {}},
      {"another profile runs",
       {},
       [](EngineSnapshot& e) { e.status.profile_id = "other"; },
       false,
       "",
       kMappingChanged,
       {}},
      {"binding capture",
       {},
       [](EngineSnapshot& e) { e.status.binding_capture = true; },
       false,
       "",
       kMappingChanged,
       {}},
      {"no controller",
       {},
       [](EngineSnapshot& e) { e.status.device.reset(); },
       false,
       "",
       kMappingChanged,
       {}},
      {"probe without a virtual pad", {}, pad_output, true, "", kVirtualPadFirst, {}},
      {"probe with the pad not connected",
       xbox,
       [&](EngineSnapshot& e) {
         // Starts from the pad that would be accepted and then clears only the connection, so a
         // matching target is shown not to be enough.
         pad_output(e);
         e.status.output_gamepad->connected = false;
       },
       true,
       "",
       kVirtualPadFirst,
       {}},
      {"probe with another pad out",
       [](records::Profile& p) { p.virtual_gamepad = records::GamepadTarget::dualsense; },
       pad_output,
       true,
       "",
       kVirtualPadFirst,
       {}},
      // A refused arming is taken back before the failure is returned.
      {"arming refused",
       {},
       {},
       false,
       R"(answer set_calibration_controls "ok":false,"error":"校准控制被拒绝")"
       "\n",
       "校准控制被拒绝",
       {"set_calibration_controls", "set_calibration_controls"}},
  };
  // Every round begins with a new baseline profile and a new engine, so neither a profile change
  // nor a logged request carries over into the next case.
  for (const Case& c : cases) {
    records::Profile profile = aim_profile();
    if (c.profile) c.profile(profile);
    put_profile(profile);
    engine(c.answers, c.engine);
    const auto opened = open_calibration_session(*state_, "aim", c.curve);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
    // Matters for the following rounds too: a session left in the slot would by itself be a reason
    // to refuse the next opening.
    EXPECT_FALSE(stored()) << c.name;
    EXPECT_EQ(types(), c.requests) << c.name;
  }
  // The log belongs to the engine of the last case, so "arming refused" has to stay last in the
  // table. Its first request is the refused arming and its second, read here, is the one that
  // switches the controls off again.
  const auto lines = recorded("requests.log");
  EXPECT_NE(lines.at(1).find(R"("active":false)"), std::string::npos) << lines.at(1);

  // A profile that cannot be loaded gives the store's own error text unchanged, so the expected
  // text is taken from load_profile itself.
  const auto missing = open_calibration_session(*state_, "nope", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), state_->load_profile("nope").error());
}

// An occupied slot refuses a new opening before the engine is asked for anything. The odd id and
// turn value mark the old session, so a replacement or a partial overwrite would show.
TEST_F(OpenTest, AStoredSessionIsLeftAlone) {
  CalibrationSession old = angle_session();
  old.session_id = session_uuid(9);
  old.turn_value = 3.0f;
  store(old);
  EXPECT_EQ(open_calibration_session(*state_, "aim", false).error(), kOpeningOrClosing);
  EXPECT_EQ(stored()->session_id, session_uuid(9));
  EXPECT_EQ(stored()->turn_value, 3.0f);
  EXPECT_TRUE(types().empty());
}

// Revision 7, reconnect count 2 and restart count 1 are those of the usable snapshot. The session
// keeps them so that later checks can tell whether the engine still runs the mapping it was opened
// on.
TEST_F(OpenTest, AnAngleSessionRecordsTheMappingItOpenedOn) {
  records::Profile profile = aim_profile();
  profile.gyro.motion.flick.stick = records::Stick::left;
  put_profile(profile);
  const auto opened = open_calibration_session(*state_, "aim", false);
  ASSERT_TRUE(opened) << opened.error();
  const auto s = stored();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->session_id, opened->session_id);
  EXPECT_FALSE(opened->english);
  EXPECT_FALSE(s->probe);
  EXPECT_EQ(s->profile_id, "aim");
  EXPECT_EQ(s->profile_name, "Aim");
  EXPECT_EQ(s->revision, 7u);
  EXPECT_EQ(s->reconnects, 2u);
  EXPECT_EQ(s->restart_count, 1u);
  EXPECT_EQ(s->turn_value, 10.0f);
  // Starts equal to the working value but has another job: a save compares it with the stored
  // profile to notice an edit made elsewhere, while `turn_value` moves with each correction.
  EXPECT_EQ(s->opened_turn_value, 10.0f);
  EXPECT_EQ(s->turn_stick, records::Stick::left);
  EXPECT_EQ(s->output, GyroOutput::mouse);
  EXPECT_TRUE(s->manual_available);
  EXPECT_FALSE(s->measure_open || s->trial_open || s->manual_mode);
  // Opening sends one request, which arms the controls for this session's id at the revision that
  // was checked.
  ASSERT_EQ(types(), std::vector<std::string>{"set_calibration_controls"});
  const std::string line = request(0);
  EXPECT_NE(line.find(R"("active":true)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("expected_revision":7)"), std::string::npos) << line;
  EXPECT_NE(line.find(codec::format_uuid(opened->session_id)), std::string::npos) << line;
}

// Covers the openings that succeed and what they derive: which output is calibrated, which profile
// field supplies the turn value, and whether the manual methods can be offered.
TEST_F(OpenTest, WhatEachOpeningTakesFromTheProfileAndTheEngine) {
  struct Case {
    const char* name;
    std::function<void(records::Profile&)> profile;
    std::function<void(EngineSnapshot&)> engine;
    bool curve;
    GyroOutput output;
    float turn_value;
    bool manual;
  };
  // Probe openings need a connected pad in the engine's status; the angle sessions in this table
  // open without one.
  const auto pad = [](EngineSnapshot& e) {
    e.status.output_gamepad = protocol::GamepadStatus{};
    e.status.output_gamepad->target = records::GamepadTarget::xbox_360;
    e.status.output_gamepad->connected = true;
  };
  const Case cases[] = {
      {"right stick",
       [](records::Profile& p) { right_stick(p); },
       {},
       false,
       GyroOutput::right_stick,
       360.0f,
       true},
      {"standalone stick-aim flick",
       [](records::Profile& p) {
         // Stick-aimed standalone flick is enough to open a session while the gyro is off. The
         // manual methods need angular-velocity aiming, so they are not available here.
         p.gyro.enabled = false;
         p.gyro.motion.flick.standalone = true;
         p.gyro.motion.flick.stick_aim = true;
       },
       {},
       false,
       GyroOutput::mouse,
       10.0f,
       false},
      {"a controller without a gyro",
       {},
       [](EngineSnapshot& e) { e.status.device->gyro = false; },
       false,
       GyroOutput::mouse,
       10.0f,
       false},
      {"steering motion",
       [](records::Profile& p) {
         // In steering mode the session still opens with the stick's turn value, but the manual
         // methods are withheld, as they are for a controller that has no gyro.
         right_stick(p);
         p.gyro.motion.mode = records::MotionMode::steering;
       },
       {},
       false,
       GyroOutput::right_stick,
       360.0f,
       false},
      {"a probe on a passthrough profile",
       [](records::Profile& p) {
         // Passthrough blocks an angle session but not a probe, which works on the virtual pad's
         // stick. The session therefore records the right stick as output, and 500 instead of the
         // baseline 360 shows that the value comes from this profile.
         p.gyro.output = GyroOutput::ds4_imu;
         p.gyro.stick_full_scale_dps = 500.0f;
         p.virtual_gamepad = records::GamepadTarget::dualshock_4;
       },
       [&](EngineSnapshot& e) {
         // The helper sets an Xbox 360 target, so it has to run before the target is changed to
         // the pad this profile uses.
         pad(e);
         e.status.output_gamepad->target = records::GamepadTarget::dualshock_4;
       },
       true, GyroOutput::right_stick, 500.0f, true},
  };
  for (const Case& c : cases) {
    {
      // The session opened in the previous round is still stored and would make this opening fail,
      // so the slot is emptied first.
      std::lock_guard lock(state_->calibration_session->lock);
      state_->calibration_session->value.reset();
    }
    records::Profile profile = aim_profile();
    if (c.profile) c.profile(profile);
    put_profile(profile);
    // The engine keeps running through this table and only its snapshot changes. Requests add up
    // in the log, which is why this test does not look at them.
    engine_shows(c.engine);
    const auto opened = open_calibration_session(*state_, "aim", c.curve);
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    const auto s = stored();
    EXPECT_EQ(s->probe.has_value(), c.curve) << c.name;
    EXPECT_EQ(s->output, c.output) << c.name;
    EXPECT_EQ(s->turn_value, c.turn_value) << c.name;
    EXPECT_EQ(s->manual_available, c.manual) << c.name;
  }
}

TEST_F(OpenTest, TheLanguageComesFromTheSettings) {
  {
    // The lock must be released at the end of this block: opening takes the settings lock itself,
    // and on the same thread it would wait for itself.
    std::lock_guard lock(state_->settings->lock);
    state_->settings->value.language = Language::en;
  }
  const auto opened = open_calibration_session(*state_, "aim", false);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->english);
  EXPECT_TRUE(stored()->english);
}

// Opening reads the language before it looks at the engine: saves and library edits hold the
// settings lock while they read the engine state, so opening the other way round could lock up.
TEST_F(OpenTest, OpensRacingSettingsSavesNeverLockUp) {
  // Set by the main thread once all its openings are done; the saver reads it at the start of each
  // round and finishes the round it is in.
  std::atomic<bool> done{false};
  std::atomic<int> saves{0};
  std::thread saver([&] {
    // A save writes and syncs the file under the settings lock: one in every 50 rounds keeps
    // the test quick; the others take the locks as a library edit does.
    for (int round = 0; !done.load(); ++round) {
      // Round 0 is a saving round too, so the saver begins with a full save and the check on
      // `saves` does not depend on it reaching round 50.
      if (round % 50 == 0) {
        EXPECT_TRUE(state_->remember_selection(std::string("aim"), std::nullopt));
        ++saves;
      }
      {
        // Takes the settings lock and then the engine state, the same order that opening must
        // follow. If opening took them the other way round, each thread could hold what the other
        // waits for, and the test would hang here rather than fail a check.
        std::lock_guard settings(state_->settings->lock);
        (void)state_->engine->snapshot();
      }
      std::this_thread::yield();
    }
  });
  int opened = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto session = open_calibration_session(*state_, "aim", false);
    ASSERT_TRUE(session) << session.error();
    ++opened;
    // Closing empties the slot again. Without it the second opening would be refused with
    // kOpeningOrClosing instead of racing the saver.
    game_calibration::close_calibration_session(*state_, session->session_id);
  }
  // The flag has to be set before the join, as the saver's loop has no other way to end.
  done = true;
  saver.join();
  EXPECT_EQ(opened, 1000);
  EXPECT_GT(saves.load(), 0);
  // The last close has run by now, so an occupied slot would mean that one of the closes left its
  // session behind.
  EXPECT_FALSE(stored());
}

// The wait has no time limit, so each promise is settled or destroyed before its future is handed
// over; otherwise the test would block.
TEST(AwaitWindowAttach, PassesTheResultOrReportsAClosedChannel) {
  std::promise<game_calibration::WindowResult> ok;
  ok.set_value({});
  EXPECT_TRUE(await_window_attach(ok.get_future()));

  std::promise<game_calibration::WindowResult> failed;
  failed.set_value(std::unexpected("无法安装校准窗口处理程序"));
  EXPECT_EQ(await_window_attach(failed.get_future()).error(), "无法安装校准窗口处理程序");

  // Declared outside the block so that it outlives the promise. Destroying a promise without a
  // value leaves a broken-promise error in the future, which the wait has to turn into the
  // closed-channel text instead of letting the exception out.
  std::future<game_calibration::WindowResult> dropped;
  {
    std::promise<game_calibration::WindowResult> sender;
    dropped = sender.get_future();
  }
  EXPECT_EQ(await_window_attach(std::move(dropped)).error(), kClosedChannel);
}

// ---- Checks and lookups ----

TEST(SessionProblem, TheMappingMustStillBeTheOneTheSessionOpenedOn) {
  struct Case {
    const char* name;
    std::function<void(EngineSnapshot&)> change;
    std::optional<std::string_view> problem;
  };
  const Case cases[] = {
      {"usable", {}, std::nullopt},
      {"engine restarted", [](EngineSnapshot& e) { e.restart_count = 2; }, kMappingChanged},
      {"device reconnected", [](EngineSnapshot& e) { e.status.reconnects = 3; }, kMappingChanged},
      {"another profile", [](EngineSnapshot& e) { e.status.profile_id = "b"; }, kMappingChanged},
      {"no profile", [](EngineSnapshot& e) { e.status.profile_id.reset(); }, kMappingChanged},
      {"new revision", [](EngineSnapshot& e) { e.status.revision = 8; }, kMappingChanged},
      {"engine not ready", [](EngineSnapshot& e) { e.engine_ready = false; }, kMappingChanged},
      {"not emitting", [](EngineSnapshot& e) { e.status.emitting = false; }, kMappingChanged},
      {"not running", [](EngineSnapshot& e) { e.status.state = "observing"; }, kMappingChanged},
      {"binding capture", [](EngineSnapshot& e) { e.status.binding_capture = true; },
       kMappingChanged},
      {"no controller", [](EngineSnapshot& e) { e.status.device.reset(); }, kMappingChanged},
      {"layer held", [](EngineSnapshot& e) { e.status.active_layers = {"l1"}; }, kReleaseLayer},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so a changed field cannot hide the effect of the next one.
    EngineSnapshot e = usable_snapshot();
    if (c.change) c.change(e);
    EXPECT_EQ(calibration_session_problem(angle_session(), e), c.problem) << c.name;
  }
}

// The same six buttons mean different things in each state. Button 0, for example, starts a trial
// turn in the trial view, begins a yaw measurement in the manual view, cancels a running trial and
// ends a running measurement.
TEST(PadButtonAction, AnswersByTheSessionsStateAndTheEngines) {
  const A none = A::none();
  const A close = A::of(ActionCode::close_window);
  const A cancel = A::of(ActionCode::cancel_measure);
  using Offers = std::array<A, 6>;
  // `expected` is indexed by button code, so the order of its six entries is the order of the
  // buttons.
  struct Case {
    const char* name;
    std::function<void(CalibrationSession&)> session;
    std::function<void(EngineSnapshot&)> engine;
    Offers expected;
  };
  // A measurement counts as the session's own only with `measure_open` set; otherwise all buttons
  // stay dead while it runs. After a save, button 1 changes from saving to closing, so a second
  // press does not save again. A binding capture or a held layer leaves just the closing button,
  // while a mapping that no longer matches offers nothing, even once saved.
  const Case cases[] = {
      {"trial view",
       {},
       {},
       {A::of(ActionCode::trial_turn), A::of(ActionCode::save), A::of(ActionCode::nudge_short),
        A::of(ActionCode::nudge_over), A::of(ActionCode::more_methods), close}},
      {"trial view without manual methods",
       [](CalibrationSession& s) { s.manual_available = false; },
       {},
       {A::of(ActionCode::trial_turn), A::of(ActionCode::save), A::of(ActionCode::nudge_short),
        A::of(ActionCode::nudge_over), none, close}},
      {"manual methods",
       [](CalibrationSession& s) { s.manual_mode = true; },
       {},
       {A::begin_measure("yaw"), none, none, none, A::begin_measure("pitch"),
        A::of(ActionCode::back_to_trial)}},
      {"trial turn running",
       [](CalibrationSession& s) { s.measure_open = s.trial_open = true; },
       [](EngineSnapshot& e) { e.status.motion.measuring = "trial"; },
       {cancel, none, none, none, none, cancel}},
      {"measurement running",
       [](CalibrationSession& s) { s.measure_open = true; },
       [](EngineSnapshot& e) { e.status.motion.measuring = "yaw"; },
       {A::of(ActionCode::end_measure), none, none, none, none, cancel}},
      {"someone else's measurement",
       {},
       [](EngineSnapshot& e) { e.status.motion.measuring = "yaw"; },
       {none, none, none, none, none, none}},
      {"saved",
       [](CalibrationSession& s) { s.save_result = app::SaveResult{}; },
       {},
       {none, close, none, none, none, close}},
      {"binding capture",
       {},
       [](EngineSnapshot& e) { e.status.binding_capture = true; },
       {none, none, none, none, none, close}},
      {"layer held",
       {},
       [](EngineSnapshot& e) { e.status.active_layers = {"l1"}; },
       {none, none, none, none, none, close}},
      {"new revision",
       {},
       [](EngineSnapshot& e) { e.status.revision = 9; },
       {none, none, none, none, none, none}},
      {"saved but the engine moved on",
       [](CalibrationSession& s) { s.save_result = app::SaveResult{}; },
       [](EngineSnapshot& e) { e.restart_count = 4; },
       {none, none, none, none, none, none}},
      {"probe session",
       [](CalibrationSession& s) { s = probe_session(); },
       {},
       {A::of(ActionCode::start_push), none, none, none, A::of(ActionCode::switch_laps), close}},
  };
  for (const Case& c : cases) {
    CalibrationSession s = angle_session();
    if (c.session) c.session(s);
    EngineSnapshot e = usable_snapshot();
    if (c.engine) c.engine(e);
    for (std::uint8_t code = 0; code < 6; ++code) {
      EXPECT_EQ(pad_button_action(s, e, code), c.expected[code])
          << c.name << ", code " << int(code);
    }
    // The first code past the valid range must give no action. It is checked outside the loop
    // because `expected` has no seventh entry.
    EXPECT_EQ(pad_button_action(s, e, 6), none) << c.name;
  }
}

// A press is queued with the id of the panel it came from. By the time it is looked up, that panel
// may be gone and another may be open, so the id decides whether the press still counts.
TEST(ResolvePadAction, OnlyForThePanelsOwnSession) {
  SessionSlot slot;
  const EngineSnapshot e = usable_snapshot();
  EXPECT_EQ(resolve_pad_action(e, slot, session_uuid(), 0), A::none());
  slot.value = std::make_shared<CalibrationSession>(angle_session());
  // Button 0 would start a trial turn in this session, so it is only the other id that makes the
  // answer none.
  EXPECT_EQ(resolve_pad_action(e, slot, session_uuid(2), 0), A::none());
  EXPECT_EQ(resolve_pad_action(e, slot, session_uuid(), 0), A::of(ActionCode::trial_turn));
}

// Compares the two ways to read the slot: the status call copies the session as it is, while the
// snapshot call first brings the stored probe up to date with the engine.
TEST(SessionSlot, CopiesAndTheProbeFollowsTheEngine) {
  SessionSlot slot;
  EXPECT_EQ(calibration_session_status(slot).error(), kWindowClosed);
  EXPECT_EQ(calibration_session_snapshot(slot, usable_snapshot()).error(), kWindowClosed);
  CalibrationSession session = probe_session();
  session.probe->phase = app::CurveProbe::kWaitingForMark;
  slot.value = std::make_shared<CalibrationSession>(session);
  // Reading the status must not move the phase, or the next check would prove nothing about the
  // snapshot call.
  EXPECT_EQ(calibration_session_status(slot)->probe->phase, app::CurveProbe::kWaitingForMark);
  // No push in the engine's status: the stored probe goes back to idle.
  EXPECT_EQ(calibration_session_snapshot(slot, usable_snapshot())->probe->phase, 0);
  // The slot itself has changed, not just the returned copy, so the next reader sees the idle
  // probe as well.
  EXPECT_EQ(slot.value->probe->phase, 0);
}

// A mouse value must be above 0 and at most 10000; a stick value must be from 30 to 1440, both
// ends included. Passthrough has no turn value, so 10, which is fine for a mouse, is refused there
// because of the output.
TEST(TurnValue, LimitsByOutput) {
  struct Case {
    GyroOutput output;
    float value;
    std::optional<std::string_view> error;
  };
  // NaN compares false with every bound, so a check that only asks whether a value is too small or
  // too large would let it through. It has to be refused for both kinds of output.
  const float nan = std::nanf("");
  const float inf = INFINITY;
  const Case cases[] = {
      {GyroOutput::mouse, 12.5f, std::nullopt},
      {GyroOutput::mouse, 10000.0f, std::nullopt},
      {GyroOutput::mouse, 0.0f, kMouseRatioRange},
      {GyroOutput::mouse, -1.0f, kMouseRatioRange},
      {GyroOutput::mouse, 10001.0f, kMouseRatioRange},
      {GyroOutput::mouse, nan, kMouseRatioRange},
      {GyroOutput::mouse, inf, kMouseRatioRange},
      {GyroOutput::right_stick, 30.0f, std::nullopt},
      {GyroOutput::right_stick, 1440.0f, std::nullopt},
      {GyroOutput::right_stick, 29.9f, kStickSpeedRange},
      {GyroOutput::right_stick, 1440.1f, kStickSpeedRange},
      {GyroOutput::right_stick, nan, kStickSpeedRange},
      {GyroOutput::ds4_imu, 10.0f, kPassthrough},
      {GyroOutput::dualsense_imu, 10.0f, kPassthrough},
  };
  for (const Case& c : cases) {
    const auto checked = validate_turn_value(c.output, c.value);
    if (c.error) {
      ASSERT_FALSE(checked) << c.value;
      EXPECT_EQ(checked.error(), *c.error) << c.value;
    } else {
      EXPECT_TRUE(checked) << c.value;
    }
  }
}

// A yaw measurement stands for a full 360 degrees in the game and a pitch measurement for 180. A
// mouse value is scaled by controller/target, so 300 degrees of yaw at 10 gives 8.33; a stick
// value is scaled by target/controller, so 90 degrees of pitch at 360 gives 720.
TEST(MeasurementVerdict, AndItsApplication) {
  using M = records::GameAngleMeasurement;
  const float nan = std::nanf("");
  // The measurement is filled in by position: axis, degrees, peak, error text, output and the turn
  // value it ran with. The last two must match the gyro it is applied to. `applied` is the gyro's
  // value afterwards, so in failing cases it repeats `value`.
  struct Case {
    const char* name;
    M measurement;
    GyroOutput output;  // of the gyro it is applied to
    float value;        // that gyro's turn value
    std::optional<std::string_view> error;
    float applied;
  };
  // The sign of the turn does not count: -300 degrees gives the same value as 300. A peak above 1
  // means the stick was already at its limit, so the measurement is refused for the stick; the
  // mouse has no such limit and accepts the same peak.
  const Case cases[] = {
      {"yaw on mouse",
       {"yaw", 300.0f, 0.5f, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       10.0f,
       std::nullopt,
       300.0f / 360.0f * 10.0f},
      {"negative yaw",
       {"yaw", -300.0f, 0.5f, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       10.0f,
       std::nullopt,
       300.0f / 360.0f * 10.0f},
      {"pitch on the right stick",
       {"pitch", 90.0f, 0.5f, {}, GyroOutput::right_stick, 360.0f},
       GyroOutput::right_stick,
       360.0f,
       std::nullopt,
       720.0f},
      {"the engine's own error",
       {"yaw", 300.0f, 0.5f, "陀螺仪断开", GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       10.0f,
       "陀螺仪断开",
       10.0f},
      {"no axis",
       {"roll", 300.0f, 0.5f, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       10.0f,
       kMeasurementFirst,
       10.0f},
      {"half a degree",
       {"yaw", 0.5f, 0.5f, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       10.0f,
       kTooLittleTurn,
       10.0f},
      {"no number",
       {"yaw", nan, 0.5f, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       10.0f,
       kTooLittleTurn,
       10.0f},
      {"no peak",
       {"yaw", 300.0f, nan, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       10.0f,
       kTooLittleTurn,
       10.0f},
      {"past full stick",
       {"yaw", 300.0f, 1.2f, {}, GyroOutput::right_stick, 360.0f},
       GyroOutput::right_stick,
       360.0f,
       kOverFullStick,
       360.0f},
      {"past full stick is fine for a mouse",
       {"yaw", 360.0f, 1.2f, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       10.0f,
       std::nullopt,
       10.0f},
      {"edited meanwhile",
       {"yaw", 300.0f, 0.5f, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::mouse,
       11.0f,
       kMappingChanged,
       11.0f},
      {"output changed",
       {"yaw", 300.0f, 0.5f, {}, GyroOutput::mouse, 10.0f},
       GyroOutput::right_stick,
       10.0f,
       kMappingChanged,
       10.0f},
      {"passthrough now",
       {"yaw", 300.0f, 0.5f, {}, GyroOutput::ds4_imu, 10.0f},
       GyroOutput::ds4_imu,
       10.0f,
       kPassthrough,
       10.0f},
  };
  for (const Case& c : cases) {
    records::Gyro gyro;
    gyro.output = c.output;
    // Both fields get the same number, so the value matches whichever output is chosen. In the
    // "output changed" case this leaves the differing output as the one thing that can cause the
    // refusal.
    gyro.counts_per_degree = gyro.stick_full_scale_dps = c.value;
    const auto applied = apply_angle_measurement(gyro, c.measurement);
    if (c.error) {
      ASSERT_FALSE(applied) << c.name;
      EXPECT_EQ(applied.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(applied) << c.name;
    }
    const float now =
        c.output == GyroOutput::mouse ? gyro.counts_per_degree : gyro.stick_full_scale_dps;
    // An exact float comparison. The expected values divide by 360 before they multiply by 10, and
    // another order of operations could round differently in the last bit.
    EXPECT_EQ(now, c.applied) << c.name;
  }
  // The verdict alone reports the size of the turn without its sign, next to the target for pitch.
  const auto verdict = measurement_verdict({"pitch", -90.0f, 0.1f, {}, GyroOutput::mouse, 1.0f});
  EXPECT_EQ(verdict, (Verdict{90.0f, 180.0f}));
}

// Uses whatever entry comes first in the table, so the test does not depend on the wording of a
// particular translation. The table has to be known to have entries before the first one is read.
TEST(TranslateText, EnglishOnlyWhenTheSessionShowsItAndTheTableHasIt) {
  const auto& table = app::load_translation_table();
  ASSERT_FALSE(table.empty());
  const auto& [chinese, english] = *table.begin();
  EXPECT_EQ(translate_text(true, chinese), english);
  EXPECT_EQ(translate_text(false, chinese), chinese);
  // A text missing from the table comes back as it was given, even in an English session.
  EXPECT_EQ(translate_text(true, "不在表中的文字"), "不在表中的文字");
}

// Every panel refresh makes these lookups; beyond the session's copy they allocate nothing.
TEST(RefreshLookups, AllocateNothing) {
  // Loaded before the counter starts, so that the cost of a first load cannot be counted against
  // the lookups.
  const auto& table = app::load_translation_table();
  // Over 40 bytes, which is more than the usual in-place buffer of a std::string holds. If the
  // lookup built a string from its argument, it would have to allocate, and the counter would see
  // it.
  std::string_view long_text;
  for (const auto& entry : table) {
    if (entry.first.size() > 40) long_text = entry.first;
  }
  ASSERT_FALSE(long_text.empty());
  CalibrationSession angle = angle_session();
  angle.manual_mode = true;  // offers begin_measure with its axis
  CalibrationSession probe = probe_session();
  // Two measured levels give the probe view some points to list, so that part of the count does
  // not run on an empty result.
  probe.probe->results[0] = {app::LevelResult::Kind::measured, 2.0};
  probe.probe->results[1] = {app::LevelResult::Kind::measured, 4.0};
  EngineSnapshot layered_engine = usable_snapshot();
  // Long for the same reason as the text above: copying the layer names during a check would need
  // an allocation.
  layered_engine.status.active_layers = {"a layer whose name is long enough"};
  const EngineSnapshot& layered = layered_engine;
  const EngineSnapshot usable = usable_snapshot();
  const records::GameAngleMeasurement m{"yaw", 2.0f, 0.1f, {}, GyroOutput::mouse, 1.0f};

  // Adding up the results makes use of each lookup, and the check at the end shows that they did
  // find something.
  std::size_t found = 0;
  // Everything that allocates by design has to be set up above this line, because from here on
  // each allocation counts.
  const tavix::testing::AllocationCounter allocations;
  // Two sessions and two snapshots give 4 problem checks and 24 button lookups. They cover the
  // manual view, the idle probe and, with the layer held, the early refusals.
  for (const CalibrationSession* s : {&angle, &probe}) {
    for (const EngineSnapshot* e : {&usable, &layered}) {
      found += calibration_session_problem(*s, *e).has_value();
      for (std::uint8_t code = 0; code < 6; ++code) {
        found += !pad_button_action(*s, *e, code).is_none();
      }
    }
  }
  found += probe_view(*probe.probe).points().size();
  found += translate_text(true, long_text).size();
  found += translate_text(true, kMappingChanged).size();
  found += measurement_verdict(m).has_value();
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_GT(found, 0u);
}

// ---- Actions ----

class ActionTest : public CalibrationFixture {
 protected:
  // The defaults describe an action that succeeds without a request, so a case names only what
  // differs. `error` left empty means that no failure may be returned, and an empty `requests`
  // means that nothing may be sent.
  struct Case {
    const char* name;
    A action;
    std::optional<std::string> input = {};
    std::function<void(CalibrationSession&)> session = {};
    std::function<void(records::Profile&)> profile = {};
    // Both the snapshot the action gets and the engine's.
    std::function<void(EngineSnapshot&)> engine = {};
    // The engine's only, as it stands after the action's copy was taken.
    std::function<void(EngineSnapshot&)> live = {};
    std::string answers = {};
    std::optional<std::string> error = {};
    std::vector<std::string> requests = {};
    std::function<void(const CalibrationSession&)> check = {};
  };

  // Sets the stage in the order the app would: the stored profile, a fresh engine with an empty
  // request log, then the session. The action runs on a copy of the session and a snapshot of its
  // own, and the results are read back from the slot.
  void run(const Case& c) {
    records::Profile profile = aim_profile();
    if (c.profile) c.profile(profile);
    put_profile(profile);
    // `live` is applied to the engine only and after `engine`, so a case can let the engine move
    // on while the action still works from the older snapshot.
    engine(c.answers, [&](EngineSnapshot& e) {
      if (c.engine) c.engine(e);
      if (c.live) c.live(e);
    });
    CalibrationSession session = angle_session();
    if (c.session) c.session(session);
    store(session);
    EngineSnapshot snapshot = usable_snapshot();
    if (c.engine) c.engine(snapshot);
    const auto failure =
        run_calibration_action(*state_, shell_, session, snapshot, c.action, c.input);
    EXPECT_EQ(failure, c.error) << c.name;
    EXPECT_EQ(types(), c.requests) << c.name;
    const auto after = stored();
    ASSERT_TRUE(after) << c.name;
    // The failure must be both returned and kept as the session's notice. After a success the
    // notice has to be empty.
    EXPECT_EQ(after->notice, c.error) << c.name;
    if (c.check) c.check(*after);
  }
};

// The session's side of a stick profile. Both turn values become 360, as in the profile that
// `right_stick` makes, so a save sees no outside edit. Actions that do not read the profile, such
// as a correction, need just this half.
void on_right_stick(CalibrationSession& s) {
  s.output = GyroOutput::right_stick;
  s.opened_turn_value = s.turn_value = 360.0f;
}
// The value is captured by copy because the returned check runs long after this call has ended.
// The comparison is exact.
std::function<void(const CalibrationSession&)> turn_value_is(float value) {
  return [value](const CalibrationSession& s) { EXPECT_EQ(s.turn_value, value); };
}
// Makes one answer line that refuses requests of the given type. The text goes in without
// escaping, so it must not contain a quote.
std::string refused(std::string_view type, std::string_view text) {
  return "answer " + std::string(type) + R"( "ok":false,"error":")" + std::string(text) + "\"\n";
}
// Makes the engine's answer to the end of a measurement. The caller supplies the inner fields as
// JSON, and the braces around them are added here.
std::string measured(std::string_view fields) {
  return R"(answer end_measure "ok":true,"measurement":{)" + std::string(fields) + "}\n";
}

// A typed value is taken before the action itself runs: typing 20 and pressing "short" on the
// mouse gives 20 × 1.01 = 20.2. If the value is refused, neither it nor the action has any effect,
// and the session keeps its 10.
TEST_F(ActionTest, TypedValuesCorrectionsAndTrialTurns) {
  // Blanks around a number, one plus sign and an exponent are accepted; a decimal comma is not.
  // "inf" does parse as a number and is refused by the range check, so it gets the range text
  // rather than the one for invalid input.
  const Case cases[] = {
      {.name = "a typed value with blanks",
       .action = A::of(ActionCode::trial_turn),
       .input = " 12.5\t",
       .requests = {"trial_turn"},
       .check =
           [&](const CalibrationSession& s) {
             EXPECT_EQ(s.turn_value, 12.5f);
             EXPECT_TRUE(s.measure_open && s.trial_open);
             // The trial has to run with the value just typed, not with the 10 still stored in the
             // profile.
             EXPECT_NE(request(0).find(R"("scale":12.5)"), std::string::npos) << request(0);
             EXPECT_NE(request(0).find(R"("expected_revision":7)"), std::string::npos);
           }},
      {.name = "a typed word",
       .action = A::of(ActionCode::trial_turn),
       .input = "十二",
       .error = kInvalidValue,
       .check = turn_value_is(10.0f)},
      {.name = "a typed exponent",
       .action = A::of(ActionCode::more_methods),
       .input = "1e3",
       .check = turn_value_is(1000.0f)},
      {.name = "a typed decimal comma",
       .action = A::of(ActionCode::more_methods),
       .input = "12,5",
       .error = kInvalidValue,
       .check = turn_value_is(10.0f)},
      {.name = "typed signs twice",
       .action = A::of(ActionCode::more_methods),
       .input = "+-5",
       .error = kInvalidValue},
      {.name = "a typed infinity",
       .action = A::of(ActionCode::more_methods),
       .input = "inf",
       .error = kMouseRatioRange},
      {.name = "a typed zero",
       .action = A::of(ActionCode::nudge_short),
       .input = "0",
       .error = kMouseRatioRange,
       .check = turn_value_is(10.0f)},
      {.name = "typed below the stick range",
       .action = A::of(ActionCode::trial_turn),
       .input = "29.9",
       .session = on_right_stick,
       .profile = right_stick,
       .error = kStickSpeedRange,
       .check = turn_value_is(360.0f)},
      {.name = "typed at the stick range's end",
       .action = A::of(ActionCode::more_methods),
       .input = "+1440",
       .session = on_right_stick,
       .profile = right_stick,
       .check = turn_value_is(1440.0f)},
      {.name = "a typed value then a correction",
       .action = A::of(ActionCode::nudge_short),
       .input = "20",
       .check = turn_value_is(20.0f * 1.01f)},
      {.name = "short on the mouse",
       .action = A::of(ActionCode::nudge_short),
       .check = turn_value_is(10.0f * 1.01f)},
      {.name = "over on the mouse",
       .action = A::of(ActionCode::nudge_over),
       .check = turn_value_is(10.0f * (1.0f / 1.01f))},
      {.name = "short on the right stick",
       .action = A::of(ActionCode::nudge_short),
       .session = on_right_stick,
       .check = turn_value_is(360.0f * (1.0f / 1.01f))},
      {.name = "over past the stick range",
       .action = A::of(ActionCode::nudge_over),
       .session =
           [](CalibrationSession& s) {
             on_right_stick(s);
             // The top of the allowed range. "Over" raises a stick value, and 1440 × 1.01 = 1454.4
             // is out of range, so the old value stays. On the mouse the same button lowers the
             // value, as the two outputs work in opposite directions.
             s.turn_value = 1440.0f;
           },
       .error = kStickSpeedRange,
       .check = turn_value_is(1440.0f)},
      {.name = "trial turn refused, ended again",
       .action = A::of(ActionCode::trial_turn),
       .session = [](CalibrationSession& s) { s.measurement = records::GameAngleMeasurement{}; },
       .answers = refused("trial_turn", "试转被拒绝"),
       .error = "试转被拒绝",
       .requests = {"trial_turn", "end_measure"},
       .check =
           [](const CalibrationSession& s) {
             // After a refused start the action still asks the engine to end the measurement, and
             // the flags are cleared only because that request succeeded. In the next case the end
             // is refused too and both flags stay set, so the session still counts a measurement
             // as open.
             EXPECT_FALSE(s.measure_open || s.trial_open);
             EXPECT_TRUE(s.measurement);  // kept: no start happened
           }},
      {.name = "trial turn refused, not even ended",
       .action = A::of(ActionCode::trial_turn),
       .answers = refused("trial_turn", "试转被拒绝") + refused("end_measure", "无法结束"),
       .error = "试转被拒绝",
       .requests = {"trial_turn", "end_measure"},
       .check = [](const CalibrationSession& s) { EXPECT_TRUE(s.measure_open && s.trial_open); }},
      {.name = "trial turn clears a kept measurement",
       .action = A::of(ActionCode::trial_turn),
       .session = [](CalibrationSession& s) { s.measurement = records::GameAngleMeasurement{}; },
       .requests = {"trial_turn"},
       .check = [](const CalibrationSession& s) { EXPECT_FALSE(s.measurement); }},
      {.name = "a layer key held",
       .action = A::of(ActionCode::nudge_short),
       .engine = [](EngineSnapshot& e) { e.status.active_layers = {"l1"}; },
       .error = kReleaseLayer,
       .check = turn_value_is(10.0f)},
      {.name = "the engine measures",
       .action = A::of(ActionCode::trial_turn),
       .input = "12",
       .engine = [](EngineSnapshot& e) { e.status.motion.measuring = "trial"; },
       .error = kEndMeasurementFirst,
       .check = turn_value_is(10.0f)},
      {.name = "manual methods unavailable",
       .action = A::of(ActionCode::more_methods),
       .session = [](CalibrationSession& s) { s.manual_available = false; },
       .error = kManualUnavailable},
      {.name = "manual methods",
       .action = A::of(ActionCode::more_methods),
       .session = [](CalibrationSession& s) { s.measure_open = s.trial_open = true; },
       .check =
           [](const CalibrationSession& s) {
             EXPECT_TRUE(s.manual_mode);
             // Switching the view clears leftover flags without a request: the snapshot shows that
             // the engine is not measuring, so there is nothing to end.
             EXPECT_FALSE(s.measure_open || s.trial_open);
           }},
      {.name = "back to the trial",
       .action = A::of(ActionCode::back_to_trial),
       .session =
           [](CalibrationSession& s) {
             s.manual_mode = true;
             s.measurement = records::GameAngleMeasurement{};
           },
       .check =
           [](const CalibrationSession& s) {
             EXPECT_FALSE(s.manual_mode);
             // The kept result belongs to the manual view, so going back to the trial drops it.
             EXPECT_FALSE(s.measurement);
           }},
      {.name = "an angle action on a probe session",
       .action = A::of(ActionCode::trial_turn),
       .session = [](CalibrationSession& s) { s = probe_session(); },
       .error = kMappingChanged},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(ActionTest, MeasurementsStartEndAndApply) {
  // A manual measurement in progress. The engine's snapshot does not show one, so the end action
  // must rely on the session's own flag to decide whether there is something to end.
  const auto open = [](CalibrationSession& s) {
    s.manual_mode = true;
    s.measure_open = true;
  };
  // An end request that is refused leaves the measurement open. One that succeeds without
  // returning a measurement closes it and reports an interruption, and after an engine restart the
  // same text comes without any request. A computed value has to pass the range check as well: 720
  // degrees of yaw at 9000 gives 18000, above the mouse limit, so the session keeps its 10.
  const Case cases[] = {
      {.name = "begin yaw",
       .action = A::begin_measure("yaw"),
       .session = [](CalibrationSession& s) { s.manual_mode = true; },
       .requests = {"begin_measure"},
       .check =
           [&](const CalibrationSession& s) {
             EXPECT_TRUE(s.measure_open);
             EXPECT_FALSE(s.trial_open);
             EXPECT_NE(request(0).find(R"("axis":"yaw")"), std::string::npos) << request(0);
           }},
      {.name = "begin refused",
       .action = A::begin_measure("pitch"),
       .answers = refused("begin_measure", "测量被拒绝"),
       .error = "测量被拒绝",
       .requests = {"begin_measure", "end_measure"},
       .check = [](const CalibrationSession& s) { EXPECT_FALSE(s.measure_open); }},
      {.name = "begin while saved",
       .action = A::begin_measure("yaw"),
       .session = [](CalibrationSession& s) { s.save_result = app::SaveResult{}; },
       .error = kEndMeasurementFirst},
      {.name = "yaw of 300 degrees at 10",
       .action = A::of(ActionCode::end_measure),
       .session = open,
       .answers = measured(R"("axis":"yaw","degrees":300,"peak":0.5,"output":"mouse","scale":10)"),
       .requests = {"end_measure"},
       .check =
           [](const CalibrationSession& s) {
             // 300 / 360 × 10. Compared with a tolerance because the expected value is a rounded
             // decimal. Success also leaves the manual view and clears the kept measurement.
             EXPECT_FLOAT_EQ(s.turn_value, 8.333333f);
             EXPECT_FALSE(s.manual_mode || s.measure_open || s.trial_open);
             EXPECT_FALSE(s.measurement);
           }},
      // The measurement ran with the working value; the stored profile still has the old one.
      {.name = "pitch of 90 degrees at 360 after a correction",
       .action = A::of(ActionCode::end_measure),
       .session =
           [&](CalibrationSession& s) {
             open(s);
             on_right_stick(s);
             // The calculation must start from the 360 the measurement ran with: 360 × 180 / 90 =
             // 720. Starting from the 300 stored in the profile would give 600.
             s.turn_value = 360.0f;
           },
       .profile =
           [](records::Profile& p) {
             right_stick(p);
             p.gyro.stick_full_scale_dps = 300.0f;
           },
       .answers =
           measured(R"("axis":"pitch","degrees":90,"peak":0.9,"output":"right_stick","scale":360)"),
       .requests = {"end_measure"},
       .check = turn_value_is(720.0f)},
      {.name = "too little turn",
       .action = A::of(ActionCode::end_measure),
       .session = open,
       .answers = measured(R"("axis":"yaw","degrees":0.5,"peak":0.5,"output":"mouse","scale":10)"),
       .error = kTooLittleTurn,
       .requests = {"end_measure"},
       .check =
           [](const CalibrationSession& s) {
             // A failed finish changes as little as possible: the measurement, the manual view and
             // the old turn value all stay, so the user can see what went wrong and measure again.
             ASSERT_TRUE(s.measurement);  // kept for the panel's verdict
             EXPECT_EQ(s.measurement->degrees, 0.5f);
             EXPECT_TRUE(s.manual_mode);
             EXPECT_EQ(s.turn_value, 10.0f);
           }},
      {.name = "a result out of range",
       .action = A::of(ActionCode::end_measure),
       .session = open,
       .answers =
           measured(R"("axis":"yaw","degrees":720,"peak":0.5,"output":"mouse","scale":9000)"),
       .error = kMouseRatioRange,
       .requests = {"end_measure"},
       .check = turn_value_is(10.0f)},
      {.name = "the output changed meanwhile",
       .action = A::of(ActionCode::end_measure),
       .session = open,
       .profile = right_stick,
       .answers = measured(R"("axis":"yaw","degrees":300,"peak":0.5,"output":"mouse","scale":10)"),
       .error = kMappingChanged,
       .requests = {"end_measure"},
       .check = [](const CalibrationSession& s) { EXPECT_TRUE(s.measurement); }},
      {.name = "now a passthrough profile",
       .action = A::of(ActionCode::end_measure),
       .session = open,
       .profile =
           [](records::Profile& p) {
             // The profile no longer matches the measurement's mouse output either, but the user
             // gets the more telling passthrough text.
             p.gyro.output = GyroOutput::ds4_imu;
             p.virtual_gamepad = records::GamepadTarget::dualshock_4;
           },
       .answers = measured(R"("axis":"yaw","degrees":300,"peak":0.5,"output":"mouse","scale":10)"),
       .error = kPassthrough,
       .requests = {"end_measure"}},
      {.name = "the engine lost it",
       .action = A::of(ActionCode::end_measure),
       .session = open,
       .error = kMeasurementInterrupted,
       .requests = {"end_measure"},
       .check = [](const CalibrationSession& s) { EXPECT_FALSE(s.measure_open); }},
      {.name = "the end refused",
       .action = A::of(ActionCode::end_measure),
       .session = open,
       .answers = refused("end_measure", "结束失败"),
       .error = "结束失败",
       .requests = {"end_measure"},
       .check = [](const CalibrationSession& s) { EXPECT_TRUE(s.measure_open); }},
      {.name = "nothing open to end",
       .action = A::of(ActionCode::end_measure),
       .error = kMeasurementInterrupted},
      {.name = "another engine run",
       .action = A::of(ActionCode::end_measure),
       .session = open,
       .engine = [](EngineSnapshot& e) { e.restart_count = 3; },
       .error = kMeasurementInterrupted,
       .check = [](const CalibrationSession& s) { EXPECT_FALSE(s.measure_open); }},
      {.name = "cancel",
       .action = A::of(ActionCode::cancel_measure),
       .session =
           [&](CalibrationSession& s) {
             open(s);
             // Both flags are set to show that cancelling clears them together.
             s.trial_open = true;
           },
       .answers = measured(R"("axis":"yaw","degrees":300,"peak":0.5,"output":"mouse","scale":10)"),
       .requests = {"end_measure"},
       .check =
           [](const CalibrationSession& s) {
             EXPECT_FALSE(s.measure_open || s.trial_open);
             EXPECT_FALSE(s.measurement);
             // The engine does return a complete measurement here, which would have given 8.33.
             // Cancelling has to throw it away.
             EXPECT_EQ(s.turn_value, 10.0f);
           }},
  };
  for (const Case& c : cases) run(c);
}

// Writing the profile and re-applying it to the engine are separate steps. Once the file is
// written the save counts as done, and what happens with the engine afterwards is reported beside
// it.
TEST_F(ActionTest, SavesWriteOnlyTheTurnValueAndKeepTheControlsWithThePanel) {
  const Case cases[] = {
      {.name = "saved and re-applied",
       .action = A::of(ActionCode::save),
       .session =
           [](CalibrationSession& s) {
             // Differs from the 10 in the profile, so the write shows. The value the session
             // opened with is still 10, and that is what lets the save go ahead.
             s.turn_value = 12.0f;
             s.measure_open = true;
           },
       .requests = {"apply"},
       .check =
           [&](const CalibrationSession& s) {
             ASSERT_TRUE(s.save_result);
             EXPECT_TRUE(s.save_result->applied);
             EXPECT_FALSE(s.save_result->warning);
             EXPECT_FALSE(s.measure_open);
             // Whole profiles are compared, so a change to any field other than the turn value
             // would fail the test as well.
             records::Profile expected = aim_profile();
             expected.gyro.counts_per_degree = 12.0f;
             EXPECT_EQ(stored_profile(), expected);
             // The saved event goes to the main window. Each record holds the target window, the
             // event name and the payload in that order, and the latest one is the save's.
             const auto sent = shell_.emitted_to();
             ASSERT_FALSE(sent.empty());
             EXPECT_EQ(sent.back()[0], "main");
             EXPECT_EQ(sent.back()[1], game_calibration::kSavedEvent);
             EXPECT_NE(sent.back()[2].find(R"("applied":true)"), std::string::npos);
           }},
      {.name = "a typed value saved",
       .action = A::of(ActionCode::save),
       .input = "400",
       .session = on_right_stick,
       .profile = right_stick,
       .requests = {"apply"},
       .check =
           [&](const CalibrationSession& s) {
             EXPECT_EQ(s.turn_value, 400.0f);
             EXPECT_EQ(stored_profile().gyro.stick_full_scale_dps, 400.0f);
             // Only the field that belongs to the session's output is written; the mouse value
             // next to it keeps its 10.
             EXPECT_EQ(stored_profile().gyro.counts_per_degree, 10.0f);
           }},
      {.name = "re-applied under a new revision",
       .action = A::of(ActionCode::save),
       .live = [](EngineSnapshot& e) { e.status.revision = 8; },
       .requests = {"apply", "set_calibration_controls"},
       .check =
           [&](const CalibrationSession& s) {
             // The controls were armed for revision 7. With the engine now at 8 they have to be
             // armed again and the session has to follow, or it would no longer match the mapping
             // and the closing buttons would be dead. In the first case the revision stayed at 7,
             // so no second request was sent.
             EXPECT_EQ(s.revision, 8u);
             EXPECT_NE(request(1).find(R"("expected_revision":8)"), std::string::npos);
             EXPECT_NE(request(1).find(R"("active":true)"), std::string::npos);
             // Saved: buttons 1 and 5 close the panel, the others do nothing.
             EngineSnapshot e = usable_snapshot();
             // Has to agree with the session's new revision; with the usual 7 the lookup would
             // offer nothing at all.
             e.status.revision = 8;
             for (std::uint8_t code = 0; code < 6; ++code) {
               EXPECT_EQ(pad_button_action(s, e, code),
                         code == 1 || code == 5 ? A::of(ActionCode::close_window) : A::none());
             }
           }},
      {.name = "re-arming refused",
       .action = A::of(ActionCode::save),
       .live = [](EngineSnapshot& e) { e.status.revision = 8; },
       .answers = refused("set_calibration_controls", "控制未恢复"),
       .error = "控制未恢复",
       .requests = {"apply", "set_calibration_controls"},
       .check =
           [](const CalibrationSession& s) {
             // The profile is already written, so the save result stays although an error is
             // returned. The session keeps revision 7 because the controls were not armed for 8.
             EXPECT_TRUE(s.save_result);
             EXPECT_EQ(s.revision, 7u);
           }},
      {.name = "the re-apply failed",
       .action = A::of(ActionCode::save),
       .answers = refused("apply", "应用失败"),
       .requests = {"apply"},
       .check =
           [](const CalibrationSession& s) {
             // A refused re-apply does not make the save fail: no error is returned, and the
             // engine's text becomes a warning in the result.
             ASSERT_TRUE(s.save_result);
             EXPECT_FALSE(s.save_result->applied);
             EXPECT_EQ(s.save_result->warning, "应用失败");
           }},
      {.name = "another profile runs",
       .action = A::of(ActionCode::save),
       .live = [](EngineSnapshot& e) { e.status.profile_id = "other"; },
       .check =
           [](const CalibrationSession& s) {
             // The engine runs a different profile by now, so the file is saved but not applied,
             // and no request is sent.
             ASSERT_TRUE(s.save_result);
             EXPECT_FALSE(s.save_result->applied);
           }},
      {.name = "saved twice",
       .action = A::of(ActionCode::save),
       .session = [](CalibrationSession& s) { s.save_result = app::SaveResult{}; },
       .error = kEndMeasurementFirst},
      {.name = "the output changed elsewhere",
       .action = A::of(ActionCode::save),
       .profile = right_stick,
       .error = kMappingChanged},
      {.name = "a binding capture began",
       .action = A::of(ActionCode::save),
       .live = [](EngineSnapshot& e) { e.status.binding_capture = true; },
       .error = app::kFinishCaptureFirst},
  };
  for (const Case& c : cases) run(c);
}

// The session opened at 10 and wants to save 12, but the profile now says 11. Saving would wipe
// out the other edit, so it is refused.
TEST_F(ActionTest, ASaveAfterAnOutsideEditWritesNothing) {
  records::Profile edited = aim_profile();
  edited.gyro.counts_per_degree = 11.0f;
  put_profile(edited);
  // Read after the outside edit, so the comparison shows whether the save attempt itself touched
  // the file.
  const std::string before = profile_text();
  CalibrationSession session = angle_session();
  session.turn_value = 12.0f;
  store(session);
  EXPECT_EQ(run_calibration_action(*state_, shell_, session, usable_snapshot(),
                                   A::of(ActionCode::save), std::nullopt),
            kMappingChanged);
  EXPECT_EQ(profile_text(), before);
  EXPECT_TRUE(types().empty());
  EXPECT_FALSE(stored()->save_result);
}

// The write-back depends on the session id. The action runs on its own copy, and by the time it
// finishes the slot may hold another session or none.
TEST_F(ActionTest, APanelClosedMeanwhileChangesNothingInTheSlot) {
  CalibrationSession other = angle_session();
  other.session_id = session_uuid(2);
  store(other);
  CalibrationSession mine = angle_session();
  // The action itself succeeds and returns no failure, but its result has nowhere to go: the
  // stored session keeps its id and its trial view.
  EXPECT_EQ(run_calibration_action(*state_, shell_, mine, usable_snapshot(),
                                   A::of(ActionCode::more_methods), std::nullopt),
            std::nullopt);
  EXPECT_FALSE(stored()->manual_mode);
  EXPECT_EQ(stored()->session_id, session_uuid(2));
  {
    std::lock_guard lock(state_->calibration_session->lock);
    state_->calibration_session->value.reset();
  }
  // With an empty slot the caller still gets the failure text, although it cannot be kept as a
  // notice, and no session is put back.
  EXPECT_EQ(run_calibration_action(*state_, shell_, mine, usable_snapshot(),
                                   A::of(ActionCode::nudge_short), "0"),
            kMouseRatioRange);
  EXPECT_FALSE(stored());
}

// ---- Probe actions ----

TEST_F(ActionTest, ProbeActionsDriveTheEnginesPush) {
  // Turns a change to the probe into a change to the whole session. `change` is captured by value
  // because the returned function is called later, when the argument is gone.
  const auto probe = [](std::function<void(app::CurveProbe&)> change) {
    return [change](CalibrationSession& s) {
      s = probe_session();
      change(*s.probe);
    };
  };
  // A result at level 0, full stick. Moving on to another level is not possible without it.
  const auto full = [](app::CurveProbe& p) {
    p.results[0] = {app::LevelResult::Kind::measured, 2.0};
  };
  // The phases are checked as numbers: 0 is idle, 1 waits for the mark and 2 is timing. Marking
  // leaves the phase at 1. A refused start is followed by a cancel, while a refused stop leaves
  // the timing as it was, since the push may still be running.
  const Case cases[] = {
      {.name = "start at full stick",
       .action = A::of(ActionCode::start_push),
       .session = probe([](app::CurveProbe&) {}),
       .requests = {"start_curve_probe"},
       .check =
           [&](const CalibrationSession& s) {
             EXPECT_EQ(s.probe->phase, 1);
             // Level 0 pushes the stick all the way, so the request asks for 100 percent.
             EXPECT_NE(request(0).find(R"("percent":100)"), std::string::npos) << request(0);
             EXPECT_NE(request(0).find(R"("expected_revision":7)"), std::string::npos);
           }},
      {.name = "start refused, cancelled",
       .action = A::of(ActionCode::start_push),
       .session = probe([](app::CurveProbe& p) { p.phase = app::CurveProbe::kInterrupted; }),
       .answers = refused("start_curve_probe", "推杆被拒绝"),
       .error = "推杆被拒绝",
       .requests = {"start_curve_probe", "cancel_curve_probe"},
       .check = [](const CalibrationSession& s) { EXPECT_EQ(s.probe->phase, 4); }},
      {.name = "mark",
       .action = A::of(ActionCode::mark_start),
       .session = probe([](app::CurveProbe& p) { p.phase = app::CurveProbe::kWaitingForMark; }),
       .requests = {"mark_curve_probe"},
       .check = [](const CalibrationSession& s) { EXPECT_EQ(s.probe->phase, 1); }},
      {.name = "mark refused",
       .action = A::of(ActionCode::mark_start),
       .session = probe([](app::CurveProbe& p) { p.phase = app::CurveProbe::kTiming; }),
       .answers = refused("mark_curve_probe", "标记失败"),
       .error = "标记失败",
       .requests = {"mark_curve_probe"}},
      {.name = "stop",
       .action = A::of(ActionCode::stop_push),
       .session = probe([](app::CurveProbe& p) { p.phase = app::CurveProbe::kTiming; }),
       .requests = {"cancel_curve_probe"},
       .check = [](const CalibrationSession& s) { EXPECT_EQ(s.probe->phase, 0); }},
      {.name = "stop refused",
       .action = A::of(ActionCode::stop_push),
       .session = probe([](app::CurveProbe& p) { p.phase = app::CurveProbe::kTiming; }),
       .answers = refused("cancel_curve_probe", "停止失败"),
       .error = "停止失败",
       .requests = {"cancel_curve_probe"},
       .check = [](const CalibrationSession& s) { EXPECT_EQ(s.probe->phase, 2); }},
      {.name = "zero at 25 %",
       .action = A::of(ActionCode::record_zero),
       .session = probe([&](app::CurveProbe& p) {
         // Recording no movement is offered at the levels below full stick and only while the push
         // waits for its mark, so the case needs all three of these settings.
         full(p);
         p.level = 1;
         p.phase = app::CurveProbe::kWaitingForMark;
       }),
       .requests = {"cancel_curve_probe"},
       .check =
           [](const CalibrationSession& s) {
             EXPECT_EQ(s.probe->results[1].kind, app::LevelResult::Kind::zero);
             EXPECT_EQ(s.probe->phase, 0);
             // The push is cancelled first; then the zero is recorded and the probe moves on from
             // level 1 to level 2 by itself, idle and ready for the next push.
             EXPECT_EQ(s.probe->level, 2);
           }},
      // Not offered now: nothing happens and nothing fails.
      {.name = "zero at full stick",
       .action = A::of(ActionCode::record_zero),
       .session = probe([](app::CurveProbe& p) { p.phase = app::CurveProbe::kWaitingForMark; }),
       .check = [](const CalibrationSession& s) { EXPECT_EQ(s.probe->phase, 1); }},
      {.name = "zero while timing",
       .action = A::of(ActionCode::record_zero),
       .session = probe([](app::CurveProbe& p) {
         p.level = 1;
         // Once timing has begun, the game did turn, so a zero makes no sense and the action is
         // passed over without an error.
         p.phase = app::CurveProbe::kTiming;
       })},
      {.name = "mark while idle",
       .action = A::of(ActionCode::mark_start),
       .session = probe([](app::CurveProbe&) {})},
      {.name = "next level before full stick",
       .action = A::of(ActionCode::next_level),
       .session = probe([](app::CurveProbe&) {}),
       .check = [](const CalibrationSession& s) { EXPECT_EQ(s.probe->level, 0); }},
      {.name = "a probe action on an angle session",
       .action = A::of(ActionCode::start_push),
       .error = kMappingChanged},
      {.name = "a probe action once saved",
       .action = A::of(ActionCode::switch_laps),
       .session =
           [&](CalibrationSession& s) {
             // Replaces the whole session, so the save result has to be set after it or it would
             // be lost.
             s = probe_session();
             s.save_result = app::SaveResult{};
           },
       .error = kMappingChanged},
      {.name = "a probe action on another mapping",
       .action = A::of(ActionCode::start_push),
       .session = probe([](app::CurveProbe&) {}),
       .engine = [](EngineSnapshot& e) { e.status.reconnects = 9; },
       .error = kMappingChanged},
  };
  for (const Case& c : cases) run(c);
}

// Follows one stored session through many steps, because the order of levels depends on the
// results gathered so far.
TEST_F(ActionTest, LevelsAndLapsStepThroughTheirChoices) {
  CalibrationSession session = probe_session();
  session.probe->results[0] = {app::LevelResult::Kind::measured, 2.0};
  store(session);
  const EngineSnapshot e = usable_snapshot();
  // Works as the panel does: takes a fresh copy from the slot, runs the action on it and reads the
  // level back from the slot. An action run on an older copy would overwrite the step before it.
  const auto step = [&](ActionCode code) {
    auto copy = calibration_session_snapshot(*state_->calibration_session, e).value();
    EXPECT_EQ(run_calibration_action(*state_, shell_, copy, e, A::of(code), std::nullopt),
              std::nullopt);
    return stored()->probe->level;
  };
  // Before the four required levels have results: 100, 25, 50, 75 and round again.
  EXPECT_EQ(step(ActionCode::previous_level), 3);
  EXPECT_EQ(step(ActionCode::next_level), 0);
  EXPECT_EQ(step(ActionCode::next_level), 1);
  {
    std::lock_guard lock(state_->calibration_session->lock);
    auto& probe = *state_->calibration_session->value->probe;
    // A recorded zero counts as a result just like a measured value, so these three complete the
    // four required levels.
    probe.results[1] = probe.results[2] = probe.results[3] = {app::LevelResult::Kind::zero, 0};
    // The last required level. Until now the next step from here went back to 0; with all the
    // results in, it has to go on to level 4.
    probe.level = 3;
    probe.phase = app::CurveProbe::kInterrupted;
  }
  // Then 10 % and 90 % join in; a level change always leaves the push idle.
  EXPECT_EQ(step(ActionCode::next_level), 4);
  EXPECT_EQ(stored()->probe->phase, 0);
  EXPECT_EQ(step(ActionCode::next_level), 5);
  EXPECT_EQ(step(ActionCode::next_level), 0);
  EXPECT_EQ(step(ActionCode::previous_level), 5);

  // The lap choice is kept for each level, and the probe is at level 5 now. It starts at one lap,
  // so five presses go through 3, 5, 10 and 20 and come back to 1.
  std::vector<int> laps;
  for (int i = 0; i < 5; ++i) {
    step(ActionCode::switch_laps);
    laps.push_back(LAP_COUNTS[stored()->probe->lap_choice[5]]);
  }
  EXPECT_EQ(laps, (std::vector<int>{3, 5, 10, 20, 1}));
  // Levels and laps are choices within the session; the engine hears of them only when a push
  // starts.
  EXPECT_TRUE(types().empty());
}

// Goes through one probe session from an incomplete save to a refused, a successful and a repeated
// one. At each stage the whole profile is compared, so the turn values must stay untouched as
// well.
TEST_F(ActionTest, AProbeSavesItsCurveAndNothingElse) {
  records::Profile profile = aim_profile();
  records::RightStickCurve opened;
  // A setting the probe does not measure. It shows later that saving keeps the rest of the curve
  // as it was when the session opened.
  opened.linearize_stick = true;
  profile.gyro.right_stick_curve = opened;
  put_profile(profile);

  CalibrationSession session = probe_session();
  session.probe = new_curve_probe(opened);
  auto& r = session.probe->results;
  // Full stick, 25 % and 50 % have results but 75 % does not, so one of the four required levels
  // is missing.
  r[0] = {app::LevelResult::Kind::measured, 2.0};
  r[1] = {app::LevelResult::Kind::zero, 0.0};
  r[2] = {app::LevelResult::Kind::measured, 10.0 / 3};
  store(session);
  // Takes the stored session anew on every call, so results put into the slot between two saves
  // are seen by the next one.
  const auto save = [&] {
    return run_calibration_action(*state_, shell_, *stored(), usable_snapshot(),
                                  A::of(ActionCode::save), std::nullopt);
  };
  EXPECT_EQ(save(), kProbeIncomplete);
  EXPECT_EQ(stored_profile(), profile);

  {
    std::lock_guard lock(state_->calibration_session->lock);
    state_->calibration_session->value->probe->results[3] = {app::LevelResult::Kind::measured, 3.0};
  }
  // The curve was edited elsewhere since the session opened.
  records::Profile edited = profile;
  // One changed flag in the stored curve is enough for the save to be refused, and the other edit
  // stays in the file.
  edited.gyro.right_stick_curve->linearize_stick = false;
  put_profile(edited);
  EXPECT_EQ(save(), kMappingChanged);
  EXPECT_EQ(stored_profile(), edited);

  // With the curve back as the session knew it, the same session can save: the two refusals before
  // did not use it up.
  put_profile(profile);
  EXPECT_EQ(save(), std::nullopt);
  records::Profile expected = profile;
  // Computed with the same function that builds the saved curve. This test is therefore about what
  // gets written to the profile, not about the values of the curve.
  expected.gyro.right_stick_curve = probe_curve(*stored()).value();
  EXPECT_EQ(stored_profile(), expected);
  EXPECT_TRUE(expected.gyro.right_stick_curve->enabled);
  EXPECT_TRUE(expected.gyro.right_stick_curve->linearize_stick);
  ASSERT_TRUE(stored()->save_result);
  // One request for three attempts: the two refused saves did not reach the engine.
  EXPECT_EQ(types(), std::vector<std::string>{"apply"});
  EXPECT_EQ(save(), kMappingChanged);  // once saved, never again
}

// The window's own finish of a measurement, with the session lock held.
TEST(FinishTurnMeasurement, FillsTheWindowsFinisherSlot) {
  std::mutex lock;
  auto stored = std::make_shared<CalibrationSession>(angle_session());
  stored->manual_mode = true;
  records::Gyro gyro;
  // Differs from the 10 the measurement ran with and must not be used as the base: 10 × 720 / 360
  // = 20, while starting from this value would give 40.
  gyro.counts_per_degree = 20.0f;
  const records::GameAngleMeasurement m{"yaw", 720.0f, 0.4f, {}, GyroOutput::mouse, 10.0f};
  const auto finish = [&](const CalibrationSession&, CalibrationSession& session) {
    return finish_turn_measurement(session, m, gyro);
  };
  // An id that is not the stored session's gives an empty result. Each call is given its own lock,
  // so the mutex has to be free again when this one returns.
  EXPECT_FALSE(game_calibration::finish_measurement_from_window(std::unique_lock(lock), stored,
                                                                session_uuid(5), finish));
  const auto done = game_calibration::finish_measurement_from_window(std::unique_lock(lock), stored,
                                                                     session_uuid(), finish);
  // The outer value says that the session was still there, the inner one that the measurement
  // could be applied.
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, 20.0f);
  // The new value has to be in the stored session as well as in the result, because the panel
  // reads it from there.
  EXPECT_EQ(stored->turn_value, 20.0f);
  EXPECT_FALSE(stored->manual_mode);
}

}  // namespace
}  // namespace pivora::desktop::calibration
