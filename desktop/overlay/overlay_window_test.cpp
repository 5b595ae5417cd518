/*
 * Checks the geometry with tables of plain values, and apply_overlay_settings against a fake shell
 * together with a recording server on the loopback address. The fixture runs the shell's loop on a
 * second thread while the test thread calls apply(), because that operation waits for the loop. A
 * test edits overlay_, the monitors or the page files, applies again, and then reads the windows
 * and geometry calls the shell recorded, or the server held in source_ under its lock.
 */
#include "desktop/overlay/overlay_window.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/overlay/obs_server.h"
#include "desktop/overlay/overlay_test_support.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::overlay {
namespace {

using app::testing::FakeShell;
using app::testing::GeometryCall;
using platform::testing::eventually;

TEST(OverlayWindowSize, FollowsTheWidthAndTheContent) {
  const struct {
    std::uint32_t width;
    OverlayContent content;
    OverlaySize size;
  } cases[] = {
      {320, OverlayContent::controller, {320, 240}},
      {320, OverlayContent::key_mouse, {320, 0.48 * 320}},
      {320, OverlayContent::both, {320, 240 + 0.48 * 320}},
      {160, OverlayContent::key_mouse, {160, 128}},
      {640, OverlayContent::key_mouse, {640, 224}},
      {640, OverlayContent::both, {640, 480 + 224}},
  };
  // OverlaySize compares doubles exactly, so the table spells out products such as 0.48 * 320 the
  // way the code computes them.
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_window_size(c.width, c.content), c.size) << c.width;
  }
  // 240 + 153.6, written here as a decimal and therefore compared with a rounding tolerance.
  EXPECT_DOUBLE_EQ(overlay_window_size(320, OverlayContent::both).height, 393.6);
}

TEST(OverlayPlacement, KeepsTheMarginFitsTheAreaAndSaturates) {
  // The limits exercise saturation: kMax - 100 plus an offset of 4000 - 320 - 16 = 3664 passes the
  // largest 32-bit value and is held at kMax.
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  // In the scale 2 rows the height ratio 680 / 704 wins, leaving no vertical space, so y stays 50
  // while x keeps its margin of 32. In the 10 x 10 area the size becomes 10 x 7.5, rounded to 10 x
  // 8, and the 2 free pixels replace the margin of 16. The height 153.6 rounds to 154.
  const struct {
    const char* name;
    OverlaySize size;
    PhysicalArea area;
    OverlayPosition position;
    PhysicalPlacement placed;
  } cases[] = {
      {"fits at scale 1",
       {320, 240},
       {0, 0, 1920, 1040, 1.0},
       OverlayPosition::top_left,
       {16, 16, 320, 240}},
      {"bottom right at 1.5 sits 24 px inside",
       {320, 240},
       {0, 0, 1920, 1080, 1.5},
       OverlayPosition::bottom_right,
       {1920 - 480 - 24, 1080 - 360 - 24, 480, 360}},
      {"too tall at scale 2 shrinks and touches top and bottom",
       {640, 704},
       {100, 50, 1280, 680, 2.0},
       OverlayPosition::bottom_left,
       {132, 50, 618, 680}},
      {"the same at the top",
       {640, 704},
       {100, 50, 1280, 680, 2.0},
       OverlayPosition::top_right,
       {100 + 1280 - 618 - 32, 50, 618, 680}},
      {"an area smaller than the margin",
       {320, 240},
       {-500, -300, 10, 10, 1.0},
       OverlayPosition::top_left,
       {-500, -300 + 2, 10, 8}},
      {"a second monitor left of the first",
       {320, 153.6},
       {-1920, 0, 1920, 1040, 1.0},
       OverlayPosition::bottom_left,
       {-1904, 1040 - 154 - 16, 320, 154}},
      {"saturates at the largest position",
       {320, 240},
       {kMax - 100, kMax - 50, 4000, 4000, 1.0},
       OverlayPosition::bottom_right,
       {kMax, kMax, 320, 240}},
      {"the smallest position stays",
       {320, 240},
       {kMin, kMin, 4000, 4000, 1.0},
       OverlayPosition::top_left,
       {kMin + 16, kMin + 16, 320, 240}},
      {"never below one pixel",
       {320, 240},
       {0, 0, 0, 0, 1.0},
       OverlayPosition::top_left,
       {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_overlay(c.size, c.area, c.position), c.placed) << c.name;
  }
}

// The work area is 40 shorter than the monitor, so a placement based on the full monitor would
// miss the expected y. Both are given in logical pixels, which physical_work_area multiplies by
// the scale.
platform::Monitor monitor(std::string name, double x, bool primary, double scale = 1.0) {
  return {std::move(name), {{x, 0}, {1920, 1080}}, {{x, 0}, {1920, 1040}}, scale, primary};
}

TEST(OverlayMonitor, NamedThenPrimaryThenFirst) {
  const std::vector<platform::Monitor> listed = {monitor("A", 0, false), monitor("B", 1920, true),
                                                 monitor("C", 3840, false)};
  const std::vector<platform::Monitor> no_primary = {monitor("A", 0, false),
                                                     monitor("C", 3840, false)};
  const struct {
    // The lists are held by pointer because the chosen monitor points into its list, which has to
    // outlive the check. "gone" and "c" show that an unknown name, or one in the wrong case, falls
    // back to the primary monitor, or to the first where none is primary.
    const std::vector<platform::Monitor>* monitors;
    std::optional<std::string> name;
    std::optional<std::string> chosen;
  } cases[] = {
      {&listed, "C", "C"}, {&listed, std::nullopt, "B"}, {&listed, "gone", "B"},
      {&listed, "c", "B"}, {&no_primary, "gone", "A"},   {&no_primary, "C", "C"},
  };
  for (const auto& c : cases) {
    const platform::Monitor* chosen = choose_overlay_monitor(*c.monitors, c.name);
    // Stops the test before the name is read through a null pointer.
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->name, c.chosen) << c.name.value_or("(none)");
  }
  EXPECT_EQ(choose_overlay_monitor({}, "A"), nullptr);
  // 100 * 1.5 = 150, and the work area's 1040 * 1.5 = 1560.
  EXPECT_EQ(physical_work_area(monitor("A", 100, true, 1.5)).x, 150);
  EXPECT_EQ(physical_work_area(monitor("A", 100, true, 1.5)).height, 1560u);
}

