// The runtime loop driven pass by pass on a clock the test moves, with the SDL stand-in as the
// controller.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "host/input_handling.h"
#include "host/runtime_fixture.h"
#include "pivora/platform/pipes.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "platform/sim/vigem_sim.h"
#include "platform/testing/eventually.h"
#include "platform/testing/runtime_dir.h"
#include "tavix/core/testing/alloc_counter.h"
#include "tavix/devices/testing.h"
#include "tavix/usbip/server.h"
#include "tavix/virtual/composite_dualsense.h"
#include "tavix/virtual/vigem_client.h"

namespace pivora::host {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavix::devices::testing::add_stub_pad;
using tavix::devices::testing::stub_control;
using testing::kPadPath;
using testing::merged;

class RuntimeTest : public testing::RuntimeFixture {
 protected:
  // The handling time of each event, pass by pass, while the clock moves on with every reading:
  // a calibration that reads the clock while it handles samples, a broken-off measurement that
  // drops sensor samples and filters the rest, and a backlog hold.
  // Per pass: the handling latencies' count, p50, p99 and maximum, the queue latencies' count,
  // and how long the pass took up to the end of its sleep.
  std::vector<std::array<double, 6>> handling_times() {
    Runtime& rt = *rt_;
    FakeMonotonic& clock = clock_;
    const std::uint32_t pad = pad_id_;
    std::vector<std::array<double, 6>> out;
    clock.step_each_reading(1500ns);
    std::uint64_t sdl_ns = rt.input->sdl_ticks_ns();
    std::uint64_t stamp = 1'000'000;
    for (int i = 0; i < 90; ++i) {
      stub_control({{"cmd", "hold_clock"}, {"ns", sdl_ns += 1'000'000}});
      for (const char* sensor : {"gyro", "accel"}) {
        stub_control({{"cmd", "send_sensor"},
                      {"id", pad},
                      {"sensor", sensor},
                      {"timestamp_ns", stamp += 500'000},
                      {"data", {0.1 * (i % 4), 0.2, 9.8}}});
      }
      stub_control({{"cmd", "set_button"}, {"id", pad}, {"button", 1}, {"down", i % 3 == 0}});
      stub_control({{"cmd", "set_axis"}, {"id", pad}, {"axis", 0}, {"value", 1000 * (i % 7)}});
      if (i == 20) {
        rt.static_calibration = CalibrationRun{};
        rt.static_calibration->started = clock.now();
      }
      if (i == 30) rt.static_calibration.reset();
      rt.measurement_interrupted = i >= 40 && i < 50;
      if (i == 60) {
        EXPECT_TRUE(pause_until_neutral(rt).has_value());
      }
      const MonoInstant started = clock.now();
      rt.clock.next_poll = rt.clock.next_output = started;
      EXPECT_TRUE(pass().has_value());
      const double took = std::chrono::duration<double, std::micro>(clock.now() - started).count();
      const LatencyHistogram& h = rt.process_latency;
      out.push_back({static_cast<double>(h.count()), static_cast<double>(h.p50()),
                     static_cast<double>(h.p99()), h.max_us(),
                     static_cast<double>(rt.queue_latency.count()), took});
    }
    clock.step_each_reading(0ns);
    return out;
  }
};

TEST_F(RuntimeTest, StartChecksRunInOrderAndAFailureChangesNothing) {
  observe();
  ASSERT_EQ(rt_->status.state, "observing");
  const auto revision = rt_->status.revision;
  struct Case {
    json config;
    json profile;
    std::string error;
  } cases[] = {
      {{{"io_rates", {{"polling_hz", 59}, {"output_hz", 500}}}},
       {{"stick_deadzone", 7.0}},
       "输入轮询频率需为 60–4000 Hz"},
      {{}, {{"stick_deadzone", 7.0}}, ""},
      {{{"emit", true}, {"gamepad_backend", "usb_ip"}},
       {{"virtual_gamepad", "dualshock_4"}, {"gyro", {{"enabled", true}, {"output", "ds4_imu"}}}},
       "虚拟 PS4 传感器直通需要 ViGEm 手柄输出后端"},
      {{{"device_path", "   "}}, {}, "请先选择一个手柄接口"},
      {{{"bias", {0.1501, 0, 0}}}, {}, "设备校准值无效"},
      {{{"emit", true}}, {}, "请先到「设置与组件」安装 HIDMaestro 输出驱动"},
  };
  std::uint64_t id = 10;
  for (const auto& c : cases) {
    request(start_line(c.config, c.profile, id));
    passes(1);
    const auto reply = reply_of(id);
    ASSERT_TRUE(reply) << c.config.dump();
    EXPECT_FALSE(reply->ok);
    if (!c.error.empty()) {
      EXPECT_EQ(reply->error.value_or(""), c.error) << c.config.dump();
    }
    EXPECT_EQ(rt_->status.state, "observing") << c.config.dump();
    EXPECT_EQ(rt_->status.revision, revision);
    ++id;
  }
  // The bias limit itself passes.
  request(start_line({{"bias", {0.15, -0.15, 0}}}, {}, 99));
  passes(1);
  EXPECT_TRUE(reply_of(99).value_or(protocol::Reply{}).ok);
}

TEST_F(RuntimeTest, ObservingSessionMapsTheControllerAndReportsIts) {
  observe();
  EXPECT_EQ(rt_->status.state, "observing");
  EXPECT_EQ(rt_->status.message, "正在观察输入，不发送键鼠或手柄信号");
  ASSERT_TRUE(rt_->status.device);
  EXPECT_EQ(rt_->status.device->path, kPadPath);
  EXPECT_FALSE(rt_->status.emitting);
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 0}, {"down", true}});
  passes(4);
  EXPECT_TRUE(rt_->status.buttons[0]);
  EXPECT_EQ(rt_->status.last_input, "south");
}

