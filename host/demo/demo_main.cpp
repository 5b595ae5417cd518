// `make run`: watch the engine map a controller. Starts `tessel` on the SDL3 stand-in with a
// scripted controller session (presses, a chord, the stick and the gyro), starts a session with
// the demo profile that emits through the legacy backend's keyboard and mouse (the desktop
// stand-in in a fresh data directory), prints every change of the engine's status in a readable
// line with the keys and buttons it holds, shuts the engine down when the script is over and
// shows what the desktop still holds.
//
//   tessel_demo [--tessel PATH] [--sdl PATH] [--script FILE] [--profile FILE] [--seconds N]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "codec/record_io.h"
#include "engine/records/profile_io.h"
#include "engine/records/profile_toml.h"
#include "pivora/platform/keyboard_mouse.h"
#include "tests/e2e/tessel_harness.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pivora::e2e::Tessel;
using pivora::e2e::TesselOptions;

struct Paths {
  std::filesystem::path tessel = PIVORA_DEMO_TESSEL;
  std::filesystem::path sdl = PIVORA_DEMO_SDL;
  std::filesystem::path script = PIVORA_DEMO_DIR "/demo_session.jsonl";
  std::filesystem::path profile = PIVORA_DEMO_DIR "/demo_profile.toml";
  int seconds = 8;
};

bool parse_arguments(int argc, char** argv, Paths& paths) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--tessel") {
      paths.tessel = value;
    } else if (key == "--sdl") {
      paths.sdl = value;
    } else if (key == "--script") {
      paths.script = value;
    } else if (key == "--profile") {
      paths.profile = value;
    } else if (key == "--seconds") {
      paths.seconds = std::max(1, std::atoi(value));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", key.c_str());
      return false;
    }
  }
  return (argc - 1) % 2 == 0;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One readable line of what a status says: state, message, the last input and the actions that
// are active or have something to report.
std::string summary(const json& status) {
  std::string line = status.value("state", "?") + " · " + status.value("message", "");
  if (status.contains("last_input") && status["last_input"].is_string()) {
    line += " · last input " + status["last_input"].get<std::string>();
  }
  std::string actions;
  for (const json& m : status.value("mapping", json::array())) {
    const bool active = m.value("active", false);
    const std::string reason = m.value("reason", "idle");
    if (!active && reason == "idle") continue;
    if (!actions.empty()) actions += ", ";
    actions += m.value("name", "") + " (" + (active && reason == "idle" ? "active" : reason) + ")";
  }
  if (!actions.empty()) line += " · " + actions;
  std::string held;
  for (const json& name : status.value("output_preview", json::object())
                              .value("key_mouse", json::object())
                              .value("held", json::array())) {
    held += (held.empty() ? "" : ", ") + name.get<std::string>();
  }
  if (!held.empty()) line += " · holds " + held;
  // The gyro's rate when the controller turns, to the nearest 10 (the line changes only then).
  const json gyro = status.value("gyro", json::array());
  if (gyro.is_array() && gyro.size() == 3) {
    std::string rate;
    bool turning = false;
    for (const json& v : gyro) {
      const long r = v.is_number() ? std::lround(v.get<double>() / 10.0) * 10 : 0;
      turning = turning || r != 0;
      rate += (rate.empty() ? "" : ", ") + std::to_string(r);
    }
    if (turning) line += " · gyro (" + rate + ")";
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  Paths paths;
  if (!parse_arguments(argc, argv, paths)) return 2;

  auto profile = pivora::engine::parse_profile_toml(read_file(paths.profile));
  if (!profile) {
    std::fprintf(stderr, "%s: %s\n", paths.profile.c_str(), profile.error().render().c_str());
    return 1;
  }
  char pattern[] = "/tmp/pivora-demo-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path data_dir = pattern;
  const std::filesystem::path profile_file = data_dir / "demo_profile.toml";
  std::filesystem::copy_file(paths.profile, profile_file);

  TesselOptions options;
  options.program = paths.tessel;
  options.data_dir = data_dir;
  options.stub_script = paths.script;

  // The scripted controller's path, as the engine lists it.
  options.arguments = {"--list", "--sdl", paths.sdl.string()};
  const auto listing = pivora::e2e::run_tessel(options, 30s);
  if (!listing || listing->status != 0) {
    std::fprintf(stderr, "tessel --list failed: %s\n",
                 listing ? listing->err.c_str() : listing.error().c_str());
    return 1;
  }
  const json devices = json::parse(listing->out, nullptr, false);
  if (!devices.is_array() || devices.empty()) {
    std::fprintf(stderr, "no controller listed: %s\n", listing->out.c_str());
    return 1;
  }
  const std::string device_path = devices[0].value("path", "");
  std::printf("controller: %s (%s)\n", devices[0].value("name", "").c_str(), device_path.c_str());

  options.arguments = {"--sdl", paths.sdl.string()};
  auto engine = Tessel::start(options);
  if (!engine) {
    std::fprintf(stderr, "cannot start tessel: %s\n", engine.error().c_str());
    return 1;
  }
  const auto hello = engine->next_event(30s);
  if (!hello) {
    std::fprintf(stderr, "tessel said nothing: %s\n", engine->errors(1s).c_str());
    return 1;
  }
  std::printf("engine: %s\n", hello->dump().c_str());

  json config = {
      {"profile_id", "demo"},
      {"profile", pivora::codec::RecordIo<pivora::engine::Profile>::to_json_value(*profile)},
      {"profile_file", profile_file.string()},
      {"device_path", device_path},
      {"emit", true},
      {"output_backend", "legacy"},
  };
  engine->send_request(json{{"id", 1}, {"type", "start"}, {"config", config}});

  std::string last;
  const auto show = [&last](const json& event) {
    const std::string type = event.value("type", "");
    if (type == "status") {
      const std::string line = summary(event.value("status", json::object()));
      if (line != last) std::printf("status: %s\n", line.c_str());
      last = line;
    } else if (type == "reply") {
      std::printf("reply: %s\n", event.dump().c_str());
    } else if (type == "log") {
      std::printf("log: %s\n", event.value("message", "").c_str());
    }
    std::fflush(stdout);
    return false;
  };
  engine->wait_for(show, std::chrono::seconds(paths.seconds));

  engine->send_request(json{{"id", 2}, {"type", "shutdown"}});
  for (const json& event : engine->drain(10s)) show(event);
  const auto status = engine->wait_exit(10s);
  std::printf("engine exited with %d\n", status.value_or(-1));
  const pivora::platform::SimHeldInput desktop = pivora::platform::sim_held_input(data_dir);
  std::printf("desktop holds %zu keys and %zu buttons; %zu input records were sent\n",
              desktop.keys.size(), desktop.buttons.size(),
              pivora::platform::sim_input_log(data_dir).size());
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
  return status == 0 ? 0 : 1;
}
