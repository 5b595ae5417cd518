// The calibration panel on the recording panel: its layout at several DPIs, what a refresh
// changes, clicks and controller buttons with the busy flag and the foreground check, the posted
// redraws and the window link's registration.
#include "desktop/calibration/calibration_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/calibration/session.h"
#include "desktop/calibration/testing/sessions.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::calibration {
namespace {

using platform::PanelControl;
using platform::PixelRect;
using platform::RecordingPanel;
using C = ActionCode;

using testing::session_uuid;

TEST(CalibrationLayout, LogicalPixelsScaleWithTheDpi) {
  struct Case {
    std::uint32_t reported;
    std::uint32_t used;
    std::int32_t s14, s34, s16;
  };
  for (const Case c : {Case{0, 96, 14, 34, 16}, Case{72, 96, 14, 34, 16}, Case{96, 96, 14, 34, 16},
                       Case{97, 97, 14, 34, 16}, Case{120, 120, 18, 43, 20},
                       Case{144, 144, 21, 51, 24}, Case{192, 192, 28, 68, 32}}) {
    SCOPED_TRACE(c.reported);
    const std::uint32_t dpi = layout_dpi(c.reported);
    EXPECT_EQ(dpi, c.used);
    EXPECT_EQ(scaled_px(14, dpi), c.s14);
    EXPECT_EQ(scaled_px(34, dpi), c.s34);
    EXPECT_EQ(scaled_px(16, dpi), c.s16);
  }
}

TEST(CalibrationLayout, RowsCollapseAndTheGridSitsAtTheBottom) {
  // 490 × 540 at 96 DPI, hint and value shown, input row shown.
  PanelLayout l = calibration_layout({490, 540}, 96, true, true, true);
  EXPECT_EQ(l.title, (PixelRect{16, 14, 458, 23}));
  EXPECT_EQ(l.pad_hint, (PixelRect{16, 40, 458, 45}));
  EXPECT_EQ(l.input_caption, (PixelRect{16, 88, 458, 24}));
  EXPECT_EQ(l.input_box, (PixelRect{16, 114, 458, 34}));
  EXPECT_EQ(l.heading, (PixelRect{16, 158, 458, 24}));
  EXPECT_EQ(l.value, (PixelRect{16, 184, 458, 48}));
  EXPECT_EQ(l.body, (PixelRect{16, 232, 458, 540 - 134 - 8 - 232}));
  EXPECT_EQ(l.buttons[0], (PixelRect{16, 406, 225, 34}));
  EXPECT_EQ(l.buttons[1], (PixelRect{16 + 8 + 225, 406, 225, 34}));
  EXPECT_EQ(l.buttons[5], (PixelRect{249, 406 + 84, 225, 34}));

  // Without hint, value and input row everything moves up.
  l = calibration_layout({490, 540}, 96, false, false, false);
  EXPECT_EQ(l.pad_hint.height, 0);
  EXPECT_EQ(l.input_caption.y, 44);
  EXPECT_EQ(l.heading.y, 44);
  EXPECT_EQ(l.value, (PixelRect{16, 70, 458, 0}));
  EXPECT_EQ(l.body.y, 70);

  // 735 × 810 at 144 DPI: every measure × 1.5.
  l = calibration_layout({735, 810}, 144, true, true, true);
  EXPECT_EQ(l.title, (PixelRect{24, 21, 687, 35}));
  EXPECT_EQ(l.input_box, (PixelRect{24, 132 + 39, 687, 51}));
  EXPECT_EQ(l.buttons[2], (PixelRect{24, 810 - 201 + 63, (687 - 12) / 2, 51}));

  // A window too small for anything keeps sizes at zero or one, never negative.
  l = calibration_layout({10, 20}, 96, true, true, true);
  EXPECT_EQ(l.title.width, 1);
  EXPECT_EQ(l.body.height, 0);
  EXPECT_EQ(l.buttons[0].y, 0);
  EXPECT_EQ(l.buttons[0].width, 0);
}

TEST(CalibrationInput, TheBoxHoldsAtMost127Utf16Units) {
  EXPECT_EQ(input_box_text(" 12.5 "), " 12.5 ");
  const std::string ascii(200, '7');
  EXPECT_EQ(input_box_text(ascii), std::string(127, '7'));
  const std::string han = std::string(126, 'a') + "数字";  // 3-byte characters, one unit each
  EXPECT_EQ(input_box_text(han), std::string(126, 'a') + "数");
  // A character outside the basic plane needs two units: cut in half, it reads as U+FFFD.
  const std::string emoji = std::string(126, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(input_box_text(emoji), std::string(126, 'a') + "\xEF\xBF\xBD");
  const std::string fits = std::string(125, 'a') + "\xF0\x9F\x98\x80" + "b";
  EXPECT_EQ(input_box_text(fits), std::string(125, 'a') + "\xF0\x9F\x98\x80");
}

TEST(CalibrationColours, ThemesPickBackgroundAndText) {
  EXPECT_EQ(panel_colours(true).background, (platform::PanelRgb{16, 18, 16}));
  EXPECT_EQ(panel_colours(true).text, (platform::PanelRgb{239, 243, 237}));
  EXPECT_EQ(panel_colours(false).background, (platform::PanelRgb{247, 249, 251}));
  EXPECT_EQ(panel_colours(false).text, (platform::PanelRgb{33, 37, 41}));
}

class CalibrationPanelTest : public engine_client::testing::EngineFixture {
 protected:
  CalibrationPanelTest() {
    make_client();
    state_ = std::make_shared<app::AppState>(client_, store::Store(data()),
                                             std::vector<std::string>{}, Settings{});
    shell_.manage(state_);
    engine_runs();
  }

  static app::CalibrationSession angle_session(std::uint8_t id = 1) {
    app::CalibrationSession s = testing::angle_session();
    s.session_id = session_uuid(id);
    s.profile_name = "射击";
    s.opened_turn_value = s.turn_value = 12.5f;
    return s;
  }
  void store(const app::CalibrationSession& s) {
    std::lock_guard lock(state_->calibration_session->lock);
    state_->calibration_session->value = std::make_shared<app::CalibrationSession>(s);
  }
  void change(const std::function<void(app::CalibrationSession&)>& f) {
    std::lock_guard lock(state_->calibration_session->lock);
    f(*state_->calibration_session->value);
  }
  app::CalibrationSession stored() {
    std::lock_guard lock(state_->calibration_session->lock);
    return *state_->calibration_session->value;
  }
  // The session's mapping runs and nothing blocks it, unless a case changes that.
  void engine_runs(const std::function<void(EngineSnapshot&)>& more = {}) {
    client_->update_snapshot([&](EngineSnapshot& s) {
      s = testing::usable_snapshot();
      if (more) more(s);
    });
  }

  // Builds a panel for the stored session on a fresh recording panel; requests are kept.
  std::shared_ptr<RecordingPanel> build(codec::Uuid id = session_uuid(1), bool dark = false) {
    auto panel = std::make_shared<RecordingPanel>();
    auto built = build_calibration_window(shell_, panel, id, dark, runner());
    EXPECT_TRUE(built) << built.error();
    return panel;
  }
  StepRunner runner() {
    return [this](platform::Shell&, const codec::Uuid& id, const BusyFlag& busy,
                  const std::shared_ptr<app::CalibrationWindowCell>& link, ActionRequest r) {
      requests_.push_back(r);
      busy_ = busy;
      link_ = link;
      step_id_ = id;
    };
  }
  // The step ends: busy off and a redraw, as the real step does.
  void step_ends() {
    busy_->store(false);
    request_window_refresh(*link_);
  }
  static CalibrationWindow& panel_of(RecordingPanel& p) {
    return *dynamic_cast<CalibrationWindow*>(p.handler());
  }
  static PanelControl button(RecordingPanel& p, std::size_t slot) {
    return panel_of(p).buttons()[slot].control;
  }

  app::testing::FakeShell shell_{platform::ShellSpec{}};
  std::shared_ptr<app::AppState> state_;
  std::vector<ActionRequest> requests_;
  BusyFlag busy_;
  std::shared_ptr<app::CalibrationWindowCell> link_;
  codec::Uuid step_id_;
};

TEST_F(CalibrationPanelTest, CreationBuildsTheControlsDrawsAndRegisters) {
  store(angle_session());
  auto p = build(session_uuid(1), true);
  ASSERT_TRUE(p->attached());
  const auto& controls = p->controls();
  ASSERT_EQ(controls.size(), 13u);
  EXPECT_EQ(controls[0].kind, platform::PanelControlKind::label_ellipsis);
  EXPECT_EQ(controls[6].kind, platform::PanelControlKind::entry);
  EXPECT_EQ(controls[12].kind, platform::PanelControlKind::button);
  EXPECT_EQ(p->background(), (platform::PanelRgb{16, 18, 16}));
  EXPECT_EQ(p->text_colour(), (platform::PanelRgb{239, 243, 237}));

  CalibrationWindow& w = panel_of(*p);
  EXPECT_EQ(w.title_label().cached, "射击 · 鼠标");
  EXPECT_EQ(w.heading_label().cached, "对齐参照物后试转");
  EXPECT_TRUE(w.input_shown());
  // The first redraw writes the session's value into the box.
  EXPECT_EQ(p->control(w.input_box().control).text, "12.5");
  EXPECT_TRUE(p->control(w.input_box().control).shown);
  EXPECT_EQ(w.buttons()[0].label, "面键 ↓ · 试转 360°");
  EXPECT_EQ(w.buttons()[5].label, "面键 → · 关闭悬浮窗");
  EXPECT_EQ(w.buttons()[0].action, CalibrationAction::of(C::trial_turn));
  EXPECT_EQ(w.restore_window(), RecordingPanel::kGameWindow);
  // Three fonts at 96 DPI: body, heading, value.
  ASSERT_EQ(p->fonts().size(), 3u);
  EXPECT_EQ(p->fonts()[0].second, (platform::PanelFontSpec{kPanelFont, 14, 400}));
  EXPECT_EQ(p->fonts()[1].second, (platform::PanelFontSpec{kPanelFont, 16, 600}));
  EXPECT_EQ(p->fonts()[2].second, (platform::PanelFontSpec{kPanelFont, 32, 600}));
  EXPECT_EQ(p->control(w.heading_label().control).font, p->fonts()[1].first);

  std::lock_guard lock(state_->calibration_window->lock);
  ASSERT_TRUE(state_->calibration_window->link);
  EXPECT_EQ(state_->calibration_window->link->session(), session_uuid(1));
}

TEST_F(CalibrationPanelTest, ADpiChangeRemakesTheFontsAndLaysOutAgain) {
  store(angle_session());
  auto p = build();
  CalibrationWindow& w = panel_of(*p);
  const auto old_fonts = p->fonts();
  p->resize({735, 810}, 144);
  ASSERT_EQ(p->fonts().size(), 3u);  // the old three are gone
  EXPECT_NE(p->fonts()[0].first, old_fonts[0].first);
  EXPECT_EQ(p->fonts()[0].second.height_px, 21);
  EXPECT_EQ(p->fonts()[1].second.height_px, 24);
  EXPECT_EQ(p->fonts()[2].second.height_px, 48);
  EXPECT_EQ(p->control(button(*p, 0)).font, p->fonts()[0].first);
  const PanelLayout l = calibration_layout({735, 810}, 144, true, false, true);
  EXPECT_EQ(p->control(w.title_label().control).rect, l.title);
  EXPECT_EQ(p->control(w.input_box().control).rect, l.input_box);
  EXPECT_EQ(p->control(button(*p, 5)).rect, l.buttons[5]);
  // A size change alone keeps the fonts.
  p->resize({800, 900}, 144);
  EXPECT_EQ(p->fonts()[0].second.height_px, 21);
  EXPECT_EQ(p->control(button(*p, 5)).rect,
            calibration_layout({800, 900}, 144, true, false, true).buttons[5]);
  // A reported 0 DPI lays out as 96.
  p->resize({490, 540}, 0);
  EXPECT_EQ(p->fonts()[0].second.height_px, 14);
  EXPECT_EQ(p->control(w.title_label().control).rect, (PixelRect{16, 14, 458, 23}));
  // The panel's end frees its fonts.
  p->destroy();
  EXPECT_TRUE(p->fonts().empty());
}

TEST_F(CalibrationPanelTest, CreationFailures) {
  // No session, another session's id, a control that cannot be made, no brush, no handling.
  {
    auto p = std::make_shared<RecordingPanel>();
    EXPECT_EQ(build_calibration_window(shell_, p, session_uuid(1), false, runner()).error(),
              kWindowClosed);
  }
  store(angle_session());
  {
    auto p = std::make_shared<RecordingPanel>();
    EXPECT_EQ(build_calibration_window(shell_, p, session_uuid(9), false, runner()).error(),
              kWindowClosed);
  }
  {
    auto p = std::make_shared<RecordingPanel>();
    p->fail_create_after(8, 1400);
    EXPECT_EQ(build_calibration_window(shell_, p, session_uuid(1), false, runner()).error(),
              "无法创建校准窗口控件（1400）");
    // What was made stays in the window.
    EXPECT_EQ(p->controls().size(), 8u);
    EXPECT_FALSE(p->attached());
  }
  for (const bool brush : {true, false}) {
    auto p = std::make_shared<RecordingPanel>();
    if (brush)
      p->fail_brush(true);
    else
      p->fail_attach(true);
    EXPECT_EQ(build_calibration_window(shell_, p, session_uuid(1), false, runner()).error(),
              kHandlerFailed);
    EXPECT_FALSE(p->attached());
  }
  std::lock_guard lock(state_->calibration_window->lock);
  EXPECT_FALSE(state_->calibration_window->link);
}

TEST_F(CalibrationPanelTest, ASecondIdenticalRefreshChangesNothing) {
  store(angle_session());
  auto p = build();
  CalibrationWindow& w = panel_of(*p);
  (void)p->take_calls();
  w.refresh();
  EXPECT_EQ(p->take_calls(), RecordingPanel::Calls{});

  // A change touches only what it changes.
  change([](auto& s) { s.notice = "请先切回游戏，再按手柄键开始。"; });
  w.refresh();
  const auto calls = p->take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].starts_with("text " + std::to_string(w.body_label().control)));
}