TEST_F(RuntimeTest, StartingAgainOnTheOpenControllerKeepsIt) {
  observe();
  std::string upper = kPadPath;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  request(start_line({{"device_path", upper}}, {}, 2));
  passes(1);
  EXPECT_TRUE(reply_of(2).value_or(protocol::Reply{}).ok);
  EXPECT_TRUE(rt_->input.has_value());
  ASSERT_TRUE(rt_->status.device);
  passes(2);
  EXPECT_EQ(rt_->status.state, "observing");

  // With output wanted the state goes straight to preparing it; the legacy backend's keyboard
  // and mouse then run.
  request(
      start_line({{"device_path", upper}, {"emit", true}, {"output_backend", "legacy"}}, {}, 3));
  ASSERT_TRUE(pass().has_value());
  auto events = drain();
  bool preparing = false;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<protocol::StatusEvent>(&e)) {
      preparing = preparing ||
                  (s->status->state == "preparing_output" && s->status->message == "正在准备输出");
    }
  }
  EXPECT_TRUE(preparing);
  passes(2);
  EXPECT_EQ(rt_->status.state, "running") << rt_->status.message;
  EXPECT_TRUE(rt_->status.emitting);
  ASSERT_TRUE(rt_->output);
  EXPECT_TRUE(rt_->output->paced);
  EXPECT_EQ(rt_->status.output_backend, protocol::OutputBackend::legacy);
}

TEST_F(RuntimeTest, LegacyOutputPressesAndReleasesOnTheDesktop) {
  pad_id_ = add_stub_pad({{"path", kPadPath}});
  start_runtime(*rt_);
  const json profile = {{"actions",
                         {{{"name", "jump"}, {"input", "south"}, {"output", "key:SPACE"}},
                          {{"name", "fire"}, {"input", "east"}, {"output", "mouse:left"}}}}};
  request(start_line({{"emit", true}, {"output_backend", "legacy"}}, profile, 7));
  passes(3);
  ASSERT_EQ(rt_->status.state, "running") << rt_->status.message;
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 0}, {"down", true}});
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 1}, {"down", true}});
  run_for(20ms);
  platform::SimHeldInput held = platform::sim_held_input(desktop_.path());
  ASSERT_EQ(held.keys.size(), 1u);
  EXPECT_EQ(held.keys[0].virtual_key, 0x20);
  EXPECT_EQ(held.buttons, std::vector<std::string>{"left"});
  EXPECT_TRUE(rt_->output->holds("key:SPACE"));
  // Stopping releases both.
  request(R"({"id":8,"type":"stop"})");
  passes(2);
  EXPECT_EQ(rt_->status.state, "idle");
  EXPECT_TRUE(platform::sim_held_input(desktop_.path()).empty());
}

// A layer on a trigger's soft stage comes in with the stage, though no event follows the pull:
// in the may-skip mode a trigger held half-way turns its soft stage on when the skip delay ends,
// in a pass that only re-evaluates the held pull.
TEST_F(RuntimeTest, ALayerOnATriggerStageComesInWithTheStageWithoutAnEvent) {
  pad_id_ = add_stub_pad({{"path", kPadPath}});
  start_runtime(*rt_);
  const json profile = {{"trigger_stages", {{"left_mode", "may_skip"}, {"skip_delay_ms", 150}}},
                        {"layers",
                         {{{"id", "soft"},
                           {"name", "半按"},
                           {"input", "left_trigger_soft"},
                           {"settings", {{"stick_deadzone", 0.2}}}}}}};
  request(start_line({{"emit", true}, {"output_backend", "legacy"}}, profile, 7));
  passes(3);
  ASSERT_EQ(rt_->status.state, "running") << rt_->status.message;
  ASSERT_TRUE(rt_->input);
  std::uint64_t sdl_ns = rt_->input->sdl_ticks_ns();
  stub_control({{"cmd", "set_axis"}, {"id", pad_id_}, {"axis", 4}, {"value", 16000}});
  std::optional<int> layered_ms;
  for (int ms = 0; ms < 300 && !layered_ms; ++ms) {
    stub_control({{"cmd", "hold_clock"}, {"ns", sdl_ns += 1'000'000}});
    rt_->clock.next_poll = rt_->clock.next_output = clock_.now();
    ASSERT_TRUE(pass().has_value());
    if (rt_->status.active_layers == std::vector<std::string>{"半按"}) layered_ms = ms;
  }
  ASSERT_TRUE(layered_ms) << "the layer never came in";
  EXPECT_GE(*layered_ms, 149);
  EXPECT_FLOAT_EQ(rt_->session->engine.profile().stick_deadzone, 0.2f);
}

// The SPACE releases the stand-in desktop has logged so far.
std::size_t space_releases(const std::filesystem::path& desktop) {
  std::size_t n = 0;
  for (const auto& line : platform::sim_input_log(desktop)) {
    const json record = json::parse(line);
    if (record.value("type", "") == "keyboard" && record.value("scan", 0) == 0x39 &&
        (record.value("flags", 0) & 2) != 0) {
      ++n;
    }
  }
  return n;
}

TEST_F(RuntimeTest, ASeamlessApplyKeepsHeldKeysAndAFullApplyReleasesThem) {
  pad_id_ = add_stub_pad({{"path", kPadPath}});
  start_runtime(*rt_);
  const json jump = {{"name", "jump"}, {"input", "south"}, {"output", "key:SPACE"}};
  request(start_line({{"emit", true}, {"output_backend", "legacy"}}, {{"actions", {jump}}}, 7));
  passes(3);
  ASSERT_EQ(rt_->status.state, "running") << rt_->status.message;
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 0}, {"down", true}});
  run_for(20ms);
  ASSERT_TRUE(rt_->output->holds("key:SPACE"));
  ASSERT_EQ(space_releases(desktop_.path()), 0u);
  const auto apply = [&](const char* type, const char* name, std::uint64_t id) {
    const json profile = {
        {"schema_version", 1},
        {"name", name},
        {"actions", {jump, {{"name", "fire"}, {"input", "east"}, {"output", "mouse:left"}}}}};
    request(json{{"id", id},
                 {"type", type},
                 {"profile_id", "p1"},
                 {"profile_file", "/nowhere/p1.toml"},
                 {"profile", profile}}
                .dump());
    run_for(20ms);
    EXPECT_EQ(rt_->status.state, "running") << rt_->status.message;
  };
  // Seamless: the held key is handed over, never let go.
  apply("apply_cursor", "换手", 8);
  EXPECT_EQ(space_releases(desktop_.path()), 0u);
  EXPECT_TRUE(platform::sim_held_input(desktop_.path()).keys.size() == 1u);
  // Full: the outputs are released before the new session starts (which may press again).
  apply("apply", "重建", 9);
  EXPECT_EQ(space_releases(desktop_.path()), 1u);
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 0}, {"down", false}});
  run_for(20ms);
  EXPECT_TRUE(platform::sim_held_input(desktop_.path()).empty());
}

