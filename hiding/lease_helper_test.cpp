#include "hiding/lease_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "codec/utf8.h"
#include "hiding/testing/device_tree.h"
#include "hiding/testing/hidhide_state.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/processes.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::hiding {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DeviceTree;

constexpr char kLeaseHelperEngine[] = "\\Device\\HarddiskVolume3\\Pivora\\tessel.exe";
constexpr char kLeaseHelperPad[] = "HID\\VID_054C&PID_0CE6&MI_03\\7&1";
constexpr char kLeaseHelperPadUsb[] = "USB\\VID_054C&PID_0CE6\\5&2";
constexpr char kVirtualPad[] = "HID\\VID_045E&PID_028E&IG_00\\vigem&1";

// A machine with one physical pad and, once `with_virtual_pad`, the engine's virtual pad.
DeviceTree machine(bool with_virtual_pad) {
  DeviceTree t;
  t.node(kLeaseHelperPadUsb, "")
      .node(kLeaseHelperPad, kLeaseHelperPadUsb, {"HID_DEVICE_SYSTEM_GAME"})
      .hid(kLeaseHelperPad);
  if (with_virtual_pad) {
    t.node("ROOT\\SYSTEM\\0001", "")
        .node("USB\\VID_045E&PID_028E\\vigem&1", "ROOT\\SYSTEM\\0001")
        .node(kVirtualPad, "USB\\VID_045E&PID_028E\\vigem&1")
        .hid(kVirtualPad);
  }
  return t;
}

class LeaseHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine(false).write(dir.path());
    set_hidhide({{"active", false}});
  }
  void set_hidhide(json state) {
    state["installed"] = true;
    testing::write_hidhide(dir.path(), state);
  }
  json hidhide() const { return testing::read_hidhide(dir.path()); }
  bool record_exists() const { return std::filesystem::exists(dir.path() / kRecordFileName); }

  LeaseServices services() {
    LeaseServices s;
    s.clock = &clock;
    s.sleep = [this](std::chrono::milliseconds d) { clock.t += d; };
    s.parent_exited = [this] { return parent_gone; };
    s.io = platform::open_device_io(dir.context());
    s.nodes = platform::open_device_nodes(dir.context());
    s.acquire_mutex = [this](std::chrono::milliseconds)
        -> std::expected<platform::OwnedMutex, platform::MutexError> {
      if (lease_busy) return platform::OwnedMutex{};
      struct Held final : platform::NamedMutexHandle {};
      return platform::OwnedMutex{std::make_unique<Held>()};
    };
    return s;
  }
  LeaseHelper make() { return LeaseHelper(services(), dir.path(), kLeaseHelperEngine); }

  // The engine's end and the helper's end of one pipe.
  struct Ends {
    helper_pipe::HelperPipe engine;
    helper_pipe::HelperPipe helper;
  };
  static Ends pipes() {
    auto pair = platform::session_pipe_pair();
    EXPECT_TRUE(pair.has_value());
    return Ends{helper_pipe::HelperPipe(std::move(pair->first)),
                helper_pipe::HelperPipe(std::move(pair->second))};
  }
  static std::optional<Reply> reply(helper_pipe::HelperPipe& engine) {
    auto got = engine.try_receive<Reply>();
    EXPECT_TRUE(got.has_value());
    return got && *got ? std::optional<Reply>(**got) : std::nullopt;
  }

  platform::testing::ScratchDir dir{"lease"};
  platform::testing::FakeClock clock;
  bool parent_gone = false;
  bool lease_busy = false;
};

std::string failure(const std::expected<void, codec::Error>& r) {
  return r ? std::string("ok") : r.error().render();
}

TEST_F(LeaseHelperTest, AcquireHidesAndReleaseRestores) {
  LeaseHelper helper = make();
  ASSERT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
            "ok");
  EXPECT_EQ(helper.status(),
            (records::VisibilityStatus{true, true, {kLeaseHelperPad}, std::nullopt}));
  EXPECT_TRUE(helper.holds_session() && helper.holds_lease());
  EXPECT_EQ(hidhide()["hidden_devices"], json({kLeaseHelperPad}));
  EXPECT_TRUE(record_exists());
  ASSERT_EQ(failure(helper.handle(Release{})), "ok");
  EXPECT_EQ(helper.status(), records::VisibilityStatus{});
  EXPECT_FALSE(helper.holds_session() || helper.holds_lease());
  EXPECT_EQ(hidhide()["hidden_devices"], json::array());
  EXPECT_EQ(hidhide()["allowed_applications"], json({kLeaseHelperEngine}));
  EXPECT_FALSE(record_exists());
}