TEST_F(CalibrationPanelTest, ViewsFollowTheSessionAndTheEngine) {
  store(angle_session());
  auto p = build();
  CalibrationWindow& w = panel_of(*p);
  const auto shown = [&] {
    std::vector<std::string> labels;
    for (const auto& b : w.buttons()) {
      if (p->control(b.control).shown) labels.push_back(b.label);
    }
    return labels;
  };

  // The engine runs a trial turn for the session.
  change([](auto& s) {
    s.measure_open = true;
    s.trial_open = true;
  });
  engine_runs([](EngineSnapshot& s) { s.status.motion.measuring = "trial"; });
  w.refresh();
  EXPECT_EQ(w.heading_label().cached, "正在试转 360°");
  EXPECT_FALSE(w.input_shown());
  EXPECT_FALSE(p->control(w.input_box().control).shown);
  EXPECT_EQ(shown(), (std::vector<std::string>{"面键 ↓ · 停止试转", "关闭悬浮窗"}));

  // A measurement the engine no longer reports shows the interrupted text.
  change([](auto& s) { s.trial_open = false; });
  engine_runs([](EngineSnapshot& s) { s.status.motion.measuring.reset(); });
  w.refresh();
  EXPECT_TRUE(w.body_label().cached.ends_with("\r\n\r\n转角测量已中断，请重新开始。"));

  // Another profile runs: the blocking problem and only the close button.
  engine_runs([](EngineSnapshot& s) { s.status.profile_id = "b"; });
  w.refresh();
  EXPECT_EQ(w.body_label().cached, kMappingChanged);
  EXPECT_EQ(shown(), (std::vector<std::string>{"关闭悬浮窗"}));
  EXPECT_FALSE(p->enabled(w.input_box().control));
  // The hint is gone (no controller button does anything), so its row collapsed.
  EXPECT_EQ(w.pad_hint_label().cached, "");
  EXPECT_EQ(p->control(w.pad_hint_label().control).rect.height, 0);

  // Back on the mapping; the session saved with a warning.
  engine_runs();
  change([](auto& s) {
    s.measure_open = false;
    s.save_result = app::SaveResult{"引擎未运行", false};
  });
  w.refresh();
  EXPECT_EQ(w.heading_label().cached, "配置已保存");
  EXPECT_EQ(w.body_label().cached, "配置已保存，应用失败：引擎未运行");
  EXPECT_EQ(shown(), (std::vector<std::string>{"面键 ↑ · 关闭悬浮窗"}));
  EXPECT_EQ(w.pad_hint_label().cached, kPadHint);
  EXPECT_EQ(p->control(w.pad_hint_label().control).rect.height, 45);
}