TEST_F(RuntimeTest, OutputsWithoutTheirDriverFailWhereTheSinkIsBuilt) {
  struct Case {
    json config;
    json profile;
    std::string error;
  } cases[] = {
      // The HIDMaestro session checks the (absent) driver before it starts a helper.
      {{{"output_backend", "hid_maestro"}}, {}, "请先到「设置与组件」安装 HIDMaestro 输出驱动"},
      {{{"output_backend", "hid_maestro"}, {"gamepad_backend", "vigem"}},
       {{"virtual_gamepad", "xbox_360"}},
       "请先到「设置与组件」安装 HIDMaestro 输出驱动"},
      // The DualSense's keyboard and mouse go through that session too.
      {{{"output_backend", "hid_maestro"}},
       {{"virtual_gamepad", "dualsense"}},
       "请先到「设置与组件」安装 HIDMaestro 输出驱动"},
      {{{"output_backend", "legacy"}}, {{"virtual_gamepad", "xbox_360"}}, "ViGEmBus unavailable"},
      {{{"output_backend", "legacy"}},
       {{"virtual_gamepad", "dualsense"}},
       tavix::virtual_devices::kVhciMissing},
  };
  const platform::testing::ScratchDir data{"no-drivers"};
  rt_->env.platform = data.context();
  for (const auto& c : cases) {
    auto decoded =
        protocol::decode_request(start_line(merged({{"emit", true}}, c.config), c.profile) + "\n");
    ASSERT_TRUE(decoded.has_value());
    rt_->config = *std::get<protocol::Start>(decoded->command).config;
    const auto built = build_output_stage(*rt_);
    ASSERT_FALSE(built) << c.config.dump();
    EXPECT_EQ(built.error().message, c.error);
  }
  rt_->config.reset();
  EXPECT_EQ(build_output_stage(*rt_).error().message, "Missing configuration");
  // Observing sessions get a paced stage around the null sink.
  const auto observing = null_output_stage();
  EXPECT_TRUE(observing->paced);
  EXPECT_FALSE(observing->sink().gamepad_status());
}

TEST_F(RuntimeTest, AnXboxPadIsPluggedAndWaitedForUntilItsGameInterfaceIsEnumerated) {
  const platform::testing::ScratchDir data{"vigem-bus"};
  rt_->env.platform = data.context();
  platform::sim::install_vigem_bus(data.path());
  auto decoded = protocol::decode_request(start_line({{"emit", true}, {"output_backend", "legacy"}},
                                                     {{"virtual_gamepad", "xbox_360"}}) +
                                          "\n");
  ASSERT_TRUE(decoded.has_value());
  rt_->config = *std::get<protocol::Start>(decoded->command).config;
  auto built = build_output_stage(*rt_);
  ASSERT_TRUE(built) << built.error().message;
  const auto status = (*built)->sink().gamepad_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(
      status->protected_devices,
      std::vector<std::string>{platform::sim::vigem_hid_instance_id(
          tavix::virtual_devices::kXbox360VendorId, tavix::virtual_devices::kXbox360ProductId, 1)});
  built->reset();  // unplugs the pad
  EXPECT_FALSE(platform::sim::vigem_target(data.path(), 1));
}

TEST_F(RuntimeTest, AVirtualDualSenseIsAttachedOverUsbIpAndItsAudioRelayed) {
  const platform::testing::ScratchDir data{"vhci"};
  rt_->env.platform = data.context();
  std::filesystem::create_directories(data.path() / "platform-sim");
  std::ofstream(data.path() / "platform-sim" / "device-nodes.json")
      << R"({"interfaces": [{"path": "\\\\?\\ROOT#USB#0000#{b4030c06-dc5f-4fcc-87eb-e5515a0935c0}", )"
      << R"("class": "{B4030C06-DC5F-4FCC-87EB-E5515A0935C0}", "present": true}]})";
  EXPECT_TRUE(check_virtual_dualsense_available(rt_->env.platform));
  auto decoded = protocol::decode_request(start_line({{"emit", true}, {"output_backend", "legacy"}},
                                                     {{"virtual_gamepad", "dualsense"}}) +
                                          "\n");
  ASSERT_TRUE(decoded.has_value());
  rt_->config = *std::get<protocol::Start>(decoded->command).config;
  auto built = build_output_stage(*rt_);
  ASSERT_TRUE(built) << built.error().message;
  const auto status = (*built)->sink().gamepad_status();
  ASSERT_TRUE(status);
  ASSERT_FALSE(status->protected_devices.empty());
  EXPECT_TRUE(status->protected_devices[0].starts_with("HID\\VID_054C&PID_0CE6&MI_03\\"))
      << status->protected_devices[0];
  EXPECT_FALSE(rt_->dualsense_feedback) << "no physical DualSense selected: its audio goes nowhere";
  EXPECT_FALSE(rt_->dualsense_relay);
  // The process's USB/IP server outlives the device: wait until the host controller's connection
  // is gone, so no serving thread still writes while the test program exits.
  built->reset();
  auto server = tavix::usbip::UsbIpServer::start();
  ASSERT_TRUE(server);
  (void)platform::testing::eventually([&] { return (*server)->connection_count() == 0; });
  EXPECT_EQ((*server)->connection_count(), 0u);
}

