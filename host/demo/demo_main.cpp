// `make run`: watch the engine map a controller. Starts `tessel` on the SDL3 stand-in with a
// scripted controller (presses, a chord, the sticks and triggers, the touchpad, and the gyro
// turning while the left trigger is held, over a controller that sways, one round repeated for
// as long as it runs), in a fresh data directory whose stand-in world has HidHide
// installed and the controller in its device tree, so that the session hides the controller
// from other programs as it would on Windows. The session emits through the legacy backend's
// keyboard and mouse (the desktop stand-in). Every change is printed as a readable line (the
// session's state, hiding, actions, keys and buttons pressed and released, the mouse moving)
// until every action of the profile has come and gone once or the script is over; then the engine
// is shut down and a summary says what reached the desktop. Exits 1 unless keys were pressed, the
// mouse moved and everything was released at the end: a demo that maps nothing must not look
// like a success.
//
// The script's clock starts when the engine first opens SDL, before the session is ready; its
// rounds repeat, so a slow start still shows one whole round.
//
//   tessel_demo [--tessel PATH] [--sdl PATH] [--script FILE] [--profile FILE]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codec/record_io.h"
#include "hiding/instance_ids.h"
#include "hiding/testing/device_tree.h"
#include "hiding/testing/hidhide_state.h"
#include "host/testing/tessel_harness.h"
#include "pivora/platform/files.h"
#include "pivora/platform/keyboard_mouse.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "records/profile_io.h"
#include "records/profile_toml.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pivora::e2e::Tessel;
using pivora::e2e::TesselOptions;
using Clock = std::chrono::steady_clock;

struct Paths {
  std::filesystem::path tessel = PIVORA_DEMO_TESSEL;
  std::filesystem::path sdl = PIVORA_DEMO_SDL;
  std::filesystem::path script = std::filesystem::path(PIVORA_DEMO_DIR) / "demo_session.jsonl";
  std::filesystem::path profile = std::filesystem::path(PIVORA_DEMO_DIR) / "demo_profile.toml";
};

bool parse_arguments(int argc, char** argv, Paths& paths) {
  if ((argc - 1) % 2 != 0) {
    std::fprintf(stderr, "%s takes pairs of --option value\n", argv[0]);
    return false;
  }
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
    } else {
      std::fprintf(stderr, "unknown argument %s\n", key.c_str());
      return false;
    }
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How long the demo watches the script play once the session runs: the time of its last sample,
// or two rounds of a script that repeats, so that one whole round is seen however late the
// session started within the first.
std::chrono::milliseconds script_length(const std::string& script) {
  std::int64_t last = 0;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    const json sample = json::parse(line, nullptr, false);
    if (sample.is_object() && sample.contains("repeat_ms") && sample["repeat_ms"].is_number()) {
      return std::chrono::milliseconds(2 * sample["repeat_ms"].get<std::int64_t>());
    }
    if (sample.is_object() && sample.contains("t_ms") && sample["t_ms"].is_number()) {
      last = std::max(last, sample["t_ms"].get<std::int64_t>());
    }
  }
  return std::chrono::milliseconds(last);
}

// The device instance behind a HID interface path: "\\?\HID#VID_1&PID_2&MI_03#8&2b#{class}"
// is the interface of "HID\VID_1&PID_2&MI_03\8&2b". None for any other kind of path.
std::optional<std::string> hid_instance_of(std::string_view path) {
  if (!pivora::hiding::starts_with_ci(path, "\\\\?\\HID#")) return std::nullopt;
  std::string id(path.substr(4));
  if (const auto last = id.rfind('#'); last != std::string::npos && id[last + 1] == '{') {
    id.resize(last);
  }
  std::replace(id.begin(), id.end(), '#', '\\');
  if (std::count(id.begin(), id.end(), '\\') != 2) return std::nullopt;
  return id;
}

