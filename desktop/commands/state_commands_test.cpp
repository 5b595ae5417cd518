// The state commands answered on the delivering thread: which windows may ask, what the overlay
// sees of the engine at each age and state, the displays it may choose, when its window is shown,
// and the streaming page's address and frame.
#include "desktop/commands/state_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/overlay/overlay_test_support.h"
#include "platform/sim/clipboard_sim.h"

namespace pivora::desktop::commands {
namespace {

using namespace std::chrono_literals;
using app::testing::FakeShell;
using overlay::testing::OverlayState;

protocol::Device device(std::string path, std::uint32_t id = 1) {
  protocol::Device d;
  d.id = id;
  d.name = "pad " + path;
  d.path = std::move(path);
  return d;
}

protocol::Status status_in(std::string state, std::optional<protocol::Device> on) {
  protocol::Status s;
  s.state = std::move(state);
  s.device = std::move(on);
  return s;
}

platform::WebViewWindowSpec window_spec(std::string label) {
  platform::WebViewWindowSpec spec;
  spec.label = std::move(label);
  return spec;
}

platform::Monitor monitor(std::string name, double width, double height, double scale) {
  platform::Monitor m;
  m.name = std::move(name);
  m.bounds.size = {width, height};
  m.scale_factor = scale;
  return m;
}

std::string error_text(const auto& result) {
  return result ? std::string("(succeeded)") : result.error();
}

class StateCommandsTest : public ::testing::Test {
 protected:
  const app::AppState& state() const { return *overlay_.state; }
  void set_settings(const std::function<void(Settings&)>& change) {
    std::lock_guard hold(state().settings->lock);
    change(state().settings->value);
  }
  nlohmann::json overlay_reply(std::string_view label = "controller-overlay") {
    const auto reply = controller_overlay_state(label, state());
    EXPECT_TRUE(reply) << error_text(reply);
    return reply ? nlohmann::json::parse(reply->serialize_json()) : nlohmann::json();
  }