TEST_F(CalibrationPanelTest, TheValueBoxKeepsWhatTheUserTypes) {
  store(angle_session());
  auto p = build();
  CalibrationWindow& w = panel_of(*p);
  p->type(w.input_box().control, "13");
  w.refresh();
  EXPECT_EQ(p->text(w.input_box().control), "13");
  change([](auto& s) { s.turn_value = 10.1f; });
  w.refresh();
  EXPECT_EQ(p->text(w.input_box().control), "10.1");

  // A click hands the typed text over with the action.
  p->type(w.input_box().control, " 12.5 ");
  p->click(button(*p, 2));  // nudge_short
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].action, CalibrationAction::of(C::nudge_short));
  EXPECT_EQ(requests_[0].input, " 12.5 ");
  EXPECT_EQ(requests_[0].pad, std::nullopt);
  EXPECT_EQ(step_id_, session_uuid(1));
}

TEST_F(CalibrationPanelTest, BusyDropsASecondClickAndAControllerButton) {
  store(angle_session());
  auto p = build();
  CalibrationWindow& w = panel_of(*p);
  p->click(button(*p, 2));
  p->click(button(*p, 2));
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(w.busy()->load());
  // The redraw the dispatch asked for shows the buttons disabled.
  EXPECT_EQ(p->deliver_posted(), 1u);
  EXPECT_FALSE(p->enabled(button(*p, 2)));
  EXPECT_TRUE(w.buttons()[2].action.is_none());

  // A controller button while busy is taken from the queue and dropped.
  {
    std::lock_guard lock(state_->calibration_window->lock);
    ASSERT_TRUE(state_->calibration_window->link->announce_button());
    state_->calibration_window->link->buttons.push_back(2);
  }
  EXPECT_EQ(p->deliver_posted(), 1u);
  EXPECT_EQ(requests_.size(), 1u);
  {
    std::lock_guard lock(state_->calibration_window->lock);
    EXPECT_TRUE(state_->calibration_window->link->buttons.empty());
  }

  step_ends();
  EXPECT_EQ(p->deliver_posted(), 1u);
  EXPECT_TRUE(p->enabled(button(*p, 2)));
  {
    std::lock_guard lock(state_->calibration_window->lock);
    ASSERT_TRUE(state_->calibration_window->link->announce_button());
    state_->calibration_window->link->buttons.push_back(2);
  }
  // The button, then the redraw its dispatch asked for.
  EXPECT_EQ(p->deliver_posted(), 2u);
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].action, CalibrationAction::of(C::nudge_short));
  EXPECT_EQ(requests_[1].pad, 2);
  EXPECT_EQ(requests_[1].input, "12.5");
}