// What the stand-in world needs for automatic hiding: HidHide installed, and the controller's
// HID interface in the device tree, a game controller below its USB device. Returns the instance
// that hiding will hide, or none (with the reason on screen) when the path is not a HID interface.
std::optional<std::string> prepare_hiding_world(const std::filesystem::path& data_dir,
                                                const std::string& device_path) {
  const auto instance = hid_instance_of(device_path);
  if (!instance) {
    std::printf(
        "world:      %s is not a HID interface path, so the simulated device tree cannot hold it;\n"
        "            automatic hiding is off for this run (it would wait for the controller "
        "forever)\n",
        device_path.c_str());
    return std::nullopt;
  }
  // "HID\VID_054C&PID_0CE6&MI_03\8&2b..." is on USB device "USB\VID_054C&PID_0CE6\...".
  const std::string hardware_id = instance->substr(0, instance->rfind('\\'));
  std::string vid_pid = hardware_id.substr(4);
  if (const auto mi = vid_pid.find("&MI_"); mi != std::string::npos) vid_pid.resize(mi);
  const std::string usb = "USB\\" + vid_pid + "\\demo&0";
  const std::string container = "{5c1b2a3d-0000-4000-8000-0000000000de}";
  pivora::hiding::testing::DeviceTree tree;
  tree.node(usb, "", {"USB\\" + vid_pid}, {}, container);
  tree.node(*instance, usb, {hardware_id}, {"HID_DEVICE_SYSTEM_GAME"}, container).hid(*instance);
  tree.write(data_dir);
  pivora::hiding::testing::write_hidhide(data_dir, {{"installed", true},
                                                    {"active", false},
                                                    {"inverse", false},
                                                    {"hidden_devices", json::array()},
                                                    {"allowed_applications", json::array()}});
  std::printf(
      "world:      HidHide is installed and the device tree holds the controller as\n"
      "            %s (a game controller on %s),\n"
      "            so the session can hide it from other programs\n",
      instance->c_str(), usb.c_str());
  return instance;
}