TEST_F(LeaseHelperTest, RequestRefusals) {
  LeaseHelper helper = make();
  EXPECT_EQ(failure(helper.handle(Preparing{})), "隐藏会话尚未就绪");
  EXPECT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path("HID\\GONE\\1"), std::nullopt})),
            "所选实体手柄已断开，请重新开始映射");
  lease_busy = true;
  EXPECT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
            "另一隐藏会话仍在运行或恢复，请稍后重试");
  EXPECT_FALSE(record_exists());
  lease_busy = false;
  // A second Acquire undoes the first before it hides again.
  ASSERT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
            "ok");
  json s = hidhide();
  s["hidden_devices"].push_back("HID\\VID_046D&PID_C52B\\1");
  testing::write_hidhide(dir.path(), s);
  ASSERT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
            "ok");
  EXPECT_EQ(hidhide()["hidden_devices"], json({"HID\\VID_046D&PID_C52B\\1", kLeaseHelperPad}));
}

TEST_F(LeaseHelperTest, TooManyTargetsForOneReply) {
  DeviceTree t;
  t.node("USB\\VID_045E&PID_02FE\\6&1", "");
  for (int i = 0; i < 40; ++i) {
    const std::string id =
        "HID\\VID_045E&PID_02FE&IG_00\\" + std::string(90, 'x') + std::to_string(i);
    t.node(id, "USB\\VID_045E&PID_02FE\\6&1").hid(id);
  }
  t.write(dir.path());
  LeaseHelper helper = make();
  EXPECT_EQ(failure(helper.handle(Acquire{
                DeviceTree::hid_path("HID\\VID_045E&PID_02FE&IG_00\\" + std::string(90, 'x') + "0"),
                std::nullopt})),
            "所选接收器接口过多，无法自动隐藏。请停止后手动管理隐藏");
  EXPECT_FALSE(record_exists());
}

TEST_F(LeaseHelperTest, VerifyLimitsAndChecks) {
  LeaseHelper helper = make();
  ASSERT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
            "ok");
  EXPECT_EQ(failure(helper.handle(Verify{std::vector<std::string>(9, "SWD\\X"), false})),
            "无效的虚拟输出标识");
  EXPECT_EQ(failure(helper.handle(Verify{{std::string(257, 'A')}, false})), "无效的虚拟输出标识");
  EXPECT_EQ(failure(helper.handle(Verify{{std::string("SWD\\\0X", 6)}, false})),
            "无效的虚拟输出标识");
  // Eight of 256 bytes pass the list check; none of them is there, so the wait runs out.
  const auto start = clock.t;
  EXPECT_EQ(
      failure(helper.handle(Verify{std::vector<std::string>(8, std::string(256, 'A')), false})),
      "虚拟输出设备尚未就绪，已暂停输出");
  EXPECT_GE(clock.t - start, 2s);
  EXPECT_EQ(failure(helper.handle(Verify{{}, true})), "未能确认虚拟手柄已枚举，已暂停输出");
  // The virtual pad appears: found by its id, and as the one gamepad that is new.
  machine(true).write(dir.path());
  EXPECT_EQ(failure(helper.handle(Verify{{"usb\\vid_045e&pid_028e\\vigem&1"}, true})), "ok");
  EXPECT_EQ(failure(helper.handle(Verify{{}, true})), "ok");
  // A rule of HidHide's own hides it.
  json s = hidhide();
  s["hidden_devices"].push_back(kVirtualPad);
  testing::write_hidhide(dir.path(), s);
  EXPECT_EQ(failure(helper.handle(Verify{{kVirtualPad}, true})),
            "虚拟输出手柄被现有 HidHide 规则隐藏，请在官方工具恢复该虚拟设备可见后重试");
}