TEST_F(CalibrationPanelTest, OnlyAReleaseInsideAnEnabledButtonRunsIt) {
  store(angle_session());
  auto p = build();
  CalibrationWindow& w = panel_of(*p);
  const PanelControl b = button(*p, 2);
  p->press(b);
  EXPECT_TRUE(p->control(b).pressed);
  EXPECT_TRUE(p->has_capture(b));
  p->release(b, p->control(b).rect.width, 3);  // just outside
  EXPECT_FALSE(p->control(b).pressed);
  EXPECT_FALSE(p->has_capture(b));
  p->press(b);
  p->release(b, -1, 3);
  EXPECT_TRUE(requests_.empty());

  // A hidden button (slot 5 shows "close" in the trial view; the problem view hides slot 2).
  engine_runs([](EngineSnapshot& s) { s.status.binding_capture = true; });
  w.refresh();
  EXPECT_FALSE(p->control(b).shown);
  p->click(b);
  EXPECT_TRUE(requests_.empty());

  // A press whose button changes its action meanwhile loses the capture.
  engine_runs();
  w.refresh();
  p->press(b);
  EXPECT_TRUE(p->has_capture(b));
  engine_runs([](EngineSnapshot& s) { s.status.binding_capture = true; });
  w.refresh();
  EXPECT_FALSE(p->has_capture(b));
  EXPECT_FALSE(p->control(b).pressed);
  EXPECT_TRUE(requests_.empty());
}