TEST_F(RuntimeTest, WaitingReasonsAndThePassthroughFault) {
  struct Case {
    json pad;
    json profile;
    std::string state;
    std::string message;
  } cases[] = {
      {{{"path", "another"}}, {}, "waiting", "等待所选手柄重新连接；不会切换到其他接口"},
      {{{"virtual", true}}, {}, "waiting", "等待所选手柄重新连接；不会切换到其他接口"},
      {{{"sensors", json::array()}},
       {{"gyro", {{"enabled", true}}}},
       "waiting",
       "所选接口没有体感，请选择第三方接管的体感接口"},
      {{{"sensors", {"gyro"}}},
       {{"virtual_gamepad", "dualshock_4"}, {"gyro", {{"enabled", true}, {"output", "ds4_imu"}}}},
       "faulted",
       "传感器直通需要同时支持陀螺仪和加速度计的手柄接口"},
  };
  start_runtime(*rt_);
  for (const auto& c : cases) {
    tavix::devices::testing::reset_stub();
    add_stub_pad(merged({{"path", kPadPath}}, c.pad));
    request(start_line({}, c.profile));
    passes(3);
    EXPECT_EQ(rt_->status.state, c.state) << c.pad.dump();
    EXPECT_EQ(rt_->status.message, c.message) << c.pad.dump();
    request(R"({"id":5,"type":"stop"})");
    passes(1);
    drain();
  }
}

TEST_F(RuntimeTest, ARemovedControllerIsAwaitedAndTakenBackHalfASecondLater) {
  observe();
  const auto reconnects = rt_->status.reconnects;
  stub_control({{"cmd", "remove_joystick"}, {"id", pad_id_}});
  passes(2);
  EXPECT_EQ(rt_->status.state, "waiting");
  EXPECT_EQ(rt_->status.message, "手柄已断开，已释放输出，正在等待原接口");
  EXPECT_EQ(rt_->status.reconnects, reconnects + 1);
  EXPECT_TRUE(rt_->config);
  add_stub_pad({{"path", kPadPath}});
  run_for(400ms);
  EXPECT_EQ(rt_->status.state, "waiting");
  run_for(150ms);
  EXPECT_EQ(rt_->status.state, "observing");
}

TEST_F(RuntimeTest, AnXInputInterfaceThatGoesAwayEndsTheSession) {
  pad_id_ = add_stub_pad({{"path", "XInput#1"}});
  start_runtime(*rt_);
  request(start_line({{"device_path", "xinput#1"}}));
  passes(3);
  ASSERT_EQ(rt_->status.state, "observing");
  stub_control({{"cmd", "remove_joystick"}, {"id", pad_id_}});
  passes(2);
  EXPECT_EQ(rt_->status.state, "idle");
  EXPECT_EQ(rt_->status.message, "XInput 接口已断开，请重新选择手柄");
  EXPECT_FALSE(rt_->config);
}

TEST_F(RuntimeTest, TheStatusPrecedesTheReplyExactlyForTheListedCommands) {
  observe();
  const std::string session = "0e4f9a52-3c1b-4d7e-9f8a-1b2c3d4e5f60";
  struct Case {
    std::string line;
    bool before;
  } cases[] = {
      {R"({"id":1,"type":"apply","profile_id":"p1","profile":{"schema_version":1,"name":"测试"},"profile_file":"/nowhere/p1.toml"})",
       true},
      {R"({"id":1,"type":"set_pad_shortcuts","bindings":[]})", true},
      {R"({"id":1,"type":"cancel_curve_probe","session_id":")" + session + R"("})", true},
      {R"({"id":1,"type":"end_measure","expected_revision":null})", true},
      // Binding capture publishes its own status, on and off alike, before the reply.
      {R"({"id":1,"type":"set_binding_capture","active":false})", true},
      {R"({"id":1,"type":"reset_pose"})", false},
      {R"({"id":1,"type":"reset_filters"})", false},
      {R"({"id":1,"type":"calibrate"})", false},
      {R"({"id":1,"type":"stop"})", true},
      {R"({"id":1,"type":"scan"})", false},
      // Last: the capture it starts stays on.
      {R"({"id":1,"type":"set_binding_capture","active":true})", true},
  };
  for (const auto& c : cases) {
    request(c.line);
    ASSERT_TRUE(pass().has_value());
    auto seen = kinds();
    std::erase_if(seen, [](const std::string& k) { return k == "devices"; });
    // The periodic status may follow; what matters is the order around the reply.
    ASSERT_GE(seen.size(), 2u) << c.line;
    if (c.before) {
      // A command may publish a status of its own before the one that precedes its reply.
      const auto reply = std::find_if(
          seen.begin(), seen.end(), [](const std::string& k) { return k.starts_with("reply 1"); });
      ASSERT_NE(reply, seen.end()) << c.line;
      ASSERT_NE(reply, seen.begin()) << c.line;
      EXPECT_EQ(*std::prev(reply), "status") << c.line;
      EXPECT_TRUE(std::all_of(seen.begin(), reply, [](const std::string& k) {
        return k == "status";
      })) << c.line;
    } else {
      EXPECT_TRUE(seen[0].starts_with("reply 1")) << c.line;
      EXPECT_EQ(seen[1], "status") << c.line;
    }
  }
}

TEST_F(RuntimeTest, HotReloadAppliesOnlyTheSessionsFile) {
  observe();
  auto changed = [](std::string path, std::string name) {
    records::Profile p;
    p.name = std::move(name);
    return Inbound{ProfileChanged{
        path, std::make_unique<std::expected<records::Profile, std::string>>(std::move(p))}};
  };
  ASSERT_TRUE(inbound_in_.send(changed("/nowhere/other.toml", "别的")));
  passes(1);
  EXPECT_EQ(rt_->status.profile_name, "测试");
  const auto revision = rt_->status.revision;
  ASSERT_TRUE(inbound_in_.send(changed("/nowhere/p1.toml", "新的")));
  passes(1);
  EXPECT_EQ(rt_->status.profile_name, "新的");
  EXPECT_GT(rt_->status.revision, revision);
  EXPECT_EQ(rt_->status.state, "observing");
  // A file that no longer reads keeps the session with a note.
  ASSERT_TRUE(inbound_in_.send(Inbound{ProfileChanged{
      "/nowhere/p1.toml", std::make_unique<std::expected<records::Profile, std::string>>(
                              std::unexpected(std::string("File exceeds 512 KB")))}}));
  passes(1);
  EXPECT_EQ(rt_->status.reload_error, "热更新未应用，保留当前配置：File exceeds 512 KB");
  EXPECT_EQ(rt_->status.state, "observing");
}

