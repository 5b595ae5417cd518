// `tessel` as the desktop program sees it: a process with request lines in and engine messages
// out, loading the SDL3 stand-in by path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

#include "hidmaestro_output/testing/driver_packages.h"
#include "hidmaestro_output/testing/sim_driver.h"
#include "host/testing/tessel_harness.h"
#include "pivora/platform/device_setup.h"
#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/shared_library.h"
#include "pivora/platform/shared_objects.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "platform/sim/sim_state.h"
#include "platform/sim/vigem_sim.h"
#include "platform/testing/processes_testing.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/hidmaestro/orchestrator.h"

namespace pivora::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kWait = 20s;  // generous: sanitizer builds on a loaded machine start slowly

TesselOptions options(const std::filesystem::path& data_dir, std::vector<std::string> extra = {}) {
  TesselOptions o;
  o.program = PIVORA_TESSEL_PATH;
  o.arguments = {"--sdl", PIVORA_SDL3_STUB_PATH};
  o.arguments.insert(o.arguments.end(), extra.begin(), extra.end());
  o.data_dir = data_dir;
  return o;
}

std::filesystem::path testdata(const char* name) {
  return std::filesystem::path(PIVORA_E2E_TESTDATA) / name;
}

class TesselEngine : public ::testing::Test {
 protected:
  platform::testing::ScratchDir data_{"tessel_e2e"};

  Tessel start(std::vector<std::string> extra = {},
               std::optional<std::filesystem::path> script = std::nullopt) {
    TesselOptions o = options(data_.path(), std::move(extra));
    o.stub_script = std::move(script);
    auto t = Tessel::start(o);
    if (!t) {
      ADD_FAILURE() << t.error();
      std::abort();
    }
    return std::move(*t);
  }
};

TEST_F(TesselEngine, HelloComesFirst) {
  Tessel t = start();
  const auto first = t.next_event(kWait);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, json::parse(R"({"type":"hello","protocol":33,"version":"0.19.12"})"));
  t.close_input();
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