TEST_F(LeaseHelperTest, SilenceAllowancesWhilePreparingAndAfter) {
  LeaseHelper helper = make();
  auto ends = pipes();
  ASSERT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
            "ok");
  auto start = clock.t;
  EXPECT_EQ(failure(helper.serve_lease(ends.helper)), "ok");
  EXPECT_GT(clock.t - start, 120s);
  EXPECT_LT(clock.t - start, 121s);
  machine(true).write(dir.path());
  ASSERT_EQ(failure(helper.handle(Verify{{}, true})), "ok");
  start = clock.t;
  EXPECT_EQ(failure(helper.serve_lease(ends.helper)), "ok");
  EXPECT_GT(clock.t - start, 2s);
  EXPECT_LT(clock.t - start, 3s);
  // Without a hiding no heartbeat is needed: only the parent's end ends the loop.
  ASSERT_EQ(failure(helper.handle(Release{})), "ok");
  int rounds = 0;
  LeaseServices s = services();
  s.parent_exited = [&] { return ++rounds > 1000; };
  LeaseHelper idle(std::move(s), dir.path(), kLeaseHelperEngine);
  EXPECT_EQ(failure(idle.serve_lease(ends.helper)), "ok");
  EXPECT_GT(rounds, 1000);
}

TEST_F(LeaseHelperTest, ServesOneReplyPerRequestAndCutsLongErrors) {
  LeaseHelper helper = make();
  auto ends = pipes();
  ASSERT_TRUE(
      ends.engine.send(Control(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})));
  ASSERT_TRUE(ends.engine.send(Control(Heartbeat{})));
  ASSERT_TRUE(ends.engine.send(Control(Shutdown{})));
  EXPECT_EQ(failure(helper.serve_lease(ends.helper)), "ok");
  const records::VisibilityStatus hidden{true, true, {kLeaseHelperPad}, std::nullopt};
  EXPECT_EQ(reply(ends.engine), Reply(State{hidden}));
  EXPECT_EQ(reply(ends.engine), Reply(State{hidden}));
  EXPECT_EQ(reply(ends.engine), Reply(State{hidden}));
  ASSERT_EQ(failure(helper.handle(Release{})), "ok");
  // A record whose unknown key makes a failure of 1,500 characters and more.
  const std::string key = [] {
    std::string k;
    for (int i = 0; i < 1500; ++i) k += "键";
    return k;
  }();
  std::ofstream(dir.path() / kRecordFileName) << "{\"" << key << "\": 1}";
  ASSERT_TRUE(
      ends.engine.send(Control(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})));
  const auto served = helper.serve_lease(ends.helper);
  ASSERT_FALSE(served.has_value());
  const std::string whole = served.error().render();
  EXPECT_TRUE(whole.starts_with("自动隐藏恢复记录损坏；未改动其他隐藏规则: ")) << whole;
  EXPECT_GT(codec::count_scalars(whole), 1000u);
  EXPECT_EQ(helper.status().error, whole);
  auto got = reply(ends.engine);
  ASSERT_TRUE(got && std::holds_alternative<Error>(*got));
  EXPECT_EQ(std::get<Error>(*got).message, std::string(codec::first_scalars(whole, 1000)));
}