TEST_F(RuntimeTest, ScanEndsNavigationFirstAndIsRefusedWhileMapping) {
  pad_id_ = add_stub_pad({{"path", kPadPath}});
  start_runtime(*rt_);
  request(R"({"id":1,"type":"navigate","device_path":")" + std::string(kPadPath) + R"("})");
  passes(3);
  ASSERT_EQ(rt_->status.state, "navigating");
  EXPECT_TRUE(rt_->status.ui_navigation);
  EXPECT_FALSE(watch_->get());
  drain();
  request(R"({"id":2,"type":"scan"})");
  passes(1);
  auto seen = kinds();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "devices"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "reply 2 ok"), seen.end());
  EXPECT_FALSE(rt_->status.ui_navigation);
  EXPECT_FALSE(rt_->config);

  request(start_line());
  passes(3);
  ASSERT_EQ(rt_->status.state, "observing");
  drain();
  request(R"({"id":3,"type":"scan"})");
  passes(1);
  EXPECT_EQ(reply_of(3).value_or(protocol::Reply{}).error,
            "请先停止映射或观察，再重新检测设备；自动重连仍在后台工作");
}

TEST_F(RuntimeTest, F12StopsOnlyAConfiguredSession) {
  pad_id_ = add_stub_pad({{"path", kPadPath}});
  start_runtime(*rt_);
  f12_ = true;
  passes(2);
  EXPECT_EQ(rt_->status.state, "idle");
  EXPECT_EQ(rt_->status.message, "引擎已就绪");
  f12_ = false;
  request(start_line());
  passes(3);
  ASSERT_EQ(rt_->status.state, "observing");
  f12_ = true;
  passes(1);
  EXPECT_EQ(rt_->status.state, "idle");
  EXPECT_EQ(rt_->status.message, "F12 紧急停止：输出已释放");
  EXPECT_FALSE(rt_->config);
  EXPECT_TRUE(rt_->input) << "a controller still connected stays open";
}

TEST_F(RuntimeTest, APassTakesSixteenInboundItems) {
  start_runtime(*rt_);
  drain();
  for (int i = 0; i < 20; ++i) {
    request(R"({"id":)" + std::to_string(i) + R"(,"type":"reset_filters"})");
  }
  auto replies = [&] {
    int n = 0;
    for (const auto& k : kinds()) n += k.starts_with("reply") ? 1 : 0;
    return n;
  };
  passes(1);
  EXPECT_EQ(replies(), 16);
  passes(1);
  EXPECT_EQ(replies(), 4);
}

TEST_F(RuntimeTest, PeriodicStatusEvery66MillisecondsOr33WhileNavigating) {
  start_runtime(*rt_);
  drain();
  auto count = [&] {
    int n = 0;
    for (const auto& k : kinds()) n += k == "status" ? 1 : 0;
    return n;
  };
  run_for(660ms);
  EXPECT_NEAR(count(), 10, 1);
  rt_->status.ui_navigation = true;
  run_for(660ms);
  EXPECT_NEAR(count(), 20, 1);
}

TEST_F(RuntimeTest, AFullEventQueueDropsStatusesAndEndsTheRuntimeOnAReply) {
  observe();
  while (events_out_.try_receive()) {
  }
  while (queue_event(rt_->events, protocol::Log{"x"})) {
  }
  publish_status(*rt_);  // dropped without an error
  request(R"({"id":4,"type":"stop"})");
  const auto result = pass();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "界面通信队列不可用，已停止输出");
}

TEST_F(RuntimeTest, TheDesktopGoingAwayStopsTheLoopWithoutAReply) {
  observe();
  ASSERT_TRUE(inbound_in_.send(Inbound{DesktopClosed{}}));
  const auto result = pass();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, PassEnd::stop);
  EXPECT_EQ(rt_->status.state, "idle");
  EXPECT_EQ(rt_->status.message, "界面已退出");
  for (const auto& k : kinds()) EXPECT_FALSE(k.starts_with("reply"));
}

TEST_F(RuntimeTest, AnObservingPassAllocatesNothingOnceSettled) {
  observe({}, {{"gyro", {{"enabled", true}}}});
  ASSERT_EQ(rt_->status.state, "observing");
  // The SDL clock moves 1 ms a pass, as the samples' own clock does: a pass that a loaded
  // machine stalls for 50 ms would otherwise find its gyro stale and rebuild the motion pipeline.
  ASSERT_TRUE(rt_->input);
  std::uint64_t sdl_ns = rt_->input->sdl_ticks_ns();
  std::uint64_t t = 1'000'000;
  std::size_t allocations = 0;
  for (int i = 0; i < 120; ++i) {
    stub_control({{"cmd", "hold_clock"}, {"ns", sdl_ns += 1'000'000}});
    // Input for the next pass: a gyro sample and a button press or release.
    stub_control({{"cmd", "send_sensor"},
                  {"id", pad_id_},
                  {"sensor", "gyro"},
                  {"timestamp_ns", t += 1'000'000},
                  {"data", {0.1, 0.2 * (i % 3), 0.0}}});
    stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 1}, {"down", i % 2 == 0}});
    // The periodic status is built new each time and is not part of the steady pass.
    rt_->last_publish = clock_.now();
    rt_->clock.next_poll = rt_->clock.next_output = clock_.now();
    const tavix::testing::AllocationCounter counter;
    ASSERT_TRUE(pass().has_value());
    if (i >= 60) allocations += counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(rt_->session->engine.gyro_events(), 0u);
}

