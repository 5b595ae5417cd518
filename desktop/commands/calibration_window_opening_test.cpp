// Opening the game-calibration window over a shell whose windows are records: reuse by profile
// and mode, the window's properties and place, and what stays after each failure. The session
// start and the panel are stand-ins; the session's close is the real one.

#include "desktop/commands/calibration_window_opening.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/app/calibration_session.h"
#include "desktop/binding_window/testing/test_shell.h"
#include "desktop/commands/command_hooks.h"
#include "desktop/commands/entry_test_support.h"
#include "desktop/commands/test_support.h"

namespace pivora::desktop::commands {
namespace {

using binding_window::testing::TestShell;
using binding_window::testing::TestWindow;

struct PanelBuild {
  std::uintptr_t handle = 0;
  codec::Uuid session;
  bool dark = false;
};

class CalibrationWindowOpeningTest : public testing::CommandsFixture {
 protected:
  CalibrationWindowOpeningTest() : state_(make_state()) {
    shell_.main_window = std::make_shared<TestWindow>(shell_, "main");
    // Scale 1.5, a work area of 1920 × 1040 physical pixels.
    shell_.monitor_list = {
        {"wide", {{0, 0}, {1280, 720}}, {{0, 0}, {1280, 1040 / 1.5}}, 1.5, true}};
    // Without this route a destroyed window leaves its session open; the hooks test clears it to
    // deliver the event by hand.
    shell_.on_event = [this](const platform::WindowEvent& e) {
      calibration_window_event(shell_, e);
    };
    steps_.start = [this](const app::AppState& state, std::string_view profile,
                          bool curve) -> std::expected<calibration::OpenedSession, std::string> {
      // Recorded ahead of both refusals, so starts_ counts attempts rather than sessions.
      starts_.push_back(curve);
      if (start_error_) return std::unexpected(*start_error_);
      // One session at a time: a session left over from an earlier opening turns the next start
      // into a refusal, which the failure and closing tests rely on.
      if (app::calibration_session_open(state)) {
        return std::unexpected(calibration::kOpeningOrClosing);
      }
      auto session = std::make_shared<app::CalibrationSession>();
      // The number of attempts so far keeps the ids of one test apart: the first start ends in
      // byte 1, the second in byte 2.
      session->session_id.bytes[15] = static_cast<std::uint8_t>(starts_.size());
      session->profile_id = std::string(profile);
      if (curve) session->probe = app::CurveProbe{};
      std::lock_guard lock(state.calibration_session->lock);
      state.calibration_session->value = session;
      return calibration::OpenedSession{session->session_id, english_};
    };
    steps_.content = [this](platform::Shell&, std::uintptr_t handle, codec::Uuid session,
                            bool dark) -> game_calibration::WindowContent {
      // The build is recorded when this returned function runs, not when it is made, so an opening
      // that fails earlier leaves builds_ unchanged.
      return [this, handle, session, dark]() -> game_calibration::WindowResult {
        builds_.push_back({handle, session, dark});
        // Runs before the error check, so the same opening can meet a nested call and then fail.
        if (during_build_) during_build_();
        if (build_error_) return std::unexpected(*build_error_);
        return {};
      };
    };
  }
  // The body runs before any member is destroyed, and state_ and steps_ go before shell_, so a
  // session close still running as a task must end here.
  ~CalibrationWindowOpeningTest() override { shell_.join_tasks(); }

  std::expected<void, std::string> open(std::string profile, std::optional<bool> curve,
                                        std::string theme = "dark",
                                        std::string_view caller = "main") {
    return open_calibration_window(shell_, caller, state_,
                                   {std::move(profile), std::move(theme), curve}, steps_);
  }
  std::shared_ptr<app::CalibrationSession> session() {
    std::lock_guard lock(state_.calibration_session->lock);
    return state_.calibration_session->value;
  }
  // Null once the window is gone. The cast holds because this shell's windows are TestWindow
  // records.
  std::shared_ptr<TestWindow> window() {
    return std::static_pointer_cast<TestWindow>(shell_.window("game-calibration"));
  }
  // Destroying the window only sets the session's close going as a task; the join makes the end of
  // the session visible to the next check.
  void close_window() {
    window()->destroy();
    shell_.join_tasks();
  }