TEST_F(CalibrationPanelTest, StartsNeedTheGameInFront) {
  store(angle_session());
  auto p = build();
  CalibrationWindow& w = panel_of(*p);
  constexpr platform::DesktopWindow kMain = 0x77;
  p->add_window(kMain, true);

  // The main window in front: a notice instead of a trial turn.
  p->set_foreground(kMain);
  p->click(button(*p, 0));
  EXPECT_TRUE(requests_.empty());
  EXPECT_FALSE(w.busy()->load());
  EXPECT_EQ(stored().notice, kBackToGame);
  EXPECT_EQ(p->deliver_posted(), 1u);
  EXPECT_TRUE(w.body_label().cached.ends_with(kBackToGame));
  // No foreground window at all.
  p->set_foreground(0);
  p->click(button(*p, 0));
  EXPECT_TRUE(requests_.empty());
  // Actions that start nothing need no game.
  p->click(button(*p, 2));
  EXPECT_EQ(requests_.size(), 1u);
  step_ends();
  p->deliver_posted();

  // The user typed into the box: the game comes back to the front, then the trial starts.
  constexpr platform::DesktopWindow kGame = 0x99;
  p->set_foreground(kGame);
  p->click(w.input_box().control);
  EXPECT_EQ(w.restore_window(), kGame);
  EXPECT_EQ(p->foreground_window(), RecordingPanel::kOwnWindow);
  p->click(button(*p, 0));
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].action, CalibrationAction::of(C::trial_turn));
  EXPECT_EQ(p->foreground_window(), kGame);
  step_ends();
  p->deliver_posted();

  // The remembered game has closed meanwhile.
  p->click(w.input_box().control);
  p->close_window(kGame);
  p->click(button(*p, 0));
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_FALSE(w.busy()->load());
  // The window refuses to come to the front.
  p->add_window(0x55);
  p->set_foreground(0x55);
  p->click(w.input_box().control);
  p->refuse_foreground(true);
  p->click(button(*p, 0));
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(CalibrationPanelTest, ManyRefreshRequestsPostOneRedraw) {
  store(angle_session());
  auto p = build();
  for (int i = 0; i < 100; ++i) request_window_refresh(*state_->calibration_window);
  EXPECT_EQ(p->posted(), 1u);
  EXPECT_EQ(p->deliver_posted(), 1u);
  request_window_refresh(*state_->calibration_window);
  EXPECT_EQ(p->posted(), 1u);
  // Once the window is gone nothing is posted and nothing stays pending.
  p->destroy();
  request_window_refresh(*state_->calibration_window);
  EXPECT_EQ(p->posted(), 0u);
}