// A shell whose loop runs on its own thread, with "main" open.
class OverlayWindowTest : public ::testing::Test {
 protected:
  OverlayWindowTest() : shell_(main_only()) {
    loop_ = std::thread([this] { shell_.run(); });
    // The loop thread may not have opened "main" yet, and apply() reports an exiting application
    // without it.
    EXPECT_TRUE(eventually([&] { return shell_.window("main") != nullptr; }));
    source_ = std::make_shared<RecordingSource>();
    // Port 0 lets the system pick a free port, so tests do not compete for a fixed one.
    source_->options.port = 0;
    // Registers the source so that apply_server finds it through the shell. The fixture keeps its
    // own reference to look at the server.
    shell_.manage(source_);
    // B is primary and has scale 2, so a test that names no monitor also covers the conversion
    // between physical and logical pixels.
    shell_.set_monitors({monitor("A", 0, false), monitor("B", 1920, true, 2.0)});
    overlay_.enabled = true;
  }
  ~OverlayWindowTest() override {
    // The server stops first, then the loop is told to exit, and only then is the thread joined.
    // Destroying a thread that is still joinable would end the process.
    stop_recording_source(*source_);
    shell_.exit(0);
    loop_.join();
  }
  static platform::ShellSpec main_only() {
    platform::ShellSpec spec;
    platform::WebViewWindowSpec main;
    main.label = "main";
    spec.windows.push_back(main);
    return spec;
  }
  // app() copies the file map on each call, so a change to state_.files takes effect at the next
  // apply().
  std::expected<void, std::string> apply() {
    return apply_overlay_settings(shell_, state_.app(), overlay_);
  }
  // The shell's record keeps windows that have since been destroyed, so the count covers the whole
  // test and not just what is open.
  std::vector<platform::WebViewWindowSpec> overlay_builds() {
    std::vector<platform::WebViewWindowSpec> out;
    for (auto& spec : shell_.built()) {
      if (spec.label == kOverlayLabel) out.push_back(spec);
    }
    return out;
  }
  bool overlay_open() { return shell_.window(kOverlayLabel) != nullptr; }
  // Calls add up over successive applies in the order they were made, position before size.
  std::vector<GeometryCall> overlay_geometry() {
    std::vector<GeometryCall> out;
    for (auto& call : shell_.geometry()) {
      if (call.label == kOverlayLabel) out.push_back(call);
    }
    return out;
  }

  testing::OverlayState state_;
  FakeShell shell_;
  std::thread loop_;
  std::shared_ptr<RecordingSource> source_;
  ControllerOverlaySettings overlay_;
};