TEST_F(TesselEngine, ABadLineGetsNoReplyAndTheEngineEnds) {
  Tessel t = start();
  ASSERT_TRUE(t.next_event(kWait));
  ASSERT_TRUE(t.send("this is not a request"));
  const auto rest = t.drain(kWait);
  EXPECT_TRUE(t.output_ended());
  for (const json& e : rest) EXPECT_FALSE(is_message_type(e, "reply")) << e.dump();
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

TEST_F(TesselEngine, ClosingInputEndsCleanlyWithEveryLineWhole) {
  Tessel t = start();
  ASSERT_TRUE(t.next_event(kWait));
  // A request first, so that a status is on its way when the input closes.
  ASSERT_TRUE(t.send_request(json{{"id", 1}, {"type", "scan"}}));
  ASSERT_TRUE(t.wait_for([](const json& e) { return is_message_type(e, "reply"); }, kWait));
  t.close_input();
  const auto rest = t.drain(kWait);
  EXPECT_TRUE(t.output_ended());
  for (const json& e : rest) EXPECT_FALSE(e.contains("unparsed")) << e.dump();
  // The status queued after the reply still reaches the output.
  EXPECT_TRUE(
      std::ranges::any_of(rest, [](const json& e) { return is_message_type(e, "status"); }));
  EXPECT_EQ(t.wait_exit(kWait), 0);
  // The input session's own log lines may be there; nothing else is.
  std::string errors = t.errors(1s);
  std::string unexpected;
  for (std::size_t at = 0; at < errors.size();) {
    const std::size_t end = std::min(errors.find('\n', at), errors.size());
    const std::string line = errors.substr(at, end - at);
    if (!line.starts_with("[sdl] ")) unexpected += line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(unexpected, "");
}

TEST_F(TesselEngine, ShutdownRepliesSendsItsStatusAndExits) {
  Tessel t = start();
  ASSERT_TRUE(t.next_event(kWait));
  ASSERT_TRUE(t.send_request(json{{"id", 9}, {"type", "shutdown"}}));
  std::vector<json> seen;
  const auto reply =
      t.wait_for([](const json& e) { return is_message_type(e, "reply"); }, kWait, &seen);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json::parse(R"({"type":"reply","id":9,"ok":true,"error":null})"));
  const auto rest = t.drain(kWait);
  EXPECT_TRUE(t.output_ended());
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(is_message_type(rest.back(), "status")) << rest.back().dump();
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

// A start request for the scripted controller, observing only.
json start_request(std::uint64_t id, const json& profile, const std::filesystem::path& profile_file,
                   json io_rates = json::object()) {
  json config = {{"profile_id", "e2e"},
                 {"profile", profile},
                 {"profile_file", profile_file.string()},
                 {"device_path", kScriptedPadPath},
                 {"emit", false}};
  if (!io_rates.empty()) config["io_rates"] = io_rates;
  return json{{"id", id}, {"type", "start"}, {"config", config}};
}

json demo_profile() {
  return json::parse(R"({"schema_version":1,"name":"e2e","virtual_gamepad":"none",
    "actions":[{"name":"跳跃","input":"south","output":"key:SPACE"}]})");
}

// Starts an observing session of the demo profile on `t` and waits until it observes.
void observe(Tessel& t, const std::filesystem::path& profile_file) {
  ASSERT_TRUE(t.next_event(kWait));
  ASSERT_TRUE(t.send_request(start_request(1, demo_profile(), profile_file)));
  ASSERT_TRUE(t.wait_for(
      [](const json& e) {
        return is_message_type(e, "status") && e["status"]["state"] == "observing";
      },
      kWait));
}

TEST_F(TesselEngine, AnObservingSessionShowsTheMappedActionActive) {
  Tessel t = start({}, testdata("press_south.jsonl"));
  ASSERT_TRUE(t.next_event(kWait));
  const auto profile_file = data_.path() / "e2e.toml";
  ASSERT_TRUE(t.send_request(start_request(1, demo_profile(), profile_file)));
  const auto reply = t.wait_for([](const json& e) { return is_message_type(e, "reply"); }, kWait);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  const auto active = t.wait_for(
      [](const json& e) {
        if (!is_message_type(e, "status")) return false;
        for (const json& m : e["status"].value("mapping", json::array())) {
          if (m.value("name", "") == "跳跃" && m.value("active", false)) return true;
        }
        return false;
      },
      kWait);
  ASSERT_TRUE(active) << "the pressed action never showed active";
  EXPECT_EQ((*active)["status"]["state"], "observing");
  EXPECT_EQ((*active)["status"]["emitting"], false);
  ASSERT_TRUE(t.send_request(json{{"id", 2}, {"type", "shutdown"}}));
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

// The scripted controller held tilted by 30 degrees, its gyro and accelerometer both reporting at
// 50 Hz: the status shows a fresh accelerometer reading of 1 g, an orientation and a tilt of 30
// degrees, whether the profile aims with the gyro or not (the devices page shows them for any).
TEST_F(TesselEngine, AnObservingSessionShowsTheAccelerometerAndTheTilt) {
  for (const bool aiming : {true, false}) {
    SCOPED_TRACE(aiming ? "gyro aiming on" : "gyro aiming off");
    Tessel t = start({}, testdata("tilted_pad.jsonl"));
    ASSERT_TRUE(t.next_event(kWait));
    json profile = demo_profile();
    profile["gyro"] = {{"enabled", aiming}, {"output", "mouse"}};
    ASSERT_TRUE(t.send_request(start_request(1, profile, data_.path() / "e2e.toml")));
    json last;
    const auto tilted = t.wait_for(
        [&](const json& e) {
          if (!is_message_type(e, "status") || !e["status"].contains("motion")) return false;
          last = e["status"]["motion"];
          if (!last.value("accel_fresh", false)) return false;
          const json& q = last["quantities"];
          return std::abs(std::abs(q[6].get<double>()) + std::abs(q[7].get<double>()) - 30.0) < 2.0;
        },
        kWait);
    ASSERT_TRUE(tilted) << "the status never showed the tilt; last motion: " << last.dump();
    const json& motion = (*tilted)["status"]["motion"];
    EXPECT_EQ((*tilted)["status"]["state"], "observing");
    double g2 = 0.0;
    for (const json& a : motion["accel_g"]) g2 += a.get<double>() * a.get<double>();
    EXPECT_NEAR(std::sqrt(g2), 1.0, 0.05) << motion.dump();
    EXPECT_TRUE(motion["orientation_quat"].is_array()) << motion.dump();
    ASSERT_TRUE(t.send_request(json{{"id", 2}, {"type", "shutdown"}}));
    t.drain(kWait);
    EXPECT_EQ(t.wait_exit(kWait), 0);
  }
}

// A rescan starts SDL over: the scripted controller is still there, and listed once.
TEST_F(TesselEngine, ARescanListsTheControllerOnce) {
  Tessel t = start({}, testdata("idle_pad.jsonl"));
  ASSERT_TRUE(t.next_event(kWait));
  for (std::uint64_t id = 1; id <= 2; ++id) {
    ASSERT_TRUE(t.send_request(json{{"id", id}, {"type", "scan"}}));
    std::vector<json> seen;
    ASSERT_TRUE(t.wait_for(
        [&](const json& e) { return is_message_type(e, "reply") && e["id"] == id; }, kWait, &seen));
    const auto devices = std::find_if(seen.rbegin(), seen.rend(),
                                      [](const json& e) { return is_message_type(e, "devices"); });
    ASSERT_NE(devices, seen.rend()) << "scan " << id;
    const json& list = (*devices)["devices"];
    EXPECT_EQ(std::count_if(list.begin(), list.end(),
                            [](const json& d) { return d.value("path", "") == kScriptedPadPath; }),
              1)
        << "scan " << id << ": " << list.dump();
  }
  t.close_input();
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

// Turning binding capture on and off: the desktop sees the capture's state in the status line
// that comes right before the reply, so it never acts on a reply whose state it has not seen.
TEST_F(TesselEngine, BindingCaptureShowsItsStateBeforeItsReply) {
  Tessel t = start({}, testdata("idle_pad.jsonl"));
  ASSERT_NO_FATAL_FAILURE(observe(t, data_.path() / "e2e.toml"));
  const struct {
    bool active;
    const char* state;
  } cases[] = {{true, "capturing"}, {false, "capture_release"}};
  std::uint64_t id = 2;
  for (const auto& c : cases) {
    ASSERT_TRUE(
        t.send_request(json{{"id", id}, {"type", "set_binding_capture"}, {"active", c.active}}));
    std::vector<json> seen;
    const auto reply = t.wait_for(
        [&](const json& e) { return is_message_type(e, "reply") && e["id"] == id; }, kWait, &seen);
    ASSERT_TRUE(reply) << c.state;
    EXPECT_EQ((*reply)["ok"], true) << reply->dump();
    ASSERT_GE(seen.size(), 2u) << c.state;
    const json& before = seen[seen.size() - 2];
    ASSERT_TRUE(is_message_type(before, "status")) << c.state << ": " << before.dump();
    EXPECT_EQ(before["status"]["state"], std::string(c.state)) << before.dump();
    EXPECT_EQ(before["status"]["binding_capture"], true) << before.dump();
    ++id;
  }
  t.close_input();
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

// A session whose profile file the watcher has read, run under the leak checker's options of
// the test build: a clean run ends with status 0 and no leak report.
TEST_F(TesselEngine, ASessionWithAProfileFileEndsCleanUnderTheLeakChecker) {
  const auto profile_file = data_.path() / "watched.toml";
  std::ofstream(profile_file) << "schema_version = 1\nname = \"从文件\"\nvirtual_gamepad = "
                                 "\"none\"\n[[actions]]\nname = \"跳跃\"\ninput = \"south\"\n"
                                 "output = \"key:SPACE\"\n";
  TesselOptions o = options(data_.path());
  o.stub_script = testdata("idle_pad.jsonl");
  o.environment = {
      {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0"},
      {"LSAN_OPTIONS", std::string("use_tls=0:suppressions=") + PIVORA_LSAN_SUPPRESSIONS}};
  auto started = Tessel::start(o);
  ASSERT_TRUE(started) << started.error();
  Tessel& t = *started;
  ASSERT_TRUE(t.next_event(kWait));
  ASSERT_TRUE(t.send_request(start_request(1, demo_profile(), profile_file)));
  // The watcher delivers the file's content, which names the profile differently.
  ASSERT_TRUE(t.wait_for(
      [](const json& e) {
        return is_message_type(e, "status") && e["status"]["profile_name"] == "从文件";
      },
      kWait))
      << "the watched file was never applied";
  ASSERT_TRUE(t.send_request(json{{"id", 2}, {"type", "shutdown"}}));
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
  const std::string errors = t.errors(1s);
  EXPECT_EQ(errors.find("LeakSanitizer"), std::string::npos) << errors;
}

TEST_F(TesselEngine, F12OnTheDesktopStopsTheSession) {
  Tessel t = start({}, testdata("idle_pad.jsonl"));
  ASSERT_NO_FATAL_FAILURE(observe(t, data_.path() / "e2e.toml"));
  platform::set_sim_key_down(data_.path(), platform::kVirtualKeyF12, true);
  const auto stopped = t.wait_for(
      [](const json& e) { return is_message_type(e, "status") && e["status"]["state"] == "idle"; },
      kWait);
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["status"]["message"], "F12 紧急停止：输出已释放");
  t.close_input();
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

TEST_F(TesselEngine, TheRateRefusalComesBeforeTheEngineIsBuilt) {
  Tessel t = start();
  ASSERT_TRUE(t.next_event(kWait));
  // A profile the engine would refuse too; the rates are checked first.
  json broken = demo_profile();
  broken["name"] = "";
  ASSERT_TRUE(
      t.send_request(start_request(4, broken, data_.path() / "p.toml", json{{"polling_hz", 30}})));
  const auto reply = t.wait_for([](const json& e) { return is_message_type(e, "reply"); }, kWait);
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      *reply,
      json(
          {{"type", "reply"}, {"id", 4}, {"ok", false}, {"error", "输入轮询频率需为 60–4000 Hz"}}));
  t.close_input();
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

TEST(TesselModes, ListingWithoutAndWithAController) {
  platform::testing::ScratchDir data("tessel_list");
  auto run = run_tessel(options(data.path(), {"--list"}), kWait);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(run->out, "[]\n");

  TesselOptions scripted = options(data.path(), {"--list"});
  scripted.stub_script = testdata("idle_pad.jsonl");
  run = run_tessel(scripted, kWait);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->err;
  const json devices = json::parse(run->out, nullptr, false);
  ASSERT_TRUE(devices.is_array()) << run->out;
  ASSERT_EQ(devices.size(), 1u) << run->out;
  EXPECT_EQ(devices[0]["name"], "DualSense Wireless Controller");
  EXPECT_EQ(devices[0]["vendor"], 1356);
  EXPECT_EQ(devices[0]["product"], 3302);
  EXPECT_EQ(devices[0]["gyro"], true);
  // Plugged into a USB port as the device tree shows it: a physical controller, which the
  // desktop program takes without being asked.
  EXPECT_EQ(devices[0]["origin"], "physical") << run->out;
  // Indented two spaces, one member per line.
  EXPECT_EQ(run->out.substr(0, 6), "[\n  {\n");
}

TEST(TesselModes, SelfTestPrintsOneLine) {
  platform::testing::ScratchDir data("tessel_self_test");
  auto run = run_tessel(options(data.path(), {"--self-test", "--list"}), kWait);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(run->out,
            "{\"ok\":true,\"gyro_events\":3,\"touch_events\":3,\"system_output\":false}\n");

  TesselOptions missing = options(data.path(), {"--self-test"});
  missing.arguments = {"--self-test", "--sdl", (data.path() / "libSDL3.so.0").string()};
  run = run_tessel(missing, kWait);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->out, "");
  EXPECT_NE(run->err.find("libSDL3.so.0"), std::string::npos) << run->err;
  EXPECT_EQ(run->err.back(), '\n');
}

// Without "--sdl" the program loads SDL3 from beside itself; when nothing is there, the system's
// library search (here LD_LIBRARY_PATH) supplies it and standard error names the file it found;
// with neither, the error names the missing file and what to do.
TEST(TesselModes, DefaultSdlIsBesideTheProgramElseFoundByTheSystemSearch) {
  namespace fs = std::filesystem;
  platform::testing::ScratchDir data("tessel_default_sdl");
  const fs::path search = data.path() / "search";
  const fs::path nothing = data.path() / "nothing";
  fs::create_directories(search);
  fs::create_directories(nothing);
  fs::copy_file(PIVORA_SDL3_STUB_PATH, search / "libSDL3.so.0");
  const std::string found = fs::canonical(search / "libSDL3.so.0").string();
  const std::string tessel_dir = fs::path(PIVORA_TESSEL_PATH).parent_path().string();
  const bool system_has_sdl = platform::load_shared_library("libSDL3.so.0").has_value();

  struct Case {
    const char* name;
    const char* program;
    fs::path library_path;  // LD_LIBRARY_PATH
    std::vector<std::string> arguments;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // a line standard error holds
    std::string err_lacks;
  };
  const std::string search_line = "[sdl] no libSDL3.so.0 beside the program; loaded " + found +
                                  " from the system's library search\n";
  const Case cases[] = {
      {"beside the program first",
       PIVORA_TESSEL_WITH_SDL_BESIDE,
       search,
       {"--list"},
       0,
       "[]\n",
       "",
       "[sdl] no libSDL3.so.0"},
      {"listing from the search",
       PIVORA_TESSEL_PATH,
       search,
       {"--list"},
       0,
       "[]\n",
       search_line,
       ""},
      {"self test from the search",
       PIVORA_TESSEL_PATH,
       search,
       {"--self-test"},
       0,
       "{\"ok\":true",
       search_line,
       ""},
      {"neither",
       PIVORA_TESSEL_PATH,
       nothing,
       {"--list"},
       1,
       "",
       "SDL DLL not found: " + tessel_dir +
           "/libSDL3.so.0: No such file or directory, and the system's library search found no "
           "libSDL3.so.0 either (libSDL3.so.0: cannot open shared object file: No such file or "
           "directory); install SDL3 or name the library with --sdl PATH\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "neither" && system_has_sdl) {
      std::printf("skipped \"neither\": this system has its own libSDL3.so.0\n");
      continue;
    }
    TesselOptions o;
    o.program = c.program;
    o.arguments = c.arguments;
    o.data_dir = data.path();
    o.environment = {{"LD_LIBRARY_PATH", c.library_path.string()}};
    const auto run = run_tessel(o, kWait);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, c.status) << run->err;
    EXPECT_TRUE(run->out.starts_with(c.out)) << run->out;
    EXPECT_NE(run->err.find(c.err), std::string::npos) << run->err;
    if (!c.err_lacks.empty()) {
      EXPECT_EQ(run->err.find(c.err_lacks), std::string::npos) << run->err;
    }
  }
}

TEST(TesselModes, HelperArgumentsAreCheckedBeforeAnyHelper) {
  platform::testing::ScratchDir data("tessel_helpers");
  TesselOptions o = options(data.path());
  o.arguments = {"--hidmaestro-output", "-42", "token"};
  auto run = run_tessel(o, kWait);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(run->err, "invalid digit found in string\n");
  EXPECT_EQ(run->out, "");
}

// A data directory named by a relative path would be a different folder for each working
// directory: every mode that uses it refuses to run, naming the value.
TEST(TesselModes, ARelativeDataDirectoryIsRefusedByName) {
  platform::testing::ScratchDir data("tessel_relative_data");
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--list"}, {"--self-test"}, {"--guardian"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.empty() ? "engine" : mode.front());
    TesselOptions o = options(data.path(), mode);
    o.data_dir = "relative-data";
    const auto run = run_tessel(o, kWait);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->err, "PIVORA_DATA_DIR \"relative-data\" is not an absolute path\n");
    EXPECT_EQ(run->out, "");
  }
}

// --- the output guardian ---------------------------------------------------------------------

constexpr std::uint16_t kVirtualKeySpace = 0x20;

// Holds south and east of the scripted controller: a key and a mouse button.
json held_profile() {
  return json::parse(R"({"schema_version":1,"name":"held","virtual_gamepad":"none",
    "actions":[{"name":"跳跃","input":"south","output":"key:SPACE"},
               {"name":"开火","input":"east","output":"mouse:left"}]})");
}