TEST_F(CalibrationPanelTest, ANewerRegistrationSurvivesAnOlderPanel) {
  store(angle_session(1));
  auto older = build(session_uuid(1));
  store(angle_session(2));
  auto newer = build(session_uuid(2));
  older->destroy();
  {
    std::lock_guard lock(state_->calibration_window->lock);
    ASSERT_TRUE(state_->calibration_window->link);
    EXPECT_EQ(state_->calibration_window->link->session(), session_uuid(2));
  }
  // The older panel's redraws go nowhere; the newer one still gets its own.
  request_window_refresh(*state_->calibration_window);
  EXPECT_EQ(newer->posted(), 1u);
  newer->destroy();
  std::lock_guard lock(state_->calibration_window->lock);
  EXPECT_FALSE(state_->calibration_window->link);
}

TEST_F(CalibrationPanelTest, ARedrawForAnotherSessionLeavesThePicture) {
  store(angle_session(1));
  auto p = build(session_uuid(1));
  CalibrationWindow& w = panel_of(*p);
  (void)p->take_calls();
  store(angle_session(2));
  w.refresh();
  {
    std::lock_guard lock(state_->calibration_session->lock);
    state_->calibration_session->value.reset();
  }
  w.refresh();
  EXPECT_EQ(p->take_calls(), RecordingPanel::Calls{});
}