std::vector<std::string> names_of(const json& list) {
  std::vector<std::string> names;
  if (!list.is_array()) return names;
  for (const json& name : list) {
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  return names;
}

// Turns the stream of status messages into one line per change: the session's state, hiding,
// actions turning on and off, keys and buttons pressed and released, the mouse moving. Keeps
// what the summary reports.
class Watcher {
 public:
  // `inputs`: each action's input by its name, shown with the action.
  explicit Watcher(std::map<std::string, std::string> inputs) : inputs_(std::move(inputs)) {}

  void event(const json& e) {
    const std::string type = e.value("type", "");
    if (type == "status") {
      status(e.value("status", json::object()));
    } else if (type == "reply") {
      if (e.value("ok", false)) return;
      line("the engine refused request " + e.value("id", json()).dump() + ": " +
           e.value("error", json("")).get<std::string>());
    } else if (type == "log") {
      line("log: " + e.value("message", ""));
    }
  }

  void line(const std::string& text) const {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::printf("%7.2f s  %s\n", seconds, text.c_str());
    std::fflush(stdout);
  }

  // Every action has come and gone at least once, the mouse has moved and come to rest when the
  // profile aims with the gyro, and nothing is held.
  bool complete(bool expect_mouse) const {
    const bool mouse_done = mouse_lines_ > 0 && Clock::now() - mouse_moved_at_ >= 300ms;
    return !active_.empty() && held_.empty() && (!expect_mouse || mouse_done) &&
           std::all_of(active_.begin(), active_.end(), [this](const auto& entry) {
             return !entry.second && turned_on_.contains(entry.first);
           });
  }
  std::optional<Clock::time_point> running_since() const { return running_since_; }
  bool was_hidden() const { return hidden_; }
  const std::vector<std::string>& pressed() const { return pressed_; }

 private:
  void status(const json& s) {
    const std::string state = s.value("state", "?");
    const std::string message = s.value("message", "");
    if (state != state_ || message != message_) {
      line("state " + state + (message.empty() ? "" : ": " + message));
      state_ = state;
      message_ = message;
      if (state == "running" && !running_since_) running_since_ = Clock::now();
    }
    const json visibility = s.value("visibility", json::object());
    const bool hidden = visibility.value("active", false);
    if (hidden != hidden_now_) {
      std::string paths;
      for (const auto& p : names_of(visibility.value("hidden_paths", json::array()))) {
        paths += (paths.empty() ? "" : ", ") + p;
      }
      line(hidden ? "hidden from other programs: " + paths + " (only the engine reads it)"
                  : "visible to other programs again");
      hidden_now_ = hidden;
      hidden_ = hidden_ || hidden;
    }
    if (visibility.contains("error") && visibility["error"].is_string()) {
      const std::string error = visibility["error"].get<std::string>();
      if (error != hiding_error_) line("hiding: " + error);
      hiding_error_ = error;
    }
    actions(s.value("mapping", json::array()));
    const json preview = s.value("output_preview", json::object());
    keys(names_of(preview.value("key_mouse", json::object()).value("held", json::array())));
    mouse(preview.value("mouse", json::array()));
  }

  void actions(const json& mapping) {
    if (!mapping.is_array()) return;
    for (const json& m : mapping) {
      const std::string name = m.value("name", "");
      const bool active = m.value("active", false);
      bool& was = active_[name];
      if (active != was) {
        const auto input = inputs_.find(name);
        line("action " + name + (input != inputs_.end() ? " (" + input->second + ")" : "") +
             (active ? " on" : " off"));
      }
      if (active) turned_on_.insert(name);
      was = active;
    }
  }

  void keys(const std::vector<std::string>& now) {
    const std::set<std::string> held(now.begin(), now.end());
    for (const auto& name : held) {
      if (held_.contains(name)) continue;
      line("press   " + name);
      pressed_.push_back(name);
    }
    for (const auto& name : held_) {
      if (!held.contains(name)) line("release " + name);
    }
    held_ = held;
  }

  // The trail's newest point is where the output has moved the mouse since the session began.
  void mouse(const json& trail) {
    if (!trail.is_array() || trail.empty()) return;
    const json position = trail.back().value("position", json::array());
    if (!position.is_array() || position.size() != 2) return;
    const std::int64_t x = position[0].get<std::int64_t>();
    const std::int64_t y = position[1].get<std::int64_t>();
    if (x == mouse_[0] && y == mouse_[1]) return;
    line("mouse moved by (" + std::to_string(x - mouse_[0]) + ", " + std::to_string(y - mouse_[1]) +
         ") to (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    mouse_ = {x, y};
    mouse_moved_at_ = Clock::now();
    ++mouse_lines_;
  }

  std::map<std::string, std::string> inputs_;
  Clock::time_point start_ = Clock::now();
  std::string state_;
  std::string message_;
  std::optional<Clock::time_point> running_since_;
  bool hidden_now_ = false;
  bool hidden_ = false;
  std::string hiding_error_;
  std::map<std::string, bool> active_;
  std::set<std::string> turned_on_;
  std::set<std::string> held_;
  std::vector<std::string> pressed_;
  std::array<std::int64_t, 2> mouse_{};
  std::size_t mouse_lines_ = 0;
  Clock::time_point mouse_moved_at_;
};

// What reached the stand-in desktop: key presses, and the mouse's travel summed over its records.
struct Desktop {
  std::size_t records = 0;
  std::size_t key_presses = 0;
  std::size_t moves = 0;
  std::int64_t dx = 0;
  std::int64_t dy = 0;
  std::size_t still_held = 0;
};

Desktop read_desktop(const std::filesystem::path& data_dir) {
  Desktop d;
  for (const std::string& text : pivora::platform::sim_input_log(data_dir)) {
    const json r = json::parse(text, nullptr, false);
    if (!r.is_object() || r.contains("error")) continue;
    ++d.records;
    const std::uint32_t flags = r.value("flags", 0u);
    if (r.value("type", "") == "keyboard") {
      if ((flags & pivora::platform::kKeyEventKeyUp) == 0) ++d.key_presses;
    } else if ((flags & pivora::platform::kMouseEventMove) != 0) {
      ++d.moves;
      d.dx += r.value("dx", 0);
      d.dy += r.value("dy", 0);
    }
  }
  const auto held = pivora::platform::sim_held_input(data_dir);
  d.still_held = held.keys.size() + held.buttons.size();
  return d;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The last `count` lines of `text`.
std::string last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string tail;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    tail += lines[i] + '\n';
  }
  return tail;
}

int run(const Paths& paths, const std::filesystem::path& data_dir) {
  auto profile = pivora::records::parse_profile_toml(read_file(paths.profile));
  if (!profile) {
    std::fprintf(stderr, "%s: %s\n", paths.profile.c_str(), profile.error().render().c_str());
    return 1;
  }
  const std::chrono::milliseconds script_ms = script_length(read_file(paths.script));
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
  std::printf("controller: %s\n            %s\n", devices[0].value("name", "").c_str(),
              device_path.c_str());
  const bool auto_hide = prepare_hiding_world(data_dir, device_path).has_value();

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
  std::printf("engine:     tessel %s (protocol %s)\n",
              hello->value("version", json("?")).get<std::string>().c_str(),
              hello->value("protocol", json()).dump().c_str());
  std::printf("profile:    %s, emitting through the desktop's keyboard and mouse%s\n\n",
              profile->name.c_str(), auto_hide ? ", automatic hiding on" : "");

  json config = {
      {"profile_id", "demo"},
      {"profile", pivora::codec::RecordIo<pivora::records::Profile>::to_json_value(*profile)},
      {"profile_file", profile_file.string()},
      {"device_path", device_path},
      {"emit", true},
      {"output_backend", "legacy"},
      {"auto_hide", auto_hide},
  };
  engine->send_request(json{{"id", 1}, {"type", "start"}, {"config", config}});

  // Watch until a whole round has been seen, or the script has played out after the session
  // started running, or give up when it never runs.
  const bool expect_mouse =
      profile->gyro.enabled && profile->gyro.output == pivora::records::GyroOutput::mouse;
  std::map<std::string, std::string> inputs;
  for (const auto& action : profile->actions) inputs[action.name] = action.input;
  Watcher watcher(std::move(inputs));
  const auto give_up = Clock::now() + 30s;
  engine->wait_for(
      [&](const json& e) {
        watcher.event(e);
        if (watcher.complete(expect_mouse)) return true;
        const auto since = watcher.running_since();
        return since ? Clock::now() >= *since + script_ms + 1s : Clock::now() >= give_up;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now() + script_ms +
                                                            1s));

  engine->send_request(json{{"id", 2}, {"type", "shutdown"}});
  for (const json& event : engine->drain(10s)) watcher.event(event);
  const auto status = engine->wait_exit(10s);
  const Desktop desktop = read_desktop(data_dir);
  const bool restored = auto_hide && std::filesystem::exists(data_dir / "platform-sim") &&
                        pivora::hiding::testing::read_hidhide(data_dir)
                            .value("hidden_devices", json::array())
                            .empty();

  std::printf("\nsummary:    engine exited with %d\n", status.value_or(-1));
  std::printf("            %zu key and button presses: %s\n", watcher.pressed().size(),
              joined(watcher.pressed()).c_str());
  std::printf("            mouse moved %+lld, %+lld in %zu moves\n",
              static_cast<long long>(desktop.dx), static_cast<long long>(desktop.dy),
              desktop.moves);
  std::printf("            the desktop received %zu input records and holds %zu keys or buttons\n",
              desktop.records, desktop.still_held);
  if (auto_hide) {
    std::printf("            the controller was %s while mapping and %s afterwards\n",
                watcher.was_hidden() ? "hidden" : "never hidden",
                restored ? "is visible again" : "is STILL HIDDEN");
  }

  std::vector<std::string> faults;
  if (desktop.key_presses == 0 || watcher.pressed().empty()) faults.push_back("no key was pressed");
  if (desktop.moves == 0 || (desktop.dx == 0 && desktop.dy == 0)) {
    faults.push_back("the mouse never moved");
  }
  if (desktop.still_held != 0) faults.push_back("input is still held after shutdown");
  if (auto_hide && !watcher.was_hidden()) faults.push_back("the controller was never hidden");
  if (auto_hide && !restored) faults.push_back("hiding was not undone");
  if (status != 0) faults.push_back("the engine did not exit cleanly");
  if (!faults.empty()) {
    std::printf("\nFAILED: %s\n", joined(faults).c_str());
    const std::string errors = last_lines(engine->errors(1s), 20);
    if (!errors.empty())
      std::printf("the engine's last lines on standard error:\n%s", errors.c_str());
    return 1;
  }
  std::printf("\nThe engine mapped the controller: keys pressed and released, the mouse moved.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Paths paths;
  if (!parse_arguments(argc, argv, paths)) return 2;
  const auto data_dir = pivora::platform::make_temporary_directory("pivora-demo-");
  if (!data_dir) {
    std::fprintf(stderr, "cannot make a data directory: %s\n", data_dir.error().message().c_str());
    return 1;
  }
  const int status = run(paths, *data_dir);
  std::error_code ec;
  std::filesystem::remove_all(*data_dir, ec);
  return status;
}