TEST_F(LeaseHelperTest, LeftoverRecordsAndTheFinalRestore) {
  {
    LeaseHelper first = make();
    ASSERT_EQ(failure(first.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
              "ok");
  }  // died without restoring
  ASSERT_TRUE(record_exists());
  {
    // The next helper restores before its first message.
    LeaseHelper next = make();
    auto ends = pipes();
    parent_gone = true;
    EXPECT_EQ(failure(next.run(ends.helper)), "ok");
    EXPECT_EQ(reply(ends.engine), Reply(State{records::VisibilityStatus{}}));
    EXPECT_FALSE(record_exists());
    EXPECT_EQ(hidhide()["hidden_devices"], json::array());
    parent_gone = false;
  }
  {
    LeaseHelper first = make();
    ASSERT_EQ(failure(first.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
              "ok");
  }
  json s = hidhide();
  s["faults"] = {{"refuse_writes", {"device_list"}}};
  testing::write_hidhide(dir.path(), s);
  {
    LeaseHelper next = make();
    auto ends = pipes();
    auto ran = next.run(ends.helper);
    EXPECT_EQ(failure(ran),
              "上次隐藏尚未恢复：恢复实体手柄可见性失败: HidHide 拒绝更新实体隐藏规则");
    auto got = reply(ends.engine);
    ASSERT_TRUE(got && std::holds_alternative<Error>(*got));
    EXPECT_TRUE(std::get<Error>(*got).message.starts_with("上次隐藏尚未恢复："));
    EXPECT_TRUE(record_exists());
  }
  // A hiding whose engine goes away, and HidHide refuses the restore: retried for 3 s after
  // the 500 ms pause, then the record is kept for the next start.
  s["faults"] = json::object();
  s["hidden_devices"] = json::array();
  testing::write_hidhide(dir.path(), s);
  std::filesystem::remove(dir.path() / kRecordFileName);
  auto ends = pipes();
  ASSERT_TRUE(
      ends.engine.send(Control(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})));
  int polls = 0;
  LeaseServices sv = services();
  sv.parent_exited = [&] {
    if (++polls < 3) return false;
    json refusing = hidhide();
    refusing["faults"] = {{"refuse_writes", {"device_list"}}};
    testing::write_hidhide(dir.path(), refusing);
    return true;
  };
  LeaseHelper dying(std::move(sv), dir.path(), kLeaseHelperEngine);
  const auto start = clock.t;
  auto ran = dying.run(ends.helper);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message, "恢复记录已保留，下次启动会再次恢复");
  EXPECT_GE(clock.t - start, 3500ms);
  EXPECT_LT(clock.t - start, 3700ms);
  EXPECT_TRUE(record_exists());
  EXPECT_EQ(hidhide()["hidden_devices"], json({kLeaseHelperPad}));
}

TEST_F(LeaseHelperTest, AFailedHidingWhoseRestoreFailsTooIsLeftForTheNextHelper) {
  set_hidhide({{"active", false},
               {"allowed_applications", {kLeaseHelperEngine}},
               {"faults", {{"writes_allowed", 1}}}});
  auto ends = pipes();
  ASSERT_TRUE(
      ends.engine.send(Control(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})));
  LeaseHelper helper = make();
  const auto start = clock.t;
  auto ran = helper.run(ends.helper);
  // The request's failure ends the loop; the final restore is refused for 3 s and gives up.
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message, "恢复记录已保留，下次启动会再次恢复");
  EXPECT_EQ(ran.error().causes.at(0), "恢复实体手柄可见性失败");
  EXPECT_GE(clock.t - start, 3s);
  EXPECT_EQ(reply(ends.engine), Reply(State{records::VisibilityStatus{}}));
  const std::string whole =
      "隐藏未完成，恢复仍待处理：恢复实体手柄可见性失败: HidHide 拒绝更新实体隐藏规则: "
      "启用 HidHide 失败: HidHide 拒绝更新启用状态";
  EXPECT_EQ(reply(ends.engine), Reply(error_reply(whole)));
  EXPECT_EQ(helper.status().error,
            "实体手柄恢复未完成：恢复实体手柄可见性失败: HidHide 拒绝更新实体隐藏规则");
  EXPECT_TRUE(record_exists());
  EXPECT_EQ(hidhide()["hidden_devices"], json({kLeaseHelperPad}));
  // The next helper, once HidHide takes writes again, restores before its first message.
  json s = hidhide();
  s["faults"] = json::object();
  set_hidhide(s);
  auto next_ends = pipes();
  parent_gone = true;
  LeaseHelper next = make();
  EXPECT_EQ(failure(next.run(next_ends.helper)), "ok");
  EXPECT_EQ(reply(next_ends.engine), Reply(State{records::VisibilityStatus{}}));
  EXPECT_FALSE(record_exists());
  EXPECT_EQ(hidhide()["hidden_devices"], json::array());
  EXPECT_EQ(hidhide()["allowed_applications"], json({kLeaseHelperEngine}));
}