TEST_F(OverlayWindowTest, BuildsAHiddenClickThroughWindowAndPlacesItOnThePrimaryMonitor) {
  ASSERT_TRUE(apply());
  ASSERT_EQ(overlay_builds().size(), 1u);
  const platform::WebViewWindowSpec spec = overlay_builds()[0];
  EXPECT_EQ(spec.label, "controller-overlay");
  EXPECT_EQ(spec.page, "index.html");
  EXPECT_EQ(spec.title, "Pivora · Desktop overlay");
  EXPECT_EQ(spec.start_script, "window.__PIVORA_CONTROLLER_OVERLAY__ = true;");
  EXPECT_EQ(spec.size, (platform::LogicalSize{320, 240}));
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.focused);
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.minimizable);
  EXPECT_FALSE(spec.maximizable);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.transparent_click_through);
  // Monitor B: work area 3840 x 2080 physical pixels from x 3840, scale 2, margin 32.
  const std::vector<GeometryCall> expected = {
      {kOverlayLabel, "position", 3840 / 2.0 + 16, (2080 - 480 - 32) / 2.0},
      {kOverlayLabel, "size", 320, 240}};
  // In numbers, x is 3872 / 2 = 1936 and y is 1568 / 2 = 784, while the 640 x 480 physical size
  // goes back to 320 x 240.
  EXPECT_EQ(overlay_geometry(), expected);
}

TEST_F(OverlayWindowTest, MovesAndResizesAnExistingWindowWithoutRebuildingIt) {
  ASSERT_TRUE(apply());
  overlay_.width = 640;
  overlay_.content = OverlayContent::key_mouse;
  overlay_.position = OverlayPosition::top_left;
  overlay_.monitor = "A";
  ASSERT_TRUE(apply());
  EXPECT_EQ(overlay_builds().size(), 1u);
  const auto calls = overlay_geometry();
  // Two calls for each apply, so the entries at 2 and 3 belong to the second one.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], (GeometryCall{kOverlayLabel, "position", 16, 16}));
  // 0.48 * 640 = 307.2 is capped at 224.
  EXPECT_EQ(calls[3], (GeometryCall{kOverlayLabel, "size", 640, 224}));
}

TEST_F(OverlayWindowTest, AWindowBuiltInTheFailingCallIsDestroyedAnOldOneStays) {
  // The window is built before the monitors are listed, so an empty list fails with a new window
  // already open.
  shell_.set_monitors({});
  EXPECT_EQ(apply(), std::unexpected(std::string("无法确定悬浮手柄显示器")));
  // Polled, because the window may disappear only after apply() has returned.
  EXPECT_TRUE(eventually([&] { return !overlay_open(); }));

  shell_.set_monitors({monitor("A", 0, true)});
  ASSERT_TRUE(apply());
  ASSERT_TRUE(overlay_open());
  const auto old = shell_.window(kOverlayLabel);
  shell_.set_monitors({});
  EXPECT_EQ(apply(), std::unexpected(std::string("无法确定悬浮手柄显示器")));
  // The same object and not merely the same label: the failed call neither destroyed nor replaced
  // it.
  EXPECT_EQ(shell_.window(kOverlayLabel), old);
  // One build was undone and one is still open; the last call found that window and built nothing.
  EXPECT_EQ(overlay_builds().size(), 2u);
}

TEST_F(OverlayWindowTest, ABuildFailureIsTheResult) {
  shell_.fail_next_create("no window for you");
  EXPECT_EQ(apply(), std::unexpected(std::string("no window for you")));
  EXPECT_FALSE(overlay_open());
  // Creation failed, so placement was never attempted.
  EXPECT_TRUE(overlay_geometry().empty());
}

TEST_F(OverlayWindowTest, TheMainWindowGoneMeansTheApplicationExits) {
  // Gone while the monitors are listed: the window that was just placed goes too.
  shell_.set_monitors({monitor("A", 0, true)}, [&] { shell_.drop_window("main"); });
  EXPECT_EQ(apply(), std::unexpected(std::string("应用正在退出")));
  EXPECT_TRUE(eventually([&] { return !overlay_open(); }));
  // Gone before: nothing is built; an error of the server step is not what the caller sees.
  overlay_.obs_enabled = true;
  // The lookup now answers with the main page in place of obs.html. The server half still runs
  // first, but the window half's error takes precedence.
  state_.files.erase("obs.html");
  EXPECT_EQ(apply(), std::unexpected(std::string("应用正在退出")));
  // The single build is from the first apply; the second returned before creating anything.
  EXPECT_EQ(overlay_builds().size(), 1u);
}