TEST_F(RuntimeTest, AnEventsHandlingStartsWhereTheOneBeforeEnded) {
  observe({}, {{"gyro", {{"enabled", true}}}});
  ASSERT_TRUE(rt_->input);
  rt_->share_handling_readings = false;
  const auto apart = handling_times();
  TearDown();
  SetUp();
  observe({}, {{"gyro", {{"enabled", true}}}});
  ASSERT_TRUE(rt_->input);
  ASSERT_TRUE(rt_->share_handling_readings);
  const auto shared = handling_times();
  ASSERT_EQ(apart.size(), shared.size());
  for (std::size_t i = 0; i < apart.size(); ++i) {
    EXPECT_EQ(apart[i], shared[i]) << "pass " << i;
  }
  // The calibration's clock readings show in its samples' handling; every pass sleeps to its
  // deadline a period on, whichever reading it counts the sleep from.
  EXPECT_GE(apart.back()[3], 1.5 * 2);
  EXPECT_GT(apart.back()[0], 150);
  EXPECT_EQ(apart.back()[5], 1e6 / rt_->clock.polling_hz);
}

// The status after each pass of a run in which every pass hands the engine several stick,
// trigger and sensor events, with the axes read into the status after every event or only after
// the last: pad shortcuts on the sticks that must see each event's axes, with or without a layer
// on a trigger that moves the deadzone under them, a backlog hold, a broken-off measurement, a
// static calibration, a binding capture and a controller pulled out at the end.
class AxisReadoutRunTest : public testing::RuntimeFixture {
 protected:
  std::vector<std::string> status_run(const json& profile, bool spare, bool spare_navigator = true,
                                      bool shortcuts = true) {
    moved_axes_ = false;
    moved_regions_ = false;
    layered_ = false;
    fired_ = 0;
    navigated_ = 0;
    observe({}, profile);
    EXPECT_EQ(rt_->status.state, "observing");
    rt_->spare_axis_readouts = spare;
    rt_->navigator.set_shortcuts(spare_navigator);
    std::vector<std::string> out;
    std::mt19937 random(11);
    std::uint64_t sdl_ns = rt_->input->sdl_ticks_ns();
    std::uint64_t stamp = 1'000'000;
    for (int i = 0; i < 150; ++i) {
      stub_control({{"cmd", "hold_clock"}, {"ns", sdl_ns += 1'000'000}});
      if (i == 145) stub_control({{"cmd", "remove_joystick"}, {"id", pad_id_}});
      for (const char* sensor : {"gyro", "accel"}) {
        if (i >= 145) break;
        stub_control({{"cmd", "send_sensor"},
                      {"id", pad_id_},
                      {"sensor", sensor},
                      {"timestamp_ns", stamp += 500'000},
                      {"data", {0.1 * (i % 4), 0.2, 9.8}}});
      }
      // Several axes a pass, each now and then through the deadzone's edge or past the
      // shortcuts' threshold and back.
      // Near the end the emergency stop makes the navigator anew while a button it reads is
      // held, and then only the right stick moves: the new navigator takes the button as the
      // stick's first event comes.
      const bool right_stick_only = i >= 140 && i < 145;
      for (int axis = 0; axis < 6; ++axis) {
        if (i >= 145 || random() % 3 == 0 || (right_stick_only && axis != 2)) continue;
        stub_control({{"cmd", "set_axis"},
                      {"id", pad_id_},
                      {"axis", axis},
                      {"value", static_cast<int>(random() % 9) * 8000 - 32000}});
      }
      if (i == 139)
        stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 0}, {"down", true}});
      f12_ = i == 140;
      if (i < 139 && random() % 4 == 0) {
        stub_control({{"cmd", "set_button"},
                      {"id", pad_id_},
                      {"button", random() % 2 == 0 ? 0 : 9},
                      {"down", random() % 2 == 0}});
      }
      if (i == 10 && shortcuts) {
        request(json{{"id", 40},
                     {"type", "set_pad_shortcuts"},
                     {"bindings",
                      {{{"input", "left_stick_right"}, {"target", "a"}},
                       {{"input", "right_stick_up+left_trigger"}, {"target", "b"}}}}}
                    .dump());
      }
      if (i == 40) EXPECT_TRUE(pause_until_neutral(*rt_).has_value());
      rt_->measurement_interrupted = i >= 60 && i < 70;
      if (i == 75) {
        rt_->static_calibration = CalibrationRun{};
        rt_->static_calibration->started = clock_.now();
      }
      if (i == 85) rt_->static_calibration.reset();
      if (i == 120) EXPECT_TRUE(set_binding_capture(*rt_, true).has_value());
      if (i == 130) EXPECT_TRUE(set_binding_capture(*rt_, false).has_value());
      rt_->clock.next_poll = rt_->clock.next_output = clock_.now();
      EXPECT_TRUE(pass().has_value());
      std::string line;
      protocol::Status status = build_status(*rt_);
      // The stand-in numbers its pads afresh in each run, and the output preview's times read
      // the system's clock.
      if (status.device) status.device->id = 0;
      status.output_preview.reset();
      protocol::write_ipc_message(
          line, protocol::StatusEvent{std::make_unique<protocol::Status>(status)});
      out.push_back(std::move(line));
      moved_axes_ = moved_axes_ || status.processed_axes != std::array<float, 6>{};
      moved_regions_ = moved_regions_ || status.stick_regions != decltype(status.stick_regions){};
      fired_ = std::max(fired_, status.pad_shortcut_serial);
      layered_ = layered_ || !status.active_layers.empty();
      navigated_ = std::max(navigated_, status.navigation_serial);
    }
    return out;
  }
  // The run's statuses with and without the step under test spared: the same after every pass.
  static void expect_same_runs(const std::vector<std::string>& full,
                               const std::vector<std::string>& spared) {
    ASSERT_EQ(full.size(), spared.size());
    const auto differs = std::ranges::mismatch(spared, full).in1;
    if (differs != spared.end()) {
      const auto i = static_cast<std::size_t>(differs - spared.begin());
      EXPECT_EQ(spared[i], full[i]) << "pass " << i;
    }
  }
  bool moved_axes_ = false;
  bool moved_regions_ = false;
  std::uint64_t navigated_ = 0;
  bool layered_ = false;
  std::uint64_t fired_ = 0;
};

