// Automatic hiding as the desktop program and a crash see it: `tessel` maps the stand-in's
// scripted controller, whose path is a HID interface of the device-node table, and hides it
// through the HidHide stand-in by way of its lease helper; killing the engine, or the engine and
// its helper together, or a record that cannot be restored, never leaves the controller hidden
// for longer than the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "hiding/testing/device_tree.h"
#include "hiding/testing/hidhide_state.h"
#include "host/testing/tessel_harness.h"
#include "platform/testing/processes_testing.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace vis_testing = hiding::testing;

constexpr auto kHidingWait = 20s;  // generous: sanitizer builds on a loaded machine start slowly
// The HID interface and the USB device of the stand-in's scripted controller.
constexpr char kPadInstance[] = R"(HID\VID_054C&PID_0CE6&MI_03\8&2b1c53a&0&0000)";
constexpr char kPadUsb[] = R"(USB\VID_054C&PID_0CE6\5&1a2b3c4d&0&2)";
// A device the user hid before, which hiding keeps and restoring leaves alone.
constexpr char kForeign[] = R"(HID\VID_046D&PID_C52B&MI_00\7&9)";
constexpr char kRecordFile[] = "hidhide-session.json";

bool is_lease_helper(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string cmdline(std::istreambuf_iterator<char>(in), {});
  return cmdline.find(std::string("--hidhide-lease") + '\0') != std::string::npos;
}

bool lists(const json& list, std::string_view entry) {
  return std::ranges::any_of(list, [&](const json& e) { return e == entry; });
}