  // Declared before shell_, which is constructed from it.
  std::shared_ptr<binding_window::BindingWindows> windows_ =
      std::make_shared<binding_window::BindingWindows>();
  TestShell shell_{windows_};
  app::AppState state_;
  CalibrationWindowSteps steps_;
  std::vector<bool> starts_;
  std::vector<PanelBuild> builds_;
  std::optional<std::string> start_error_;
  std::optional<std::string> build_error_;
  std::function<void()> during_build_;
  bool english_ = false;
};

// The width with the frame counts: 500 logical pixels are 750 physical, x = 1920 - 750 - 24; a
// size the window system cannot tell leaves the shell's place.
TEST_F(CalibrationWindowOpeningTest, IsPlacedByItsOuterWidth) {
  shell_.build_hook = [](TestWindow& w) { w.outer = platform::LogicalSize{500, 570}; };
  ASSERT_TRUE(open("aim", std::nullopt));
  // 1146 is the physical x from the sum above and 24 the physical gap at the top; dividing by the
  // scale gives the logical place (764, 16).
  EXPECT_EQ(window()->at, (platform::LogicalPosition{1146 / 1.5, 24 / 1.5}));
  close_window();
  // The hook gives the window a place of its own first, so an unchanged (7, 9) shows that the
  // failed size query moved nothing and did not fail the opening.
  shell_.build_hook = [](TestWindow& w) {
    w.at = {7, 9};
    w.outer_error = "no frame";
  };
  ASSERT_TRUE(open("aim", std::nullopt));
  EXPECT_EQ(window()->at, (platform::LogicalPosition{7, 9}));
}

// The caller is checked before anything else happens: a refused label causes neither a session
// start nor a window.
TEST_F(CalibrationWindowOpeningTest, OnlyTheMainWindowMayOpenIt) {
  for (const char* caller : {"binding-window", "controller-overlay", "other"}) {
    EXPECT_EQ(open("aim", std::nullopt, "dark", caller).error(), kCalibrationFromMain) << caller;
  }
  EXPECT_TRUE(starts_.empty());
  EXPECT_TRUE(shell_.native_specs.empty());
}

TEST_F(CalibrationWindowOpeningTest, ANewWindowHasItsPropertiesPlaceAndPanel) {
  ASSERT_TRUE(open("aim", std::nullopt));
  // No mode was asked for, and a new window then starts with the turn-angle measurement, passed on
  // as false.
  EXPECT_EQ(starts_, std::vector<bool>{false});
  ASSERT_EQ(shell_.native_specs.size(), 1u);
  const auto& spec = shell_.native_specs[0];
  EXPECT_EQ(spec.label, "game-calibration");
  EXPECT_EQ(spec.title, "Pivora · 游戏内转角校准");
  EXPECT_EQ(spec.theme, platform::Theme::dark);
  EXPECT_EQ(spec.size, (platform::LogicalSize{490, 540}));
  EXPECT_EQ(spec.min_size, (platform::LogicalSize{470, 520}));
  EXPECT_TRUE(spec.always_on_top && spec.skip_taskbar);
  EXPECT_FALSE(spec.visible || spec.focused || spec.minimizable || spec.maximizable);

  // 490 logical pixels are 735 physical: x = 1920 - 735 - 24, y = 24.
  const auto w = window();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->at, (platform::LogicalPosition{1161 / 1.5, 24 / 1.5}));
  EXPECT_TRUE(w->shown);
  EXPECT_FALSE(w->focused);
  ASSERT_EQ(builds_.size(), 1u);
  EXPECT_EQ(builds_[0].handle, shell_.next_native_handle);
  EXPECT_EQ(builds_[0].session, session()->session_id);
  EXPECT_TRUE(builds_[0].dark);