  OverlayState overlay_;
};

TEST_F(StateCommandsTest, OverlayCommandsAnswerOnlyTheirWindows) {
  FakeShell shell({});
  auto window = shell.create_window(window_spec("controller-overlay"));
  ASSERT_TRUE(window);
  struct Case {
    std::string label;
    bool state_and_displays;
    bool ready;
    bool obs;
  };
  const Case cases[] = {
      {"main", true, false, true},
      {"controller-overlay", true, true, false},
      {"binding-window", false, false, false},
      {"game-calibration", false, false, false},
      {"Main", false, false, false},
      {"main ", false, false, false},
  };
  auto clipboard = platform::sim::sim_clipboard(state().data_dir());
  overlay::RecordingSource source;
  for (const Case& c : cases) {
    const auto polled = controller_overlay_state(c.label, state());
    const auto displays = controller_overlay_displays(c.label, shell);
    const auto ready = controller_overlay_ready(c.label, state(), window->get());
    const auto obs = obs_source_info(c.label, state(), source, false, *clipboard);
    EXPECT_EQ(polled.has_value(), c.state_and_displays) << c.label;
    EXPECT_EQ(displays.has_value(), c.state_and_displays) << c.label;
    EXPECT_EQ(ready.has_value(), c.ready) << c.label;
    if (!c.state_and_displays) {
      EXPECT_EQ(error_text(polled), "请在 Pivora 查看悬浮手柄") << c.label;
      EXPECT_EQ(error_text(displays), "请在 Pivora 查看悬浮手柄") << c.label;
    }
    if (!c.ready) {
      EXPECT_EQ(error_text(ready), "请在 Pivora 查看悬浮手柄") << c.label;
    }
    // The main window gets past the window rule to the stopped server.
    EXPECT_EQ(error_text(obs), c.obs
                                   ? "OBS 录制源未就绪。请检查本机端口 39741，再重新启用录制模式。"
                                   : "请在 Pivora 查看录制地址")
        << c.label;
  }
}

TEST_F(StateCommandsTest, OverlayShowsALiveStatusOnlyWhileFresh) {
  struct Case {
    std::string state;
    std::chrono::milliseconds age;
    bool ready;
    bool with_device;
    bool active;
  };
  const Case cases[] = {
      {"running", 0ms, true, true, true},
      {"running", 599ms, true, true, true},
      {"running", 600ms, true, true, false},
      {"running", 5s, true, true, false},
      {"observing", 10ms, true, true, true},
      {"calibrating", 10ms, true, true, true},
      {"navigating", 10ms, true, true, true},
      {"capturing", 10ms, true, true, true},
      {"capture_release", 10ms, true, true, true},
      {"waiting", 10ms, true, true, false},
      {"preparing_output", 10ms, true, true, false},
      {"idle", 10ms, true, true, false},
      {"running", 10ms, false, true, false},
      {"running", 10ms, true, false, false},
  };
  for (const Case& c : cases) {
    const auto shown = c.with_device ? std::optional(device("HID#1")) : std::nullopt;
    overlay_.status_arrives(status_in(c.state, shown), c.ready);
    overlay_.clock.t += c.age;
    const nlohmann::json reply = overlay_reply();
    const std::string name = c.state + " " + std::to_string(c.age.count());
    EXPECT_EQ(reply["status_age_ms"], c.age.count()) << name;
    if (c.active) {
      ASSERT_TRUE(reply["status"].is_object()) << name;
      EXPECT_EQ(reply["status"]["state"], c.state) << name;
    } else {
      EXPECT_TRUE(reply["status"].is_null()) << name;
    }
    // The device is told whether or not the overlay is active.
    if (c.with_device) {
      EXPECT_EQ(reply["device"]["path"], "HID#1") << name;
    } else {
      EXPECT_TRUE(reply["device"].is_null()) << name;
    }
  }
}

TEST_F(StateCommandsTest, OverlayFallsBackToTheChosenDeviceInTheList) {
  set_settings([](Settings& s) { s.device_path = "HID#2"; });
  overlay_.engine->update_snapshot([](EngineSnapshot& s) {
    s.devices = {device("HID#1", 1), device("HID#2", 2), device("HID#2", 3)};
  });
  overlay_.status_arrives(status_in("waiting", std::nullopt));
  nlohmann::json reply = overlay_reply();
  EXPECT_EQ(reply["device"]["path"], "HID#2");
  EXPECT_EQ(reply["device"]["id"], 2);  // the first match
  // Byte for byte: another case is another device.
  set_settings([](Settings& s) { s.device_path = "hid#2"; });
  EXPECT_TRUE(overlay_reply()["device"].is_null());
  // The status's own device wins over the list.
  set_settings([](Settings& s) { s.device_path = "HID#1"; });
  overlay_.status_arrives(status_in("running", device("HID#9", 9)));
  reply = overlay_reply("main");
  EXPECT_EQ(reply["device"]["path"], "HID#9");
}

TEST_F(StateCommandsTest, OverlayStateBeforeTheFirstStatus) {
  set_settings([](Settings& s) {
    s.language = Language::en;
    s.controller_overlay.enabled = true;
    s.controller_overlay.width = 400;
    s.controller_overlay.monitor = "DISPLAY2";
  });
  overlay_.engine->update_snapshot([](EngineSnapshot& s) {
    s.restart_count = 2;
    s.engine_ready = true;
  });
  const auto reply = controller_overlay_state("main", state());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->serialize_json(),
            R"({"settings":{"enabled":true,"obs_enabled":true,"content":"key_mouse","width":400,)"
            R"("opacity":100,"position":"bottom_left","monitor":"DISPLAY2","follow_motion":true},)"
            R"("language":"en","status":null,"status_age_ms":null,"device":null,)"
            R"("restart_count":2})");
}

TEST_F(StateCommandsTest, OverlayStatusIsTheWholeStatusObject) {
  overlay_.status_arrives(status_in("running", device("HID#1")));
  overlay_.clock.t += 42ms;
  const auto reply = controller_overlay_state("controller-overlay", state());
  ASSERT_TRUE(reply) << reply.error();
  const std::string text = reply->serialize_json();
  const std::string whole = overlay_.engine->snapshot().serialize_json();
  // The status is written exactly as the snapshot writes it.
  const std::string status = nlohmann::json::parse(whole)["status"].dump();
  EXPECT_EQ(nlohmann::json::parse(text)["status"].dump(), status);
  EXPECT_NE(text.find(R"(,"status_age_ms":42,"device":{)"), std::string::npos) << text;
}

TEST_F(StateCommandsTest, SnapshotIsTheEngineSnapshotText) {
  overlay_.engine->update_snapshot([](EngineSnapshot& s) {
    s.restart_count = 1;
    s.logs = {"a", "b"};
    s.policy_error = "boom";
  });
  const std::string reply = snapshot_reply(state());
  EXPECT_EQ(reply, overlay_.engine->snapshot().serialize_json());
  const auto keys = nlohmann::ordered_json::parse(reply);
  std::vector<std::string> order;
  for (const auto& [key, value] : keys.items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"status", "devices", "restart_count", "engine_ready",
                                             "policy_error", "logs"}));
}