TEST_F(AxisReadoutRunTest, TheAxesReadAfterTheLastEventOfAPassAreThoseReadAfterEach) {
  const json gyro = {{"enabled", true}};
  const json layers = {{{"id", "aim"},
                        {"name", "瞄准"},
                        {"input", "left_trigger"},
                        {"settings", {{"stick_deadzone", 0.3}}}}};
  for (const json& profile : {json{{"gyro", gyro}}, json{{"gyro", gyro}, {"layers", layers}}}) {
    SCOPED_TRACE(profile.dump());
    const auto each = status_run(profile, false);
    ASSERT_TRUE(moved_axes_);
    const std::uint64_t fired = fired_;
    TearDown();
    SetUp();
    const auto last = status_run(profile, true);
    TearDown();
    SetUp();
    expect_same_runs(each, last);
    // The shortcuts fired on the way, so that their reading of the axes was put to the test.
    EXPECT_GT(fired, 2u);
    EXPECT_EQ(fired_, fired);
    EXPECT_EQ(layered_, profile.contains("layers"));
  }
}

// Without pad shortcuts the stick regions too are read once, after the last stick or button
// event of a pass, or before a sensor event after it; the same run without shortcuts gives the
// statuses of a runtime that reads them after every event, through the passes that end without
// the input step's re-evaluation (a backlog hold, a broken-off measurement, a static
// calibration, a binding capture).
TEST_F(AxisReadoutRunTest, TheStickRegionsReadAfterTheLastStickEventAreThoseReadAfterEach) {
  for (const json& profile : {json{{"gyro", {{"enabled", true}}}},
                              json{{"gyro", {{"enabled", true}}}, {"stick_rebound_ms", 10}}}) {
    SCOPED_TRACE(profile.dump());
    const auto each = status_run(profile, false, true, false);
    ASSERT_TRUE(moved_regions_);
    TearDown();
    SetUp();
    const auto last = status_run(profile, true, true, false);
    TearDown();
    SetUp();
    expect_same_runs(each, last);
    EXPECT_EQ(fired_, 0u);
  }
}

// The navigator's update is skipped when it would read what the last read; on the same run the
// statuses, their navigation among them, are those of a runtime whose navigator takes every
// update in full, until the emergency stop makes it anew while a button it reads is held (the
// new one forgets what the old one read).
TEST_F(AxisReadoutRunTest, ANavigatorUpdateReadingWhatTheLastReadChangesNothing) {
  const json profile = {{"gyro", {{"enabled", true}}}};
  const auto each = status_run(profile, true, false);
  const std::uint64_t navigated = navigated_;
  TearDown();
  SetUp();
  const auto spared = status_run(profile, true, true);
  TearDown();
  SetUp();
  expect_same_runs(each, spared);
  // The buttons and the left stick made navigation events on the way.
  EXPECT_GT(navigated, 5u);
  EXPECT_EQ(navigated_, navigated);
}

TEST_F(RuntimeTest, StatusOverlaysWithoutASessionAndWhileObserving) {
  start_runtime(*rt_);
  protocol::Status idle = build_status(*rt_);
  EXPECT_EQ(idle.state, "idle");
  EXPECT_FALSE(idle.output_gamepad);
  EXPECT_FALSE(idle.output_preview);
  EXPECT_FALSE(idle.curve_probe);
  EXPECT_FALSE(idle.mouse_display_sync);
  EXPECT_TRUE(idle.mapping.empty());
  EXPECT_TRUE(idle.motion.filters.empty());
  end_runtime(*rt_);

  observe({}, {{"actions", {{{"name", "跳"}, {"input", "south"}, {"output", "key:A"}}}}});
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", 0}, {"down", true}});
  passes(4);
  const protocol::Status observing = build_status(*rt_);
  EXPECT_EQ(observing.state, "observing");
  ASSERT_EQ(observing.mapping.size(), 1u);
  EXPECT_TRUE(observing.mapping[0].active);
  EXPECT_FALSE(observing.feedback.active);
  EXPECT_TRUE(rt_->status.mapping.empty()) << "the stored status keeps its own value";
}

TEST_F(RuntimeTest, AStatusBuiltIntoAWrittenRecordIsTheOneBuiltAfresh) {
  observe({}, {{"actions",
                {{{"name", "跳"}, {"input", "south"}, {"output", "key:A"}},
                 {{"name", "蹲"}, {"input", "east"}, {"output", "key:C"}}}}});
  auto boxes = std::make_shared<StatusBoxes>();
  rt_->status_boxes = boxes;
  // The record first held a status unlike any of the run's: longer texts and lists, and
  // values that the run's statuses leave out.
  auto used = std::make_unique<protocol::Status>(build_status(*rt_));
  used->message = std::string(300, 'x');
  used->mapping.resize(7);
  used->input_chord = {"south", "east", "north"};
  used->curve_probe = protocol::CurveProbeStatus{};
  used->mouse_display_sync = protocol::DisplaySyncStatus{};
  used->last_input = "touch1";
  boxes->give(std::move(used));
  const auto json_of = [](const protocol::Status& status) {
    std::string out;
    protocol::write_ipc_message(out,
                                protocol::StatusEvent{std::make_unique<protocol::Status>(status)});
    return out;
  };
  std::mt19937 random(5);
  for (int i = 0; i < 40; ++i) {
    stub_control({{"cmd", "set_button"},
                  {"id", pad_id_},
                  {"button", random() % 2},
                  {"down", random() % 2 == 0}});
    stub_control({{"cmd", "set_axis"},
                  {"id", pad_id_},
                  {"axis", random() % 6},
                  {"value", static_cast<int>(random() % 5) * 8000 - 16000}});
    passes(1);
    const protocol::Status fresh = build_status(*rt_);
    publish_status(*rt_);
    std::unique_ptr<protocol::Status> written;
    for (auto& event : drain()) {
      if (auto* status = std::get_if<protocol::StatusEvent>(&event)) {
        written = std::move(status->status);
      }
    }
    ASSERT_TRUE(written);
    // The preview's age reads the system's clock.
    if (written->output_preview && fresh.output_preview) {
      written->output_preview->pad_time_ms = fresh.output_preview->pad_time_ms;
    }
    EXPECT_EQ(json_of(*written), json_of(fresh)) << "pass " << i;
    // As the writer does once the line is out.
    boxes->give(std::move(written));
  }
}