TEST_F(LeaseHelperTest, HeartbeatsCheckTheHidingAndARestoreIsRetriedFromTheLoop) {
  LeaseServices sv = services();
  // The engine stays; the loop below ends once nothing is left to restore.
  sv.parent_exited = [this] { return parent_gone && !record_exists(); };
  LeaseHelper helper(std::move(sv), dir.path(), kLeaseHelperEngine);
  ASSERT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
            "ok");
  machine(true).write(dir.path());
  ASSERT_EQ(failure(helper.handle(Verify{{}, true})), "ok");
  // Someone else takes the target off the list: the next check, a second on, sees it.
  json s = hidhide();
  s["hidden_devices"] = json::array();
  testing::write_hidhide(dir.path(), s);
  EXPECT_EQ(failure(helper.handle(Heartbeat{})), "ok");  // checked less than a second ago
  clock.t += 1s;
  EXPECT_NE(failure(helper.handle(Heartbeat{})), "ok");
  // A restore HidHide refuses stays pending and is tried again from the loop, once a second.
  ASSERT_EQ(failure(helper.handle(Release{})), "ok");
  ASSERT_EQ(failure(helper.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
            "ok");
  s = hidhide();
  s["faults"] = {{"refuse_writes", {"device_list"}}};
  testing::write_hidhide(dir.path(), s);
  EXPECT_NE(failure(helper.handle(Release{})), "ok");
  EXPECT_FALSE(helper.status().requested);
  EXPECT_TRUE(helper.status().error->starts_with("实体手柄恢复未完成：")) << *helper.status().error;
  EXPECT_EQ(failure(helper.handle(Preparing{})), "隐藏会话尚未就绪");
  s["faults"] = json::object();
  testing::write_hidhide(dir.path(), s);
  ASSERT_TRUE(record_exists());
  // The loop's own retry, with nothing coming over the pipe.
  auto ends = pipes();
  parent_gone = true;
  const auto start = clock.t;
  EXPECT_EQ(failure(helper.serve_lease(ends.helper)), "ok");
  EXPECT_FALSE(record_exists());
  EXPECT_LT(clock.t - start, 1100ms);
  EXPECT_EQ(helper.status(), records::VisibilityStatus{});
  EXPECT_EQ(hidhide()["hidden_devices"], json::array());
}

TEST(LeaseHelperMode, RefusesAParentRunningAnotherProgram) {
  auto other = platform::spawn_detached("/bin/sleep", {"5"});
  ASSERT_TRUE(other.has_value()) << other.error();
  const platform::testing::ScratchDir dir{"lease-mode"};
  auto ran = run_hidhide_lease_helper(dir.context(), (*other)->id(), std::string(32, 'a'));
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().render(), "隐藏恢复进程只接受同一引擎的父进程");
}

// The helper as its own process, started by this test program, which is then its engine: it
// takes its parent's word only because both run the same image. It runs when the variables
// below are set and does nothing otherwise.
constexpr char kChildParent[] = "PIVORA_TEST_LEASE_PARENT";
constexpr char kChildToken[] = "PIVORA_TEST_LEASE_TOKEN";
// Every test program makes a runtime directory of its own at start; the helper must use its
// engine's, where the pipe and the mapping lease are.
constexpr char kChildRuntime[] = "PIVORA_TEST_LEASE_RUNTIME";

TEST(LeaseHelperChild, Run) {
  const char* parent = std::getenv(kChildParent);
  const char* token = std::getenv(kChildToken);
  const char* runtime = std::getenv(kChildRuntime);
  if (parent == nullptr || token == nullptr || runtime == nullptr) return;
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  const auto opened = platform::open_platform();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  const auto ran =
      run_hidhide_lease_helper(*opened, static_cast<std::uint32_t>(std::stoul(parent)), token);
  if (!ran) std::fprintf(stderr, "lease helper: %s\n", ran.error().render().c_str());
  std::_Exit(ran ? 0 : 1);
}