  // Closing the window ends its session.
  close_window();
  EXPECT_FALSE(session());
}

// The dark theme needs an exact, case-sensitive match, so "Dark" gives a light window. The
// language comes from the opened session, the title from language and mode together.
TEST_F(CalibrationWindowOpeningTest, TitleAndThemeByModeLanguageAndTheme) {
  struct Case {
    std::optional<bool> curve;
    bool english;
    std::string theme;
    std::string title;
    platform::Theme window_theme;
  };
  const Case cases[] = {
      {std::nullopt, false, "dark", "Pivora · 游戏内转角校准", platform::Theme::dark},
      {false, true, "light", "Pivora · Game angle calibration", platform::Theme::light},
      {true, false, "Dark", "Pivora · 游戏摇杆曲线测量", platform::Theme::light},
      {true, true, "", "Pivora · Game stick curve", platform::Theme::light},
  };
  for (const Case& c : cases) {
    english_ = c.english;
    ASSERT_TRUE(open("aim", c.curve, c.theme)) << c.title;
    EXPECT_EQ(shell_.native_specs.back().title, c.title);
    EXPECT_EQ(shell_.native_specs.back().theme, c.window_theme) << c.title;
    // The panel must get the same theme choice as the window frame around it.
    EXPECT_EQ(builds_.back().dark, c.window_theme == platform::Theme::dark) << c.title;
    EXPECT_EQ(session()->probe.has_value(), c.curve.value_or(false)) << c.title;
    close_window();
  }
}

// The profile is compared before the mode: against an open turn-angle window for "aim", a request
// for "other" with the curve mode differs in both and gets the profile refusal. A request without
// a mode fits either kind of window.
TEST_F(CalibrationWindowOpeningTest, AnOpenWindowIsShownAgainForItsProfileAndMode) {
  struct Case {
    bool open_curve;
    std::string profile;
    std::optional<bool> curve;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {false, "aim", std::nullopt, std::nullopt},
      {false, "aim", false, std::nullopt},
      {false, "aim", true, kOtherCalibrationMode},
      {false, "other", std::nullopt, kOtherProfileCalibration},
      {false, "other", true, kOtherProfileCalibration},
      {true, "aim", std::nullopt, std::nullopt},
      {true, "aim", true, std::nullopt},
      {true, "aim", false, kOtherCalibrationMode},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(open("aim", c.open_curve));
    const auto w = window();
    // Hidden by hand, so that only the second call can make it shown again.
    w->shown = false;
    const auto again = open(c.profile, c.curve);
    const std::string what = c.profile + " " + std::to_string(c.curve.value_or(-1));
    if (c.refusal) {
      EXPECT_EQ(again.error(), *c.refusal) << what;
      EXPECT_FALSE(w->shown) << what;
    } else {
      EXPECT_TRUE(again) << what;
      EXPECT_TRUE(w->shown) << what;
    }
    // No second session or window either way.
    EXPECT_EQ(shell_.native_specs.size(), builds_.size()) << what;
    close_window();
  }
  // One start per case: the second call of a case never reached the session start, whether it was
  // accepted or refused.
  EXPECT_EQ(starts_.size(), std::size(cases));

  // A window without a session, and a window that cannot be shown.
  ASSERT_TRUE(open("aim", false));
  window()->show_error = "show refused";
  EXPECT_EQ(open("aim", false).error(), "show refused");
  {
    // The window stays but its session is taken away. show_error is still set, so the answer
    // kWindowClosed also shows that the session is looked up before the window is shown. The block
    // releases the lock before that call.
    std::lock_guard lock(state_.calibration_session->lock);
    state_.calibration_session->value.reset();
  }
  EXPECT_EQ(open("aim", false).error(), calibration::kWindowClosed);
}

// Each case breaks one step, in the order in which the opening takes them, and expects that step's
// own error text back unchanged.
TEST_F(CalibrationWindowOpeningTest, AfterAnyFailureNoWindowAndNoSessionRemain) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    bool started;
  };
  const Case cases[] = {
      {"the session cannot start", [this] { start_error_ = "配置不存在"; }, "配置不存在", false},
      {"the window cannot be made", [this] { shell_.native_build_error = "no window"; },
       "no window", true},
      {"no native handle", [this] { shell_.next_native_handle = 0; }, kNoNativeHandle, true},
      {"the panel cannot be built", [this] { build_error_ = "无法创建校准窗口控件（x）"; },
       "无法创建校准窗口控件（x）", true},
      {"the window cannot be shown",
       [this] { shell_.build_hook = [](TestWindow& w) { w.show_error = "show refused"; }; },
       "show refused", true},
  };
  for (const Case& c : cases) {
    start_error_.reset();
    build_error_.reset();
    shell_.native_build_error.reset();
    // Any handle but 0 lets the opening go on; 0 is the "no native handle" case. All settings are
    // put back in each round because the cases share one fixture.
    shell_.next_native_handle = 0x5150;
    shell_.build_hook = nullptr;
    c.arrange();
    EXPECT_EQ(open("aim", std::nullopt).error(), c.error) << c.name;
    // The window must be gone as soon as the call returns, while the session may still be closing
    // in a task, hence the join before the session is checked.
    EXPECT_FALSE(window()) << c.name;
    shell_.join_tasks();
    EXPECT_FALSE(session()) << c.name;
  }
  // Every start that was made was answered by a close: the next opening works.
  shell_.build_hook = nullptr;
  ASSERT_TRUE(open("aim", std::nullopt));
}