// Emitting through the legacy backend, no virtual pad, no hiding.
json emit_request(std::uint64_t id, const std::filesystem::path& profile_file) {
  json request = start_request(id, held_profile(), profile_file);
  request["config"]["emit"] = true;
  request["config"]["output_backend"] = "legacy";
  request["config"]["auto_hide"] = false;
  return request;
}

bool holds_space_and_left(const platform::SimHeldInput& held) {
  const bool space = std::ranges::any_of(
      held.keys, [](const platform::SimHeldKey& k) { return k.virtual_key == kVirtualKeySpace; });
  const bool left = std::ranges::find(held.buttons, "left") != held.buttons.end();
  return space && left;
}

// Polls the desktop stand-in until `wanted` holds of what injected input holds, at most `timeout`.
bool held_becomes(const std::filesystem::path& data_dir,
                  const std::function<bool(const platform::SimHeldInput&)>& wanted,
                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (wanted(platform::sim_held_input(data_dir))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// An engine on the stand-in controller's `script`, with its own runtime directory, that was
// sent `request`; the reply to it in `reply`.
Tessel start_and_request(const std::filesystem::path& data_dir,
                         const std::filesystem::path& runtime_dir, const char* script,
                         const json& request, std::optional<json>& reply) {
  TesselOptions o = options(data_dir);
  o.stub_script = testdata(script);
  o.runtime_dir = runtime_dir;
  auto started = Tessel::start(o);
  if (!started) {
    ADD_FAILURE() << started.error();
    std::abort();
  }
  Tessel t = std::move(*started);
  EXPECT_TRUE(t.next_event(kWait));
  EXPECT_TRUE(t.send_request(request));
  reply = t.wait_for([](const json& e) { return is_message_type(e, "reply"); }, kWait);
  return t;
}

class TesselGuardian : public TesselEngine {
 protected:
  static void SetUpTestSuite() { platform::testing::adopt_orphans(); }

  // An engine that holds SPACE and the left button through the legacy backend; its guardian's
  // process id in `guardian`.
  Tessel start_holding(std::uint32_t& guardian) {
    std::optional<json> reply;
    Tessel t = start_and_request(data_.path(), runtime_.path(), "held_keys.jsonl",
                                 emit_request(1, data_.path() / "held.toml"), reply);
    EXPECT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
    EXPECT_TRUE(held_becomes(data_.path(), holds_space_and_left, kWait))
        << "the mapped key and button were never held";
    const auto children = platform::testing::child_processes(t.pid());
    EXPECT_EQ(children.size(), 1u);
    guardian = children.empty() ? 0 : children.front();
    return t;
  }

  platform::testing::ScratchDir runtime_{"tessel_runtime"};
};

TEST_F(TesselGuardian, AKilledEngineHasItsKeysReleased) {
  std::uint32_t guardian = 0;
  Tessel t = start_holding(guardian);
  ASSERT_NE(guardian, 0u);
  platform::testing::signal_process(t.pid(), platform::testing::ProcessSignal::kill);
  EXPECT_EQ(t.wait_exit(kWait), 128 + 9);
  EXPECT_TRUE(held_becomes(
      data_.path(), [](const platform::SimHeldInput& h) { return h.empty(); }, kWait));
  // Released in release order: the key, then the button, and nothing after them.
  const auto log = platform::sim_input_log(data_.path());
  ASSERT_GE(log.size(), 2u);
  const json key = json::parse(log[log.size() - 2]);
  const json button = json::parse(log.back());
  EXPECT_EQ(key["type"], "keyboard") << key.dump();
  EXPECT_NE(key["flags"].get<std::uint32_t>() & platform::kKeyEventKeyUp, 0u) << key.dump();
  EXPECT_EQ(button["type"], "mouse") << button.dump();
  EXPECT_EQ(button["flags"], platform::kMouseEventLeftUp) << button.dump();
  EXPECT_EQ(platform::testing::wait_adopted(guardian, kWait), 0);
}

TEST_F(TesselGuardian, AHungEngineIsReleasedAndFaultsWhenItWakes) {
  std::uint32_t guardian = 0;
  Tessel t = start_holding(guardian);
  ASSERT_NE(guardian, 0u);
  platform::testing::signal_process(t.pid(), platform::testing::ProcessSignal::stop);
  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(held_becomes(
      data_.path(), [](const platform::SimHeldInput& h) { return h.empty(); }, kWait));
  // Not before the guardian's 2 s without a lease (less a little for the last heartbeat).
  EXPECT_GE(std::chrono::steady_clock::now() - stopped_at, 1500ms);
  platform::testing::signal_process(t.pid(), platform::testing::ProcessSignal::resume);
  const auto faulted = t.wait_for(
      [](const json& e) {
        return is_message_type(e, "status") && e["status"]["state"] == "faulted";
      },
      kWait);
  ASSERT_TRUE(faulted);
  const std::string message = (*faulted)["status"]["message"];
  EXPECT_TRUE(message.starts_with("输出已暂停：输出保护已停止，映射已暂停")) << message;
  EXPECT_EQ((*faulted)["status"]["emitting"], false);
  t.close_input();
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

TEST(TesselModes, ASecondGuardianFindsTheOutputTaken) {
  platform::testing::ScratchDir data("tessel_guardian");
  TesselOptions o = options(data.path(), {"--guardian"});
  o.runtime_dir = data.path();
  auto first = Tessel::start(o);
  ASSERT_TRUE(first) << first.error();
  const auto ready = first->next_event(kWait);
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, json({{"unparsed", "ready"}}));
  // The first is kept leased while the second starts: on a loaded machine starting a program
  // can take longer than the lease time-out, and a first guardian that gave up would free the
  // output.
  std::atomic<bool> starting{true};
  std::thread keep_leased([&] {
    while (starting) {
      (void)first->send("{\"held\":[]}");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  auto second = run_tessel(o, kWait);
  starting = false;
  keep_leased.join();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->status, 1);
  EXPECT_EQ(second->out, "");
  EXPECT_EQ(second->err, "另一个引擎仍持有输出控制权\n");
  // The first, told that nothing is held, ends cleanly.
  ASSERT_TRUE(first->send("{\"held\":[]}"));
  first->close_input();
  EXPECT_EQ(first->wait_exit(kWait), 0);
}

// --- the HIDMaestro output ------------------------------------------------------------------

constexpr std::uint8_t kUsageSpace = 0x2C;

// Emitting through the HIDMaestro devices the output helper creates, no hiding.
json hidmaestro_request(std::uint64_t id, const std::filesystem::path& profile_file) {
  json request = start_request(id, held_profile(), profile_file);
  request["config"]["emit"] = true;
  request["config"]["output_backend"] = "hid_maestro";
  request["config"]["gamepad_backend"] = "hid_maestro";
  request["config"]["auto_hide"] = false;
  return request;
}

// The engine starts the helper as its own child over the stand-ins; this test plays the driver
// and reads what the keyboard (index 0) and mouse (index 1) last reported.
class TesselHidMaestro : public TesselEngine {
 protected:
  static void SetUpTestSuite() { platform::testing::adopt_orphans(); }
  void SetUp() override { hidmaestro_output::testing::publish_driver_packages(data_.path()); }

  bool space_down() {
    const auto r = driver_.last_report(0);
    return r && r->size() == 18 && std::find(r->begin() + 2, r->end(), kUsageSpace) != r->end();
  }
  bool left_down() {
    const auto r = driver_.last_report(1);
    return r && !r->empty() && ((*r)[0] & 1u) != 0;
  }
  bool all_up() {
    return driver_.last_report(0) == std::vector<std::uint8_t>(18, 0) &&
           driver_.last_report(1) == std::vector<std::uint8_t>(7, 0);
  }
  static bool becomes(const std::function<bool()>& wanted, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!wanted()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::size_t helper_nodes() { return tavix::hidmaestro::scan_hidmaestro_nodes(machine_).size(); }

  // An engine that was sent `request`, and the reply to it; the controller holds south and
  // east, or nothing with `idle`.
  Tessel start_with(const json& request, std::optional<json>& reply, bool idle = false) {
    return start_and_request(data_.path(), runtime_.path(),
                             idle ? "idle_pad.jsonl" : "held_keys.jsonl", request, reply);
  }

  // An engine that holds SPACE and the left button through the HIDMaestro devices; its output
  // helper's process id in `helper`. A key's report waits 50 ms for the driver's
  // acknowledgement, which the driver this test plays can miss on a loaded machine; the session
  // then faults and lets go, and the start is tried again.
  Tessel start_holding(std::uint32_t& helper) {
    for (int attempt = 1;; ++attempt) {
      std::optional<json> reply;
      Tessel t = start_with(hidmaestro_request(1, data_.path() / "held.toml"), reply);
      EXPECT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
      const bool held = becomes([&] { return space_down() && left_down(); }, 5s);
      const auto children = platform::testing::child_processes(t.pid());
      if ((!held || children.size() != 1) && attempt < 3) {
        t.close_input();
        t.drain(kWait);
        EXPECT_TRUE(t.wait_exit(kWait));
        continue;
      }
      EXPECT_TRUE(held) << "the mapped key and button never reached the devices";
      EXPECT_EQ(helper_nodes(), 2u);
      EXPECT_EQ(children.size(), 1u);
      helper = children.empty() ? 0 : children.front();
      return t;
    }
  }

  platform::testing::ScratchDir runtime_{"tessel_runtime"};
  std::unique_ptr<platform::SharedObjects> objects_ =
      platform::open_shared_objects(data_.context());
  hidmaestro_output::testing::SimDriver driver_{*objects_};
  std::unique_ptr<platform::Registry> registry_ = platform::open_registry(data_.context());
  std::unique_ptr<platform::DeviceSetup> devices_ = platform::open_device_setup(data_.context());
  std::unique_ptr<platform::Processes> processes_ = platform::open_processes(data_.context());
  tavix::hidmaestro::Machine machine_{
      *registry_, *devices_, *processes_, platform::system_monotonic_clock(),
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
};

TEST_F(TesselHidMaestro, AKilledEngineLosesItsDevicesWithNoKeyDown) {
  std::uint32_t helper = 0;
  Tessel t = start_holding(helper);
  ASSERT_NE(helper, 0u);
  platform::testing::signal_process(t.pid(), platform::testing::ProcessSignal::kill);
  EXPECT_EQ(t.wait_exit(kWait), 128 + 9);
  // The helper sees its parent gone, publishes neutral reports and removes its devices.
  EXPECT_TRUE(becomes([&] { return all_up(); }, kWait)) << "a key or button stayed down";
  EXPECT_TRUE(platform::testing::wait_adopted(helper, kWait).has_value());
  EXPECT_EQ(helper_nodes(), 0u);
}

TEST_F(TesselHidMaestro, AFailedReleaseThenStopLeavesNoKeyDown) {
  std::uint32_t helper = 0;
  Tessel t = start_holding(helper);
  ASSERT_NE(helper, 0u);
  // The driver stops confirming reports: the release that resetting the pose asks for fails.
  driver_.knobs.acknowledge = false;
  ASSERT_TRUE(driver_.settle());
  ASSERT_TRUE(t.send_request(json{{"id", 2}, {"type", "reset_pose"}}));
  const auto faulted = t.wait_for(
      [](const json& e) {
        return is_message_type(e, "status") && e["status"]["state"] == "faulted";
      },
      kWait);
  ASSERT_TRUE(faulted);
  const std::string message = (*faulted)["status"]["message"];
  EXPECT_NE(message.find("HIDMaestro 输出释放失败"), std::string::npos) << message;
  // The fault stopped the session: the helper has removed its devices and ended.
  EXPECT_TRUE(becomes([&] { return platform::testing::child_processes(t.pid()).empty(); }, kWait))
      << "the output helper is still running";
  EXPECT_EQ(helper_nodes(), 0u);
  EXPECT_TRUE(all_up()) << "a key or button stayed down";
  ASSERT_TRUE(t.send_request(json{{"id", 3}, {"type", "stop"}}));
  t.close_input();
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
  EXPECT_TRUE(all_up());
}

// The pad tests press nothing: a key's report waits 50 ms for the driver's acknowledgement,
// which the driver this test plays cannot promise on a loaded machine; pad reports do not wait.
TEST_F(TesselHidMaestro, TheHelpersDualShock4PadTakesThePadState) {
  json request = hidmaestro_request(1, data_.path() / "pad.toml");
  request["config"]["profile"]["virtual_gamepad"] = "dualshock_4";
  std::optional<json> reply;
  Tessel t = start_with(request, reply, true);
  ASSERT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
  // Keyboard 0, mouse 1, the pad 2: its 64-byte report without the id reaches the driver.
  EXPECT_TRUE(becomes(
      [&] { return driver_.last_report(2).value_or(std::vector<std::uint8_t>{}).size() == 63; },
      kWait));
  EXPECT_TRUE(becomes([&] { return helper_nodes() == 3; }, kWait));
  const auto status = t.wait_for(
      [](const json& e) {
        return is_message_type(e, "status") &&
               e["status"]["stats"]["output"].contains("hid_gamepad") &&
               e["status"]["stats"]["output"]["hid_gamepad"]["submitted_reports"] > 0;
      },
      kWait);
  ASSERT_TRUE(status) << "no pad submissions in the status";
  const json pad = (*status)["status"]["output_gamepad"];
  EXPECT_EQ(pad["backend"], "hid_maestro") << pad.dump();
  EXPECT_EQ(pad["target"], "dualshock_4") << pad.dump();
  EXPECT_EQ(pad["connected"], true) << pad.dump();
  EXPECT_EQ((*status)["status"]["stats"]["output"]["hid_gamepad"]["ack_available"], true);
  t.close_input();
  t.drain(kWait);
  // Its worker lets the keys up on the way out, which a late acknowledgement can fail.
  EXPECT_TRUE(t.wait_exit(kWait));
  EXPECT_EQ(helper_nodes(), 0u);
}

// Keys through the HIDMaestro devices, the pad on the ViGEm bus.
json vigem_pad_request(const std::filesystem::path& profile_file) {
  json request = hidmaestro_request(1, profile_file);
  request["config"]["profile"]["virtual_gamepad"] = "xbox_360";
  request["config"]["gamepad_backend"] = "vigem";
  return request;
}

TEST_F(TesselHidMaestro, AViGEmPadBesideTheHelpersKeyboardAndMouse) {
  platform::sim::install_vigem_bus(data_.path());
  std::optional<json> reply;
  Tessel t = start_with(vigem_pad_request(data_.path() / "pad.toml"), reply, true);
  ASSERT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
  const auto status = t.wait_for(
      [](const json& e) { return is_message_type(e, "status") && e["status"]["emitting"] == true; },
      kWait);
  ASSERT_TRUE(status);
  const json pad = (*status)["status"]["output_gamepad"];
  EXPECT_EQ(pad["backend"], "vigem") << pad.dump();
  EXPECT_EQ(pad["target"], "xbox_360") << pad.dump();
  EXPECT_EQ(pad["connected"], true) << pad.dump();
  EXPECT_TRUE(platform::sim::vigem_target(data_.path(), 1)) << "the pad is plugged";
  EXPECT_EQ(helper_nodes(), 2u) << "the helper made the keyboard and mouse only";
  t.close_input();
  t.drain(kWait);
  // Its worker lets the keys up on the way out, which a late acknowledgement can fail.
  EXPECT_TRUE(t.wait_exit(kWait));
  EXPECT_EQ(helper_nodes(), 0u);
  EXPECT_FALSE(platform::sim::vigem_target(data_.path(), 1)) << "the pad is unplugged";
}

TEST_F(TesselHidMaestro, AViGEmPadThatFailsTakesTheOutputSessionDown) {
  // No bus: the pad fails after the helper has made the keyboard and mouse.
  std::optional<json> reply;
  Tessel t = start_with(vigem_pad_request(data_.path() / "pad.toml"), reply, true);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], false) << reply->dump();
  EXPECT_EQ((*reply)["error"], "ViGEmBus unavailable") << reply->dump();
  EXPECT_TRUE(becomes([&] { return platform::testing::child_processes(t.pid()).empty(); }, kWait))
      << "the output helper is still running";
  EXPECT_EQ(helper_nodes(), 0u);
  t.close_input();
  t.drain(kWait);
  EXPECT_EQ(t.wait_exit(kWait), 0);
}

// The virtual DualSense carries no keyboard or mouse: those stay with the helper, which makes no
// pad of its own.
TEST_F(TesselHidMaestro, TheVirtualDualSenseBesideTheHelpersKeyboardAndMouse) {
  // The virtual USB host controller the DualSense is attached to.
  platform::sim::with_state(
      platform::sim::sim_dir(data_.path()) / "device-nodes.json", [](json& doc) {
        doc["interfaces"].push_back({{"path",
                                      "\\\\?\\ROOT#USB#0000#{b4030c06-dc5f-4fcc-87eb-"
                                      "e5515a0935c0}"},
                                     {"class", "{B4030C06-DC5F-4FCC-87EB-E5515A0935C0}"},
                                     {"present", true}});
        return true;
      });
  json request = hidmaestro_request(1, data_.path() / "pad.toml");
  request["config"]["profile"]["virtual_gamepad"] = "dualsense";
  std::optional<json> reply;
  Tessel t = start_with(request, reply, true);
  ASSERT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
  const auto status = t.wait_for(
      [](const json& e) { return is_message_type(e, "status") && e["status"]["emitting"] == true; },
      kWait);
  ASSERT_TRUE(status);
  const json pad = (*status)["status"]["output_gamepad"];
  EXPECT_EQ(pad["target"], "dualsense") << pad.dump();
  EXPECT_EQ(pad["backend"], "usb_ip") << pad.dump();
  EXPECT_EQ(helper_nodes(), 2u) << "the helper made the keyboard and mouse only";
  t.close_input();
  t.drain(kWait);
  EXPECT_TRUE(t.wait_exit(kWait));
  EXPECT_EQ(helper_nodes(), 0u);
}

}  // namespace
}  // namespace pivora::e2e