TEST(RuntimeClock, TheProcesssClockIsReadInPlaceAsItsPlatformObjectReadsIt) {
  // Each reading in place lies between two readings of the platform's object around it, and
  // a runtime on another clock reads that one.
  platform::testing::ScratchDir desktop{"runtime-clock"};
  platform::MonotonicClock& system = platform::system_monotonic_clock();
  const auto runtime_on = [&](platform::MonotonicClock& clock) {
    auto [events, events_out] = make_channel<protocol::Event>(kEventQueueCapacity);
    RuntimeEnvironment env{.platform = desktop.context()};
    env.clock = &clock;
    return std::make_unique<Runtime>(std::move(env), "", std::move(events),
                                     std::make_shared<ProfileWatchTarget>(), nullptr);
  };
  const auto rt = runtime_on(system);
  ASSERT_TRUE(rt->on_system_clock);
  for (int i = 0; i < 1000; ++i) {
    const MonoInstant before = system.now();
    const MonoInstant read = rt->now();
    const MonoInstant after = system.now();
    ASSERT_LE(before, read) << i;
    ASSERT_LE(read, after) << i;
  }
  testing::FakeMonotonic fake;
  const auto faked = runtime_on(fake);
  EXPECT_FALSE(faked->on_system_clock);
  fake.advance(std::chrono::hours(1));
  const MonoInstant expected = fake.now();
  EXPECT_EQ(faked->now(), expected);
}

TEST(LatencyHistogram, PercentilesCountWholeMicrosecondsUpToTheLastCounter) {
  struct Case {
    std::vector<std::uint64_t> samples_ns;
    std::uint64_t p50;
    std::uint64_t p99;
  } cases[] = {
      {{}, 0, 0},
      {{1}, 1, 1},
      {{1000, 1001}, 1, 2},
      {{500, 1500, 2500, 3500}, 2, 4},
      {{10'000'000}, 4096, 4096},
  };
  for (const auto& c : cases) {
    LatencyHistogram h;
    for (auto ns : c.samples_ns) h.add(ns);
    EXPECT_EQ(h.p50(), c.p50) << c.samples_ns.size();
    EXPECT_EQ(h.p99(), c.p99) << c.samples_ns.size();
  }
  LatencyHistogram h;
  for (int i = 0; i < 99; ++i) h.add(1000);
  h.add(50'000);
  EXPECT_EQ(h.p99(), 1u) << "99 of 100 samples at 1 µs";
  EXPECT_DOUBLE_EQ(h.max_us(), 50.0);
  h.clear();
  EXPECT_EQ(h.p99(), 0u);
}

// The whole runtime over pipes, as the desktop program drives it.
struct PipedRuntime {
  const platform::testing::ScratchDir data{"piped-runtime"};
  PipedRuntime() {
    auto in = platform::open_pipe();
    auto out = platform::open_pipe();
    EXPECT_TRUE(in && out);
    to_engine = std::move(in->write_end);
    from_engine = std::make_shared<PipeByteStream>(std::move(out->read_end));
    RuntimeServices services;
    services.input = std::make_shared<PipeByteStream>(std::move(in->read_end));
    services.output = std::make_shared<PipeByteSink>(std::move(out->write_end));
    services.sdl_clock = &sdl_clock;
    services.watch_period = 20ms;
    runner = std::thread([this, services = std::move(services)]() mutable {
      result = run_runtime(data.context(), tavix::devices::testing::sdl_library_path(),
                           std::move(services));
    });
  }
  // Every line the engine wrote until it closed its output.
  std::vector<json> lines() {
    std::vector<json> out;
    std::string line;
    while (protocol::read_line_bytes(*from_engine, protocol::kLineLimit, line) && !line.empty()) {
      out.push_back(json::parse(line));
    }
    return out;
  }
  tavix::devices::testing::FakeClock sdl_clock;
  std::unique_ptr<platform::PipeWriter> to_engine;
  std::shared_ptr<PipeByteStream> from_engine;
  std::expected<void, Error> result;
  std::thread runner;
};

TEST(RunRuntime, SaysHelloAndShutsDownAfterItsReplyAndStatus) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  tavix::devices::testing::reset_stub();
  PipedRuntime engine;
  ASSERT_TRUE(engine.to_engine->write_all("{\"id\":9,\"type\":\"shutdown\"}\n"));
  const auto lines = engine.lines();
  engine.runner.join();
  ASSERT_TRUE(engine.result.has_value()) << engine.result.error().render();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), json::parse(R"({"type":"hello","protocol":33,"version":"0.19.12"})"));
  EXPECT_EQ(lines[lines.size() - 2],
            json::parse(R"({"type":"reply","id":9,"ok":true,"error":null})"));
  EXPECT_EQ(lines.back().at("type"), "status");
  EXPECT_EQ(lines.back().at("status").at("message"), "映射已停止，输出已释放");
}

TEST(RunRuntime, EndsQuietlyWhenTheDesktopClosesItsEndOrSendsABadLine) {
  PIVORA_SKIP_WITHOUT_STUB_CONTROL();
  for (const std::string bytes : {"", "{\"id\":1,\n"}) {
    tavix::devices::testing::reset_stub();
    PipedRuntime engine;
    ASSERT_TRUE(engine.to_engine->write_all(bytes));
    engine.to_engine->close();
    const auto lines = engine.lines();
    engine.runner.join();
    ASSERT_TRUE(engine.result.has_value()) << engine.result.error().render();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().at("type"), "hello");
    for (const auto& line : lines) EXPECT_NE(line.at("type"), "reply") << bytes;
  }
}

}  // namespace
}  // namespace pivora::host