TEST_F(StateCommandsTest, DisplaysWithoutANameAreLeftOutInTheShellsOrder) {
  FakeShell shell({});
  shell.set_monitors(
      {monitor("B", 1920, 1080, 1.0), monitor("", 1280, 720, 1.0), monitor("A", 1280, 720, 1.5)});
  const auto displays = controller_overlay_displays("controller-overlay", shell);
  ASSERT_TRUE(displays) << displays.error();
  EXPECT_EQ(*displays, (std::vector<OverlayDisplay>{{"B", 1920, 1080}, {"A", 1920, 1080}}));
  EXPECT_EQ(serialize_overlay_displays(*displays),
            R"([{"name":"B","width":1920,"height":1080},{"name":"A","width":1920,"height":1080}])");
  shell.set_monitors({monitor("", 800, 600, 1.0)});
  EXPECT_EQ(serialize_overlay_displays(*controller_overlay_displays("main", shell)), "[]");
}

TEST_F(StateCommandsTest, ReadyShowsTheWindowOnlyWhileTheOverlayIsOn) {
  FakeShell shell({});
  auto window = shell.create_window(window_spec("controller-overlay"));
  ASSERT_TRUE(window);
  set_settings([](Settings& s) { s.controller_overlay.enabled = false; });
  ASSERT_TRUE(controller_overlay_ready("controller-overlay", state(), window->get()));
  EXPECT_TRUE(shell.shown().empty());
  set_settings([](Settings& s) { s.controller_overlay.enabled = true; });
  ASSERT_TRUE(controller_overlay_ready("controller-overlay", state(), window->get()));
  EXPECT_EQ(shell.shown(), std::vector<std::string>{"controller-overlay"});
  // A window gone before its answer cannot be shown.
  EXPECT_EQ(error_text(controller_overlay_ready("controller-overlay", state(), nullptr)),
            "window `controller-overlay` is closed");
}