class TesselHiding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::adopt_orphans(); }

  void SetUp() override {
    vis_testing::DeviceTree tree;
    tree.node(kPadUsb, "", {R"(USB\VID_054C&PID_0CE6)"}, {},
              "{5c1b2a3d-0000-4000-8000-00000000e2e0}");
    tree.node(kPadInstance, kPadUsb, {R"(HID\VID_054C&PID_0CE6&MI_03)"}, {"HID_DEVICE_SYSTEM_GAME"},
              "{5c1b2a3d-0000-4000-8000-00000000e2e0}")
        .hid(kPadInstance);
    tree.write(data_.path());
    vis_testing::write_hidhide(data_.path(), {{"installed", true},
                                              {"active", false},
                                              {"inverse", false},
                                              {"hidden_devices", {kForeign}},
                                              {"allowed_applications", json::array()}});
  }

  Tessel start() {
    TesselOptions o;
    o.program = PIVORA_TESSEL_PATH;
    o.arguments = {"--sdl", PIVORA_SDL3_STUB_PATH};
    o.data_dir = data_.path();
    o.stub_script = std::filesystem::path(PIVORA_E2E_TESTDATA) / "idle_pad.jsonl";
    o.runtime_dir = runtime_.path();
    auto t = Tessel::start(o);
    if (!t) {
      ADD_FAILURE() << t.error();
      std::abort();
    }
    return std::move(*t);
  }

  // The first status of a start: the recovery of any record left runs before it.
  static json first_status(Tessel& t) {
    const auto status =
        t.wait_for([](const json& e) { return is_message_type(e, "status"); }, kHidingWait);
    EXPECT_TRUE(status) << "no status";
    return status ? (*status)["status"] : json();
  }

  // An engine mapping the scripted controller with automatic hiding, and its lease helper.
  Tessel start_hiding(std::uint32_t& helper) {
    Tessel t = start();
    first_status(t);
    json config = {
        {"profile_id", "e2e"},
        {"profile", json::parse(R"({"schema_version":1,"name":"e2e","virtual_gamepad":"none",
                      "actions":[{"name":"跳跃","input":"south","output":"key:SPACE"}]})")},
        {"profile_file", (data_.path() / "e2e.toml").string()},
        {"device_path", kScriptedPadPath},
        {"emit", true},
        {"output_backend", "legacy"},
        {"auto_hide", true}};
    EXPECT_TRUE(t.send_request(json{{"id", 1}, {"type", "start"}, {"config", config}}));
    const auto reply =
        t.wait_for([](const json& e) { return is_message_type(e, "reply"); }, kHidingWait);
    EXPECT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
    const auto hidden = t.wait_for(
        [](const json& e) {
          return is_message_type(e, "status") && e["status"]["visibility"]["active"] == true;
        },
        kHidingWait);
    EXPECT_TRUE(hidden) << "the controller was never reported hidden";
    helper = 0;
    for (const auto pid : platform::testing::child_processes(t.pid())) {
      if (is_lease_helper(pid)) helper = pid;
    }
    EXPECT_NE(helper, 0u) << "no lease helper";
    const json state = hidhide();
    EXPECT_EQ(state["active"], true);
    EXPECT_TRUE(lists(state["hidden_devices"], kPadInstance)) << state.dump();
    EXPECT_TRUE(lists(state["hidden_devices"], kForeign)) << state.dump();
    EXPECT_TRUE(record_exists());
    return t;
  }

  json hidhide() const { return vis_testing::read_hidhide(data_.path()); }
  bool record_exists() const { return std::filesystem::exists(data_.path() / kRecordFile); }
  // The HidHide state and the record as they were before any hiding (the engine's application
  // entry stays).
  bool restored() const {
    const json state = hidhide();
    return state["active"] == false && state["hidden_devices"] == json::array({kForeign}) &&
           !record_exists();
  }
  bool becomes_restored(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (restored()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  // The engine's own entry in the application list: "\Device" and its executable's path.
  bool engine_allowed() const {
    const json apps = hidhide()["allowed_applications"];
    return std::ranges::any_of(apps, [](const json& a) {
      const std::string s = a.get<std::string>();
      return s.starts_with("\\Device\\") && s.ends_with("\\tessel");
    });
  }
  static void shut_down(Tessel& t) {
    EXPECT_TRUE(t.send_request(json{{"id", 99}, {"type", "shutdown"}}));
    t.drain(kHidingWait);
    EXPECT_EQ(t.wait_exit(kHidingWait), 0);
  }
  static void kill(std::uint32_t pid) {
    platform::testing::signal_process(pid, platform::testing::ProcessSignal::kill);
  }
  // The helper is stopped first, so it cannot see its engine go, and the engine killed before
  // it can see its helper go.
  static void kill_both(Tessel& t, std::uint32_t helper) {
    platform::testing::signal_process(helper, platform::testing::ProcessSignal::stop);
    kill(t.pid());
    kill(helper);
  }

  platform::testing::ScratchDir data_{"tessel_hiding"};
  platform::testing::ScratchDir runtime_{"tessel_hiding_runtime"};
};

TEST_F(TesselHiding, AKilledEngineHasItsHidingUndoneByItsHelper) {
  std::uint32_t helper = 0;
  Tessel t = start_hiding(helper);
  ASSERT_NE(helper, 0u);
  kill(t.pid());
  EXPECT_EQ(t.wait_exit(kHidingWait), 128 + 9);
  EXPECT_TRUE(becomes_restored(kHidingWait)) << hidhide().dump();
  EXPECT_TRUE(engine_allowed()) << hidhide().dump();
  EXPECT_TRUE(platform::testing::wait_adopted(helper, kHidingWait).has_value());
}

TEST_F(TesselHiding, AHidingWhoseHelperDiedTooIsUndoneByTheNextStart) {
  std::uint32_t helper = 0;
  Tessel t = start_hiding(helper);
  ASSERT_NE(helper, 0u);
  kill_both(t, helper);
  EXPECT_EQ(t.wait_exit(kHidingWait), 128 + 9);
  EXPECT_EQ(platform::testing::wait_adopted(helper, kHidingWait), 128 + 9);
  // Both have ended and been reaped: nobody is left who could restore it.
  EXPECT_TRUE(lists(hidhide()["hidden_devices"], kPadInstance));
  EXPECT_TRUE(record_exists());
  Tessel next = start();
  const json status = first_status(next);
  EXPECT_TRUE(restored()) << hidhide().dump();
  EXPECT_TRUE(engine_allowed());
  const json& visibility = status["visibility"];
  EXPECT_EQ(visibility["requested"], false) << visibility.dump();
  EXPECT_EQ(visibility["active"], false) << visibility.dump();
  EXPECT_EQ(visibility["hidden_paths"], json::array()) << visibility.dump();
  EXPECT_TRUE(visibility.value("error", json()).is_null()) << visibility.dump();
  shut_down(next);
}

TEST_F(TesselHiding, ARecordThatCannotBeRestoredFaultsTheStartAndIsKept) {
  std::uint32_t helper = 0;
  Tessel t = start_hiding(helper);
  ASSERT_NE(helper, 0u);
  kill_both(t, helper);
  EXPECT_EQ(t.wait_exit(kHidingWait), 128 + 9);
  EXPECT_EQ(platform::testing::wait_adopted(helper, kHidingWait), 128 + 9);
  json state = hidhide();
  state["faults"] = {{"refuse_writes", {"device_list", "active"}}};
  vis_testing::write_hidhide(data_.path(), state);
  {
    Tessel refused = start();
    const json status = first_status(refused);
    EXPECT_EQ(status["state"], "faulted");
    const std::string message = status["message"];
    EXPECT_TRUE(message.starts_with("上次隐藏恢复未完成：")) << message;
    EXPECT_TRUE(record_exists());
    EXPECT_TRUE(lists(hidhide()["hidden_devices"], kPadInstance));
    shut_down(refused);
  }
  state = hidhide();
  state.erase("faults");
  vis_testing::write_hidhide(data_.path(), state);
  Tessel next = start();
  const json status = first_status(next);
  EXPECT_NE(status["state"], "faulted") << status.dump();
  EXPECT_TRUE(restored()) << hidhide().dump();
  shut_down(next);
}

}  // namespace
}  // namespace pivora::e2e