TEST_F(OverlayWindowTest, DisabledDestroysTheWindowAndAnInvalidRecordChangesNothing) {
  ASSERT_TRUE(apply());
  // Below the minimum of 160 named in the message. Validation precedes both halves, so the open
  // window survives.
  overlay_.width = 100;
  EXPECT_EQ(apply(), std::unexpected(std::string("悬浮手柄宽度应为 160–640，透明度应为 20–100%")));
  EXPECT_TRUE(overlay_open());
  overlay_.width = 320;
  overlay_.enabled = false;
  ASSERT_TRUE(apply());
  EXPECT_TRUE(eventually([&] { return !overlay_open(); }));
  // Disabling again with no window open also succeeds.
  ASSERT_TRUE(apply());
}

TEST_F(OverlayWindowTest, TheServerIsStartedOnceKeptWhileEnabledAndStoppedWhenNot) {
  // With the window switched off, the result depends on the server half alone.
  overlay_.enabled = false;
  overlay_.obs_enabled = true;
  ASSERT_TRUE(apply());
  RecordingServer* first = nullptr;
  {
    // The scope releases the lock before the next apply(), which takes it as well.
    std::lock_guard lock(source_->lock);
    ASSERT_TRUE(source_->server);
    first = source_->server.get();
    EXPECT_EQ(source_->server->address(), "127.0.0.1:" + std::to_string(first->port()));
  }
  ASSERT_TRUE(apply());
  {
    std::lock_guard lock(source_->lock);
    // The same address shows that the running server was kept and not restarted.
    EXPECT_EQ(source_->server.get(), first);
  }
  overlay_.obs_enabled = false;
  ASSERT_TRUE(apply());
  std::lock_guard lock(source_->lock);
  EXPECT_FALSE(source_->server);
}

TEST_F(OverlayWindowTest, AServerThatCannotStartLeavesTheSourceEmptyAndTheWindowStillComes) {
  overlay_.obs_enabled = true;
  // This page has the id "root" where the usual test page has "obs-root", and the server refuses
  // to start with it.
  state_.files["obs.html"] = "<!doctype html><div id=\"root\"></div>";
  EXPECT_EQ(apply(), std::unexpected(std::string("缺少 OBS 录制页面，请重新构建或安装 Pivora。")));
  // The window half succeeded, so the error returned above is the server's.
  EXPECT_TRUE(overlay_open());
  std::lock_guard lock(source_->lock);
  EXPECT_FALSE(source_->server);
}

TEST_F(OverlayWindowTest, APortTakenElsewhereFailsTheServerButNotTheWindow) {
  asio::io_context io;
  // Binding to port 0 occupies a port chosen by the system. The acceptor must stay alive until
  // apply() has tried that port.
  asio::ip::tcp::acceptor other(io,
                                asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  source_->options.port = other.local_endpoint().port();
  overlay_.obs_enabled = true;
  const auto applied = apply();
  ASSERT_FALSE(applied);
  // The message ends with the system's own text for an occupied address, so this expectation is
  // tied to the platform's wording.
  EXPECT_EQ(applied.error(), "无法启动 OBS 录制源，请检查本机端口 " +
                                 std::to_string(source_->options.port) +
                                 "。Address already in use");
  EXPECT_TRUE(overlay_open());
  std::lock_guard lock(source_->lock);
  EXPECT_FALSE(source_->server);
}

TEST_F(OverlayWindowTest, SwitchingThePageOffReturnsOnlyOnceAHeldConnectionIsCut) {
  overlay_.obs_enabled = true;
  ASSERT_TRUE(apply());
  std::uint16_t port = 0;
  {
    std::lock_guard lock(source_->lock);
    port = source_->server->port();
  }
  asio::io_context io;
  asio::ip::tcp::socket held(io);
  held.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  const std::string request =
      "GET /overlay HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  asio::write(held, asio::buffer(request));
  char first[12];
  // Blocks until all 12 bytes are in, which proves the server is answering this connection before
  // the page is switched off.
  asio::read(held, asio::buffer(first));
  // The array has no terminating zero, so its length is passed explicitly.
  EXPECT_EQ(std::string(first, sizeof first), "HTTP/1.1 200");
  overlay_.obs_enabled = false;
  ASSERT_TRUE(apply());
  // Cut by then: the rest of the answer and the end are already there, without waiting.
  held.non_blocking(true);
  std::string rest;
  char buffer[4096];
  asio::error_code ec;
  while (!ec) rest.append(buffer, held.read_some(asio::buffer(buffer), ec));
  // Any error ends the loop above. would_block would mean that the connection was still open after
  // apply() returned.
  EXPECT_NE(ec, asio::error::would_block) << ec.message();
  // A second status line would mean that more than one answer was sent on this connection.
  EXPECT_EQ(rest.find("HTTP/1.1"), std::string::npos);
}

}  // namespace
}  // namespace pivora::desktop::overlay
