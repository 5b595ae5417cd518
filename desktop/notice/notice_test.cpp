// The notice's texts, times and geometry, and its display driven pass by pass on a clock the
// test moves, over the stand-in surface that records every frame.
#include "desktop/notice/notice.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/eventually.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::notice {
namespace {

using namespace std::chrono_literals;
using platform::PixelRect;
using platform::SimNoticeFrame;

Settings notices(bool enabled = true, std::uint32_t duration_ms = 2500) {
  Settings s;
  s.overlay_enabled = enabled;
  s.overlay_duration_ms = duration_ms;
  return s;
}

TEST(NoticeText, KeepsOneLineOfAtMost80Characters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"体感瞄准 · 示例配置", "体感瞄准 · 示例配置"},
      {"a\tb\nc\r\x1f\x7f"
       "d",
       "abcd"},
      {"x\xC2\x80y\xC2\x9Fz\xC2\xA0!", "xyz\xC2\xA0!"},  // C1 controls go, NBSP stays
      {std::string(200, 'a'), std::string(80, 'a')},
      {[] {
         std::string s;
         for (int i = 0; i < 90; ++i) s += "键";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "键";
         return s;
       }()},
      {"\n\n\t", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_notice_text(c.in), c.out) << c.in;
}

TEST(NoticeTime, DurationIsLimitedAndTheLast220MsFade) {
  EXPECT_EQ(notice_duration(0), 1000ms);
  EXPECT_EQ(notice_duration(500), 1000ms);
  EXPECT_EQ(notice_duration(2500), 2500ms);
  EXPECT_EQ(notice_duration(20000), 8000ms);
  EXPECT_EQ(notice_alpha(1s), 245);
  EXPECT_EQ(notice_alpha(220ms), 245);
  EXPECT_EQ(notice_alpha(219ms), 243);  // 219 * 245 / 220
  EXPECT_EQ(notice_alpha(110ms), 122);
  EXPECT_EQ(notice_alpha(1ms), 1);
  EXPECT_EQ(notice_alpha(0ms), 0);
  EXPECT_EQ(notice_alpha(-5ms), 0);
}

TEST(NoticeGeometry, SizeAndPlaceAcrossScales) {
  struct Case {
    const char* name;
    std::uint32_t dpi;
    PixelRect work_area;
    std::optional<std::int32_t> text_width;
    PixelRect rect;
    std::int32_t font;
    std::int32_t inset;
  };
  const PixelRect hd{0, 0, 1920, 1040};
  const Case cases[] = {
      {"96 dpi", 96, hd, 100, {1920 - 14 - 124, 1040 - 14 - 32, 124, 32}, 14, 12},
      {"below 97 is 1.0", 72, hd, 100, {1782, 994, 124, 32}, 14, 12},
      {"150 %", 144, hd, 100, {1920 - 21 - 136, 1040 - 21 - 48, 136, 48}, 21, 18},
      {"150 % widest", 144, hd, 1000, {1920 - 21 - 420, 1040 - 21 - 48, 420, 48}, 21, 18},
      {"no measure", 96, hd, std::nullopt, {1920 - 14 - 280, 994, 280, 32}, 14, 12},
      {"125 % rounds halves away", 120, hd, 10, {1920 - 18 - 40, 1040 - 18 - 40, 40, 40}, 18, 13},
      {"second monitor",
       96,
       {1920, 100, 1280, 700},
       50,
       {1920 + 1280 - 14 - 74, 100 + 700 - 14 - 32, 74, 32},
       14,
       12},
      {"narrow work area", 96, {10, 20, 100, 20}, 200, {10, 20, 100, 20}, 14, 12},
      {"inset a third of a tiny width", 96, {0, 0, 30, 1040}, 0, {0, 994, 24, 32}, 14, 8},
  };
  for (const Case& c : cases) {
    const auto look = notice_look("t", c.work_area, notice_scale(c.dpi), c.text_width);
    EXPECT_EQ(look.rect, c.rect) << c.name;
    EXPECT_EQ(look.font_px, c.font) << c.name;
    EXPECT_EQ(look.inset, c.inset) << c.name;
    EXPECT_EQ(look.alpha, 245) << c.name;
  }
}