class LeaseHelperProcess : public LeaseHelperTest {
 protected:
  // Starts the helper on a pipe served here; false when it did not connect.
  bool start(std::string_view token) {
    auto name = helper_pipe::output_pipe_name(token);
    auto server = platform::create_session_pipe(*name);
    if (!server) {
      ADD_FAILURE() << "pipe: " << server.error();
      return false;
    }
    const auto self = platform::current_executable();
    platform::SpawnOptions options;
    options.environment = {{kChildParent, std::to_string(platform::current_process_id())},
                           {kChildToken, std::string(token)},
                           {kChildRuntime, dir.path().string()},
                           {"PIVORA_DATA_DIR", dir.path().string()}};
    auto spawned =
        platform::spawn_detached(*self, {"--gtest_filter=LeaseHelperChild.Run"}, options);
    if (!spawned) {
      ADD_FAILURE() << spawned.error();
      return false;
    }
    child = std::move(*spawned);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !child->has_exited()) {
      auto connected = (*server)->connect();
      if (!connected) {
        ADD_FAILURE() << "connect: " << connected.error();
        return false;
      }
      if (*connected) {
        if ((*server)->client_process_id() != child->id()) {
          ADD_FAILURE() << "another client";
          return false;
        }
        engine.emplace(std::move(*server));
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "the helper did not connect";
    return false;
  }
  std::optional<Reply> next_reply() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = engine->try_receive<Reply>();
      if (!got) return std::nullopt;
      if (*got) return **got;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  bool ended_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!child->has_exited() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return child->has_exited();
  }

  platform::testing::RuntimeDir runtime{dir.path()};
  std::unique_ptr<platform::ProcessHandle> child;
  std::optional<helper_pipe::HelperPipe> engine;
};

TEST_F(LeaseHelperProcess, HidesForItsEngineAndRestoresWhenTheEngineFallsAway) {
  set_hidhide({{"active", false}, {"hidden_devices", {"HID\\OTHER\\1"}}});
  ASSERT_TRUE(start("0123456789abcdef0123456789abcdef"));
  ASSERT_EQ(next_reply(), Reply(State{records::VisibilityStatus{}}));
  ASSERT_TRUE(engine->send(Control(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})));
  ASSERT_EQ(next_reply(),
            Reply(State{records::VisibilityStatus{true, true, {kLeaseHelperPad}, std::nullopt}}));
  // Registered under the engine's image in device form: this program's.
  std::string image = "\\Device" + platform::current_executable()->string();
  std::replace(image.begin(), image.end(), '/', '\\');
  json hidden = hidhide();
  EXPECT_EQ(hidden["hidden_devices"], json({"HID\\OTHER\\1", kLeaseHelperPad}));
  EXPECT_EQ(hidden["active"], true);
  EXPECT_EQ(hidden["allowed_applications"], json({image}));
  EXPECT_TRUE(record_exists());
  // The mapping lease is the helper's while it hides.
  auto busy = platform::acquire_named_mutex(kMappingLeaseName, 0ms);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->handle);
  // The engine's end goes away: the helper restores and ends.
  engine.reset();
  ASSERT_TRUE(ended_within(10s));
  json restored = hidhide();
  EXPECT_EQ(restored["hidden_devices"], json({"HID\\OTHER\\1"}));
  EXPECT_EQ(restored["active"], false);
  EXPECT_EQ(restored["allowed_applications"], json({image}));
  EXPECT_FALSE(record_exists());
  auto free = platform::acquire_named_mutex(kMappingLeaseName, 0ms);
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->handle);
}

TEST_F(LeaseHelperProcess, ARecordLeftByADeadHelperIsRestoredByTheNextOne) {
  set_hidhide({{"active", true}});
  {
    LeaseHelper died = make();
    ASSERT_EQ(failure(died.handle(Acquire{DeviceTree::hid_path(kLeaseHelperPad), std::nullopt})),
              "ok");
  }
  ASSERT_TRUE(record_exists());
  ASSERT_EQ(hidhide()["hidden_devices"], json({kLeaseHelperPad}));
  ASSERT_TRUE(start("fedcba9876543210fedcba9876543210"));
  // Restored before its first message, with the active flag left as it was before.
  ASSERT_EQ(next_reply(), Reply(State{records::VisibilityStatus{}}));
  EXPECT_FALSE(record_exists());
  EXPECT_EQ(hidhide()["hidden_devices"], json::array());
  EXPECT_EQ(hidhide()["active"], true);
  ASSERT_TRUE(engine->send(Control(Shutdown{})));
  ASSERT_EQ(next_reply(), Reply(State{records::VisibilityStatus{}}));
  ASSERT_TRUE(ended_within(10s));
}

}  // namespace
}  // namespace pivora::hiding