TEST(ObsFrameSize, HeightByContentRoundedUpWithTheBandClamped) {
  struct Case {
    std::uint32_t width;
    OverlayContent content;
    std::uint32_t height;
  };
  const Case cases[] = {
      {320, OverlayContent::controller, 240},
      {320, OverlayContent::key_mouse, 154},
      {320, OverlayContent::both, 394},
      {160, OverlayContent::key_mouse, 128},
      {160, OverlayContent::both, 248},
      {640, OverlayContent::key_mouse, 224},
      {640, OverlayContent::both, 704},
      {0, OverlayContent::key_mouse, 128},
      {0, OverlayContent::controller, 0},
      {161, OverlayContent::controller, 121},
      // 4294967295 × 0.75 plus the largest band still fits; wider inputs are clamped.
      {4'294'967'295u, OverlayContent::both, 3'221'225'696u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(obs_frame_size(c.width, c.content), (std::array<std::uint32_t, 2>{c.width, c.height}))
        << c.width << " " << static_cast<int>(c.content);
  }
}

class ObsSourceInfoTest : public StateCommandsTest {
 protected:
  void start_server() {
    overlay::ObsServerOptions options;
    options.port = 0;
    auto server = overlay::RecordingServer::start(overlay_.app(), options);
    ASSERT_TRUE(server) << server.error();
    source_.server = std::move(*server);
  }
  std::string port() const { return std::to_string(source_.server->port()); }
  std::optional<std::vector<char16_t>> clipboard_units() const {
    return platform::sim::sim_clipboard_units(state().data_dir());
  }
  void clipboard_knobs(const nlohmann::json& knobs) {
    std::filesystem::create_directories(state().data_dir() / "platform-sim");
    std::ofstream(platform::sim::clipboard_state_path(state().data_dir())) << knobs.dump();
  }
  static std::vector<char16_t> units(std::string_view ascii) {
    std::vector<char16_t> out(ascii.begin(), ascii.end());
    out.push_back(0);
    return out;
  }

  overlay::RecordingSource source_;
  std::unique_ptr<platform::Clipboard> clipboard_ =
      platform::sim::sim_clipboard(overlay_.state->data_dir());
};

TEST_F(ObsSourceInfoTest, RunningServerGivesItsAddressAndTheFrame) {
  start_server();
  set_settings([](Settings& s) {
    s.controller_overlay.width = 320;
    s.controller_overlay.content = OverlayContent::both;
  });
  const auto info = obs_source_info("main", state(), source_, false, *clipboard_);
  ASSERT_TRUE(info) << info.error();
  const std::string url = "http://127.0.0.1:" + port() + "/overlay";
  EXPECT_EQ(info->serialize_json(), R"({"url":")" + url + R"(","size":[320,394]})");
  EXPECT_EQ(clipboard_units(), std::nullopt);
  // With copy the address is on the clipboard too.
  ASSERT_TRUE(obs_source_info("main", state(), source_, true, *clipboard_));
  EXPECT_EQ(clipboard_units(), units(url));
}

TEST_F(ObsSourceInfoTest, StoppedServerIsNotReadyAndNothingIsCopied) {
  platform::sim::put_sim_clipboard_units(state().data_dir(), units("before"));
  // Never started.
  auto info = obs_source_info("main", state(), source_, true, *clipboard_);
  EXPECT_EQ(error_text(info), "OBS 录制源未就绪。请检查本机端口 39741，再重新启用录制模式。");
  // Started, then ended.
  start_server();
  source_.server->stop();
  info = obs_source_info("main", state(), source_, true, *clipboard_);
  EXPECT_EQ(error_text(info), "OBS 录制源未就绪。请检查本机端口 39741，再重新启用录制模式。");
  EXPECT_EQ(clipboard_units(), units("before"));
}

TEST_F(ObsSourceInfoTest, ClipboardFailures) {
  start_server();
  struct Case {
    nlohmann::json knobs;
  };
  const Case cases[] = {
      {{{"held_for_opens", 11}}},  // every retry finds it held
      {{{"set_fails_after_empty", true}}},
  };
  for (const Case& c : cases) {
    clipboard_knobs(c.knobs);
    const auto info = obs_source_info("main", state(), source_, true, *clipboard_);
    EXPECT_EQ(error_text(info), "无法写入剪贴板") << c.knobs.dump();
  }
  // Ten held opens are still within the retries.
  clipboard_knobs({{"held_for_opens", 10}});
  EXPECT_TRUE(obs_source_info("main", state(), source_, true, *clipboard_));
}

}  // namespace
}  // namespace pivora::desktop::commands