TEST(NoticeState, ShowAndResetByState) {
  app::NoticeState state;
  EXPECT_TRUE(show_configuration_notice(state, notices(false), "off"));
  EXPECT_FALSE(state.pending);

  ASSERT_TRUE(show_configuration_notice(state, notices(true, 20000), "a\nb"));
  EXPECT_EQ(state.pending, "ab");
  EXPECT_EQ(state.duration, 8000ms);
  ASSERT_TRUE(show_configuration_notice(state, notices(), "second"));
  EXPECT_EQ(state.pending, "second");  // replaces one not yet shown

  reset_configuration_notice(state);
  EXPECT_FALSE(state.pending);
  EXPECT_TRUE(state.reset);
  ASSERT_TRUE(show_configuration_notice(state, notices(), "after"));
  EXPECT_FALSE(state.reset);  // a new text clears a reset not yet taken

  state.closing = true;
  EXPECT_EQ(show_configuration_notice(state, notices(), "x").error(), "应用正在退出");
  state.error = "无法创建配置提示窗口：5";
  EXPECT_EQ(show_configuration_notice(state, notices(), "x").error(), "无法创建配置提示窗口：5");
  // Turned off, nothing is even looked at.
  EXPECT_TRUE(show_configuration_notice(state, notices(false), "x"));
}

class NoticeDisplayTest : public ::testing::Test {
 protected:
  std::vector<SimNoticeFrame> frames() { return platform::sim_notice_frames(dir_.path()); }
  NoticeDisplay::Step step() { return display_.step(state_, clock_.t); }
  void show(std::string text, std::uint32_t ms = 1000) {
    ASSERT_TRUE(show_configuration_notice(state_, notices(true, ms), text));
  }

  platform::testing::ScratchDir dir_{"notice"};
  platform::testing::FakeClock clock_;
  app::NoticeState state_;
  std::unique_ptr<platform::NoticeSurface> surface_ =
      platform::open_sim_notice_surface(dir_.path());
  NoticeDisplay display_{*surface_};
};

TEST_F(NoticeDisplayTest, ShowsFadesOverTheLast220MsAndHides) {
  EXPECT_EQ(step(), NoticeDisplay::Step::idle);
  show("体感");
  EXPECT_EQ(step(), NoticeDisplay::Step::showing);
  // Two characters at 8 px: 16 + 24 wide.
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0], (SimNoticeFrame{"show", "体感", {1920 - 14 - 40, 994, 40, 32}, 245}));
  clock_.t += 780ms;
  EXPECT_EQ(step(), NoticeDisplay::Step::showing);
  EXPECT_EQ(frames().size(), 1u);  // still full
  clock_.t += 110ms;
  step();
  EXPECT_EQ(frames().back(), (SimNoticeFrame{"alpha", "", {}, 122}));
  clock_.t += 110ms;
  EXPECT_EQ(step(), NoticeDisplay::Step::idle);
  EXPECT_EQ(frames().back().kind, "hide");
}

TEST_F(NoticeDisplayTest, ANewTextReplacesTheShownOneAtOnce) {
  show("first");
  step();
  clock_.t += 900ms;
  step();  // fading
  show("second", 2000);
  step();
  const auto all = frames();
  EXPECT_EQ(all.back().kind, "show");
  EXPECT_EQ(all.back().text, "second");
  EXPECT_EQ(all.back().alpha, 245);
  clock_.t += 1900ms;
  EXPECT_EQ(step(), NoticeDisplay::Step::showing);  // the new deadline counts
}

TEST_F(NoticeDisplayTest, ResetHidesAndAMissingMonitorDropsOnlyThatNotice) {
  show("x");
  step();
  reset_configuration_notice(state_);
  EXPECT_EQ(step(), NoticeDisplay::Step::idle);
  EXPECT_EQ(frames().back().kind, "hide");

  platform::set_sim_notice_monitor(dir_.path(), std::nullopt);
  show("dropped");
  EXPECT_EQ(step(), NoticeDisplay::Step::idle);
  EXPECT_EQ(frames().back().kind, "hide");
  platform::set_sim_notice_monitor(dir_.path(), platform::NoticeMonitor{{0, 0, 2880, 1560}, 144});
  show("ok");
  step();
  EXPECT_EQ(frames().back(),
            (SimNoticeFrame{"show", "ok", {2880 - 21 - 60, 1560 - 21 - 48, 60, 48}, 245}));
}

TEST_F(NoticeDisplayTest, TheThreadEndsWhenClosingAndLaterCallsSayTheAppExits) {
  auto state = std::make_shared<app::NoticeState>();
  std::thread thread(notice_window_thread, state, platform::open_sim_notice_surface(dir_.path()),
                     std::ref(platform::system_monotonic_clock()));
  ASSERT_TRUE(show_configuration_notice(*state, notices(), "shown"));
  EXPECT_TRUE(platform::testing::eventually([&] {
    const auto all = frames();
    return !all.empty() && all.back().text == "shown";
  }));
  {
    std::lock_guard lock(state->lock);
    state->closing = true;
    state->wake.notify_all();
  }
  thread.join();
  EXPECT_EQ(frames().back().kind, "hide");
  EXPECT_EQ(show_configuration_notice(*state, notices(), "late").error(), "应用正在退出");
}

}  // namespace
}  // namespace pivora::desktop::notice