TEST_F(CalibrationWindowOpeningTest, ACallWhileAWindowOpensOrClosesIsRefused) {
  // While the panel is being built the window exists but is not shown.
  std::optional<std::expected<void, std::string>> during;
  // The nested call runs inside the outer one's panel build, on the same path a second request
  // would take, and must return at once rather than wait for the outer opening.
  during_build_ = [&] { during = open("aim", std::nullopt); };
  build_error_ = "panel failed";
  EXPECT_EQ(open("aim", std::nullopt).error(), "panel failed");
  ASSERT_TRUE(during);
  EXPECT_EQ(during->error(), calibration::kOpeningOrClosing);
  // Only the outer call built a panel.
  EXPECT_EQ(builds_.size(), 1u);

  // Destroyed, its session not yet closed: the close waits for the control lock held here.
  shell_.join_tasks();
  during_build_ = nullptr;
  build_error_.reset();
  ASSERT_TRUE(open("aim", std::nullopt));
  {
    std::unique_lock control(*state_.control_lock);
    window()->destroy();
    EXPECT_EQ(open("aim", std::nullopt).error(), calibration::kOpeningOrClosing);
  }
  shell_.join_tasks();
  EXPECT_FALSE(session());
  EXPECT_TRUE(open("aim", std::nullopt));
}

TEST_F(CalibrationWindowOpeningTest, TheProgramsHooksHandTheDestroyedEventOnOnce) {
  ASSERT_TRUE(open("aim", std::nullopt));
  shell_.on_event = nullptr;
  // The window goes without the test shell's own routing; the program's hooks deliver it.
  window()->destroy();
  shell_.join_tasks();
  ASSERT_TRUE(session());
  CommandHooks hooks("", "");
  // Label and kind must both match: another event of this window, or the destroyed event of
  // another window, leaves the session open.
  hooks.window_event(shell_, {"game-calibration", platform::WindowEventKind::focus_lost});
  hooks.window_event(shell_, {"binding-window", platform::WindowEventKind::destroyed});
  shell_.join_tasks();
  ASSERT_TRUE(session());
  hooks.window_event(shell_, {"game-calibration", platform::WindowEventKind::destroyed});
  shell_.join_tasks();
  EXPECT_FALSE(session());
}

TEST_F(CalibrationWindowOpeningTest, TheCommandReadsItsArgumentsAndAnswersNull) {
  const auto handles = testing::handles_for(shell_, state_);
  // The command runs the real session start: without a stored profile it is refused with the
  // store's text, and nothing is made.
  const auto refused =
      testing::run_command(handles, "open_calibration_window",
                           {{"profileId", "missing"}, {"theme", "dark"}, {"curveMode", nullptr}});
  ASSERT_FALSE(refused);
  // Compared with the store's own answer for the same id, so the test does not repeat its wording.
  EXPECT_EQ(refused.error(), state_.load_profile("missing").error());
  EXPECT_TRUE(shell_.native_specs.empty());

  struct Case {
    nlohmann::json args;
    std::string label;
    std::string error;  // a part of the refusal
  };
  // The first two cases leave out a required argument and the third gives the mode as a string.
  // The last omits curveMode and still gets as far as the caller check, so that argument may be
  // absent.
  const Case cases[] = {
      {{{"theme", "dark"}}, "main", "`profileId`"},
      {{{"profileId", "aim"}}, "main", "`theme`"},
      {{{"profileId", "aim"}, {"theme", "dark"}, {"curveMode", "true"}}, "main", "`curveMode`"},
      {{{"profileId", "aim"}, {"theme", "dark"}}, "binding-window", kCalibrationFromMain},
  };
  for (const Case& c : cases) {
    const std::string failure = testing::failure_of(
        testing::run_command(handles, "open_calibration_window", c.args, c.label));
    // Only a part is compared, because an argument's refusal is expected to name the argument
    // within a longer text.
    EXPECT_NE(failure.find(c.error), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace pivora::desktop::commands