TEST_F(CalibrationPanelTest, LeavingTheGameDuringATimedPushStopsIt) {
  app::CalibrationSession s = testing::probe_session();
  s.profile_name = "射击";
  store(s);
  engine_runs([](EngineSnapshot& e) {
    e.status.output_gamepad = protocol::GamepadStatus{};
    e.status.output_gamepad->connected = true;
  });
  auto p = build();
  CalibrationWindow& w = panel_of(*p);
  EXPECT_EQ(w.heading_label().cached, "准备测量游戏转速");
  EXPECT_EQ(w.buttons()[0].label, "面键 ↓ · 开始推杆");
  p->click(button(*p, 0));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].action, CalibrationAction::of(C::start_push));
  EXPECT_EQ(w.game_window(), RecordingPanel::kGameWindow);
  EXPECT_FALSE(requests_[0].input);  // no value box in a probe
  step_ends();

  // The push runs: the engine waits for the mark.
  change([](auto& s) { s.probe->phase = app::CurveProbe::kWaitingForMark; });
  engine_runs([](EngineSnapshot& e) {
    e.status.output_gamepad = protocol::GamepadStatus{};
    e.status.output_gamepad->connected = true;
    e.status.curve_probe =
        protocol::CurveProbeStatus{session_uuid(1), 100, protocol::CurveProbeWaitingForMark{}};
  });
  p->deliver_posted();
  EXPECT_EQ(w.heading_label().cached, "等待标记起点");
  EXPECT_EQ(requests_.size(), 1u);

  // The user switches to another window: the next redraw stops the push.
  p->add_window(0x44);
  p->set_foreground(0x44);
  w.refresh();
  EXPECT_TRUE(w.focus_lost());
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[1].action, CalibrationAction::of(C::stop_push));
  // Dispatched before the buttons were drawn: they show disabled.
  EXPECT_FALSE(p->enabled(button(*p, 0)));
}

// Without GTK (the loopback bridge) the panel is a recording panel whose messages run on the
// shell's loop and whose requests go to the blocking pool's step.
TEST_F(CalibrationPanelTest, WithoutGtkAControllerButtonRunsThroughTheLoopAndThePool) {
  store(angle_session());
  std::thread loop([&] { shell_.run(); });
  const auto on_loop = [&](const std::function<void()>& job) {
    std::promise<void> done;
    shell_.run_on_loop([&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  };
  game_calibration::WindowResult built;
  on_loop([&] { built = create_calibration_window(shell_, 0, session_uuid(1), false); });
  ASSERT_TRUE(built) << built.error();
  {
    std::lock_guard lock(state_->calibration_window->lock);
    ASSERT_TRUE(state_->calibration_window->link);
    ASSERT_TRUE(state_->calibration_window->link->announce_button());
    state_->calibration_window->link->buttons.push_back(3);  // more: nudge_over
  }
  // The value box's 12.5 travels with the press; the step corrects it.
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return stored().turn_value == 12.5f * calibration::kNudgeDown; }));
  shell_.exit(0);
  loop.join();
}

// The step asks again what a controller button means; a press whose meaning changed before the
// step ran does nothing.
TEST_F(CalibrationPanelTest, AControllerRequestWhoseMeaningChangedIsDropped) {
  app::CalibrationSession s = angle_session();
  s.manual_mode = true;  // no value box: the press travels without text
  store(s);
  auto p = build(session_uuid(1));
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed);
    {
      std::lock_guard lock(state_->calibration_window->lock);
      ASSERT_TRUE(state_->calibration_window->link->announce_button());
      state_->calibration_window->link->buttons.push_back(0);  // measure: yaw in this view
    }
    p->deliver_posted();
    ASSERT_FALSE(requests_.empty());
    ActionRequest request = requests_.back();
    EXPECT_EQ(request.action, CalibrationAction::begin_measure("yaw"));
    EXPECT_EQ(request.pad, 0);
    EXPECT_FALSE(request.input);
    // Meanwhile the user went back to the trial view, where the button means a trial turn.
    if (changed) change([](auto& s) { s.manual_mode = false; });
    run_calibration_action_step(shell_, session_uuid(1), busy_, link_, request);
    EXPECT_FALSE(busy_->load());
    // The measurement only starts (and fails on the stopped engine) when the meaning held.
    EXPECT_EQ(stored().notice.has_value(), !changed);
    change([](auto& s) {
      s.manual_mode = true;
      s.notice.reset();
    });
    p->deliver_posted();
  }
}

}  // namespace
}  // namespace pivora::desktop::calibration
